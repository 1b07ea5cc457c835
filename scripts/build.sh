#!/usr/bin/env bash
# Configures and builds Lumisend into build/ (or $BUILD_DIR).
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR=${BUILD_DIR:-build}
extra=()
[ "${LUMISEND_SANITIZE:-0}" = 1 ] && extra+=(-DLUMISEND_SANITIZE=ON)
cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "${extra[@]}" >/dev/null
cmake --build "$BUILD_DIR" -j"$(nproc)"
