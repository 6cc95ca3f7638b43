/*
 * Draws the progress line of a site run on standard error and lets message lines through without
 * garbling it. A ticker thread turns the shared tally into figures and redraws the line; Line may
 * be called from other threads, and mutex_ keeps the two from mixing their output. Finish stops
 * the ticker before it writes the summary, and the write result is to be read after that.
 */
#include "cli/progress.h"

#include <algorithm>
#include <cstdio>
#include <system_error>

#include "cli/terminal.h"

namespace zererod::cli {

namespace {

constexpr auto kRedrawEvery = std::chrono::milliseconds(100);
constexpr const char* kClearLine = "\r\033[K";
constexpr double kMegabyte = 1e6;

// A format with a single conversion ignores b; a result over 63 characters is cut.
std::string Printf(const char* format, double a, double b = 0)
{
    char text[64];
    std::snprintf(text, sizeof text, format, a, b);
    return text;
}

// Rounds to the nearest second: 59.6 gives 1:00 and 3725 gives 1:02:05.
std::string Clock(double seconds)
{
    const auto whole = static_cast<std::uint64_t>(seconds + 0.5);
    char text[32];
    if (whole >= 3600) {
        std::snprintf(text, sizeof text, "%llu:%02llu:%02llu", static_cast<unsigned long long>(whole / 3600),
                      static_cast<unsigned long long>(whole / 60 % 60), static_cast<unsigned long long>(whole % 60));
    } else {
        std::snprintf(text, sizeof text, "%llu:%02llu", static_cast<unsigned long long>(whole / 60),
                      static_cast<unsigned long long>(whole % 60));
    }
    return text;
}

// False when the text could not be written whole.
bool WriteError(const std::string& text)
{
    const bool written = std::fwrite(text.data(), 1, text.size(), stderr) == text.size();
    // The flush comes first in the test so that it runs even after a short write.
    return std::fflush(stderr) == 0 && written;
}

} // namespace

std::string FormatProgress(const ProgressFigures& figures)
{
    std::string line = std::to_string(figures.files_done) + "/" + std::to_string(figures.files_total) + " files  ";
    line += Printf("%.1f/%.1f MB  ", static_cast<double>(figures.bytes_done) / kMegabyte,
                   static_cast<double>(figures.bytes_total) / kMegabyte);
    // Uses bytes_worked, since bytes_done also counts skipped files, which would make the speed
    // look too high.
    const double speed = figures.seconds > 0 ? static_cast<double>(figures.bytes_worked) / figures.seconds : 0;
    if (speed <= 0) {
        return line + "-- MB/s  --:-- left";
    }
    line += Printf("%.1f MB/s  ", speed / kMegabyte);
    // Small files cost more per file than per byte: whichever of the two
    // rates promises the later end is the better guess.
    const std::uint64_t bytes_left =
        figures.bytes_total > figures.bytes_done ? figures.bytes_total - figures.bytes_done : 0;
    // Both remainders stop at 0, as an unsigned subtraction would wrap round to a huge number.
    const std::uint64_t files_left =
        figures.files_total > figures.files_done ? figures.files_total - figures.files_done : 0;
    const double by_bytes = static_cast<double>(bytes_left) / speed;
    // With 100 of 1100 files done in 2 s, 1000 remain at 50 a second: 20 s. If 20 MB remain at 5
    // MB/s, the bytes say 4 s, and 0:20 is shown.
    const double by_files = figures.files_done == 0 ? 0
                                                    : static_cast<double>(files_left) * figures.seconds /
                                                          static_cast<double>(figures.files_done);
    return line + Clock(std::max(by_bytes, by_files)) + " left";
}

std::string FormatSummary(const SiteTally& tally, double seconds)
{
    return std::to_string(tally.converted) + " converted, " + std::to_string(tally.copied) + " copied, " +
           std::to_string(tally.skipped) + " skipped, " + std::to_string(tally.failed) + " failed in " +
           Printf("%.1f s", seconds);
}

bool SiteConsole::StandardErrorIsTerminal()
{
    // Without cli:: the name would find this member and call it again without end.
    return cli::StandardErrorIsTerminal();
}

SiteConsole::SiteConsole(bool show_progress, std::uint64_t files_total, std::uint64_t bytes_total,
                         const SiteTally& tally)
    : show_progress_(show_progress),
      files_total_(files_total),
      bytes_total_(bytes_total),
      tally_(tally),
      start_(std::chrono::steady_clock::now())
{
    if (show_progress_) {
        PrepareStandardErrorForRedraws();
        try {
            ticker_ = std::thread([this] { Tick(); });
        } catch (const std::system_error&) {
            // No thread to be had for the redraws: the summary still comes at the end.
        }
    }
}

SiteConsole::~SiteConsole()
{
    {
        // Set under the mutex, so that the ticker cannot miss the wake-up between testing
        // stopping_ and going to sleep.
        const std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    if (ticker_.joinable()) {
        ticker_.join();
    }
}

ProgressFigures SiteConsole::Figures() const
{
    ProgressFigures figures;
    figures.files_done = tally_.FilesDone();
    figures.files_total = files_total_;
    figures.bytes_done = tally_.bytes_done;
    figures.bytes_total = bytes_total_;
    figures.bytes_worked = tally_.bytes_worked;
    figures.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
    return figures;
}

void SiteConsole::Tick()
{
    std::unique_lock lock(mutex_);
    // Sleeps with the mutex released and draws with it held. The wait comes first, so a run
    // shorter than 100 ms shows no progress line.
    while (!wake_.wait_for(lock, kRedrawEvery, [this] { return stopping_; })) {
        Draw();
    }
}

void SiteConsole::Draw()
{
    // A line longer than the terminal would wrap, and the carriage return
    // would then redraw only its last part.
    std::string line = FormatProgress(Figures());
    const std::size_t columns = StandardErrorColumns();
    // On 80 columns the line is cut to 79; a width of 0 or 1 leaves it whole.
    if (columns > 1 && line.size() >= columns) {
        line.resize(columns - 1);
    }
    static_cast<void>(WriteError(kClearLine + line)); // a progress line is not owed
    line_shown_ = true;
}

void SiteConsole::Line(const std::string& text)
{
    // WriteError stands left of the || below, so a line is still written after an earlier failure.
    const std::lock_guard lock(mutex_);
    // The progress line gives way; the next tick draws it again below.
    write_failed_ = !WriteError((line_shown_ ? kClearLine : "") + text + "\n") || write_failed_;
    line_shown_ = false;
}

void SiteConsole::Finish()
{
    {
        const std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    // The lock is released by now: the ticker needs it to wake and leave, so joining while holding
    // it would hang.
    if (ticker_.joinable()) {
        ticker_.join();
    }
    // Runs without the lock, so workers must have stopped calling Line.
    if (show_progress_) {
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
        write_failed_ = !WriteError((line_shown_ ? kClearLine : "") + std::string("zererod-convert: ") +
                                    FormatSummary(tally_, seconds) + "\n") ||
                        write_failed_;
        line_shown_ = false;
    }
}

} // namespace zererod::cli
