#include "conversion/second_converter.h"

#include <algorithm>
#include <chrono>
#include <cstring>

#include "conversion/line_ends.h"
#include "conversion/os_file.h"

namespace zererod::conversion {

namespace {

// Beyond two output bytes per input byte (a line feed becomes CR LF), the
// most a converter's reservation asks for at once.
constexpr std::size_t kBlockSlack = 4096;

} // namespace

void SecondConverter::Block::Prepare(std::size_t size)
{
    Reserve(size);
}

void SecondConverter::Block::HandTo(TextOutputFile& output)
{
    if (!spilled_.empty()) {
        output.WriteBlock(spilled_, spilled_.size());
        spilled_.clear();
    }
    output_ = &output;
    Flush();
    output_ = nullptr;
}

void SecondConverter::Block::Drop()
{
    dropping_ = true;
    Flush();
    dropping_ = false;
    spilled_.clear();
}

void SecondConverter::Block::Drain(const std::uint8_t* data, std::size_t size)
{
    if (dropping_) {
        return;
    }
    if (output_ == nullptr) {
        // On the converting thread: the room made beforehand ran out.
        spilled_.insert(spilled_.end(), data, data + size);
        return;
    }
    // The block itself goes out; the sink goes on in what the output gives back.
    ExchangeBuffer(spare_);
    output_->WriteBlock(spare_, size);
    ExchangeBuffer(spare_);
}

SecondConverter::SecondConverter(std::size_t most, std::size_t piece)
    : most_(most), piece_(piece), thread_([this] { Run(); })
{
}

SecondConverter::~SecondConverter()
{
    state_.store(kStopping, std::memory_order_release);
    state_.notify_all();
    thread_.join();
}

namespace {

// Waits while `state` holds `value`; returns what it holds then. The other
// thread is expected within microseconds: it is looked for a while before
// this thread sleeps, which would cost a wake-up on each stretch.
int WaitWhile(std::atomic<int>& state, int value, std::chrono::microseconds spin)
{
    const auto until = std::chrono::steady_clock::now() + spin;
    for (unsigned i = 1;; ++i) {
        const int now = state.load(std::memory_order_acquire);
        if (now != value) {
            return now;
        }
        if (i % 64 == 0 && std::chrono::steady_clock::now() >= until) {
            break;
        }
    }
    state.wait(value, std::memory_order_acquire);
    return state.load(std::memory_order_acquire);
}

// How long each side looks for the other before it sleeps: the caller's
// next stretch mostly follows within a few microseconds, and a thread that
// has its stretch finishes it about when the caller finishes its own half
// (some 100 microseconds each). Longer would only burn a processor that
// another process wants.
constexpr std::chrono::microseconds kNextStretch{50};
constexpr std::chrono::microseconds kStretchDone{100};

} // namespace

void SecondConverter::Start(const std::uint8_t* text, std::size_t size)
{
    // Room for the longest stretch made once, not a new block for each
    // stretch a little longer than the last.
    block_.Prepare(2 * std::max(size, most_) + kBlockSlack);
    text_ = text;
    size_ = size;
    state_.store(kGiven, std::memory_order_release);
    state_.notify_all();
}

bool SecondConverter::Finish()
{
    int state = kGiven;
    if (state_.compare_exchange_strong(state, kIdle, std::memory_order_acquire)) {
        // Not taken up: converted here rather than waited for.
        Convert();
        return read_;
    }
    while (state == kTaken) {
        state = WaitWhile(state_, kTaken, kStretchDone);
    }
    state_.store(kIdle, std::memory_order_relaxed);
    return read_;
}

std::size_t SecondConverter::CopyLeft(std::uint8_t* to) const
{
    std::memcpy(to, left_, left_size_);
    return left_size_;
}

void SecondConverter::HandTo(TextOutputFile& output)
{
    block_.HandTo(output);
}

void SecondConverter::Drop()
{
    block_.Drop();
}

void SecondConverter::Convert()
{
    clean_ = 0;
    left_size_ = 0;
    auto step = [this] {
        // A piece at a time, so that what is looked through is converted
        // while it is still in the cache.
        const std::uint8_t* const end = text_ + size_;
        const std::uint8_t* next = text_; // the first byte not converted
        const std::uint8_t* looked = text_;
        while (true) {
            const std::uint8_t* const piece = looked + std::min(piece_, static_cast<std::size_t>(end - looked));
            const std::uint8_t* const hit = FindCarriageReturnOrEndOfText(looked, static_cast<std::size_t>(piece - looked));
            looked = hit == nullptr ? piece : hit;
            next += converter_.Convert(next, static_cast<std::size_t>(looked - next), false, block_);
            if (hit != nullptr || looked == end) {
                break;
            }
        }
        clean_ = static_cast<std::size_t>(looked - text_);
        left_size_ = static_cast<std::size_t>(looked - next);
        std::memcpy(left_, next, left_size_);
    };
    read_ = os::GuardMappedReads([](void* context) { (*static_cast<decltype(step)*>(context))(); }, &step);
}

void SecondConverter::Run()
{
    int state = state_.load(std::memory_order_acquire);
    while (state != kStopping) {
        if (state == kGiven && state_.compare_exchange_strong(state, kTaken, std::memory_order_acquire)) {
            Convert();
            state_.store(kDone, std::memory_order_release);
            state_.notify_all();
            state = kDone;
            continue;
        }
        state = WaitWhile(state_, state, kNextStretch);
    }
}

} // namespace zererod::conversion
