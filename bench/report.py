#!/usr/bin/env python3
"""Prints the table of a bench/run.sh run from hyperfine's JSON exports.

Usage: report.py RESULTS_DIR SIZE_BYTES INPUT...
"""

import json
import os
import sys

OURS = "zererod-convert"
WEB = "zererod-convert --web"
# The web mode must keep at least this share of the classic mode's speed.
WEB_TARGET = 0.5

# What each input must show: the least ratio of our speed to a tool's.
TARGETS = {
    "thai-dense": {"iconv -c": 10.0},
    "thai-page": {"iconv -c": 10.0},
    "ascii-markup": {"iconv -c": 15.0, "cat": 0.4},
}
HOSTILE_TARGET = {"iconv -c": 1.0}


def main():
    folder, size = sys.argv[1], int(sys.argv[2])
    inputs = sys.argv[3:]
    mb = size / 1e6
    print(f"Whole-process medians, {mb:g} MB inputs, output to /dev/null; "
          "ratio = zererod-convert MB/s / tool MB/s")
    print(f"{'input':<14} {'tool':<16} {'median s':>9} {'MB/s':>9} {'ratio':>8}")
    verdicts = []
    for name in inputs:
        with open(os.path.join(folder, name + ".json")) as f:
            results = {r["command"]: r for r in json.load(f)["results"]}
        ours = mb / results[OURS]["median"]
        for tool, result in results.items():
            speed = mb / result["median"]
            ratio = "" if tool == OURS else f"{ours / speed:7.2f}x"
            print(f"{name:<14} {tool:<16} {result['median']:9.3f} {speed:9.1f} {ratio:>8}")
        if WEB in results:
            share = results[OURS]["median"] / results[WEB]["median"]
            verdicts.append(f"{name}: web mode at {share:.2f} of classic (target >= {WEB_TARGET:g}): "
                            + ("met" if share >= WEB_TARGET else "MISSED"))
        for tool, least in TARGETS.get(name, HOSTILE_TARGET).items():
            got = ours / (mb / results[tool]["median"])
            verdicts.append(f"{name}: {got:.2f}x {tool} (target >= {least:g}x): "
                            + ("met" if got >= least else "MISSED"))
        print()
    print("\n".join(verdicts))


if __name__ == "__main__":
    main()
