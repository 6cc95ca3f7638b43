#include "conversion/convert.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <system_error>
#include <thread>

#include "conversion/conversion_record.h"
#include "conversion/line_ends.h"
#include "conversion/problem.h"
#include "conversion/second_converter.h"
#include "engine/charset_declarations.h"
#include "engine/charset_meta.h"
#include "engine/find_last.h"
#include "engine/line_ends.h"
#include "engine/utf8_check.h"


namespace zererod::conversion {

namespace {

#ifdef FUZZING_BUILD_MODE_UNSAFE_FOR_PRODUCTION
// Fuzz builds read in small chunks, so that short inputs already cross the
// seams between reads, and a run costs no large allocation. Any mapped
// input is split between two threads, in short stretches.
constexpr std::size_t kChunk = 256;
constexpr std::size_t kStretch = 96;
constexpr std::size_t kLeastStretch = 16;
constexpr std::size_t kPiece = 24;
constexpr std::uint64_t kWorthASecondThread = 1;
#else
constexpr std::size_t kChunk = 256 * 1024;
// What a step splits between the two threads: handing half of it over
// costs little beside converting it, and the second thread's output block
// stays the size of the output's own buffers.
constexpr std::size_t kStretch = 1 << 20;
// Less than this (the end of a mapped window) is read on as usual.
constexpr std::size_t kLeastStretch = 256 * 1024;
// Each thread looks through this much for carriage returns at a time, then
// converts it while it is still in the cache.
constexpr std::size_t kPiece = 128 * 1024;
// A second thread pays for itself only on a file this large.
constexpr std::uint64_t kWorthASecondThread = 8 << 20;
#endif
// After a carriage return in the first half of a stretch, this many reads
// go by before the next split: where carriage returns run through the text,
// the second thread's work would be thrown away step after step.
constexpr int kQuietAfterReturn = 16;

// Looks through the input of a classic conversion for the first `<meta>`
// that will still declare UTF-8 in the output, which browsers would then
// read as UTF-8 over single-byte Thai.
class LeftDeclarationFinder {
public:
    static constexpr std::size_t kLongestTag = 4096;
    // Declarations stand near the start of a page; looking further would
    // slow every classic conversion of a long text for nothing.
    static constexpr std::uint64_t kLookedAt = 1 << 20;

    // Whether there is nothing more to look for.
    bool Done() const { return found_.has_value() || offset_ >= kLookedAt; }
    const std::optional<engine::TextPosition>& Position() const { return found_; }

    // `data` holds `size` bytes, of which the first `consumed` are new; the
    // rest comes again at the front of the next call.
    void Scan(const std::uint8_t* data, std::size_t consumed, std::size_t size)
    {
        const std::uint8_t* const end = data + consumed;
        for (const std::uint8_t* at = data; !found_; ++at) {
            at = engine::FindMetaOpening(at, end);
            if (at == end) {
                break;
            }
            Check(data, static_cast<std::size_t>(at - data), size);
        }
        if (!found_) {
            line_characters_ = CharactersOfLineBefore(data, consumed);
            line_ += engine::CountLineFeeds(data, consumed);
            offset_ += consumed;
        }
    }

private:
    void Check(const std::uint8_t* data, std::size_t at, std::size_t size)
    {
        const std::uint8_t* lt = data + at;
        // A declaration is short: a tag that runs on for pages is not one.
        const std::size_t available = std::min(size - at, kLongestTag);
        if (!OpensMetaTagAnyCase(lt, available)) {
            return;
        }
        std::size_t dropped = 0;
        if (engine::IsCharsetMeta(lt, available, dropped) == 1) {
            return; // the classic rules drop this one
        }
        std::size_t length = 0;
        if (engine::DeclaresUtf8(lt, available, length)) {
            found_ = engine::TextPosition{line_ + engine::CountLineFeeds(data, at),
                                          CharactersOfLineBefore(data, at) + 1};
        }
    }

    static bool OpensMetaTagAnyCase(const std::uint8_t* p, std::size_t available)
    {
        if (available < 6) {
            return false;
        }
        static constexpr char kMeta[] = "meta";
        for (int i = 0; i < 4; ++i) {
            if ((p[1 + i] | 0x20) != kMeta[i]) {
                return false;
            }
        }
        return p[5] == ' ' || p[5] == '\t' || p[5] == '\n' || p[5] == '\f' || p[5] == '/';
    }

    // How many characters of the line holding `data[at]` come before it.
    std::uint64_t CharactersOfLineBefore(const std::uint8_t* data, std::size_t at) const
    {
        const void* feed = engine::FindLast(data, at, '\n');
        if (feed == nullptr) {
            return line_characters_ + engine::CountCharacterStarts(data, at);
        }
        const auto* start = static_cast<const std::uint8_t*>(feed) + 1;
        return engine::CountCharacterStarts(start, static_cast<std::size_t>(data + at - start));
    }

    std::optional<engine::TextPosition> found_;
    std::uint64_t offset_ = 0; // of data[0]
    std::uint64_t line_ = 1;   // of data[0]
    std::uint64_t line_characters_ = 0; // of that line before data[0]
};

// The engine locates what it reports by line and byte; people count columns
// in characters, as their editors show them. This puts the positions a
// conversion counts (TranscodeStats) in characters as the converter goes, a
// chunk at a time, keeping how many characters of the current line came
// before the chunk. Only conversions that count pay for it, and only while a
// position may still be added.
class CharacterColumns {
public:
    // Runs the converter on `size` bytes at `data`, then sets the columns of
    // the positions it added.
    std::size_t Convert(engine::Converter& converter, const std::uint8_t* data, std::size_t size, bool final,
                        engine::ByteSink& output, engine::TranscodeStats* stats)
    {
        if (stats == nullptr) {
            return converter.Convert(data, size, final, output);
        }
        engine::TranscodeStats before;
        before.offset = stats->offset;
        before.line = stats->line;
        before.line_start = stats->line_start;
        const std::size_t used = converter.Convert(data, size, final, output, stats);
        // The web converter hands over a fresh copy of its positions each
        // time: those done already are set again.
        Set(stats->first_unconverted, unconverted_, before, data, size,
            [](engine::TextPosition& at) -> engine::TextPosition& { return at; });
        Set(stats->first_not_kept, not_kept_, before, data, size,
            [](engine::CharacterPosition& at) -> engine::TextPosition& { return at.at; });
        if (unconverted_.size() < engine::TranscodeStats::kMaxPositions ||
            not_kept_.size() < engine::TranscodeStats::kMaxPositions) {
            Pass(data, static_cast<std::size_t>(stats->offset - before.offset));
        }
        return used;
    }

private:
    template <class Position, class At>
    void Set(std::vector<Position>& positions, std::vector<std::uint64_t>& columns,
             const engine::TranscodeStats& before, const std::uint8_t* data, std::size_t size, At at)
    {
        for (std::size_t i = 0; i < positions.size(); ++i) {
            engine::TextPosition& position = at(positions[i]);
            if (i == columns.size()) {
                columns.push_back(ColumnOf(position, before, data, size));
            }
            position.column = columns[i];
        }
    }

    // The column, in characters, of `position` (a byte column), which the
    // converter found in the chunk at `data` that starts at `before.offset`.
    std::uint64_t ColumnOf(const engine::TextPosition& position, const engine::TranscodeStats& before,
                           const std::uint8_t* data, std::size_t size) const
    {
        if (position.line == before.line) {
            const std::uint64_t at = before.line_start + position.column - 1;
            if (at >= before.offset) {
                const auto in_chunk = static_cast<std::size_t>(std::min<std::uint64_t>(at - before.offset, size));
                return line_characters_ + engine::CountCharacterStarts(data, in_chunk) + 1;
            }
            // A character whose first bytes came with the chunk before (the
            // web converter takes a cut one whole from the next).
            const std::uint64_t back = before.offset - at;
            if (back > tail_size_) {
                return position.column;
            }
            const std::uint64_t cut = engine::CountCharacterStarts(tail_ + tail_size_ - back, back);
            return line_characters_ >= cut ? line_characters_ - cut + 1 : 1;
        }
        // A line that starts in this chunk: after its line feed there.
        const std::uint8_t* start = data;
        for (std::uint64_t feeds = position.line - before.line; feeds != 0 && start != data + size; --feeds) {
            const void* feed = std::memchr(start, '\n', static_cast<std::size_t>(data + size - start));
            if (feed == nullptr) {
                return position.column;
            }
            start = static_cast<const std::uint8_t*>(feed) + 1;
        }
        const auto length = static_cast<std::size_t>(
            std::min<std::uint64_t>(position.column - 1, static_cast<std::uint64_t>(data + size - start)));
        return engine::CountCharacterStarts(start, length) + 1;
    }

    // Moves past the `consumed` bytes at `data`.
    void Pass(const std::uint8_t* data, std::size_t consumed)
    {
        if (const void* feed = engine::FindLast(data, consumed, '\n')) {
            const auto* start = static_cast<const std::uint8_t*>(feed) + 1;
            line_characters_ = engine::CountCharacterStarts(start, static_cast<std::size_t>(data + consumed - start));
        } else {
            line_characters_ += engine::CountCharacterStarts(data, consumed);
        }
        // The last bytes, for a character the next chunk completes.
        if (consumed >= sizeof tail_) {
            std::memcpy(tail_, data + consumed - sizeof tail_, sizeof tail_);
            tail_size_ = sizeof tail_;
        } else {
            const std::size_t kept = std::min(tail_size_, sizeof tail_ - consumed);
            std::memmove(tail_, tail_ + tail_size_ - kept, kept);
            std::memcpy(tail_ + kept, data, consumed);
            tail_size_ = kept + consumed;
        }
    }

    std::vector<std::uint64_t> unconverted_;
    std::vector<std::uint64_t> not_kept_;
    std::uint64_t line_characters_ = 0; // of the current line before the next chunk
    std::uint8_t tail_[4] = {};
    std::size_t tail_size_ = 0;
};

// Whether the page at the start of `data` already declares Windows-874
// where browsers look (the first kilobyte, or further on while they still
// parse its head), so that it is to be copied byte for byte. A UTF-8
// byte-order mark would make browsers read it as UTF-8 whatever it says.
bool AlreadyWindows874(const std::uint8_t* data, std::size_t size)
{
    static constexpr std::uint8_t kByteOrderMark[] = {0xEF, 0xBB, 0xBF};
    if (size >= sizeof kByteOrderMark && std::memcmp(data, kByteOrderMark, sizeof kByteOrderMark) == 0) {
        return false;
    }
    const engine::PrescanResult found = engine::PrescanHead(data, size);
    return found.found && found.kind == engine::LabelKind::kWindows874;
}

// Whether the caller lets the conversion go on, told how far it got.
bool GoesOn(const ConvertProgress& progress, const TextInputFile& input)
{
    return !progress || progress(input.BytesRead());
}

enum class AsItIs {
    kNo,
    kDeclared, // it declares Windows-874 where browsers look
    kThaiCode, // its bytes are Thai code, not UTF-8, whatever it declares
};

// Whether the web mode copies the page that starts with the `size` bytes at
// `data` (all of it when `complete`) instead of converting it. A copy shows
// in a browser exactly as the original did, so a page in Thai code already
// is copied even where it declares nothing, or UTF-8: converted as UTF-8,
// every Thai letter of it would become U+FFFD.
AsItIs CopiedAsItIs(const std::uint8_t* data, std::size_t size, bool complete)
{
    if (AlreadyWindows874(data, size)) {
        return AsItIs::kDeclared;
    }
    return engine::ReadsAsLegacyThai(data, size, complete) ? AsItIs::kThaiCode : AsItIs::kNo;
}

// The rest of a page that is copied unchanged.
Status CopyVerbatim(TextInputFile& input, TextOutputFile& output, ChunkBuffer& chunks,
                    const ConvertProgress& progress)
{
    while (true) {
        if (!GoesOn(progress, input)) {
            return Status::kStopped;
        }
        std::size_t got = 0;
        std::uint8_t* const buffer = chunks.Placed(input.NextReadOffset());
        if (const Status read = input.Read(buffer, chunks.Size(), got); read != Status::kOk) {
            return read;
        }
        output.Append(buffer, got);
        if (output.Failed()) {
            return Status::kCannotWriteOutput;
        }
        if (got == 0) {
            return Status::kOk;
        }
    }
}

// Converts the `size` bytes at `data`, which lie in the input's memory map,
// as if they followed the `pending` bytes at the front of `buffer`; returns
// how many bytes the converter left, now at the front of `buffer`. The new
// bytes are copied only as far as it takes the converter past the old ones.
static_assert(2 * engine::kMaxLookahead <= kChunk, "what ConvertAfter joins fits behind what is pending");

std::size_t ConvertAfter(engine::Converter& converter, std::uint8_t* buffer, std::size_t pending,
                         const std::uint8_t* data, std::size_t size, TextOutputFile& output,
                         engine::TranscodeStats* stats, CharacterColumns& columns)
{
    while (pending != 0 && size != 0) {
        const std::size_t joined = std::min(size, 2 * engine::kMaxLookahead);
        std::memcpy(buffer + pending, data, joined);
        const std::size_t total = pending + joined;
        const std::size_t used = columns.Convert(converter, buffer, total, false, output, stats);
        if (used >= pending) {
            // What it left is in the map too, in front of what follows.
            data += used - pending;
            size -= used - pending;
            pending = 0;
        } else {
            pending = total - used;
            std::memmove(buffer, buffer + used, pending);
            data += joined;
            size -= joined;
        }
    }
    if (size != 0) {
        const std::size_t used = columns.Convert(converter, data, size, false, output, stats);
        pending = size - used;
        std::memcpy(buffer, data + used, pending);
    }
    return pending;
}

enum class Split {
    kNot,     // nothing done: the stretch did not lend itself
    kWhole,   // done up to the second thread's end
    kStopped, // stopped at a carriage return or 0x1A in the first half
};

// Converts a stretch of the mapped input on two threads: the lines of its
// first half here, after the `pending` bytes at the front of `buffer`, and
// those that follow on `second` (started when first needed), joined in order.
// Either part ends early at a carriage return or 0x1A, which the usual reads
// then clean away; so does a stretch without a line feed to cut at.
Status ConvertSplit(TextInputFile& input, std::unique_ptr<SecondConverter>& second, engine::Converter& converter,
                    std::uint8_t* buffer, std::size_t& pending, TextOutputFile& output, Split& split,
                    std::uint64_t& alongside, bool& refused)
{
    split = Split::kNot;
    std::size_t size = 0;
    const std::uint8_t* const from = input.PeekMapped(kStretch, size);
    if (from == nullptr || size < kLeastStretch) {
        return Status::kOk;
    }
    if (!second) {
        if (input.UnreadSize() < kWorthASecondThread) {
            return Status::kOk;
        }
        try {
            second = std::make_unique<SecondConverter>(kStretch / 2, kPiece);
        } catch (const std::system_error&) {
            // No thread to be had (a limit on processes): this one does it all.
            refused = true;
            return Status::kOk;
        }
    }
    // Cut after the last line feed of the first half, and the second part
    // after the last line feed within half the stretch from there, so that
    // its output has room in one block of bounded size.
    const std::size_t half = size / 2;
    std::size_t middle = 0;
    std::size_t end = 0;
    auto cut = [&] {
        if (const std::uint8_t* const feed = engine::FindLast(from, half, '\n')) {
            middle = static_cast<std::size_t>(feed + 1 - from);
            const std::size_t reach = std::min(size - middle, half);
            if (const std::uint8_t* const last = engine::FindLast(from + middle, reach, '\n')) {
                end = static_cast<std::size_t>(last + 1 - from);
            }
        }
    };
    if (const Status looked = input.ReadMapped(cut); looked != Status::kOk) {
        return looked;
    }
    if (end == 0) {
        return Status::kOk;
    }
    second->Start(from + middle, end - middle);
    CharacterColumns uncounted; // nothing is counted here
    const std::uint8_t* hit = nullptr;
    std::size_t clean = 0;
    auto convert = [&] {
        // A piece at a time, converted while it is still in the cache.
        while (clean < middle && hit == nullptr) {
            const std::size_t piece = std::min(kPiece, middle - clean);
            hit = FindCarriageReturnOrEndOfText(from + clean, piece);
            const std::size_t part = hit == nullptr ? piece : static_cast<std::size_t>(hit - (from + clean));
            pending = ConvertAfter(converter, buffer, pending, from + clean, part, output, nullptr, uncounted);
            clean += part;
        }
    };
    // The second thread reads the map too: it is waited for before a fault
    // here lets go of it.
    if (const Status read = input.ReadMapped(convert, [&] { return second->Finish(); }); read != Status::kOk) {
        return read;
    }
    if (hit != nullptr) {
        second->Drop();
        input.SkipMapped(clean);
        split = Split::kStopped;
        return Status::kOk;
    }
    // The first part ends with a line, and what the converter kept back is
    // that line's end: it converts as the end of the text would.
    converter.Convert(buffer, pending, true, output);
    second->HandTo(output);
    input.SkipMapped(middle + second->Clean());
    pending = second->CopyLeft(buffer);
    alongside += second->Clean();
    split = Split::kWhole;
    return Status::kOk;
}

// Whether the text `input` holds is UTF-8, as a page still to be converted
// is: a page converted already almost never is (a Thai letter alone is a
// byte of 0xA1 to 0xFB). The whole file is looked through before the
// conversion reads it, a chunk at a time into `chunks`, with positioned
// reads that leave where the conversion starts as it was. kNotUtf8 with
// where it is not.
Status CheckUtf8(TextInputFile& input, ChunkBuffer& chunks, const ConvertOptions& options, InPlaceNotes& noted)
{
    static constexpr std::uint8_t kByteOrderMark[] = {0xEF, 0xBB, 0xBF};
    constexpr std::uint8_t kEndOfText = 0x1A;
    const bool web = options.mode == engine::ConversionMode::kWeb;
    os::File file = input.Handle().Borrowed();
    std::uint8_t* const buffer = chunks.Data();
    // The chunk read at `at`, in `data` and `size`; false on a read error.
    auto read = [&](std::uint64_t at, std::size_t most, const std::uint8_t*& data, std::size_t& size) {
        std::error_code error;
        size = file.ReadAt(buffer, most, at, error);
        data = buffer;
        noted.reason = error;
        return !error;
    };
    engine::Utf8Check check;
    std::uint64_t text_start = 0;
    std::uint64_t at = 0;
    while (true) {
        const std::uint8_t* data = nullptr;
        std::size_t size = 0;
        if (!read(at, chunks.Size(), data, size)) {
            return Status::kCannotReadInput;
        }
        if (size == 0) {
            break;
        }
        at += size;
        if (at == size) {
            if (web && AlreadyWindows874(data, size)) {
                return Status::kOk; // copied unchanged: not converted, whatever it holds
            }
            if (size >= sizeof kByteOrderMark && std::memcmp(data, kByteOrderMark, sizeof kByteOrderMark) == 0) {
                text_start = sizeof kByteOrderMark;
                data += text_start;
                size -= text_start;
            }
        }
        if (!check.Feed(data, size)) {
            break;
        }
    }
    if (check.Finish()) {
        return Status::kOk;
    }
    // Where that is, counted as the conversion counts: lines end at line
    // feeds, carriage returns take no column. The classic text ends at the
    // first 0x1A: what lies past it is never converted, UTF-8 or not.
    const std::uint64_t invalid = text_start + *check.FirstInvalid();
    engine::TextPosition position{1, 1};
    for (std::uint64_t from = text_start; from < invalid;) {
        const std::uint8_t* data = nullptr;
        std::size_t size = 0;
        const auto most = static_cast<std::size_t>(std::min<std::uint64_t>(chunks.Size(), invalid - from));
        if (!read(from, most, data, size)) {
            return Status::kCannotReadInput;
        }
        if (size == 0) {
            break; // the file got shorter: the place is as near as it can be told
        }
        from += size;
        if (!web && std::memchr(data, kEndOfText, size) != nullptr) {
            return Status::kOk;
        }
        const std::uint8_t* tail = data;
        if (const std::uint64_t feeds = engine::CountLineFeeds(data, size); feeds != 0) {
            position.line += feeds;
            position.column = 1;
            tail = engine::FindLast(data, size, '\n') + 1;
        }
        // Characters, not bytes, as editors show columns.
        position.column += engine::CountCharacterStarts(tail, static_cast<std::size_t>(data + size - tail)) -
                           static_cast<std::uint64_t>(std::count(tail, data + size, '\r'));
    }
    noted.not_utf8 = position;
    return Status::kNotUtf8;
}

} // namespace

// Room for a chunk (and, at the start of a web page, for what browsers look
// at) behind what the converter left, and two pages more: one to start it at
// a page, one for where Placed puts a read within a page. Left
// uninitialised: every byte is read in before it is used, and clearing it
// would cost each file of a batch a fresh 256 KiB.
ChunkBuffer::ChunkBuffer() : bytes_(std::make_unique_for_overwrite<std::uint8_t[]>(Size() + 2 * kPage))
{
    const auto address = reinterpret_cast<std::uintptr_t>(bytes_.get());
    data_ = bytes_.get() + (kPage - address % kPage) % kPage;
}

std::size_t ChunkBuffer::Size() const
{
    return engine::kMaxLookahead + std::max(kChunk, engine::kPrescanBytes);
}

Status ConvertText(TextInputFile& input, TextOutputFile& output, engine::TranscodeStats* stats,
                   const ConvertOptions& options, ConvertNotes* notes, const ConvertProgress& progress)
{
    ChunkBuffer buffer;
    return ConvertText(input, output, buffer, stats, options, notes, progress);
}

Status ConvertText(TextInputFile& input, TextOutputFile& output, ChunkBuffer& chunks, engine::TranscodeStats* stats,
                   const ConvertOptions& options, ConvertNotes* notes, const ConvertProgress& progress)
{
    const bool web = options.mode == engine::ConversionMode::kWeb;
    // The classic converter writes CR LF line ends itself, each output byte
    // once; the web mode's output has them added by the output file.
    engine::Converter converter(options.mode, true);
    if (options.forms_in_page_encoding) {
        converter.SubmitFormsInPageEncoding();
    }
    output.LineFeedsWritten(converter.WritesCrLf());
    input.StopAtEndOfText(!web);
    engine::TranscodeStats strict_stats;
    if (web && options.strict && stats == nullptr) {
        stats = &strict_stats; // the first character not kept is needed
    }
    LeftDeclarationFinder finder;
    CharacterColumns columns;
    const bool watch = !web && notes != nullptr;
    // What the converter leaves unconsumed at a chunk's end (at most its
    // lookahead) stays in front of where the next read lands.
    const std::size_t capacity = chunks.Size();
    const std::size_t chunk = capacity - engine::kMaxLookahead;
    std::uint8_t* buffer = chunks.Placed(input.NextReadOffset());
    std::size_t pending = 0;
    // Classic lines convert independently: stretches of a mapped file can
    // be split between two threads, where nothing is counted for a report.
    // A file written behind has a thread of its own already, which takes
    // about as much processor time as converting: a third one pays only
    // where there are processors for all three.
    bool may_split = !web && stats == nullptr && options.second_thread &&
                     (!output.WritesBehind() || std::thread::hardware_concurrency() > 2);
    std::unique_ptr<SecondConverter> second;
    std::uint64_t alongside = 0;
    int quiet = 0;
    if (web) {
        // Browsers read a carriage return as a line end, a lone one too.
        input.CarriageReturnEndsLine(true);
        // The page's start as the file holds it, a whole chunk of it, decides
        // whether it is converted, or copied byte for byte because it already
        // is in Windows-874: declared so, or in its bytes (a Thai page's
        // first letters seldom lie further in).
        input.ReadVerbatim(true);
        bool complete = false;
        while (pending < chunk) {
            std::size_t got = 0;
            if (const Status read = input.Read(buffer + pending, chunk - pending, got); read != Status::kOk) {
                return read;
            }
            if (got == 0) {
                complete = true;
                break;
            }
            pending += got;
        }
        if (const AsItIs as_it_is = CopiedAsItIs(buffer, pending, complete); as_it_is != AsItIs::kNo) {
            output.WriteVerbatim(true);
            output.Append(buffer, pending);
            const Status copied = CopyVerbatim(input, output, chunks, progress);
            if (notes != nullptr) {
                notes->copied_unchanged = true;
                notes->thai_code = as_it_is == AsItIs::kThaiCode;
            }
            if (stats != nullptr) {
                stats->copied_unchanged = true;
                stats->thai_code = as_it_is == AsItIs::kThaiCode;
            }
            return copied;
        }
        pending = input.TextOfVerbatim(buffer, pending);
        if (input.DroppedByteOrderMark()) {
            converter.AfterByteOrderMark();
        }
    }
    while (true) {
        if (!GoesOn(progress, input)) {
            return Status::kStopped;
        }
        // What the converter left moves to where the next read lands fastest.
        if (std::uint8_t* const placed = chunks.Placed(input.NextReadOffset() - pending); placed != buffer) {
            std::memmove(placed, buffer, pending);
            buffer = placed;
        }
        std::size_t got = 0;
        const std::uint8_t* data = buffer + pending;
        // Both converters read a mapped file where it lies; the look for a
        // declaration near the start gets copies, and so does the web mode
        // while what it looked at first is still in front of the chunk (more
        // than ConvertAfter joins to bytes that lie elsewhere).
        const bool in_place = (!watch || finder.Done()) && pending <= engine::kMaxLookahead;
        if (in_place && may_split && quiet == 0) {
            Split split = Split::kNot;
            bool refused = false;
            if (const Status step =
                    ConvertSplit(input, second, converter, buffer, pending, output, split, alongside, refused);
                step != Status::kOk) {
                return step;
            }
            may_split = !refused;
            if (split != Split::kNot) {
                if (output.Failed()) {
                    return Status::kCannotWriteOutput;
                }
                quiet = split == Split::kStopped ? kQuietAfterReturn : 0;
                continue;
            }
        } else if (quiet > 0) {
            --quiet;
        }
        const Status read = in_place ? input.ReadInPlace(buffer + pending, std::min(kChunk, capacity - pending), data, got)
                                     : input.Read(buffer + pending, std::min(kChunk, capacity - pending), got);
        if (read != Status::kOk) {
            return read;
        }
        if (data != buffer + pending) {
            auto convert = [&] {
                pending = ConvertAfter(converter, buffer, pending, data, got, output, stats, columns);
            };
            // The web converter holds strings and tables while it reads, which
            // a jump out of it could not unwind: it reads zeros past a cut
            // instead, and what it made of them is thrown away.
            const Status mapped = web ? input.ReadMappedReadingZeros(convert) : input.ReadMapped(convert);
            if (mapped != Status::kOk) {
                if (web) {
                    output.Discard();
                }
                return mapped;
            }
            if (output.Failed()) {
                return Status::kCannotWriteOutput;
            }
            continue;
        }
        const bool final = got == 0;
        const std::size_t size = pending + got;
        const std::size_t used = columns.Convert(converter, buffer, size, final, output, stats);
        if (watch && !finder.Done()) {
            finder.Scan(buffer, used, size);
        }
        pending = size - used;
        std::memmove(buffer, buffer + used, pending);
        if (output.Failed()) {
            return Status::kCannotWriteOutput;
        }
        if (final) {
            break;
        }
    }
    if (watch) {
        notes->utf8_declaration = finder.Position();
    }
    if (notes != nullptr) {
        notes->copied_unchanged = converter.CopiedUnchanged();
        notes->converted_alongside = alongside;
    }
    if (web && options.strict && stats->not_kept != 0) {
        if (notes != nullptr && !stats->first_not_kept.empty()) {
            notes->not_kept = stats->first_not_kept.front();
        }
        return Status::kCharacterNotKept;
    }
    return Status::kOk;
}

std::string MadeAs(const ConvertOptions& options)
{
    if (options.mode == engine::ConversionMode::kClassic) {
        return "classic";
    }
    std::string made = options.strict ? "web strict" : "web";
    if (options.forms_in_page_encoding) {
        made += ", forms in page encoding";
    }
    return made;
}

Status ConvertInPlace(const std::filesystem::path& path, engine::TranscodeStats* stats, const InPlaceOptions& options,
                      InPlaceNotes* notes)
{
    InPlaceNotes unused;
    InPlaceNotes& noted = notes != nullptr ? *notes : unused;
    const std::filesystem::path target = options.seen ? path : std::filesystem::canonical(path, noted.reason);
    if (noted.reason) {
        return Status::kCannotOpenInput;
    }
    std::unique_ptr<TextInputFile> input;
    if (options.seen) {
        os::File opened = os::OpenSeenFile(target, *options.seen, noted.reason);
        if (noted.reason) {
            return Status::kCannotOpenInput;
        }
        input = TextInputFile::Adopt(std::move(opened), target);
    } else if (const Status opened = TextInputFile::Open(target, input, &noted.reason); opened != Status::kOk) {
        return opened;
    }
    const auto identity = input->Identity();
    auto attributes = os::AttributesOf(input->Handle());
    if (!identity || !identity->regular || !attributes) {
        noted.reason = MakeError(Problem::kNotARegularFile); // only a regular file can be replaced
        return Status::kCannotOpenInput;
    }
    if (auto made = RecordOf(input->Handle())) {
        noted.already_converted = std::move(*made);
        return Status::kAlreadyConverted;
    }
    // A record the old file carries (stale, or it would have been obeyed)
    // is not the new file's: that one gets its own.
    std::erase_if(attributes->extended, [](const auto& attribute) { return attribute.first == kRecordAttribute; });
    ChunkBuffer chunks;
    if (!options.allow_invalid_utf8) {
        if (const Status checked = CheckUtf8(*input, chunks, options.convert, noted); checked != Status::kOk) {
            return checked;
        }
    }
    std::unique_ptr<TextOutputFile> output;
    if (TextOutputFile::Replace(target, *attributes, output, &noted.reason) != Status::kOk) {
        return Status::kCannotReplaceFile;
    }
    output->LeaveRecord(MadeAs(options.convert));
    Status status = ConvertText(*input, *output, chunks, stats, options.convert, &noted.convert);
    noted.early_end = input->EndedEarly();
    if (status == Status::kOk && noted.early_end && !options.accept_early_end) {
        status = Status::kCannotReplaceFile;
        noted.reason = MakeError(Problem::kEndedEarly);
    }
    // Closed before the new file is renamed over it: Windows refuses to
    // replace a file that is still open.
    const std::error_code read_error = input->Error();
    input.reset();
    status = output->Finish(status);
    if (status == Status::kCannotReadInput) {
        noted.reason = read_error;
    } else if (status == Status::kCannotWriteOutput) {
        noted.reason = output->Error();
        status = Status::kCannotReplaceFile;
    }
    return status;
}

} // namespace zererod::conversion
