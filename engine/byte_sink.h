#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace zererod::engine {

// A buffered destination for converted bytes. Writers fill the buffer directly
// (one byte or a reserved block at a time); a subclass decides where full
// buffers go. Nothing here does I/O, so a failure to deliver is the
// subclass's to record and report.
class ByteSink {
public:
    explicit ByteSink(std::size_t capacity = 64 * 1024);
    virtual ~ByteSink() = default;

    ByteSink(const ByteSink&) = delete;
    ByteSink& operator=(const ByteSink&) = delete;

    void Put(std::uint8_t byte)
    {
        if (next_ == limit_) {
            MakeRoom(1);
        }
        *next_++ = byte;
    }

    void Append(const std::uint8_t* data, std::size_t size);

    // Returns room for at least `size` bytes; the writer then calls Commit
    // with the end of what it actually wrote (at most `size` bytes further).
    std::uint8_t* Reserve(std::size_t size)
    {
        if (static_cast<std::size_t>(limit_ - next_) < size) {
            MakeRoom(size);
        }
        return next_;
    }
    void Commit(std::uint8_t* end) { next_ = end; }

    // Hands everything buffered so far to Drain.
    void Flush();
    // Throws away what is buffered, for output that must not go out after all.
    void Discard() { next_ = buffer_.data(); }

protected:
    virtual void Drain(const std::uint8_t* data, std::size_t size) = 0;

    // Gives the buffer (the bytes Drain was just handed included) to the
    // subclass in exchange for `other`, which must not be empty; writers go
    // on in that. Lets a subclass keep a drained buffer without copying it.
    void ExchangeBuffer(std::vector<std::uint8_t>& other);

private:
    void MakeRoom(std::size_t size);

    std::vector<std::uint8_t> buffer_;
    std::uint8_t* next_;
    std::uint8_t* limit_;
};

// Collects everything in memory; for tests, tools and short strings.
class VectorSink final : public ByteSink {
public:
    explicit VectorSink(std::size_t capacity = 4096) : ByteSink(capacity) {}

    // Flushes first, so the result is complete.
    const std::vector<std::uint8_t>& Bytes();

protected:
    void Drain(const std::uint8_t* data, std::size_t size) override;

private:
    std::vector<std::uint8_t> bytes_;
};

} // namespace zererod::engine
