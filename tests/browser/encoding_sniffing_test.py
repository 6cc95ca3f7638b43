#!/usr/bin/env python3
"""The byte scan the browser test relies on, against what the HTML standard
says a browser finds, and the fixture pages against what they claim to show."""

import sys
import unittest
from pathlib import Path

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE))
import cases  # noqa: E402
from encoding_sniffing import sniff  # noqa: E402

PAD = b'<!-- ' + b'x' * 1024 + b' -->'


class SniffTest(unittest.TestCase):
    def test_declarations(self):
        table = [
            (b'<meta charset="utf-8">', 'UTF-8'),
            (b"<META CHARSET = 'Windows-874' />", 'windows-874'),
            (b'<meta charset=tis-620>', 'windows-874'),
            (b'<meta data-x="<meta charset=utf-8>" charset="windows-874">', 'windows-874'),
            (b'<meta charset="bogus"><meta charset="windows-874">', 'windows-874'),
            (b'<meta http-equiv="Content-Type" content="text/html; charset=utf-8">', 'UTF-8'),
            (b"<meta content='text/html;CHARSET=\"iso-8859-11\"' http-equiv=content-type>", 'windows-874'),
            # A content attribute without the content-type pragma declares nothing.
            (b'<meta content="text/html; charset=utf-8"><meta charset=windows-874>', 'windows-874'),
            (b'<meta charset="utf-16le">', 'UTF-8'),
            # The first declaration wins; comments are skipped, script text is not.
            (b'<!-- <meta charset=utf-8> --><meta charset=windows-874>', 'windows-874'),
            (b'<!--><meta charset=windows-874>', 'windows-874'),
            (b'<script>"<meta charset=utf-8>"</script><meta charset=windows-874>', 'UTF-8'),
            (b'<p title="<meta charset=utf-8>"><meta charset=windows-874>', 'windows-874'),
            (b'<?xml version="1.0" encoding="UTF-8"?><html>', 'UTF-8'),
            (b'<?xml version="1.0" encoding="UTF-8"?><meta charset="windows-874">', 'windows-874'),
            (b'\xef\xbb\xbf<meta charset="windows-874">', 'UTF-8'),
            (PAD + b'<meta charset="windows-874">', None),
            (b'<html><head><title>x</title></head>', None),
        ]
        for page, expected in table:
            with self.subTest(page=page[:80]):
                self.assertEqual(sniff(page), expected)

    def test_fixtures_show_what_they_are_named_for(self):
        expected = {
            'declaration-late': None,              # past the bytes a browser scans
            'declaration-across-1024': None,
            'declaration-none': None,
            'declaration-look-alike-first': 'UTF-8',  # a byte scan takes the script's text
            'declaration-xml': 'UTF-8',
            'declared-tis-620': 'windows-874',
            'declaration-http-equiv-spaced': 'UTF-8',
            'declaration-meta-charset-spaced-upper': 'UTF-8',
        }
        pages = {case.name: case for case in cases.load(HERE / 'pages')}
        for name, encoding in expected.items():
            with self.subTest(page=name):
                self.assertEqual(sniff(pages[name].input_bytes()), encoding)


if __name__ == '__main__':
    unittest.main()
