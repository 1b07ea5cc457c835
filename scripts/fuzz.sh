#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and runs each for a bounded time
# (FUZZ_SECONDS, default 30) on a scratch copy of its seed corpus, up to
# FUZZ_JOBS targets at a time (default: the number of processors). Each runs
# in a scratch directory that is also its HOME. A crash, leak, sanitizer
# report or failed check of a target fails the run; the input that caused it
# is kept in build-fuzz/crashes/ to be added to the seeds.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh test
secs=${FUZZ_SECONDS:-30}
jobs=${FUZZ_JOBS:-$(nproc)}
CC=clang-14 CXX=clang++-14 cmake -S . -B build-fuzz -G Ninja -DLUMISEND_FUZZ=ON \
  -DLUMISEND_SANITIZE=ON -DLUMISEND_WERROR=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
targets=$(cmake --build build-fuzz --target help | sed -n 's/^\(fuzz_[a-z_0-9]*\):.*/\1/p')
cmake --build build-fuzz -j"$(nproc)" --target $targets
mkdir -p build-fuzz/crashes
export LSAN_OPTIONS="suppressions=$PWD/tests/lsan.supp"
top=$PWD

# Runs one target; its log goes to build-fuzz/<name>.log.
run_one() {
  local t=$1 name=${1#fuzz_} work scratch rc=0
  work=$(mktemp -d)
  scratch=$(mktemp -d)
  cp -r "tests/fuzz/corpus/$name/." "$work/" 2>/dev/null || true
  ( cd "$scratch" && HOME="$scratch" TMPDIR="$scratch" "$top/build-fuzz/bin/$t" \
      -max_total_time="$secs" -artifact_prefix="$top/build-fuzz/crashes/${name}-" \
      -print_final_stats=1 "$work" >"$top/build-fuzz/$name.log" 2>&1 ) || rc=$?
  rm -rf "$work" "$scratch"
  return $rc
}

declare -A pids=()
failed=()
wait_one() {
  local t
  wait -n || true
  for t in "${!pids[@]}"; do
    if ! kill -0 "${pids[$t]}" 2>/dev/null; then
      if wait "${pids[$t]}"; then
        echo "=== $t: $(grep -h 'exec/s' "build-fuzz/${t#fuzz_}.log" | tail -1 | cut -c1-100)"
      else
        echo "=== $t FAILED"; tail -40 "build-fuzz/${t#fuzz_}.log"; failed+=("$t")
      fi
      unset "pids[$t]"
    fi
  done
}

echo "running $(echo $targets | wc -w) targets for ${secs}s each, $jobs at a time"
for t in $targets; do
  while [ ${#pids[@]} -ge "$jobs" ]; do wait_one; done
  run_one "$t" &
  pids[$t]=$!
done
while [ ${#pids[@]} -gt 0 ]; do wait_one; done
if [ ${#failed[@]} -gt 0 ]; then
  echo "fuzzing failed: ${failed[*]} (inputs in build-fuzz/crashes/)"
  exit 1
fi
echo "fuzzing passed"
