#!/usr/bin/env bash
# Installs what is needed, builds linetester and starts it.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
cmake -S . -B build -G Ninja -DLINETESTER_BUILD_TESTS=OFF -DLINETESTER_BUILD_BENCHMARKS=OFF
cmake --build build
exec build/linetester
