#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <thread>
#include <vector>

#include "conversion/text_output.h"
#include "engine/byte_sink.h"
#include "engine/converter.h"
#include "engine/transcoder.h"

namespace zererod::conversion {

// A classic converter on a thread of its own, for the lines of a mapped
// file that follow those the caller converts meanwhile. Classic lines
// convert independently of each other, so a stretch that starts right after
// a line feed comes out as it would have in sequence, and the two outputs
// joined in order are the sequential one. One stretch at a time.
class SecondConverter {
public:
    // `most`: the longest stretch it will be given, for which room is made
    // once; `piece`: how much is looked through for carriage returns at a
    // time, then converted while it is still in the cache.
    SecondConverter(std::size_t most, std::size_t piece);
    ~SecondConverter();

    SecondConverter(const SecondConverter&) = delete;
    SecondConverter& operator=(const SecondConverter&) = delete;

    // Starts on the `size` bytes at `text`, which follow a line feed and lie
    // in a mapped file: they are converted up to the first carriage return
    // or 0x1A (which the reader has to clean away first), or to the end.
    void Start(const std::uint8_t* text, std::size_t size);
    // Waits for the stretch, or converts it on the calling thread when the
    // other one has not started on it yet (it got no processor meanwhile);
    // false when the file was cut short under it. Must come before the
    // caller lets go of the mapped bytes.
    bool Finish();

    // After Finish: how many bytes at `text` were clean text.
    std::size_t Clean() const { return clean_; }
    // Copies the last clean bytes the converter left for what follows them
    // (at most its lookahead) to `to`; returns how many.
    std::size_t CopyLeft(std::uint8_t* to) const;
    // The converted bytes go out after everything `output` holds so far.
    void HandTo(TextOutputFile& output);
    // The converted bytes are thrown away.
    void Drop();

private:
    // The converter's output in one block large enough for the stretch, so
    // that it is handed on whole rather than copied.
    class Block final : public engine::ByteSink {
    public:
        Block() : engine::ByteSink(0) {}
        // Room for `size` bytes of output, made before the stretch starts.
        void Prepare(std::size_t size);
        void HandTo(TextOutputFile& output);
        void Drop();

    protected:
        void Drain(const std::uint8_t* data, std::size_t size) override;

    private:
        TextOutputFile* output_ = nullptr; // where Drain sends, once the stretch is done
        bool dropping_ = false;
        std::vector<std::uint8_t> spare_ = std::vector<std::uint8_t>(1); // stands in while the block goes out
        std::vector<std::uint8_t> spilled_; // only if the room made was short after all
    };

    void Run();
    void Convert();

    const std::size_t most_;
    const std::size_t piece_;
    engine::Converter converter_{engine::ConversionMode::kClassic, true};
    Block block_;
    const std::uint8_t* text_ = nullptr;
    std::size_t size_ = 0;
    std::size_t clean_ = 0;
    std::size_t left_size_ = 0;
    std::uint8_t left_[engine::kMaxLookahead] = {};
    bool read_ = false;

    // Who has the stretch: the members above change hands with it.
    enum State : int {
        kIdle,     // the caller's
        kGiven,    // started, not yet taken up
        kTaken,    // the thread's
        kDone,     // converted, back to the caller
        kStopping, // the thread is to end
    };
    std::atomic<int> state_{kIdle};
    std::thread thread_; // last: starts once the rest is in place
};

} // namespace zererod::conversion
