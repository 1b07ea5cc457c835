#!/usr/bin/env bash
# Sets up, builds and starts Lumisend.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
bash scripts/build.sh
exec "${BUILD_DIR:-build}/bin/lumisend" "$@"
