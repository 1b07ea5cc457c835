#!/bin/sh
# Renders every dialog and box of the user interface to PNG under
# docs/screenshots/ (offscreen, no display needed). Usage: scripts/screenshots.sh [build dir]
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-"$root/build-screenshots"}
cmake -S "$root" -B "$build" -G Ninja >/dev/null
cmake --build "$build" --target lumi_screenshots
out="$root/docs/screenshots"
rm -f "$out"/*.png
QT_QPA_PLATFORM=offscreen "$build/bin/lumi_screenshots" "$out"
ls "$out"
