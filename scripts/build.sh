#!/usr/bin/env bash
# Configures and builds Lumisend. BUILD_DIR (default build) and BUILD_TYPE
# (default Release) choose where and how; LUMISEND_SANITIZE=1 adds
# AddressSanitizer and UBSan.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR=${BUILD_DIR:-build}
BUILD_TYPE=${BUILD_TYPE:-Release}
extra=()
[ "${LUMISEND_SANITIZE:-0}" = 1 ] && extra+=(-DLUMISEND_SANITIZE=ON)
# The test builds optimise lightly: compile time dominates a test run.
[ "$BUILD_TYPE" = Test ] && extra+=(-DCMAKE_BUILD_TYPE=None "-DCMAKE_CXX_FLAGS=-O1 -g1" "-DCMAKE_C_FLAGS=-O1 -g1") \
  || extra+=(-DCMAKE_BUILD_TYPE="$BUILD_TYPE")
cmake -S . -B "$BUILD_DIR" -G Ninja "${extra[@]}" >/dev/null
cmake --build "$BUILD_DIR" -j"$(nproc)"
