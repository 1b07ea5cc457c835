#!/usr/bin/env bash
# Checks that every tracked C and C++ file under src, tests and bench is as
# clang-format (the version that scripts/deps.sh installs) lays it out; names
# the files that are not. "check-format.sh --fix" formats them in place.
set -euo pipefail
cd "$(dirname "$0")/.."
format=clang-format-14
mapfile -t files < <(git ls-files -- src tests bench | grep -E '\.(c|cc|cpp|h|hpp)$')
if [ "${1:-}" = --fix ]; then
  "$format" -i "${files[@]}"
  exit 0
fi
bad=()
for f in "${files[@]}"; do
  "$format" --dry-run -Werror "$f" >/dev/null 2>&1 || bad+=("$f")
done
if [ ${#bad[@]} -gt 0 ]; then
  echo "not formatted (scripts/check-format.sh --fix formats them):"
  printf '  %s\n' "${bad[@]}"
  exit 1
fi
echo "format: ${#files[@]} files formatted"
