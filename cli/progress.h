#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

namespace zererod::cli {

// What a site run has done so far; workers count, the progress line reads.
struct SiteTally {
    std::atomic<std::uint64_t> converted{0};
    std::atomic<std::uint64_t> copied{0}; // files and links
    std::atomic<std::uint64_t> skipped{0};
    std::atomic<std::uint64_t> failed{0};
    std::atomic<std::uint64_t> bytes_done{0};   // of files done, skipped ones included
    std::atomic<std::uint64_t> bytes_worked{0}; // of files read and written: what the speed is made of

    std::uint64_t FilesDone() const { return converted + copied + skipped + failed; }
};

struct ProgressFigures {
    std::uint64_t files_done = 0;
    std::uint64_t files_total = 0;
    std::uint64_t bytes_done = 0;
    std::uint64_t bytes_total = 0;
    std::uint64_t bytes_worked = 0;
    double seconds = 0;
};

// "120/10000 files  3.8/316.0 MB  41.2 MB/s  0:07 left"
std::string FormatProgress(const ProgressFigures& figures);
// "12 converted, 3 copied, 1 skipped, 0 failed in 0.4 s"
std::string FormatSummary(const SiteTally& tally, double seconds);

// Standard error during a site run: whole message lines from any worker and,
// when asked for, one progress line kept at the bottom and redrawn in place
// at most ten times a second.
class SiteConsole {
public:
    SiteConsole(bool show_progress, std::uint64_t files_total, std::uint64_t bytes_total, const SiteTally& tally);
    ~SiteConsole();
    SiteConsole(const SiteConsole&) = delete;
    SiteConsole& operator=(const SiteConsole&) = delete;

    // Writes `text` and a line feed in one piece, above the progress line.
    void Line(const std::string& text);
    // Stops the progress line and puts the summary in its place.
    void Finish();

    // Whether a message (or the summary) could not be written: the run then
    // fails, as the user was owed it. Read once Finish has returned.
    bool WriteFailed() const { return write_failed_; }

    // Whether the progress line is wanted when not forced either way.
    static bool StandardErrorIsTerminal();

private:
    void Tick();
    void Draw();
    ProgressFigures Figures() const;

    const bool show_progress_;
    const std::uint64_t files_total_;
    const std::uint64_t bytes_total_;
    const SiteTally& tally_;
    const std::chrono::steady_clock::time_point start_;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool stopping_ = false;
    bool line_shown_ = false;
    bool write_failed_ = false; // under mutex_ until Finish
    std::thread ticker_;
};

} // namespace zererod::cli
