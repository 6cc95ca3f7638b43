// Ctrl-C on Windows: the converter, stopped while its output is still a
// temporary file, removes that file and ends with the interrupted status.

#include <gtest/gtest.h>

#include <windows.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/temp_dir.h"

namespace zererod::cli {
namespace {

namespace fs = std::filesystem;

std::vector<fs::path> Entries(const fs::path& folder)
{
    return {fs::directory_iterator(folder), fs::directory_iterator{}};
}

TEST(Interrupt, CtrlCRemovesTheTemporaryFile)
{
    zererod::testing::TempDir dir;
    const fs::path out = dir / "out.htm";
    SECURITY_ATTRIBUTES inherit {sizeof inherit, nullptr, TRUE};
    HANDLE text_in = nullptr;
    HANDLE feed = nullptr;
    ASSERT_TRUE(::CreatePipe(&text_in, &feed, &inherit, 0));
    ::SetHandleInformation(feed, HANDLE_FLAG_INHERIT, 0);
    const HANDLE messages = ::CreateFileW((dir / "err").c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherit,
                                          CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(messages, INVALID_HANDLE_VALUE);

    // A console of its own, which this test then joins to send Ctrl-C to
    // everyone on it but itself.
    const std::wstring program = fs::path(ZRD_CONVERT_PROGRAM).native();
    std::wstring command_line = L"\"" + program + L"\" - \"" + out.native() + L"\"";
    STARTUPINFOW startup {};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = text_in;
    startup.hStdOutput = messages;
    startup.hStdError = messages;
    PROCESS_INFORMATION process {};
    ASSERT_TRUE(::CreateProcessW(program.c_str(), command_line.data(), nullptr, nullptr, TRUE, CREATE_NEW_CONSOLE,
                                 nullptr, nullptr, &startup, &process));
    ::CloseHandle(text_in);
    ::CloseHandle(messages);

    // Some text, then a pipe that stays open: the converter waits for more
    // with its temporary file in place.
    DWORD put = 0;
    ::WriteFile(feed, "<p>\xE0\xB8\x81</p>\n", 10, &put, nullptr);
    for (int waited = 0; waited < 100 && Entries(dir.Path()).size() < 2; ++waited) {
        ::Sleep(50);
    }
    ASSERT_EQ(Entries(dir.Path()).size(), 2u) << "no temporary file appeared";

    ::FreeConsole();
    const bool joined = ::AttachConsole(process.dwProcessId);
    ::SetConsoleCtrlHandler(nullptr, TRUE); // this test stays
    const bool sent = joined && ::GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0);
    if (!sent) {
        ::TerminateProcess(process.hProcess, 1);
    }
    const bool ended = ::WaitForSingleObject(process.hProcess, 10000) == WAIT_OBJECT_0;
    DWORD exit_code = 0;
    ::GetExitCodeProcess(process.hProcess, &exit_code);
    if (!ended) {
        ::TerminateProcess(process.hProcess, 1);
    }
    ::FreeConsole();
    ::CloseHandle(feed);
    ::CloseHandle(process.hThread);
    ::CloseHandle(process.hProcess);
    if (!sent) {
        GTEST_SKIP() << "no console to send Ctrl-C through here";
    }
    ASSERT_TRUE(ended);
    EXPECT_EQ(exit_code, static_cast<DWORD>(STATUS_CONTROL_C_EXIT));
    EXPECT_EQ(Entries(dir.Path()), std::vector<fs::path>{dir / "err"}) << "a temporary or partial output was left";
}

} // namespace
} // namespace zererod::cli
