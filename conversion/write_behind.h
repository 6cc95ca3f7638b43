#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "conversion/os_file.h"

namespace zererod::conversion {

// Writes a file's buffers on a thread of its own, one buffer at a time, so
// that the system's copy of one buffer into the file and the conversion of
// the next overlap. Buffers change hands rather than being copied. After the
// first failed write the rest is dropped; the failure is kept for Finish.
class WriteBehind {
public:
    explicit WriteBehind(os::File& file);
    ~WriteBehind();

    WriteBehind(const WriteBehind&) = delete;
    WriteBehind& operator=(const WriteBehind&) = delete;

    // Takes the first `size` bytes of `buffer` to be written and gives back
    // in `buffer` a free one at least as large. Waits while the buffer
    // handed over before is still being written.
    void Write(std::vector<std::uint8_t>& buffer, std::size_t size);
    // Waits until everything handed over is written (or dropped); the first
    // failure, if any.
    std::error_code Wait();
    // Whether a write failed already; for the converter's checks between chunks.
    bool Failed() const { return failed_.load(std::memory_order_relaxed); }

private:
    void Run();

    os::File& file_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::uint8_t> writing_; // its first writing_size_ bytes, while busy_
    std::size_t writing_size_ = 0;
    bool busy_ = false;
    bool stopping_ = false;
    std::error_code error_;
    std::atomic<bool> failed_{false};
    std::thread thread_; // last: starts once the rest is in place
};

} // namespace zererod::conversion
