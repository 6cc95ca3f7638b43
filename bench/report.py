#!/usr/bin/env python3
"""Prints the table of a bench/run.sh run from hyperfine's JSON exports, and
how each speed target fared.

Usage: report.py RESULTS_DIR SIZE_BYTES INPUT...

RESULTS_DIR holds INPUT.json (the run to /dev/null) and, for the ordinary
inputs, INPUT-tmpfs.json (the run into a file on tmpfs) and INPUT-pipe.json
(the runs that read a pipe, which have no target: for the record).
"""

import json
import os
import subprocess
import sys

OURS = "zererod-convert"
WEB = "zererod-convert --web"
REPORT = "zererod-convert --report"
TWO_THREADS = "zererod-convert -j2"
INTO_FILE = "zererod-convert -o tmpfs"
CP = "cp to tmpfs"
FROM_PIPE = "classic from a pipe"

# The least ratio of our speed to a tool's, on the inputs a converter is for.
ORDINARY = ("thai-dense", "thai-page", "ascii-markup")
ORDINARY_TARGETS = {"cat": 0.5, "iconv -c": 10.0}
# On inputs that defeat the bulk paths, with and without --report.
HOSTILE_TARGETS = {"iconv -c": 3.0}
# Into a file on tmpfs, against cp of the same file.
FILE_TARGET = 0.9
# The web mode must keep at least this share of the classic mode's speed.
WEB_TARGET = 0.5

MB = 1.0  # the size of each input, in MB


def processor():
    """The machine's `lscpu` model line, which the figures belong to."""
    try:
        lines = subprocess.run(["lscpu"], capture_output=True, text=True, check=False).stdout.splitlines()
    except OSError:
        lines = []
    for line in lines:
        if line.startswith("Model name:"):
            return " ".join(line.split())
    return "Model name: (unknown: no lscpu)"


def load(folder, name):
    path = os.path.join(folder, name + ".json")
    if not os.path.exists(path):
        return {}
    with open(path) as f:
        return {r["command"]: r for r in json.load(f)["results"]}


def cpu(result):
    return result["user"] + result["system"]


def row(name, tool, result, ours):
    """One line of the table: `result` against `ours`, the same run's zererod-convert."""
    mine = result is ours
    ratio = "" if mine else f"{result['median'] / ours['median']:7.2f}x"
    cpu_ratio = "" if mine else f"{cpu(result) / cpu(ours):8.2f}x"
    return (f"{name:<14} {tool:<26} {result['median']:9.3f} {MB / result['median']:9.1f} {ratio:>8} "
            f"{cpu(result):7.3f} {cpu_ratio:>9}")


def verdict(what, got, least, unit="x"):
    return f"{what}: {got:.2f}{unit} (target >= {least:g}{unit}): " + ("met" if got >= least else "MISSED")


def main():
    global MB
    folder, size = sys.argv[1], int(sys.argv[2])
    inputs = sys.argv[3:]
    mb = MB = size / 1e6
    print(processor())
    print(f"Whole-process medians, {mb:g} MB inputs in the page cache, output to /dev/null unless said; "
          "ratio = zererod-convert MB/s / tool MB/s;")
    print("cpu ratio: the same from mean user + system time, which other programs on a busy machine sway less")
    print(f"{'input':<14} {'tool':<26} {'median s':>9} {'MB/s':>9} {'ratio':>8} {'cpu s':>7} {'cpu ratio':>9}")
    verdicts = []
    for name in inputs:
        results = load(folder, name)
        if not results:
            continue
        ours = results[OURS]["median"]
        for tool, result in results.items():
            print(row(name, tool, result, results[OURS]))
        if WEB in results:
            verdicts.append(verdict(f"{name}: web mode's share of classic", ours / results[WEB]["median"],
                                    WEB_TARGET, ""))
        if name in ORDINARY:
            for tool, least in ORDINARY_TARGETS.items():
                if tool in results:
                    verdicts.append(verdict(f"{name}: vs {tool}", results[tool]["median"] / ours, least))
                if tool in results and TWO_THREADS in results:
                    verdicts.append(verdict(f"{name}: -j2 vs {tool}",
                                            results[tool]["median"] / results[TWO_THREADS]["median"], least))
        else:
            for tool, least in HOSTILE_TARGETS.items():
                for mode in (OURS, REPORT):
                    if tool in results and mode in results:
                        verdicts.append(verdict(f"{name}: {mode} vs {tool}",
                                                results[tool]["median"] / results[mode]["median"], least))
        to_file = load(folder, name + "-tmpfs")
        if INTO_FILE in to_file and CP in to_file:
            for tool in (INTO_FILE, CP):
                print(row(name, tool, to_file[tool], to_file[INTO_FILE]))
            verdicts.append(verdict(f"{name}: into a file on tmpfs vs cp",
                                    to_file[CP]["median"] / to_file[INTO_FILE]["median"], FILE_TARGET))
        from_pipe = load(folder, name + "-pipe")
        if FROM_PIPE in from_pipe:
            for tool, result in from_pipe.items():
                print(row(name, tool, result, from_pipe[FROM_PIPE]))
        print()
    print("\n".join(verdicts))


if __name__ == "__main__":
    main()
