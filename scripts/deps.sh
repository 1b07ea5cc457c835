#!/usr/bin/env bash
# Installs the Debian packages Lumisend builds, runs and tests with.
set -euo pipefail
pkgs=(cmake ninja-build g++ pkg-config qt6-base-dev qt6-base-dev-tools qt6-svg-dev
      libgl-dev libgtest-dev openobex-apps obexftp clang-14 libclang-rt-14-dev xdg-utils
      fonts-dejavu-core python3 libavahi-client-dev
      # The discovery tests: a bus and an mDNS responder of their own in
      # private network namespaces joined by a veth pair.
      avahi-daemon dbus-daemon iproute2
      # The desktop tests and the screenshots: a private X server, a window
      # manager, key presses for it, and Xlib to read what it did.
      xvfb openbox xdotool x11-utils libx11-dev)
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
