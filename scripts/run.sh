#!/usr/bin/env bash
# Installs what is missing, builds the program and runs it. On the first run the program
# gets a default configuration: four open devices on 127.0.1.1-4:37777, four channels each
# on the build's Data/Sample.qvav (half re-stamped to the current time), and Console.ini.
# An existing Data/Simulator.xml is never touched.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release
cmake --build build/release -j "$(nproc)" --target Tarnwick tw_default_data sample_recording
app=build/release/app
if [ ! -e "$app/Data/Simulator.xml" ]; then
  "$app/tw_default_data" "$app" "$app/Data/Sample.qvav"
fi
exec "$app/Tarnwick" "$@"
