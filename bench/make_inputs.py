#!/usr/bin/env python3
"""Writes the benchmark inputs: pages and texts of about SIZE_MB each.

A block of a few megabytes is generated from a fixed seed and repeated to the
size asked for, so the inputs are the same on every run and quick to make.

Usage: make_inputs.py DIR SIZE_MB [NAME...]
"""

import os
import random
import sys

BLOCK = 8 * 1024 * 1024

THAI_WORDS = (
    "ประเทศ ไทย ภาษา การ ที่ และ ของ ใน มี เป็น ได้ จะ ไม่ ให้ ว่า กับ คน นี้ แล้ว ความ เรา ก็ มา ไป "
    "อยู่ ทำ ด้วย หรือ จาก โดย เมื่อ ต้อง ข่าว วันที่ กรุงเทพมหานคร รัฐบาล นายกรัฐมนตรี เศรษฐกิจ "
    "การศึกษา โรงเรียน มหาวิทยาลัย สุขภาพ โรงพยาบาล ตลาด ราคา สินค้า ท่องเที่ยว ทะเล ภูเขา อาหาร "
    "อร่อย ร้าน ผู้ใหญ่ เด็ก ครอบครัว ประชาชน จังหวัด เชียงใหม่ ภูเก็ต ขอนแก่น พัฒนา โครงการ ระบบ "
    "ข้อมูล เทคโนโลยี ออนไลน์ บริษัท ธุรกิจ การลงทุน ตลาดหลักทรัพย์ ฝนตก อากาศ ร้อน หนาว น้ำท่วม "
    "ถนน รถไฟฟ้า สนามบิน เดินทาง นักท่องเที่ยว วัฒนธรรม ประเพณี สงกรานต์ ลอยกระทง พระ วัด ศาสนา "
    "ฟุตบอล ทีมชาติ แข่งขัน ชนะ เพลง ภาพยนตร์ ละคร ศิลปิน หนังสือ ห้องสมุด ครู นักเรียน สอบ "
    "ๆ ฯ ๑ ๒ ๓ ๔ ๕ ๖ ๗ ๘ ๙ ๐ ฿"
).split()
PUNCTUATION = ["“", "”", "…", "‘", "’", "–", "—", "•", "\u00a0"]

ENGLISH_WORDS = (
    "the of and to in a is that for it as was with be by on not he this are or his from at which but "
    "have an they you were her she there been one all we their has would when if so no will more "
    "about up out them some could what into than then other its time only new these page home news "
    "search contact privacy policy login register menu article section footer header sidebar"
).split()

DECLARATION = '<meta http-equiv="content-type" content="text/html; charset=utf-8">'
REFERENCES = ["&nbsp;", "&amp;", "&quot;", "&#3585;", "&#3648;", "&copy;", "&raquo;", "&hellip;", "&lt;"]


def thai_phrase(rng, words):
    return "".join(rng.choice(THAI_WORDS) for _ in range(words))


def thai_dense(rng):
    out = []
    size = 0
    while size < BLOCK:
        line = []
        for _ in range(rng.randint(3, 30)):
            line.append(thai_phrase(rng, rng.randint(2, 8)))
            if rng.random() < 0.1:
                line.append(rng.choice(PUNCTUATION))
        text = " ".join(line) + "\n"
        out.append(text)
        size += len(text.encode())
    return "".join(out).encode()


def english_phrase(rng, words):
    return " ".join(rng.choice(ENGLISH_WORDS) for _ in range(words))


def page(rng, text):
    """A page of markup whose visible text comes from `text(rng, words)`."""
    css = rng.choice(["nav-item", "btn btn-primary", "col-md-4", "card-body", "article-title"])
    parts = [
        "<!DOCTYPE html>\n<html lang=\"th\">\n<head>\n",
        DECLARATION if text is thai_phrase else '<meta charset="utf-8">',
        "\n<title>%s</title>\n" % text(rng, 4),
        '<link rel="stylesheet" href="/static/css/site.%d.css">\n' % rng.randint(1000, 9999),
        '<script src="/static/js/app.%d.js" defer></script>\n</head>\n<body>\n' % rng.randint(1000, 9999),
        '<nav class="%s"><ul>\n' % css,
    ]
    for i in range(rng.randint(5, 12)):
        parts.append('  <li><a href="/section/%d" title="%s">%s</a></li>\n' % (i, text(rng, 2), text(rng, 2)))
    parts.append("</ul></nav>\n<main>\n")
    for _ in range(rng.randint(4, 12)):
        parts.append('<div class="%s"><h2>%s</h2>\n' % (css, text(rng, rng.randint(2, 6))))
        for _ in range(rng.randint(1, 5)):
            sentence = []
            for _ in range(rng.randint(2, 8)):
                r = rng.random()
                if r < 0.15:
                    sentence.append('<a href="https://example.com/news/%d">%s</a>' % (rng.randint(1, 99999), text(rng, 3)))
                elif r < 0.25:
                    sentence.append("<strong>%s</strong>" % text(rng, 2))
                elif r < 0.35:
                    sentence.append(rng.choice(REFERENCES))
                else:
                    sentence.append(text(rng, rng.randint(3, 12)))
            parts.append("<p>%s</p>\n" % " ".join(sentence))
        parts.append('<img src="/img/%d.jpg" alt="%s" width="640" height="360">\n</div>\n'
                     % (rng.randint(1, 99999), text(rng, 2)))
    parts.append("</main>\n<footer><p>&copy; 2024 %s</p></footer>\n</body>\n</html>\n" % text(rng, 3))
    return "".join(parts)


def pages(text):
    def make(rng):
        out = []
        size = 0
        while size < BLOCK:
            p = page(rng, text).encode()
            out.append(p)
            size += len(p)
        return b"".join(out)
    return make


def runs_of(alphabet, longest):
    def make(rng):
        out = bytearray()
        while len(out) < BLOCK:
            out += rng.choice(alphabet) * rng.randint(1, longest)
        return bytes(out)
    return make


def invalid_utf8(rng):
    # Lone lead bytes, cut-off Thai letters, stray continuation bytes and
    # sequences that look like Thai but are not converted.
    pieces = [b"\xe0", b"\xe0\xb8", b"\xe0\xb9", b"\xc2", b"\xe2\x80", b"\xef\xa3", b"\xb8", b"\x81",
              b"\xff", b"\xfe", b"\xe0\xb8\xbb", b"\xe0\xb9\x9c", b"\xc2\xa9", b"\xf0\x9f\x98"]
    out = bytearray()
    while len(out) < BLOCK:
        if rng.random() < 0.5:
            out += rng.choice(pieces)
        else:
            out += bytes(rng.randint(0x80, 0xFF) for _ in range(rng.randint(1, 16)))
    return bytes(out)


INPUTS = {
    # what a converter is for
    "thai-dense": thai_dense,
    "thai-page": pages(thai_phrase),
    "ascii-markup": pages(english_phrase),
    # inputs that defeat the bulk paths
    "line-feeds": lambda rng: b"\n" * BLOCK,
    "cr-lf": lambda rng: b"\r\n" * (BLOCK // 2),
    "amp-lt-runs": runs_of([b"&", b"<", b"<meta", b"&#3585", b"&iexcl"], 64),
    "invalid-utf8": invalid_utf8,
}


def write(path, block, size):
    with open(path, "wb") as f:
        left = size
        while left > 0:
            piece = block[:left]
            f.write(piece)
            left -= len(piece)


def main():
    if len(sys.argv) < 3:
        sys.exit(__doc__)
    folder, size_mb = sys.argv[1], float(sys.argv[2])
    names = sys.argv[3:] or list(INPUTS)
    os.makedirs(folder, exist_ok=True)
    size = int(size_mb * 1000 * 1000)
    for name in names:
        path = os.path.join(folder, name + ".txt")
        if os.path.exists(path) and os.path.getsize(path) == size:
            continue
        block = INPUTS[name](random.Random(name))
        write(path, block, size)


if __name__ == "__main__":
    main()
