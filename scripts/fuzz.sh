#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and runs each for a bounded time
# (FUZZ_SECONDS, 20 by default), printing how many inputs each ran. A crash,
# a sanitizer report or an abort fails the run.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${FUZZ_SECONDS:-20}
CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DLINETESTER_FUZZ=ON \
    -DLINETESTER_BUILD_TESTS=OFF -DLINETESTER_BUILD_BENCHMARKS=OFF >/dev/null
targets=(fuzz_port_settings fuzz_lock_file fuzz_command_line fuzz_settings_file fuzz_rfc2217
    fuzz_sequence)
cmake --build build-fuzz -j "$(nproc)" --target "${targets[@]}"
# Qt keeps a few allocations for the process's life: not leaks of ours.
export ASAN_OPTIONS=detect_leaks=0 QT_QPA_PLATFORM=offscreen
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
for target in "${targets[@]}"; do
    mkdir -p "$work/$target"
    # Seeds where a target has them: what real peers send (ser2net's opening).
    [[ -d tests/fuzz/seeds/$target ]] && cp tests/fuzz/seeds/"$target"/* "$work/$target"/
    if ! ./build-fuzz/"$target" -max_total_time="$seconds" -print_final_stats=1 \
        -max_len=4096 "$work/$target" >"$work/$target.log" 2>&1; then
        tail -40 "$work/$target.log" >&2
        echo "fuzz: $target failed" >&2
        exit 1
    fi
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$work/$target.log")
    edges=$(grep -o 'cov: [0-9]*' "$work/$target.log" | tail -1 | cut -d' ' -f2)
    echo "fuzz: $target ran $runs inputs in $seconds s, reaching ${edges:-?} edges"
done
