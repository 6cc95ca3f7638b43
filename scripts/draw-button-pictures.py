#!/usr/bin/env python3
"""Draws the tool buttons' pictures into ui/resources as 16-colour bitmaps,
16 × 16 (name.bmp) and a finer 32 × 32 twin for high-density screens
(name-32.bmp).

Each bitmap holds the picture and its greyed twin side by side; the colour of
the bottom-left pixel is the transparent one. Run it after changing a picture
below and commit the bitmaps it writes.
"""
import pathlib
import struct

# The 16 colours every Windows-era display could show, with one letter each.
PALETTE = [
    ("k", (0x00, 0x00, 0x00)), ("m", (0x80, 0x00, 0x00)), ("g", (0x00, 0x80, 0x00)),
    (".", (0x80, 0x80, 0x00)), ("n", (0x00, 0x00, 0x80)), ("p", (0x80, 0x00, 0x80)),
    ("t", (0x00, 0x80, 0x80)), ("s", (0xC0, 0xC0, 0xC0)), ("d", (0x80, 0x80, 0x80)),
    ("r", (0xFF, 0x00, 0x00)), ("l", (0x00, 0xFF, 0x00)), ("y", (0xFF, 0xFF, 0x00)),
    ("b", (0x00, 0x00, 0xFF)), ("f", (0xFF, 0x00, 0xFF)), ("a", (0x00, 0xFF, 0xFF)),
    ("w", (0xFF, 0xFF, 0xFF)),
]
INDEX = {letter: i for i, (letter, _) in enumerate(PALETTE)}
BACKGROUND = "."  # olive: used by no picture, so it can stand for "see-through"

# A page of text with a yellow glow behind its top-left corner.
OPEN = [
    "y...y...y.......",
    ".y..y..y........",
    "..y.y.y.........",
    "...yyykkkkkkk...",
    "yyyyyykwwwwwkk..",
    "...yykwwwwwwkwk.",
    "..y.ykwnnnwwkkkk",
    ".y..ykwwwwwwwwwk",
    "y...ykwnnnnnnnwk",
    "....kwwwwwwwwwwk",
    "....kwnnnnnnnnwk",
    "....kwwwwwwwwwwk",
    "....kwnnnnnnwwwk",
    "....kwwwwwwwwwwk",
    "....kkkkkkkkkkkk",
    "................",
]

# A hammer, a screwdriver and a spanner, standing side by side.
CONVERT = [
    "................",
    "wwwwwww.k..s...s",
    "sssssss.s..ds.ds",
    "ddddddd.s..ddddd",
    "...mm...s...ddd.",
    "...mm...s...dsd.",
    "...mm...s...dsd.",
    "...mm...s...dsd.",
    "...mm..kkk..dsd.",
    "...mm..rrr..dsd.",
    "...mm..rwr..dsd.",
    "...mm..rwr.ddddd",
    "...mm..rrr.dd.dd",
    "...mm..rrr.dd.dd",
    "...mm..kkk.ddddd",
    "................",
]

# An open door: the door swung out on the left, daylight in the doorway.
EXIT = [
    "................",
    ".kk.kkkkkkkkkk..",
    ".kmkkaaaaaaaak..",
    ".kmmkaaaaaaaak..",
    ".kmmkaaaaaaaak..",
    ".kmmkaaaaaaaak..",
    ".kmmkaaaaaaaak..",
    ".kmykaaaaaaaak..",
    ".kmykaaaaaaaak..",
    ".kmmkaaaaaaaak..",
    ".kmmkaaaaaaaak..",
    ".kmmkllllllllk..",
    ".kmmklllllllllk.",
    ".kmkkggggggggggk",
    ".kk.kkkkkkkkkkkk",
    "................",
]


# The 32 × 32 twins, drawn for screens with two device pixels to the pixel:
# the same pictures with thinner lines and a little more detail.
OPEN_32 = [
    "yy.y....yy..y...y...............",
    "yyy.y...yy..y..y................",
    ".yyyy...yy.y..y.................",
    "y.yyyy..yy.y.y..................",
    ".yyyyy..yyy.y...................",
    "...yyyy...yy....................",
    ".....yyyyyy.....................",
    "......ywwwykkkkkkkkkkkkk........",
    "yyyyy.ywwwykwwwwwwwwwwwkk.......",
    "yyyyy.ywwwykwwwwwwwwwwwksk......",
    "....yyyyyyykwwwwwwwwwwwkssk.....",
    "..yy.y.....kwwnnnnnnnwwksssk....",
    "yy..y......kwwwwwwwwwwwkkkkkk...",
    "...y.......kwwwwwwwwwwwwwwwwkd..",
    "..y........kwwnnnnnnnnnnnnwwkd..",
    ".y.........kwwwwwwwwwwwwwwwwkd..",
    "y..........kwwwwwwwwwwwwwwwwkd..",
    "...........kwwnnnnnnnnnnnnwwkd..",
    "...........kwwwwwwwwwwwwwwwwkd..",
    "...........kwwwwwwwwwwwwwwwwkd..",
    "...........kwwnnnnnnnnnnnnwwkd..",
    "...........kwwwwwwwwwwwwwwwwkd..",
    "...........kwwwwwwwwwwwwwwwwkd..",
    "...........kwwnnnnnnnnnnnnwwkd..",
    "...........kwwwwwwwwwwwwwwwwkd..",
    "...........kwwwwwwwwwwwwwwwwkd..",
    "...........kwwnnnnnnnnwwwwwwkd..",
    "...........kwwwwwwwwwwwwwwwwkd..",
    "...........kwwwwwwwwwwwwwwwwkd..",
    "...........kkkkkkkkkkkkkkkkkkd..",
    "............dddddddddddddddddd..",
    "................................",
]

CONVERT_32 = [
    "................................",
    "................................",
    "................kk....ddd...ddd.",
    "..kkkkkkkkkkk...sd....dsd...dsd.",
    ".kwwwwwwwwwwwk..sd....dsd...dsd.",
    ".ksssssssssssk..sd....dsd...dsd.",
    ".ksssssssssssk..sd....dsd...dsd.",
    ".kdddddddddddk..sd....ddddddddd.",
    "..kkkkkkkkkkk...sd....dsssssssd.",
    ".....kkkk.......sd....dsssssssd.",
    ".....krmk.......sd....dddsssddd.",
    ".....krmk.......sd......dsssd...",
    ".....krmk.......sd......dsssd...",
    ".....krmk.......sd......dsssd...",
    ".....krmk.......sd......dsssd...",
    ".....krmk.......sd......dsssd...",
    ".....krmk.......sd......dsssd...",
    ".....krmk.....kkkkkk....dsssd...",
    ".....krmk.....krrrrk....dsssd...",
    ".....krmk.....krwrrk....dsssd...",
    ".....krmk.....krwrrk....dsssd...",
    ".....krmk.....krwrrk...ddsssdd..",
    ".....krmk.....krwrrk..dssdddssd.",
    ".....krmk.....krwrrk..dsd...dsd.",
    ".....krmk.....krwrrk..dsd...dsd.",
    ".....krmk.....krwrrk..dsd...dsd.",
    ".....krmk.....krwrrk..dsd...dsd.",
    ".....krmk.....krwrrk..dsd...dsd.",
    ".....krmk.....krrrrk..dssdddssd.",
    "......kk.......kkkk....ddddddd..",
    "......kk........................",
    "................................",
]

EXIT_32 = [
    "..kkkk..........................",
    "..kmmmkkkkkkkkkkkkkkkkkkkkkkk...",
    "..kmmmmmmmkaaaaaaaaaaaaaaaaakd..",
    "..kmmmmmmmkaaaaaaaaaaaaaaaaakd..",
    "..kmmmmmmmkaaaaaaaaaaaaaaaaakd..",
    "..kmkkkkkmkaaaaaaaaaaaaaaaaakd..",
    "..kmkmmmkmkaaaaaaaaayyyaaaaakd..",
    "..kmkmmmkmkaaaaaaaayyyyyaaaakd..",
    "..kmkmmmkmkaaaaaaaayyyyyaaaakd..",
    "..kmkmmmkmkaaaaaaaayyyyyaaaakd..",
    "..kmkmmmkmkaaaaaaaaayyyaaaaakd..",
    "..kmkmmmkmkaaaaaaaaaaaaaaaaakd..",
    "..kmkmmmkmkaaawwwwaaaaaaaaaakd..",
    "..kmkkkkkmkaawwwwwwaaaaaaaaakd..",
    "..kmmmmmmmkaaaaaaaaaaaaaaaaakd..",
    "..kymmmmmmkaaaaaaaaaaaaaaaaakd..",
    "..kymmmmmmkaaaaaaaaaaaaaaaaakd..",
    "..kmmmmmmmkaaaaaaaaaaaaaaaaakd..",
    "..kmkkkkkmkaaaaaaaaaaaaaaaaakd..",
    "..kmkmmmkmkaaaaaaaaaaaaaaaaakd..",
    "..kmkmmmkmklllllllllllllllllkd..",
    "..kmkmmmkmklllllllllllllllllkd..",
    "..kmkmmmkmklllllllllllllllllkd..",
    "..kmkmmmkmklllllllllllllllllkd..",
    "..kmkmmmkmklllllllllllllllllkd..",
    "..kmkmmmkmkgggggggggggggggggkd..",
    "..kmkkkkkmkgggggggggggggggggkd..",
    "..kmmmmmmmkgggggggggggggggggkd..",
    "..kmmmmmmmkgggggggggggggggggkd..",
    "..kmmmmmkkkkkkkkkkkkkkkkkkkkkd..",
    "..kmmkkk...ddddddddddddddddddd..",
    "..kkk...........................",
]


def luminance(rgb):
    r, g, b = rgb
    return (299 * r + 587 * g + 114 * b) // 1000


def greyed(picture):
    """The disabled look: dark parts drawn in grey over a white shadow; light
    parts vanish. The shadow is offset by one pixel of the 16 × 16 picture."""
    size = len(picture)
    offset = size // 16
    twin = [[BACKGROUND] * size for _ in range(size)]
    dark = [(x, y) for y, row in enumerate(picture) for x, letter in enumerate(row)
            if letter != BACKGROUND and luminance(PALETTE[INDEX[letter]][1]) <= 0x80]
    for x, y in dark:
        if x + offset < size and y + offset < size:
            twin[y + offset][x + offset] = "w"
    for x, y in dark:
        twin[y][x] = "d"
    return ["".join(row) for row in twin]


def bitmap(rows):
    """A 4-bit Windows bitmap of `rows`, bottom row first as the format wants."""
    width, height = len(rows[0]), len(rows)
    row_bytes = (width // 2 + 3) & ~3
    pixels = bytearray()
    for row in reversed(rows):
        packed = bytearray()
        for x in range(0, width, 2):
            packed.append(INDEX[row[x]] << 4 | INDEX[row[x + 1]])
        pixels += packed.ljust(row_bytes, b"\0")
    palette = b"".join(bytes((b, g, r, 0)) for _, (r, g, b) in PALETTE)
    offset = 14 + 40 + len(palette)
    header = struct.pack("<2sIHHI", b"BM", offset + len(pixels), 0, 0, offset)
    info = struct.pack("<IiiHHIIiiII", 40, width, height, 1, 4, 0, len(pixels), 3780, 3780, 16, 16)
    return header + info + palette + bytes(pixels)


def main():
    folder = pathlib.Path(__file__).resolve().parent.parent / "ui" / "resources"
    pictures = (
        ("open", OPEN, 16), ("convert", CONVERT, 16), ("exit", EXIT, 16),
        ("open-32", OPEN_32, 32), ("convert-32", CONVERT_32, 32), ("exit-32", EXIT_32, 32),
    )
    for name, picture, size in pictures:
        assert len(picture) == size and all(len(row) == size for row in picture), name
        assert picture[-1][0] == BACKGROUND, name
        twin = greyed(picture)
        (folder / f"{name}.bmp").write_bytes(bitmap([a + b for a, b in zip(picture, twin)]))


if __name__ == "__main__":
    main()
