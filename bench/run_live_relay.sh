#!/usr/bin/env bash
# The live-source load run, and its baseline in the same run:
#  1. a device farm B (DEVICES x CHANNELS, 4 Mbit/s at 25 fps, idle for 10 s first);
#     live_relay with DEVICES devices A whose channels are live sources of B's channels;
#     load_client viewing every channel of A; then B is killed while the relay runs.
#  2. baseline: a device farm as the same devices A, fed locally, viewed the same way.
# Usage: run_live_relay.sh BUILD_DIR [DEVICES CHANNELS SECONDS RELAY_CPUS FARM_CPUS CLIENT_CPUS]
#   e.g. run_live_relay.sh build/release 25 4 60 0-3 4-7 8-11
set -u
build=$1 devices=${2:-25} channels=${3:-4} seconds=${4:-60}
relay_cpus=${5:-0-3} farm_cpus=${6:-4-7} client_cpus=${7:-8-11}
farm=$build/bench/device_farm relay=$build/bench/live_relay client=$build/bench/load_client
# Addresses and discovery ports of this run only: other runs may share the machine.
slot=$(( $$ % 40 ))
bnet=127.$((150 + slot)) anet=127.$((200 + slot)) disco=$((26000 + slot * 2))
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

wait_file() { # FILE PID
  for _ in $(seq 1 1200); do
    [ -s "$1" ] && return 0
    kill -0 "$2" 2>/dev/null || return 1
    sleep 0.1
  done
  return 1
}
client_run() { # NET
  taskset -c "$client_cpus" "$client" --net="$1" --devices="$devices" --channels="$channels" --threads=4 \
    --duration="$seconds" --warmup=5 --alarm=0 --discover=0 --min-alarm-reports=0 --check --fps=25 \
    --fps-tolerance=0.5 --max-drops=0
}

echo "== live relay: farm B on $bnet, relay A on $anet"
taskset -c "$farm_cpus" "$farm" --net="$bnet" --devices="$devices" --channels="$channels" --bitrate=4000000 \
  --idle=20 --duration=$((seconds + 40)) --sample=5 --alarm=0 --discovery-port="$disco" \
  --ready-file="$work/farm.ready" >"$work/farm.log" 2>&1 &
farm_pid=$!
# B's devices listen before its idle time ends: the relay registers while B sends nothing.
for _ in $(seq 1 600); do
  [ "$(ss -ltn | grep -c " ${bnet}\.")" -ge "$devices" ] && break
  sleep 0.1
done
taskset -c "$relay_cpus" "$relay" --source-net="$bnet" --net="$anet" --devices="$devices" --channels="$channels" \
  --duration=$((seconds + 60)) --sample=2 --ready-file="$work/relay.ready" >"$work/relay.log" 2>&1 &
relay_pid=$!
wait_file "$work/relay.ready" "$relay_pid" || { echo "relay did not get ready"; cat "$work/relay.log"; exit 1; }
wait_file "$work/farm.ready" "$farm_pid" || { echo "farm B did not get ready"; cat "$work/farm.log"; exit 1; }
client_run "$anet"
client_rc=$?
kill -9 "$farm_pid" 2>/dev/null # B stops: every connection closes at once
wait "$farm_pid" 2>/dev/null
sleep 3
kill -TERM "$relay_pid"
wait "$relay_pid"
relay_rc=$?
grep -E '^(device_farm|  (started|idle|t=|feeding))' "$work/farm.log"
cat "$work/relay.log"

echo "== baseline: the same devices A fed locally"
taskset -c "$relay_cpus" "$farm" --net="$anet" --devices="$devices" --channels="$channels" --bitrate=4000000 \
  --idle=1 --duration=$((seconds + 8)) --sample=5 --alarm=0 --discovery-port="$disco" \
  --ready-file="$work/base.ready" >"$work/base.log" 2>&1 &
base_pid=$!
wait_file "$work/base.ready" "$base_pid" || { echo "baseline farm did not get ready"; cat "$work/base.log"; exit 1; }
client_run "$anet"
base_client_rc=$?
wait "$base_pid"
grep -E '^(device_farm|  (started|idle|t=|feeding|stopped))' "$work/base.log"
echo "relay client exit $client_rc, relay exit $relay_rc, baseline client exit $base_client_rc"
[ "$client_rc" -eq 0 ] && [ "$relay_rc" -eq 0 ] && [ "$base_client_rc" -eq 0 ]
