#!/usr/bin/env bash
# Times zererod-convert (both modes) against iconv and cat on generated
# inputs, each writing its output to /dev/null, with one hyperfine run per
# input so that the medians compare; on the three ordinary inputs also uconv,
# Python's codec and unix2dos, and a conversion into a file on tmpfs against
# cp of the same file, and conversions of a pipe (for the record); on the
# hostile inputs also --report. Then prints the medians, our ratio to each
# tool and the verdicts against the speed targets (bench/report.py), and the
# peak memory of zererod-convert on each input and on a 1 GiB single line.
#
# Environment: BUILD_DIR (build), BENCH_MB (200, per input), BENCH_RUNS (5),
# BENCH_INPUTS (all, space separated), BENCH_DATA ($BUILD_DIR/bench-data),
# BENCH_TMPFS (/dev/shm: where the file outputs go; empty to skip them).
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
build=${BUILD_DIR:-build}
convert=$(cd "$build/bin" && pwd)/zererod-convert
data=${BENCH_DATA:-$build/bench-data}
size_mb=${BENCH_MB:-200}
runs=${BENCH_RUNS:-5}
ordinary="thai-dense thai-page ascii-markup"
inputs=${BENCH_INPUTS:-$ordinary line-feeds cr-lf amp-lt-runs invalid-utf8}
tmpfs=${BENCH_TMPFS-/dev/shm}
# Debian's Python, which scripts/install-deps.sh installs, rather than
# whichever one comes first on the PATH.
python=/usr/bin/python3
[[ -x $python ]] || python=python3

mkdir -p "$data/results"
rm -f "$data"/results/*.json
echo "Generating ${size_mb} MB inputs in $data ..."
"$python" "$here/make_inputs.py" "$data" "$size_mb" $inputs
if [[ -n $tmpfs && ! -w $tmpfs ]]; then
    echo "No writable $tmpfs: the conversions into a file are left out."
    tmpfs=
fi
copy="$tmpfs/zererod-bench-$$.txt"
trap 'rm -f "$copy"' EXIT

# Each tool reads the file by name where it can (iconv maps it then, which
# is its fastest way; unix2dos only filters standard input) and writes its
# standard output, which hyperfine sends to /dev/null. iconv and uconv skip
# what they cannot convert (-c, and uconv -i for malformed input); iconv
# still exits 1 on a sequence cut off at the end, so failures are ignored.
# Python replaces both. unix2dos -f converts line ends only, even in what it
# takes for binary.
for input in $inputs; do
    file="$data/$input.txt"
    echo "== $input"
    commands=(-n zererod-convert "'$convert' '$file'"
              -n "zererod-convert --web" "'$convert' --web '$file'")
    if [[ " $ordinary " == *" $input "* ]]; then
        # -j2: the classic mode's second converting thread, asked for.
        commands+=(-n "zererod-convert -j2" "'$convert' -j2 '$file'"
                   -n "iconv -c" "iconv -c -f UTF-8 -t CP874 '$file'"
                   -n "uconv -i -c" "uconv -i -c -f UTF-8 -t cp874 '$file'"
                   -n "python3 cp874" "'$python' '$here/cp874.py' '$file'"
                   -n "unix2dos -f" "unix2dos -f < '$file'")
    else
        commands+=(-n "zererod-convert --report" "'$convert' --report '$file'"
                   -n "iconv -c" "iconv -c -f UTF-8 -t CP874 '$file'")
    fi
    commands+=(-n cat "cat '$file'")
    # Read through before each run: a virtual machine's host may take back
    # page cache it finds idle (seen here: a third of an input gone between
    # two commands), and the figures are for inputs in the page cache.
    warm="cat '$file' > /dev/null"
    hyperfine --warmup 1 --runs "$runs" --output=null --ignore-failure --style basic --prepare "$warm" \
        --export-json "$data/results/$input.json" "${commands[@]}" >/dev/null
    if [[ -n $tmpfs && " $ordinary " == *" $input "* ]]; then
        # Into a new file each time, as cp makes one: what is on tmpfs
        # costs memory, not a disk.
        hyperfine --warmup 1 --runs "$runs" --output=null --style basic --prepare "rm -f '$copy'; $warm" \
            --export-json "$data/results/$input-tmpfs.json" \
            -n "zererod-convert -o tmpfs" "'$convert' '$file' -o '$copy'" \
            -n "cp to tmpfs" "cp '$file' '$copy'" >/dev/null
    fi
    if [[ " $ordinary " == *" $input "* ]]; then
        # From a pipe, as a download is converted on its way: read, not mapped.
        hyperfine --warmup 1 --runs "$runs" --output=null --style basic --prepare "$warm" \
            --export-json "$data/results/$input-pipe.json" \
            -n "classic from a pipe" "cat '$file' | '$convert'" \
            -n "web mode from a pipe" "cat '$file' | '$convert' --web" \
            -n "cat from a pipe" "cat '$file' | cat" >/dev/null
    fi
done
rm -f "$copy"

echo
size=$(stat -c %s "$data/$(set -- $inputs; echo "$1").txt")
"$python" "$here/report.py" "$data/results" "$size" $inputs

peak_rss() { # prints the peak resident set of zererod-convert on file $1 (options after it), in KiB
    local file=$1
    shift
    /usr/bin/time -f %M -o "$data/results/rss" "$convert" "$@" "$file" > /dev/null 2>&1 || true
    cat "$data/results/rss"
}

echo
echo "Peak RSS of zererod-convert (KiB), classic and --web:"
for input in $inputs; do
    printf '  %-14s %s %s\n' "$input" "$(peak_rss "$data/$input.txt")" "$(peak_rss "$data/$input.txt" --web)"
done
line="$data/one-line.txt"
"$python" - "$line" <<'PY'
import sys
piece = ("<p class=\"x\">" + "ภาษาไทย" * 20 + "&nbsp;&#3585;</p>").encode()
block = piece * ((1 << 20) // len(piece) + 1)
with open(sys.argv[1], "wb") as f:
    left = 1 << 30
    while left:
        chunk = block[:left]
        f.write(chunk)
        left -= len(chunk)
PY
printf '  %-14s %s %s\n' "1 GiB, 1 line" "$(peak_rss "$line")" "$(peak_rss "$line" --web)"
rm -f "$line"
