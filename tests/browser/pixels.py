"""Screenshots compared pixel for pixel, with nothing but the standard library.

Browsers write their screenshots as 8-bit PNG (RGB or RGBA, not interlaced);
that is all this reads. Two screenshots the same browser encoded from the
same pixels are the same bytes, so the bytes are compared first and a PNG is
decoded only when they differ, to tell whether the pixels do and where.
"""

import itertools
import operator
import struct
import zlib

SIGNATURE = b'\x89PNG\r\n\x1a\n'


class PngError(Exception):
    pass


def _chunks(data):
    if not data.startswith(SIGNATURE):
        raise PngError('not a PNG')
    at = len(SIGNATURE)
    while at + 8 <= len(data):
        length, kind = struct.unpack('>I4s', data[at:at + 8])
        yield kind, data[at + 8:at + 8 + length]
        at += 12 + length


def _paeth_row(filtered, prior, bpp):
    row = bytearray(filtered)
    for i in range(len(row)):
        a = row[i - bpp] if i >= bpp else 0
        b = prior[i]
        c = prior[i - bpp] if i >= bpp else 0
        p = a + b - c
        pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
        row[i] = (row[i] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 255
    return row


def _average_row(filtered, prior, bpp):
    row = bytearray(filtered)
    for i in range(len(row)):
        a = row[i - bpp] if i >= bpp else 0
        row[i] = (row[i] + ((a + prior[i]) >> 1)) & 255
    return row


def _sub_row(filtered, bpp):
    # Each channel is a running sum of its own bytes.
    row = bytearray(len(filtered))
    for channel in range(bpp):
        sums = itertools.accumulate(filtered[channel::bpp])
        row[channel::bpp] = bytes(map((255).__and__, sums))
    return row


def _up_row(filtered, prior):
    return bytearray(map((255).__and__, map(operator.add, filtered, prior)))


def decode(data):
    """(width, height, rows): each row the RGBA bytes of one line of pixels."""
    header = None
    compressed = []
    for kind, body in _chunks(data):
        if kind == b'IHDR':
            header = struct.unpack('>IIBBBBB', body)
        elif kind == b'IDAT':
            compressed.append(body)
    if header is None:
        raise PngError('no IHDR')
    width, height, depth, colour, _, _, interlace = header
    if depth != 8 or colour not in (2, 6) or interlace:
        raise PngError(f'unsupported PNG: depth {depth}, colour type {colour}, interlace {interlace}')
    bpp = 4 if colour == 6 else 3
    raw = zlib.decompress(b''.join(compressed))
    stride = width * bpp
    if len(raw) != height * (stride + 1):
        raise PngError('image data of the wrong size')
    rows = []
    prior = bytes(stride)
    for y in range(height):
        at = y * (stride + 1)
        kind, filtered = raw[at], raw[at + 1:at + 1 + stride]
        if kind == 0:
            row = bytearray(filtered)
        elif kind == 1:
            row = _sub_row(filtered, bpp)
        elif kind == 2:
            row = _up_row(filtered, prior)
        elif kind == 3:
            row = _average_row(filtered, prior, bpp)
        elif kind == 4:
            row = _paeth_row(filtered, prior, bpp)
        else:
            raise PngError(f'unknown filter {kind}')
        prior = row
        if bpp == 3:
            rgba = bytearray(width * 4)
            for channel in range(3):
                rgba[channel::4] = row[channel::3]
            rgba[3::4] = b'\xff' * width
            row = rgba
        rows.append(bytes(row))
    return width, height, rows


def encode(width, height, rows):
    """An RGBA PNG of `rows` (each width * 4 bytes)."""
    def chunk(kind, body):
        return struct.pack('>I', len(body)) + kind + body + struct.pack('>I', zlib.crc32(kind + body))
    raw = b''.join(b'\x00' + row for row in rows)
    return (SIGNATURE + chunk(b'IHDR', struct.pack('>IIBBBBB', width, height, 8, 6, 0, 0, 0)) +
            chunk(b'IDAT', zlib.compress(raw, 6)) + chunk(b'IEND', b''))


# The expected image at a quarter of its contrast, on white (opaque stays so).
_FADE = bytes(192 + (v >> 2) for v in range(256))


class Difference:
    def __init__(self, summary, diff_png=None):
        self.summary = summary
        self.diff_png = diff_png


def compare(expected_png, got_png):
    """None when the two images have the same pixels, else a Difference: what
    differs, and an image of the expected one faded, the differing pixels red."""
    if expected_png == got_png:
        return None
    ew, eh, expected = decode(expected_png)
    gw, gh, got = decode(got_png)
    if (ew, eh) != (gw, gh):
        return Difference(f'size {ew}x{eh}, got {gw}x{gh}')
    count = 0
    left, top, right, bottom = ew, eh, -1, -1
    diff_rows = []
    for y, (a, b) in enumerate(zip(expected, got)):
        faded = bytearray(a.translate(_FADE))
        if a != b:
            # A pixel at a time, as one 32-bit number each.
            xs = [x for x, (p, q) in enumerate(zip(memoryview(a).cast('I'), memoryview(b).cast('I'))) if p != q]
            count += len(xs)
            left, right = min(left, xs[0]), max(right, xs[-1])
            top, bottom = min(top, y), max(bottom, y)
            for x in xs:
                faded[4 * x:4 * x + 4] = b'\xff\x00\x00\xff'
        diff_rows.append(bytes(faded))
    if not count:
        return None
    return Difference(f'{count} of {ew * eh} pixels differ, within x {left}-{right}, y {top}-{bottom}',
                      encode(ew, eh, diff_rows))
