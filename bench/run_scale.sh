#!/usr/bin/env bash
# The scale benchmark: the device farm and then, in the same run and with the same
# layout, the raw-socket baseline sending the same bytes; prints both summaries.
# Usage: run_scale.sh BUILD_DIR DEVICES CHANNELS SECONDS [FARM_CPUS CLIENT_CPUS]
#   e.g. run_scale.sh build/release 1000 4 60 0-7 8-15
# NET (127.0) picks the devices' addresses (NET.x.y), DISCOVERY_PORT their discovery port.
set -u
build=$1 devices=$2 channels=$3 seconds=$4
here=$(cd "$(dirname "$0")" && pwd)
farm=$build/bench/device_farm client=$build/bench/load_client
if [ $# -ge 6 ]; then
  export FARM_PREFIX="taskset -c $5" CLIENT_PREFIX="taskset -c $6"
fi
export FARM_IDLE=${FARM_IDLE:-10} CLIENT_THREADS=${CLIENT_THREADS:-6} FPS_TOLERANCE=${FPS_TOLERANCE:-0.5}
summary='^(load_client|device_farm|  (sessions|connect|frames|drops|fps|login|alarm|discovery|client|started|idle|feeding|stopped))|CHECK'
echo "== device server"
bash "$here/run_load_test.sh" "$farm" "$client" "$devices" "$channels" "$seconds" "${NET:-127.0}" | grep -E "$summary"
device_rc=${PIPESTATUS[0]}
echo "== raw loopback baseline"
FARM_ARGS=--raw CLIENT_ARGS="--min-alarm-reports=0 --discover=0" \
  bash "$here/run_load_test.sh" "$farm" "$client" "$devices" "$channels" "$seconds" "${NET:-127.0}" | grep -E "$summary"
raw_rc=${PIPESTATUS[0]}
[ "$device_rc" -eq 0 ] && [ "$raw_rc" -eq 0 ]
