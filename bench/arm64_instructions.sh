#!/usr/bin/env bash
# Counts the AArch64 instructions zererod-convert executes under qemu-aarch64
# at each ARM level (portable, neon) on the benchmark inputs, with no ARM
# hardware at hand: a guide to how much work a kernel saves, not a speed.
# The count comes from qemu's log of every translated block (in_asm) and of
# every block run (exec, with chaining off so that each run is logged).
#
# Usage: bench/arm64_instructions.sh [ARM64_BUILD_DIR]   (build-arm64 by default)
# Environment: BENCH_MB (1, per input), BENCH_INPUTS (all, space separated).
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
build=${1:-build-arm64}
convert=$(cd "$build/bin" && pwd)/zererod-convert
size_mb=${BENCH_MB:-1}
inputs=${BENCH_INPUTS:-thai-dense thai-page ascii-markup line-feeds cr-lf amp-lt-runs invalid-utf8}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

python=/usr/bin/python3
[[ -x $python ]] || python=python3
"$python" "$here/make_inputs.py" "$work" "$size_mb" $inputs

# Instructions run: each logged block run counts the instructions of the
# block translated at its address.
count() {
    "$python" - "$1" <<'EOF'
import re
import sys

block_size = {}
start = None
total = 0
address = re.compile(r"^0x([0-9a-f]+):")
with open(sys.argv[1], errors="replace") as log:
    for line in log:
        if line.startswith("Trace"):
            start = None
            total += block_size.get(int(line[line.index("[") + 1:].split("/")[1], 16), 0)
        elif line.startswith("IN:"):
            start = None
        else:
            match = address.match(line)
            if match:
                if start is None:
                    start = int(match.group(1), 16)
                    block_size[start] = 0
                block_size[start] += 1
print(total)
EOF
}

printf '%-14s %14s %14s %8s\n' input portable neon ratio
for input in $inputs; do
    declare -A executed=()
    for level in portable neon; do
        ZRD_CPU_LEVEL=$level qemu-aarch64 -L /usr/aarch64-linux-gnu -d in_asm,exec,nochain -D "$work/log" \
            "$convert" -o "$work/$level.out" "$work/$input.txt" 2>"$work/stderr" || { cat "$work/stderr" >&2; exit 1; }
        executed[$level]=$(count "$work/log")
        rm -f "$work/log"
    done
    cmp -s "$work/portable.out" "$work/neon.out" || { echo "$input: the levels' outputs differ" >&2; exit 1; }
    printf '%-14s %14d %14d %7.2fx\n' "$input" "${executed[portable]}" "${executed[neon]}" \
        "$(echo "${executed[portable]} / ${executed[neon]}" | bc -l)"
done
