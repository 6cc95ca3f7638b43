// Rows of the fault table about outputs: an earlier output survives an
// interrupted or failed conversion, a batch never writes over its own files,
// a file converted in place keeps its owner and rights, and text a Ctrl-Z
// cuts off is never lost without a word.

#include <signal.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "tests/faults/fault_scene.h"

namespace zererod::testing {
namespace {

constexpr uid_t kNobody = 65534;
constexpr gid_t kNogroup = 65534;
constexpr const char* kAccessAcl = "system.posix_acl_access";

// What the converter has written so far lies in a hidden file beside the
// output; once that holds something, a signal lands mid-conversion.
bool PartOfTheOutputWritten(const std::string& folder)
{
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(folder, error)) {
        if (entry.path().filename().string().front() == '.' && entry.is_regular_file(error) &&
            entry.file_size(error) > 0) {
            return true;
        }
    }
    return false;
}

// Feeds 600 KiB of the page, which the converter takes and partly writes,
// then stalls; once part of the output is out, sends `signal_number`.
ProgramRun Interrupted(Scene& s, std::vector<std::string> arguments, const std::string& output_folder,
                         int signal_number)
{
    ProgramRun run = Args(std::move(arguments));
    run.feed = s.page.substr(0, 600 * 1024);
    run.when_fed = [&s, output_folder, signal_number](pid_t converter) {
        const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!PartOfTheOutputWritten(output_folder) && std::chrono::steady_clock::now() < give_up) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        s.caught_midway = PartOfTheOutputWritten(output_folder);
        ::kill(converter, signal_number);
    };
    return run;
}

void ExpectCaughtMidway(const Scene& s, const ProgramResult&)
{
    EXPECT_TRUE(s.caught_midway) << "the signal did not come while the output was being written";
}

// Hands in.htm to nobody with `mode`.
void GiveToNobody(Scene& s, mode_t mode)
{
    s.needs_root = true;
    if (::chown(s.Path("in.htm").c_str(), kNobody, kNogroup) != 0 || ::chmod(s.Path("in.htm").c_str(), mode) != 0) {
        ADD_FAILURE() << "could not hand in.htm to nobody";
    }
    s.input_after = ExpectedFileBytes(s.page);
}

std::function<void(const Scene&, const ProgramResult&)> ExpectOwnerAndMode(uid_t owner, gid_t group, mode_t mode)
{
    return [=](const Scene& s, const ProgramResult&) {
        struct stat st {};
        ASSERT_EQ(::stat(s.Path("in.htm").c_str(), &st), 0);
        EXPECT_EQ(st.st_uid, owner);
        EXPECT_EQ(st.st_gid, group);
        EXPECT_EQ(st.st_mode & 07777, mode) << std::oct << (st.st_mode & 07777);
    };
}

std::string Attribute(const std::string& path, const char* name)
{
    char value[256];
    const ssize_t size = ::getxattr(path.c_str(), name, value, sizeof value);
    return size < 0 ? "" : std::string(value, static_cast<std::size_t>(size));
}

// An access ACL that lets the user daemon (1) read: owner rw, daemon r,
// group r, mask r, others nothing. The system's own binary form, so that the
// test needs no ACL library.
std::string DaemonMayReadAcl()
{
    struct Entry {
        std::uint16_t tag, permissions;
        std::uint32_t id;
    };
    const std::uint32_t version = 2;
    const Entry entries[] = {{0x01, 6, ~0u}, {0x02, 4, 1}, {0x04, 4, ~0u}, {0x10, 4, ~0u}, {0x20, 0, ~0u}};
    std::string acl(reinterpret_cast<const char*>(&version), sizeof version);
    acl.append(reinterpret_cast<const char*>(entries), sizeof entries);
    return acl;
}

// The page with a Ctrl-Z after its first 5000 bytes, and where that is.
struct CutPage {
    std::string head, file, warning;
};

CutPage CutByCtrlZ(const Scene& s)
{
    CutPage cut;
    cut.head = s.page.substr(0, 5000);
    const std::string tail = s.page.substr(5000);
    cut.file = cut.head + "\x1A" + tail;
    const auto lines = std::count(cut.head.begin(), cut.head.end(), '\n');
    // Columns count characters: every byte but a UTF-8 continuation byte.
    const auto line_start = cut.head.begin() + static_cast<std::ptrdiff_t>(cut.head.rfind('\n') + 1);
    const auto column = std::count_if(line_start, cut.head.end(), [](char c) { return (c & 0xC0) != 0x80; }) + 1;
    cut.warning = "warning: a Ctrl-Z byte (0x1A) at " + std::to_string(lines + 1) + ":" + std::to_string(column) +
                  " ends the text; " + std::to_string(tail.size()) + " bytes after it were left out";
    return cut;
}

// 82 Thai letters and ".htm": 250 bytes, where the longest name is 255.
const std::string kLongName = [] {
    std::string name;
    for (int i = 0; i < 82; ++i) {
        name += "\xE0\xB8\x81";
    }
    return name + ".htm";
}();

} // namespace

std::vector<FaultRow> OutputSafetyRows()
{
    return {
        {"SigintMidConversionKeepsTheEarlierOutput",
         [](Scene& s, std::string& expect) {
             s.Keep("out.htm");
             expect = "";
             return Interrupted(s, {"-o", s.Path("out.htm")}, s.Path(""), SIGINT);
         },
         128 + SIGINT, {"in.htm", "out.htm"}, ExpectCaughtMidway},
        {"SigtermMidConversionKeepsTheEarlierOutput",
         [](Scene& s, std::string& expect) {
             s.Keep("out.htm");
             expect = "";
             return Interrupted(s, {"-", s.Path("out.htm")}, s.Path(""), SIGTERM);
         },
         128 + SIGTERM, {"in.htm", "out.htm"}, ExpectCaughtMidway},
        {"SighupMidBatchKeepsTheEarlierOutput",
         [](Scene& s, std::string& expect) {
             // A named pipe as one file of the batch, so that it stalls.
             fs::create_directory(s.Path("out"));
             s.Keep("out/feed.htm");
             if (::mkfifo(s.Path("feed.htm").c_str(), 0600) != 0) {
                 ADD_FAILURE() << "no named pipe";
             }
             expect = "";
             ProgramRun run = Interrupted(s, {"--out-dir", s.Path("out"), s.Path("feed.htm")}, s.Path("out"), SIGHUP);
             run.feed_fifo = s.Path("feed.htm");
             return run;
         },
         128 + SIGHUP, {"in.htm", "feed.htm", "out", "out/feed.htm"}, ExpectCaughtMidway},
        {"OutDirOutputIsAnotherInput",
         [](Scene& s, std::string& expect) {
             // a/page.htm would go to b/page.htm, the next input, before it is read.
             fs::create_directory(s.Path("a"));
             fs::create_directory(s.Path("b"));
             s.Keep("a/page.htm", "<p>a</p>\n");
             s.Keep("b/page.htm", "<p>b</p>\n");
             expect = Message(s.Path("b/page.htm"), kSameFile, "it is the input " + s.Path("b/page.htm")) +
                      Message(s.Path("b/page.htm"), kSameFile);
             return Args({"--out-dir", s.Path("b"), s.Path("a/page.htm"), s.Path("b/page.htm")});
         },
         1, {"in.htm", "a", "a/page.htm", "b", "b/page.htm"}},
        {"OutDirTwoInputsWithOneName",
         [](Scene& s, std::string& expect) {
             fs::create_directory(s.Path("a"));
             fs::create_directory(s.Path("b"));
             fs::create_directory(s.Path("out"));
             s.Keep("a/page.htm", "<p>\xE0\xB8\x81</p>\n");
             s.Keep("b/page.htm", "<p>b</p>\n");
             expect = Message(s.Path("out/page.htm"), "Can not save two inputs as the same file",
                              "already the output of " + s.Path("a/page.htm"));
             return Args({"--out-dir", s.Path("out"), s.Path("a/page.htm"), s.Path("b/page.htm")});
         },
         1, {"in.htm", "a", "a/page.htm", "b", "b/page.htm", "out", "out/page.htm"},
         [](const Scene& s, const ProgramResult&) {
             EXPECT_EQ(ReadFile(s.Path("out/page.htm")), "<p>\xA1</p>\r\n") << "the first input's output was replaced";
         }},
        {"InPlaceAsRootOnAPrivateFileOfNobody",
         [](Scene& s, std::string& expect) {
             GiveToNobody(s, 0600);
             expect = "";
             return Args({"-i", s.Path("in.htm")});
         },
         0, {"in.htm"}, ExpectOwnerAndMode(kNobody, kNogroup, 0600)},
        {"InPlaceAsRootOnASetuidFileOfNobody",
         [](Scene& s, std::string& expect) {
             // Stays setuid nobody: never becomes a setuid-root file.
             GiveToNobody(s, 04755);
             expect = "";
             return Args({"-i", s.Path("in.htm")});
         },
         0, {"in.htm"}, ExpectOwnerAndMode(kNobody, kNogroup, 04755)},
        {"InPlaceAsRootKeepsAclAndAttributes",
         [](Scene& s, std::string& expect) {
             GiveToNobody(s, 0640);
             const std::string acl = DaemonMayReadAcl();
             const std::string in = s.Path("in.htm");
             if (::setxattr(in.c_str(), kAccessAcl, acl.data(), acl.size(), 0) != 0 ||
                 ::setxattr(in.c_str(), "user.origin", "web", 3, 0) != 0) {
                 ADD_FAILURE() << "this file system takes no ACL or extended attribute";
             }
             expect = "";
             return Args({"-i", s.Path("in.htm")});
         },
         0, {"in.htm"},
         [](const Scene& s, const ProgramResult& result) {
             ExpectOwnerAndMode(kNobody, kNogroup, 0640)(s, result);
             EXPECT_EQ(Attribute(s.Path("in.htm"), kAccessAcl), DaemonMayReadAcl());
             EXPECT_EQ(Attribute(s.Path("in.htm"), "user.origin"), "web");
         }},
        {"InPlaceByAnotherUserDropsSetgid",
         [](Scene& s, std::string& expect) {
             // nobody may replace root's group-root setgid file in an open
             // folder, but cannot keep root as its owner or group: the new
             // file is nobody's, and without the setgid bit.
             fs::create_directory(s.Path("open"));
             fs::permissions(s.Path("open"), fs::perms::all);
             WriteFile(s.Path("open/page.htm"), "<p>\xE0\xB8\x81</p>\n");
             ::chmod(s.Path("open/page.htm").c_str(), 02666);
             s.needs_root = true;
             expect = "";
             ProgramRun run = Args({"-i", s.Path("open/page.htm")});
             run.unprivileged = true;
             return run;
         },
         0, {"in.htm", "open", "open/page.htm"},
         [](const Scene& s, const ProgramResult&) {
             struct stat st {};
             ASSERT_EQ(::stat(s.Path("open/page.htm").c_str(), &st), 0);
             EXPECT_EQ(ReadFile(s.Path("open/page.htm")), "<p>\xA1</p>\r\n");
             EXPECT_EQ(st.st_uid, kNobody);
             EXPECT_EQ(st.st_mode & 07777, 0666u) << std::oct << (st.st_mode & 07777);
         }},
        {"OutputTheUserMayNotWriteIsRefused",
         [](Scene& s, std::string& expect) {
             // nobody could put a new file in its place (the folder is open
             // to all), but may not write this one: it stays root's.
             fs::create_directory(s.Path("open"));
             fs::permissions(s.Path("open"), fs::perms::all);
             s.Keep("open/out.htm");
             fs::permissions(s.Path("open/out.htm"), fs::perms(0644));
             expect = Message(s.Path("open/out.htm"), kCannotOpenOutput, "Permission denied");
             ProgramRun run = Args({s.Path("in.htm"), s.Path("open/out.htm")});
             run.unprivileged = true;
             return run;
         },
         1, {"in.htm", "open", "open/out.htm"}},
        {"CtrlZWithTextAfterItIsAWarning",
         [](Scene& s, std::string& expect) {
             const CutPage cut = CutByCtrlZ(s);
             WriteFile(s.Path("in.htm"), cut.file);
             s.input_after = cut.file;
             expect = Message(s.Path("in.htm"), cut.warning);
             return Args({s.Path("in.htm"), "-o", s.Path("out.htm")});
         },
         0, {"in.htm", "out.htm"},
         [](const Scene& s, const ProgramResult&) {
             EXPECT_EQ(ReadFile(s.Path("out.htm")), ExpectedFileBytes(CutByCtrlZ(s).head));
         }},
        {"CtrlZWithTextAfterItKeepsTheFileInPlace",
         [](Scene& s, std::string& expect) {
             const CutPage cut = CutByCtrlZ(s);
             WriteFile(s.Path("in.htm"), cut.file);
             s.input_after = cut.file;
             expect = Message(s.Path("in.htm"), cut.warning) +
                      Message(s.Path("in.htm"), kCannotReplaceFile,
                              "the bytes after its Ctrl-Z byte would be lost; --stop-at-ctrl-z accepts that");
             return Args({"-i", s.Path("in.htm")});
         }},
        {"CtrlZAcceptedInPlace",
         [](Scene& s, std::string& expect) {
             const CutPage cut = CutByCtrlZ(s);
             WriteFile(s.Path("in.htm"), cut.file);
             s.input_after = ExpectedFileBytes(cut.head);
             expect = Message(s.Path("in.htm"), cut.warning);
             return Args({"-i", "--stop-at-ctrl-z", s.Path("in.htm")});
         },
         0},
        {"InPlaceWithA250ByteName",
         [](Scene& s, std::string& expect) {
             s.Keep(kLongName, s.page);
             s.untouched[kLongName] = ExpectedFileBytes(s.page);
             expect = "";
             return Args({"-i", s.Path(kLongName)});
         },
         0, {"in.htm", kLongName}},
        // A thread the system refuses (a limit on the user's processes) only
        // takes away speed: the output is written from the one thread, a
        // batch runs with the workers it could start.
        {"NoThreadToBeHadForTheWriter",
         [](Scene& s, std::string& expect) {
             s.needs_root = true;
             fs::create_directory(s.Path("open"));
             fs::permissions(s.Path("open"), fs::perms::all);
             expect = "";
             ProgramRun run = Args({s.Path("in.htm"), "-o", s.Path("open/out.htm")});
             run.unprivileged = true;
             run.process_limit = 1;
             return run;
         },
         0, {"in.htm", "open", "open/out.htm"},
         [](const Scene& s, const ProgramResult&) {
             EXPECT_TRUE(ReadFile(s.Path("open/out.htm")) == ExpectedFileBytes(s.page));
         }},
        {"NoThreadToBeHadForEveryWorkerOfABatch",
         [](Scene& s, std::string& expect) {
             s.needs_root = true;
             fs::create_directory(s.Path("site"));
             for (const char* name : {"site/a.htm", "site/b.htm", "site/c.htm"}) {
                 WriteFile(s.Path(name), s.page);
             }
             fs::create_directory(s.Path("open"));
             fs::permissions(s.Path("open"), fs::perms::all);
             expect = "";
             ProgramRun run = Args({"-r", "-j4", "--no-progress", s.Path("site"), "--out-dir", s.Path("open/out")});
             run.unprivileged = true;
             run.process_limit = 2;
             return run;
         },
         0, {"in.htm", "site", "site/a.htm", "site/b.htm", "site/c.htm", "open", "open/out", "open/out/a.htm",
             "open/out/b.htm", "open/out/c.htm"},
         [](const Scene& s, const ProgramResult&) {
             for (const char* name : {"open/out/a.htm", "open/out/b.htm", "open/out/c.htm"}) {
                 EXPECT_TRUE(ReadFile(s.Path(name)) == ExpectedFileBytes(s.page)) << name;
             }
         }},
    };
}

} // namespace zererod::testing
