#!/usr/bin/env bash
# Installs what is needed, builds linetester with its tests and runs them all.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh test
jobs=$(nproc)

cmake -S . -B build -G Ninja -DLINETESTER_BUILD_TESTS=ON -DLINETESTER_BUILD_BENCHMARKS=ON
cmake --build build -j "$jobs"
ctest --test-dir build --output-on-failure -j "$jobs" -LE qemu
# The QEMU rigs judge an emulated machine's timing to fractions of a
# millisecond (the UART rig: a stamp's median within 300 us, where the 1 ms
# schedule would give some 500), and a busy host alone can make one run
# miss. Each rig gets up to three runs; a real fault fails every one.
ctest --test-dir build --output-on-failure -L qemu --repeat until-pass:3

# The unit and library fault tests, and the real program in Xvfb (end-to-end
# and HiDPI tests), once more with AddressSanitizer and
# UndefinedBehaviorSanitizer.
cmake -S . -B build-asan -G Ninja -DLINETESTER_SANITIZE=ON -DLINETESTER_BUILD_BENCHMARKS=OFF
cmake --build build-asan -j "$jobs"
ctest --test-dir build-asan --output-on-failure -j "$jobs" -L 'unit|port|e2e'

# The library's threads under ThreadSanitizer: its tests on ptys, its device
# thread through stuck, lost and returning devices, the driver's wait beside
# it (flooded, closed and lost while waiting), and the fault table.
cmake -S . -B build-tsan -G Ninja -DLINETESTER_SANITIZE_THREAD=ON -DLINETESTER_BUILD_BENCHMARKS=OFF
cmake --build build-tsan -j "$jobs" --target port_tests reader_on_pty_tests events_on_pty_tests fault_tests port_driver fakemodem
TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" \
    ctest --test-dir build-tsan --output-on-failure -j "$jobs" -R '^(port|port_status_reader_on_pty|port_events_on_pty|port_faults)$'

# The fuzz targets (settings text, command line of raw bytes, lock-file
# contents, settings file), each for a bounded time; their run counts are
# printed.
FUZZ_SECONDS=${FUZZ_SECONDS:-20} bash scripts/fuzz.sh
