#!/usr/bin/env bash
# `make run`: opens the window. Where the window program finds no display to
# open it on, it says so and the command line shows the program's main job
# instead: it converts the bundled sample page and reads a few lines back.
# Usage: scripts/run.sh BUILD_DIR
set -euo pipefail
build=$(realpath "$1")
cd "$(dirname "$0")/.."
sample=examples/sample.htm
result=$build/examples/sample-tis620.htm

# The window program is the judge of whether it can open: it explains in one
# line and ends with status 1 when it cannot.
said=$(mktemp)
trap 'rm -f "$said"' EXIT
exec 3>&1
set +e
"$build/bin/zererod" 2>&1 >&3 3>&- | tee "$said" >&2
status=${PIPESTATUS[0]}
set -e
exec 3>&-
if [[ $status -ne 1 ]] || ! grep -q '^zererod: cannot open the window:' "$said"; then
  exit "$status"
fi

echo
echo "No window here, so the command line converts the sample page instead:"
mkdir -p "$(dirname "$result")"
"$build/bin/zererod-convert" --report "$sample" -o "$result"
echo "Converted $sample -> $result (TIS-620 / Windows-874)"
echo
echo "Some of its lines, read back through iconv -f CP874 -t UTF-8:"
# The output is one byte a letter, so lines are picked by their Thai bytes and
# length before iconv turns them back into UTF-8 for this terminal.
LC_ALL=C grep -a $'[\xa1-\xfb]' "$result" | LC_ALL=C awk 'length($0) < 160 && shown++ < 6' |
  iconv -c -f CP874 -t UTF-8 | tr -d '\r' | sed 's/^/  /'
echo
echo "To see the window: run 'make run' in a desktop session, or 'make screenshot' for a picture of it"
echo "in docs/screenshot.png (taken on a virtual screen)."
