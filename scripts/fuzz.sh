#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and runs each for a bounded time
# (FUZZ_SECONDS, default 30) on a scratch copy of its seed corpus. A crash,
# leak or sanitizer report fails the run; the input that caused it is kept
# in build-fuzz/crashes/ to be added to the seeds.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
secs=${FUZZ_SECONDS:-30}
CC=clang-14 CXX=clang++-14 cmake -S . -B build-fuzz -G Ninja -DLUMISEND_FUZZ=ON \
  -DLUMISEND_SANITIZE=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
targets=$(cmake --build build-fuzz --target help | sed -n 's/^\(fuzz_[a-z_0-9]*\):.*/\1/p')
cmake --build build-fuzz -j"$(nproc)" --target $targets
mkdir -p build-fuzz/crashes
export LSAN_OPTIONS="suppressions=$PWD/tests/lsan.supp"
for t in $targets; do
  name=${t#fuzz_}
  work=$(mktemp -d)
  cp -r "tests/fuzz/corpus/$name/." "$work/" 2>/dev/null || true
  scratch=$(mktemp -d)
  echo "=== $t for ${secs}s"
  ( cd "$scratch" && HOME="$scratch" "$OLDPWD/build-fuzz/bin/$t" -max_total_time="$secs" \
      -artifact_prefix="$OLDPWD/build-fuzz/crashes/${name}-" -print_final_stats=0 "$work" \
      >"$OLDPWD/build-fuzz/$name.log" 2>&1 ) || { tail -30 "build-fuzz/$name.log"; exit 1; }
  tail -1 "build-fuzz/$name.log"
  rm -rf "$work" "$scratch"
done
