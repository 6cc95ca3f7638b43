#pragma once

#include <cstddef>
#include <cstdint>

#include "engine/byte_sink.h"
#include "engine/transcoder.h"

// The instruction sets the streaming converter can use. ConvertBytes takes the
// best one the processor has; tests and benchmarks pick each in turn, since
// every level must give the same bytes.
namespace zererod::engine {

enum class ScanLevel {
    kPortable, // plain C++
    kSse2,     // x86-64 baseline: bulk copy of ordinary bytes, Thai letters 16 at a time
    kAvx2,     // ordinary bytes and Thai letters mixed, 32 bytes a step
    kAvx512,   // every converted sequence too, 64 bytes a step (AVX512BW, VBMI, VBMI2)
};

// The best level this processor runs.
ScanLevel BestScanLevel();

// ConvertBytes at `level`, or at the best level below it the processor runs.
std::size_t ConvertBytesAt(ScanLevel level, const std::uint8_t* input, std::size_t size, bool final,
                           ByteSink& out, TranscodeStats* stats = nullptr);

} // namespace zererod::engine
