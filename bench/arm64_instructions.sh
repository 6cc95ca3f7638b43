#!/usr/bin/env bash
# Counts the AArch64 instructions zererod-convert executes under qemu-aarch64
# at each ARM level (portable, neon) on the benchmark inputs, with no ARM
# hardware at hand: a guide to how much work a kernel saves, not a speed.
# The count comes from qemu's log of every translated block (in_asm) and of
# every block run (exec, with chaining off so that each run is logged).
#
# Usage: bench/arm64_instructions.sh [--web] [ARM64_BUILD_DIR]   (build-arm64 by default)
# With --web, the web mode (--web) is counted too, in three more columns: its
# counts at each level and its share, the classic count over the web count
# at the neon level (1 where the web mode does no more work than classic).
# Environment: BENCH_MB (1, per input), BENCH_INPUTS (all, space separated).
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
web=0
if [[ ${1:-} == --web ]]; then
    web=1
    shift
fi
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

# Runs the converter at a level with the options given, counts its
# instructions into executed[key] and keeps the output as key.out.
run() {
    local key=$1 level=$2
    shift 2
    ZRD_CPU_LEVEL=$level qemu-aarch64 -L /usr/aarch64-linux-gnu -d in_asm,exec,nochain -D "$work/log" \
        "$convert" "$@" -o "$work/$key.out" "$work/$input.txt" 2>"$work/stderr" || { cat "$work/stderr" >&2; exit 1; }
    executed[$key]=$(count "$work/log")
    rm -f "$work/log"
}

ratio() {
    echo "$1 / $2" | bc -l
}

if ((web)); then
    printf '%-14s %14s %14s %8s %14s %14s %8s %8s\n' input portable neon ratio web-portable web-neon ratio share
else
    printf '%-14s %14s %14s %8s\n' input portable neon ratio
fi
for input in $inputs; do
    declare -A executed=()
    for level in portable neon; do
        run "$level" "$level"
    done
    cmp -s "$work/portable.out" "$work/neon.out" || { echo "$input: the levels' outputs differ" >&2; exit 1; }
    if ((!web)); then
        printf '%-14s %14d %14d %7.2fx\n' "$input" "${executed[portable]}" "${executed[neon]}" \
            "$(ratio "${executed[portable]}" "${executed[neon]}")"
        continue
    fi
    for level in portable neon; do
        run "web-$level" "$level" --web
    done
    cmp -s "$work/web-portable.out" "$work/web-neon.out" ||
        { echo "$input: the levels' web outputs differ" >&2; exit 1; }
    printf '%-14s %14d %14d %7.2fx %14d %14d %7.2fx %8.2f\n' "$input" "${executed[portable]}" "${executed[neon]}" \
        "$(ratio "${executed[portable]}" "${executed[neon]}")" "${executed[web-portable]}" "${executed[web-neon]}" \
        "$(ratio "${executed[web-portable]}" "${executed[web-neon]}")" \
        "$(ratio "${executed[neon]}" "${executed[web-neon]}")"
done
