# The test rig of the network-namespace tests, sourced by them: machines
# that are network namespaces of the test's own, each with a system bus and
# an mDNS responder of its own (limited to its interface, with its own /run
# and an empty services folder), never the machine's; peer hosts
# (lxdrv_peerhost) and Lumisends in them. Exit 77: the namespaces cannot be
# made here. Set before sourcing: peerhost, remote (lumisend-remote).
set -euo pipefail

skip() {
  echo "SKIP: $*"
  exit 77
}
[ "$(id -u)" = 0 ] || skip "network namespaces of the test's own need root"
for tool in ip unshare dbus-daemon avahi-daemon openssl; do
  command -v "$tool" >/dev/null || skip "$tool is not installed"
done
[ -d /etc/avahi/services ] || skip "no /etc/avahi/services to cover"

work=$(mktemp -d)
tag="lumi$$"
namespaces=()
pids=()
declare -A responder
failures=0
bin=$(cd "$(dirname "$remote")" && pwd)

cleanup() {
  for p in "${pids[@]}"; do kill -CONT "$p" 2>/dev/null || true; kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  for ns in "${namespaces[@]}"; do ip netns del "$ns" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

# A namespace with loopback up, deleted at the end.
make_ns() {
  ip netns add "$1" 2>/dev/null || skip "no network namespace can be made"
  namespaces+=("$1")
  ip -n "$1" link set lo up
}

# Waits (up to a generous safety net) until FILE has a line matching PATTERN.
wait_line() {
  local file=$1 pattern=$2
  for _ in $(seq 1 600); do
    grep -q -- "$pattern" "$file" 2>/dev/null && return 0
    sleep 0.05
  done
  echo "timed out waiting for '$pattern' in $file:"
  cat "$file" "$file.err" 2>/dev/null || true
  return 1
}

check() {
  if "$@"; then echo "ok: $what"; else echo "FAILED: $what"; failures=$((failures + 1)); fi
}

# One machine's bus and responder: NS, interface, host name.
start_machine() {
  local ns=$1 ifname=$2 host=$3 d="$work/$1"
  mkdir -p "$d/services"
  cat >"$d/bus.conf" <<EOC
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>system</type>
  <listen>unix:path=$d/bus</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow user="*"/>
    <allow own="*"/>
    <allow send_destination="*"/>
    <allow receive_sender="*"/>
  </policy>
</busconfig>
EOC
  cat >"$d/avahi.conf" <<EOC
[server]
host-name=$host
use-ipv4=yes
use-ipv6=no
allow-interfaces=$ifname
enable-dbus=yes
[wide-area]
enable-wide-area=no
[publish]
publish-hinfo=no
publish-workstation=no
EOC
  ip netns exec "$ns" dbus-daemon --config-file="$d/bus.conf" --nofork --nopidfile \
    >"$d/bus.log" 2>&1 &
  pids+=($!)
  for _ in $(seq 1 200); do [ -S "$d/bus" ] && break; sleep 0.05; done
  # A session of its own: a test stops it (SIGSTOP), and the kernel hangs up
  # on the stopped members of a process group that loses its last parent
  # elsewhere in its session (the suite's, when the shell that started a run
  # in the background exits). Not a group leader, setsid execs in place.
  ip netns exec "$ns" setsid unshare -m sh -c "mount --make-rprivate / &&
    mount -t tmpfs tmpfs /run && mount --bind '$d/services' /etc/avahi/services &&
    DBUS_SYSTEM_BUS_ADDRESS='unix:path=$d/bus' exec avahi-daemon -f '$d/avahi.conf' \
      --no-drop-root --no-chroot --no-rlimits --no-proc-title" >"$d/avahi.log" 2>&1 &
  pids+=($!)
  responder[$ns]=$!  # setsid, unshare and sh exec it: the responder's own pid
  wait_line "$d/avahi.log" "Server startup complete"
}

# Starts a peer host in NS: name of its output file, mode, then LXDRV_* settings.
# Each host is a profile of its own, with its own key.
host() {
  local ns=$1 out=$2 mode=$3
  shift 3
  mkdir -p "$work/$out.data"
  ip netns exec "$ns" env DBUS_SYSTEM_BUS_ADDRESS="unix:path=$work/$ns/bus" LXDRV_TRANSPORT=tcp \
    XDG_DATA_HOME="$work/$out.data" XDG_CONFIG_HOME="$work/$out.data" \
    "$@" "$peerhost" "$mode" >"$work/$out" 2>"$work/$out.err" &
  last=$!
  pids+=("$last")
}

# A Lumisend's profile, made before it starts: its folders and settings.
profile() {
  local d="$work/lumi-$1"
  [ -d "$d" ] && return 0
  mkdir -p "$d/home" "$d/config/lumisend" "$d/data" "$d/cache" "$d/run"
  chmod 700 "$d/run"
  printf '[main]\nFirstTime=no\nTimerInterval=0\nPromptOnReplace=0\nPromptOnRcv=0\n' \
    >"$d/config/lumisend/lumisend.ini"
}

# One Lumisend: NS, profile name, Listen, then more LXDRV_* settings; files to
# queue at the start follow "--". Every box and question is answered at once
# (declined), each logged to answers.txt in its profile.
lumisend() {
  local ns=$1 name=$2 listen=$3 d="$work/lumi-$2"
  shift 3
  profile "$name"
  local settings=()
  while [ $# -gt 0 ] && [ "$1" != -- ]; do settings+=("$1"); shift; done
  [ $# -gt 0 ] && shift
  (cd "$d" && exec ip netns exec "$ns" env -u XDG_RUNTIME_DIR HOME="$d/home" \
    XDG_CONFIG_HOME="$d/config" XDG_DATA_HOME="$d/data" XDG_CACHE_HOME="$d/cache" \
    XDG_RUNTIME_DIR="$d/run" QT_QPA_PLATFORM=offscreen LUMISEND_AUTOANSWER="$d/answers.txt" \
    LUMISEND_DRIVER="$bin/lxdrv.so" DBUS_SYSTEM_BUS_ADDRESS="unix:path=$work/$ns/bus" \
    LXDRV_TRANSPORT=tcp LXDRV_NICKNAME="$name" LXDRV_LISTEN="$listen" "${settings[@]}" \
    "$bin/lumisend" "$@" >"$d/log" 2>&1) &
  last=$!
  pids+=("$last")
}

# Makes NAME's identity before its first start (as Lumisend would: a P-256
# key, mode 0600, in its data folder) and prints its fingerprint, the SHA-256
# of the public key.
identity() {
  profile "$1"
  local dir="$work/lumi-$1/data/lumisend"
  mkdir -p "$dir"
  [ -f "$dir/key.pem" ] ||
    (umask 077 && openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out "$dir/key.pem")
  openssl pkey -in "$dir/key.pem" -pubout -outform DER | sha256sum | cut -d' ' -f1
}

# NAME knows the peer of fingerprint FP, last reached at ADDRESS, as NICKNAME.
know() {
  profile "$1"
  local f="$work/lumi-$1/config/lumisend/known-peers.ini"
  [ -f "$f" ] || echo "[Known]" >"$f"
  echo "$2=$3,$4" >>"$f"
}
