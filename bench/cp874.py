"""Python's own codec on the same job, for comparison: UTF-8 in, CP874 out.

Malformed input and characters CP874 lacks become replacement characters, so
that every benchmark input runs to its end.
"""

import sys

data = sys.stdin.buffer.read()
sys.stdout.buffer.write(data.decode("utf-8", "replace").encode("cp874", "replace"))
