#!/usr/bin/env bash
# The progress line of `zererod-convert -r` as a person sees it: in a real
# terminal (tmux), redrawn in place while the run goes, and replaced by the
# summary at the end; absent when standard error is a file.
# Usage: progress_in_terminal.sh PATH-TO-zererod-convert   (exit 77: tmux missing)
set -euo pipefail

convert=$1
# A cross build's converter runs through its emulator (words in ZRD_TEST_LAUNCHER).
read -r -a launcher <<<"${ZRD_TEST_LAUNCHER:-}"
command -v tmux >/dev/null || { echo "tmux is not installed"; exit 77; }
work=$(mktemp -d)
socket="zererod-progress-$$"
cleanup() {
    tmux -L "$socket" kill-server 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT

# Enough small pages for the run to last several redraws on one worker.
python3 - "$work/site" <<'PY'
import os, sys
for folder in range(10):
    path = os.path.join(sys.argv[1], str(folder))
    os.makedirs(path)
    for page in range(1200):
        with open(os.path.join(path, f"{page}.htm"), "wb") as f:
            f.write("<p>ภาษาไทย</p>\n".encode())
PY

tmux -L "$socket" new-session -d -x 100 -y 10 "bash --norc --noprofile"
tmux -L "$socket" send-keys "cd '$work' && ${launcher[*]} '$convert' -r site --out-dir out -j1; echo EXIT=\$?" Enter

progress_seen=0
for _ in $(seq 600); do
    screen=$(tmux -L "$socket" capture-pane -p)
    if grep -Eq '^[0-9]+/12000 files  [0-9.]+/[0-9.]+ MB  [0-9.-]+ MB/s  [0-9:-]+ left' <<<"$screen"; then
        progress_seen=1
    fi
    grep -Eq '^EXIT=[0-9]+$' <<<"$screen" && break
    sleep 0.05
done
echo "$screen" | sed '/^$/d'
[[ $progress_seen == 1 ]] || { echo "FAIL: no progress line was seen"; exit 1; }
grep -q '^EXIT=0$' <<<"$screen" || { echo "FAIL: the run did not end well"; exit 1; }
grep -Eq '^zererod-convert: 12000 converted, 0 copied, 0 skipped, 0 failed in [0-9.]+ s$' <<<"$screen" ||
    { echo "FAIL: no summary line"; exit 1; }
if grep -q ' files  ' <<<"$screen"; then
    echo "FAIL: the progress line was left on the screen"
    exit 1
fi

# Standard error a file: not a byte of it.
rm -rf "$work/out"
(cd "$work" && ${launcher[@]+"${launcher[@]}"} "$convert" -r site --out-dir out -j1 2>"$work/err")
[[ ! -s $work/err ]] || { echo "FAIL: standard error, a file, received:"; cat -A "$work/err"; exit 1; }
echo "progress line seen in tmux, summary left in its place; nothing when standard error is a file"
