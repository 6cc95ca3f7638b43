#!/usr/bin/env bash
# Photographs the window, framed by a window manager (openbox) on a virtual
# screen, in the middle of converting a 1 GB page: the progress in the status
# line, the busy cursor, nothing of the closed save dialog left on it.
# Usage: scripts/take-progress-screenshot.sh PROGRAM OUTPUT.png
# The page and its output are made in /dev/shm (2 GB free needed) and removed.
set -euo pipefail
program=$(realpath "$1")
output=$(realpath -m "$2")

if [[ -z "${ZRD_ON_VIRTUAL_SCREEN:-}" ]]; then
  ZRD_ON_VIRTUAL_SCREEN=1 exec xvfb-run -a -s "-screen 0 1024x600x24" "$0" "$@"
fi

work=$(mktemp -d /dev/shm/zererod-progress.XXXXXX)
openbox &
wm=$!
pid=
cleanup() {
  [[ -n "$pid" ]] && kill "$pid" 2>/dev/null || true
  kill "$wm" 2>/dev/null || true
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

# A Thai page of 1 GB: a paragraph repeated.
python3 - "$work/page.htm" <<'PY'
import sys
line = ('<p>ภาษาไทย เป็นภาษาราชการของประเทศไทย &#3585;&#3586; “quoted” '
        'ภาษาไทยเป็นภาษาในกลุ่มภาษาไท</p>\r\n').encode()
block = line * (4 * 1024 * 1024 // len(line) + 1)
with open(sys.argv[1], 'wb') as page:
    page.write(b'<html><head><meta http-equiv="Content-Type" content="text/html; charset=utf-8"></head><body>\r\n')
    while page.tell() < 1 << 30:
        page.write(block)
    page.write(b'</body></html>\r\n')
PY

# Settings of its own: the dialogs start empty, Web page mode is off.
export XDG_CONFIG_HOME="$work/config"
"$program" &
pid=$!

find_window() {
  local name=$1 found=
  for _ in $(seq 100); do
    found=$(xdotool search --onlyvisible --name "$name" 2>/dev/null | head -n 1 || true)
    [[ -n "$found" ]] && { echo "$found"; return; }
    sleep 0.1
  done
  echo "take-progress-screenshot: no window named $name" >&2
  exit 1
}

window=$(find_window '^Zererod$')
sleep 0.5
eval "$(xdotool getwindowgeometry --shell "$window")"
menu_bar=$((HEIGHT - 153))

# Open: the Open button, the page's name typed into the dialog.
xdotool mousemove --window "$window" 20 $((menu_bar + 20)) click 1
find_window '^Open' > /dev/null || find_window 'Open' > /dev/null
sleep 0.5
xdotool type --delay 5 "$work/page.htm"
xdotool key Return
window=$(find_window 'page\.htm')
sleep 0.3

# Convert & Save as: the Convert button, the output's name typed.
xdotool mousemove --window "$window" 44 $((menu_bar + 20)) click 1
sleep 1
xdotool type --delay 5 "$work/page-tis.htm"
xdotool key Return

# Part way through (a 1 GB page in memory takes a few seconds); the pointer
# rests over the window, showing the busy cursor.
xdotool mousemove --window "$window" 300 $((menu_bar + 110))
sleep "${ZRD_SHOT_AFTER:-1}"
mkdir -p "$(dirname "$output")"
import -window "$window" -frame +repage "$output"
echo "take-progress-screenshot: wrote $output"
[[ -f "$work/page-tis.htm" ]] && echo "take-progress-screenshot: the output exists already: taken too late?" >&2

# Let it finish before the page goes away.
for _ in $(seq 300); do
  [[ -f "$work/page-tis.htm" ]] && break
  sleep 0.1
done
