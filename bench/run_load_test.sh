#!/usr/bin/env bash
# A device farm and the load client in two processes, both checking what they see; the
# test passes when both do. Usage:
#   run_load_test.sh FARM CLIENT DEVICES CHANNELS SECONDS [NET]
# Environment: FARM_ARGS and CLIENT_ARGS are appended to the two command lines (e.g.
# FARM_ARGS=--raw for the plain-socket baseline), FARM_PREFIX and CLIENT_PREFIX put a
# command in front (e.g. "taskset -c 0-3"), FARM_IDLE (1 s), CLIENT_THREADS (2),
# FPS_TOLERANCE (1.5), DISCOVERY_PORT. The address net and the discovery port come from the
# process id unless given, so that runs in parallel (other checkouts) never meet.
set -u
farm=$1 client=$2 devices=$3 channels=$4 seconds=$5 net=${6:-127.$((10 + $$ % 240))}
discovery_port=${DISCOVERY_PORT:-$((25100 + $$ % 4000))}
# Under AddressSanitizer the default 256 MB quarantine of freed blocks, cycled at the
# media rate, slows the feeders below 25 fps; a small one keeps the stream on time and
# still catches leaks and most late uses. Ignored by builds without the sanitizer.
export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}quarantine_size_mb=8"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
ready=$work/ready

# The farm feeds for the client's run plus a margin, then stops by itself.
# shellcheck disable=SC2086
${FARM_PREFIX:-} "$farm" --net="$net" --devices="$devices" --channels="$channels" --idle="${FARM_IDLE:-1}" \
  --duration=$((seconds + 8)) --sample=5 --alarm=2 --alarm-every=2000 --discovery-port="$discovery_port" --ready-file="$ready" --check \
  ${FARM_ARGS:-} >"$work/farm.log" 2>&1 &
farm_pid=$!

for _ in $(seq 1 1200); do
  [ -s "$ready" ] && break
  kill -0 "$farm_pid" 2>/dev/null || break
  sleep 0.1
done
if [ ! -s "$ready" ]; then
  echo "device farm did not get ready"
  kill "$farm_pid" 2>/dev/null
  wait "$farm_pid"
  cat "$work/farm.log"
  exit 1
fi

# shellcheck disable=SC2086
${CLIENT_PREFIX:-} "$client" --net="$net" --devices="$devices" --channels="$channels" --threads="${CLIENT_THREADS:-2}" \
  --duration="$seconds" --warmup=5 --alarm=2 --probes=20 --discover="$discovery_port" --min-alarm-reports="$devices" --check \
  --fps=25 --fps-tolerance="${FPS_TOLERANCE:-1.5}" ${CLIENT_ARGS:-}
client_rc=$?
wait "$farm_pid"
farm_rc=$?
cat "$work/farm.log"
echo "client exit $client_rc, farm exit $farm_rc"
[ "$client_rc" -eq 0 ] && [ "$farm_rc" -eq 0 ]
