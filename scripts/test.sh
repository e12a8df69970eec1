#!/usr/bin/env bash
# Installs what is needed, builds linetester with its tests and runs them all.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh test
jobs=$(nproc)

# The sanitized builds compile while the tests of the build before them run,
# at the lowest priority: they only take the CPU time the tests leave idle,
# so the tests keep nearly all of it when they want it. Each compiles into a
# log that is shown when it is done.
background=()
trap 'for pid in "${background[@]}"; do kill -- "-$pid" 2>/dev/null || true; done' EXIT
start_build() { # folder, then cmake --build options
    local folder=$1
    shift
    setsid nice -n 19 cmake --build "$folder" -j "$jobs" "$@" >"$folder/build.log" 2>&1 &
    background+=($!)
}
finish_build() { # folder
    local status=0
    wait "${background[-1]}" || status=$?
    unset 'background[-1]'
    cat "$1/build.log"
    return "$status"
}

cmake -S . -B build -G Ninja -DLINETESTER_BUILD_TESTS=ON -DLINETESTER_BUILD_BENCHMARKS=ON
cmake --build build -j "$jobs"

# The unit and library fault tests, and the real program in Xvfb (end-to-end
# and HiDPI tests), once more with AddressSanitizer and
# UndefinedBehaviorSanitizer.
cmake -S . -B build-asan -G Ninja -DLINETESTER_SANITIZE=ON -DLINETESTER_BUILD_BENCHMARKS=OFF
start_build build-asan
ctest --test-dir build --output-on-failure -j "$jobs"
finish_build build-asan

# The library's threads under ThreadSanitizer: its tests on ptys, its device
# thread through stuck, lost and returning devices, and the fault table.
cmake -S . -B build-tsan -G Ninja -DLINETESTER_SANITIZE_THREAD=ON -DLINETESTER_BUILD_BENCHMARKS=OFF
start_build build-tsan --target port_tests reader_on_pty_tests fault_tests port_driver fakemodem
ctest --test-dir build-asan --output-on-failure -j "$jobs" -L 'unit|port|e2e'
finish_build build-tsan

TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" \
    ctest --test-dir build-tsan --output-on-failure -j "$jobs" -R '^(port|port_status_reader_on_pty|port_faults)$'
