#!/bin/sh
# Runs one test process ("$@") with a home and XDG directories of its own,
# fresh for this run and removed afterwards, so that no test reads or writes
# the real user's files (settings, file dialog history, runtime sockets).
set -u
# Nor does it see the settings of the shell that ran the suite: a room, a
# transport or an answer file exported there would change what every test
# finds. Of the variables Lumisend and its driver read, only those the test
# itself sets (named in LUMISEND_TEST_OWN_ENV) stay.
own=" ${LUMISEND_TEST_OWN_ENV:-} "
unset LUMISEND_TEST_OWN_ENV
for name in $(env | sed -n -E 's/^((LXDRV|LUMISEND|XDG)_[A-Za-z0-9_]*)=.*/\1/p'); do
  case "$own" in
    *" $name "*) ;;
    *) unset "$name" ;;
  esac
done
root=$(mktemp -d "${TMPDIR:-/tmp}/lumisend-test-XXXXXX") || exit 1
mkdir "$root/home" "$root/config" "$root/data" "$root/cache" "$root/run" || exit 1
chmod 700 "$root/run"
export HOME="$root/home" XDG_CONFIG_HOME="$root/config" XDG_DATA_HOME="$root/data" \
  XDG_CACHE_HOME="$root/cache" XDG_RUNTIME_DIR="$root/run"
# The remote-control objects have fixed names in /dev/shm, so that tests of
# two runs at once (other build trees, other users of the machine) would meet
# there: where we may, each test process gets an empty /dev/shm of its own.
# Elsewhere the tests' resource lock still keeps one run's tests apart.
if [ "$(id -u)" = 0 ] && unshare --mount --propagation private true 2>/dev/null; then
  set -- unshare --mount --propagation private sh -c \
    'mount -t tmpfs -o mode=1777,size=256m lumisend-test /dev/shm && exec "$@"' sh "$@"
fi
"$@" &
child=$!
# A time-out's signal goes on to the test, and the directories still go.
trap 'kill -TERM "$child" 2>/dev/null' TERM INT HUP
while :; do
  wait "$child"
  rc=$?
  kill -0 "$child" 2>/dev/null || break
done
rm -rf "$root"
exit "$rc"
