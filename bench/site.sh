#!/usr/bin/env bash
# Times `zererod-convert -r` on a generated site of 10,000 Thai pages
# (2-60 KiB each, about 316 MB in 50 folders) against `cp -r` of the same
# tree and against a shell loop running iconv on every page, all in one
# hyperfine run (median of BENCH_RUNS, 3 by default); then measures the peak
# memory of zererod-convert with one worker and with the default number.
#
# Environment: BUILD_DIR (build), BENCH_RUNS (3), BENCH_DATA ($BUILD_DIR/bench-data),
# BENCH_PAGES (10000), BENCH_FOLDERS (50).
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
build=${BUILD_DIR:-build}
convert=$(cd "$build/bin" && pwd)/zererod-convert
data=${BENCH_DATA:-$build/bench-data}
runs=${BENCH_RUNS:-3}
pages=${BENCH_PAGES:-10000}
folders=${BENCH_FOLDERS:-50}
python=/usr/bin/python3
[[ -x $python ]] || python=python3

site="$data/site"
out="$data/site-out"
mkdir -p "$data/results"
echo "Generating the site ($pages pages in $folders folders) in $site ..."
"$python" "$here/make_site.py" "$site" "$pages" "$folders"
du -sh --apparent-size "$site"

iconv_loop="cd '$site' && find . -type d -exec mkdir -p '$out/{}' \\; && \
find . -type f -name '*.html' | while IFS= read -r f; do iconv -c -f UTF-8 -t CP874 \"\$f\" > '$out'/\"\$f\"; done"

hyperfine --warmup 1 --runs "$runs" --ignore-failure --style basic \
    --prepare "rm -rf '$out'" --export-json "$data/results/site.json" \
    -n "zererod-convert -r" "'$convert' -r '$site' --out-dir '$out' --no-progress" \
    -n "cp -r" "cp -r '$site' '$out'" \
    -n "iconv loop" "bash -c \"$iconv_loop\""
rm -rf "$out"

"$python" - "$data/results/site.json" <<'PY'
import json, sys
results = {r["command"]: r for r in json.load(open(sys.argv[1]))["results"]}
ours = results["zererod-convert -r"]["median"]
for name, r in results.items():
    print("  %-20s median %7.3f s   (zererod-convert -r: %.2fx of it)" % (name, r["median"], ours / r["median"]))
PY

peak_rss() { # the peak resident set of zererod-convert -r with options "$@", in KiB
    rm -rf "$out"
    /usr/bin/time -f %M -o "$data/results/rss" "$convert" -r "$site" --out-dir "$out" --no-progress "$@"
    rm -rf "$out"
    cat "$data/results/rss"
}
workers=$(nproc)
echo "Peak RSS of zererod-convert -r (KiB): -j1 $(peak_rss -j1), -j$workers $(peak_rss -j"$workers")"
