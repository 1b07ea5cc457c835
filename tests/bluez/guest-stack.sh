#!/usr/bin/env bash
# Inside the guest (see rig.sh): the real Bluetooth stack, then the command.
# A system bus, two BR/EDR controllers on one virtual radio (btvirt -l2),
# bluetoothd, both controllers powered and paired with each other through a
# NoInputNoOutput agent. The command gets RIG_ADDR0 and RIG_ADDR1 (the
# controllers' addresses), DBUS_SYSTEM_BUS_ADDRESS and its output folder
# /out; its output goes to /out/command.log, this script's own to
# /out/stack.log.
set -uo pipefail
exec >>/out/stack.log 2>&1
mount -t proc proc /proc
mount -t sysfs sys /sys
# The kernel's lists of Bluetooth sockets (/sys/kernel/debug/bluetooth/l2cap).
mount -t debugfs debug /sys/kernel/debug
mount -t tmpfs run /run
mount -t tmpfs tmp /tmp
mkdir -p /dev/pts /dev/shm && mount -t devpts pts /dev/pts && mount -t tmpfs shm /dev/shm
hostname rig
here=$(cd "$(dirname "$0")" && pwd)
t0=$(date +%s.%N)
stamp() { echo "stack: $(awk -v a="$t0" -v b="$(date +%s.%N)" 'BEGIN { printf "%.1f", b - a }') s $*"; }
stamp "root up"
modprobe -a bluetooth rfcomm hci_vhci || { echo 1 >/out/stack-failed; exit 1; }
mkdir -p /run/dbus /var/lib/bluetooth
dbus-daemon --system --fork --nopidfile
export DBUS_SYSTEM_BUS_ADDRESS=unix:path=/run/dbus/system_bus_socket
btvirt -l2 -B &
# Line by line, so that its log is whole also when the guest powers off.
stdbuf -oL -eL /usr/libexec/bluetooth/bluetoothd -n &
bluetoothd=$!
stamp "daemons started"
if ! python3 "$here/pair.py" >/out/pair.env; then
  stamp "pairing failed"
  exit 1
fi
stamp "paired"
set -a
. /out/pair.env
set +a
"$@" >/out/command.log 2>&1
rc=$?
stamp "command ended with $rc"
# A daemon that died under the command explains every case after it.
if ! kill -0 "$bluetoothd" 2>/dev/null; then
  stamp "bluetoothd ended during the command (its last words are above)"
  [ "$rc" = 0 ] && rc=1
fi
exit $rc
