// Where a Ctrl-Z (0x1A) cut the text short, and how much it left out: told
// the same whether the input is a file that can be read again or a pipe that
// can only be read once.

#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>
#else
#include <unistd.h>
#endif

#include <string>
#include <thread>
#include <vector>

#include "conversion/text_input.h"
#include "tests/support/temp_dir.h"

namespace zererod::conversion {
namespace {

using zererod::testing::TempDir;
using zererod::testing::WriteFile;

// Reads the input until a read succeeds with zero bytes, and only then asks where the text ended.
// The bytes themselves are thrown away, as these tests look at the reported place alone.
std::optional<EarlyEnd> ReadToTheEnd(const std::filesystem::path& path)
{
    std::unique_ptr<TextInputFile> input;
    // As the one-file mode opens its input: a pipe by name too.
    EXPECT_EQ(TextInputFile::Open(path, input, nullptr, os::File::Accept::kAnyFile), Status::kOk);
    std::vector<std::uint8_t> buffer(256 * 1024);
    std::size_t got = 0;
    do {
        EXPECT_EQ(input->Read(buffer.data(), buffer.size(), got), Status::kOk);
    } while (got != 0);
    return input->EndedEarly();
}

std::optional<EarlyEnd> FromAFile(const std::string& bytes)
{
    TempDir dir;
    WriteFile(dir / "in.htm", bytes);
    return ReadToTheEnd(dir / "in.htm");
}

#ifdef _WIN32
// A named pipe, so that the input is opened by name like any other.
std::optional<EarlyEnd> FromAPipe(const std::string& bytes)
{
    // Together with the process id this gives each call its own pipe name, as one test run opens
    // many pipes in turn.
    static int count = 0;
    const std::wstring name =
        L"\\\\.\\pipe\\zererod-test-" + std::to_wstring(::GetCurrentProcessId()) + L"-" + std::to_wstring(++count);
    const HANDLE server = ::CreateNamedPipeW(name.c_str(), PIPE_ACCESS_OUTBOUND, PIPE_TYPE_BYTE | PIPE_WAIT, 1, 65536,
                                             65536, 0, nullptr);
    if (server == INVALID_HANDLE_VALUE) {
        ADD_FAILURE() << "no pipe";
        return std::nullopt;
    }
    // Writing needs a thread of its own: connecting waits for the reader, and the long case (some
    // 360,000 bytes) does not fit the pipe's 65536-byte buffer, so a single thread would wait for
    // itself.
    std::thread writer([&] {
        ::ConnectNamedPipe(server, nullptr); // or already connected
        // A write may take fewer bytes than offered, so `at` moves on by what was really taken.
        for (std::size_t at = 0; at < bytes.size();) {
            DWORD put = 0;
            if (!::WriteFile(server, bytes.data() + at, static_cast<DWORD>(bytes.size() - at), &put, nullptr)) {
                break;
            }
            at += put;
        }
        ::FlushFileBuffers(server);
        ::CloseHandle(server);
    });
    auto early_end = ReadToTheEnd(name);
    // The writer holds `bytes` and `server` by reference, so it must be done before this returns.
    writer.join();
    return early_end;
}
#else
std::optional<EarlyEnd> FromAPipe(const std::string& bytes)
{
    int ends[2];
    if (::pipe(ends) != 0) {
        ADD_FAILURE() << "no pipe";
        return std::nullopt;
    }
    // Closing the write end is what lets the reader see the end of input; while it stays open, a
    // read on the emptied pipe would wait.
    std::thread writer([&] {
        for (std::size_t at = 0; at < bytes.size();) {
            const ssize_t put = ::write(ends[1], bytes.data() + at, bytes.size() - at);
            if (put <= 0) {
                break;
            }
            at += static_cast<std::size_t>(put);
        }
        ::close(ends[1]);
    });
    // The pipe has no name of its own, so it is opened through its descriptor's path. `ends[0]`
    // stays open until the writer is joined, since a write to a pipe without readers raises
    // SIGPIPE.
    auto early_end = ReadToTheEnd("/dev/fd/" + std::to_string(ends[0]));
    writer.join();
    ::close(ends[0]);
    return early_end;
}
#endif

TEST(EarlyEnd, PlaceAndBytesLeftOut)
{
    // 60000 lines of 6 bytes make 360,000 bytes, more than the 262,144-byte buffer, so the line
    // count must carry over from one read to the next.
    std::string many_lines;
    for (int i = 0; i < 60000; ++i) {
        many_lines += "line\r\n"; // past the first read chunk
    }
    struct Case {
        const char* what;
        std::string input;
        std::optional<EarlyEnd> expected;
    };
    const std::vector<Case> cases = {
        {"mid text", "a\nb\x1Arest", EarlyEnd{{2, 2}, 4}},
        {"at the very start", "\x1A" "abc", EarlyEnd{{1, 1}, 3}},
        {"carriage returns do not count", "a\r\nb\rc\x1Axy", EarlyEnd{{2, 3}, 2}},
        {"nor does a byte-order mark", "\xEF\xBB\xBF" "ab\x1Ax", EarlyEnd{{1, 3}, 1}},
        {"columns count characters", "x\n\xE0\xB8\x81\xE0\xB8\xB2\x1Ax", EarlyEnd{{2, 3}, 1}},
        {"after many lines", many_lines + "\x1A" "tail", EarlyEnd{{60001, 1}, 4}},
        {"nothing after it", "abc\x1A", std::nullopt},
        {"no Ctrl-Z", "abc", std::nullopt},
    };
    for (const Case& c : cases) {
        for (const auto& [how, early_end] : {std::pair{"file", FromAFile(c.input)}, {"pipe", FromAPipe(c.input)}}) {
            // Must stop the test on a mismatch, as the lines below dereference both optionals.
            ASSERT_EQ(early_end.has_value(), c.expected.has_value()) << c.what << " through a " << how;
            if (c.expected) {
                EXPECT_EQ(early_end->at.line, c.expected->at.line) << c.what << " through a " << how;
                EXPECT_EQ(early_end->at.column, c.expected->at.column) << c.what << " through a " << how;
                EXPECT_EQ(early_end->bytes_left_out, c.expected->bytes_left_out) << c.what << " through a " << how;
            }
        }
    }
    EXPECT_EQ(EarlyEndWarning({{2, 5}, 1}), "a Ctrl-Z byte (0x1A) at 2:5 ends the text; 1 byte after it was left out");
}

} // namespace
} // namespace zererod::conversion
