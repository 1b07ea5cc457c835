#!/usr/bin/env bash
# Discovery across a real link: two network namespaces joined by a veth pair,
# each with a system bus and an mDNS responder of its own (limited to its end
# of the pair, with its own /run and an empty services folder), never the
# machine's. Peer hosts (lxdrv_peerhost, beside the module) announce and browse
# through them. Exit 77: the namespaces cannot be made here.
# Usage: discovery_netns.sh PEERHOST REMOTE (lumisend-remote)
set -euo pipefail
peerhost=$1
remote=$2

skip() {
  echo "SKIP: $*"
  exit 77
}
[ "$(id -u)" = 0 ] || skip "network namespaces of the test's own need root"
for tool in ip unshare dbus-daemon avahi-daemon; do
  command -v "$tool" >/dev/null || skip "$tool is not installed"
done
[ -d /etc/avahi/services ] || skip "no /etc/avahi/services to cover"

work=$(mktemp -d)
tag="lumi$$"
nsA="${tag}a"
nsB="${tag}b"
pids=()
declare -A responder
failures=0

cleanup() {
  for p in "${pids[@]}"; do kill -CONT "$p" 2>/dev/null || true; kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  ip netns del "$nsA" 2>/dev/null || true
  ip netns del "$nsB" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

ip netns add "$nsA" 2>/dev/null || skip "no network namespace can be made"
ip netns add "$nsB"
# Documentation addresses (TEST-NET-1): they exist only inside these namespaces.
ip link add vA netns "$nsA" type veth peer name vB netns "$nsB"
ip -n "$nsA" addr add 192.0.2.1/24 dev vA
ip -n "$nsB" addr add 192.0.2.2/24 dev vB
for ns in "$nsA" "$nsB"; do
  ip -n "$ns" link set lo up
done
ip -n "$nsA" link set vA multicast on up
ip -n "$nsB" link set vB multicast on up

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

# One machine: NS, interface, host name.
start_machine() {
  local ns=$1 ifname=$2 host=$3 d="$work/$1"
  mkdir -p "$d/services"
  cat >"$d/bus.conf" <<EOF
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
EOF
  cat >"$d/avahi.conf" <<EOF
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
EOF
  ip netns exec "$ns" dbus-daemon --config-file="$d/bus.conf" --nofork --nopidfile \
    >"$d/bus.log" 2>&1 &
  pids+=($!)
  for _ in $(seq 1 200); do [ -S "$d/bus" ] && break; sleep 0.05; done
  ip netns exec "$ns" unshare -m sh -c "mount --make-rprivate / &&
    mount -t tmpfs tmpfs /run && mount --bind '$d/services' /etc/avahi/services &&
    DBUS_SYSTEM_BUS_ADDRESS='unix:path=$d/bus' exec avahi-daemon -f '$d/avahi.conf' \
      --no-drop-root --no-chroot --no-rlimits --no-proc-title" >"$d/avahi.log" 2>&1 &
  pids+=($!)
  responder[$ns]=$!  # unshare and sh exec it: the responder's own pid
  wait_line "$d/avahi.log" "Server startup complete"
}

# Starts a peer host in NS: name of its output file, mode, then LXDRV_* settings.
n=0
host() {
  local ns=$1 out=$2 mode=$3
  shift 3
  ip netns exec "$ns" env DBUS_SYSTEM_BUS_ADDRESS="unix:path=$work/$ns/bus" LXDRV_TRANSPORT=tcp \
    "$@" "$peerhost" "$mode" >"$work/$out" 2>"$work/$out.err" &
  last=$!
  pids+=("$last")
}

check() {
  if "$@"; then echo "ok: $what"; else echo "FAILED: $what"; failures=$((failures + 1)); fi
}

start_machine "$nsA" vA alpha-host
start_machine "$nsB" vB beta-host

what="a receiver found by its service name, with no Peers set, known to be a Lumisend by its TXT record"
host "$nsA" alpha serve LXDRV_NICKNAME=alpha LXDRV_LISTEN=192.0.2.1:6500
wait_line "$work/alpha" ready
host "$nsB" h1 hold LXDRV_NICKNAME=sender
check wait_line "$work/h1" "connected alpha lumisend$"
check wait_line "$work/alpha" "incoming 192.0.2.2:"
kill "$last"

what="Peer picks each of two receivers by name"
host "$nsA" gamma serve LXDRV_NICKNAME=gamma LXDRV_LISTEN=192.0.2.1:6501
wait_line "$work/gamma" ready
for name in gamma alpha; do
  host "$nsB" "pick-$name" hold LXDRV_NICKNAME=sender "LXDRV_PEER=$name"
  check wait_line "$work/pick-$name" "connected $name lumisend\$"
  kill "$last"
done

what="a name taken on the other machine is announced under the alternative name"
host "$nsB" alpha2 serve LXDRV_NICKNAME=alpha LXDRV_LISTEN=192.0.2.2:6500
wait_line "$work/alpha2" ready
host "$nsA" pick-alt hold LXDRV_NICKNAME=sender "LXDRV_PEER=alpha #2"
check wait_line "$work/pick-alt" "connected alpha #2"
kill "$last"

what="the peer list: services found, Peers entries, the chosen one; a chosen peer that is not there is no peer found"
host "$nsB" hidden serve LXDRV_NICKNAME=hidden LXDRV_LISTEN=127.0.0.1:6502
wait_line "$work/hidden" ready
host "$nsB" self list LXDRV_NICKNAME=self LXDRV_LISTEN=192.0.2.2:6503 LXDRV_PEER=delta \
  LXDRV_PEERS=192.0.2.9:7000
self=$last
host "$nsB" watcher list LXDRV_NICKNAME=watcher LXDRV_LISTEN=127.0.0.1:6510 LXDRV_PEER=gamma
check wait_line "$work/watcher" "peer gamma tcp 192.0.2.1:6501 discovered 1"
check wait_line "$work/watcher" "peer self tcp 192.0.2.2:6503 discovered 0"
check wait_line "$work/self" "peer gamma tcp 192.0.2.1:6501 discovered 0"
check wait_line "$work/self" "peer 192.0.2.9:7000 tcp 192.0.2.9:7000 peers 0"
what="a device never lists itself, and loopback listening is never announced"
check [ -z "$(grep -e "peer self" -e "peer hidden" "$work/self")" ]
check [ -z "$(grep "peer hidden" "$work/watcher")" ]
kill "$self"
what="Peer naming a receiver that is not there: no peer found (256)"
host "$nsB" gone list LXDRV_NICKNAME=gone LXDRV_LISTEN=127.0.0.1:6511 LXDRV_PEER=delta PEERHOST_TRY_AFTER=gamma
check wait_line "$work/gone" "status 256"
kill "$last"

what="lumisend-remote peers prints the same list as JSON"
: >"$work/none.ini"  # settings with nothing in them: the environment's
ip netns exec "$nsB" env DBUS_SYSTEM_BUS_ADDRESS="unix:path=$work/$nsB/bus" LXDRV_TRANSPORT=tcp \
  LXDRV_PEER=gamma LXDRV_PEERS=192.0.2.9:7000 \
  "$remote" peers --settings "$work/none.ini" --timeout 20 >"$work/json" 2>"$work/json.err"
check grep -qF '{"name":"gamma","transport":"tcp","address":"192.0.2.1:6501","source":"discovered","chosen":true}' "$work/json"
check grep -qF '{"name":"192.0.2.9:7000","transport":"tcp","address":"192.0.2.9:7000","source":"peers","chosen":false}' "$work/json"
grep -q . "$work/json.err" && cat "$work/json.err"
what="lumisend-remote peers leaves out the receiver its own settings listen on"
ip netns exec "$nsA" env DBUS_SYSTEM_BUS_ADDRESS="unix:path=$work/$nsA/bus" LXDRV_TRANSPORT=tcp \
  LXDRV_LISTEN=192.0.2.1:6500 "$remote" peers --settings "$work/none.ini" --timeout 20 \
  >"$work/ownjson" 2>&1
check grep -qF '"address":"192.0.2.1:6501"' "$work/ownjson"
check grep -qF '"address":"192.0.2.2:6500"' "$work/ownjson"
check [ -z "$(grep -F '"address":"192.0.2.1:6500"' "$work/ownjson")" ]

what="two Lumisends find each other and beam a folder, the receiver picked by name"
bin=$(cd "$(dirname "$remote")" && pwd)
# One Lumisend: NS, profile name, Listen, then more LXDRV_* settings; files to
# queue at the start follow "--".
lumisend() {
  local ns=$1 name=$2 listen=$3 d="$work/lumi-$2"
  shift 3
  mkdir -p "$d/home" "$d/config/lumisend" "$d/data" "$d/cache" "$d/run"
  chmod 700 "$d/run"
  printf '[main]\nFirstTime=no\nTimerInterval=0\nPromptOnReplace=0\nPromptOnRcv=0\n' \
    >"$d/config/lumisend/lumisend.ini"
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
mkdir -p "$work/tree/sub"
echo one >"$work/tree/a.txt"
head -c 70000 /dev/urandom >"$work/tree/sub/b.bin"
lumisend "$nsA" recvone 192.0.2.1:6600
lumisend "$nsA" recvtwo 192.0.2.1:6601
lumisend "$nsB" sender 192.0.2.2:6600 LXDRV_PEER=recvtwo -- "$work/tree"
arrived() { diff -r "$work/tree" "$work/lumi-recvtwo/home/Ir_Inbox/tree" >/dev/null 2>&1; }
for _ in $(seq 1 600); do arrived && break; sleep 0.05; done
check arrived
check [ ! -e "$work/lumi-recvone/home/Ir_Inbox/tree" ]
arrived || tail -n 5 "$work"/lumi-*/log "$work"/lumi-*/answers.txt 2>/dev/null

what="a frozen daemon never holds up a send to a Peers entry"
avahiB=${responder[$nsB]}
kill -STOP "$avahiB"
host "$nsB" frozen hold LXDRV_NICKNAME=sender LXDRV_PEERS=192.0.2.1:6501
# A Peers entry is only an address: nothing says a Lumisend listens there.
check wait_line "$work/frozen" "connected 192.0.2.1:6501$"
kill "$last"
kill -CONT "$avahiB"

what="without a daemon Peers still works, with one line on standard error"
ip netns exec "$nsB" env DBUS_SYSTEM_BUS_ADDRESS="unix:path=$work/none" LXDRV_TRANSPORT=tcp \
  LXDRV_PEERS=192.0.2.1:6501 "$peerhost" hold >"$work/nobus" 2>"$work/nobus.err" &
last=$!
pids+=("$last")
check wait_line "$work/nobus" "connected 192.0.2.1:6501"
# The line may come after the connection; a host killed first never writes it.
check wait_line "$work/nobus.err" "no Avahi daemon"
kill "$last"
check [ "$(grep -c . "$work/nobus.err")" = 1 ]
# It announces nothing: the line says only what it misses.
check [ -z "$(grep announced "$work/nobus.err")" ]

echo "$failures failed"
[ "$failures" = 0 ]
