#!/usr/bin/env bash
# Sets up, builds and runs the whole test suite (in build-test/, or $BUILD_DIR).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
export BUILD_DIR=${BUILD_DIR:-build-test} BUILD_TYPE=Test
bash scripts/build.sh
ctest --test-dir "$BUILD_DIR" --output-on-failure -j"$(nproc)" ${CTEST_ARGS:-}
