#!/usr/bin/env bash
# Sets up, builds (warnings are errors) and runs the whole test suite (in
# build-test/, or $BUILD_DIR).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh test
export BUILD_DIR=${BUILD_DIR:-build-test} BUILD_TYPE=Test LUMISEND_WERROR=1
bash scripts/build.sh
ctest --test-dir "$BUILD_DIR" --output-on-failure -j"$(nproc)" ${CTEST_ARGS:-}
