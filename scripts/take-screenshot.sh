#!/usr/bin/env bash
# Photographs the window on a virtual screen, with the pointer resting on the
# Convert button so that the status line and the tooltip show its hints.
# Usage: scripts/take-screenshot.sh PROGRAM OUTPUT.png
# PROGRAM is the Qt window (build/bin/zererod), or the Win32 window
# (zererod.exe), which runs under Wine with its X11 display driver in a
# prefix of its own ($ZRD_WINE_PREFIX, made on first use; never the test
# build's, whose driver draws nothing), framed by openbox so that its title
# bar shows. ZRD_SHOT_DPI=192 photographs the Win32 window at 200 % on a
# screen twice as large.
set -euo pipefail
program=$(realpath "$1")
output=$(realpath -m "$2")
dpi=${ZRD_SHOT_DPI:-96}
windows=
[[ "$program" == *.exe ]] && windows=1

if [[ -z "${ZRD_ON_VIRTUAL_SCREEN:-}" ]]; then
  screen="1024x600x24"
  [[ "$dpi" -ge 192 ]] && screen="2048x1200x24"
  ZRD_ON_VIRTUAL_SCREEN=1 exec xvfb-run -a -s "-screen 0 $screen" "$0" "$@"
fi

pids=()
trap 'kill "${pids[@]}" 2>/dev/null || true' EXIT
scale=1
if [[ -n "$windows" ]]; then
  export WINEPREFIX=${ZRD_WINE_PREFIX:-/tmp/wine-shot} WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
  wine=$(command -v wine64 || command -v wine || echo /usr/lib/wine/wine64)
  server=$(command -v wineserver || echo /usr/lib/wine/wineserver)
  [[ -f "$WINEPREFIX/system.reg" ]] || "$wine" wineboot -i >/dev/null 2>&1
  "$wine" reg delete 'HKCU\Software\Wine\Drivers' /v Graphics /f >/dev/null 2>&1 || true
  "$wine" reg add 'HKCU\Control Panel\Desktop' /v LogPixels /t REG_DWORD /d "$dpi" /f >/dev/null
  scale=$((dpi / 96))
  openbox & pids+=($!)
  sleep 1
  "$wine" "$program" & pids+=($!)
  trap 'kill "${pids[@]}" 2>/dev/null || true; "$server" -k 2>/dev/null || true' EXIT
else
  "$program" & pids+=($!)
fi

window=
for _ in $(seq 200); do
  window=$(xdotool search --onlyvisible --name '^Zererod$' 2>/dev/null | head -n 1 || true)
  [[ -n "$window" ]] && break
  sleep 0.1
done
[[ -n "$window" ]] || { echo "take-screenshot: the window did not appear" >&2; exit 1; }
sleep 0.5
eval "$(xdotool getwindowgeometry --shell "$window")"

# The client area is 153 pixels high under the menu bar; the Convert button
# sits at 32,8 in the tool bar, 25 pixels square.
menu_bar=$((HEIGHT - 153 * scale))
xdotool mousemove --window "$window" $((44 * scale)) $((menu_bar + 20 * scale))
sleep 1.5

mkdir -p "$(dirname "$output")"
shot=$window
if [[ -n "$windows" ]]; then
  # With the window manager's frame, the outermost window below the root:
  # the title bar is the window's too.
  root=$(xwininfo -root | sed -n 's/.*Window id: \(0x[0-9a-f]*\).*/\1/p')
  for _ in 1 2 3 4 5; do
    parent=$(xwininfo -tree -id "$shot" | sed -n 's/.*Parent window id: \(0x[0-9a-f]*\).*/\1/p')
    [[ -z "$parent" || "$parent" == "$root" ]] && break
    shot=$parent
  done
fi
eval "$(xwininfo -id "$shot" | awk -F: '/Absolute upper-left X/ {print "X=" $2} /Absolute upper-left Y/ {print "Y=" $2}
  /^ *Width/ {print "WIDTH=" $2} /^ *Height/ {print "HEIGHT=" $2}' | tr -d ' ')"
# From the screen, not the window: the tool tip is a window of its own.
import -window root -crop "${WIDTH}x${HEIGHT}+${X}+${Y}" +repage "$output"
echo "take-screenshot: wrote $output (${WIDTH}x${HEIGHT})"
