/*
 * Starts a program with its three standard streams on files, waits for it to end and returns its
 * exit code with the captured text. Each platform has its own RunProgram behind the same
 * ProgramRun and ProgramResult. A stream without a path goes to a file in a fresh temporary folder
 * and is read back after the program has ended; one with a path is left for the caller to read.
 * Using files rather than pipes means a program that prints a lot can't block on a full pipe.
 */
#pragma once

// Runs a program the way a shell would, with its standard streams wired to
// files, and collects what it printed and how it ended.

#include <fcntl.h>
#ifdef _WIN32
#include <windows.h>
#else
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <filesystem>
#include <string>
#include <vector>

#include "conversion/tests/temp_dir.h"
#include "tests/program_launcher.h"

namespace zererod::testing {

struct ProgramRun {
    std::vector<std::string> arguments;
#ifdef _WIN32
    std::string stdin_path = "NUL";
#else
    std::string stdin_path = "/dev/null";
#endif
    std::string stdout_path; // empty: captured into `out`
    // Flags in the manner of open(); the Windows version looks only at O_APPEND and O_TRUNC.
    int stdout_flags = O_WRONLY | O_CREAT | O_TRUNC;
    std::string stderr_path; // empty: captured into `err`
    bool unprivileged = false; // as root, run as nobody so that permissions count
};

// 126 also stands for a setup that failed before the program started, and 127 for a program that
// could not be started. A program may return these numbers itself, so they are not proof on their
// own.
struct ProgramResult {
    int exit_code = -1;
    std::string out;
    std::string err;
};

#ifdef _WIN32

// One argument as the C runtime's command-line parser splits it back out:
// quoted, with backslashes doubled only where a quote follows them.
inline std::wstring QuotedArgument(const std::wstring& argument)
{
    std::wstring quoted = L"\"";
    std::size_t backslashes = 0;
    for (const wchar_t c : argument) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        // Backslashes are held back until the next character is known. For a\"b one is pending at
        // the quote, so three are written and then the quote; in a\b the single one stays single.
        quoted.append(c == L'"' ? 2 * backslashes + 1 : backslashes, L'\\');
        backslashes = 0;
        quoted += c;
    }
    quoted.append(2 * backslashes, L'\\');
    return quoted + L"\"";
}

inline std::wstring Wide(const std::string& utf8)
{
    // Going through char8_t makes path decode the bytes as UTF-8; plain char would be read in the
    // system's code page.
    return std::filesystem::path(std::u8string(utf8.begin(), utf8.end())).native();
}

inline HANDLE OpenInherited(const std::string& path, DWORD access, DWORD disposition)
{
    // TRUE makes the handle inheritable, without which the child could not use it as a standard
    // stream.
    SECURITY_ATTRIBUTES inherit {sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    return ::CreateFileW(Wide(path).c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, &inherit,
                         disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
}

// Names are UTF-8, as the converter keeps them; the streams' files are
// opened here and handed down, as a shell's redirections would be.
inline ProgramResult RunProgram(const std::string& program, const ProgramRun& run)
{
    TempDir capture;
    const std::string out_path = run.stdout_path.empty() ? (capture / "out").string() : run.stdout_path;
    const std::string err_path = run.stderr_path.empty() ? (capture / "err").string() : run.stderr_path;
    ProgramResult result;
    if (run.unprivileged) {
        result.exit_code = 126; // no user to become here
        return result;
    }
    const HANDLE in = OpenInherited(run.stdin_path, GENERIC_READ, OPEN_EXISTING);
    const bool appending = (run.stdout_flags & O_APPEND) != 0;
    // FILE_APPEND_DATA without the general write right puts each write at the end of the file, as
    // O_APPEND does.
    const HANDLE out = OpenInherited(out_path, appending ? FILE_APPEND_DATA : GENERIC_WRITE,
                                     (run.stdout_flags & O_TRUNC) != 0 ? CREATE_ALWAYS : OPEN_ALWAYS);
    const HANDLE err = OpenInherited(err_path, appending && !run.stderr_path.empty() ? FILE_APPEND_DATA : GENERIC_WRITE,
                                     run.stderr_path.empty() ? CREATE_ALWAYS : OPEN_ALWAYS);
    if (in != INVALID_HANDLE_VALUE && out != INVALID_HANDLE_VALUE && err != INVALID_HANDLE_VALUE) {
        std::wstring command_line = QuotedArgument(Wide(program));
        for (const std::string& argument : run.arguments) {
            command_line += L" " + QuotedArgument(Wide(argument));
        }
        STARTUPINFOW startup {};
        startup.cb = sizeof startup;
        startup.dwFlags = STARTF_USESTDHANDLES;
        startup.hStdInput = in;
        startup.hStdOutput = out;
        startup.hStdError = err;
        PROCESS_INFORMATION process {};
        // CreateProcessW may write into the command line, hence the mutable buffer. The TRUE
        // passes on the inheritable handles.
        if (::CreateProcessW(Wide(program).c_str(), command_line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                             &startup, &process)) {
            ::WaitForSingleObject(process.hProcess, INFINITE);
            DWORD code = 0;
            ::GetExitCodeProcess(process.hProcess, &code);
            result.exit_code = static_cast<int>(code);
            ::CloseHandle(process.hThread);
            ::CloseHandle(process.hProcess);
        } else {
            result.exit_code = 127;
        }
    } else {
        result.exit_code = 126;
    }
    for (const HANDLE handle : {in, out, err}) {
        if (handle != INVALID_HANDLE_VALUE) {
            ::CloseHandle(handle);
        }
    }
    if (run.stdout_path.empty()) {
        result.out = ReadFile(out_path);
    }
    if (run.stderr_path.empty()) {
        result.err = ReadFile(err_path);
    }
    return result;
}

#else

inline ProgramResult RunProgram(const std::string& program, const ProgramRun& run)
{
    // Built before fork: after it only plain system calls are safe.
    std::vector<std::string> words = CommandLine(program, run.arguments);
    std::vector<char*> argv;
    for (std::string& word : words) {
        argv.push_back(word.data());
    }
    // execv finds the end of the arguments by this null. The pointers lead into words, which must
    // stay unchanged until then.
    argv.push_back(nullptr);
    TempDir capture;
    const std::string out_path = run.stdout_path.empty() ? (capture / "out").string() : run.stdout_path;
    const std::string err_path = run.stderr_path.empty() ? (capture / "err").string() : run.stderr_path;
    if (run.unprivileged) {
        // The child gives up root before it runs the program, so the folder is opened up to other
        // users.
        std::filesystem::permissions(capture.Path(), std::filesystem::perms::all);
    }
    const pid_t child = ::fork();
    if (child == 0) {
        const int in = ::open(run.stdin_path.c_str(), O_RDONLY);
        const int out = ::open(out_path.c_str(), run.stdout_flags, 0666);
        const int err = ::open(err_path.c_str(), O_WRONLY | O_CREAT | (run.stderr_path.empty() ? O_TRUNC : 0), 0666);
        if (in < 0 || out < 0 || err < 0) {
            ::_exit(126);
        }
        ::dup2(in, 0);
        ::dup2(out, 1);
        ::dup2(err, 2);
        // The group goes first: once the user is no longer root, setgid would be refused. The
        // files are already open by now, so permissions count only for what the program opens
        // itself.
        if (run.unprivileged && ::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) {
            ::_exit(126);
        }
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    ProgramResult result;
    int status = 0;
    ::waitpid(child, &status, 0);
    // A death by signal is reported as a shell does: signal 9 gives 137.
    result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    if (run.stdout_path.empty()) {
        result.out = ReadFile(out_path);
    }
    if (run.stderr_path.empty()) {
        result.err = ReadFile(err_path);
    }
    return result;
}

#endif

} // namespace zererod::testing
