// Temporary files beside an output, and their removal when Ctrl-C,
// Ctrl-Break or closing the console ends the program before they were
// renamed into place: an interrupted conversion leaves neither a
// half-written file under its name nor a stray temporary.

#include <atomic>
#include <cstring>
#include <cwchar>
#include <mutex>
#include <string>

#include <windows.h>

#include <bcrypt.h>

#include "conversion/os_console_windows.h"
#include "conversion/os_error_windows.h"
#include "conversion/os_file.h"

namespace zererod::conversion::os {

namespace {

// One conversion writes one temporary file at a time; a few slots leave room
// for a program that holds more.
constexpr int kSlots = 4;
constexpr int kFree = 0;
constexpr int kFilling = 1;
constexpr int kLive = 2;

// The longest name the wide API takes.
constexpr std::size_t kLongestName = 32768;

// Filled before the file exists and read by the console handler, which runs
// on a thread of its own while the program goes on: a fixed buffer per slot,
// and an atomic state published after the name is in place.
struct Slot {
    std::atomic<int> state{kFree};
    wchar_t path[kLongestName];
};

Slot g_slots[kSlots];

BOOL WINAPI RemoveTemporariesAndEnd(DWORD event)
{
    switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
        break;
    default:
        return FALSE;
    }
    for (Slot& slot : g_slots) {
        if (slot.state.load(std::memory_order_acquire) == kLive) {
            // Still open for writing: shared for deleting, the file goes as
            // soon as the process ends and closes it.
            ::SetFileAttributesW(slot.path, FILE_ATTRIBUTE_NORMAL);
            ::DeleteFileW(slot.path);
        }
    }
    // Ended here rather than by the system's handler, whose exit status is
    // not the same everywhere (Wine's is 0): an interrupted conversion must
    // not look like a finished one.
    ::ExitProcess(static_cast<UINT>(STATUS_CONTROL_C_EXIT));
}


Slot* Claim(const std::wstring& path, std::error_code& error)
{
    if (path.size() >= kLongestName) {
        error = std::make_error_code(std::errc::filename_too_long);
        return nullptr;
    }
    for (Slot& slot : g_slots) {
        int expected = kFree;
        if (slot.state.compare_exchange_strong(expected, kFilling)) {
            std::wmemcpy(slot.path, path.c_str(), path.size() + 1);
            slot.state.store(kLive, std::memory_order_release);
            return &slot;
        }
    }
    error = std::make_error_code(std::errc::too_many_files_open);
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

// Eight letters or digits: 40 bits, so that guessing the name is no way to
// get in first, and a clash with another converter only means another try.
std::wstring RandomName()
{
    static constexpr wchar_t kAlphabet[] = L"abcdefghijklmnopqrstuvwxyz234567";
    std::uint64_t bits = 0;
    if (!BCRYPT_SUCCESS(::BCryptGenRandom(nullptr, reinterpret_cast<PUCHAR>(&bits), sizeof bits,
                                          BCRYPT_USE_SYSTEM_PREFERRED_RNG))) {
        static std::atomic<std::uint64_t> counter{0};
        LARGE_INTEGER now {};
        ::QueryPerformanceCounter(&now);
        bits = static_cast<std::uint64_t>(now.QuadPart) ^ (static_cast<std::uint64_t>(::GetCurrentProcessId()) << 40) ^
               (counter.fetch_add(1) * 0x9E3779B97F4A7C15ull);
    }
    std::wstring name = L".zererod-";
    for (int i = 0; i < 8; ++i) {
        name += kAlphabet[bits & 31];
        bits >>= 5;
    }
    return name;
}

} // namespace

std::string TemporaryName()
{
    const std::wstring name = RandomName();
    return std::string(name.begin(), name.end()); // letters and digits only
}

void InstallConsoleHandler()
{
    static std::once_flag installed;
    std::call_once(installed, [] { ::SetConsoleCtrlHandler(RemoveTemporariesAndEnd, TRUE); });
}

File File::CreateTemporaryBeside(const std::filesystem::path& beside, bool /*plain_create*/,
                                 std::filesystem::path& created, std::error_code& error)
{
    // A new file takes its folder's inherited access list either way; one
    // that replaces a file is given that file's list later (see Apply).
    error.clear();
    InstallConsoleHandler();
    const std::filesystem::path folder = beside.parent_path();
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::filesystem::path path = folder / RandomName();
        // Watched before it exists: an interruption between creating and
        // watching would otherwise leave it behind.
        Slot* slot = Claim(path.native(), error);
        if (slot == nullptr) {
            return {};
        }
        // Shared for deleting, so that the console handler can remove it
        // while it is still being written; its access list may be changed
        // to the one of the file it replaces.
        const HANDLE handle =
            ::CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE | DELETE | WRITE_DAC,
                          FILE_SHARE_READ | FILE_SHARE_DELETE,
                          nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (handle != INVALID_HANDLE_VALUE) {
            created = path;
            return File(AsValue(handle), true);
        }
        const DWORD reason = ::GetLastError();
        slot->state.store(kFree, std::memory_order_release);
        if (reason != ERROR_FILE_EXISTS && reason != ERROR_ALREADY_EXISTS) {
            error = FromWindowsError(reason);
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
    // One step on the same volume: the old file or the new one is under the
    // name at every moment, never neither.
    if (!::MoveFileExW(temporary.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        error = LastWindowsError();
        return;
    }
    Release(temporary);
}

void RemoveTemporary(const std::filesystem::path& temporary)
{
    // It may have been made read-only like the file it was to replace.
    ::SetFileAttributesW(temporary.c_str(), FILE_ATTRIBUTE_NORMAL);
    ::DeleteFileW(temporary.c_str());
    Release(temporary);
}

} // namespace zererod::conversion::os
