#pragma once

#include <cstddef>
#include <string>

// Texts for the in-memory benchmarks, built from a fixed seed: about `size`
// bytes each, shaped like the whole-file inputs that bench/make_inputs.py
// writes.
namespace zererod::bench {

std::string ThaiDenseText(std::size_t size);
std::string ThaiPage(std::size_t size);
std::string AsciiMarkup(std::size_t size);
std::string LineFeeds(std::size_t size);
std::string AmpersandAndLessThanRuns(std::size_t size);
std::string InvalidUtf8(std::size_t size);

} // namespace zererod::bench
