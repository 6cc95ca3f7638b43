// Arguments on Windows arrive as UTF-16; one that is not valid Unicode (half
// of a surrogate pair, which Windows file names may hold) cannot be kept as
// text, and is refused as a usage error rather than ending the program.

#include <gtest/gtest.h>

#include <windows.h>

#include <filesystem>
#include <string>

namespace zererod::cli {
namespace {

TEST(WideArguments, HalfASurrogatePairIsAUsageError)
{
    const std::wstring program = std::filesystem::path(ZRD_CONVERT_PROGRAM).native();
    std::wstring command_line = L"\"" + program + L"\" \xD800" L"page.htm out.htm";
    STARTUPINFOW startup {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process {};
    ASSERT_TRUE(::CreateProcessW(program.c_str(), command_line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                                 &startup, &process));
    ::WaitForSingleObject(process.hProcess, 10000);
    DWORD exit_code = 0;
    ::GetExitCodeProcess(process.hProcess, &exit_code);
    ::CloseHandle(process.hThread);
    ::CloseHandle(process.hProcess);
    EXPECT_EQ(exit_code, 2u);
}

} // namespace
} // namespace zererod::cli
