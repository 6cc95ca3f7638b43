#!/usr/bin/env python3
"""SIGKILL at random moments of site and in-place runs, then the same command
again: every page must equal its one-file conversion, every other file its
source, and nothing of ours (a ".zererod-" temporary) may be left anywhere.

Not part of `make test` (its moments are random); run it by hand:
    tests/faults/kill_stress.py --converter build/bin/zererod-convert --rounds 50
"""

import argparse
import os
import random
import shutil
import signal
import subprocess
import sys
import time

# ย before a no-break space: the classic output reads as UTF-8 again, so a
# page converted twice loses its ย.
PAGE = "<p>\u0e22\u00a0\u0e01\u0e32 &#3585; \u201c\u201d</p>\n".encode()
BIG = ("<p>" + "\u0e44\u0e17\u0e22 " * 40 + "\u0e22\u00a0</p>\r\n").encode() * 40000  # about 12 MB
PICTURE = bytes(range(256)) * 8192  # 2 MiB a conversion would change

MODES = ["mirror", "mirror-update", "tree-in-place", "files-in-place"]


def build_tree(src):
    for folder in ("", "a", "a/b", "c"):
        os.makedirs(os.path.join(src, folder), exist_ok=True)
        for page in range(30):
            with open(os.path.join(src, folder, f"p{page}.htm"), "wb") as out:
                out.write(PAGE + str(page).encode())
    for big in ("big1.htm", "a/big2.html"):
        with open(os.path.join(src, big), "wb") as out:
            out.write(BIG)
    with open(os.path.join(src, "c/picture.png"), "wb") as out:
        out.write(PICTURE)
    os.symlink("../p1.htm", os.path.join(src, "a/link.htm"))


def one_file(converter, path, work):
    result = os.path.join(work, "one-file.out")
    subprocess.run([converter, path, result], check=True, stderr=subprocess.DEVNULL)
    with open(result, "rb") as converted:
        return converted.read()


def snapshot(top):
    entries = {}
    for folder, folders, files in os.walk(top):
        for name in files + [f for f in folders if os.path.islink(os.path.join(folder, f))]:
            path = os.path.join(folder, name)
            rel = os.path.relpath(path, top)
            if os.path.islink(path):
                entries[rel] = ("link", os.readlink(path))
            else:
                with open(path, "rb") as data:
                    entries[rel] = ("file", data.read())
    return entries


def leftovers(top):
    return [os.path.join(folder, name) for folder, folders, files in os.walk(top)
            for name in files + folders if name.startswith(".zererod-")]


def command(converter, mode, src, out):
    if mode == "mirror":
        return [converter, "-r", src, "--out-dir", out]
    if mode == "mirror-update":
        return [converter, "-r", "--update", src, "--out-dir", out]
    if mode == "tree-in-place":
        return [converter, "-r", "-i", src]
    pages = sorted(os.path.join(folder, name) for folder, _, files in os.walk(src) for name in files
                   if name.endswith((".htm", ".html")) and not os.path.islink(os.path.join(folder, name)))
    return [converter, "-i"] + pages


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--converter", required=True)
    parser.add_argument("--rounds", type=int, default=40)
    parser.add_argument("--work", default="/tmp/zererod-kill-stress")
    parser.add_argument("--seed", type=int, default=None)
    parser.add_argument("--longest", type=float, default=0.15, help="latest kill, in seconds after the start")
    args = parser.parse_args()
    rng = random.Random(args.seed)
    converter = os.path.abspath(args.converter)

    shutil.rmtree(args.work, ignore_errors=True)
    os.makedirs(args.work)
    pristine = os.path.join(args.work, "pristine")
    build_tree(pristine)
    source = snapshot(pristine)
    expected = {}
    for rel, (kind, data) in source.items():
        if kind == "file" and rel.endswith((".htm", ".html")):
            expected[rel] = ("file", one_file(converter, os.path.join(pristine, rel), args.work))
        else:
            expected[rel] = (kind, data)

    kills = 0
    littered = 0  # kills that left a temporary for the next run to remove
    failures = 0
    for round_number in range(args.rounds):
        mode = MODES[round_number % len(MODES)]
        src = os.path.join(args.work, "src")
        out = os.path.join(args.work, "out")
        shutil.rmtree(src, ignore_errors=True)
        shutil.rmtree(out, ignore_errors=True)
        shutil.copytree(pristine, src, symlinks=True)
        if mode == "mirror-update":
            # An earlier whole mirror of an older source: the update replaces it.
            subprocess.run([converter, "-r", src, "--out-dir", out], check=True)
            for folder, _, files in os.walk(src):
                for name in files:
                    path = os.path.join(folder, name)
                    if not os.path.islink(path):
                        os.utime(path, (time.time(), time.time() + 10))
        cmd = command(converter, mode, src, out)
        process = subprocess.Popen(cmd, stderr=subprocess.DEVNULL)
        time.sleep(rng.uniform(0, args.longest))
        if process.poll() is None:
            process.send_signal(signal.SIGKILL)
            kills += 1
        process.wait()
        if leftovers(args.work):
            littered += 1
        again = subprocess.run(cmd, stderr=subprocess.PIPE)
        problems = []
        if again.returncode != 0:
            problems.append(f"the run after the kill exited {again.returncode}: {again.stderr.decode()[-500:]}")
        tree = out if mode.startswith("mirror") else src
        got = snapshot(tree)
        for rel, want in expected.items():
            if got.get(rel) != want:
                problems.append(f"{rel}: differs from its one-file conversion" if rel in got else f"{rel}: missing")
        left = leftovers(args.work)
        if left:
            problems.append(f"left behind: {left}")
        if problems:
            failures += 1
            print(f"round {round_number} ({mode}): " + "; ".join(problems[:5]), file=sys.stderr)
    print(f"{args.rounds} rounds, {kills} SIGKILLs ({littered} left temporaries behind), "
          f"{failures} rounds with a fault")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
