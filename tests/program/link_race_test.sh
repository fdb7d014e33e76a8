#!/usr/bin/env bash
# Two programs racing linked over a lossy network. Each runs in a network
# namespace of its own, joined by veth pairs to a bridge in a third one, on
# a /24 that exists only there: no datagram can reach any other network.
# The bridge records what passes its two ports; the test's decoder
# (link_capture.py) reads the records. Unit 1 hosts headless; unit 2 joins
# in a window on a virtual X display, where its START key is pressed every
# 500 ms until it has asked to join. Both are numbered runs.
#   link_race_test.sh KIND BINARY SENDER [HUB]
# SENDER is the tests' vorn_xsend; HUB the test hub program, for the online
# kinds. KIND:
#   lan-lockstep  LAN (LINK 1 and 2), the bridge dropping a fifth of the
#                 datagrams each way: every frame of fields 0 to 2,999 of
#                 each unit must reach the other
#   lan-modern    the same with the host's link_backend=modern, which never
#                 waits for a lost frame: both units' frames must reach
#                 field 3,000 with their blocks' zero tails left off
#   online        through the test hub in the bridge's namespace (LINK 3
#                 and 4, online.ini naming it with a throwaway key), the
#                 hub's own traffic losing a fifth each way: the ring runs
#                 through the hub's relay with the MODERN back end an
#                 online host takes, both units' frames reaching field
#                 2,000 with their blocks' zero tails left off
#   online-restart  the same with the hub stopped and started again within
#                 3 s in the middle of the race: the ring is kept
# Exits 77 (skipped) where no namespaces can be made (not root, or without
# ip, nft, tcpdump or Xvfb).
set -u
kind=$1
binary=$(readlink -f "$2")
sender=$(readlink -f "$3")
hub_program=${4:+$(readlink -f "$4")}
backend=lockstep fields=3000 online=0
case "$kind" in
  lan-lockstep) ;;
  lan-modern) backend=modern ;;
  # An online host's session takes the MODERN back end.
  online | online-restart) online=1 backend=modern fields=2000 ;;
  *) echo "unknown kind $kind"; exit 2 ;;
esac
[ $online -eq 0 ] || [ -x "$hub_program" ] || { echo "the online kinds need the hub program"; exit 2; }
here=$(cd "$(dirname "$0")" && pwd)

skip() { echo "SKIPPED: $*"; exit 77; }
[ "$(id -u)" -eq 0 ] || skip "network namespaces need root"
for tool in ip nft tcpdump Xvfb xwininfo python3; do
  command -v "$tool" >/dev/null || skip "no $tool"
done

# One deadline for every wait, inside CTest's time limit. A linked field
# runs at the real field rate (57.52 a second), so the linked part takes
# about a minute; the sanitized build's may take longer.
deadline=$((SECONDS + 540))
. "$here/x_display.sh"

work=$(mktemp -d)
tag="vl$$"
ns_a="${tag}a" ns_b="${tag}b" ns_br="${tag}br"
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill -KILL "$p" 2>/dev/null; done
  for p in "${pids[@]}"; do wait "$p" 2>/dev/null; done
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null && wait "$xvfb_pid" 2>/dev/null
  for ns in "$ns_a" "$ns_b" "$ns_br"; do ip netns del "$ns" 2>/dev/null; done
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 1' INT TERM

fail() {
  echo "FAIL (link $kind): $*"
  [ -s "$work/hub.log" ] && { echo "--- the hub's last lines:"; tail -5 "$work/hub.log"; }
  for u in a b; do
    if [ -s "$work/$u/console.txt" ]; then
      echo "--- unit $u's last lines:"
      tail -15 "$work/$u/console.txt"
    fi
  done
  exit 1
}

# ---- the network ---------------------------------------------------------------------
net=10.231.7
address_a=$net.1 address_b=$net.2
ip netns add "$ns_a" && ip netns add "$ns_b" && ip netns add "$ns_br" ||
  skip "cannot make network namespaces"
in_ns() { local ns=$1; shift; ip netns exec "$ns" "$@"; }
ip link add "${tag}pa" netns "$ns_br" type veth peer name eth0 netns "$ns_a" || fail "no veth pair"
ip link add "${tag}pb" netns "$ns_br" type veth peer name eth0 netns "$ns_b" || fail "no veth pair"
in_ns "$ns_br" ip link add br0 type bridge || fail "no bridge"
for port in "${tag}pa" "${tag}pb"; do
  in_ns "$ns_br" ip link set "$port" master br0 && in_ns "$ns_br" ip link set "$port" up || fail "no bridge port"
done
in_ns "$ns_br" ip link set br0 up
for side in "$ns_a:$address_a" "$ns_b:$address_b"; do
  ns=${side%%:*} address=${side#*:}
  in_ns "$ns" ip link set lo up
  in_ns "$ns" ip addr add "$address/24" dev eth0
  in_ns "$ns" ip link set eth0 up
  # The game's broadcasts to 255.255.255.255 leave by the default route.
  in_ns "$ns" ip route add default dev eth0
done
hub_address=$net.254 hub_port=27266
if [ $online -eq 0 ]; then
  # A fifth of the datagrams crossing the bridge, either way, are dropped.
  in_ns "$ns_br" nft -f - <<'EOF' || fail "nftables refused the loss rule"
table bridge lossy {
  chain forward {
    type filter hook forward priority 0; policy accept;
    meta l4proto udp numgen random mod 5 0 counter drop
  }
}
EOF
else
  # The hub listens on the bridge itself; a fifth of what reaches it and
  # of what it sends is dropped.
  in_ns "$ns_br" ip addr add "$hub_address/24" dev br0 || fail "no address for the hub"
  in_ns "$ns_br" nft -f - <<EOF || fail "nftables refused the loss rule"
table inet lossy {
  chain input {
    type filter hook input priority 0; policy accept;
    udp dport $hub_port numgen random mod 5 0 counter drop
  }
  chain output {
    type filter hook output priority 0; policy accept;
    udp sport $hub_port numgen random mod 5 0 counter drop
  }
}
EOF
fi
# A port's record holds what its unit sent (before the loss) and what
# reached it (after).
for u in a b; do
  # Started without a shell between, so that $! is the recorder itself.
  ip netns exec "$ns_br" tcpdump -i "${tag}p$u" -U -w "$work/$u.pcap" udp 2>"$work/tcpdump_$u.log" &
  pids+=($!)
done
listening() { grep -q "listening on" "$work/tcpdump_a.log" && grep -q "listening on" "$work/tcpdump_b.log"; }
wait_for listening || fail "tcpdump did not start: $(cat "$work"/tcpdump_*.log)"

# ---- the two units ---------------------------------------------------------------------
# A program image of zeros but one byte: the comm boards' patch table gives
# LINK 2's board the master flag. The lockstep ring passes unit 1's token
# on, so unit 1's board counts the ring as a slave and the last unit's
# board, the master, closes it; without a master flag the joiner's board
# would form no ring.
image_offset_of_ram=$((0x110000))
patch_table=$((0x89C90))
settings_nv() {  # settings_nv LINK FILE: the backup RAM zero, the EEPROM's link bytes
  python3 - "$1" "$2" <<'EOF'
import sys
link, path = int(sys.argv[1]), sys.argv[2]
ee = bytearray(128)                 # the EEPROM as the guest reads it
ee[0:6] = b"KTKORD"
ee[65:70] = bytes([link, 0, 0, 0, 0])  # LINK, PLAYERS 2, CONTACT, AUTO JOIN, LEAVER
ee[123:128] = ee[65:70]                # their mirror
crc = 0
for byte in ee[12:70]:
    crc ^= byte << 8
    for _ in range(8):
        crc = (crc << 1 ^ 0x1021) & 0xFFFF if crc & 0x8000 else crc << 1 & 0xFFFF
ee[6:8] = crc.to_bytes(2, "big")
# The file keeps each 16-bit word low byte first.
words = bytes(ee[i ^ 1] for i in range(128))
open(path, "wb").write(bytes(0x20000) + words)
EOF
}
for u in a b; do
  mkdir -p "$work/$u/roms" "$work/$u/bin"
  head -c 2097152 /dev/zero > "$work/$u/roms/vorn_prog.bin"
  printf '\001' | dd of="$work/$u/roms/vorn_prog.bin" bs=1 seek=$((image_offset_of_ram + patch_table + 2)) \
    conv=notrunc status=none
  # The window's picture is not what this test looks at: the SDL renderer
  # keeps the joiner's drawing cheap.
  printf 'ui=0\nrenderer=sdl\nfullscreen=0\n' > "$work/$u/vornrace.ini"
  # The LAN host's saved back end is the session's.
  [ "$u" = a ] && [ $online -eq 0 ] && printf 'link_backend=%s\n' "$backend" >> "$work/$u/vornrace.ini"
  # The crash report lies beside the executable: each unit's own.
  ln "$binary" "$work/$u/bin/vornrace" 2>/dev/null || cp "$binary" "$work/$u/bin/vornrace" ||
    fail "cannot place the binary"
done
link_a=1 link_b=2
[ $online -eq 1 ] && link_a=3 link_b=4
settings_nv $link_a "$work/a/vornrace.nv" && settings_nv $link_b "$work/b/vornrace.nv" ||
  fail "cannot write the nv files"

hub_pid=""
start_hub() {
  : > "$work/hub.log"
  ip netns exec "$ns_br" nice -n -5 "$hub_program" $hub_port "$work/hub.key" 2 "$hub_address" > "$work/hub.log" 2>&1 &
  hub_pid=$!
  pids+=($hub_pid)
  hub_listening() { grep -q "listening on" "$work/hub.log" || ! kill -0 "$hub_pid" 2>/dev/null; }
  wait_for hub_listening && kill -0 "$hub_pid" 2>/dev/null || fail "the hub did not start: $(cat "$work/hub.log")"
}
if [ $online -eq 1 ]; then
  # A throwaway key, never used again: the hub's and both units'.
  key=$(od -An -tx1 -N32 /dev/urandom | tr -d ' \n')
  printf '%s\n' "$key" > "$work/hub.key"
  for u in a b; do
    printf 'hub_host = %s:%u\nhub_key = %s\n' "$hub_address" $hub_port "$key" > "$work/$u/online.ini"
  done
  start_hub
fi

# The numbered runs stop a little after the checked fields: the joiner's
# START comes within seconds of its start. Online the guest joins through
# the hub, and a JOIN or its answer lost on the lossy bridge (a third of
# the tries) costs a press 10 s later: room for ten tries.
slack=1200
[ $online -eq 1 ] && slack=6000
stop_field=$((fields + slack))
# The linked units run at the real field rate and give a peer up after a
# few seconds of silence, as two machines would: ahead of the other tests
# sharing the cores, so that their load starves neither unit that long.
ahead="nice -n -5"
cd "$work/a" || fail "no folder"
SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy ip netns exec "$ns_a" $ahead "$work/a/bin/vornrace" $stop_field \
  > console.txt 2>&1 &
pid_a=$!
pids+=($pid_a)
cd "$work" || fail "no folder"
start_xvfb 640x480
cd "$work/b" || fail "no folder"
# The X client libraries keep a little memory to the end of the process, and
# SDL unloads them as it quits, so the leak check could name no library to
# pass over: it stays off for the windowed unit, as in the window tests.
ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0" SDL_AUDIODRIVER=dummy \
  ip netns exec "$ns_b" $ahead "$work/b/bin/vornrace" $stop_field > console.txt 2>&1 &
pid_b=$!
pids+=($pid_b)
cd "$work" || fail "no folder"

window=""
window_up() {
  kill -0 "$pid_b" 2>/dev/null || fail "the joiner ended before its window showed"
  window=$(xwininfo -root -tree 2>/dev/null | grep '"Vorn Race' | head -1 | awk '{print $1}')
  [ -n "$window" ]
}
wait_for window_up || fail "the joiner's window did not show"
# START until the joiner's hello is on the wire. Online, until its JOIN
# is; a press lands on the session list, so it is pressed again only when
# 10 s after the last JOIN no ring frame of the guest has come (a JOIN or
# its answer lost sends the guest back to the list).
now_ms() { date +%s%3N; }
pressed_ms=0
# START, at most once every 500 ms: 1 when it is not yet due.
press_start() {
  kill -0 "$pid_b" 2>/dev/null || fail "the joiner ended before it joined"
  [ $(($(now_ms) - pressed_ms)) -ge 500 ] || return 1
  "$sender" "$window" key 1 100 || fail "vorn_xsend could not press START"
  pressed_ms=$(now_ms)
}
# Polled until they hold: each looks at the record and presses when due.
hello_sent() {
  python3 "$here/link_capture.py" hello "$work/b.pcap" && return 0
  press_start || true
  return 1
}
joins=0 joined_at=$SECONDS
ring_started() {
  python3 "$here/link_capture.py" reached "$work/b.pcap" 2 0 && return 0
  local now_joins
  now_joins=$(python3 "$here/link_capture.py" joins "$work/b.pcap")
  [ "$now_joins" -gt "$joins" ] && joins=$now_joins joined_at=$SECONDS
  if [ "$joins" -eq 0 ] || [ $((SECONDS - joined_at)) -ge 10 ]; then
    press_start && joined_at=$SECONDS
  fi
  return 1
}
if [ $online -eq 0 ]; then
  wait_for hello_sent || fail "the joiner sent no hello"
else
  wait_for ring_started || fail "the guest's ring did not start"
fi

if [ "$kind" = online-restart ]; then
  # Once the ring has run a while, the hub goes away and comes back on
  # its port as soon as it has ended (well within 3 s), having forgotten
  # everything.
  ring_at() {
    kill -0 "$pid_a" 2>/dev/null || fail "the host ended before its ring reached field 600"
    python3 "$here/link_capture.py" reached "$work/a.pcap" 1 600
  }
  wait_for ring_at || fail "the ring did not reach field 600"
  kill -TERM "$hub_pid"
  wait "$hub_pid"
  start_hub
fi

# Both end by themselves at their stop field.
for side in "a:$pid_a" "b:$pid_b"; do
  u=${side%%:*} p=${side#*:}
  ended_run() { ! kill -0 "$p" 2>/dev/null; }
  wait_for ended_run || fail "unit $u did not reach its stop field in time"
  wait "$p"
  status=$?
  [ $status -eq 0 ] || fail "unit $u: exit status $status"
  if grep -q '^\[crash\]' "$work/$u/bin/vornrace_crash.txt" 2>/dev/null; then
    fail "unit $u's crash report has: $(grep '^\[crash\]' "$work/$u/bin/vornrace_crash.txt")"
  fi
done
# The records end with the runs.
for p in "${pids[@]}"; do kill -INT "$p" 2>/dev/null; done
for p in "${pids[@]}"; do wait "$p" 2>/dev/null; done
pids=()

echo "dropped on the bridge: $(in_ns "$ns_br" nft list ruleset | grep -o 'packets [0-9]*')"
python3 "$here/link_capture.py" check "$work/a.pcap" "$work/b.pcap" "$address_a" "$address_b" "$fields" "$backend" ||
  fail "the linked run does not hold"
echo "PASS ($kind): $fields linked fields of both units crossed the lossy network"
