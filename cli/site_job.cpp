#include "cli/site_job.h"

#include <algorithm>
#include <cstdio>
#include <atomic>
#include <exception>
#include <optional>
#include <filesystem>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "cli/file_name.h"
#include "cli/messages.h"
#include "cli/page_filter.h"
#include "cli/progress.h"
#include "cli/report.h"
#include "cli/stop_request.h"
#include "cli/tree_walk.h"
#include "conversion/convert.h"
#include "conversion/site_files.h"
#include "conversion/problem.h"
#include "conversion/status.h"
#include "conversion/web_assets.h"

namespace zererod::cli {

namespace {

namespace fs = std::filesystem;
namespace os = conversion::os;
using conversion::Status;

constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;

// Kept small: a site of a million files is a million of these.
struct Job {
    enum class Action { kConvert, kCopy, kAsset, kLink, kInPlace };
    Action action = Action::kCopy;
    std::uint32_t top = 0; // which source tree
    std::string relative;  // under it and under the output folder
    os::EntryStamp stamp;
};

std::string Message(const fs::path& where, const std::string& text)
{
    return std::string(kProgramName) + ": " + QuotedName(NameOf(where)) + ": " + text;
}

// The program's message for `status`, with the system's reason when known.
std::string Failure(const fs::path& where, Status status, const std::error_code& reason)
{
    std::string text(MessageText(status));
    if (reason) {
        text += " (" + reason.message() + ")";
    }
    return Message(where, text);
}

bool InputSide(Status status)
{
    return status == Status::kCannotOpenInput || status == Status::kCannotReadInput;
}

// The jobs and the messages known before any work starts.
struct Plan {
    std::vector<fs::path> source_tops; // as given
    fs::path target_top;               // empty in place
    std::vector<Job> jobs;
    std::vector<TreeEntry> folders; // of the output, to create first and stamp last
    std::vector<std::string> early_messages;
    std::uint64_t early_failures = 0;
    std::uint64_t early_skips = 0;
    std::uint64_t bytes = 0;
};

void AddJob(Plan& plan, Job::Action action, std::string relative, const os::EntryStamp& stamp)
{
    plan.bytes += stamp.kind == os::EntryKind::kFile ? stamp.size : 0;
    const auto top = static_cast<std::uint32_t>(plan.source_tops.size() - 1);
    plan.jobs.push_back({action, top, std::move(relative), stamp});
}

fs::path SourceOf(const Plan& plan, const Job& job)
{
    return Join(plan.source_tops[job.top], job.relative);
}

fs::path TargetOf(const Plan& plan, const Job& job)
{
    return plan.target_top.empty() ? fs::path() : Join(plan.target_top, job.relative);
}

void NoteUnlisted(Plan& plan, const fs::path& top, const TreeListing& listing)
{
    for (const TreeListing::Unlisted& folder : listing.unlisted) {
        plan.early_messages.push_back(Failure(Join(top, folder.relative), Status::kCannotOpenInput, folder.reason));
        ++plan.early_failures;
    }
}

void NoteSpecial(Plan& plan, const fs::path& path)
{
    plan.early_messages.push_back(Message(path, "skipped: not a regular file, folder or link"));
    ++plan.early_skips;
}

// Whether `inner` is `outer` or lies somewhere under it.
bool Within(const fs::path& inner, const fs::path& outer)
{
    const auto [end, _] = std::mismatch(outer.begin(), outer.end(), inner.begin(), inner.end());
    return end == outer.end();
}

// -r SRC --out-dir DST. An exit status and `refusal` when it cannot start.
int PlanMirror(const Options& options, const PageFilter& pages, Plan& plan, std::string& refusal)
{
    const fs::path source_name = PathOf(options.files.front());
    const fs::path target_top = PathOf(options.out_dir);
    std::error_code error;
    const fs::path source_top = fs::canonical(source_name, error);
    const auto top_stamp = error ? std::nullopt : os::StampOf(source_top, error);
    if (!top_stamp) {
        refusal = Failure(source_name, Status::kCannotOpenInput, error);
        return kExitFailed;
    }
    if (top_stamp->kind != os::EntryKind::kFolder) {
        refusal = Message(source_name, "not a folder; -r converts a folder tree");
        return kExitUsage;
    }
    const fs::path target_full = fs::weakly_canonical(target_top, error);
    if (error || Within(target_full, source_top)) {
        refusal = error ? Failure(target_top, Status::kCannotOpenOutput, error)
                        : Message(target_top, std::string(MessageText(Status::kSameFile)) + " (it is inside " +
                                                  QuotedName(NameOf(source_name)) + ")");
        return kExitFailed;
    }
    // With the source inside the output folder, a name in the source may
    // lead back into the source itself: such outputs are refused.
    std::string source_in_target;
    if (Within(source_top, target_full)) {
        const std::u8string inside = source_top.lexically_relative(target_full).generic_u8string();
        source_in_target.assign(inside.begin(), inside.end());
    }
    auto into_source = [&](const std::string& relative) {
        return !source_in_target.empty() &&
               (relative == source_in_target || relative.rfind(source_in_target + "/", 0) == 0);
    };

    plan.source_tops.push_back(source_name);
    plan.target_top = target_top;
    TreeListing listing = WalkTree(source_top, *top_stamp);
    NoteUnlisted(plan, source_name, listing);
    for (const TreeEntry& folder : listing.folders) {
        if (!into_source(folder.relative)) {
            plan.folders.push_back(folder);
        }
    }
    for (TreeEntry& entry : listing.others) {
        const bool page = pages.IsPage(entry.relative);
        if (options.site.pages_only && !page) {
            continue;
        }
        if (into_source(entry.relative)) {
            plan.early_messages.push_back(
                Message(Join(target_top, entry.relative),
                        std::string(MessageText(Status::kSameFile)) + " (it is in the source tree)"));
            ++plan.early_failures;
            continue;
        }
        switch (entry.stamp.kind) {
        case os::EntryKind::kFile:
            if (page) {
                AddJob(plan, Job::Action::kConvert, std::move(entry.relative), entry.stamp);
            } else if (options.web && conversion::IsPageEncodedAsset(entry.relative)) {
                AddJob(plan, Job::Action::kAsset, std::move(entry.relative), entry.stamp);
            } else {
                AddJob(plan, Job::Action::kCopy, std::move(entry.relative), entry.stamp);
            }
            break;
        case os::EntryKind::kLink:
            AddJob(plan, Job::Action::kLink, std::move(entry.relative), entry.stamp);
            break;
        case os::EntryKind::kSpecial:
            NoteSpecial(plan, Join(source_name, entry.relative));
            break;
        case os::EntryKind::kFolder:
            break;
        }
    }
    return kExitOk;
}

// -r -i SRC...: every page of each tree, or a file named on its own.
void PlanInPlace(const Options& options, const PageFilter& pages, Plan& plan)
{
    for (const std::string& given : options.files) {
        const fs::path name = PathOf(given);
        std::error_code error;
        const auto stamp = os::StampOf(name, error);
        if (stamp && stamp->kind != os::EntryKind::kFolder && !fs::is_directory(name, error)) {
            plan.source_tops.push_back(name);
            AddJob(plan, Job::Action::kInPlace, {}, *stamp); // named on purpose: converted whatever it is called
            continue;
        }
        const fs::path top = fs::canonical(name, error);
        const auto top_stamp = error ? std::nullopt : os::StampOf(top, error);
        if (!top_stamp) {
            plan.early_messages.push_back(Failure(name, Status::kCannotOpenInput, error));
            ++plan.early_failures;
            continue;
        }
        plan.source_tops.push_back(name);
        TreeListing listing = WalkTree(top, *top_stamp);
        NoteUnlisted(plan, name, listing);
        for (TreeEntry& entry : listing.others) {
            if (!pages.IsPage(entry.relative)) {
                continue;
            }
            if (entry.stamp.kind == os::EntryKind::kFile) {
                AddJob(plan, Job::Action::kInPlace, std::move(entry.relative), entry.stamp);
            } else if (entry.stamp.kind == os::EntryKind::kSpecial) {
                NoteSpecial(plan, Join(name, entry.relative));
            }
        }
    }
}

bool SameFolder(const Job& a, const Job& b)
{
    const std::size_t a_end = a.relative.rfind('/');
    const std::size_t b_end = b.relative.rfind('/');
    return a.top == b.top && a_end == b_end &&
           (a_end == std::string::npos || a.relative.compare(0, a_end, b.relative, 0, b_end) == 0);
}

// Puts neighbouring jobs in different folders: workers that make files in
// one folder at the same time wait on each other for its lock.
void InterleaveFolders(std::vector<Job>& jobs)
{
    struct Run {
        std::size_t next;
        std::size_t end;
    };
    std::vector<Run> runs;
    for (std::size_t i = 0; i < jobs.size(); ++i) {
        if (runs.empty() || !SameFolder(jobs[i], jobs[runs.back().next])) {
            runs.push_back({i, i});
        }
        runs.back().end = i + 1;
    }
    std::vector<Job> mixed;
    mixed.reserve(jobs.size());
    while (mixed.size() < jobs.size()) {
        for (Run& run : runs) {
            if (run.next < run.end) {
                mixed.push_back(std::move(jobs[run.next++]));
            }
        }
    }
    jobs = std::move(mixed);
}

// Whether --update finds the output of `job` already there and not older.
bool UpToDate(const fs::path& target, const Job& job)
{
    std::error_code error;
    const auto output = os::StampOf(target, error);
    return output && output->kind == job.stamp.kind && !output->ModifiedBefore(job.stamp);
}

class Workers {
public:
    Workers(const Options& options, const Plan& plan, SiteTally& tally, SiteConsole& console)
        : options_(options), plan_(plan), jobs_(plan.jobs), tally_(tally), console_(console)
    {
    }

    void Run(unsigned count)
    {
        std::vector<std::thread> helpers;
        for (unsigned i = 1; i < count; ++i) {
            try {
                helpers.emplace_back([this] { Work(); });
            } catch (const std::system_error&) {
                break; // no more threads to be had: the files go to those running
            }
        }
        Work();
        for (std::thread& helper : helpers) {
            helper.join();
        }
    }

private:
    void Work()
    {
        conversion::WorkerBuffers buffers; // once per worker, used for all its files
        while (StopSignal() == 0) {
            const std::size_t index = next_.fetch_add(1, std::memory_order_relaxed);
            if (index >= jobs_.size()) {
                return;
            }
            const Job& job = jobs_[index];
            try {
                Do(job, buffers);
            } catch (const std::exception& failure) {
                console_.Line(Message(SourceOf(plan_, job), failure.what()));
                ++tally_.failed;
            }
            tally_.bytes_done += job.stamp.kind == conversion::os::EntryKind::kFile ? job.stamp.size : 0;
        }
    }

    void Do(const Job& job, conversion::WorkerBuffers& buffers)
    {
        const fs::path source = SourceOf(plan_, job);
        const fs::path target = TargetOf(plan_, job);
        if (options_.site.update && !target.empty() && UpToDate(target, job)) {
            ++tally_.skipped;
            return;
        }
        engine::TranscodeStats stats;
        engine::TranscodeStats* const wanted = options_.report ? &stats : nullptr;
        conversion::FileNotes notes;
        Status status = Status::kOk;
        std::optional<engine::TextPosition> not_utf8;
        switch (job.action) {
        case Job::Action::kConvert:
            status = conversion::ConvertPage(source, target, job.stamp, buffers, converting_, notes, wanted);
            break;
        case Job::Action::kCopy:
            status = conversion::CopyFile(source, target, job.stamp, buffers, notes);
            break;
        case Job::Action::kAsset:
            status = conversion::CopyAsset(source, target, job.stamp, buffers, notes);
            break;
        case Job::Action::kLink:
            status = conversion::CopyLink(source, target, job.stamp, notes);
            break;
        case Job::Action::kInPlace: {
            conversion::InPlaceNotes in_place;
            status = conversion::ConvertInPlace(source, wanted,
                                                {.convert = converting_,
                                                 .accept_early_end = options_.stop_at_ctrl_z,
                                                 .allow_invalid_utf8 = options_.allow_invalid_utf8},
                                                &in_place);
            not_utf8 = in_place.not_utf8;
            notes.convert = in_place.convert;
            notes.reason = in_place.reason;
            notes.early_end = in_place.early_end;
            break;
        }
        }
        if (notes.early_end) {
            console_.Line(Message(source, "warning: " + conversion::EarlyEndWarning(*notes.early_end)));
        }
        Tell(source, notes.convert);
        if (status == Status::kAlreadyConverted) {
            ++tally_.skipped; // converted by a run before this one, which was stopped
            return;
        }
        if (status == Status::kNotUtf8) {
            console_.Line(Message(source, NotUtf8Refusal(not_utf8)));
            ++tally_.failed;
            return;
        }
        if (status == Status::kCharacterNotKept) {
            console_.Line(NotKept(source, notes.convert));
            ++tally_.failed;
            return;
        }
        if (status != Status::kOk) {
            const fs::path& where = InputSide(status) || target.empty() ? source : target;
            if (notes.reason == conversion::MakeError(conversion::Problem::kEndedEarly)) {
                console_.Line(Message(where, std::string(MessageText(status)) + " (" + notes.reason.message() +
                                                 "; --stop-at-ctrl-z accepts that)"));
            } else {
                console_.Line(Failure(where, status, notes.reason));
            }
            ++tally_.failed;
            return;
        }
        tally_.bytes_worked += job.stamp.kind == conversion::os::EntryKind::kFile ? job.stamp.size : 0;
        const bool converted = job.action == Job::Action::kConvert || job.action == Job::Action::kInPlace;
        ++(converted ? tally_.converted : tally_.copied);
        if (wanted && converted) {
            console_.Line(Message(source, options_.web ? FormatWebReport(stats) : FormatReport(stats)));
        }
    }

    // What the user should know of a page beyond success or failure.
    void Tell(const fs::path& source, const conversion::ConvertNotes& notes)
    {
        if (notes.utf8_declaration) {
            console_.Line(Message(source, FormatPosition(*notes.utf8_declaration) +
                                              ": warning: the converted page still declares UTF-8, so browsers "
                                              "will not show its Thai text; convert it with --web"));
        }
        if (notes.copied_unchanged && !options_.report) {
            console_.Line(Message(source, "copied unchanged: the page already declares Windows-874"));
        }
    }

    // A strict web conversion that met a character it could not keep.
    static std::string NotKept(const fs::path& source, const conversion::ConvertNotes& notes)
    {
        std::string text;
        if (notes.not_kept) {
            text = FormatPosition(notes.not_kept->at) + ": ";
        }
        text += MessageText(Status::kCharacterNotKept);
        if (notes.not_kept) {
            text += " (" + FormatCodePoint(notes.not_kept->code_point) + ")";
        }
        return Message(source, text);
    }

    const Options& options_;
    // The workers already convert files side by side: no second thread each.
    const conversion::ConvertOptions converting_{
        options_.web ? engine::ConversionMode::kWeb : engine::ConversionMode::kClassic, options_.strict, false};
    const Plan& plan_;
    const std::vector<Job>& jobs_;
    SiteTally& tally_;
    SiteConsole& console_;
    std::atomic<std::size_t> next_{0};
};

// Creates the output folders, each only open to its owner while it fills.
// False when not even the top could be made.
bool MakeFolders(const fs::path& top, const std::vector<TreeEntry>& folders, SiteConsole& console, SiteTally& tally)
{
    for (const TreeEntry& folder : folders) {
        std::error_code error;
        os::MakeFolder(Join(top, folder.relative), error);
        if (error) {
            console.Line(Failure(Join(top, folder.relative), Status::kCannotOpenOutput, error));
            ++tally.failed;
            if (folder.relative.empty()) {
                return false;
            }
        }
    }
    return true;
}

// Gives the folders their modes and times once filled, deepest first: a
// folder without write rights for its owner could not have been filled, and
// filling changes a folder's time.
void StampFolders(const fs::path& top, const std::vector<TreeEntry>& folders, SiteConsole& console,
                  SiteTally& tally)
{
    for (auto folder = folders.rbegin(); folder != folders.rend(); ++folder) {
        std::error_code error;
        const fs::path path = Join(top, folder->relative);
        const auto made = os::StampOf(path, error);
        if (made && made->kind == os::EntryKind::kFolder) {
            os::SetStamp(path, folder->stamp, error);
            if (error) {
                console.Line(Failure(path, Status::kCannotWriteOutput, error));
                ++tally.failed;
            }
        }
    }
}

unsigned WorkerCount(const Options& options, std::size_t jobs)
{
    unsigned count = options.site.jobs != 0 ? options.site.jobs
                                            : std::clamp(std::thread::hardware_concurrency(), 1u, kMostJobs);
    return static_cast<unsigned>(std::max<std::size_t>(1, std::min<std::size_t>(count, jobs)));
}

} // namespace

int RunSite(const Options& options)
{
    CatchStopSignals();
    const PageFilter pages(options.site.include, options.site.exclude);
    const bool mirror = !options.out_dir.empty();
    Plan plan;
    if (mirror) {
        std::string refusal;
        if (const int status = PlanMirror(options, pages, plan, refusal); status != kExitOk) {
            std::fprintf(stderr, "%s\n", refusal.c_str());
            return status;
        }
    } else {
        PlanInPlace(options, pages, plan);
    }
    if (const int signal = StopSignal(); signal != 0) {
        return 128 + signal; // nothing written yet
    }
    InterleaveFolders(plan.jobs);
    const bool progress = options.site.progress == SiteOptions::Progress::kAuto
                              ? SiteConsole::StandardErrorIsTerminal()
                              : options.site.progress == SiteOptions::Progress::kOn;
    SiteTally tally;
    tally.failed = plan.early_failures;
    tally.skipped = plan.early_skips;
    SiteConsole console(progress, plan.jobs.size() + plan.early_failures + plan.early_skips, plan.bytes, tally);
    for (const std::string& message : plan.early_messages) {
        console.Line(message);
    }
    if (mirror && !MakeFolders(PathOf(options.out_dir), plan.folders, console, tally)) {
        console.Finish();
        return kExitFailed;
    }
    Workers(options, plan, tally, console).Run(WorkerCount(options, plan.jobs.size()));
    if (mirror) {
        StampFolders(PathOf(options.out_dir), plan.folders, console, tally);
    }
    if (const int signal = StopSignal(); signal != 0) {
        console.Line(std::string(kProgramName) + ": stopped; files finished so far are whole");
        console.Finish();
        return 128 + signal;
    }
    console.Finish();
    return tally.failed == 0 ? kExitOk : kExitFailed;
}

} // namespace zererod::cli
