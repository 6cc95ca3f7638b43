"""The fixture pages and what is special about each.

Every page in pages/ is a UTF-8 text file. A page listed below may have its
bytes changed before the test (line ends, a byte-order mark, another code),
and `[[hex bytes]]` in any page stands for those raw bytes (a control byte,
broken UTF-8), so that the files stay readable.
"""

import re
from dataclasses import dataclass, field
from pathlib import Path

_SPECIAL = {
    'bytes-crlf-bom.html': dict(crlf=True, bom=True),
    # A byte-order mark makes browsers read a page as UTF-8 whatever it
    # declares; after it, a second mark is the character U+FEFF.
    'bom-declares-windows-874.html': dict(bom=True),
    'bom-twice-declares-windows-874.html': dict(bom=True),
    # Already in the target code: copied as it is, read as it declares.
    'declared-windows-874.html': dict(encode='cp874', input_charset='windows-874', unchanged=True),
    'declared-tis-620.html': dict(encode='cp874', input_charset='windows-874', unchanged=True),
    'declared-iso-8859-11.html': dict(encode='cp874', input_charset='windows-874', unchanged=True),
    # Also in Thai code, where a prescan of the first kilobyte alone would
    # not see it: after `<!-->` (a whole comment to browsers, not one that
    # runs on to the next `-->`),
    # declared in the head past the first kilobyte (honoured while the head
    # is parsed), or not declared at all (browsers guess Thai). Converted as
    # UTF-8, every Thai letter would be lost.
    'thai-code-after-empty-comments.html': dict(encode='cp874', input_charset='windows-874', unchanged=True),
    'thai-code-declared-late-in-head.html': dict(encode='cp874', input_charset='windows-874', unchanged=True,
                                                 declared_late=True),
    'thai-code-undeclared.html': dict(encode='cp874', input_charset='windows-874', unchanged=True,
                                      declared_late=True),
    # No escape reaches inside a comment (HTML, script or style), <xmp>,
    # <noscript> (read as raw text while scripts run) or a CDATA section, and
    # a script reading a CSS custom property gets its text as written,
    # escapes included; the converter says so (--strict refuses the page).
    'unkeepable.html': dict(may_differ=[r'^comment ', r'>(xmp|noscript|svg>text|p#custom)>#text']),
    # A doctype past the first kilobyte: the declaration goes in after
    # <head>, past the kilobyte too, where Chromium still honours it, so
    # that the page stays in standards mode.
    'declaration-doctype-after-banner.html': dict(declared_late=True),
    # Scripts of types browsers do not run are data blocks: a character the
    # code page lacks stays there as a readable reference, reported as not
    # kept. Import maps and speculation rules are JSON and keep it.
    'script-types.html': dict(may_differ=[r'>p#(template-out|block-out)>#text']),
    # What nothing keeps, and nothing else: C1 controls whose references read
    # as €, … or a dash (in text and attribute values), and a custom property
    # a script reads, escape and all. --strict refuses the page.
    'not-kept-controls-and-custom-properties.html': dict(
        may_differ=[r'p#controls(@title|>#text)', r'p#custom>#text']),
    # The query of these URLs is written as the UTF-8 percent escapes the
    # original made the browser send: their text differs by design, the
    # requests they make (compared) do not.
    'url-attributes.html': dict(may_differ=[r'@(background|longdesc)$'], admitted=False),
    # A meta inside a script's string is no declaration to Chromium or
    # Firefox, whose scans for one follow the tokenizer (the HTML standard's
    # byte scan takes it for one): the page declares nothing, and its server
    # must say UTF-8 for it.
    'declaration-look-alike-first.html': dict(declares_nothing=True),
    # The pages that show what the classic conversion gets wrong on the web.
    'thai-text.html': dict(classic_differs=True),
    'references.html': dict(classic_differs=True),
    'foreign-characters.html': dict(classic_differs=True),
    'declaration-meta-charset.html': dict(classic_differs=True),
    'url-queries.html': dict(classic_differs=True),
}


@dataclass
class Case:
    path: Path
    crlf: bool = False
    bom: bool = False
    encode: str = 'utf-8'
    input_charset: str = 'UTF-8'
    unchanged: bool = False
    # Copied unchanged though browsers find no declaration in its first
    # kilobyte: they read it as Windows-874 from what follows, or guess so.
    declared_late: bool = False
    classic_differs: bool = False
    # Declares its code nowhere a browser finds it, though the byte scan
    # (encoding_sniffing) sees a declaration.
    declares_nothing: bool = False
    may_differ_patterns: list = field(default_factory=list)
    # The differences allowed are losses the converter reports (--strict
    # refuses the page), not a rule it follows.
    admitted: bool = True

    @property
    def name(self):
        return self.path.stem

    @property
    def file_name(self):
        return self.path.name

    def input_bytes(self):
        text = self.path.read_text('utf-8')
        if self.crlf:
            text = text.replace('\n', '\r\n')
        pieces = re.split(r'\[\[([0-9A-Fa-f ]+)\]\]', text)
        data = bytearray(b'\xef\xbb\xbf' if self.bom else b'')
        for i, piece in enumerate(pieces):
            data += bytes.fromhex(piece) if i % 2 else piece.encode(self.encode)
        return bytes(data)

    def may_differ(self, key):
        return any(re.search(pattern, key) for pattern in self.may_differ_patterns)


def load(folder):
    names = {p.name for p in folder.glob('*.html')}
    unknown = set(_SPECIAL) - names
    if unknown:
        raise ValueError(f'cases.py names pages that do not exist: {sorted(unknown)}')
    result = []
    for path in sorted(folder.glob('*.html')):
        special = dict(_SPECIAL.get(path.name, {}))
        patterns = special.pop('may_differ', [])
        result.append(Case(path, may_differ_patterns=patterns, **special))
    return result
