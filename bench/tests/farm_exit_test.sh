#!/usr/bin/env bash
# The device farm's ends: SIGTERM or SIGINT mid-stream stops the devices, prints the
# summary and the leak check and exits 0; a farm whose addresses are taken says so and
# exits 1 without READY. Usage: farm_exit_test.sh FARM
set -u
farm=$1
export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}quarantine_size_mb=8"
work=$(mktemp -d)
pids=()
trap 'for p in "${pids[@]}"; do kill -9 "$p" 2>/dev/null; done; rm -rf "$work"' EXIT
failed=0
fail() { echo "FAILED: $*"; failed=1; }
# Addresses and discovery port from the process id: parallel runs never meet.
first=$((10 + $$ % 230))
running_net=127.$first holder_net=127.$((first + 1)) discovery_port=$((29100 + $$ % 4000))

# start NAME NET: a small farm feeding for up to 10 minutes; waits for its READY.
start() {
  "$farm" --net="$2" --devices=3 --channels=2 --idle=0 --duration=600 --sample=1 --alarm=0 \
    --discovery-port="$discovery_port" --ready-file="$work/$1.ready" --check >"$work/$1.log" 2>&1 &
  pids+=($!)
  eval "$1_pid=$!"
  for _ in $(seq 1 300); do
    [ -s "$work/$1.ready" ] && return 0
    kill -0 "$!" 2>/dev/null || return 1
    sleep 0.1
  done
  return 1
}

for signal in TERM INT; do
  start running "$running_net" || fail "farm did not get ready"
  sleep 1.5 # mid-stream
  kill -s "$signal" "$running_pid"
  wait "$running_pid"
  rc=$?
  grep -q "stop requested" "$work/running.log" || fail "SIG$signal: no stop line"
  grep -q "stopped in" "$work/running.log" || fail "SIG$signal: no summary"
  grep -q "device_farm: OK" "$work/running.log" || fail "SIG$signal: leak check missing or failed"
  [ "$rc" -eq 0 ] || fail "SIG$signal: exit $rc"
  [ "$failed" -eq 0 ] || cat "$work/running.log"
  rm -f "$work/running.ready"
done

start holder "$holder_net" || fail "first farm did not get ready"
start second "$holder_net" && fail "a farm on taken addresses got ready"
wait "$second_pid"
rc=$?
[ "$rc" -eq 1 ] || fail "taken addresses: exit $rc, not 1"
grep -q "only 0 of 3 devices started" "$work/second.log" || fail "taken addresses: no clear line"
grep -q READY "$work/second.log" && fail "taken addresses: READY printed"
[ "$failed" -eq 0 ] || cat "$work/second.log"
kill -s TERM "$holder_pid"
wait "$holder_pid" || fail "holder exit $?"
exit "$failed"
