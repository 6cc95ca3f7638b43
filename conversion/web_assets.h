#pragma once

// Style sheets and scripts beside converted pages. A browser reads a style
// sheet or a classic script that declares no encoding with the encoding of
// the page that refers to it; once the pages are single-byte Thai, UTF-8 text
// in those files would come out garbled. A UTF-8 byte-order mark in front
// overrides what the page implies (for both, in Chromium and by the
// standards' decoding rules), so that is all such a file needs.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string_view>

#include "conversion/os_tree.h"
#include "conversion/site_files.h"
#include "conversion/status.h"
#include "engine/utf8_check.h"

namespace zererod::conversion {

// *.css and *.js in any letter case. (Module scripts, *.mjs, are always read
// as UTF-8.)
bool IsPageEncodedAsset(std::string_view name);
// *.txt in any letter case: plain text a browser shows as it is, in the
// encoding of no page (robots.txt, a notice). Not HTML, so the web mode
// never converts it as a page; it is copied as a style sheet is (CopyAsset).
bool IsPlainText(std::string_view name);

// What a style sheet or script needs, judged from its bytes fed in order.
class AssetCheck {
public:
    void Feed(const std::uint8_t* data, std::size_t size);
    // True when the file is UTF-8 with some non-ASCII text and neither a
    // byte-order mark nor an @charset rule already says how to read it.
    // Asked once, when everything was fed.
    bool NeedsMark();

private:
    bool declared_ = false;    // a byte-order mark or an @charset rule
    bool non_ascii_ = false;
    bool valid_ = true;        // UTF-8 so far; if not, written for some other encoding and left alone
    engine::Utf8Check utf8_;
    std::uint8_t head_[10] = {}; // the first bytes, to look for a mark or `@charset "`
    std::size_t head_size_ = 0;
};

// `source` copied into `target` with the mode and time of `stamp`, a UTF-8
// byte-order mark put in front where AssetCheck says so.
[[nodiscard]] Status CopyAsset(const std::filesystem::path& source, const std::filesystem::path& target,
                               const os::EntryStamp& stamp, WorkerBuffers& buffers, FileNotes& notes);

} // namespace zererod::conversion
