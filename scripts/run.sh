#!/usr/bin/env bash
# Installs what is needed, builds linetester and starts it; arguments go to
# the program ("bash scripts/run.sh loopback").
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
cmake -S . -B build -G Ninja
cmake --build build --target linetester
exec build/linetester "$@"
