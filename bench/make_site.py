#!/usr/bin/env python3
"""Writes a generated Thai site: PAGES pages of 2-60 KiB in FOLDERS folders.

The pages are cut from the same generated Thai markup as the other benchmark
inputs, with a fixed seed, so every run times the same tree (about 316 MB for
the default 10,000 pages in 50 folders).

Usage: make_site.py DIR [PAGES [FOLDERS]]
"""

import os
import random
import sys

import make_inputs


def main():
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    top = sys.argv[1]
    count = int(sys.argv[2]) if len(sys.argv) > 2 else 10000
    folders = int(sys.argv[3]) if len(sys.argv) > 3 else 50
    # Beside the site, not in it: the tree holds nothing but its pages.
    marker = os.path.normpath(top) + ".complete-%d-%d" % (count, folders)
    if os.path.exists(marker):
        return
    os.makedirs(top, exist_ok=True)
    rng = random.Random("site")
    block = make_inputs.pages(make_inputs.thai_phrase)(random.Random("thai-page"))
    for page in range(count):
        folder = os.path.join(top, "section-%02d" % (page % folders))
        os.makedirs(folder, exist_ok=True)
        size = rng.randint(2 * 1024, 60 * 1024)
        start = rng.randint(0, len(block) - size)
        with open(os.path.join(folder, "page-%05d.html" % page), "wb") as f:
            f.write(block[start:start + size])
    open(marker, "w").close()


if __name__ == "__main__":
    main()
