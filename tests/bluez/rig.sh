#!/usr/bin/env bash
# Boots a throw-away guest with the real Bluetooth stack and runs one command
# in it. The guest is this machine's Debian kernel under qemu (TCG: nested KVM
# stalls in the kernel's decompressor on the machines we run on), its root
# this machine's root shared read-only over 9p under a tmpfs overlay, and no
# network at all. Inside, guest-stack.sh starts a system bus, two virtual
# controllers (btvirt), bluetoothd, powers and pairs the controllers, then runs
# the command with the stack's facts in its environment.
#
# Usage: rig.sh OUT_DIR COMMAND [ARG...]
#   OUT_DIR  where each run makes a folder of its own (named after the time
#            it started), shared with the guest read-write as /out: the
#            command's output (command.log, also shown at the end), the
#            stack's log (stack.log) and the guest's console (console.log).
#            Runs at the same time never share one.
# Exit status: the command's, 77 when qemu or the kernel is not installed
# (the reason on standard output), 124 when the guest did not finish within
# LUMISEND_RIG_LIMIT seconds (default 1500).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
runs=$1
shift

qemu=$(command -v qemu-system-x86_64 || true)
kver=${LUMISEND_RIG_KERNEL:-$(ls /boot 2>/dev/null | sed -n 's/^vmlinuz-//p' | sort -V | tail -1)}
busybox=/bin/busybox
for need in "$qemu" "/boot/vmlinuz-$kver" "/lib/modules/$kver" "$busybox"; do
  if [ -z "$need" ] || [ ! -e "$need" ]; then
    echo "skipped: qemu-system-x86, linux-image-amd64 and busybox-static are needed (missing: ${need:-qemu-system-x86_64})"
    exit 77
  fi
done
if [ ! -r "/boot/vmlinuz-$kver" ]; then
  echo "skipped: /boot/vmlinuz-$kver is not readable here (Debian lets only root read it)"
  exit 77
fi
if ! "$busybox" --list | grep -qx switch_root; then
  echo "skipped: $busybox is not the static busybox (busybox-static)"
  exit 77
fi

mkdir -p "$runs"
out=$(mktemp -d "$(cd "$runs" && pwd)/$(date +%Y%m%d-%H%M%S).XXXX")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The initramfs: busybox, the modules that reach the shared root, and the
# init that mounts it.
ird=$work/initramfs
mkdir -p "$ird/bin" "$ird/mod"
cp "$busybox" "$ird/bin/busybox"
cp "$here/guest-init.sh" "$ird/init"
chmod 755 "$ird/init"
: >"$ird/mod/order"
for m in virtio_pci 9pnet_virtio 9p overlay; do
  modprobe -S "$kver" --show-depends "$m" | awk '$1 == "insmod" { print $2 }'
done | awk '!seen[$0]++' | while read -r ko; do
  case "$ko" in
    *.ko) cp "$ko" "$ird/mod/" ;;
    *.ko.xz) xz -dc "$ko" >"$ird/mod/$(basename "$ko" .xz)" ;;
    *.ko.zst) zstd -qdc "$ko" >"$ird/mod/$(basename "$ko" .zst)" ;;
    *) echo "rig: cannot unpack $ko" >&2; exit 1 ;;
  esac
  basename "${ko%.xz}" | sed 's/\.zst$//' >>"$ird/mod/order"
done
(cd "$ird" && find . | cpio -o -H newc --quiet) | gzip -1 >"$work/initrd.gz"

# What the guest runs once its root is up, by path on the shared root.
{
  printf '%q ' bash "$here/guest-stack.sh" "$@"
  echo
} >"$out/command"
echo "rig: output in $out"

limit=${LUMISEND_RIG_LIMIT:-1500}
started=$(date +%s)
set +e
timeout --foreground -k 10 "$limit" "$qemu" \
  -machine q35,accel=tcg -cpu max -smp "${LUMISEND_RIG_CPUS:-2}" -m 2048 \
  -nic none -display none -no-reboot -monitor none -serial file:"$out/console.log" \
  -kernel "/boot/vmlinuz-$kver" -initrd "$work/initrd.gz" \
  -append "console=ttyS0 quiet panic=-1 oops=panic" \
  -fsdev local,id=root,path=/,security_model=none,readonly=on,multidevs=remap \
  -device virtio-9p-pci,fsdev=root,mount_tag=root \
  -fsdev local,id=out,path="$out",security_model=none,multidevs=remap \
  -device virtio-9p-pci,fsdev=out,mount_tag=out </dev/null >"$out/qemu.log" 2>&1
qrc=$?
set -e
[ -f "$out/command.log" ] && cat "$out/command.log"
grep -h '^stack: ' "$out/stack.log" 2>/dev/null || true
echo "rig: guest ran $(($(date +%s) - started)) s"
if [ "$qrc" = 124 ] || [ "$qrc" = 137 ]; then
  echo "rig: the guest did not finish within $limit s; its console:"
  tail -40 "$out/console.log"
  exit 124
fi
if [ ! -s "$out/status" ]; then
  echo "rig: the guest ended without a status (qemu $qrc); its console:"
  tail -40 "$out/console.log"
  cat "$out/qemu.log"
  exit 1
fi
exit "$(cat "$out/status")"
