#!/usr/bin/env bash
# Installs the build into a prefix of its own and looks at it as a desktop
# would, with that prefix as the only data directory.
# Usage: InstallTest.sh BUILD_DIR
set -uo pipefail
build=$1
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
failures=0
check() {
  if "$@"; then echo "ok: $what"; else echo "FAILED: $what"; failures=$((failures + 1)); fi
}
cmake --install "$build" --prefix "$prefix" >/dev/null || { echo "install failed"; exit 1; }
share=$prefix/share
export XDG_DATA_HOME=$share XDG_DATA_DIRS=$share XDG_CONFIG_HOME=$prefix/config
unset XDG_CURRENT_DESKTOP
command -v update-desktop-database >/dev/null && update-desktop-database "$share/applications"

what="the application entry is installed and takes files"
check grep -qx 'Exec=lumisend %F' "$share/applications/lumisend.desktop"

what="Lumisend is the default program of no type, for files of no known type above all"
for type in application/octet-stream text/plain image/png inode/directory application/x-zerosize; do
  default=$(xdg-mime query default "$type")
  check [ "$default" != lumisend.desktop ]
done
check [ -z "$(grep -s lumisend "$share/applications/mimeinfo.cache")" ]

what="the file managers' menus for any file offer it"
check grep -qx 'Name=Open with Lumisend' "$share/kio/servicemenus/lumisend.desktop"
check grep -qx 'Exec=lumisend %F' "$share/kio/servicemenus/lumisend.desktop"
check [ -x "$share/kio/servicemenus/lumisend.desktop" ]
check grep -qx 'Exec=lumisend %F' "$share/Thunar/sendto/lumisend.desktop"

what="both programs have a manual page, with the version they are"
version=$("$prefix/bin/lumisend" --version)
for page in lumisend lumisend-remote; do
  check grep -q "^\.TH .* \"$version\"" "$share/man/man1/$page.1"
done

echo "$failures failed"
[ "$failures" = 0 ]
