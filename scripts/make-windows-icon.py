#!/usr/bin/env python3
"""Writes ui/resources/zererod.ico, the Win32 window's icon, from
ui/resources/zererod.png: one image, the PNG itself, which Windows has read
inside icons since Vista. Run it after changing the PNG and commit the icon.
"""
import pathlib
import struct

resources = pathlib.Path(__file__).resolve().parent.parent / "ui" / "resources"
png = (resources / "zererod.png").read_bytes()
assert png[:8] == b"\x89PNG\r\n\x1a\n", "not a PNG"
width, height = struct.unpack(">II", png[16:24])
assert width <= 256 and height <= 256, "an icon image is at most 256 x 256"
header = struct.pack("<HHH", 0, 1, 1)
# A size of 256 is written as 0.
entry = struct.pack("<BBBBHHII", width % 256, height % 256, 0, 0, 1, 32, len(png), 6 + 16)
(resources / "zererod.ico").write_bytes(header + entry + png)
