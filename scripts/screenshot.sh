#!/usr/bin/env bash
# Regenerates docs/linetester.png, the README's picture of the window with DTR
# and RTS on over the simulated loopback plug, in a private X server.
# Usage: scripts/screenshot.sh [build-dir]   (default: build)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
bash scripts/install-deps.sh test
cmake -S . -B "$build" -G Ninja
cmake --build "$build" --target window_screenshot -j 2
mkdir -p docs
"$build/window_screenshot" docs/linetester.png
echo "wrote docs/linetester.png"
