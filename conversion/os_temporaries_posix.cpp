// Temporary files beside an output, and their removal when a signal ends the
// program before they were renamed into place: an interrupted conversion
// leaves neither a half-written file under its name nor a stray temporary.

#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstring>
#include <ctime>
#include <mutex>
#include <string>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include "conversion/os_file.h"

namespace zererod::conversion::os {

namespace {

// One conversion writes one temporary file at a time; a tree run has one
// worker per slot at most (its -j limit).
constexpr int kSlots = 64;
constexpr int kFree = 0;
constexpr int kFilling = 1;
constexpr int kLive = 2;

// Filled before the file exists and read by the signal handler, which may
// neither allocate nor lock: a fixed buffer per slot, and an atomic state
// (lock-free, so safe in a handler) published after the name is in place.
struct Slot {
    std::atomic<int> state{kFree};
    char path[PATH_MAX];
};
static_assert(std::atomic<int>::is_always_lock_free);

Slot g_slots[kSlots];

constexpr int kCleanedSignals[] = {SIGINT, SIGTERM, SIGHUP};

extern "C" void RemoveTemporariesAndEnd(int signal_number)
{
    const int saved = errno;
    for (Slot& slot : g_slots) {
        if (slot.state.load(std::memory_order_acquire) == kLive) {
            ::unlink(slot.path);
        }
    }
    // The signal is blocked while its handler runs; raised again under the
    // default action, it ends the program on return with the status a shell
    // expects of it (128 + the signal).
    struct sigaction default_action {};
    default_action.sa_handler = SIG_DFL;
    sigemptyset(&default_action.sa_mask);
    ::sigaction(signal_number, &default_action, nullptr);
    ::raise(signal_number);
    errno = saved;
}

// Only where the signal would end the program anyway: an ignored signal
// (nohup) stays ignored, and a handler the program set itself stays its own.
void InstallSignalHandlers()
{
    static std::once_flag installed;
    std::call_once(installed, [] {
        struct sigaction action {};
        action.sa_handler = RemoveTemporariesAndEnd;
        sigemptyset(&action.sa_mask);
        for (const int signal_number : kCleanedSignals) {
            sigaddset(&action.sa_mask, signal_number);
        }
        for (const int signal_number : kCleanedSignals) {
            struct sigaction current {};
            if (::sigaction(signal_number, nullptr, &current) == 0 && (current.sa_flags & SA_SIGINFO) == 0 &&
                current.sa_handler == SIG_DFL) {
                ::sigaction(signal_number, &action, nullptr);
            }
        }
    });
}

Slot* Claim(const std::string& path)
{
    if (path.size() >= PATH_MAX) {
        errno = ENAMETOOLONG;
        return nullptr;
    }
    for (Slot& slot : g_slots) {
        int expected = kFree;
        if (slot.state.compare_exchange_strong(expected, kFilling)) {
            std::memcpy(slot.path, path.c_str(), path.size() + 1);
            slot.state.store(kLive, std::memory_order_release);
            return &slot;
        }
    }
    errno = EMFILE;
    return nullptr;
}

void Release(const std::filesystem::path& temporary)
{
    for (Slot& slot : g_slots) {
        if (slot.state.load(std::memory_order_acquire) == kLive && temporary.native() == slot.path) {
            slot.state.store(kFree, std::memory_order_release);
            return;
        }
    }
}

} // namespace

// A clash with another converter only means another try.
std::string TemporaryName()
{
    static constexpr char kAlphabet[] = "abcdefghijklmnopqrstuvwxyz234567";
    std::uint64_t bits = 0;
    if (::getrandom(&bits, sizeof bits, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof bits)) {
        static std::atomic<std::uint64_t> counter{0};
        timespec now {};
        ::clock_gettime(CLOCK_REALTIME, &now);
        bits = (static_cast<std::uint64_t>(now.tv_nsec) << 20) ^ static_cast<std::uint64_t>(now.tv_sec) ^
               (static_cast<std::uint64_t>(::getpid()) << 40) ^ (counter.fetch_add(1) * 0x9E3779B97F4A7C15ull);
    }
    std::string name = ".zererod-";
    for (int i = 0; i < 8; ++i) {
        name += kAlphabet[bits & 31];
        bits >>= 5;
    }
    return name;
}

File File::CreateTemporaryBeside(const std::filesystem::path& near, bool plain_create,
                                 std::filesystem::path& created, std::error_code& error)
{
    error.clear();
    InstallSignalHandlers();
    const std::filesystem::path folder = near.parent_path();
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::filesystem::path path = folder / TemporaryName();
        // Watched before it exists: a signal between creating and watching
        // would otherwise leave it behind.
        Slot* slot = Claim(path.native());
        if (slot == nullptr) {
            error = {errno, std::generic_category()};
            return {};
        }
        const int handle = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOCTTY | O_CLOEXEC,
                                  plain_create ? 0666 : 0600);
        if (handle >= 0) {
            // Held until the file is closed: a later run that finds this
            // name while the lock is held knows a converter still writes it.
            // A run that cleaned it up between the open and the lock has
            // removed its name (no links left): then try another. Where the
            // file system has no locks, there is nothing to wait for.
            struct stat st {};
            const bool locked = ::flock(handle, LOCK_EX) == 0;
            if (!locked || (::fstat(handle, &st) == 0 && st.st_nlink > 0)) {
                created = path;
                return File(handle, true);
            }
            ::close(handle);
            slot->state.store(kFree, std::memory_order_release);
            continue;
        }
        const int reason = errno;
        slot->state.store(kFree, std::memory_order_release);
        if (reason != EEXIST) {
            error = {reason, std::generic_category()};
            return {};
        }
    }
    error = std::make_error_code(std::errc::file_exists);
    return {};
}

void RenameTemporary(const std::filesystem::path& temporary, const std::filesystem::path& target,
                     std::error_code& error)
{
    error.clear();
    if (::rename(temporary.c_str(), target.c_str()) != 0) {
        error = {errno, std::generic_category()};
        return;
    }
    Release(temporary);
}

void RemoveTemporary(const std::filesystem::path& temporary)
{
    ::unlink(temporary.c_str());
    Release(temporary);
}

} // namespace zererod::conversion::os
