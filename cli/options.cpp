/*
 * Turns the command line into an Options value and holds the help text. ParseArguments works in
 * two stages: a loop reads the arguments from left to right, setting options and gathering
 * operands, then a series of checks decides the mode and gives the operands their roles. The
 * checks wait for the loop because options may come before or after the files. The first problem
 * found goes into parsed.error and ends the parse. Options for whole sites are left to the site
 * option helpers.
 */
#include "cli/options.h"

namespace zererod::cli {

namespace {

// Decides whether the parser takes a value for an option, so an option missing here would have its
// value refused or read as a file name. -j is not named, which leaves it to SiteOptionTakesValue.
bool TakesValue(const std::string& option)
{
    return option == "-o" || option == "--output" || option == "--out-dir" || SiteOptionTakesValue(option);
}

} // namespace

// A caller must look at error before using options: after a usage error the fields hold whatever
// was read up to that point. Help and version come back as a mode with an empty error.
ParsedArguments ParseArguments(const std::vector<std::string>& arguments)
{
    ParsedArguments parsed;
    Options& options = parsed.options;
    bool in_place = false;
    // options.output starts as "-", so its value cannot tell whether -o was given; this flag can,
    // and "-o -" counts as an output too.
    bool have_output = false;
    bool have_out_dir = false;
    bool help = false;
    bool version = false;
    std::vector<std::string> operands;

    for (std::size_t i = 0; i < arguments.size(); ++i) {
        std::string argument = arguments[i];
        // What follows -- is taken as operands, so a file named -x can be given; the -- itself is
        // dropped.
        if (argument == "--") {
            operands.insert(operands.end(), arguments.begin() + static_cast<std::ptrdiff_t>(i) + 1, arguments.end());
            break;
        }
        // An empty argument is an operand too; it is refused below when it would become INPUT or
        // OUTPUT.
        if (argument.size() < 2 || argument[0] != '-') {
            operands.push_back(argument); // "-" included: a standard stream
            continue;
        }
        std::string value;
        bool has_value = false;
        // Splits at the first =, so --output=a=b gives the value a=b. has_value is kept apart from
        // value because --output= holds an empty value and must not take the next argument
        // instead.
        if (const auto equals = argument.find('='); argument.rfind("--", 0) == 0 && equals != std::string::npos) {
            value = argument.substr(equals + 1);
            argument.resize(equals);
            has_value = true;
        } else if (argument.size() > 2 && (argument.rfind("-o", 0) == 0 || argument.rfind("-j", 0) == 0)) {
            // The short forms take the rest as it stands: -oout.htm gives out.htm, and -o=x gives
            // =x.
            value = argument.substr(2);
            argument.resize(2);
            has_value = true;
        }
        if (TakesValue(argument) && !has_value) {
            if (i + 1 == arguments.size()) {
                parsed.error = "option '" + argument + "' needs a value";
                return parsed;
            }
            // The next argument is taken whatever it looks like: in "-o --web", --web is the
            // output's name. Moving i on keeps it from being read a second time.
            value = arguments[++i];
            has_value = true;
        } else if (!TakesValue(argument) && has_value) {
            // A flag with a value attached, such as --web=yes, is an error rather than a flag
            // whose value is ignored.
            parsed.error = "option '" + argument + "' takes no value";
            return parsed;
        }

        if (argument == "-h" || argument == "--help") {
            help = true;
        } else if (argument == "--version") {
            version = true;
        } else if (argument == "-i" || argument == "--in-place") {
            in_place = true;
        } else if (argument == "--report") {
            options.report = true;
        } else if (argument == "--stop-at-ctrl-z") {
            options.stop_at_ctrl_z = true;
        } else if (argument == "--allow-invalid-utf8") {
            options.allow_invalid_utf8 = true;
        } else if (argument == "--web") {
            options.web = true;
        } else if (argument == "--strict") {
            options.strict = true;
        } else if (argument == "--forms-in-page-encoding") {
            options.forms_in_page_encoding = true;
        } else if (argument == "-o" || argument == "--output") {
            if (have_output) {
                parsed.error = "only one output may be given";
                return parsed;
            }
            options.output = value;
            have_output = true;
        } else if (argument == "--out-dir") {
            options.out_dir = value;
            have_out_dir = true;
        } else if (IsSiteOption(argument)) {
            // An empty string from the helper means success, so it can be stored straight in
            // parsed.error.
            parsed.error = ApplySiteOption(argument, value, options.site);
            if (!parsed.error.empty()) {
                return parsed;
            }
        } else {
            parsed.error = "unknown option '" + arguments[i] + "'";
            return parsed;
        }
    }

    // Help and version return before the checks between options, so --help --strict still shows
    // the help. Errors met in the loop come first, as with --help followed by an unknown option.
    // Help wins over version.
    if (help) {
        options.mode = Options::Mode::kHelp;
        return parsed;
    }
    if (version) {
        options.mode = Options::Mode::kVersion;
        return parsed;
    }
    if (options.strict && !options.web) {
        parsed.error = "--strict needs --web";
        return parsed;
    }
    if (options.forms_in_page_encoding && !options.web) {
        parsed.error = "--forms-in-page-encoding needs --web";
        return parsed;
    }
    if (options.allow_invalid_utf8 && !in_place) {
        parsed.error = "--allow-invalid-utf8 needs --in-place";
        return parsed;
    }
    // The flags add up as 0 or 1, so two of them give 2, while the same option given twice still
    // counts once. After this at most one of them is set, which the code below relies on.
    if (in_place + have_out_dir + have_output > 1) {
        parsed.error = "choose one of --in-place, --out-dir and --output";
        return parsed;
    }
    parsed.error = CheckSiteOptions(options.site, in_place, have_out_dir, have_output);
    if (!parsed.error.empty()) {
        return parsed;
    }
    // Only --out-dir needs exactly one folder here, since -r --in-place may take several. No
    // folder at all is caught by the same test.
    if (options.site.recursive && have_out_dir && operands.size() != 1) {
        parsed.error = "-r --out-dir DIR takes one folder SRC";
        return parsed;
    }
    if (in_place || have_out_dir) {
        // -r decides first: with it, both in place and into a folder become kTree.
        options.mode = options.site.recursive ? Options::Mode::kTree
                       : in_place             ? Options::Mode::kInPlace
                                              : Options::Mode::kOutDir;
        if (operands.empty()) {
            parsed.error = in_place ? "--in-place needs at least one FILE" : "--out-dir needs at least one FILE";
            return parsed;
        }
        // The test is on the text alone, so "-" is refused even after --; a file of that name can
        // be given as ./-.
        for (const std::string& operand : operands) {
            if (operand == kStandardStreamName) {
                parsed.error = "standard input cannot be converted with --in-place or --out-dir";
                return parsed;
            }
        }
        if (have_out_dir && options.out_dir.empty()) {
            parsed.error = "--out-dir needs a folder";
            return parsed;
        }
        options.files = operands;
        return parsed;
    }
    // With -o the output is already named, leaving room for INPUT only; otherwise a second operand
    // is OUTPUT.
    const std::size_t most = have_output ? 1 : 2;
    if (operands.size() > most) {
        parsed.error = "too many files; to convert several, use --out-dir DIR or --in-place";
        return parsed;
    }
    if (!operands.empty()) {
        options.input = operands[0];
    }
    // Two operands imply that -o was not given, so this cannot replace its value.
    if (operands.size() == 2) {
        options.output = operands[1];
    }
    if (options.output.empty() || options.input.empty()) {
        parsed.error = "an empty file name";
    }
    return parsed;
}

std::string HelpText()
{
    // A raw string, returned as laid out: the text starts right after the opening parenthesis so
    // that no blank line comes first, and a closing parenthesis followed by a double quote inside
    // it would end the literal. Option names are written out by hand, so a change in the parser
    // needs one here.
    return R"(Usage: zererod-convert [OPTION]... [INPUT [OUTPUT]]
  or:  zererod-convert --out-dir DIR [OPTION]... FILE...
  or:  zererod-convert --in-place [OPTION]... FILE...
  or:  zererod-convert -r --out-dir DIR [OPTION]... SRC
  or:  zererod-convert -r --in-place [OPTION]... SRC...
Convert UTF-8 Thai web pages to single-byte Thai code (TIS-620 with the
Windows-874 extension).

UTF-8 Thai letters, typographic punctuation, decimal references such as
&#3585; and the Latin-1 named references (&iexcl; to &thorn;) become one byte
each; the page's UTF-8 <meta> charset declaration and a leading byte-order
mark are dropped; every other byte is copied. Carriage returns are removed,
the input ends at the first Ctrl-Z (0x1A) byte, and lines end in CR LF. When
bytes follow that Ctrl-Z, a warning says where it is and how many bytes were
left out.

With --web, the page is converted for browsers instead: a browser reading it
as windows-874 shows the same document as the original read as UTF-8.
Characters Windows-874 holds become their byte, every other one a reference
(&#N;) in text and attribute values, an escape in scripts and style sheets;
references stay as written; every charset declaration is rewritten to
windows-874, and one is added where browsers look if the page has none
there. A page that already declares windows-874, tis-620 or iso-8859-11, or
whose bytes are Thai code rather than UTF-8, is copied unchanged. A form that
names no encoding gets accept-charset="utf-8", so that it submits what it did
from the original page. Ctrl-Z does not end a web page.

With no INPUT, or when INPUT is -, read standard input; with no OUTPUT, or
when OUTPUT is -, write standard output.

  -o, --output=OUTPUT  write the result to OUTPUT
      --out-dir=DIR    convert each FILE into DIR under its own name
  -i, --in-place       replace each FILE by its conversion, keeping its owner,
                       permissions, ACLs and extended attributes; the original
                       is kept unchanged if anything fails, or if a Ctrl-Z
                       would cut its text short; a file converted in place
                       already (as its extended attribute user.zererod
                       records) is skipped, and one that is not valid UTF-8
                       is not converted
      --stop-at-ctrl-z replace the file even when a Ctrl-Z cuts its text
                       short; the bytes after it are then lost
      --allow-invalid-utf8
                       with --in-place, convert a file even when it is not
                       valid UTF-8 (as a converted page is not)
      --report         after each file, print what was converted and where
                       non-ASCII text was left as it was, on standard error
      --web            convert for browsers (see above)
      --strict         with --web, fail a file (exit status 1, no output
                       left) when a character can only be written as a
                       stand-in, such as one in a comment
      --forms-in-page-encoding
                       with --web, leave forms that name no encoding to
                       submit in windows-874, as the converted page is (for
                       a server that now expects that)
  -h, --help           show this help and exit
      --version        show the version and exit

Whole sites:
  -r, --recursive      convert the folder tree SRC into DIR, folder for
                       folder (or, with --in-place, each page of it in
                       place): pages are converted, every other file is
                       copied unchanged with its mode and time, links are
                       copied as links, FIFOs, sockets and devices skipped
                       (with --web, UTF-8 *.css and *.js files get a UTF-8
                       byte-order mark, so that browsers still read them
                       as UTF-8)
      --include=GLOB   pages are the files that match GLOB (repeatable;
                       default *.htm, *.html and *.txt); a GLOB without /
                       is matched against the name, one with / against the
                       path under SRC; letter case is ignored
      --exclude=GLOB   files matching GLOB are not pages (copied unchanged)
      --pages-only     leave out every file that is not a page
      --update         only files whose output is missing or older
  -j, --jobs=N         N files at a time, 1 to 64 (default: one per processor);
                       without -r, 2 or more lets the classic mode convert
                       a file of 8 MiB or more on two threads
      --progress, --no-progress
                       show a progress line on standard error, or not
                       (default: when it is a terminal)

The output is never the input: naming the input file as output, by any
name or link, is refused; with --out-dir, so is an output that is another
FILE, or that an earlier FILE already goes to. An output file appears under
its name only once it is complete: an interrupted or failed conversion
leaves an earlier file of that name as it was.

Exit status: 0 when every file was converted, 1 when any failed,
2 for a usage error, 128 plus the signal's number when Ctrl-C (SIGINT),
SIGTERM or SIGHUP stopped it.
)";
}

} // namespace zererod::cli
