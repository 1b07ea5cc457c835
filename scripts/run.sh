#!/usr/bin/env bash
# Sets up, builds and starts Lumisend: only the program, its link driver and
# lumisend-remote are built, and only the packages these need are installed.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh run
LUMISEND_TESTS=0 BUILD_TARGETS="lumisend lxdrv lumisend-remote" bash scripts/build.sh
exec "${BUILD_DIR:-build}/bin/lumisend" "$@"
