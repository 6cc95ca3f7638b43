// zererod-convert -r on small trees built here: what it mirrors, converts,
// copies, keeps and refuses, with any number of workers, stopped and resumed.

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/run_program.h"
#include "tests/support/temp_dir.h"

namespace zererod::cli {
namespace {

namespace fs = std::filesystem;
using zererod::testing::ProgramResult;
using zererod::testing::ProgramRun;
using zererod::testing::ReadFile;
using zererod::testing::TempDir;
using zererod::testing::WriteFile;

const std::string kThaiPage = "<html><meta http-equiv=\"Content-Type\" content=\"text/html; charset=utf-8\">\n"
                              "<p>\xE0\xB8\x81\xE0\xB8\xB2 &#3585; \xE2\x80\x9C\xE2\x80\x9D</p>\r\n";
// Bytes a conversion would change: if this came out different, it was converted.
const std::string kPicture = std::string("\x89PNG\r\n\x1A\n\xE0\xB8\x81&#3585;\r\x00\xFF", 21);

ProgramResult Convert(std::vector<std::string> arguments, bool unprivileged = false)
{
    ProgramRun run;
    run.arguments = std::move(arguments);
    run.unprivileged = unprivileged;
    return zererod::testing::RunProgram(ZRD_CONVERT_PROGRAM, run);
}

void SetTime(const fs::path& path, std::time_t seconds, long nanoseconds)
{
    const struct timespec times[2] = {{0, UTIME_OMIT}, {seconds, nanoseconds}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

// Everything under `top` as one comparable value per name: kind, mode,
// modification time to the nanosecond, and contents or link target.
std::map<std::string, std::string> Snapshot(const fs::path& top)
{
    std::map<std::string, std::string> entries;
    for (auto it = fs::recursive_directory_iterator(top, fs::directory_options::skip_permission_denied);
         it != fs::recursive_directory_iterator(); ++it) {
        struct stat st {};
        ::lstat(it->path().c_str(), &st);
        std::ostringstream entry;
        entry << std::oct << (st.st_mode & 0177777) << std::dec << " " << st.st_mtim.tv_sec << "."
              << st.st_mtim.tv_nsec << " ";
        if (S_ISLNK(st.st_mode)) {
            entry << fs::read_symlink(it->path()).string();
        } else if (S_ISREG(st.st_mode)) {
            entry << ReadFile(it->path());
        }
        entries[it->path().lexically_relative(top).string()] = entry.str();
    }
    return entries;
}

std::set<std::string> Lines(const std::string& text)
{
    std::set<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        lines.insert(line);
    }
    return lines;
}

std::string Message(const fs::path& path, const std::string& text)
{
    return "zererod-convert: " + path.string() + ": " + text;
}

class SiteTest : public ::testing::Test {
protected:
    void TearDown() override
    {
        // So that the folder can be removed by whoever runs the tests.
        for (const auto& entry : fs::recursive_directory_iterator(dir_.Path(),
                                                                  fs::directory_options::skip_permission_denied)) {
            if (entry.is_directory() && !entry.is_symlink()) {
                fs::permissions(entry.path(), fs::perms::owner_all, fs::perm_options::add);
            }
        }
        for (const fs::path& locked : {src_ / "locked", out_ / "-j1/locked", out_ / "-j4/locked"}) {
            std::error_code ignored;
            fs::permissions(locked, fs::perms::owner_all, fs::perm_options::add, ignored);
        }
    }

    void SetUp() override
    {
        // Readable by the unprivileged user the hostile runs use.
        fs::permissions(dir_.Path(), fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
        fs::create_directories(out_);
        fs::permissions(out_, fs::perms::all);
    }

    // Nested folders, Thai and odd names, a picture, links in and out of the
    // tree, two pages called index.html; with `hostile`, also a FIFO named as
    // a page and a page nobody but root may read.
    void BuildSite(bool hostile)
    {
        fs::create_directories(src_ / "a/b/c");
        fs::create_directories(src_ / "ไทย dir");
        WriteFile(src_ / "index.html", kThaiPage);
        WriteFile(src_ / "a/index.html", "<p>\xE0\xB9\x80\xE0\xB8\xA3\xE0\xB8\xB2</p>\n");
        WriteFile(src_ / "a/b/c/deep.htm", kThaiPage + kThaiPage);
        WriteFile(src_ / "ไทย dir/หน้า.TXT", "\xEF\xBB\xBF\xE0\xB8\x99\xE0\xB9\x89\xE0\xB8\xB3\n");
        WriteFile(src_ / "odd 'name' #1.htm", "&#3648;&iexcl;&nbsp;\n");
        WriteFile(src_ / "a/b/picture.png", kPicture);
        WriteFile(src_ / "a/style.css", "p::before { content: \"\xE0\xB8\x81\"; }\n");
        WriteFile(src_ / "a/run.sh", "#!/bin/sh\n");
        WriteFile(outside_, "not part of the site\n");
        fs::permissions(src_ / "a/style.css", fs::perms::owner_read | fs::perms::owner_write | fs::perms::others_read);
        fs::permissions(src_ / "a/run.sh", fs::perms::owner_all | fs::perms::others_read | fs::perms::others_exec);
        fs::create_symlink("../index.html", src_ / "a/link.htm");
        fs::create_symlink(outside_, src_ / "out-link.htm");
        if (hostile) {
            ASSERT_EQ(::mkfifo((src_ / "a/fifo.htm").c_str(), 0644), 0);
            WriteFile(src_ / "secret.htm", kThaiPage);
            fs::permissions(src_ / "secret.htm", fs::perms::none);
            fs::create_directory(src_ / "locked");
            WriteFile(src_ / "locked/page.htm", kThaiPage);
            fs::permissions(src_ / "locked", fs::perms::none);
        }
        SetTime(src_ / "a/index.html", 1'000'000'000, 123'456'789);
        SetTime(src_ / "a/b/picture.png", 1'200'000'000, 1);
        SetTime(src_ / "a/link.htm", 1'300'000'000, 0);
        fs::permissions(src_ / "a/b", fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                                          fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec);
        for (const char* folder : {"a/b/c", "a/b", "a", "locked", ""}) {
            if (!fs::exists(src_ / folder)) {
                continue;
            }
            SetTime(src_ / folder, 1'100'000'000, 5);
        }
    }

    // What the mirror must hold: the source, pages replaced by what the
    // one-file command makes of them, minus `left_out`.
    std::map<std::string, std::string> Expected(const std::set<std::string>& left_out)
    {
        std::map<std::string, std::string> expected = Snapshot(src_);
        const std::string converted = (dir_ / "one-file.htm").string();
        for (const std::string& page : pages_) {
            if (!expected.count(page)) {
                continue;
            }
            EXPECT_EQ(Convert({(src_ / page).string(), converted}).exit_code, 0);
            std::string& entry = expected[page];
            entry.replace(entry.find(' ', entry.find(' ') + 1) + 1, std::string::npos, ReadFile(converted));
        }
        for (const std::string& name : left_out) {
            expected.erase(name);
        }
        return expected;
    }

    std::set<std::string> pages_ = {"index.html", "a/index.html", "a/b/c/deep.htm", "ไทย dir/หน้า.TXT",
                                    "odd 'name' #1.htm", "a/b/new.htm"};
    TempDir dir_;
    const fs::path src_ = dir_ / "site";
    const fs::path out_ = dir_ / "out";
    const fs::path outside_ = dir_ / "outside.txt";
};

TEST_F(SiteTest, MirrorsTheTreeTheSameWayWhateverTheNumberOfWorkers)
{
    BuildSite(true);
    const auto expected = Expected({"a/fifo.htm", "secret.htm", "locked/page.htm"});
    for (const char* jobs : {"-j1", "-j4"}) {
        SCOPED_TRACE(jobs);
        const fs::path mirror = out_ / jobs;
        // As nobody when root, so that the unreadable page cannot be read.
        const ProgramResult result = Convert({"-r", src_.string(), "--out-dir", mirror.string(), jobs}, true);
        if (result.exit_code == 126 || result.exit_code == 127) {
            GTEST_SKIP() << "the converter cannot be run as an unprivileged user from here";
        }
        EXPECT_EQ(result.exit_code, 1);
        EXPECT_EQ(Lines(result.err),
                  (std::set<std::string>{Message(src_ / "a/fifo.htm", "skipped: not a regular file, folder or link"),
                                         Message(src_ / "secret.htm", "Can not open input file (Permission denied)"),
                                         Message(src_ / "locked", "Can not open input file (Permission denied)")}));
        EXPECT_EQ(result.err.find('\r'), std::string::npos); // no progress line into a file
        // Modes, times, contents and links, and no temporary file left.
        EXPECT_EQ(Snapshot(mirror), expected);
    }
}

TEST_F(SiteTest, UpdateRedoesOnlyWhatChangedOrIsMissing)
{
    BuildSite(false);
    ASSERT_EQ(Convert({"-r", src_.string(), "--out-dir", out_.string()}).exit_code, 0);
    std::map<std::string, ino_t> inodes;
    for (const auto& [name, entry] : Snapshot(out_)) {
        struct stat st {};
        ::lstat((out_ / name).c_str(), &st);
        inodes[name] = st.st_ino;
    }
    fs::permissions(src_ / "a/b", fs::perms::owner_all, fs::perm_options::add);
    WriteFile(src_ / "a/index.html", "<p>&#3585;</p>\n");
    SetTime(src_ / "a/index.html", 1'000'000'001, 0);
    WriteFile(src_ / "a/b/new.htm", "<p>\xE0\xB8\x81</p>\n");
    // Gone from the output, but still held, so that its new copy cannot get its inode number back.
    fs::rename(out_ / "a/style.css", dir_ / "style.css.removed");
    SetTime(src_ / "a/b", 1'100'000'000, 5);

    const ProgramResult again = Convert({"-r", src_.string(), "--out-dir", out_.string(), "--update"});
    EXPECT_EQ(again.exit_code, 0);
    EXPECT_EQ(again.err, "");
    EXPECT_EQ(Snapshot(out_), Expected({}));
    const std::set<std::string> redone = {"a/index.html", "a/style.css", "a/b/new.htm"};
    for (const auto& [name, inode] : inodes) {
        struct stat st {};
        ::lstat((out_ / name).c_str(), &st);
        if (!S_ISDIR(st.st_mode)) {
            EXPECT_EQ(st.st_ino != inode, redone.count(name) == 1) << name;
        }
    }
}

// --update compares each output with what this run would make of its source
// as it is now: a source put back to an older text, another mode, a file
// that becomes a page or stops being one are all made again; an output file
// system that keeps whole seconds only is no reason to.
TEST_F(SiteTest, UpdateRedoesWhatItWouldNowMakeDifferently)
{
    BuildSite(false);
    auto inode = [this](const std::string& name) {
        struct stat st {};
        ::lstat((out_ / name).c_str(), &st);
        return st.st_ino;
    };
    auto update = [&](std::vector<std::string> more) {
        std::map<std::string, ino_t> before;
        for (const auto& [name, entry] : Snapshot(out_)) {
            before[name] = inode(name);
        }
        std::vector<std::string> arguments = {"-r", src_.string(), "--out-dir", out_.string(), "--update"};
        arguments.insert(arguments.end(), more.begin(), more.end());
        EXPECT_EQ(Convert(arguments).exit_code, 0);
        std::set<std::string> redone;
        for (const auto& [name, number] : before) {
            if (!fs::is_directory(out_ / name) && inode(name) != number) {
                redone.insert(name);
            }
        }
        return redone;
    };
    ASSERT_EQ(Convert({"-r", src_.string(), "--out-dir", out_.string()}).exit_code, 0);

    WriteFile(src_ / "a/index.html", "<p>&#3585;</p>\n"); // put back from a backup, with its older time
    SetTime(src_ / "a/index.html", 999'999'999, 0);
    struct stat source {};
    ::lstat((src_ / "index.html").c_str(), &source);
    SetTime(out_ / "index.html", source.st_mtim.tv_sec, 0); // as a file system of whole seconds keeps it
    EXPECT_EQ(update({}), (std::set<std::string>{"a/index.html"}));
    EXPECT_EQ(ReadFile(out_ / "a/index.html"), "<p>\xA1</p>\r\n");

    const std::set<std::string> pages = {"index.html", "a/index.html", "a/b/c/deep.htm", "ไทย dir/หน้า.TXT",
                                         "odd 'name' #1.htm"};
    auto web = pages;
    web.insert("a/style.css"); // a style sheet with UTF-8 text gets its byte-order mark
    EXPECT_EQ(update({"--web"}), web);
    EXPECT_EQ(update({"--web"}), std::set<std::string>{});
    EXPECT_EQ(update({"--web", "--exclude=a/*"}), (std::set<std::string>{"a/index.html", "a/b/c/deep.htm"}));
    EXPECT_EQ(ReadFile(out_ / "a/index.html"), "<p>&#3585;</p>\n"); // a plain copy now
    EXPECT_EQ(update({"--web"}), (std::set<std::string>{"a/index.html", "a/b/c/deep.htm"}));
}

TEST_F(SiteTest, StoppedRunLeavesWholeFilesAndUpdateFinishesIt)
{
    const std::string page = "<p>\xE0\xB8\x81\xE0\xB8\xB2</p>\n";
    for (int folder = 0; folder < 10; ++folder) {
        fs::create_directories(src_ / std::to_string(folder));
        for (int file = 0; file < 300; ++file) {
            WriteFile(src_ / std::to_string(folder) / (std::to_string(file) + ".htm"), page);
        }
    }
    ProgramRun run;
    run.arguments = {"-r", src_.string(), "--out-dir", out_.string(), "-j1"};
    // Signalled mid-way, while it stands still with 500 files done.
    run.environment = {"ZRD_TEST_STOP_AFTER_FILES=500"};
    run.when_stopped = [](pid_t child) { ::kill(child, SIGINT); };
    const ProgramResult stopped = zererod::testing::RunProgram(ZRD_CONVERT_PROGRAM, run);
    ASSERT_EQ(stopped.signal, 0) << "ended by the signal instead of by itself";
    const int code = stopped.exit_code;
    EXPECT_EQ(code, 128 + SIGINT);

    std::size_t whole = 0;
    for (const auto& [name, entry] : Snapshot(out_)) {
        if (fs::is_regular_file(out_ / name)) {
            EXPECT_EQ(ReadFile(out_ / name), "<p>\xA1\xD2</p>\r\n") << name;
            ++whole;
        }
    }
    EXPECT_EQ(whole, 500u);
    EXPECT_NE(stopped.err.find("stopped"), std::string::npos);

    const ProgramResult resumed = Convert({"-r", src_.string(), "--out-dir", out_.string(), "--update", "--progress"});
    EXPECT_EQ(resumed.exit_code, 0);
    const std::string summary = std::to_string(3000 - whole) + " converted, 0 copied, " + std::to_string(whole) +
                                " skipped, 0 failed in ";
    EXPECT_NE(resumed.err.find("zererod-convert: " + summary), std::string::npos) << resumed.err;
    EXPECT_EQ(Snapshot(out_).size(), 3010u);
}

TEST_F(SiteTest, InPlaceConvertsEachPageOnceAndLeavesTheRest)
{
    BuildSite(false);
    auto expected = Expected({});
    const ProgramResult result = Convert({"-r", "-i", src_.string()});
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_EQ(result.err, "");
    const auto after = Snapshot(src_);
    for (const auto& [name, entry] : expected) {
        const std::string contents = entry.substr(entry.find(' ', entry.find(' ') + 1) + 1);
        const std::string now = after.at(name);
        // A page replaced in place gets a new time; its contents are the
        // one-file conversion. The rest is untouched, the link included.
        EXPECT_EQ(now.substr(now.find(' ', now.find(' ') + 1) + 1), contents) << name;
    }
    EXPECT_EQ(after.at("a/style.css"), expected.at("a/style.css"));
    EXPECT_EQ(after.at("a/link.htm"), expected.at("a/link.htm"));
}

TEST_F(SiteTest, FiltersChooseWhatIsConvertedCopiedOrLeftOut)
{
    BuildSite(false);

    const ProgramResult pages_only = Convert({"-r", "--pages-only", src_.string(), "--out-dir", (out_ / "p").string()});
    EXPECT_EQ(pages_only.exit_code, 0);
    std::set<std::string> files;
    for (const auto& [name, entry] : Snapshot(out_ / "p")) {
        if (!fs::is_directory(out_ / "p" / name)) {
            files.insert(name);
        }
    }
    // Links named as pages stay: the site still finds its page under that name.
    EXPECT_EQ(files, (std::set<std::string>{"index.html", "a/index.html", "a/b/c/deep.htm", "ไทย dir/หน้า.TXT",
                                            "odd 'name' #1.htm", "a/link.htm", "out-link.htm"}));

    const ProgramResult chosen = Convert({"-r", "--include=*.css", "--include=*.html", "--exclude=/index.html",
                                          "--exclude=a/*.HTML", src_.string(), "--out-dir", (out_ / "c").string()});
    EXPECT_EQ(chosen.exit_code, 0);
    EXPECT_EQ(ReadFile(out_ / "c/a/style.css"), "p::before { content: \"\xA1\"; }\r\n"); // now a page
    EXPECT_EQ(ReadFile(out_ / "c/a/index.html"), ReadFile(src_ / "a/index.html"));    // excluded: copied
    EXPECT_EQ(ReadFile(out_ / "c/index.html"), ReadFile(src_ / "index.html"));         // a leading / is the top
    EXPECT_EQ(ReadFile(out_ / "c/a/b/c/deep.htm"), ReadFile(src_ / "a/b/c/deep.htm")); // no longer a page
}

TEST_F(SiteTest, SetuidStaysOnlyWhereTheOwnerIsKept)
{
    if (::geteuid() != 0) {
        GTEST_SKIP() << "needs root to own files of another user";
    }
    fs::create_directories(src_);
    WriteFile(src_ / "own.cgi", "#!/bin/sh\n");
    WriteFile(src_ / "nobody.cgi", "#!/bin/sh\n");
    ASSERT_EQ(::chmod((src_ / "own.cgi").c_str(), 04755), 0);
    ASSERT_EQ(::chown((src_ / "nobody.cgi").c_str(), 65534, 65534), 0);
    ASSERT_EQ(::chmod((src_ / "nobody.cgi").c_str(), 06755), 0);
    ASSERT_EQ(Convert({"-r", src_.string(), "--out-dir", (out_ / "m").string()}).exit_code, 0);
    struct stat own {};
    struct stat other {};
    ::stat((out_ / "m/own.cgi").c_str(), &own);
    ::stat((out_ / "m/nobody.cgi").c_str(), &other);
    EXPECT_EQ(own.st_mode & 07777, 04755u);
    EXPECT_EQ(other.st_mode & 07777, 0755u); // a copy owned by root must not run as root
}

TEST_F(SiteTest, CtrlZWithTextAfterItIsToldOfAndStopsAReplacement)
{
    fs::create_directories(src_ / "a");
    const std::string cut = "<p>\xE0\xB8\x81</p>\n\x1A<p>after</p>\n";
    WriteFile(src_ / "a/cut.htm", cut);
    const std::string warning =
        Message(src_ / "a/cut.htm", "warning: a Ctrl-Z byte (0x1A) at 2:1 ends the text; 13 bytes after it were left out");

    const ProgramResult mirrored = Convert({"-r", src_.string(), "--out-dir", out_.string()});
    EXPECT_EQ(mirrored.exit_code, 0);
    EXPECT_EQ(mirrored.err, warning + "\n");
    EXPECT_EQ(ReadFile(out_ / "a/cut.htm"), "<p>\xA1</p>\r\n");

    const ProgramResult refused = Convert({"-r", "-i", src_.string()});
    EXPECT_EQ(refused.exit_code, 1);
    EXPECT_NE(refused.err.find("--stop-at-ctrl-z accepts that"), std::string::npos) << refused.err;
    EXPECT_EQ(ReadFile(src_ / "a/cut.htm"), cut);
    EXPECT_EQ(Convert({"-r", "-i", "--stop-at-ctrl-z", src_.string()}).exit_code, 0);
    EXPECT_EQ(ReadFile(src_ / "a/cut.htm"), "<p>\xA1</p>\r\n");
}

TEST_F(SiteTest, WebSitePagesAsAloneAndUtf8StyleSheetsAndScriptsMarked)
{
    fs::create_directories(src_ / "s");
    const std::map<std::string, std::string> pages = {
        {"a.htm", kThaiPage},
        {"b.htm", "<!DOCTYPE html>\n<meta charset=\"windows-874\">\n<p>\xA1</p>\n"}, // copied as it is
        {"c.htm", "<p>\xE0\xB8\x81 \xF0\x9F\x98\x80</p>\r\n"},
    };
    for (const auto& [name, bytes] : pages) {
        WriteFile(src_ / name, bytes);
    }
    const std::string thai_css = "p::before { content: \"\xE0\xB8\x81\"; }\n";
    const std::string thai_js = "document.title = '\xE0\xB8\x81';\n";
    const std::map<std::string, std::string> others = {
        {"s/thai.css", thai_css},
        {"s/plain.css", "p { color: red; }\n"},
        {"s/marked.css", "@charset \"utf-8\";\n" + thai_css},
        {"s/app.js", thai_js},
        {"s/tis.js", "document.title = '\xA1';\n"},
        {"s/module.mjs", thai_js},
    };
    for (const auto& [name, bytes] : others) {
        WriteFile(src_ / name, bytes);
    }
    // One worker: every page goes through the same reused buffers.
    const ProgramResult result = Convert({"-r", "--web", "-j1", src_.string(), "--out-dir", out_.string()});
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_EQ(result.err, Message(src_ / "b.htm", "copied unchanged: the page already declares Windows-874") + "\n");
    for (const auto& [name, bytes] : pages) {
        const std::string alone = (dir_ / "alone.htm").string();
        EXPECT_EQ(Convert({"--web", (src_ / name).string(), alone}).exit_code, 0);
        EXPECT_EQ(ReadFile(out_ / name), ReadFile(alone)) << name;
    }
    const std::string mark = "\xEF\xBB\xBF";
    EXPECT_EQ(ReadFile(out_ / "s/thai.css"), mark + thai_css);
    EXPECT_EQ(ReadFile(out_ / "s/app.js"), mark + thai_js);
    for (const char* unchanged : {"s/plain.css", "s/marked.css", "s/tis.js", "s/module.mjs"}) {
        EXPECT_EQ(ReadFile(out_ / unchanged), others.at(unchanged)) << unchanged;
    }
}

// In the web mode a text file is no page: a browser shows it as it is, in
// UTF-8 only with a byte-order mark (robots.txt with a <meta> line and
// references would lose its first rule). Forms may keep the page's encoding.
TEST_F(SiteTest, WebModeCopiesTextFilesAsTextAndTakesTheFormsOption)
{
    fs::create_directories(src_);
    const std::string robots = "User-agent: *\nDisallow: /private\n";
    const std::string notice = "\xE0\xB8\x82\xE0\xB9\x88\xE0\xB8\xB2\xE0\xB8\xA7 &amp; news\n";
    const std::string form = "<form action=/q><input name=q value=\"\xE0\xB9\x84\xE0\xB8\x97\xE0\xB8\xA2\"></form>\n";
    WriteFile(src_ / "robots.txt", robots);
    WriteFile(src_ / "notice.TXT", notice);
    WriteFile(src_ / "form.htm", form);
    const ProgramResult mirrored =
        Convert({"-r", "--web", "--forms-in-page-encoding", src_.string(), "--out-dir", out_.string()});
    EXPECT_EQ(mirrored.exit_code, 0) << mirrored.err;
    EXPECT_EQ(ReadFile(out_ / "robots.txt"), robots);
    EXPECT_EQ(ReadFile(out_ / "notice.TXT"), "\xEF\xBB\xBF" + notice);
    const std::string alone = (dir_ / "alone.htm").string();
    ASSERT_EQ(Convert({"--web", "--forms-in-page-encoding", (src_ / "form.htm").string(), alone}).exit_code, 0);
    EXPECT_EQ(ReadFile(out_ / "form.htm"), ReadFile(alone));
    EXPECT_EQ(ReadFile(alone).find("accept-charset"), std::string::npos);

    const ProgramResult in_place = Convert({"-r", "-i", "--web", src_.string()});
    EXPECT_EQ(in_place.exit_code, 0) << in_place.err;
    EXPECT_EQ(ReadFile(src_ / "robots.txt"), robots);
    EXPECT_EQ(ReadFile(src_ / "notice.TXT"), notice);
}

TEST_F(SiteTest, RefusesWhatCannotBeMirrored)
{
    BuildSite(false);
    const auto before = Snapshot(src_);
    const ProgramResult inside = Convert({"-r", src_.string(), "--out-dir", (src_ / "a/out").string()});
    EXPECT_EQ(inside.exit_code, 1);
    EXPECT_EQ(inside.err, Message(src_ / "a/out", "Can not save as the same file (it is inside " + src_.string() + ")") + "\n");

    // The source inside the output folder: the folder that would lead back
    // into the source is refused, with all under it; the rest is done.
    fs::rename(src_ / "a", src_ / "site");
    const auto nested = Convert({"-r", src_.string(), "--out-dir", dir_.Path().string()});
    EXPECT_EQ(nested.exit_code, 1);
    EXPECT_NE(nested.err.find(Message(dir_ / "site", "Can not save as the same file (it is in the source tree)")), std::string::npos);
    fs::rename(src_ / "site", src_ / "a");
    EXPECT_EQ(Snapshot(src_), before);

    const ProgramResult no_parent = Convert({"-r", src_.string(), "--out-dir", (dir_ / "x/y").string()});
    EXPECT_EQ(no_parent.exit_code, 1);
    EXPECT_EQ(no_parent.err, Message(dir_ / "x/y", "Can not open Output file (No such file or directory)") + "\n");

    const ProgramResult file = Convert({"-r", (src_ / "index.html").string(), "--out-dir", out_.string()});
    EXPECT_EQ(file.exit_code, 2);
}

} // namespace
} // namespace zererod::cli
