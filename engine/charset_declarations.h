#pragma once

// Finding and rewriting the places where a page names its character set, as
// browsers read them: `<meta charset=...>`, `<meta http-equiv="Content-Type"
// content="...; charset=...">` and the XML declaration's `encoding="..."`.

#include <cstddef>
#include <cstdint>
#include <string>

#include "engine/encoding_labels.h"

namespace zererod::engine {

// The name every rewritten or inserted declaration gives.
inline constexpr std::string_view kWindows874 = "windows-874";
// What goes in when a page has no declaration a browser would find.
inline constexpr std::string_view kInsertedDeclaration = "<meta charset=\"windows-874\">";

// How many bytes from the start of a page browsers look at for a
// declaration before they read it (HTML's byte-stream prescan).
inline constexpr std::size_t kPrescanBytes = 1024;

struct PrescanResult {
    bool found = false;
    LabelKind kind = LabelKind::kUnknown;
    std::size_t tag_start = 0; // the `<` of the `<meta` that decided, when found
};

// HTML's "prescan a byte stream to determine its encoding" over the `size`
// bytes at `data` (the caller passes at most kPrescanBytes): the first
// `<meta>` that names a known encoding, skipping comments and the
// attributes of other tags as browsers do.
PrescanResult Prescan(const std::uint8_t* data, std::size_t size);

// The prescan carried on over the `size` bytes at `data` while the page is
// still in its head: a declaration there counts past the first kPrescanBytes
// too, as long as only elements that belong in <head> came before it
// (Chromium honours such a one while it parses the head).
PrescanResult PrescanHead(const std::uint8_t* data, std::size_t size);

// Whether the `size` bytes at `data`, the start of a page or all of it
// (`complete`), are Thai code rather than UTF-8: more of their bytes outside
// ASCII are broken UTF-8 than well-formed, and at least three in four of
// the broken ones read as Thai in Windows-874. Such a page converted as
// UTF-8 would lose every Thai letter.
bool ReadsAsLegacyThai(const std::uint8_t* data, std::size_t size, bool complete);

// `tag` holds one whole `<meta ...>` start tag. Rewrites the value of its
// charset attribute and, in a Content-Type http-equiv, the charset named in
// its content, to windows-874, keeping everything around them. Returns how
// many it rewrote.
int RewriteMetaDeclaration(std::string& tag);

// `tag` holds `<?xml ...>` from the start of a page: rewrites the value of
// its encoding to windows-874. Returns 1 if it did.
int RewriteXmlDeclaration(std::string& tag);

// Whether the `<meta` tag at `data` (within `size` bytes, which must hold the
// whole tag up to its `>`) declares UTF-8. Either way `length` is set to the
// tag's length, or 0 when the tag does not end within `size`.
bool DeclaresUtf8(const std::uint8_t* data, std::size_t size, std::size_t& length);

} // namespace zererod::engine
