// The streaming converter's entry points: the converter itself is written
// once in levels/stream_convert.h and built for each instruction-set level
// in that level's file; these pick the level.

#include "engine/levels/kernels.h"
#include "engine/scan_level.h"
#include "engine/transcoder.h"

namespace zererod::engine {

std::size_t ConvertBytesAt(ScanLevel level, const std::uint8_t* input, std::size_t size, bool final, ByteSink& out,
                           TranscodeStats* stats)
{
    return levels::KernelsAt(level).convert(input, size, final, out, stats);
}

std::size_t ConvertBytes(const std::uint8_t* input, std::size_t size, bool final, ByteSink& out,
                         TranscodeStats* stats)
{
    return levels::BestKernels().convert(input, size, final, out, stats);
}

std::size_t ConvertBytesCrLfAt(ScanLevel level, const std::uint8_t* input, std::size_t size, bool final,
                               ByteSink& out, TranscodeStats* stats)
{
    return levels::KernelsAt(level).convert_crlf(input, size, final, out, stats);
}

std::size_t ConvertBytesCrLf(const std::uint8_t* input, std::size_t size, bool final, ByteSink& out,
                             TranscodeStats* stats)
{
    return levels::BestKernels().convert_crlf(input, size, final, out, stats);
}

} // namespace zererod::engine
