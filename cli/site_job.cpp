#include "cli/site_job.h"

#include <algorithm>
#include <optional>
#include <set>
#include <utility>
#include <csignal>
#include <cstdio>
#include <cstdlib>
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
#include "conversion/conversion_record.h"
#include "conversion/convert.h"
#include "conversion/site_files.h"
#include "conversion/problem.h"
#include "conversion/status.h"
#include "conversion/test_hooks.h"
#include "conversion/web_assets.h"

namespace zererod::cli {

namespace {

namespace fs = std::filesystem;
namespace os = conversion::os;
using conversion::Status;

void HoldAfterWalkForTests();
void StopAfterFilesForTests(std::uint64_t done);

constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;

// Kept small: a site of a million files is a million of these.
struct Job {
    enum class Action { kConvert, kCopy, kAsset, kLink, kInPlace };
    Action action = Action::kCopy;
    std::uint32_t top = 0;    // which source tree
    std::uint32_t folder = 0; // where it lies: its index in Plan::folders
    std::string relative;     // under it and under the output folder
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

// A folder of a source tree as the walk saw it, and (mirroring) what became
// of its twin in the output.
struct PlannedFolder {
    std::uint32_t top = 0;
    std::string relative;
    os::EntryStamp stamp; // the source folder
    std::uint32_t parent = 0;
    // The output folder once made: which folder it is, or refused (a link
    // stands there, it could not be made, or it is a folder of the source).
    std::optional<os::EntryStamp> made;
};

// The jobs and the messages known before any work starts. Every file is
// reached from its tree's top folder, held open, one name at a time and never
// through a link, and must be the file (device and inode) the walk saw: a
// name swapped for a link or another file meanwhile is refused, not followed.
struct Plan {
    std::vector<fs::path> source_tops; // as given
    std::vector<os::Folder> source_roots; // open, one per tree (none for a file named on its own)
    fs::path target_top;               // empty in place
    os::Folder target_root;
    std::vector<Job> jobs;
    std::vector<PlannedFolder> folders; // of the source trees; mirroring, of the output too
    // Beside `folders`: each source folder, and its twin in the output, still
    // open where the budget of open files allowed, so that most files need
    // no lookup of their folder (else not open: looked up afresh).
    std::vector<os::Folder> source_open;
    std::vector<os::Folder> target_open;
    std::size_t keep_open = 0; // how many more may stay open
    std::vector<std::string> early_messages;
    std::uint64_t early_failures = 0;
    std::uint64_t early_skips = 0;
    std::uint64_t bytes = 0;
};

void AddJob(Plan& plan, Job::Action action, std::uint32_t folder, std::string relative, const os::EntryStamp& stamp)
{
    plan.bytes += stamp.kind == os::EntryKind::kFile ? stamp.size : 0;
    const auto top = static_cast<std::uint32_t>(plan.source_tops.size() - 1);
    plan.jobs.push_back({action, top, folder, std::move(relative), stamp});
}

// The folders of `listing` into the plan; returns the index of its top.
std::uint32_t AddFolders(Plan& plan, TreeListing& listing)
{
    const auto base = static_cast<std::uint32_t>(plan.folders.size());
    const auto top = static_cast<std::uint32_t>(plan.source_tops.size() - 1);
    for (std::size_t i = 0; i < listing.folders.size(); ++i) {
        const TreeEntry& folder = listing.folders[i];
        plan.folders.push_back({top, folder.relative, folder.stamp, base + folder.folder, std::nullopt});
        plan.source_open.push_back(std::move(listing.opened[i]));
    }
    plan.target_open.resize(plan.folders.size());
    return base;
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

os::Folder OpenSourceFolder(const Plan& plan, std::uint32_t index, std::error_code& error);

// Whether `stamp` is one of the folders of the source trees. A folder the
// walk saw that has gone since may have left its number to a new one, so a
// match counts only while that source folder is still there.
bool IsSourceFolder(const Plan& plan, const os::EntryStamp& stamp)
{
    if (stamp.device == 0 && stamp.inode == 0) {
        return false; // not known here (Windows): the names were compared instead
    }
    for (std::uint32_t index = 0; index < plan.folders.size(); ++index) {
        std::error_code error;
        if (plan.folders[index].stamp.SameFileAs(stamp) && OpenSourceFolder(plan, index, error).IsOpen()) {
            return true;
        }
    }
    return false;
}

// The output folder DST, made if missing (its parent must exist); a link
// named as DST is followed, as the user named it.
os::Folder OpenTargetTop(const fs::path& target_top, std::error_code& error)
{
    os::Folder top = os::OpenFolder(target_top, error);
    if (error == std::errc::no_such_file_or_directory) {
        os::MakeFolder(target_top, error);
        if (!error) {
            top = os::OpenFolder(target_top, error);
        }
    }
    return top;
}

// -r SRC --out-dir DST. An exit status and `refusal` when it cannot start.
int PlanMirror(const Options& options, const PageFilter& pages, Plan& plan, std::string& refusal)
{
    const fs::path source_name = PathOf(options.files.front());
    const fs::path target_top = PathOf(options.out_dir);
    std::error_code error;
    const auto named = os::StampOf(source_name, error);
    if (named && named->kind == os::EntryKind::kFile) {
        refusal = Message(source_name, "not a folder; -r converts a folder tree");
        return kExitUsage;
    }
    os::Folder source_root = os::OpenFolder(source_name, error);
    const auto top_stamp = error ? std::nullopt : os::StampOf(source_root);
    if (!top_stamp) {
        if (error == std::errc::not_a_directory) {
            refusal = Message(source_name, "not a folder; -r converts a folder tree");
            return kExitUsage;
        }
        refusal = Failure(source_name, Status::kCannotOpenInput, error);
        return kExitFailed;
    }
    // By name first, for the plain case and its plain message; then, once
    // the source is walked, by device and inode, which no other name for
    // the same folder (a link, a bind mount) gets past.
    const fs::path source_top = fs::canonical(source_name, error);
    const fs::path target_full = error ? fs::path() : fs::weakly_canonical(target_top, error);
    auto inside_source = [&] {
        return Message(target_top, std::string(MessageText(Status::kSameFile)) + " (it is inside " +
                                       QuotedName(NameOf(source_name)) + ")");
    };
    if (error) {
        refusal = Failure(target_top, Status::kCannotOpenOutput, error);
        return kExitFailed;
    }
    if (Within(target_full, source_top)) {
        refusal = inside_source();
        return kExitFailed;
    }

    plan.source_tops.push_back(source_name);
    plan.target_top = target_top;
    // Half of what may stay open for the source, half for the output.
    std::size_t keep_source_open = plan.keep_open / 2;
    plan.keep_open -= keep_source_open;
    TreeListing listing = WalkTree(source_root, *top_stamp, false, keep_source_open);
    plan.source_roots.push_back(std::move(source_root));
    NoteUnlisted(plan, source_name, listing);
    const std::uint32_t base = AddFolders(plan, listing);
    if (StopSignal() != 0) {
        return kExitOk;
    }
    plan.target_root = OpenTargetTop(target_top, error);
    const auto target_stamp = error ? std::nullopt : os::StampOf(plan.target_root);
    if (!target_stamp) {
        refusal = Failure(target_top, Status::kCannotOpenOutput, error);
        return kExitFailed;
    }
    if (IsSourceFolder(plan, *target_stamp)) {
        refusal = inside_source();
        return kExitFailed;
    }
    for (TreeEntry& entry : listing.others) {
        const bool page = pages.IsPage(entry.relative);
        if (options.site.pages_only && !page) {
            continue;
        }
        const std::uint32_t folder = base + entry.folder;
        switch (entry.stamp.kind) {
        case os::EntryKind::kFile:
            // A text file is no web page: a browser reads it as UTF-8 again
            // only with a byte-order mark, which the asset copy gives.
            if (options.web && conversion::IsPlainText(entry.relative)) {
                AddJob(plan, Job::Action::kAsset, folder, std::move(entry.relative), entry.stamp);
            } else if (page) {
                AddJob(plan, Job::Action::kConvert, folder, std::move(entry.relative), entry.stamp);
            } else if (options.web && conversion::IsPageEncodedAsset(entry.relative)) {
                AddJob(plan, Job::Action::kAsset, folder, std::move(entry.relative), entry.stamp);
            } else {
                AddJob(plan, Job::Action::kCopy, folder, std::move(entry.relative), entry.stamp);
            }
            break;
        case os::EntryKind::kLink:
            AddJob(plan, Job::Action::kLink, folder, std::move(entry.relative), entry.stamp);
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

// Device and inode of the files already planned, so that one file reached
// by two names (named twice, a tree inside another, a hard link, a bind
// mount) is converted once: a second conversion would read Thai code as UTF-8.
struct Seen {
    std::set<std::pair<std::uint64_t, std::uint64_t>> files;
    bool First(std::uint64_t device, std::uint64_t inode)
    {
        return (device == 0 && inode == 0) || files.insert({device, inode}).second;
    }
};

// -r -i SRC...: every page of each tree, or a file named on its own.
void PlanInPlace(const Options& options, const PageFilter& pages, Plan& plan)
{
    Seen seen;
    for (const std::string& given : options.files) {
        const fs::path name = PathOf(given);
        std::error_code error;
        const auto stamp = os::StampOf(name, error);
        if (stamp && stamp->kind != os::EntryKind::kFolder && !fs::is_directory(name, error)) {
            // Named on purpose: converted whatever it is called, a link followed.
            const auto identity = os::IdentityOf(name);
            if (!identity || seen.First(identity->device, identity->inode)) {
                plan.source_tops.push_back(name);
                plan.source_roots.emplace_back();
                AddJob(plan, Job::Action::kInPlace, 0, {}, *stamp);
            }
            continue;
        }
        os::Folder root = os::OpenFolder(name, error);
        const auto top_stamp = error ? std::nullopt : os::StampOf(root);
        if (!top_stamp) {
            plan.early_messages.push_back(Failure(name, Status::kCannotOpenInput, error));
            ++plan.early_failures;
            continue;
        }
        plan.source_tops.push_back(name);
        TreeListing listing = WalkTree(root, *top_stamp, true, plan.keep_open);
        plan.source_roots.push_back(std::move(root));
        NoteUnlisted(plan, name, listing);
        const std::uint32_t base = AddFolders(plan, listing);
        for (TreeEntry& entry : listing.others) {
            // Text files are not pages in the web mode: left alone in place.
            if (!pages.IsPage(entry.relative) || (options.web && conversion::IsPlainText(entry.relative))) {
                continue;
            }
            if (entry.stamp.kind == os::EntryKind::kFile) {
                if (seen.First(entry.stamp.device, entry.stamp.inode)) {
                    AddJob(plan, Job::Action::kInPlace, base + entry.folder, std::move(entry.relative), entry.stamp);
                }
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

// Whether --update finds the output of `job` at `target` made as this run
// would make it, of the source at `source` as it is now.
bool UpToDate(const fs::path& source, const fs::path& target, const Job& job,
              const conversion::ConvertOptions& converting)
{
    switch (job.action) {
    case Job::Action::kConvert:
        return conversion::MirrorOutputCurrent(target, conversion::PageMadeAs(converting), job.stamp);
    case Job::Action::kCopy:
        return conversion::MirrorOutputCurrent(target, conversion::kMadeAsCopy, job.stamp);
    case Job::Action::kAsset:
        return conversion::MirrorOutputCurrent(target, conversion::kMadeAsAsset, job.stamp);
    case Job::Action::kLink: {
        // Made again unless a link is there pointing the same way.
        std::error_code error;
        const auto output = os::StampOf(target, error);
        if (!output || output->kind != os::EntryKind::kLink) {
            return false;
        }
        const std::string made = os::ReadLink(target, error);
        return !error && made == os::ReadLink(source, error) && !error;
    }
    case Job::Action::kInPlace:
        break;
    }
    return false;
}

// The folder `index` of the plan in its source tree, opened afresh from the
// top, one name at a time, and checked to be the one the walk saw.
os::Folder OpenSourceFolder(const Plan& plan, std::uint32_t index, std::error_code& error)
{
    const PlannedFolder& planned = plan.folders[index];
    os::Folder folder = os::OpenFolderBeneath(plan.source_roots[planned.top], planned.relative, error);
    const auto now = error ? std::nullopt : os::StampOf(folder);
    if (!error && (!now || !now->SameFileAs(planned.stamp))) {
        error = conversion::MakeError(conversion::Problem::kSwapped);
    }
    return error ? os::Folder() : std::move(folder);
}

// The same for its twin in the output, as MakeFolders made it.
os::Folder OpenTargetFolder(const Plan& plan, std::uint32_t index, std::error_code& error)
{
    const PlannedFolder& planned = plan.folders[index];
    os::Folder folder = os::OpenFolderBeneath(plan.target_root, planned.relative, error);
    const auto now = error ? std::nullopt : os::StampOf(folder);
    if (!error && (!now || !planned.made || !now->SameFileAs(*planned.made))) {
        error = conversion::MakeError(conversion::Problem::kSwapped);
    }
    return error ? os::Folder() : std::move(folder);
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
            StopAfterFilesForTests(++files_done_);
        }
    }

    void Do(const Job& job, conversion::WorkerBuffers& buffers)
    {
        const fs::path source = SourceOf(plan_, job);
        const fs::path target = TargetOf(plan_, job);
        const bool mirror = !target.empty();
        if (mirror && !plan_.folders[job.folder].made) {
            ++tally_.failed; // its folder was refused, and said so
            return;
        }
        // Where the work is done: the file's name in its folder held open.
        // A file named on its own in place has no tree and keeps its name.
        const bool in_tree = plan_.source_roots[job.top].IsOpen();
        std::error_code folder_error;
        os::Folder looked_up_source;
        const os::Folder* source_folder = in_tree ? &plan_.source_open[job.folder] : &looked_up_source;
        if (in_tree && !source_folder->IsOpen()) {
            looked_up_source = OpenSourceFolder(plan_, job.folder, folder_error);
            source_folder = &looked_up_source;
        }
        if (folder_error) {
            console_.Line(Failure(source, Status::kCannotOpenInput, folder_error));
            ++tally_.failed;
            return;
        }
        os::Folder looked_up_target;
        const os::Folder* target_folder = mirror ? &plan_.target_open[job.folder] : nullptr;
        if (mirror && !target_folder->IsOpen()) {
            looked_up_target = OpenTargetFolder(plan_, job.folder, folder_error);
            target_folder = &looked_up_target;
        }
        if (folder_error) {
            console_.Line(Failure(target, Status::kCannotOpenOutput, folder_error));
            ++tally_.failed;
            return;
        }
        const std::string name = NameIn(job.relative);
        const fs::path reading = in_tree ? source_folder->Name(name) : source;
        const fs::path writing = mirror ? target_folder->Name(name) : fs::path();
        if (options_.site.update && mirror && UpToDate(reading, writing, job, converting_)) {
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
            status = conversion::ConvertPage(reading, writing, job.stamp, buffers, converting_, notes, wanted);
            break;
        case Job::Action::kCopy:
            status = conversion::CopyFile(reading, writing, job.stamp, buffers, notes);
            break;
        case Job::Action::kAsset:
            status = conversion::CopyAsset(reading, writing, job.stamp, buffers, notes);
            break;
        case Job::Action::kLink:
            status = conversion::CopyLink(reading, writing, job.stamp, notes);
            break;
        case Job::Action::kInPlace: {
            conversion::InPlaceNotes in_place;
            conversion::InPlaceOptions how{.convert = converting_,
                                           .accept_early_end = options_.stop_at_ctrl_z,
                                           .allow_invalid_utf8 = options_.allow_invalid_utf8};
            if (in_tree) {
                how.seen = job.stamp; // that file, never a link or another file put in its place
            }
            status = conversion::ConvertInPlace(reading, wanted, how, &in_place);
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
            console_.Line(Message(source, CopiedUnchangedNote(notes.thai_code)));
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
        .mode = options_.web ? engine::ConversionMode::kWeb : engine::ConversionMode::kClassic,
        .strict = options_.strict,
        .second_thread = false,
        .forms_in_page_encoding = options_.forms_in_page_encoding};
    const Plan& plan_;
    const std::vector<Job>& jobs_;
    SiteTally& tally_;
    SiteConsole& console_;
    std::atomic<std::size_t> next_{0};
    std::atomic<std::uint64_t> files_done_{0};
};

// Creates the output folders, each only open to its owner while it fills,
// one name at a time from the output's top and never through a link; what an
// earlier run that was killed left in them goes. A folder that cannot be made,
// has a link in its place, or is a folder of the source (another name for
// it: a bind mount, a link higher up) is refused with everything under it.
void MakeFolders(Plan& plan, SiteConsole& console, SiteTally& tally)
{
    for (PlannedFolder& folder : plan.folders) {
        std::error_code error;
        const fs::path shown = Join(plan.target_top, folder.relative);
        os::Folder made;
        if (folder.relative.empty()) {
            made = os::OpenFolderBeneath(plan.target_root, "", error);
        } else if (!plan.folders[folder.parent].made) {
            continue; // under a refused folder
        } else if (const os::Folder& held = plan.target_open[folder.parent]; held.IsOpen()) {
            made = os::MakeFolderIn(held, NameIn(folder.relative), error);
        } else {
            const os::Folder parent = OpenTargetFolder(plan, folder.parent, error);
            if (!error) {
                made = os::MakeFolderIn(parent, NameIn(folder.relative), error);
            }
        }
        const auto stamp = error ? std::nullopt : os::StampOf(made);
        if (!stamp) {
            console.Line(Failure(shown, Status::kCannotOpenOutput, error) + "; nothing is written under it");
            ++tally.failed;
            continue;
        }
        if (IsSourceFolder(plan, *stamp)) {
            console.Line(Message(shown, std::string(MessageText(Status::kSameFile)) + " (it is in the source tree)"));
            ++tally.failed;
            continue;
        }
        os::RemoveLeftovers(made);
        folder.made = stamp;
        if (plan.keep_open > 0) {
            --plan.keep_open;
            plan.target_open[&folder - plan.folders.data()] = std::move(made);
        }
    }
}

// Gives the folders their modes and times once filled, deepest first: a
// folder without write rights for its owner could not have been filled, and
// filling changes a folder's time.
void StampFolders(const Plan& plan, SiteConsole& console, SiteTally& tally)
{
    for (auto folder = plan.folders.rbegin(); folder != plan.folders.rend(); ++folder) {
        if (!folder->made) {
            continue;
        }
        std::error_code error;
        const auto index = static_cast<std::uint32_t>(plan.folders.rend() - folder - 1);
        if (const os::Folder& held = plan.target_open[index]; held.IsOpen()) {
            os::SetStamp(held, folder->stamp, error);
        } else if (const os::Folder made = OpenTargetFolder(plan, index, error); !error) {
            os::SetStamp(made, folder->stamp, error);
        }
        if (error) {
            console.Line(Failure(Join(plan.target_top, folder->relative), Status::kCannotWriteOutput, error));
            ++tally.failed;
        }
    }
}

// Test hooks, in test builds only. ZRD_TEST_HOLD_AFTER_WALK names a FIFO:
// the run waits once the trees are walked until a test has opened it, done
// its changes and closed it. ZRD_TEST_STOP_AFTER_FILES=N: the process stops
// itself (SIGSTOP) once, when N files are done, for a test to signal it then.
void HoldAfterWalkForTests()
{
    conversion::HoldForTests("ZRD_TEST_HOLD_AFTER_WALK");
}

void StopAfterFilesForTests([[maybe_unused]] std::uint64_t done)
{
#if defined(ZRD_TEST_HOOKS) && !defined(_WIN32)
    static const char* const after = std::getenv("ZRD_TEST_STOP_AFTER_FILES");
    if (after != nullptr && std::to_string(done) == after) {
        std::raise(SIGSTOP);
    }
#endif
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
    plan.keep_open = os::FoldersThatMayStayOpen();
    if (mirror) {
        std::string refusal;
        if (const int status = PlanMirror(options, pages, plan, refusal); status != kExitOk) {
            std::fprintf(stderr, "%s\n", refusal.c_str());
            return status;
        }
    } else {
        PlanInPlace(options, pages, plan);
    }
    HoldAfterWalkForTests();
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
    if (mirror) {
        MakeFolders(plan, console, tally);
    }
    Workers(options, plan, tally, console).Run(WorkerCount(options, plan.jobs.size()));
    if (mirror) {
        StampFolders(plan, console, tally);
    }
    if (const int signal = StopSignal(); signal != 0) {
        console.Line(std::string(kProgramName) + ": stopped; files finished so far are whole");
        console.Finish();
        return 128 + signal;
    }
    console.Finish();
    // A message that could not be written is a failure too: the user was owed it.
    return tally.failed == 0 && !console.WriteFailed() ? kExitOk : kExitFailed;
}

} // namespace zererod::cli
