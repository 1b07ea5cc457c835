#!/bin/sh
# The transfer benchmarks; see run.py --help. Runs on demand, never as a test.
exec python3 "$(dirname "$0")/run.py" "$@"
