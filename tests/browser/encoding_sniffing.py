"""What every browser decides a page's character set is from its bytes alone.

Chromium also honours a declaration it meets later in the head and guesses
when it finds none; other browsers do not. This follows the HTML standard's
"prescan a byte stream to determine its encoding" over the first 1024 bytes,
then the XML declaration, so that a page passes only where any browser finds
its declaration.
"""

import codecs
import re

_LABELS = {
    'UTF-8': ['unicode-1-1-utf-8', 'unicode11utf8', 'unicode20utf8', 'utf-8', 'utf8',
              'x-unicode20utf8'],
    'windows-874': ['dos-874', 'iso-8859-11', 'iso8859-11', 'iso885911', 'tis-620',
                    'windows-874'],
    'windows-1252': ['ansi_x3.4-1968', 'ascii', 'cp1252', 'cp819', 'csisolatin1', 'ibm819',
                     'iso-8859-1', 'iso-ir-100', 'iso8859-1', 'iso88591', 'iso_8859-1',
                     'iso_8859-1:1987', 'l1', 'latin1', 'us-ascii', 'windows-1252',
                     'x-cp1252'],
    'UTF-16LE': ['csunicode', 'iso-10646-ucs-2', 'ucs-2', 'unicode', 'unicodefeff',
                 'utf-16', 'utf-16le'],
    'UTF-16BE': ['unicodefffe', 'utf-16be'],
    'x-user-defined': ['x-user-defined'],
}
_ENCODING_OF_LABEL = {label: name for name, labels in _LABELS.items() for label in labels}

_SPACE = b'\t\n\x0c\r '
PRESCAN_BYTES = 1024


def encoding_of_label(label):
    """The encoding a label names, or None. Labels of other encodings than the
    ones above are those Python knows, spelled as found: near enough for a
    page that declares neither UTF-8 nor Thai."""
    label = label.strip('\t\n\x0c\r ').lower()
    if label in _ENCODING_OF_LABEL:
        return _ENCODING_OF_LABEL[label]
    try:
        codecs.lookup(label)
    except LookupError:
        return None
    return label


def _lower(byte):
    return byte + 0x20 if 0x41 <= byte <= 0x5A else byte


def _get_attribute(data, pos):
    """Returns (name, value, position) or (None, None, position)."""
    n = len(data)
    while pos < n and (data[pos] in _SPACE or data[pos] == 0x2F):
        pos += 1
    if pos >= n or data[pos] == 0x3E:
        return None, None, pos
    name = bytearray()
    value = bytearray()
    while True:
        if pos >= n:
            return None, None, pos
        b = data[pos]
        if b == 0x3D and name:
            pos += 1
            break
        if b in _SPACE:
            while pos < n and data[pos] in _SPACE:
                pos += 1
            if pos >= n or data[pos] != 0x3D:
                return bytes(name), b'', pos
            pos += 1
            break
        if b in b'/>':
            return bytes(name), b'', pos
        name.append(_lower(b))
        pos += 1
    while pos < n and data[pos] in _SPACE:
        pos += 1
    if pos >= n:
        return None, None, pos
    b = data[pos]
    if b in b'"\'':
        quote = b
        pos += 1
        while pos < n and data[pos] != quote:
            value.append(_lower(data[pos]))
            pos += 1
        return (bytes(name), bytes(value), pos + 1) if pos < n else (None, None, pos)
    if b == 0x3E:
        return bytes(name), b'', pos
    while pos < n and data[pos] not in _SPACE and data[pos] != 0x3E:
        value.append(_lower(data[pos]))
        pos += 1
    return (bytes(name), bytes(value), pos) if pos < n else (None, None, pos)


def charset_in_content(value):
    """The standard's "extracting a character encoding from a meta element"."""
    pos = 0
    while True:
        found = value.lower().find('charset', pos)
        if found < 0:
            return None
        pos = found + len('charset')
        while pos < len(value) and value[pos] in '\t\n\x0c\r ':
            pos += 1
        if pos >= len(value) or value[pos] != '=':
            continue
        pos += 1
        while pos < len(value) and value[pos] in '\t\n\x0c\r ':
            pos += 1
        if pos >= len(value):
            return None
        if value[pos] in '"\'':
            end = value.find(value[pos], pos + 1)
            return encoding_of_label(value[pos + 1:end]) if end >= 0 else None
        return encoding_of_label(re.split(r'[\t\n\x0c\r ;]', value[pos:])[0])


def _meta(data, pos):
    seen = set()
    got_pragma = False
    need_pragma = None
    charset = None
    while True:
        name, value, pos = _get_attribute(data, pos)
        if name is None:
            break
        if name in seen:
            continue
        seen.add(name)
        text = value.decode('latin-1')
        if name == b'http-equiv' and text == 'content-type':
            got_pragma = True
        elif name == b'content' and charset is None:
            found = charset_in_content(text)
            if found:
                charset, need_pragma = found, True
        elif name == b'charset':
            charset, need_pragma = encoding_of_label(text), False
    if need_pragma is None or (need_pragma and not got_pragma) or not charset:
        return None, pos
    if charset.startswith('UTF-16'):
        return 'UTF-8', pos
    if charset == 'x-user-defined':
        return 'windows-1252', pos
    return charset, pos


def prescan(data):
    """The encoding declared in the first 1024 bytes, or None."""
    data = data[:PRESCAN_BYTES]
    n = len(data)
    pos = 0
    while pos < n:
        if data.startswith(b'<!--', pos):
            end = data.find(b'-->', pos + 2)
            if end < 0:
                return None
            pos = end + 3
            continue
        if data[pos:pos + 5].lower() == b'<meta' and pos + 5 < n and data[pos + 5] in _SPACE + b'/':
            charset, pos = _meta(data, pos + 6)
            if charset:
                return charset
            continue
        letter_at = pos + 2 if data.startswith(b'</', pos) else pos + 1
        if data[pos] == 0x3C and letter_at < n and chr(data[letter_at]).isascii() \
                and chr(data[letter_at]).isalpha():
            pos = letter_at
            while pos < n and data[pos] not in _SPACE and data[pos] != 0x3E:
                pos += 1
            while True:
                name, _, pos = _get_attribute(data, pos)
                if name is None:
                    break
            pos += 1
            continue
        if data[pos:pos + 2] in (b'<!', b'</', b'<?'):
            end = data.find(b'>', pos + 2)
            if end < 0:
                return None
            pos = end + 1
            continue
        pos += 1
    return None


def xml_declaration_encoding(data):
    """The standard's "get an XML encoding": the encoding an XML declaration at
    the very start names, or None."""
    match = re.match(rb'<\?xml[^>]*?encoding[\x00-\x20]*=[\x00-\x20]*(["\'])([^"\'>]*)\1', data)
    return encoding_of_label(match.group(2).decode('latin-1')) if match else None


def sniff(data):
    """The encoding a browser reads the page in without help from a server or
    a guess: the byte-order mark, then the declarations, else None."""
    if data.startswith(b'\xef\xbb\xbf'):
        return 'UTF-8'
    if data.startswith((b'\xfe\xff', b'\xff\xfe')):
        return 'UTF-16'
    return prescan(data) or xml_declaration_encoding(data)
