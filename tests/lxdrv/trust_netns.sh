#!/usr/bin/env bash
# Trust on a network with a stranger on it: three machines (network
# namespaces, the rig: netns_rig.sh) on one bridge, the attacker's announcing
# first. Alice and Bob know each other's keys; Mallory announces "mallory"
# and a false "alice" of her own key before the real Alice starts (who is then
# announced as "alice #2"). What crosses Bob's veth pair is captured.
# Usage: trust_netns.sh PEERHOST REMOTE (lumisend-remote)
peerhost=$1
remote=$2
source "$(dirname "$0")/netns_rig.sh"
command -v python3 >/dev/null || skip "python3 is not installed"
lan="${tag}lan"
nsA="${tag}a"
nsB="${tag}b"
nsC="${tag}c"

make_ns "$lan"
ip -n "$lan" link add br0 type bridge
ip -n "$lan" link set br0 type bridge mcast_snooping 0
ip -n "$lan" link set br0 up
n=0
for ns in "$nsA" "$nsB" "$nsC"; do
  n=$((n + 1))
  make_ns "$ns"
  ip link add "v$n" netns "$ns" type veth peer name "l$n" netns "$lan"
  ip -n "$lan" link set "l$n" master br0 up
  # Documentation addresses (TEST-NET-1): they exist only inside these namespaces.
  ip -n "$ns" addr add "192.0.2.$n/24" dev "v$n"
  ip -n "$ns" link set "v$n" multicast on up
done
start_machine "$nsC" v3 mallory-host
start_machine "$nsA" v1 alice-host
start_machine "$nsB" v2 bob-host

# Mallory's receivers: one under her own name, one under Alice's.
host "$nsC" mallory serve LXDRV_NICKNAME=mallory LXDRV_LISTEN=192.0.2.3:6500
host "$nsC" fake-alice serve LXDRV_NICKNAME=alice LXDRV_LISTEN=192.0.2.3:6501
wait_line "$work/mallory" ready
wait_line "$work/fake-alice" ready
# Bob's view (a peer list of his network) shows them before Alice starts.
host "$nsB" view list LXDRV_NICKNAME=viewer LXDRV_LISTEN=127.0.0.1:6599
wait_line "$work/view" "peer alice tcp 192.0.2.3:6501"

fpAlice=$(identity alice)
for bob in bob-told bob-any; do
  know "$bob" "$fpAlice" 192.0.2.1:6600 alice
done
know alice "$(identity bob-any)" 192.0.2.2:6600 bob-any
lumisend "$nsA" alice 192.0.2.1:6600
wait_line "$work/view" "peer alice #2 tcp 192.0.2.1:6600"

marker="CONTENT-$(head -c 12 /dev/urandom | od -An -tx1 | tr -d ' \n')"
mkdir -p "$work/files"
secret="$work/files/secret-plan-$$.txt"
for _ in $(seq 1 2000); do echo "$marker"; done >"$secret"
inbox="$work/lumi-alice/home/Ir_Inbox"
received() { cmp -s "$secret" "$inbox/$(basename "$secret")"; }
nothing_for() { ! grep -q incoming "$work/mallory" && ! grep -q incoming "$work/fake-alice"; }

what="with Peers empty and nothing chosen, no file goes to a peer merely announced"
lumisend "$nsB" bob-new 192.0.2.2:6600 -- "$secret"
check wait_line "$work/lumi-bob-new/answers.txt" "cannot connect"
check nothing_for
check [ ! -e "$inbox/$(basename "$secret")" ]

what="the false alice, of another key than the alice Bob knows, gets nothing, and Bob is told"
lumisend "$nsB" bob-told 192.0.2.2:6601 LXDRV_PEER=alice -- "$secret"
check wait_line "$work/lumi-bob-told/answers.txt" "not the one you know"
check nothing_for

what="any peer nearby is the alice Bob knows, by her key; through TLS: neither the file, its name nor Bob's nickname crosses in the clear"
ip netns exec "$lan" python3 -c '
import socket, sys
s = socket.socket(socket.AF_PACKET, socket.SOCK_RAW, socket.htons(3))
s.bind((sys.argv[1], 0))
out = open(sys.argv[2], "wb")
open(sys.argv[2] + ".ready", "w").close()
while True:
    frame = s.recv(65536)
    # IPv4 carrying TCP: the links. The announcements (mDNS over UDP) are
    # public by design: they carry the nickname for everyone to find.
    if frame[12:14] == b"\x08\x00" and frame[23] == 6:
        out.write(frame)
        out.flush()
' l2 "$work/capture" &
pids+=($!)
for _ in $(seq 1 200); do [ -e "$work/capture.ready" ] && break; sleep 0.05; done
lumisend "$nsB" bob-any 192.0.2.2:6602 -- "$secret"
for _ in $(seq 1 600); do received && break; sleep 0.05; done
check received
received || { ls -la "$inbox"; cat "$work/lumi-bob-any/answers.txt" "$work/lumi-alice/answers.txt" "$work/lumi-bob-any/log" "$work/lumi-alice/log"; } 2>&1 | head -40
check nothing_for
# The capture has the session's frames (the file went through it) before
# it is looked at.
for _ in $(seq 1 600); do
  [ "$(stat -c %s "$work/capture")" -gt "$(stat -c %s "$secret")" ] && break
  sleep 0.05
done
name=$(basename "$secret")
utf16=$(printf '%s' "$name" | iconv -f UTF-8 -t UTF-16BE | od -An -tx1 | tr -d ' \n')
unseen() { ! od -An -tx1 -v "$work/capture" | tr -d ' \n' | grep -q "$1"; }
check [ "$(stat -c %s "$work/capture")" -gt "$(stat -c %s "$secret")" ]
check [ -z "$(grep -a -F "$marker" "$work/capture")" ]
check [ -z "$(grep -a -F "$name" "$work/capture")" ]
check unseen "$utf16"
check unseen "$(printf '%s' "bob-any" | od -An -tx1 | tr -d ' \n')"

what="a push from a stranger is asked about with PromptOnRcv=0; refused, it leaves nothing"
mkdir -p "$work/push"
echo "from mallory" >"$work/push/mallory-plain.txt"
echo "from mallory" >"$work/push/mallory-tls.txt"
# In plain OBEX, to Alice's address, and through TLS, having picked her.
lumisend "$nsC" mallory-plain 192.0.2.3:6700 LXDRV_PEERS=192.0.2.1:6600 -- \
  "$work/push/mallory-plain.txt"
check wait_line "$work/lumi-alice/answers.txt" "plain OBEX client"
lumisend "$nsC" mallory-tls 192.0.2.3:6701 "LXDRV_PEER=alice #2" -- "$work/push/mallory-tls.txt"
check wait_line "$work/lumi-alice/answers.txt" "Receiving from: mallory-tls.*192.0.2.3:.*Code: "
check wait_line "$work/lumi-mallory-tls/answers.txt" "terminated\|refused\|cannot"
check [ -z "$(ls "$inbox" | grep mallory)" ]

what="a name that turns text around is listed shown safely, its raw bytes kept apart"
host "$nsC" bidi serve LXDRV_NICKNAME=$'\u202egnp.exe' LXDRV_LISTEN=192.0.2.3:6502
wait_line "$work/bidi" ready
wait_line "$work/view" "gnp.exe"
: >"$work/none.ini"  # settings with nothing in them: the environment's
ip netns exec "$nsB" env DBUS_SYSTEM_BUS_ADDRESS="unix:path=$work/$nsB/bus" LXDRV_TRANSPORT=tcp \
  LXDRV_NICKNAME=bob "$remote" peers --settings "$work/none.ini" --timeout 20 >"$work/json" 2>&1
check grep -qF '"name":"'$'\uFFFD''gnp.exe"' "$work/json"
check grep -qF '"rawName":"'$'\u202e''gnp.exe"' "$work/json"
check grep -qF '"trust":"new","code":"' "$work/json"

[ "$failures" = 0 ] || tail -n 5 "$work"/lumi-*/log "$work"/lumi-*/answers.txt || true
echo "$failures failed"
[ "$failures" = 0 ]
