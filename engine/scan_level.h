#pragma once

#include <cstddef>
#include <cstdint>

#include "engine/byte_sink.h"
#include "engine/cpu/features.h"
#include "engine/transcoder.h"

// The streaming converter at a chosen instruction-set level (see
// engine/cpu/features.h); tests and benchmarks pick each in turn, since every
// level must give the same bytes.
namespace zererod::engine {

// ConvertBytes at `level`, or at the best level (BestScanLevel) if that is
// lower.
std::size_t ConvertBytesAt(ScanLevel level, const std::uint8_t* input, std::size_t size, bool final,
                           ByteSink& out, TranscodeStats* stats = nullptr);
std::size_t ConvertBytesCrLfAt(ScanLevel level, const std::uint8_t* input, std::size_t size, bool final,
                               ByteSink& out, TranscodeStats* stats = nullptr);

} // namespace zererod::engine
