/*
 * Builds reproducible benchmark texts of exactly the size asked for. Apart from the plain run of
 * line feeds, each builder makes a Writer, appends randomly chosen pieces in rounds until it is
 * full, then takes the text cut to size. A Writer's generator starts from a constant seed, so the
 * same call gives the same text within one standard library. One draw added, dropped or moved
 * changes the text after it, and with it any comparison with earlier timings.
 */
#include "bench/sample_text.h"

#include <array>
#include <random>
#include <string_view>
#include <vector>

namespace zererod::bench {

namespace {

// The count is part of the type: with fewer words the array would end in empty views, which Any
// could pick and which add nothing.
constexpr std::array<std::string_view, 48> kThaiWords = {
    "ประเทศ", "ไทย", "ภาษา", "การ", "ที่", "และ", "ของ", "ใน", "มี", "เป็น", "ได้", "จะ",
    "ไม่", "ให้", "ว่า", "กับ", "คน", "นี้", "แล้ว", "ความ", "เรา", "ข่าว", "วันที่", "กรุงเทพมหานคร",
    "รัฐบาล", "เศรษฐกิจ", "การศึกษา", "โรงเรียน", "มหาวิทยาลัย", "สุขภาพ", "ตลาด", "ราคา",
    "ท่องเที่ยว", "อาหาร", "อร่อย", "ครอบครัว", "จังหวัด", "เชียงใหม่", "พัฒนา", "โครงการ", "ข้อมูล",
    "เทคโนโลยี", "วัฒนธรรม", "ประเพณี", "ๆ", "ฯ", "๒๕๖๗", "฿",
};
constexpr std::array<std::string_view, 8> kPunctuation = {"“", "”", "…", "‘", "’", "–", "—", "\u00a0"};
constexpr std::array<std::string_view, 40> kEnglishWords = {
    "the", "of", "and", "to", "in", "a", "is", "that", "for", "it", "as", "was", "with", "be",
    "by", "on", "not", "this", "are", "or", "from", "at", "which", "but", "have", "an", "they",
    "you", "were", "page", "home", "news", "search", "contact", "privacy", "policy", "login",
    "menu", "article", "section",
};
constexpr std::array<std::string_view, 7> kReferences = {"&nbsp;", "&amp;", "&quot;", "&#3585;",
                                                         "&#3648;", "&copy;", "&hellip;"};
constexpr std::string_view kDeclaration =
    "<meta http-equiv=\"content-type\" content=\"text/html; charset=utf-8\">";

class Writer {
public:
    // The extra room takes the overshoot of the last round, as builders test Full only between
    // rounds; a longer overshoot just makes the string grow.
    explicit Writer(std::size_t size) : size_(size) { text_.reserve(size + 4096); }

    bool Full() const { return text_.size() >= size_; }
    // From 0 to count - 1, so count must be at least 1: 0 would wrap round. Between(5, 12) is 5 +
    // Pick(8), both ends included.
    std::size_t Pick(std::size_t count) { return std::uniform_int_distribution<std::size_t>(0, count - 1)(rng_); }
    std::size_t Between(std::size_t low, std::size_t high) { return low + Pick(high - low + 1); }
    bool Chance(double p) { return std::uniform_real_distribution<double>(0, 1)(rng_) < p; }

    template <std::size_t N>
    void Any(const std::array<std::string_view, N>& words) { text_ += words[Pick(N)]; }
    void Add(std::string_view s) { text_ += s; }

    std::string Take()
    {
        // Call it once, when Full: a shorter text would be padded with zero bytes. The cut ignores
        // characters and tags: two three-byte Thai letters cut to 4 bytes leave the second one
        // broken.
        text_.resize(size_);
        return std::move(text_);
    }

private:
    std::size_t size_;
    std::string text_;
    std::mt19937 rng_{20240601};
};

void ThaiWords(Writer& w, std::size_t count)
{
    for (std::size_t i = 0; i < count; ++i) {
        w.Any(kThaiWords);
    }
}

// Spaces go between words only, two for three words; ThaiWords puts none, as Thai is written
// without them.
void EnglishWords(Writer& w, std::size_t count)
{
    for (std::size_t i = 0; i < count; ++i) {
        if (i != 0) {
            w.Add(" ");
        }
        w.Any(kEnglishWords);
    }
}

using Words = void (*)(Writer&, std::size_t);

// A page of markup whose visible text comes from `words`.
std::string Pages(std::size_t size, Words words, bool thai)
{
    Writer w(size);
    while (!w.Full()) {
        w.Add("<!DOCTYPE html>\n<html>\n<head>\n");
        w.Add(thai ? kDeclaration : "<meta charset=\"utf-8\">");
        w.Add("\n<title>");
        words(w, 4);
        w.Add("</title>\n<link rel=\"stylesheet\" href=\"/static/css/site.css\">\n</head>\n<body>\n<ul>\n");
        // Drawn once, as the loop starts; counting down numbers the links from at most 12 to 1.
        for (std::size_t i = w.Between(5, 12); i > 0; --i) {
            w.Add("  <li><a href=\"/section/");
            w.Add(std::to_string(i));
            w.Add("\" class=\"nav-item\">");
            words(w, 2);
            w.Add("</a></li>\n");
        }
        w.Add("</ul>\n");
        for (std::size_t block = w.Between(4, 12); block > 0; --block) {
            w.Add("<div class=\"card-body\"><h2>");
            words(w, w.Between(2, 6));
            w.Add("</h2>\n");
            for (std::size_t paragraph = w.Between(1, 5); paragraph > 0; --paragraph) {
                w.Add("<p>");
                for (std::size_t piece = w.Between(2, 8); piece > 0; --piece) {
                    // Of 20 values, 0 to 2 make a link (15%), 3 and 4 bold text and 5 and 6 a
                    // character reference (10% each), 7 to 19 plain words (65%).
                    const std::size_t kind = w.Pick(20);
                    if (kind < 3) {
                        w.Add("<a href=\"https://example.com/news/");
                        w.Add(std::to_string(w.Pick(99999)));
                        w.Add("\">");
                        words(w, 3);
                        w.Add("</a>");
                    } else if (kind < 5) {
                        w.Add("<strong>");
                        words(w, 2);
                        w.Add("</strong>");
                    } else if (kind < 7) {
                        w.Any(kReferences);
                    } else {
                        words(w, w.Between(3, 12));
                    }
                    w.Add(" ");
                }
                w.Add("</p>\n");
            }
            w.Add("<img src=\"/img/photo.jpg\" width=\"640\" height=\"360\">\n</div>\n");
        }
        w.Add("</body>\n</html>\n");
    }
    return w.Take();
}

} // namespace

std::string ThaiDenseText(std::size_t size)
{
    Writer w(size);
    while (!w.Full()) {
        for (std::size_t phrase = w.Between(3, 30); phrase > 0; --phrase) {
            ThaiWords(w, w.Between(2, 8));
            if (w.Chance(0.1)) {
                w.Any(kPunctuation);
            }
            w.Add(" ");
        }
        w.Add("\n");
    }
    return w.Take();
}

std::string ThaiPage(std::size_t size)
{
    return Pages(size, ThaiWords, true);
}

std::string AsciiMarkup(std::size_t size)
{
    return Pages(size, EnglishWords, false);
}

std::string LineFeeds(std::size_t size)
{
    return std::string(size, '\n');
}

std::string AmpersandAndLessThanRuns(std::size_t size)
{
    constexpr std::array<std::string_view, 5> kPieces = {"&", "<", "<meta", "&#3585", "&iexcl"};
    Writer w(size);
    while (!w.Full()) {
        const std::string_view piece = kPieces[w.Pick(kPieces.size())];
        // A run repeats one piece 1 to 64 times, so "&#3585" can fill 384 bytes; it and "&iexcl"
        // have no closing semicolon.
        for (std::size_t i = w.Between(1, 64); i > 0; --i) {
            w.Add(piece);
        }
    }
    return w.Take();
}

std::string InvalidUtf8(std::size_t size)
{
    constexpr std::array<std::string_view, 14> kPieces = {
        "\xE0", "\xE0\xB8", "\xE0\xB9", "\xC2", "\xE2\x80", "\xEF\xA3", "\xB8", "\x81", "\xFF",
        "\xFE", "\xE0\xB8\xBB", "\xE0\xB9\x9C", "\xC2\xA9", "\xF0\x9F\x98",
    };
    Writer w(size);
    while (!w.Full()) {
        // Half the rounds add one listed fragment, the rest 1 to 16 random bytes from 0x80 to
        // 0xFF. No piece holds an ASCII byte, so the text has no line ends.
        if (w.Chance(0.5)) {
            w.Any(kPieces);
        } else {
            for (std::size_t i = w.Between(1, 16); i > 0; --i) {
                w.Add(std::string(1, static_cast<char>(0x80 + w.Pick(0x80))));
            }
        }
    }
    return w.Take();
}

} // namespace zererod::bench
