#pragma once

// Runs the real converter in a child process set up the way a fault needs:
// standard streams closed or wired to pipes, a file-size limit, another
// working folder, no root privileges; and lets a test act on the input while
// the converter is held up writing its output.

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "conversion/os_file.h"
#include "tests/program_launcher.h"

namespace zererod::testing {

struct ConverterRun {
    std::vector<std::string> arguments;
    std::string directory;                 // working folder; empty: the test's own
    std::string stdin_path = "/dev/null";
    bool close_stdin = false;
    bool close_stdout = false;             // otherwise captured through a pipe
    // Bytes, as `ulimit -f` sets it: the signal a write past it raises is left
    // as a shell leaves it, so the converter has to deal with it itself.
    std::optional<std::uint64_t> file_size_limit;
    bool unprivileged = false;             // as root, run as nobody so that permissions count
    // Runs once, when the first output byte waits in the (one page) pipe and
    // before anything is read from it: the converter has read its first chunk
    // and is held up writing until the test drains the pipe.
    std::function<void()> when_output_starts;
    // Bytes fed to the converter through a pipe (its standard input) or the
    // named pipe at `feed_fifo`, which then stalls without ending: the
    // converter waits for more, mid-conversion, until `when_fed` (given the
    // converter's process id) has done what it came for.
    std::string feed;
    std::string feed_fifo;
    std::function<void(pid_t)> when_fed;
    // Stops the converter every fraction of a millisecond it runs and asks
    // this, while it stands still, whether the moment has come; once it says
    // so (having done what it came for) the converter runs on undisturbed.
    // Whatever the converter was doing when stopped, it goes on from there.
    std::function<bool()> at_a_stop;
};

struct ConverterResult {
    int exit_code = -1; // 128 + signal when killed
    std::string out;
    std::string err;
};

inline constexpr int kCouldNotSetUp = 126;
inline constexpr int kCouldNotStart = 127; // as nobody: the program's folder may be closed to it

inline ConverterResult RunConverter(const std::string& program, const ConverterRun& run)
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
    for (const char* name : {"ASAN_OPTIONS", "LSAN_OPTIONS", "UBSAN_OPTIONS"}) {
        if (const char* value = std::getenv(name)) {
            environment.push_back(std::string(name) + "=" + value);
        }
    }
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
        // converter, and the pipe never ends while the test holds it.
        feed_pipe[1] = ::open(run.feed_fifo.c_str(), O_RDWR | O_CLOEXEC);
        if (feed_pipe[1] < 0) {
            return {};
        }
    }

    const pid_t child = ::fork();
    if (child == 0) {
        if (run.close_stdin) {
            ::close(STDIN_FILENO);
        } else if (feed_pipe[0] >= 0) {
            if (::dup2(feed_pipe[0], STDIN_FILENO) < 0) {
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
        } else if (::dup2(out_pipe[1], STDOUT_FILENO) < 0) {
            ::_exit(kCouldNotSetUp);
        }
        if (::dup2(err_pipe[1], STDERR_FILENO) < 0) {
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
        conversion::os::IgnoreBrokenPipeSignal(); // a converter that died early is the test's to report
    }

    ConverterResult result;
    bool stepping = static_cast<bool>(run.at_a_stop);
    std::optional<int> ended; // the status, when waiting for a stop found the converter gone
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
                fds[2].fd = -1; // the converter is gone: its exit status tells
            } else if (fed == run.feed.size()) {
                fds[2].fd = -1; // held open, so the converter waits for more
                if (run.when_fed) {
                    run.when_fed(child);
                }
            }
        }
        if (stepping) {
            ::kill(child, SIGSTOP);
            int status = 0;
            while (::waitpid(child, &status, WUNTRACED) < 0 && errno == EINTR) {
            }
            if (!WIFSTOPPED(status)) {
                ended = status;
                stepping = false;
            } else {
                stepping = !run.at_a_stop();
                ::kill(child, SIGCONT);
            }
        }
        const int ready = stepping ? ::poll(fds, 3, 0) : ::poll(fds, 3, 30000);
        if (stepping) {
            ::usleep(300);
            if (ready == 0) {
                continue;
            }
        }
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
    return result;
}

} // namespace zererod::testing
