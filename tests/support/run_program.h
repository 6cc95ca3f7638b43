#pragma once

// Runs a built program the way a shell would, with its standard streams
// wired to files or captured, and collects what it printed and how it ended.
// On POSIX systems a run can also be set up the way a fault needs: standard
// streams closed, a file-size limit, another working folder, no root
// privileges; and a test can act while the program is held up writing its
// output or waiting for more input.

#include <fcntl.h>
#ifdef _WIN32
#include <windows.h>
#else
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "conversion/os_file.h"
#include "tests/support/temp_dir.h"

namespace zererod::testing {

// The words a test puts before a built program's path to start it. Empty on
// a native build; in a cross build, the emulator the build runs its tests
// with (qemu-aarch64 -L ROOT), since the system may not know how to start a
// foreign program by itself.
inline std::vector<std::string> ProgramLauncher()
{
    std::vector<std::string> words;
#ifdef ZRD_TEST_LAUNCHER
    std::istringstream text(ZRD_TEST_LAUNCHER);
    for (std::string word; text >> word;) {
        words.push_back(word);
    }
#endif
    return words;
}

// The command line that starts `program` with `arguments`: the launcher's
// words, then the program, then the arguments.
inline std::vector<std::string> CommandLine(const std::string& program, const std::vector<std::string>& arguments)
{
    std::vector<std::string> words = ProgramLauncher();
    words.push_back(program);
    words.insert(words.end(), arguments.begin(), arguments.end());
    return words;
}

#ifdef _WIN32
using ProcessId = DWORD;
#else
using ProcessId = pid_t;
#endif

struct ProgramRun {
    std::vector<std::string> arguments;
#ifdef _WIN32
    std::string stdin_path = "NUL";
#else
    std::string stdin_path = "/dev/null";
#endif
    std::string stdout_path; // empty: captured into `out`
    int stdout_flags = O_WRONLY | O_CREAT | O_TRUNC;
    std::string stderr_path; // empty: captured into `err`
    bool unprivileged = false; // as root, run as nobody so that permissions count

    // The rest is for POSIX systems only.
    std::string directory; // working folder; empty: the test's own
    bool close_stdin = false;
    // An open descriptor to give as standard input instead of `stdin_path`,
    // shared with the test: it sees where the program left its position.
    int stdin_descriptor = -1;
    bool close_stdout = false;
    // Only PATH, LC_ALL=C and the sanitizers' options: messages as a bare
    // shell would get them.
    bool clean_environment = false;
    // Bytes, as `ulimit -f` sets it: the signal a write past it raises is left
    // as a shell leaves it, so the program has to deal with it itself.
    std::optional<std::uint64_t> file_size_limit;
    // Processes and threads the user may have, as `ulimit -u` sets it; only
    // an unprivileged run is held to it (root is not).
    std::optional<std::uint64_t> process_limit;
    // Runs once, when the first output byte waits in the (one page) pipe and
    // before anything is read from it: the program has read its first chunk
    // and is held up writing until the test drains the pipe.
    std::function<void()> when_output_starts;
    // Bytes fed to the program through a pipe (its standard input) or the
    // named pipe at `feed_fifo`, which then stalls without ending: the
    // program waits for more, mid-conversion, until `when_fed` (given the
    // program's process id) has done what it came for.
    std::string feed;
    std::string feed_fifo;
    std::function<void(ProcessId)> when_fed;
    // Runs as soon as the program has started, before its output is read.
    std::function<void(ProcessId)> when_started;
    // More NAME=value settings for the program's environment.
    std::vector<std::string> environment;
    // Runs when the program has stopped itself (SIGSTOP; test builds do so
    // where ZRD_TEST_STOP_AT_MAP in `environment` asks them to), while it
    // stands still; then it is continued, and goes on from where it stood.
    std::function<void(ProcessId)> when_stopped;
    // A program that prints nothing for this long is taken as hung and
    // killed; 0: it may take as long as it likes.
    int hang_seconds = 0;
};

struct ProgramResult {
    int exit_code = -1; // 128 + signal when killed
    int signal = 0; // the signal that ended it, if one did (POSIX)
    std::string out;
    std::string err;
};

inline constexpr int kCouldNotSetUp = 126;
inline constexpr int kCouldNotStart = 127; // as nobody: the program's folder may be closed to it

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
        quoted.append(c == L'"' ? 2 * backslashes + 1 : backslashes, L'\\');
        backslashes = 0;
        quoted += c;
    }
    quoted.append(2 * backslashes, L'\\');
    return quoted + L"\"";
}

inline std::wstring Wide(const std::string& utf8)
{
    return std::filesystem::path(std::u8string(utf8.begin(), utf8.end())).native();
}

inline HANDLE OpenInherited(const std::string& path, DWORD access, DWORD disposition)
{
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
        result.exit_code = kCouldNotSetUp; // no user to become here
        return result;
    }
    const HANDLE in = OpenInherited(run.stdin_path, GENERIC_READ, OPEN_EXISTING);
    const bool appending = (run.stdout_flags & O_APPEND) != 0;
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
        const auto start = [&] {
            return ::CreateProcessW(Wide(program).c_str(), command_line.data(), nullptr, nullptr, TRUE, 0, nullptr,
                                    nullptr, &startup, &process) != 0;
        };
        // Under Wine a start has been seen to fail, rarely, for nothing of the
        // program's (the same run passed again and again after): tried once
        // more before the run counts as not started.
        bool started = start();
        if (!started) {
            ::Sleep(100);
            started = start();
        }
        if (started) {
            if (run.when_started) {
                run.when_started(process.dwProcessId);
            }
            ::WaitForSingleObject(process.hProcess, INFINITE);
            DWORD code = 0;
            ::GetExitCodeProcess(process.hProcess, &code);
            result.exit_code = static_cast<int>(code);
            ::CloseHandle(process.hThread);
            ::CloseHandle(process.hProcess);
        } else {
            result.exit_code = kCouldNotStart;
        }
    } else {
        result.exit_code = kCouldNotSetUp;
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
    // A pipe given the number of a closed standard stream of this test
    // program would be lost when the child's streams are wired up.
    if (!conversion::os::ReserveStandardStreams()) {
        return {};
    }
    // Everything the child needs is built before fork: after it only plain
    // system calls are safe in a threaded test program.
    std::vector<std::string> words = CommandLine(program, run.arguments);
    std::vector<std::string> environment{"PATH=/usr/bin:/bin", "LC_ALL=C"};
    if (run.clean_environment) {
        for (const char* name : {"ASAN_OPTIONS", "LSAN_OPTIONS", "UBSAN_OPTIONS"}) {
            if (const char* value = std::getenv(name)) {
                environment.push_back(std::string(name) + "=" + value);
            }
        }
    } else {
        environment.clear();
        for (char** setting = environ; *setting != nullptr; ++setting) {
            environment.emplace_back(*setting);
        }
    }
    environment.insert(environment.end(), run.environment.begin(), run.environment.end());
    auto pointers = [](std::vector<std::string>& strings) {
        std::vector<char*> list;
        for (std::string& s : strings) {
            list.push_back(s.data());
        }
        list.push_back(nullptr);
        return list;
    };
    std::vector<char*> argv = pointers(words);
    std::vector<char*> envp = pointers(environment);

    int out_pipe[2] = {-1, -1};
    int err_pipe[2] = {-1, -1};
    if (::pipe2(out_pipe, O_CLOEXEC) != 0 || ::pipe2(err_pipe, O_CLOEXEC) != 0) {
        return {};
    }
    ::fcntl(out_pipe[1], F_SETPIPE_SZ, 4096); // the smallest pipe: writing soon waits for the test
    int feed_pipe[2] = {-1, -1};
    const bool feeding = !run.feed.empty();
    if (feeding && run.feed_fifo.empty() && ::pipe2(feed_pipe, O_CLOEXEC) != 0) {
        return {};
    }
    if (feeding && !run.feed_fifo.empty()) {
        // Open for reading too, so that opening does not wait for the
        // program, and the pipe never ends while the test holds it.
        feed_pipe[1] = ::open(run.feed_fifo.c_str(), O_RDWR | O_CLOEXEC);
        if (feed_pipe[1] < 0) {
            return {};
        }
    }

    const pid_t child = ::fork();
    if (child == 0) {
        // Files are opened before privileges go, as a shell's redirections are.
        if (run.close_stdin) {
            ::close(STDIN_FILENO);
        } else if (feed_pipe[0] >= 0) {
            if (::dup2(feed_pipe[0], STDIN_FILENO) < 0) {
                ::_exit(kCouldNotSetUp);
            }
        } else if (run.stdin_descriptor >= 0) {
            if (::dup2(run.stdin_descriptor, STDIN_FILENO) < 0) {
                ::_exit(kCouldNotSetUp);
            }
        } else {
            const int in = ::open(run.stdin_path.c_str(), O_RDONLY | O_CLOEXEC);
            if (in < 0 || ::dup2(in, STDIN_FILENO) < 0) {
                ::_exit(kCouldNotSetUp);
            }
        }
        if (run.close_stdout) {
            ::close(STDOUT_FILENO);
        } else {
            const int out = run.stdout_path.empty() ? out_pipe[1]
                                                    : ::open(run.stdout_path.c_str(), run.stdout_flags | O_CLOEXEC, 0666);
            if (out < 0 || ::dup2(out, STDOUT_FILENO) < 0) {
                ::_exit(kCouldNotSetUp);
            }
        }
        const int err = run.stderr_path.empty() ? err_pipe[1]
                                                : ::open(run.stderr_path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
        if (err < 0 || ::dup2(err, STDERR_FILENO) < 0) {
            ::_exit(kCouldNotSetUp);
        }
        if (!run.directory.empty() && ::chdir(run.directory.c_str()) != 0) {
            ::_exit(kCouldNotSetUp);
        }
        if (run.file_size_limit) {
            ::signal(SIGXFSZ, SIG_DFL);
            const rlimit limit{*run.file_size_limit, *run.file_size_limit};
            if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) {
                ::_exit(kCouldNotSetUp);
            }
        }
        if (run.process_limit) {
            const rlimit limit{*run.process_limit, *run.process_limit};
            if (::setrlimit(RLIMIT_NPROC, &limit) != 0) {
                ::_exit(kCouldNotSetUp);
            }
        }
        if (run.unprivileged && ::geteuid() == 0 &&
            (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0)) {
            ::_exit(kCouldNotSetUp);
        }
        ::execve(argv[0], argv.data(), envp.data());
        ::_exit(kCouldNotStart);
    }
    ::close(out_pipe[1]);
    ::close(err_pipe[1]);
    if (feed_pipe[0] >= 0) {
        ::close(feed_pipe[0]);
    }
    if (feeding) {
        ::fcntl(feed_pipe[1], F_SETFL, O_NONBLOCK);
        conversion::os::IgnoreBrokenPipeSignal(); // a program that died early is the test's to report
    }
    if (run.when_started) {
        run.when_started(child);
    }

    ProgramResult result;
    // A program that may stop itself is looked at between short waits; the
    // wait for its output then counts them up to the hang limit.
    bool watching = static_cast<bool>(run.when_stopped);
    int quiet_ms = 0;
    std::optional<int> ended; // the status, when looking for a stop found the program gone
    bool output_started = false;
    std::size_t fed = 0;
    pollfd fds[3] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}, {feeding ? feed_pipe[1] : -1, POLLOUT, 0}};
    std::string* sinks[2] = {&result.out, &result.err};
    int open_pipes = 2;
    while (open_pipes > 0) {
        if (fds[2].fd >= 0 && (fds[2].revents & POLLOUT) != 0) {
            const ssize_t put = ::write(fds[2].fd, run.feed.data() + fed, run.feed.size() - fed);
            fed += put > 0 ? static_cast<std::size_t>(put) : 0;
            if (put < 0 && errno != EAGAIN && errno != EINTR) {
                fds[2].fd = -1; // the program is gone: its exit status tells
            } else if (fed == run.feed.size()) {
                fds[2].fd = -1; // held open, so the program waits for more
                if (run.when_fed) {
                    run.when_fed(child);
                }
            }
        }
        if (watching) {
            int status = 0;
            const pid_t seen = ::waitpid(child, &status, WNOHANG | WUNTRACED);
            if (seen == child && WIFSTOPPED(status)) {
                run.when_stopped(child);
                ::kill(child, SIGCONT);
                watching = false;
            } else if (seen == child) {
                ended = status;
                watching = false;
            }
        }
        constexpr int kLookEveryMs = 20;
        const int wait_ms = watching ? kLookEveryMs : run.hang_seconds > 0 ? run.hang_seconds * 1000 : -1;
        const int ready = ::poll(fds, 3, wait_ms);
        if (watching && ready == 0) {
            quiet_ms += kLookEveryMs;
            if (run.hang_seconds <= 0 || quiet_ms < run.hang_seconds * 1000) {
                continue;
            }
        }
        quiet_ms = ready > 0 ? 0 : quiet_ms;
        if (ready < 0 && errno == EINTR) {
            continue;
        }
        if (ready <= 0) {
            ::kill(child, SIGKILL); // hung: the test fails on the exit status
            break;
        }
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || fds[i].revents == 0) {
                continue;
            }
            if (i == 0 && !output_started && (fds[i].revents & POLLIN) != 0) {
                output_started = true;
                if (run.when_output_starts) {
                    run.when_output_starts();
                }
            }
            char buffer[65536];
            const ssize_t got = ::read(fds[i].fd, buffer, sizeof buffer);
            if (got > 0) {
                sinks[i]->append(buffer, static_cast<std::size_t>(got));
            } else if (got == 0 || errno != EINTR) {
                ::close(fds[i].fd);
                fds[i].fd = -1;
                --open_pipes;
            }
        }
    }
    for (int i = 0; i < 2; ++i) {
        if (fds[i].fd >= 0) {
            ::close(fds[i].fd);
        }
    }
    if (feeding) {
        ::close(feed_pipe[1]);
    }
    int status = ended.value_or(0);
    while (!ended && ::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    result.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    return result;
}

#endif

} // namespace zererod::testing
