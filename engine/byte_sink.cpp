#include "engine/byte_sink.h"

#include <cstring>

#include "engine/copy_bytes.h"

namespace zererod::engine {

ByteSink::ByteSink(std::size_t capacity) : buffer_(capacity == 0 ? 1 : capacity)
{
    next_ = buffer_.data();
    limit_ = buffer_.data() + buffer_.size();
}

void ByteSink::Append(const std::uint8_t* data, std::size_t size)
{
    std::uint8_t* to = Reserve(size);
    CopyBytes(to, data, size);
    next_ = to + size;
}

void ByteSink::Flush()
{
    const std::size_t used = static_cast<std::size_t>(next_ - buffer_.data());
    next_ = buffer_.data();
    if (used != 0) {
        Drain(buffer_.data(), used);
    }
}

void ByteSink::ExchangeBuffer(std::vector<std::uint8_t>& other)
{
    buffer_.swap(other);
    next_ = buffer_.data();
    limit_ = buffer_.data() + buffer_.size();
}

void ByteSink::MakeRoom(std::size_t size)
{
    Flush();
    if (buffer_.size() < size) {
        // Only a writer that reserves more than the buffer holds gets here;
        // the buffer then grows to that writer's block size and no further.
        buffer_.assign(size, 0);
        next_ = buffer_.data();
    }
    limit_ = buffer_.data() + buffer_.size();
}

const std::vector<std::uint8_t>& VectorSink::Bytes()
{
    Flush();
    return bytes_;
}

void VectorSink::Drain(const std::uint8_t* data, std::size_t size)
{
    bytes_.insert(bytes_.end(), data, data + size);
}

} // namespace zererod::engine
