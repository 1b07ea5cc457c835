#!/usr/bin/env bash
# Installs the Debian packages Lumisend needs. "deps.sh run" installs what
# building and running the program takes; "deps.sh" (or "deps.sh test") adds
# what the tests, the fuzz targets, the benchmarks and CI take.
set -euo pipefail
run_pkgs=(cmake ninja-build g++ pkg-config qt6-base-dev qt6-base-dev-tools qt6-svg-dev
          libgl-dev xdg-utils fonts-dejavu-core libdbus-1-dev libavahi-client-dev libssl-dev
          # Bluetooth's socket addresses (headers only).
          libbluetooth-dev)
test_pkgs=(libgtest-dev openobex-apps obexftp clang-14 libclang-rt-14-dev clang-format-14
           python3
           # The Bluetooth transport's tests: a private bus and a simulated daemon.
           dbus-daemon python3-dbusmock
           # Bluetooth against the real stack (tests/bluez): a throw-away qemu
           # guest of this machine's kernel and root, with virtual controllers,
           # bluetoothd and obexd in it.
           qemu-system-x86 linux-image-amd64 busybox-static cpio bluez bluez-test-tools
           bluez-obexd
           # The discovery tests: a bus and an mDNS responder of their own in
           # private network namespaces joined by a veth pair.
           avahi-daemon iproute2
           # The trust tests: identities made before a first start.
           openssl
           # The desktop tests and the screenshots: a private X server, a window
           # manager, key presses for it, and Xlib to read what it did.
           xvfb openbox xdotool x11-utils libx11-dev
           # What only icewm does (keeping a window above), under icewm.
           icewm
           # The install test: the desktop's MIME cache, as a package install builds it.
           desktop-file-utils)
case "${1:-test}" in
  run) pkgs=("${run_pkgs[@]}") ;;
  test) pkgs=("${run_pkgs[@]}" "${test_pkgs[@]}") ;;
  *) echo "usage: $0 [run|test]" >&2; exit 2 ;;
esac
missing=()
for p in "${pkgs[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  SUDO=""
  [ "$(id -u)" -ne 0 ] && SUDO="sudo"
  $SUDO apt-get update -q
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -q --no-install-recommends "${missing[@]}"
fi
