#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace zererod::engine {

// The one `<meta>` tag that is dropped: it would tell a browser the converted
// page is still UTF-8. Compared after ASCII lower-casing.
inline constexpr std::string_view kCharsetDeclaration =
    "meta http-equiv=\"content-type\" content=\"text/html; charset=utf-8\"";

// Bytes a declaration needs from its `<`: the `<`, the declaration and the `>`.
inline constexpr std::size_t kCharsetTagLength = kCharsetDeclaration.size() + 2;

// Whether `<meta` or `<META` starts at `p` (the only openings that are tested).
bool OpensMetaTag(const std::uint8_t* p, std::size_t available);

// `position` is that of a `<` in `line`, whose `length` bytes end the line.
// Returns 1 when the tag is the declaration, with `position` moved past its
// `>` (to `length` when the line ends where the `>` would be); returns 0
// otherwise with `position` unchanged. A tag that runs onto the next line
// takes the line feed into its text and so never matches.
int IsCharsetMeta(const std::uint8_t* line, std::size_t length, std::size_t& position);

} // namespace zererod::engine
