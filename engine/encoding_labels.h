#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace zererod::engine {

// What a browser makes of a character-set name in a page (the WHATWG
// Encoding Standard's labels), as far as the converter cares.
enum class LabelKind {
    kUnknown,    // not a label: a browser ignores the declaration
    kUtf8,       // UTF-8, and the UTF-16 labels, which a page declaration turns into UTF-8
    kWindows874, // windows-874, tis-620, iso-8859-11 and their other names
    kOther,      // any other encoding
};

// Trims ASCII whitespace and compares without regard to ASCII case.
LabelKind ClassifyLabel(std::string_view label);

} // namespace zererod::engine
