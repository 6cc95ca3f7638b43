#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "engine/charset_declarations.h"
#include "engine/converter.h"
#include "engine/web_converter.h"
#include "tests/support/levels.h"

namespace zererod::engine {
namespace {

const std::uint8_t* Data(std::string_view s)
{
    return reinterpret_cast<const std::uint8_t*>(s.data());
}

std::string Convert(std::string_view page, TranscodeStats* stats = nullptr)
{
    VectorSink sink;
    ConvertWebPage(Data(page), page.size(), sink, stats);
    return std::string(sink.Bytes().begin(), sink.Bytes().end());
}

// Through the streaming converter, `chunk` bytes a call.
std::string Streamed(std::string_view page, std::size_t chunk, TranscodeStats* stats = nullptr,
                     ScanLevel level = BestScanLevel())
{
    VectorSink sink(7); // a small sink, so that the bulk path's reservations are tried too
    WebConverter converter(true, level);
    std::size_t at = 0;
    do {
        const std::size_t take = std::min(chunk, page.size() - at);
        // An exact copy, so that a sanitizer sees any read past the chunk.
        const std::vector<std::uint8_t> piece(page.begin() + static_cast<std::ptrdiff_t>(at),
                                              page.begin() + static_cast<std::ptrdiff_t>(at + take));
        at += take;
        converter.Convert(piece.data(), piece.size(), at == page.size(), sink, stats);
    } while (at < page.size());
    return std::string(sink.Bytes().begin(), sink.Bytes().end());
}

constexpr std::string_view kDeclared = "<meta charset=utf-8>";
constexpr std::string_view kRewritten = "<meta charset=windows-874>";

// A page fragment after a declaration, so that nothing is inserted.
std::string Body(std::string_view body, TranscodeStats* stats = nullptr)
{
    const std::string output = Convert(std::string(kDeclared) + std::string(body), stats);
    EXPECT_EQ(output.substr(0, kRewritten.size()), kRewritten);
    return output.substr(kRewritten.size());
}

struct Case {
    const char* what;
    std::string_view input;
    std::string_view output;
    std::uint64_t not_kept = 0;
};

TEST(WebConverterTest, WritesEachCharacterAsItsPlaceInThePageAllows)
{
    const Case cases[] = {
        {"Thai letters and digits", "\xE0\xB8\x81\xE0\xB9\x9B\xE0\xB8\xBF", "\xA1\xFB\xDF"},
        {"the marks of the code page", "\xE2\x82\xAC\xE2\x80\xA6\xE2\x80\x98\xE2\x80\x99\xE2\x80\x9C\xE2\x80\x9D"
                                       "\xE2\x80\xA2\xE2\x80\x93\xE2\x80\x94\xC2\xA0",
         "\x80\x85\x91\x92\x93\x94\x95\x96\x97\xA0"},
        {"C1 controls the code page reads back", "\xC2\x81\xC2\x9F", "\x81\x9F"},
        // Their references read as those marks too: nothing keeps them
        // in text or attribute values, a script's escape does.
        {"C1 controls it reads as other marks", "\xC2\x80\xC2\x85\xC2\x91", "&#128;&#133;&#145;", 3},
        {"... in an attribute value, after other references", "<a title='\xC2\xA9\xC2\xA9\xC2\xA9\xC2\x97'>",
         "<a title='&#169;&#169;&#169;&#151;'>", 1},
        {"... and in a script, where an escape keeps them", "<script>'\xC2\x80\xC2\x97'</script>",
         "<script>'\\u0080\\u0097'</script>"},
        // A script reading a custom property gets its text as written.
        {"custom properties", "<style>p{--a:'\xC3\xA9';--\xE0\xB8\x81-b: x(\xC3\xA9;\xC3\xA9) \xC3\xA9;color:red}"
         ".x:hover{content:'\xC3\xA9'} --c:\xC3\xA9</style>",
         "<style>p{--a:'\\E9 ';--\xA1-b: x(\\E9 ;\\E9 ) \\E9 ;color:red}.x:hover{content:'\\E9 '} --c:\\E9 </style>",
         5},
        {"outside the code page", "\xC2\xA9 \xF0\x9F\x98\x80 \xE0\xB8\xBB \xEF\xA3\x81 \xE2\x80\x8B",
         "&#169; &#128512; &#3643; &#63681; &#8203;"},
        {"references stay as written", "&copy;&#169;&nbsp;&#3585;&#xE01;&eacute", "&copy;&#169;&nbsp;&#3585;&#xE01;&eacute"},
        {"Ctrl-Z is a character like any other", "a\x1A" "b", "a\x1A" "b"},
        {"attribute values", "<a title=\"\xC2\xA9\" alt='\xC3\xA9' x=\xC3\xA9>",
         "<a title=\"&#169;\" alt='&#233;' x=&#233;>"},
        {"title and textarea take references", "<title>\xC3\xA9</title><textarea>\xC3\xA9</textarea>",
         "<title>&#233;</title><textarea>&#233;</textarea>"},
        {"names take nothing", "<p\xC3\xA9 data-\xC3\xA9=1>", "<p&#233; data-&#233;=1>", 2},
        {"comments take nothing", "<!-- \xC3\xA9 \xE0\xB8\x81 -->\xC3\xA9", "<!-- &#233; \xA1 -->&#233;", 1},
        {"a comment ends as browsers end it", "<!-->\xC3\xA9<!--->\xC3\xA9<!--!>\xC3\xA9-->\xC3\xA9",
         "<!-->&#233;<!--->&#233;<!--!>&#233;-->&#233;", 1},
        {"doctype and bogus comments", "<!DOCTYPE \xC3\xA9><?\xC3\xA9>", "<!DOCTYPE &#233;><?&#233;>", 2},
        {"raw text elements", "<xmp>\xC3\xA9</xmp><noscript>\xC3\xA9</noscript>\xC3\xA9",
         "<xmp>&#233;</xmp><noscript>&#233;</noscript>&#233;", 2},
        {"script strings and templates",
         "<script>s=\"\xC3\xA9\xF0\x9F\x98\x80\"+'\xC3\xA9'+`\xC3\xA9${ {a:'\xC3\xA9'}.a }\xC3\xA9`</script>",
         "<script>s=\"\\u00E9\\uD83D\\uDE00\"+'\\u00E9'+`\\u00E9${ {a:'\\u00E9'}.a }\\u00E9`</script>"},
        {"an escaped character in a script string", "<script>s=\"\\\xC3\xA9\"</script>", "<script>s=\"\\u00E9\"</script>"},
        {"regular expressions, but not a division",
         "<script>r=/\xC3\xA9[/]/u; x=a/2; y=(b)/2/'\xC3\xA9'</script>",
         "<script>r=/\\u00E9[/]/u; x=a/2; y=(b)/2/'\\u00E9'</script>"},
        {"a regular expression after if (...) and the like, a division after other parentheses",
         "<script>if (a) /\xC3\xA9/.test(s); while ((b)) /\xC3\xA9/; x = (f(c) / 2) / d[0] / \xC3\xA9</script>",
         "<script>if (a) /\\u00E9/.test(s); while ((b)) /\\u00E9/; x = (f(c) / 2) / d[0] / \\u{E9}</script>"},
        {"a division after an object, a regular expression after a block",
         "<script>x = {a: {}} / 2 / \xC3\xA9; y = [{}] => {} /\xC3\xA9/; if (a) {} /\xC3\xA9/;"
         " z = `${ {} / \xC3\xA9 }`</script>",
         "<script>x = {a: {}} / 2 / \\u{E9}; y = [{}] => {} /\\u00E9/; if (a) {} /\\u00E9/;"
         " z = `${ {} / \\u{E9} }`</script>"},
        {"a division after a postfix increment or decrement",
         "<script>a++ / \xC3\xA9; b-- / \xC3\xA9; c = ++/\xC3\xA9/</script>",
         "<script>a++ / \\u{E9}; b-- / \\u{E9}; c = ++/\\u00E9/</script>"},
        {"--> at a line start, after white space and comments, is a comment to the line end",
         "<script>--> \xC3\xA9 /*\n \t/* */ /**/--> \xC3\xA9 `\n/*\n*/ --> \xC3\xA9 '\n'\xC3\xA9'</script>",
         "<script>--> &#233; /*\n \t/* */ /**/--> &#233; `\n/*\n*/ --> &#233; '\n'\\u00E9'</script>", 3},
        {"--> elsewhere is a decrement and a comparison",
         "<script>a-->\xC3\xA9; - -> \xC3\xA9; x/--> \xC3\xA9</script>",
         "<script>a-->\\u{E9}; - -> \\u{E9}; x/--> \\u{E9}</script>"},
        {"<!-- is a comment to the line end", "<script>a <!-- \xC3\xA9 `\n'\xC3\xA9'</script>",
         "<script>a <!-- &#233; `\n'\\u00E9'</script>", 1},
        {"script names", "<script>var \xC3\xA9\xF0\x9F\x98\x80=1</script>",
         "<script>var \\u{E9}\\u{1F600}=1</script>"},
        {"script comments and white space",
         "<script>a\xE2\x80\xA8" "b\xE3\x80\x80// \xC3\xA9\n/* \xC3\xA9 */</script>",
         "<script>a\nb // &#233;\n/* &#233; */</script>", 4},
        {"a script ends at its end tag, even in a string", "<script>s=\"</script><p>\xC3\xA9\"",
         "<script>s=\"</script><p>&#233;\""},
        {"a script within a script comment", "<script><!--\n<script></script>'\xC3\xA9'\n--></script>\xC3\xA9",
         "<script><!--\n<script></script>'\\u00E9'\n--></script>&#233;"},
        {"JSON data", "<script type=\"application/ld+json\">{\"a\":\"\xC3\xA9\"}</script>",
         "<script type=\"application/ld+json\">{\"a\":\"\\u00E9\"}</script>"},
        // A form submits in the page's encoding unless it names one: given
        // UTF-8, it submits what it did from the original.
        {"forms that name no encoding",
         "<form action=/s><FORM title=\"\xE0\xB8\x81\" method=post/></form><form\naction='x'\n>",
         "<form action=/s accept-charset=\"utf-8\"><FORM title=\"\xA1\" method=post/ accept-charset=\"utf-8\">"
         "</form><form\naction='x'\n accept-charset=\"utf-8\">"},
        {"forms that name one, and other names", "<form Accept-Charset=''><form accept-charset=big5>"
         "<formx><footer><svg><form></svg>",
         "<form Accept-Charset=''><form accept-charset=big5><formx><footer><svg><form></svg>"},
        // Scripts and style sheets the page loads are read in its encoding
        // unless they name one: the original had them read as UTF-8.
        {"scripts and style sheets loaded without a charset",
         "<script src=a.js></script><SCRIPT SRC='b.js' defer/></script>"
         "<link rel=stylesheet href=a.css><link Rel='Alternate StyleSheet' href=b.css/>",
         "<script src=a.js charset=\"utf-8\"></script><SCRIPT SRC='b.js' defer/ charset=\"utf-8\"></script>"
         "<link rel=stylesheet href=a.css charset=\"utf-8\"><link Rel='Alternate StyleSheet' href=b.css/ "
         "charset=\"utf-8\">"},
        {"... and those that name one, inline scripts, other links",
         "<script src=a.js charset=big5></script><script>1</script><link rel=stylesheet charset=x>"
         "<link rel=icon href=a><link rel=stylesheets><linkx rel=stylesheet><svg><script src=a.js></script></svg>",
         "<script src=a.js charset=big5></script><script>1</script><link rel=stylesheet charset=x>"
         "<link rel=icon href=a><link rel=stylesheets><linkx rel=stylesheet><svg><script src=a.js></script></svg>"},
        {"scripts of other types", "<script type=text/template><b>\xC3\xA9</b></script>",
         "<script type=text/template><b>&#233;</b></script>", 1},
        // Only the JavaScript MIME types as they stand are run; the rest are
        // data blocks, whatever words they hold.
        {"a template named like JavaScript", "<script type=text/x-javascript-template>\xC3\xA9</script>",
         "<script type=text/x-javascript-template>&#233;</script>", 1},
        {"a JavaScript type with a parameter", "<script type='text/javascript; charset=utf-8'>'\xC3\xA9'</script>",
         "<script type='text/javascript; charset=utf-8'>'&#233;'</script>", 1},
        {"a JavaScript type in capitals", "<script type=' TEXT/JavaScript1.5 '>'\xC3\xA9'</script>",
         "<script type=' TEXT/JavaScript1.5 '>'\\u00E9'</script>"},
        {"an import map, JSON", "<script type=importmap>{\"imports\":{\"caf\xC3\xA9\":\"/a\"}}</script>",
         "<script type=importmap>{\"imports\":{\"caf\\u00E9\":\"/a\"}}</script>"},
        {"speculation rules, JSON", "<script type=speculationrules>[\"/\xF0\x9F\x98\x80\"]</script>",
         "<script type=speculationrules>[\"/\\uD83D\\uDE00\"]</script>"},
        {"JSON with a parameter", "<script type='application/json;charset=utf-8'>\"\xC3\xA9\"</script>",
         "<script type='application/json;charset=utf-8'>\"\\u00E9\"</script>"},
        {"style sheets", "<style>p::after{content:\"\xC3\xA9\\\xC3\xA9\"} .\xC3\xA9{} /* \xC3\xA9 */</style>",
         "<style>p::after{content:\"\\E9 \\E9 \"} .\\E9 {} /* &#233; */</style>", 1},
        {"svg CDATA sections", "<svg><![CDATA[\xC3\xA9]]></svg><![CDATA[\xC3\xA9]]>",
         "<svg><![CDATA[]]>&#233;<![CDATA[]]></svg><![CDATA[&#233;]]>", 1},
        {"svg left by an HTML element", "<svg><p><style>.\xC3\xA9{}</style>",
         "<svg><p><style>.\\E9 {}</style>"},
        {"HTML again inside svg's foreignObject, desc and title",
         "<svg><foreignObject><script>'\xC3\xA9'</script><style>.\xC3\xA9{}</style></foreignObject>"
         "<desc><style>.\xC3\xA9{}</style></desc><title><script>'\xC3\xA9'</script></title>"
         "<script>'\xC3\xA9'</script></svg>",
         "<svg><foreignObject><script>'\\u00E9'</script><style>.\\E9 {}</style></foreignObject>"
         "<desc><style>.\\E9 {}</style></desc><title><script>'\\u00E9'</script></title>"
         "<script>'&#233;'</script></svg>"},
        {"HTML again inside math's mi and an annotation-xml of HTML, not in mglyph or other annotations",
         "<math><mi><script>'\xC3\xA9'</script><mglyph><script>'\xC3\xA9'</script></mglyph></mi>"
         "<annotation-xml encoding=Text/HTML><style>.\xC3\xA9{}</style></annotation-xml>"
         "<annotation-xml encoding=' text/html'><style>.\xC3\xA9{}</style></annotation-xml></math>",
         "<math><mi><script>'\\u00E9'</script><mglyph><script>'&#233;'</script></mglyph></mi>"
         "<annotation-xml encoding=Text/HTML><style>.\\E9 {}</style></annotation-xml>"
         "<annotation-xml encoding=' text/html'><style>.&#233;{}</style></annotation-xml></math>"},
        {"HTML elements in a foreignObject leave the svg open",
         "<svg><foreignObject><p><div></div></p></foreignObject><style>.\xC3\xA9{}</style></svg>"
         "<style>.\xC3\xA9{}</style>",
         "<svg><foreignObject><p><div></div></p></foreignObject><style>.&#233;{}</style></svg>"
         "<style>.\\E9 {}</style>"},
        {"an end tag of a foreignObject with HTML still open inside is ignored",
         "<svg><foreignObject><div></foreignObject><style>.\xC3\xA9{}</style></div></foreignObject>"
         "<style>.\xC3\xA9{}</style></svg>",
         "<svg><foreignObject><div></foreignObject><style>.\\E9 {}</style></div></foreignObject>"
         "<style>.&#233;{}</style></svg>"},
        {"a font tag leaves svg with color, face or size only",
         "<svg><font><style>.\xC3\xA9{}</style></font><font Size=2><style>.\xC3\xA9{}</style>",
         "<svg><font><style>.&#233;{}</style></font><font Size=2><style>.\\E9 {}</style>"},
        {"CDATA sections where a foreign element is the current one only",
         "<svg><foreignObject><![CDATA[\xC3\xA9]]><p><![CDATA[\xC3\xA9]]></p></foreignObject></svg>",
         "<svg><foreignObject><![CDATA[]]>&#233;<![CDATA[]]><p><![CDATA[&#233;]]></p></foreignObject></svg>", 1},
        {"plain text to the end", "<plaintext></plaintext>\xC3\xA9", "<plaintext></plaintext>&#233;", 1},
        {"broken UTF-8 shows U+FFFD wherever it stands",
         "\xE0\xB8x\xF0\x9F\x98<\xFF<!--\xC3-->\xED\xA0\x80",
         "&#65533;x&#65533;<&#65533;<!--\xDB-->&#65533;&#65533;&#65533;"},
    };
    for (const Case& c : cases) {
        TranscodeStats stats;
        EXPECT_EQ(Body(c.input, &stats), c.output) << c.what;
        EXPECT_EQ(stats.not_kept, c.not_kept) << c.what;
    }
}

// The browser encodes a query's characters outside ASCII in the page's
// encoding (é as `%26%23233%3B` from Windows-874), and its path and fragment
// in UTF-8: the query's are written as the UTF-8 percent escapes the
// original page made it send, references to them included.
TEST(WebConverterTest, WritesAUrlQueryAsTheOriginalPageMadeItSent)
{
    const std::string thai = "\xE0\xB9\x84\xE0\xB8\x97\xE0\xB8\xA2"; // ไทย
    const std::string sent = "%E0%B9%84%E0%B8%97%E0%B8%A2";
    const struct {
        const char* what;
        std::string input;
        std::string output;
    } cases[] = {
        {"Thai in a query", "<a href=\"/search?q=" + thai + "\">", "<a href=\"/search?q=" + sent + "\">"},
        {"other characters, unquoted", "<a href=?e=\xC3\xA9&s=\xF0\x9F\x98\x80>",
         "<a href=?e=%C3%A9&s=%F0%9F%98%80>"},
        {"broken UTF-8 as the U+FFFD it shows", "<img src='x?a=\xFF'>", "<img src='x?a=%EF%BF%BD'>"},
        {"the path and the fragment as characters", "<a HREF=\"/" + thai + "?" + thai + "#" + thai + "\">",
         "<a HREF=\"/\xE4\xB7\xC2?" + sent + "#\xE4\xB7\xC2\">"},
        {"numeric references to characters outside ASCII",
         "<a href=\"?a=&#233;&#xE44;x&#3652&#65;&amp;&#128;&#0;\">",
         "<a href=\"?a=%C3%A9%E0%B9%84x%E0%B9%84&#65;&amp;%E2%82%AC%EF%BF%BD\">"},
        {"schemes that send their query in UTF-8",
         "<a href=\"mailto:a@b?s=" + thai + "\"><a href='javascript:f(\"?" + thai + "\")'><a href=\"ws://h/?" +
             thai + "\">",
         "<a href=\"mailto:a@b?s=\xE4\xB7\xC2\"><a href='javascript:f(\"?\xE4\xB7\xC2\")'><a href=\"ws://h/?"
         "\xE4\xB7\xC2\">"},
        {"schemes that send it in the page's encoding",
         "<a href=\" HTTPS://h/?" + thai + "\"><a href=\"file:///x?" + thai + "\">",
         "<a href=\" HTTPS://h/?" + sent + "\"><a href=\"file:///x?" + sent + "\">"},
        {"every URL attribute",
         "<form action=\"?" + thai + "\" accept-charset=x><button formaction=\"?" + thai + "\"><video poster=\"?" +
             thai + "\"><q cite=\"?" + thai + "\"><object data=\"?" + thai + "\"><svg><a xlink:href=\"?" + thai +
             "\"><image href=\"?" + thai + "\"/></svg>",
         "<form action=\"?" + sent + "\" accept-charset=x><button formaction=\"?" + sent + "\"><video poster=\"?" +
             sent + "\"><q cite=\"?" + sent + "\"><object data=\"?" + sent + "\"><svg><a xlink:href=\"?" + sent +
             "\"><image href=\"?" + sent + "\"/></svg>"},
        {"other attributes, end tags and text",
         "<p title=\"?" + thai + "\" data=\"?" + thai + "\">?" + thai + "</p href=\"?" + thai + "\">",
         "<p title=\"?\xE4\xB7\xC2\" data=\"?\xE4\xB7\xC2\">?\xE4\xB7\xC2</p href=\"?\xE4\xB7\xC2\">"},
        {"each URL of a srcset",
         "<img srcset=\"a?" + thai + " 1x,b?q=1,c?" + thai + " 2x ,\n d?\xC3\xA9\">",
         "<img srcset=\"a?" + sent + " 1x,b?q=1,c?" + sent + " 2x ,\n d?%C3%A9\">"},
        {"a srcset URL ending in a comma ends its candidate", "<img srcset=\"a?q=1, b?" + thai + "\">",
         "<img srcset=\"a?q=1, b?" + sent + "\">"},
        {"the URL of a refresh",
         "<meta http-equiv=Refresh content=\"5; URL='/r?" + thai + "'\"><meta http-equiv=refresh content=\"0 ?" +
             thai + "\">",
         "<meta http-equiv=Refresh content=\"5; URL='/r?" + sent + "'\"><meta http-equiv=refresh content=\"0 ?" +
             sent + "\">"},
        {"meta content that is no refresh URL",
         "<meta name=x content=\"5; ?" + thai + "\"><meta http-equiv=refresh content=\"?" + thai + "\">",
         "<meta name=x content=\"5; ?\xE4\xB7\xC2\"><meta http-equiv=refresh content=\"?\xE4\xB7\xC2\">"},
        // Named references as browsers read them in an attribute value:
        // the longest of HTML's names; a legacy one also without `;`, but
        // not before `=`, a letter or a digit.
        {"named references to characters outside ASCII",
         "<a href=\"/&eacute;?a=&eacute;&b=&eacute&c=&eacutex&d=&copy=2&e=&not;&f=&notin;&g=&amp;&nbsp;&Eacute;"
         "&h=&EACUTE;&i=&iexcl#&eacute;\">",
         "<a href=\"/&eacute;?a=%C3%A9&b=%C3%A9&c=&eacutex&d=&copy=2&e=%C2%AC&f=%E2%88%89&g=&amp;%C2%A0%C3%89"
         "&h=&EACUTE;&i=%C2%A1#&eacute;\">"},
        {"named references past HTML's Latin-1 ones",
         "<a href=\"?a=&hellip;&b=&nbsp;&c=&euro;x&d=&yuml&e=&COPY;&f=&ThinSpace;&g=&rarr;"
         "&h=&CounterClockwiseContourIntegral;\">",
         "<a href=\"?a=%E2%80%A6&b=%C2%A0&c=%E2%82%ACx&d=%C3%BF&e=%C2%A9&f=%E2%80%89&g=%E2%86%92"
         "&h=%E2%88%B3\">"},
        // Both characters of a name of two; an ASCII one as it stands in
        // the attribute value either way (a `>` would end an unquoted one).
        {"names of two characters",
         "<a href=\"?a=&NotEqualTilde;&b=&nvlt;&c=&fjlig;\"><a href=?&nvgt;>",
         "<a href=\"?a=%E2%89%82%CC%B8&b=&#60;%E2%83%92&c=&fjlig;\"><a href=?&#62;%E2%83%92>"},
        {"a legacy name before letters or digits, names without their ;, and unknown names",
         "<a href=\"?a=&notx=1&b=&not1&c=&notin&d=&not;in&e=&rarr&f=&foo;&g=&Hellip;&h=&hellipx;&i=&quest;"
         "&j=&CounterClockwiseContourIntegralX;\">",
         "<a href=\"?a=&notx=1&b=&not1&c=&notin&d=%C2%ACin&e=&rarr&f=&foo;&g=&Hellip;&h=&hellipx;&i=&quest;"
         "&j=&CounterClockwiseContourIntegralX;\">"},
        {"names cut by the end of the value",
         "<a href=\"?&hellip\"><a href='?&nbsp'><a href=?&not><img srcset=\"a?&euro 1x, b?&euro; 2x\">"
         "<meta http-equiv=refresh content=\"0;url=/r?&hellip;&nbsp\">",
         "<a href=\"?&hellip\"><a href='?%C2%A0'><a href=?%C2%AC><img srcset=\"a?&euro 1x, b?%E2%82%AC 2x\">"
         "<meta http-equiv=refresh content=\"0;url=/r?%E2%80%A6%C2%A0\">"},
        {"references at a URL's end",
         "<img srcset=\"a?&eacute 1x, b?&#233 2x\"><a href=?&copy><a href='?&copy'>",
         "<img srcset=\"a?%C3%A9 1x, b?%C3%A9 2x\"><a href=?%C2%A9><a href='?%C2%A9'>"},
        {"each URL of a ping", "<a ping=\"a?" + thai + "  b?q=1&eacute;\tc\"><AREA PING=?" + thai + ">",
         "<a ping=\"a?" + sent + "  b?q=1%C3%A9\tc\"><AREA PING=?" + sent + ">"},
        {"background, longdesc",
         "<body background=\"?" + thai + "\"><table background=\"?" + thai + "\"><tr background=?" + thai +
             "><td background=\"?" + thai + "\"><img longdesc=\"?" + thai + "\"><iframe longdesc=\"?" + thai +
             "\"></iframe>",
         "<body background=\"?" + sent + "\"><table background=\"?" + sent + "\"><tr background=?" + sent +
             "><td background=\"?" + sent + "\"><img longdesc=\"?" + sent + "\"><iframe longdesc=\"?" + sent +
             "\"></iframe>"},
        {"attributes no browser resolves there",
         "<div background=\"?" + thai + "\"><a longdesc=\"?" + thai + "\"><p ping=\"?" + thai +
             "\"><html manifest=\"?" + thai + "\"><b itemtype=\"?" + thai + "\">",
         "<div background=\"?\xE4\xB7\xC2\"><a longdesc=\"?\xE4\xB7\xC2\"><p ping=\"?\xE4\xB7\xC2\">"
         "<html manifest=\"?\xE4\xB7\xC2\"><b itemtype=\"?\xE4\xB7\xC2\">"},
        // The content is held until the tag's end says whether it is a
        // refresh; browsers take the first http-equiv.
        {"a refresh whose content comes first",
         "<meta content=\"5; url=/r?" + thai + "&eacute;\" http-equiv=\"refresh\"><META CONTENT = '0;?" + thai +
             "' name=x HTTP-EQUIV = Refresh><meta http-equiv=refresh http-equiv=x content=\"0;?" + thai + "\">",
         "<meta content=\"5; url=/r?" + sent + "%C3%A9\" http-equiv=\"refresh\"><META CONTENT = '0;?" + sent +
             "' name=x HTTP-EQUIV = Refresh><meta http-equiv=refresh http-equiv=x content=\"0;?" + sent + "\">"},
        {"content before another http-equiv, or none",
         "<meta content=\"0;?" + thai + "&eacute;\" http-equiv=x http-equiv=refresh><meta content=\"0;?" + thai +
             "\xC3\xA9\" name=y>",
         "<meta content=\"0;?\xE4\xB7\xC2&eacute;\" http-equiv=x http-equiv=refresh><meta content=\"0;?"
         "\xE4\xB7\xC2&#233;\" name=y>"},
        {"a content too long to be held goes out as it came",
         "<meta content=\"0;?" + thai + std::string(4100, 'x') + "\" http-equiv=refresh>",
         "<meta content=\"0;?\xE4\xB7\xC2" + std::string(4100, 'x') + "\" http-equiv=refresh>"},
        // Chromium resolves these in the page's encoding (Firefox always in
        // UTF-8); escapes standing for such characters are read into the URL.
        {"url() in a style element",
         "<style>a { b: url(/x?q=" + thai + "&e=\xC3\xA9#" + thai + ") }\nc { d: URL( \"?q=\\E44 \\e9x\\41 z\\\xC3\xA9\" ) }"
         "</style>",
         "<style>a { b: url(/x?q=" + sent + "&e=%C3%A9#\xE4\xB7\xC2) }\nc { d: URL( \"?q=%E0%B9%84%C3%A9x\\41 z%C3%A9\" ) }"
         "</style>"},
        {"strings that are URLs: after @import, in image-set()",
         "<style>@import \"a?" + thai + "\"; @IMPORT'b?" + thai + "'; x { y: image-set(\"c?" + thai + "\" 1x, \"d?" +
             thai + "\" type(\"e?" + thai + "\")); z: \"f?" + thai + "\" } @importx \"g?" + thai + "\"</style>",
         "<style>@import \"a?" + sent + "\"; @IMPORT'b?" + sent + "'; x { y: image-set(\"c?" + sent + "\" 1x, \"d?" +
             sent + "\" type(\"e?\xE4\xB7\xC2\")); z: \"f?\xE4\xB7\xC2\" } @importx \"g?\xE4\xB7\xC2\"</style>"},
        {"what holds no query of a url()",
         "<style>a { b: url(data:x?" + thai + "); c: url(/" + thai + "?\\41); content: \"url(?" + thai +
             ")\" } /* url(?" + thai + ") */ myurl(?" + thai + ") e { f: url(?&hellip;) }</style><p style=\"b: url(?" +
             thai + ")\">",
         "<style>a { b: url(data:x?\xE4\xB7\xC2); c: url(/\xE4\xB7\xC2?\\41); content: \"url(?\xE4\xB7\xC2)\" } "
         "/* url(?\xE4\xB7\xC2) */ myurl(?\xE4\xB7\xC2) e { f: url(?&hellip;) }</style><p style=\"b: url(?\xE4\xB7\xC2)\">"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Body(c.input), c.output) << c.what;
        const std::string page = std::string(kDeclared) + std::string(3000, 'a') + c.input;
        for (const ScanLevel level : {ScanLevel::kPortable, BestScanLevel()}) {
            // A few bytes at a time, and whole, where the bulk path takes
            // tags in ASCII as they are.
            for (const std::size_t chunk : {std::size_t{3}, page.size()}) {
                EXPECT_EQ(Streamed(page, chunk, nullptr, level), std::string(kRewritten) + std::string(3000, 'a') + c.output)
                    << c.what << ", chunk " << chunk;
            }
        }
    }
}

TEST(WebConverterTest, RewritesEveryDeclarationAndOnlyDeclarations)
{
    const Case cases[] = {
        {"meta charset", "<meta charset=\"UTF-8\">", "<meta charset=\"windows-874\">"},
        {"upper case, self-closing", "<META CHARSET='utf-8' />", "<META CHARSET='windows-874' />"},
        {"among other attributes", "<meta data-x=\"charset=utf-8\" charset=utf8>",
         "<meta data-x=\"charset=utf-8\" charset=windows-874>"},
        {"http-equiv", "<meta http-equiv=\"Content-Type\" content=\"text/html; charset=UTF-8\" />",
         "<meta http-equiv=\"Content-Type\" content=\"text/html; charset=windows-874\" />"},
        {"http-equiv after content", "<META CONTENT='text/html;charset=\"utf-8\"' HTTP-EQUIV=content-type>",
         "<META CONTENT='text/html;charset=\"windows-874\"' HTTP-EQUIV=content-type>"},
        {"the XML declaration", "<?xml version=\"1.0\" encoding=\"UTF-8\"?><meta charset=utf-8>",
         "<?xml version=\"1.0\" encoding=\"windows-874\"?><meta charset=windows-874>"},
    };
    for (const Case& c : cases) {
        TranscodeStats stats;
        EXPECT_EQ(Convert(c.input, &stats), c.output) << c.what;
        EXPECT_EQ(stats.inserted_declarations, 0u) << c.what;
    }
    const std::string look_alikes =
        "<!-- <meta charset=utf-8> --><script>'<meta charset=utf-8>'</script><p>&lt;meta charset=utf-8></p>"
        "<meta http-equiv=refresh content=\"0; charset=utf-8\"><title><meta charset=utf-8></title>";
    EXPECT_EQ(Body(look_alikes), look_alikes);
}

TEST(WebConverterTest, InsertsADeclarationWhereBrowsersFindIt)
{
    const std::string meta(kInsertedDeclaration);
    struct Insertion {
        const char* what;
        std::string input;
        std::string output;
    };
    const Insertion cases[] = {
        {"after head", "<!DOCTYPE html><html><head><title>x</title>", "<!DOCTYPE html><html><head>" + meta},
        {"after html", "<!DOCTYPE html>\n<html lang=th><p>x", "<!DOCTYPE html>\n<html lang=th>" + meta},
        {"after the doctype", "<!-- c --><!DOCTYPE html><p>x", "<!-- c --><!DOCTYPE html>" + meta},
        {"at the start", "<p>x", meta},
        {"before a look-alike a browser would take", "<script>'<meta charset=utf-8>'</script><head>", meta},
    };
    for (const Insertion& c : cases) {
        TranscodeStats stats;
        const std::string output = Convert(c.input, &stats);
        EXPECT_EQ(output.substr(0, c.output.size()), c.output) << c.what;
        EXPECT_EQ(output.size(), c.input.size() + meta.size()) << c.what;
        EXPECT_EQ(stats.inserted_declarations, 1u) << c.what;
    }
}

TEST(WebConverterTest, ADeclarationPastTheFirstKilobyteIsRewrittenAndOneInsertedInTime)
{
    std::string page = "<!DOCTYPE html><html><head>";
    for (int i = 0; i < 120; ++i) {
        page += "<link rel=x>\n";
    }
    page += "<meta charset=utf-8><p>\xE0\xB8\x81";
    TranscodeStats stats;
    const std::string output = Convert(page, &stats);
    EXPECT_EQ(output.find(kInsertedDeclaration), std::string("<!DOCTYPE html><html><head>").size());
    EXPECT_NE(output.find("<meta charset=windows-874><p>\xA1"), std::string::npos);
    EXPECT_EQ(stats.declarations, 1u);
    EXPECT_EQ(stats.inserted_declarations, 1u);
}

// A doctype past the first kilobyte (a long banner comment, a template's
// blank lines) must still start the page, or browsers lay it out in quirks
// mode: the declaration goes in after <head>, <html> or the doctype then,
// past the kilobyte, and at the start only where no doctype came within
// kMaxHeldStart bytes.
TEST(WebConverterTest, ADeclarationNeverGoesBeforeALateDoctype)
{
    const std::string banner = "<!--" + std::string(1500, '*') + "-->\n";
    const std::string blank(1100, '\n');
    const std::string huge = "<!--" + std::string(70 * 1024, '*') + "-->";
    const struct {
        const char* what;
        std::string input;
        std::string before; // the output up to the declaration
    } cases[] = {
        {"banner, doctype, html, head", banner + "<!DOCTYPE html>\n<html lang=th>\n<head><title>\xE0\xB8\x81",
         banner + "<!DOCTYPE html>\n<html lang=th>\n<head>"},
        {"blank lines, doctype, html", blank + "<!DOCTYPE html><html><p>\xE0\xB8\x81",
         blank + "<!DOCTYPE html><html>"},
        {"blank lines, doctype, text", blank + "<!doctype html>x\xE0\xB8\x81", blank + "<!doctype html>"},
        {"blank lines, doctype, end of page", blank + "<!doctype html>", blank + "<!doctype html>"},
        {"only a comment longer than what is held", huge + "<!DOCTYPE html>", ""},
        {"no doctype: the start, as before", blank + "<p>\xE0\xB8\x81", ""},
    };
    for (const auto& c : cases) {
        TranscodeStats stats;
        const std::string output = Convert(c.input, &stats);
        EXPECT_EQ(output.find(kInsertedDeclaration), c.before.size()) << c.what;
        EXPECT_EQ(output.substr(0, c.before.size()), c.before) << c.what;
        EXPECT_EQ(stats.inserted_declarations, 1u) << c.what;
        for (const std::size_t chunk : {1u, 7u, 1000u}) {
            EXPECT_TRUE(Streamed(c.input, chunk) == output) << c.what << ", " << chunk << " bytes a call";
        }
    }
}

TEST(WebConverterTest, FormsMaySubmitInThePageEncodingInstead)
{
    const std::string page = "<meta charset=utf-8><form action=/s><p>\xE0\xB8\x81</form>";
    for (const std::size_t chunk : {1u, 4096u}) {
        VectorSink sink;
        WebConverter converter;
        converter.SubmitFormsInPageEncoding();
        for (std::size_t at = 0; at < page.size(); at += chunk) {
            const std::size_t take = std::min(chunk, page.size() - at);
            converter.Convert(Data(page) + at, take, at + take == page.size(), sink);
        }
        EXPECT_EQ(std::string(sink.Bytes().begin(), sink.Bytes().end()),
                  "<meta charset=windows-874><form action=/s><p>\xA1</form>");
    }
}

TEST(WebConverterTest, APageInWindows874GoesThroughUnchanged)
{
    for (const std::string_view page : {
             std::string_view("<meta charset=\"tis-620\"><p>\xA1\xFF\xC3\xA9"),
             std::string_view("<html><head><META HTTP-EQUIV=\"Content-Type\" CONTENT=\"text/html; "
                              "charset=windows-874\">\xE0\xB8"),
             std::string_view("<!-- x --><meta charset=' ISO-8859-11 '>\xC2\xA9"),
         }) {
        TranscodeStats stats;
        EXPECT_EQ(Convert(page, &stats), page);
        EXPECT_TRUE(stats.copied_unchanged);
    }
}

// What browsers find before and while they read a page: `<!-->` and
// `<!--->` are whole comments (the dashes of the opening count), and a
// declaration in the head past the first kilobyte still counts while only
// elements of the head came before it.
TEST(WebConverterTest, FindsTheDeclarationsBrowsersHonour)
{
    const std::string padding = "<!--" + std::string(1100, 'x') + "-->";
    const struct {
        const char* what;
        std::string page;
        bool in_prescan;
        bool in_head;
    } cases[] = {
        {"after <!-->", "<!--><meta charset=tis-620>", true, true},
        {"after <!--->", "<!---><meta charset=tis-620>", true, true},
        {"inside a real comment", "<!-- <meta charset=tis-620> -->", false, false},
        {"late, in the head", "<head><title>a<b</title>" + padding + "<script>if (a<b) x()</script>"
                              "<meta charset=tis-620>", false, true},
        {"late, after a body element", "<head>" + padding + "<p><meta charset=tis-620>", false, false},
        {"late, after </head>", "<head>" + padding + "</head><meta charset=tis-620>", false, false},
        {"a body element within the kilobyte", "<p>x</p><meta charset=tis-620>", true, true},
    };
    for (const auto& c : cases) {
        const PrescanResult early = Prescan(Data(c.page), std::min(c.page.size(), kPrescanBytes));
        const PrescanResult late = PrescanHead(Data(c.page), c.page.size());
        EXPECT_EQ(early.found && early.kind == LabelKind::kWindows874, c.in_prescan) << c.what;
        EXPECT_EQ(late.found && late.kind == LabelKind::kWindows874, c.in_head) << c.what;
    }
}

// A page in Thai code is told from UTF-8 with a stray byte: its broken bytes
// outnumber the well-formed ones and read as Thai in Windows-874.
TEST(WebConverterTest, TellsAPageInThaiCodeFromBrokenUtf8)
{
    const struct {
        const char* what;
        std::string_view bytes;
        bool complete;
        bool thai;
    } cases[] = {
        {"Thai code", "<p>\xC0\xD2\xC9\xD2\xE4\xB7\xC2 \x93\xA1\x94</p>", true, true},
        {"Thai code, one letter", "<p>\xA1</p>", true, true},
        {"UTF-8 Thai", "<p>\xE0\xB8\x81\xE0\xB8\x82</p>", true, false},
        {"UTF-8 Thai with a stray byte", "<p>\xE0\xB8\x81\xE0\xB8\x82\xA1</p>", true, false},
        {"Latin-1, not Thai", "<p>caf\xE9 na\xEFve \xFC\xFE\xFF</p>", true, false},
        {"ASCII", "<p>a</p>", true, false},
        {"a character cut by the end of the window", "<p>\xE0\xB8", false, false},
        {"... which at the end of the page is broken", "<p>\xE0\xB8", true, true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ReadsAsLegacyThai(Data(c.bytes), c.bytes.size(), c.complete), c.thai) << c.what;
    }
}

// A browser reads a page that starts with a UTF-8 byte-order mark as UTF-8,
// whatever it declares; a second mark is then a character, U+FEFF, which
// windows-874 lacks. The caller drops the first mark and says so.
TEST(WebConverterTest, APageAfterAByteOrderMarkIsConvertedWhateverItDeclares)
{
    const struct {
        const char* what;
        std::string_view after_mark;
        std::string_view output;
    } cases[] = {
        {"one mark", "<meta charset=\"windows-874\">\xE0\xB9\x84\xE0\xB8\x97\xE0\xB8\xA2",
         "<meta charset=\"windows-874\">\xE4\xB7\xC2"},
        {"two marks", "\xEF\xBB\xBF<meta charset=\"windows-874\">\xE0\xB9\x84",
         "&#65279;<meta charset=\"windows-874\">\xE4"},
        {"a TIS-620 declaration in the http-equiv form",
         "<meta http-equiv=content-type content=\"text/html; charset=tis-620\">\xC2\xA9",
         "<meta http-equiv=content-type content=\"text/html; charset=windows-874\">&#169;"},
    };
    for (const auto& c : cases) {
        for (const std::size_t chunk : {std::size_t{1}, c.after_mark.size()}) {
            VectorSink sink;
            WebConverter converter;
            converter.AfterByteOrderMark();
            TranscodeStats stats;
            for (std::size_t at = 0; at < c.after_mark.size(); at += chunk) {
                const std::size_t take = std::min(chunk, c.after_mark.size() - at);
                converter.Convert(Data(c.after_mark.substr(at, take)), take, at + take == c.after_mark.size(), sink,
                                  &stats);
            }
            EXPECT_EQ(std::string(sink.Bytes().begin(), sink.Bytes().end()), c.output) << c.what << ", " << chunk;
            EXPECT_FALSE(stats.copied_unchanged) << c.what;
            EXPECT_FALSE(converter.CopiesUnchanged()) << c.what;
        }
    }
}

const std::string& SamplePage()
{
    static const std::string page = [] {
        std::string p = "<!DOCTYPE html>\n<html lang=\"th\">\n<head>\n<title>\xE0\xB8\x82\xE0\xB9\x88\xE0\xB8\xB2"
                        "\xE0\xB8\xA7 \xC2\xA9 \xF0\x9F\x98\x80</title>\n";
        for (int i = 0; i < 40; ++i) {
            p += "<link rel=\"preload\" href=\"/a/" + std::to_string(i) + ".css\">\n";
        }
        p += "<meta charset=\"utf-8\">\n<style>a::before{content:\"\xE2\x86\x90\"}</style>\n</head>\n<body>\n";
        for (int i = 0; i < 60; ++i) {
            p += "<p class=\"x\" title=\"\xE0\xB8\x81\xC2\xA9\">\xE0\xB8\xAA\xE0\xB8\xA7\xE0\xB8\xB1\xE0\xB8\xAA"
                 "\xE0\xB8\x94\xE0\xB8\xB5 &copy; \xE2\x80\x9C\xC3\xA9\xE2\x80\x9D \xE0\xB8 <!-- \xE2\x84\xA2 -->"
                 "abcdefghijklmnopqrstuvwxyz0123456789</p>\n";
        }
        p += "<script>var s = \"\xE0\xB8\x81\xF0\x9F\x98\x80\"; // \xE2\x84\xA2\nif (a / 2 > 1) s = `${s}\xC3\xA9`;"
             "</script>\n</body>\n</html>\n";
        return p;
    }();
    return page;
}

TEST(WebConverterTest, GivesTheSameBytesAndCountsHoweverThePageIsCut)
{
    const std::string& page = SamplePage();
    TranscodeStats whole_stats;
    const std::string whole = Convert(page, &whole_stats);
    for (const std::size_t chunk : {std::size_t{1}, std::size_t{2}, std::size_t{3}, std::size_t{31},
                                    std::size_t{1000}, std::size_t{4096}, page.size()}) {
        TranscodeStats stats;
        EXPECT_EQ(Streamed(page, chunk, &stats), whole) << chunk;
        EXPECT_EQ(Streamed(page, chunk), whole) << chunk;
        EXPECT_EQ(stats.characters, whole_stats.characters) << chunk;
        EXPECT_EQ(stats.references, whole_stats.references) << chunk;
        EXPECT_EQ(stats.not_kept, whole_stats.not_kept) << chunk;
        EXPECT_EQ(stats.invalid, whole_stats.invalid) << chunk;
        EXPECT_EQ(stats.line, whole_stats.line) << chunk;
        ASSERT_EQ(stats.first_not_kept.size(), whole_stats.first_not_kept.size());
        for (std::size_t i = 0; i < stats.first_not_kept.size(); ++i) {
            EXPECT_EQ(stats.first_not_kept[i].at.line, whole_stats.first_not_kept[i].at.line);
            EXPECT_EQ(stats.first_not_kept[i].at.column, whole_stats.first_not_kept[i].at.column);
        }
    }
}

class WebConverterAt : public testing::AtEachLevel {};
ZRD_TEST_AT_EACH_LEVEL(WebConverterAt);

// The bulk path's kernels of each level, against the byte-at-a-time path:
// the sample page, and Thai text around every stop the kernels know, at
// every lane of their steps.
TEST_P(WebConverterAt, GivesTheReferenceBytesAndCounts)
{
    std::vector<std::string> pages = {SamplePage()};
    const std::string thai = "\xE0\xB8\x81\xE0\xB9\x80\xE0\xB8\xAA";
    for (const std::string stop : {"<", "&", "\"", "'", "\n", "\xE2\x80\x9C", "\xE0\xB8", "\xC3\xA9"}) {
        std::string page = "<p title=\"" + thai + "\">";
        for (std::size_t lane = 0; lane < 70; ++lane) {
            page += std::string(lane, 'a') + thai + stop + thai + std::string(lane % 7, ' ') + "\n";
        }
        pages.push_back(page + "</p><script>var s = '" + thai + stop + "';</script>" + thai);
    }
    // Markup the bulk path passes whole or hands back, at every offset from
    // the windows its masks cover, after enough text to end the held start.
    const std::string markup[] = {
        "<a href=\"/x/y=1\" title='" + thai + "\"' data-x=a\"b checked>t</a>",
        "<img alt=\"" + thai + "\xC2\xA9\" src=x>",
        "<p =a \"b\"='c' d= \"e\" f=g\"h\">i</p>",
        "<br/><br / ><hr\t/\n>",
        "</div foo=\"bar>baz\">",
        "<!DOCTYPE html><!doctype x\xC3\xA9>",
        "<title>" + thai + " a<b </titlex </title ></TITLE>",
        "<title>\xC2\xA9</title>",
        "<textarea a=\"b\">x</textarea/>",
        "<script src=a.js defer></script><SCRIPT>var a = 1;</Script >",
        "<script>if (a < b) {}</script>",
        "<script>a</scripts>\xC2\xA9</script>",
        "<script>document.write('" + thai + "')</script>",
        "<style>p { color: red }</style><style>p::after { content: '" + thai + "' }</style>",
        "<svg><title>x</title></svg></svg><math></math>",
        "<meta name=x><iframe>y</iframe><xmp>z</xmp><plaintext>",
        "<p title=\"unterminated",
        "<meta charset=\"utf-8\"><META Charset=\"UTF-8\"/><meta charset=\"\"><meta charset=\"a b\">",
        "<meta http-equiv=\"Content-Type\" content=\"text/html; charset=UTF-8\">"
        "<meta http-equiv=\"content-type\" content=\"text/html; charset=\"><meta\ncharset=x_1><meta\r\ncharset=a\r>",
        "<meta name=\"x\" content=\"text/html; charset=utf-8\"><meta charset=\"" + thai + "\">",
        "<form action=\"/s?q=" + thai + "\" method=post/><FORM accept-charset=x></form><footer><formx><fort>",
        // URL queries (one at a time) among tags and text the bulk path takes.
        "<a href=\"/s?q=" + thai + "#" + thai + "\" title=\"" + thai + "\">" + thai + "?" + thai + "</a>",
        "<img alt=\"?" + thai + "\" srcset=\"a?q=1 1x, b?" + thai + "&#233; 2x\" src=x?" + thai + ">",
        "<a href=\"?q=1\">" + thai + "</a><a title=\"x>y\" href=\"?q>" + thai + "\">",
        // References in ASCII queries, which only the one-at-a-time path
        // decodes, among those it leaves.
        "<a href=\"?e=&#233;&amp;b=1&c=2\">&copy;?&amp;</a><a href='?q&amp;x=&eacute'>" + thai + "</a>",
        "<meta content=\"0; url=?&eacute;\" http-equiv=refresh><meta content=\"?&copy=\" name=x>",
        "<style>a { b: url(?q=\\E44 ) }</style><style>a { b: url(\\41?q) }</style><style>?\\</style>",
        "<link rel=\"stylesheet " + thai + "\" href=a.css><LINK REL=StyleSheet><lin><line x=1><links>",
        // C1 controls no reference keeps, among a run of references.
        "<p>" + std::string(20, '\xC2') + "\xC2\xA9\xC3\xA9\xC2\xA9\xC2\x85\xC2\xA9\xC3\xA9\xC2\x80\xC2\xA9\xC3\xA9"
        "\xE2\x84\xA2\xC2\x91\xC2\x97\xC2\x98\xC2\xA9\xC3\xA9\xC2\xA9\xC3\xA9\xC2\xA9\xC3\xA9</p>",
        // The longest meta tag that is rewritten, and one byte longer.
        "<meta charset=utf-8 content=\"" + std::string(4064, 'x') + "\"><meta charset=utf-8 content=\"" +
            std::string(4065, 'x') + "\">",
    };
    for (const std::string& piece : markup) {
        for (std::size_t lane = 0; lane < 70; lane += 3) {
            pages.push_back(std::string(2000, 'a') + std::string(lane, ' ') + piece + "\n" + piece + thai);
        }
    }
    for (const std::string& page : pages) {
        TranscodeStats expected_stats;
        const std::string expected = Convert(page, &expected_stats);
        for (const std::size_t chunk : {std::size_t{5}, std::size_t{1000}, page.size()}) {
            TranscodeStats stats;
            ASSERT_EQ(Streamed(page, chunk, &stats, Level()), expected) << "chunk " << chunk;
            EXPECT_EQ(stats.characters, expected_stats.characters);
            EXPECT_EQ(stats.not_kept, expected_stats.not_kept);
            EXPECT_EQ(stats.line, expected_stats.line);
            EXPECT_EQ(stats.declarations, expected_stats.declarations);
        }
    }
}

// Long runs of text and tags, which the bulk path takes 64 bytes at a time:
// each piece many times over, so that its tags and letters cross a window's
// end at every byte, and the pieces a window may not take (other elements,
// other characters, a `<` that opens no tag) after windows it has taken.
TEST_P(WebConverterAt, TakesLongRunsOfTextAndTagsAsTheReferenceDoes)
{
    const std::string thai = "\xE0\xB8\x81\xE0\xB9\x80\xE0\xB8\xAA";
    const std::string pieces[] = {
        "<li><a href=\"/s/1\" title=\"" + thai + "\">" + thai + "</a></li>\n",
        "<p class=x>" + thai + "<b>x</b> a b</p><BR/><br / >",
        "<a title='x>y' b=\"c<d\" e=f\tg = h\n/>i</a></p x=\"y>\">",
        "<a b=\"c\"d=e/f g/ h='" + thai + "'>" + thai + "</a>",
        "<strong>a</strong><span>b</span><main>c</main><time>d</time><nav>e</nav><sub>f</sub>",
        "<img src=x alt=" + thai + ">",
        "<p>a < b</p><3 <!-- c --></ p>",
        "<b>" + thai + "\xC3\xA9" + thai + "\xE2\x80\x9C</b>",
        "<title>" + thai + "</title><script>var a = '<b>';</script><style>b { }</style>",
        "<svg><b>x</b></svg><math>y</math><meta name=x><textarea><b></textarea>",
        // Where the page goes on otherwise than in text, a character is
        // written otherwise than there.
        "<XMP>\xC3\xA9</xmp><iFrame>\xC3\xA9</iframe><noembed>\xC3\xA9</noembed><NoScript>\xC3\xA9</noscript>"
        "<noframes>\xC3\xA9</noframes>",
        "<tr><td>x</td><th>y</th></tr><input value=\"" + thai + "\"><pre>z</pre>",
        // A `>` in a value that the walk took for the tag's end would let
        // the script's start tag decide how the character after it is written.
        "<a title='x>y" + std::string(70, ' ') + "<script>'>\xC3\xA9</script>",
        "<a title=\"x>y" + std::string(70, ' ') + "<script>\">\xC3\xA9</script>",
        // A window that took a script's start tag would end inside it.
        "<Script>" + std::string(70, ' ') + "a = '\xC3\xA9';</script>",
    };
    for (const std::string& piece : pieces) {
        // Each copy one byte further into the windows than the one before,
        // from wherever they start.
        std::string page(1100, 'a');
        for (std::size_t i = 0; i < 65; ++i) {
            page += std::string(i, ' ') + piece;
        }
        TranscodeStats expected_stats;
        const std::string expected = Convert(page, &expected_stats);
        for (const std::size_t chunk : {std::size_t{97}, std::size_t{1000}, page.size()}) {
            TranscodeStats stats;
            ASSERT_EQ(Streamed(page, chunk, &stats, Level()), expected) << piece << ", chunk " << chunk;
            EXPECT_EQ(stats.characters, expected_stats.characters);
            EXPECT_EQ(stats.not_kept, expected_stats.not_kept);
            EXPECT_EQ(stats.line, expected_stats.line);
        }
    }
}

// Broken sequences, which the bulk path takes by the run: every byte from
// 0x80 up before bytes inside and outside its continuation range, at every
// lane, in text and in an attribute value, however the input is split.
TEST_P(WebConverterAt, ReplacesBrokenSequencesAsTheReferenceDoes)
{
    std::string broken;
    for (int lead = 0x80; lead <= 0xFF; ++lead) {
        for (const int next : {0x41, 0x80, 0x8F, 0x90, 0x9F, 0xA0, 0xBF, 0xC0, 0xFF}) {
            broken += {static_cast<char>(lead), static_cast<char>(next), '\xB8'};
        }
    }
    for (std::size_t lane = 0; lane < 40; lane += 3) {
        const std::string run = std::string(lane, '\x81') + broken;
        const std::string page = "<p>" + run + "</p><p title=\"" + run + "\">" + run + "\xE0";
        TranscodeStats expected_stats;
        const std::string expected = Convert(page, &expected_stats);
        for (const std::size_t chunk : {std::size_t{1}, std::size_t{7}, page.size()}) {
            TranscodeStats stats;
            ASSERT_EQ(Streamed(page, chunk, &stats, Level()), expected) << "lane " << lane << " chunk " << chunk;
            EXPECT_EQ(stats.invalid, expected_stats.invalid);
            EXPECT_EQ(stats.references, expected_stats.references);
        }
    }
}

// UTF-8 for `c`.
std::string Utf8(std::uint32_t c)
{
    std::string s;
    if (c < 0x800) {
        s += {static_cast<char>(0xC0 | c >> 6), static_cast<char>(0x80 | (c & 0x3F))};
    } else if (c < 0x10000) {
        s += {static_cast<char>(0xE0 | c >> 12), static_cast<char>(0x80 | (c >> 6 & 0x3F)),
              static_cast<char>(0x80 | (c & 0x3F))};
    } else {
        s += {static_cast<char>(0xF0 | c >> 18), static_cast<char>(0x80 | (c >> 12 & 0x3F)),
              static_cast<char>(0x80 | (c >> 6 & 0x3F)), static_cast<char>(0x80 | (c & 0x3F))};
    }
    return s;
}

void ExpectSameAsTheReference(const std::string& page, std::initializer_list<std::size_t> chunks, ScanLevel level,
                              const std::string& what)
{
    TranscodeStats expected_stats;
    const std::string expected = Convert(page, &expected_stats);
    for (const std::size_t chunk : chunks) {
        TranscodeStats stats;
        ASSERT_EQ(Streamed(page, chunk, &stats, level), expected) << what << ", chunk " << chunk;
        EXPECT_EQ(stats.invalid, expected_stats.invalid) << what;
        EXPECT_EQ(stats.characters, expected_stats.characters) << what;
        EXPECT_EQ(stats.references, expected_stats.references) << what;
    }
}

// Two bytes of a tag that move the walk, one each side of a window's edge,
// at every offset from where the windows begin. Read as though other bytes
// came between them, the quote would not open the value: its `>` would end
// the tag, and the script's start tag after it would decide how the
// character is written.
TEST_P(WebConverterAt, WalksTagsAcrossWindowEdgesAsTheReferenceDoes)
{
    const std::string tail = std::string(70, ' ') + "<script>'\">\xC3\xA9</script>\xE0\xB8\x81";
    for (const std::string tag : {"<a title='x>y", "<a title= \"x>y", "</b\n><i\tid=\n'x>y"}) {
        for (std::size_t lane = 0; lane < 65; ++lane) {
            const std::string page = std::string(2000 + lane, 'a') + tag + tail;
            ExpectSameAsTheReference(page, {1000, page.size()}, Level(), tag + ", lane " + std::to_string(lane));
        }
    }
}

// Every character outside ASCII, in long runs with no ASCII between them
// (which the bulk path takes a window at a time), each run shifted by a
// broken byte so that every kind of character meets every lane.
TEST_P(WebConverterAt, WritesEveryCharacterAsTheReferenceDoes)
{
    std::string page = "<p>";
    for (std::uint32_t c = 0x80; c <= 0x10FFFF; ++c) {
        if (c < 0xD800 || c > 0xDFFF) {
            page += Utf8(c);
        }
        if (c % 997 == 0) {
            page += "\xFF</p><p>";
        }
    }
    ExpectSameAsTheReference(page, {4093, page.size()}, Level(), "every character");
}

// Characters and broken sequences at every lane of the windows the bulk path
// takes a run in, among lone broken bytes, whole characters and Thai letters,
// split into chunks at and around window sizes.
TEST_P(WebConverterAt, TakesRunsAcrossWindowEdgesAsTheReferenceDoes)
{
    const std::string pieces[] = {
        "\xC2\xA9",                 // two bytes, a reference of three digits
        "\xE2\x80\xA6",            // a mark the code page holds
        "\xC2\xA0\xC2\x85",       // the no-break space, a control the code page leaves alone
        "\xE0\xB8\x81",            // a Thai letter alone
        "\xE0\xB8\x81\xE0\xB9\x80", // Thai text
        "\xE0\xB8\xBB\xE0\xB9\x9C", // Thai code points the code page lacks
        "\xEF\xBF\xBD\xEF\xBF\xBF", // U+FFFD itself, U+FFFF
        "\xF0\x9F\x98\x80",       // six digits
        "\xF4\x8F\xBF\xBF",       // the last code point, seven digits
        "\xE0\xB8",                 // cut off
        "\xF0\x9F\x98",            // cut off after three bytes
        "\xED\xA0\x80\xF4\x90\x80\x80\xE0\x80\x80", // a surrogate, past the last, too long
    };
    std::string many_whole; // more whole characters than a window holds
    for (int i = 0; i < 40; ++i) {
        many_whole += "\xC3\xA9";
    }
    for (const std::string& piece : pieces) {
        for (std::size_t lane = 0; lane < 70; ++lane) {
            // Four characters first: the run is taken a window at a time
            // from the broken bytes after them.
            const std::string run = many_whole.substr(0, 8) + std::string(lane, '\x81') + piece + many_whole +
                                    piece + std::string(lane % 5, '\xBF') + piece;
            const std::string page = "<p>" + run + "</p><p title=\"" + run + "\">" + run;
            ExpectSameAsTheReference(page, {7, 64, 67, page.size()}, Level(), "lane " + std::to_string(lane));
        }
    }
}

// Long runs of broken text with characters among the broken sequences, a
// few to many in each window (the bulk path takes such runs several windows
// at a time and makes the characters' pieces together), split into chunks
// that end anywhere in such a run.
TEST_P(WebConverterAt, TakesLongBrokenRunsAsTheReferenceDoes)
{
    const std::string pieces[] = {
        "\xE0", "\xE0\xB8", "\xC2", "\xE2\x80", "\xB8", "\xFF", "\xE0\xB8\xBB", "\xF0\x9F\x98",
        "\xC2\xA9", "\xE2\x80\xA6", "\xE0\xB8\x81", "\xEF\xA3\xBF", "\xF0\x9F\x98\x80", "\xF4\x8F\xBF\xBF",
        "\xDF\xBF", "\xC2\xA0",
    };
    std::uint32_t state = 12345;
    const auto next = [&state](std::uint32_t below) {
        state = state * 1103515245u + 12345u;
        return (state >> 16) % below;
    };
    std::string page = "<p>";
    // The share of whole characters grows along the page, from none to most.
    for (int part = 0; part < 6; ++part) {
        for (int i = 0; i < 1500; ++i) {
            page += next(6) < static_cast<std::uint32_t>(part) ? pieces[8 + next(8)] : pieces[next(8)];
        }
        page += "</p><p>";
    }
    // Then two-byte characters only: as many pieces as a window can hold.
    for (int i = 0; i < 1500; ++i) {
        page += pieces[next(2) == 0 ? 8 : 14 + next(2)];
    }
    ExpectSameAsTheReference(page, {61, 4093, page.size()}, Level(), "broken runs");
}

TEST(WebConverterTest, CountsWhatItDidAndWhereItCouldNotKeepACharacter)
{
    TranscodeStats stats;
    Convert("<p>\xE0\xB8\x81\xC2\xA9</p>\n<!-- \xE2\x84\xA2 -->\n  <b \xC3\xA9>\xFF", &stats);
    EXPECT_EQ(stats.characters, 1u);
    EXPECT_EQ(stats.references, 1u);
    EXPECT_EQ(stats.inserted_declarations, 1u);
    EXPECT_EQ(stats.invalid, 1u);
    ASSERT_EQ(stats.not_kept, 2u);
    EXPECT_EQ(stats.first_not_kept[0].at.line, 2u);
    EXPECT_EQ(stats.first_not_kept[0].at.column, 6u);
    EXPECT_EQ(stats.first_not_kept[0].code_point, 0x2122u);
    EXPECT_EQ(stats.first_not_kept[1].at.line, 3u);
    EXPECT_EQ(stats.first_not_kept[1].at.column, 6u);
}

TEST(WebConverterTest, ConvertingItsOwnOutputAgainChangesNothing)
{
    const std::string once = Convert(SamplePage());
    TranscodeStats stats;
    EXPECT_EQ(Convert(once, &stats), once);
    EXPECT_TRUE(stats.copied_unchanged);
}

TEST(WebConverterTest, AnOverlongMetaTagGoesOutAsItCame)
{
    const std::string page = "<meta charset=utf-8 content=\"" + std::string(10000, 'x') + "\"><p>x";
    const std::string output = Convert(page);
    EXPECT_NE(output.find(page), std::string::npos);
    EXPECT_EQ(output.find(kInsertedDeclaration), 0u);
}

TEST(ConverterTest, TakesTheModeAsAParameter)
{
    const std::string page = "<meta charset=utf-8><p>&copy;\xE0\xB8\x81</p>";
    for (const auto mode : {ConversionMode::kClassic, ConversionMode::kWeb}) {
        Converter converter(mode);
        VectorSink sink;
        EXPECT_EQ(converter.Convert(Data(page), page.size(), true, sink), page.size());
        const std::string output(sink.Bytes().begin(), sink.Bytes().end());
        EXPECT_EQ(output, mode == ConversionMode::kWeb ? "<meta charset=windows-874><p>&copy;\xA1</p>"
                                                       : "<meta charset=utf-8><p>\xA9\xA1</p>");
    }
}

} // namespace
} // namespace zererod::engine
