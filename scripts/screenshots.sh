#!/usr/bin/env bash
# Grabs every page and dialog of the console to PNG files (default: build/screenshots/),
# on Qt's offscreen platform. Fails when no font can show the Chinese texts.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
out="${1:-build/screenshots}"
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build/release -j "$(nproc)" --target tw_screenshots
QT_QPA_PLATFORM=offscreen build/release/app/tw_screenshots "$out"
