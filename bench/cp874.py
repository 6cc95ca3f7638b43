"""Python's own codec on the same job, for comparison: UTF-8 in, CP874 out.

Reads the file named on the command line (or standard input) whole and
writes standard output. Malformed input and characters CP874 lacks become
replacement characters, so that every benchmark input runs to its end.
"""

import sys

with open(sys.argv[1], "rb") if len(sys.argv) > 1 else sys.stdin.buffer as source:
    data = source.read()
sys.stdout.buffer.write(data.decode("utf-8", "replace").encode("cp874", "replace"))
