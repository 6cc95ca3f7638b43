#!/usr/bin/env bash
# Photographs the window on a virtual screen, with the pointer resting on the
# Convert button so that the status line and the tooltip show its hints.
# Usage: scripts/take-screenshot.sh PROGRAM OUTPUT.png
set -euo pipefail
program=$(realpath "$1")
output=$2

if [[ -z "${ZRD_ON_VIRTUAL_SCREEN:-}" ]]; then
  ZRD_ON_VIRTUAL_SCREEN=1 exec xvfb-run -a -s "-screen 0 1024x600x24" "$0" "$@"
fi

"$program" &
pid=$!
trap 'kill "$pid" 2>/dev/null || true' EXIT

window=
for _ in $(seq 100); do
  window=$(xdotool search --onlyvisible --name '^Zererod$' 2>/dev/null | head -n 1 || true)
  [[ -n "$window" ]] && break
  sleep 0.1
done
[[ -n "$window" ]] || { echo "take-screenshot: the window did not appear" >&2; exit 1; }
sleep 0.5
eval "$(xdotool getwindowgeometry --shell "$window")"

# The client area is 153 pixels high under the menu bar; the Convert button
# sits at 32,8 in the tool bar, 25 pixels square.
menu_bar=$((HEIGHT - 153))
xdotool mousemove --window "$window" 44 $((menu_bar + 20))
sleep 1.5

mkdir -p "$(dirname "$output")"
import -window root -crop "${WIDTH}x$((HEIGHT))+${X}+${Y}" +repage "$output"
echo "take-screenshot: wrote $output (${WIDTH}x${HEIGHT})"
