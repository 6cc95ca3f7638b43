#include <atomic>
#include <cerrno>
#include <csetjmp>
#include <csignal>
#include <cstdlib>
#include <limits>
#include <mutex>
#include <string>
#include <vector>

#include <fcntl.h>
#include <setjmp.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "conversion/os_file.h"
#include "conversion/problem.h"

namespace zererod::conversion::os {

namespace {

std::error_code LastError()
{
    return {errno, std::generic_category()};
}

FileIdentity FromStat(const struct stat& st)
{
    FileIdentity identity;
    identity.device = static_cast<std::uint64_t>(st.st_dev);
    identity.inode = static_cast<std::uint64_t>(st.st_ino);
    identity.regular = S_ISREG(st.st_mode);
    identity.directory = S_ISDIR(st.st_mode);
    identity.mode = static_cast<std::uint32_t>(st.st_mode & 07777);
    identity.size = static_cast<std::uint64_t>(st.st_size);
    return identity;
}

// Mapped views and the SIGBUS their reads raise when the file is cut short
// under them. The handler is installed while any view exists and takes only
// faults inside a live view on a thread that guards its reads; anything else
// goes on to the handler that was there before.
namespace mapping {

constexpr int kSlots = 64; // live views at once: one per converting thread is plenty

std::atomic<std::uintptr_t> view_begin[kSlots];
std::atomic<std::uintptr_t> view_end[kSlots];
std::mutex lock; // over the slots' owners, the count and the handler's installation
bool taken[kSlots];
int live = 0;
struct sigaction previous;

// The jump out of the step that the running thread guards, if any.
thread_local sigjmp_buf* guard = nullptr;
// Whether the running thread's step reads zeros past a cut instead, and
// whether it has met one.
thread_local bool zeros = false;
thread_local volatile sig_atomic_t cut = 0;
std::uintptr_t page_size = 4096; // set before the first view goes live

// The end of the live view that holds `address`; 0 when none does.
std::uintptr_t LiveViewEnd(std::uintptr_t address)
{
    for (int i = 0; i < kSlots; ++i) {
        const std::uintptr_t end = view_end[i].load(std::memory_order_relaxed);
        if (address >= view_begin[i].load(std::memory_order_relaxed) && address < end) {
            return end;
        }
    }
    return 0;
}

bool InLiveView(std::uintptr_t address)
{
    return LiveViewEnd(address) != 0;
}

// Maps zeros over the live view that holds `address`, from its page to the
// view's end; false when no live view holds it or that failed. mmap is a
// plain system call here, safe in the handler.
bool ZerosFrom(std::uintptr_t address)
{
    const std::uintptr_t end = LiveViewEnd(address);
    if (end == 0) {
        return false;
    }
    const std::uintptr_t from = address - address % page_size;
    const std::uintptr_t to = end + (page_size - end % page_size) % page_size;
    return ::mmap(reinterpret_cast<void*>(from), to - from, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0) !=
           MAP_FAILED;
}

void OnBusError(int signal, siginfo_t* info, void* context)
{
    const bool from_a_read = info->si_code == BUS_ADRERR || info->si_code == BUS_OBJERR;
    if (zeros && from_a_read) {
        const int saved = errno; // the step goes on as if nothing had happened
        const bool filled = ZerosFrom(reinterpret_cast<std::uintptr_t>(info->si_addr));
        errno = saved;
        if (filled) {
            cut = 1; // the read is tried again, and finds zeros
            return;
        }
    }
    if (guard != nullptr && from_a_read && InLiveView(reinterpret_cast<std::uintptr_t>(info->si_addr))) {
        siglongjmp(*guard, 1);
    }
    if ((previous.sa_flags & SA_SIGINFO) != 0 && previous.sa_sigaction != nullptr) {
        previous.sa_sigaction(signal, info, context);
    } else if ((previous.sa_flags & SA_SIGINFO) == 0 && previous.sa_handler != SIG_DFL &&
               previous.sa_handler != SIG_IGN) {
        previous.sa_handler(signal);
    } else {
        // The fault comes again as the instruction is retried, and ends the
        // process as it would have without us.
        struct sigaction standard {};
        standard.sa_handler = SIG_DFL;
        ::sigaction(SIGBUS, &standard, nullptr);
    }
}

// A slot for a view of [begin, end), the handler installed; -1 when none is free.
int Take(std::uintptr_t begin, std::uintptr_t end)
{
    const std::lock_guard<std::mutex> held(lock);
    int slot = 0;
    while (slot < kSlots && taken[slot]) {
        ++slot;
    }
    if (slot == kSlots) {
        return -1;
    }
    if (live == 0) {
        page_size = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
        struct sigaction ours {};
        ours.sa_sigaction = OnBusError;
        // Not blocked while handled: the jump out of the handler leaves the
        // signal mask as the step had it.
        ours.sa_flags = SA_SIGINFO | SA_NODEFER;
        sigemptyset(&ours.sa_mask);
        if (::sigaction(SIGBUS, &ours, &previous) != 0) {
            return -1;
        }
    }
    ++live;
    taken[slot] = true;
    view_begin[slot].store(begin);
    view_end[slot].store(end);
    return slot;
}

void Give(int slot)
{
    const std::lock_guard<std::mutex> held(lock);
    view_begin[slot].store(0);
    view_end[slot].store(0);
    taken[slot] = false;
    if (--live == 0) {
        ::sigaction(SIGBUS, &previous, nullptr);
    }
}

} // namespace mapping

#ifdef ZRD_TEST_HOOKS
// The fault tests cut a file under its map, and must know that the converter
// still has most of it to read when they do, however busy the machine is:
// with ZRD_TEST_STOP_AT_MAP=N in its environment, the process stops itself
// (SIGSTOP) once, right after it has mapped a part of a file that starts at
// byte N or later, and goes on from there when the test continues it. Only
// builds with the tests read it.
void StopAtMapForTests(std::uint64_t offset)
{
    static const char* const at = std::getenv("ZRD_TEST_STOP_AT_MAP");
    static std::atomic<bool> stopped{false};
    if (at != nullptr && offset >= std::strtoull(at, nullptr, 10) && !stopped.exchange(true)) {
        ::raise(SIGSTOP);
    }
}
#endif

} // namespace

MappedView::MappedView(MappedView&& other) noexcept
    : base_(other.base_), length_(other.length_), data_(other.data_), size_(other.size_), slot_(other.slot_)
{
    other.base_ = nullptr;
    other.length_ = 0;
    other.data_ = nullptr;
    other.size_ = 0;
    other.slot_ = -1;
}

MappedView& MappedView::operator=(MappedView&& other) noexcept
{
    if (this != &other) {
        Release();
        std::swap(base_, other.base_);
        std::swap(length_, other.length_);
        std::swap(data_, other.data_);
        std::swap(size_, other.size_);
        std::swap(slot_, other.slot_);
    }
    return *this;
}

void MappedView::Release()
{
    if (base_ != nullptr) {
        ::munmap(base_, length_);
        mapping::Give(slot_);
    }
    base_ = nullptr;
    length_ = 0;
    data_ = nullptr;
    size_ = 0;
    slot_ = -1;
}

bool File::Map(std::uint64_t offset, std::size_t size, MappedView& view) const
{
    view.Release();
    static const auto page = static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));
    const std::uint64_t start = offset - offset % page;
    const std::size_t length = size + static_cast<std::size_t>(offset - start);
    if (handle_ < 0 || size == 0 || start > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max())) {
        return false;
    }
    void* const base = ::mmap(nullptr, length, PROT_READ, MAP_SHARED, handle_, static_cast<off_t>(start));
    if (base == MAP_FAILED) {
        return false;
    }
    const auto begin = reinterpret_cast<std::uintptr_t>(base);
    const int slot = mapping::Take(begin, begin + length);
    if (slot < 0) {
        ::munmap(base, length);
        return false;
    }
    ::madvise(base, length, MADV_SEQUENTIAL);
#ifdef MADV_POPULATE_READ
    // The whole window at once, not a fault per few pages. Not MAP_POPULATE:
    // where the file's pages fail to read (EIO on a FUSE or network file
    // system) the kernel retries that forever inside mmap, deaf to every
    // signal but SIGKILL. This stops at the first page it cannot read, and
    // whatever the reason (that, a signal, a kernel without it), the reads
    // fault the rest in themselves: a page that fails then raises SIGBUS
    // where it is read, which the guarded reads report as a read error.
    static_cast<void>(::madvise(base, length, MADV_POPULATE_READ));
#endif
#ifdef ZRD_TEST_HOOKS
    StopAtMapForTests(offset);
#endif
    view.base_ = base;
    view.length_ = length;
    view.data_ = static_cast<const std::uint8_t*>(base) + (offset - start);
    view.size_ = size;
    view.slot_ = slot;
    return true;
}

bool GuardMappedReadsReadingZeros(void (*step)(void*), void* context)
{
    mapping::cut = 0;
    mapping::zeros = true;
    std::atomic_signal_fence(std::memory_order_seq_cst);
    step(context);
    std::atomic_signal_fence(std::memory_order_seq_cst);
    mapping::zeros = false;
    return mapping::cut == 0;
}

bool MappedReadsCut()
{
    return mapping::zeros && mapping::cut != 0;
}

bool GuardMappedReads(void (*step)(void*), void* context)
{
    sigjmp_buf here;
    sigjmp_buf* const outer = mapping::guard;
    if (sigsetjmp(here, 0) != 0) {
        mapping::guard = outer;
        return false;
    }
    mapping::guard = &here;
    std::atomic_signal_fence(std::memory_order_seq_cst);
    step(context);
    std::atomic_signal_fence(std::memory_order_seq_cst);
    mapping::guard = outer;
    return true;
}

File::~File()
{
    std::error_code ignored; // a failure here was not asked about: the caller closes first when it matters
    Close(ignored);
}

File::File(File&& other) noexcept : handle_(other.handle_), owned_(other.owned_)
{
    other.handle_ = -1;
    other.owned_ = false;
}

File& File::operator=(File&& other) noexcept
{
    if (this != &other) {
        std::error_code ignored;
        Close(ignored);
        handle_ = other.handle_;
        owned_ = other.owned_;
        other.handle_ = -1;
        other.owned_ = false;
    }
    return *this;
}

File File::OpenForReading(const std::filesystem::path& path, std::error_code& error, Accept accept)
{
    error.clear();
    const bool regular_only = accept == Accept::kRegularFile;
    int flags = O_RDONLY | O_CLOEXEC;
    if (regular_only) {
        // Looked at before it is opened, since opening a device may do
        // something by itself (take a terminal, rewind a tape); and opened
        // without waiting, since a named pipe may take the file's place
        // between the look and the open.
        struct stat st {};
        if (::stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) {
            error = MakeError(Problem::kNotARegularFile);
            return {};
        }
        flags |= O_NONBLOCK | O_NOCTTY;
    }
    const int handle = ::open(path.c_str(), flags);
    if (handle < 0) {
        error = LastError();
        return {};
    }
    File file(handle, true);
    const auto identity = file.Identity();
    if (!identity || identity->directory) {
        error = std::make_error_code(std::errc::is_a_directory);
        return {};
    }
    if (regular_only) {
        if (!identity->regular) {
            error = MakeError(Problem::kNotARegularFile);
            return {};
        }
        // Reads of a regular file do not wait anyway; the flag goes so that
        // nothing that gets the handle later meets it.
        const int now = ::fcntl(handle, F_GETFL);
        if (now == -1 || ::fcntl(handle, F_SETFL, now & ~O_NONBLOCK) == -1) {
            error = LastError();
            return {};
        }
    }
    return file;
}

File File::OpenForWriting(const std::filesystem::path& path, std::error_code& error)
{
    error.clear();
    const int handle = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
    if (handle < 0) {
        error = LastError();
        return {};
    }
    return File(handle, true);
}

File File::OpenExistingForWriting(const std::filesystem::path& path, std::error_code& error)
{
    error.clear();
    const int handle = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (handle < 0) {
        error = LastError();
        return {};
    }
    return File(handle, true);
}

File File::StandardInput()
{
    return File(STDIN_FILENO, false);
}

File File::StandardOutput()
{
    return File(STDOUT_FILENO, false);
}

std::size_t File::Read(void* buffer, std::size_t size, std::error_code& error)
{
    error.clear();
    while (true) {
        const ssize_t got = ::read(handle_, buffer, size);
        if (got >= 0) {
            return static_cast<std::size_t>(got);
        }
        if (errno != EINTR) {
            error = LastError();
            return 0;
        }
    }
}

void File::WriteAll(const void* data, std::size_t size, std::error_code& error)
{
    error.clear();
    const char* next = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t put = ::write(handle_, next, size);
        if (put < 0) {
            if (errno == EINTR) {
                continue;
            }
            error = LastError();
            return;
        }
        next += put;
        size -= static_cast<std::size_t>(put);
    }
}

std::size_t File::ReadAt(void* buffer, std::size_t size, std::uint64_t offset, std::error_code& error)
{
    error.clear();
    while (true) {
        const ssize_t got = ::pread(handle_, buffer, size, static_cast<off_t>(offset));
        if (got >= 0) {
            return static_cast<std::size_t>(got);
        }
        if (errno != EINTR) {
            error = LastError();
            return 0;
        }
    }
}

std::uint64_t File::Offset() const
{
    const off_t offset = handle_ < 0 ? -1 : ::lseek(handle_, 0, SEEK_CUR);
    return offset < 0 ? 0 : static_cast<std::uint64_t>(offset);
}

bool File::SetOffset(std::uint64_t offset)
{
    return handle_ >= 0 && offset <= static_cast<std::uint64_t>(std::numeric_limits<off_t>::max()) &&
           ::lseek(handle_, static_cast<off_t>(offset), SEEK_SET) >= 0;
}

void File::Sync(std::error_code& error)
{
    error.clear();
    if (::fsync(handle_) != 0) {
        error = LastError();
    }
}

bool File::CanWrite() const
{
    const int flags = handle_ < 0 ? -1 : ::fcntl(handle_, F_GETFL);
    return flags != -1 && ((flags & O_ACCMODE) == O_WRONLY || (flags & O_ACCMODE) == O_RDWR);
}

std::optional<FileIdentity> File::Identity() const
{
    struct stat st {};
    if (handle_ < 0 || ::fstat(handle_, &st) != 0) {
        return std::nullopt;
    }
    return FromStat(st);
}

void File::Close(std::error_code& error)
{
    error.clear();
    if (handle_ >= 0 && owned_ && ::close(handle_) != 0 && errno != EINTR) {
        error = LastError();
    }
    handle_ = -1;
    owned_ = false;
}

std::optional<FileIdentity> IdentityOf(const std::filesystem::path& path)
{
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        return std::nullopt;
    }
    return FromStat(st);
}

bool ReserveStandardStreams()
{
    for (int stream = STDIN_FILENO; stream <= STDERR_FILENO; ++stream) {
        if (::fcntl(stream, F_GETFD) != -1 || errno != EBADF) {
            continue;
        }
        const int placeholder = ::open("/dev/null", (stream == STDIN_FILENO ? O_WRONLY : O_RDONLY) | O_NOCTTY);
        if (placeholder < 0) {
            return false;
        }
        // The lowest free number is this stream's, since every lower one is open by now.
        if (placeholder != stream) {
            const bool moved = ::dup2(placeholder, stream) == stream;
            ::close(placeholder);
            if (!moved) {
                return false;
            }
        }
    }
    return true;
}

void IgnoreBrokenPipeSignal()
{
    std::signal(SIGPIPE, SIG_IGN);
}

void IgnoreFileSizeLimitSignal()
{
    std::signal(SIGXFSZ, SIG_IGN);
}

} // namespace zererod::conversion::os
