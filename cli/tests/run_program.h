#pragma once

// Runs a program the way a shell would, with its standard streams wired to
// files, and collects what it printed and how it ended.

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "conversion/tests/temp_dir.h"

namespace zererod::testing {

struct ProgramRun {
    std::vector<std::string> arguments;
    std::string stdin_path = "/dev/null";
    std::string stdout_path; // empty: captured into `out`
    int stdout_flags = O_WRONLY | O_CREAT | O_TRUNC;
    std::string stderr_path; // empty: captured into `err`
    bool unprivileged = false; // as root, run as nobody so that permissions count
};

struct ProgramResult {
    int exit_code = -1;
    std::string out;
    std::string err;
};

inline ProgramResult RunProgram(const std::string& program, const ProgramRun& run)
{
    TempDir capture;
    const std::string out_path = run.stdout_path.empty() ? (capture / "out").string() : run.stdout_path;
    const std::string err_path = run.stderr_path.empty() ? (capture / "err").string() : run.stderr_path;
    if (run.unprivileged) {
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
        if (run.unprivileged && ::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) {
            ::_exit(126);
        }
        std::vector<char*> argv;
        argv.push_back(const_cast<char*>(program.c_str()));
        for (const std::string& argument : run.arguments) {
            argv.push_back(const_cast<char*>(argument.c_str()));
        }
        argv.push_back(nullptr);
        ::execv(program.c_str(), argv.data());
        ::_exit(127);
    }
    ProgramResult result;
    int status = 0;
    ::waitpid(child, &status, 0);
    result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    if (run.stdout_path.empty()) {
        result.out = ReadFile(out_path);
    }
    if (run.stderr_path.empty()) {
        result.err = ReadFile(err_path);
    }
    return result;
}

} // namespace zererod::testing
