#!/usr/bin/env bash
# How long the caption server holds the event stream of a phone that left
# the network without closing it (out of range, battery flat): a phone in a
# network namespace behind a veth pair opens /events, then all its packets
# are dropped, and the server's socket is watched once a second until it is
# gone. No caption is written meanwhile, so only TCP's own means (keep-alive,
# user time-out) and the stream's comment lines can find the phone gone.
# A measurement: it prints the seconds, it asserts nothing.
# Usage (root: namespaces and iptables): vanished_client.sh <build dir> [limit seconds]
set -euo pipefail
# shellcheck source=headless_app.sh
source "$(dirname "$0")/headless_app.sh"
build=${1:?usage: vanished_client.sh <build dir> [limit seconds]}
limit=${2:-180}
app="$build/bin/devidaz-azod"
[[ -x "$app" ]] || { echo "no application at $app (build the target devidaz-azod)" >&2; exit 1; }
[[ $(id -u) -eq 0 ]] || { echo "run as root: it makes a network namespace" >&2; exit 1; }
for tool in ip ss iptables curl python3; do
  PATH="$PATH:/usr/sbin:/sbin" command -v "$tool" >/dev/null 2>&1 \
    || { echo "$tool is missing (apt-get install iproute2 iptables curl python3)" >&2; exit 1; }
done
export PATH="$PATH:/usr/sbin:/sbin"

host_addr=10.77.0.1
phone_addr=10.77.0.2
if ip -o -4 addr show | grep -q ' 10\.77\.0\.'; then
  echo "10.77.0.0/24 is already in use on this computer" >&2
  exit 1
fi
ns="dz-phone-$$"
# Interface names: at most 15 characters.
veth_host="dzh$$"
veth_phone="dzp$$"

work=$(mktemp -d)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  ip netns del "$ns" 2>/dev/null || true
  ip link del "$veth_host" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

ip netns add "$ns"
ip link add "$veth_host" type veth peer name "$veth_phone"
ip link set "$veth_phone" netns "$ns"
ip addr add "$host_addr/24" dev "$veth_host"
ip link set "$veth_host" up
ip -n "$ns" addr add "$phone_addr/24" dev "$veth_phone"
ip -n "$ns" link set "$veth_phone" up
ip -n "$ns" link set lo up

port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("", 0)); print(s.getsockname()[1])')

start_headless_app "$app" "$port" "$work"

ip netns exec "$ns" curl -sN -H "Host: $host_addr" "http://$host_addr:$port/events" >"$work/events.log" 2>&1 &
pids+=($!)

# The server's side of the phone's connection, one line of ss or nothing.
server_side() { ss -Htnoe state all "( sport = :$port and dst $phone_addr )"; }
for _ in $(seq 100); do
  [[ $(server_side) == ESTAB* ]] && break
  sleep 0.1
done
line=$(server_side)
[[ "$line" == ESTAB* ]] || { echo "the server holds no connection from the phone" >&2; exit 1; }
# The socket's inode: after the system has dropped the connection, the
# application still holds its descriptor until it notices; both are timed.
inode=$(grep -o 'ino:[0-9]*' <<<"$line" | cut -d: -f2)
app_holds() { [[ $(ls -l "/proc/$app_pid/fd" 2>/dev/null) == *"socket:[$inode]"* ]]; }
app_holds || { echo "no descriptor of the application holds socket $inode" >&2; exit 1; }
echo "server holds the phone's stream: $(awk '{print $1, $4, $5}' <<<"$line")"

# The phone vanishes: nothing in, nothing out, no FIN, no reset.
ip netns exec "$ns" iptables -A INPUT -j DROP
ip netns exec "$ns" iptables -A OUTPUT -j DROP
start=$(date +%s%N)
elapsed() { echo $(( ($(date +%s%N) - start) / 1000000000 )); }

# Once a second: the socket's state and which timer runs on it (keepalive:
# probing an idle connection; on: retransmitting unanswered data), printed
# when it changes.
kernel_gone="" app_closed="" last=""
while (( $(elapsed) < limit )); do
  line=$(server_side)
  if [[ -z "$line" ]]; then
    [[ -n "$kernel_gone" ]] || { kernel_gone=$(elapsed); echo "${kernel_gone} s: the system dropped the connection"; }
  else
    now="$(awk '{print $1}' <<<"$line") $(grep -o 'timer:([a-z]*' <<<"$line" | cut -d'(' -f2)"
    [[ "$now" == "$last" ]] || echo "$(elapsed) s: $now"
    last=$now
  fi
  if [[ -z "$app_closed" ]] && ! app_holds; then
    app_closed=$(elapsed)
    echo "${app_closed} s: the application closed the connection"
  fi
  [[ -n "$kernel_gone" && -n "$app_closed" ]] && break
  sleep 1
done

echo "vanished phone (idle stream): connection gone after ${kernel_gone:-more than $limit} s," \
  "the application's slot free after ${app_closed:-more than $limit} s (polled once a second)"
