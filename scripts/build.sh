#!/usr/bin/env bash
# Configures and builds Lumisend. BUILD_DIR (default build) and BUILD_TYPE
# (default Release) choose where and how; LUMISEND_SANITIZE=1 adds
# AddressSanitizer and UBSan; LUMISEND_WERROR=1 turns warnings into errors;
# LUMISEND_TESTS=0 leaves the tests out of the configuration, and
# BUILD_TARGETS (default: everything) names what to build.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR=${BUILD_DIR:-build}
BUILD_TYPE=${BUILD_TYPE:-Release}
extra=()
[ "${LUMISEND_SANITIZE:-0}" = 1 ] && extra+=(-DLUMISEND_SANITIZE=ON)
[ "${LUMISEND_WERROR:-0}" = 1 ] && extra+=(-DLUMISEND_WERROR=ON) || extra+=(-DLUMISEND_WERROR=OFF)
[ "${LUMISEND_TESTS:-1}" = 0 ] && extra+=(-DLUMISEND_TESTS=OFF) || extra+=(-DLUMISEND_TESTS=ON)
# The test builds optimise lightly: compile time dominates a test run.
[ "$BUILD_TYPE" = Test ] && extra+=(-DCMAKE_BUILD_TYPE=None "-DCMAKE_CXX_FLAGS=-O1 -g1" "-DCMAKE_C_FLAGS=-O1 -g1") \
  || extra+=(-DCMAKE_BUILD_TYPE="$BUILD_TYPE")
cmake -S . -B "$BUILD_DIR" -G Ninja "${extra[@]}" >/dev/null
targets=()
for t in ${BUILD_TARGETS:-}; do targets+=(--target "$t"); done
cmake --build "$BUILD_DIR" -j"$(nproc)" "${targets[@]}"
