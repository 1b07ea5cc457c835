#!/bin/sh
# Renders every dialog and box of the user interface to PNG under
# docs/screenshots/. With Xvfb and openbox installed (scripts/deps.sh) the
# windows are shown on a private X server under a real window manager and
# pictured with their frames; otherwise they are drawn offscreen.
# Usage: scripts/screenshots.sh [build dir]
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-"$root/build-screenshots"}
cmake -S "$root" -B "$build" -G Ninja >/dev/null
cmake --build "$build" --target lumi_screenshots
out="$root/docs/screenshots"
rm -f "$out"/*.png

if command -v Xvfb >/dev/null && command -v openbox >/dev/null; then
  tmp=$(mktemp -d)
  xvfb_pid=""
  wm_pid=""
  cleanup() {
    [ -n "$wm_pid" ] && kill "$wm_pid" 2>/dev/null || true
    [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null || true
    rm -rf "$tmp"
  }
  trap cleanup EXIT
  # -displayfd: the server takes the first free display and writes its number.
  Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp -dpi 96 3>"$tmp/display" 2>/dev/null &
  xvfb_pid=$!
  i=0
  while ! grep -q . "$tmp/display" 2>/dev/null; do
    i=$((i + 1)); [ $i -gt 300 ] && { echo "Xvfb did not start" >&2; exit 1; }
    sleep 0.1
  done
  DISPLAY=":$(head -n1 "$tmp/display")"
  export DISPLAY
  HOME="$tmp" openbox --sm-disable >/dev/null 2>&1 &
  wm_pid=$!
  i=0
  while ! xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q "window id"; do
    i=$((i + 1)); [ $i -gt 300 ] && { echo "openbox did not start" >&2; exit 1; }
    sleep 0.1
  done
  QT_QPA_PLATFORM=xcb "$build/bin/lumi_screenshots" "$out"
else
  QT_QPA_PLATFORM=offscreen "$build/bin/lumi_screenshots" "$out"
fi
ls "$out"
