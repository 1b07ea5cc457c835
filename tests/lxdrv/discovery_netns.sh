#!/usr/bin/env bash
# Discovery across a real link: two network namespaces joined by a veth pair
# (the rig: netns_rig.sh). Peer hosts announce and browse through them.
# Usage: discovery_netns.sh PEERHOST REMOTE (lumisend-remote)
peerhost=$1
remote=$2
source "$(dirname "$0")/netns_rig.sh"
nsA="${tag}a"
nsB="${tag}b"

make_ns "$nsA"
make_ns "$nsB"
# Documentation addresses (TEST-NET-1): they exist only inside these namespaces.
ip link add vA netns "$nsA" type veth peer name vB netns "$nsB"
ip -n "$nsA" addr add 192.0.2.1/24 dev vA
ip -n "$nsB" addr add 192.0.2.2/24 dev vB
ip -n "$nsA" link set vA multicast on up
ip -n "$nsB" link set vB multicast on up

start_machine "$nsA" vA alpha-host
start_machine "$nsB" vB beta-host

what="a receiver merely announced is no peer with Peer and Peers empty"
host "$nsA" alpha serve LXDRV_NICKNAME=alpha LXDRV_LISTEN=192.0.2.1:6500
wait_line "$work/alpha" ready
host "$nsB" h0 list LXDRV_NICKNAME=sender LXDRV_LISTEN=127.0.0.1:6512 PEERHOST_TRY_AFTER=alpha
check wait_line "$work/h0" "status 256"
kill "$last"
what="a receiver picked by its service name, with no Peers set, is reached through TLS as a Lumisend"
host "$nsB" h1 hold LXDRV_NICKNAME=sender LXDRV_PEER=alpha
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
check grep -qF '{"name":"gamma","transport":"tcp","address":"192.0.2.1:6501","source":"discovered","chosen":true,' "$work/json"
check grep -qF '{"name":"192.0.2.9:7000","transport":"tcp","address":"192.0.2.9:7000","source":"peers","chosen":false,' "$work/json"
grep -q . "$work/json.err" && cat "$work/json.err"
what="lumisend-remote peers leaves out the receiver its own settings listen on"
ip netns exec "$nsA" env DBUS_SYSTEM_BUS_ADDRESS="unix:path=$work/$nsA/bus" LXDRV_TRANSPORT=tcp \
  LXDRV_LISTEN=192.0.2.1:6500 "$remote" peers --settings "$work/none.ini" --timeout 20 \
  >"$work/ownjson" 2>&1
check grep -qF '"address":"192.0.2.1:6501"' "$work/ownjson"
check grep -qF '"address":"192.0.2.2:6500"' "$work/ownjson"
check [ -z "$(grep -F '"address":"192.0.2.1:6500"' "$work/ownjson")" ]

what="two Lumisends find each other and beam a folder, the receiver picked by name"
mkdir -p "$work/tree/sub"
echo one >"$work/tree/a.txt"
head -c 70000 /dev/urandom >"$work/tree/sub/b.bin"
# The receiver knows the sender: it takes the push without asking.
know recvtwo "$(identity sender)" 192.0.2.2:6600 sender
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
