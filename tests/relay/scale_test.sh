#!/usr/bin/env bash
# devidaz-relay at scale, on this machine, in network namespaces of its own:
# a Redis primary and replica with three Sentinels, three relay processes
# behind HAProxy, a publisher (2 languages x 2 events/s) and a load
# generator holding the readers from many source addresses. Mid-run it
# kills one relay (SIGKILL), later the Redis primary (SIGKILL). Fails when
# any reader lost, repeated or reordered an event, or no reader had to
# reconnect; speed and memory are printed, never asserted.
#
#   scale_test.sh --relay BIN --load BIN [--readers 500] [--sources 4]
#       [--threads 2] [--steady 10] [--after-relay-kill 15]
#       [--after-primary-kill 20] [--no-primary-kill] [--keep]
#
# Root only (namespaces, a bridge, raised limits); every address it uses is
# inside namespaces it made, and they are removed on exit, whatever happens.
set -euo pipefail

readers=500
sources=4
threads=2
steady=10
after_relay_kill=15
after_primary_kill=20
primary_kill=1
keep=0
relay_bin=
load_bin=
while (($#)); do
  case $1 in
    --readers) readers=$2; shift ;;
    --sources) sources=$2; shift ;;
    --threads) threads=$2; shift ;;
    --steady) steady=$2; shift ;;
    --after-relay-kill) after_relay_kill=$2; shift ;;
    --after-primary-kill) after_primary_kill=$2; shift ;;
    --no-primary-kill) primary_kill=0 ;;
    --relay) relay_bin=$2; shift ;;
    --load) load_bin=$2; shift ;;
    --keep) keep=1 ;;
    *) echo "scale_test: unknown argument $1" >&2; exit 2 ;;
  esac
  shift
done
[[ -x $relay_bin && -x $load_bin ]] || { echo "scale_test: --relay and --load name the programs" >&2; exit 2; }
if ((EUID != 0)); then
  echo "scale_test: needs root (network namespaces); skipped"
  exit 77
fi
for tool in ip redis-server redis-sentinel redis-cli haproxy; do
  command -v "$tool" >/dev/null || { echo "scale_test: $tool is missing (scripts/bootstrap)"; exit 1; }
done
# Each descriptor is a connection: the readers, HAProxy's two sides, the
# relays. The hard limit cannot be raised here (no CAP_SYS_RESOURCE in a
# container), so the load is spread over processes that stay below it.
ulimit -n "$(ulimit -Hn)"

id=dzs$$
dir=$(mktemp -d /tmp/dz-scale.XXXXXX)
namespaces=()
pids=()
net=10.213
event=scale
master=dzscale

cleanup() {
  local status=$?
  set +e
  exec 2>/dev/null # the shell's notes on what it killed
  for pid in "${pids[@]}"; do kill -9 "$pid" 2>/dev/null; done
  for ns in "${namespaces[@]}"; do
    # Anything still running in a namespace of this run is this run's.
    for pid in $(ip netns pids "$ns" 2>/dev/null); do kill -9 "$pid" 2>/dev/null; done
  done
  wait 2>/dev/null
  for ns in "${namespaces[@]}"; do ip netns del "$ns" 2>/dev/null; done
  if ((status != 0)); then
    echo "scale_test: failed ($status); the last lines of each log:"
    for f in "$dir"/*.log; do
      [[ -f $f ]] && { echo "--- ${f##*/}"; tail -n 15 "$f"; }
    done
  fi
  if ((keep)); then echo "scale_test: logs kept in $dir"; else rm -rf "$dir"; fi
  exit "$status"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

in_ns() { local ns=$1; shift; ip netns exec "$id-$ns" "$@"; }

# A bridge in a namespace of its own, so nothing of this run touches the
# machine's own network; each node a namespace with one veth on it.
ip netns add "$id-sw"
namespaces+=("$id-sw")
ip -n "$id-sw" link add br0 type bridge
ip -n "$id-sw" link set br0 up
node() {
  local name=$1 address=$2
  ip netns add "$id-$name"
  namespaces+=("$id-$name")
  ip link add eth0 netns "$id-$name" type veth peer name "$name" netns "$id-sw"
  ip -n "$id-sw" link set "$name" master br0 up
  ip -n "$id-$name" link set lo up
  ip -n "$id-$name" addr add "$address/16" dev eth0
  ip -n "$id-$name" link set eth0 up
  # Per namespace: deep accept queues for the bursts of reconnects, and
  # every port for a balancer that opens one connection per reader.
  in_ns "$name" sysctl -qw net.core.somaxconn=65535 net.ipv4.tcp_max_syn_backlog=65535
}
node redis1 "$net.0.11"
node redis2 "$net.0.12"
for i in 1 2 3; do node "sent$i" "$net.0.2$i"; done
for i in 1 2 3; do node "relay$i" "$net.0.3$i"; done
node lb "$net.0.40"
node pub "$net.0.50"
node load "$net.0.60"
in_ns lb sysctl -qw net.ipv4.ip_local_port_range="1024 65535"
# At least one source address per reader process (see below).
fd_limit=$(ulimit -Hn)
loads=$(((readers + fd_limit * 3 / 4 - 1) / (fd_limit * 3 / 4)))
((sources >= loads)) || sources=$loads
# The readers' source addresses; the load namespace keeps the usual port
# range, so each address holds fewer than 28k connections to the balancer.
source_list=
for ((i = 1; i <= sources; i++)); do
  in_ns load ip addr add "$net.1.$i/16" dev eth0
  source_list+="${source_list:+,}$net.1.$i"
done

wait_for() { # what, seconds, command...
  local what=$1 seconds=$2; shift 2
  local end=$((SECONDS + seconds))
  until "$@" >/dev/null 2>&1; do
    ((SECONDS < end)) || { echo "scale_test: $what did not come up in $seconds s" >&2; return 1; }
    sleep 0.2
  done
}
port_open() { in_ns "$1" bash -c "exec 3<>/dev/tcp/$2/$3"; }
start() { # log name, namespace, command...
  local log=$1 ns=$2; shift 2
  # A simple command, so that $! is the program itself (ip netns exec
  # execs it): the signals below must reach it, not a subshell.
  ip netns exec "$id-$ns" "$@" >"$dir/$log.log" 2>&1 &
  pids+=($!)
  last_pid=$!
}

# Redis: a primary, its replica, three Sentinels that agree (quorum 2).
redis_args=(--port 6379 --save "" --appendonly no --protected-mode no --maxclients 10000)
mkdir -p "$dir/redis1" "$dir/redis2"
start redis1 redis1 redis-server "${redis_args[@]}" --bind "$net.0.11" --dir "$dir/redis1"
redis1_pid=$last_pid
start redis2 redis2 redis-server "${redis_args[@]}" --bind "$net.0.12" --dir "$dir/redis2" \
  --replicaof "$net.0.11" 6379
redis2_pid=$last_pid
wait_for "the replica" 15 bash -c \
  "ip netns exec $id-redis2 redis-cli -h $net.0.12 info replication | grep -q master_link_status:up"
sentinel_list=
for i in 1 2 3; do
  mkdir -p "$dir/sent$i"
  cat >"$dir/sent$i/sentinel.conf" <<EOF
port 26379
bind $net.0.2$i
protected-mode no
dir $dir/sent$i
sentinel monitor $master $net.0.11 6379 2
sentinel down-after-milliseconds $master 1000
sentinel failover-timeout $master 10000
sentinel parallel-syncs $master 1
EOF
  start "sent$i" "sent$i" redis-sentinel "$dir/sent$i/sentinel.conf"
  sentinel_list+="${sentinel_list:+,}$net.0.2$i:26379"
done
for i in 1 2 3; do
  wait_for "Sentinel $i" 20 bash -c "ip netns exec $id-sent$i redis-cli -h $net.0.2$i -p 26379 \
    sentinel master $master | grep -A1 -x num-other-sentinels | tail -n1 | grep -qx 2"
done

# Three relays, one config; behind the balancer every viewer comes from its
# address, so the per-address cap is the connection cap.
head -c 24 /dev/urandom | base64 >"$dir/token"
chmod 600 "$dir/token"
if ((primary_kill)); then
  redis_conf="sentinels = $sentinel_list
sentinel_master = $master"
else
  redis_conf="redis = $net.0.11:6379"
fi
relay_pids=()
for i in 1 2 3; do
  cat >"$dir/relay$i.conf" <<EOF
listen = $net.0.3$i
port = 8089
$redis_conf
event = $event $dir/token
stream_length = 1000
max_connections = 40000
per_address = 40000
EOF
  start "relay$i" "relay$i" "$relay_bin" --config "$dir/relay$i.conf"
  relay_pids+=("$last_pid")
done
for i in 1 2 3; do wait_for "relay $i" 20 port_open "relay$i" "$net.0.3$i" 8089; done

# HAProxy (tcp mode: SSE streams pass as they are); a relay that stops
# answering its check is out within a second and connections retry on
# another. Each process holds two descriptors per reader and may not pass
# the hard limit: as many as needed share the address (SO_REUSEPORT, the
# kernel spreads the connections).
fd_limit=$(ulimit -Hn)
per_balancer=$(((fd_limit - 500) / 2))
balancers=$(((readers + 100 + per_balancer * 3 / 4 - 1) / (per_balancer * 3 / 4)))
cat >"$dir/haproxy.cfg" <<EOF
global
  maxconn $per_balancer
  nbthread 2
defaults
  mode tcp
  timeout connect 1s
  timeout client 90s
  timeout server 90s
  timeout check 1s
  retries 3
  option redispatch
frontend viewers
  bind $net.0.40:8080 backlog 65535
  default_backend relays
backend relays
  balance leastconn
  default-server check inter 500 fall 2 rise 3
  server relay1 $net.0.31:8089
  server relay2 $net.0.32:8089
  server relay3 $net.0.33:8089
EOF
for ((i = 1; i <= balancers; i++)); do start "haproxy$i" lb haproxy -db -f "$dir/haproxy.cfg"; done
wait_for "HAProxy" 10 port_open lb "$net.0.40" 8080
sleep 1 # every balancer listening and its first checks done

target=$net.0.40:8080
start publisher pub "$load_bin" publish --target "$target" --event "$event" --token-file "$dir/token" \
  --langs es,de --rate 2 --seconds 3600 --final "$dir/final.json"
publisher_pid=$last_pid
wait_for "the first events" 30 bash -c "ip netns exec $id-redis1 redis-cli -h $net.0.11 \
  exists dz:e:$event:s:de | grep -qx 1"

# The readers, in processes below the descriptor limit, each from source
# addresses of its own.
relay_kb() { local kb=0 pid; for pid in "$@"; do kb=$((kb + $(awk '/^VmRSS:/ {print $2}' "/proc/$pid/status"))); done; echo "$kb"; }
kb_before=$(relay_kb "${relay_pids[@]}")
per_process=$((fd_limit * 3 / 4))
loads=$(((readers + per_process - 1) / per_process))
connect_rate=$((readers / 10 > 1000 ? readers / 10 : 1000))
load_pids=()
results=
for ((p = 0; p < loads; p++)); do
  count=$((readers / loads + (p < readers % loads ? 1 : 0)))
  mine=
  for ((i = 1 + p; i <= sources; i += loads)); do mine+="${mine:+,}$net.1.$i"; done
  start "load$p" load "$load_bin" read --target "$target" --event "$event" --langs es,de --readers "$count" \
    --sources "$mine" --threads "$threads" --connect-rate $((connect_rate / loads)) --final "$dir/final.json" \
    --ready "$dir/ready$p" --results "$dir/results$p" --drain 30 --max-seconds 900
  load_pids+=("$last_pid")
  results+="${results:+,}$dir/results$p"
done
all_ready() { local p; for ((p = 0; p < loads; p++)); do [[ -f $dir/ready$p ]] || return 1; done; }
wait_for "$readers readers" $((readers / connect_rate + 120)) all_ready
kb_after=$(relay_kb "${relay_pids[@]}")
echo "scale_test: $readers readers connected; steady for $steady s"
sleep "$steady"

# One relay dies: its readers come back through the balancer to the others.
kill -USR1 "${load_pids[@]}"
kill -9 "${relay_pids[0]}"
wait "${relay_pids[0]}" 2>/dev/null || true
echo "scale_test: relay 1 killed"
sleep "$after_relay_kill"

if ((primary_kill)); then
  # The Redis primary dies: Sentinel promotes the replica, the relays
  # follow it and the publisher resends what the new primary lacks.
  kill -USR1 "${load_pids[@]}"
  kill -9 "$redis1_pid"
  wait "$redis1_pid" 2>/dev/null || true
  echo "scale_test: Redis primary killed"
  wait_for "a new primary" 30 bash -c "ip netns exec $id-sent1 redis-cli -h $net.0.21 -p 26379 \
    sentinel get-master-addr-by-name $master | grep -qx $net.0.12"
  echo "scale_test: Sentinel names $net.0.12 the primary"
  sleep "$after_primary_kill"
fi

kill -TERM "$publisher_pid"
status=0
wait "$publisher_pid" || status=1
for pid in "${load_pids[@]}"; do wait "$pid" || status=1; done
# The surviving relays end cleanly (under the sanitizers, a fault found
# during the run ends them otherwise).
for pid in "${relay_pids[@]:1}"; do kill -TERM "$pid"; done
for pid in "${relay_pids[@]:1}"; do wait "$pid" || { echo "scale_test: relay $pid did not end cleanly"; status=1; }; done
echo "=== figures ($readers readers, $balancers HAProxy processes, $loads reader processes)"
cat "$dir/publisher.log"
# The readers' figures as one run; a relay's death must have made some
# of them reconnect.
"$load_bin" report --results "$results" --expect-reconnects 1 --relay-kb-before "$kb_before" \
  --relay-kb-after "$kb_after" --relay-processes 3 || status=1
((status == 0)) && echo "scale_test: passed" || echo "scale_test: FAILED"
exit "$status"
