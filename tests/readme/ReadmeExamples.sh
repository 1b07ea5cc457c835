#!/usr/bin/env bash
# Runs the lines of the README's "Several profiles" block as they stand: a
# scratch profile plays the reader's own Lumisend, and the file the block
# beams must arrive whole in the peer's inbox.
# Usage: ReadmeExamples.sh README.md BIN_DIR
set -euo pipefail
readme=$1 bindir=$2
scratch=$(mktemp -d)
pids=()
cleanup() {
  [ ${#pids[@]} -gt 0 ] && kill "${pids[@]}" 2>/dev/null
  wait 2>/dev/null || true
  rm -rf "$scratch"
}
trap cleanup EXIT

# The indented lines after the marker, up to the first line that is not.
block=$(awk '/<!-- tests\/readme runs the lines of this block/ { on = 1; next }
             on && /^    / { sub(/^    /, ""); print; seen = 1; next }
             on && seen && !/^$/ { exit }' "$readme")
[ -n "$block" ] || { echo "no marked block in $readme"; exit 1; }
printf 'running:\n%s\n' "$block"

# The reader's own profile; the block's mktemp goes under TMPDIR too.
mkdir -p "$scratch/tree/build" "$scratch/tmp" "$scratch/home"
mkdir -m 700 "$scratch/run"
ln -s "$bindir" "$scratch/tree/build/bin"
cp "$readme" "$scratch/tree/README.md"
export HOME=$scratch/home XDG_CONFIG_HOME=$scratch/config XDG_DATA_HOME=$scratch/data
export XDG_RUNTIME_DIR=$scratch/run TMPDIR=$scratch/tmp QT_QPA_PLATFORM=offscreen
unset LUMISEND_DRIVER LUMISEND_AUTOANSWER LXDRV_TRANSPORT LXDRV_ROOM LXDRV_NICKNAME
cd "$scratch/tree"

eval "$block"
pids=($(jobs -p))
[ -n "${P:-}" ] || { echo "the block set no P"; exit 1; }
arrived=$P/Ir_Inbox/README.md
for _ in $(seq 600); do
  if [ -f "$arrived" ] && cmp -s README.md "$arrived"; then
    echo "README.md arrived in the peer's inbox"
    exit 0
  fi
  for pid in "${pids[@]}"; do
    kill -0 "$pid" 2>/dev/null || { echo "a Lumisend of the block ended early"; exit 1; }
  done
  sleep 0.1
done
echo "README.md did not arrive in $arrived"
ls -lR "$P" || true
exit 1
