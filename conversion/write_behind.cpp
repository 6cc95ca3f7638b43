/*
 * One mutex and one condition variable pass a single buffer between the caller and the writing
 * thread: Write sets busy_, Run clears it, and each side sleeps until the other has changed it.
 */
#include "conversion/write_behind.h"

namespace zererod::conversion {

WriteBehind::WriteBehind(os::File& file) : file_(file), thread_([this] { Run(); }) {}

WriteBehind::~WriteBehind()
{
    {
        std::lock_guard lock(mutex_);
        // Set under the lock, or Run could miss the notification between its test and its sleep,
        // and join would hang.
        stopping_ = true;
    }
    changed_.notify_all();
    thread_.join();
}

void WriteBehind::Write(std::vector<std::uint8_t>& buffer, std::size_t size)
{
    {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [this] { return !busy_; });
        // writing_ starts out empty, so the first call allocates here.
        if (writing_.size() < buffer.size()) {
            writing_.resize(buffer.size());
        }
        writing_.swap(buffer);
        writing_size_ = size;
        busy_ = true;
    }
    changed_.notify_all();
}

std::error_code WriteBehind::Wait()
{
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return !busy_; });
    return error_;
}

void WriteBehind::Run()
{
    std::unique_lock lock(mutex_);
    while (true) {
        changed_.wait(lock, [this] { return busy_ || stopping_; });
        // Tests busy_, not stopping_, so a buffer handed over just before destruction is still
        // dealt with.
        if (!busy_) {
            return;
        }
        // The buffer is this thread's until busy_ drops: written unlocked.
        lock.unlock();
        std::error_code error;
        if (!failed_.load(std::memory_order_relaxed)) {
            file_.WriteAll(writing_.data(), writing_size_, error);
        }
        lock.lock();
        if (error && !error_) {
            error_ = error;
            failed_.store(true, std::memory_order_relaxed);
        }
        busy_ = false;
        changed_.notify_all();
    }
}

} // namespace zererod::conversion
