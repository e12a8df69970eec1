#!/usr/bin/env bash
# Runs every benchmark of linetester and prints one table; the figures also go
# to <build>/bench-results.json. Usage: bench/run-benchmarks.sh [build-dir]
# [seconds=10 changes=300 clicks=200 starts=7 rounds=5 rate=50]. Needs Xvfb;
# starts its own.
# BENCH_QUICK=1 cuts the tick benchmarks short (the CTest smoke run);
# BENCH_OUT names another file for the figures.
# The machine may be shared: the figures are medians, and every comparison
# runs both sides in the same run.
set -euo pipefail
build=$(realpath "${1:-build}")
shift || true
for binary in linetester linetester-baseline linetester-uncounted tick_benchmark \
    tick_benchmark_baseline tick_benchmark_uncounted program_benchmark timeline_benchmark \
    libfakemodem.so libbench_probe.so; do
    [[ -e "$build/$binary" ]] || { echo "run-benchmarks: $build/$binary missing; build first" >&2; exit 1; }
done

work=$(mktemp -d /tmp/linetester-bench.XXXXXX)
xvfb_pid=
cleanup() {
    [[ -n "$xvfb_pid" ]] && kill "$xvfb_pid" 2>/dev/null && wait "$xvfb_pid" 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT
out=${BENCH_OUT:-$build/bench-results.json}
repetitions=5 min_time=0.2
[[ -n "${BENCH_QUICK:-}" ]] && repetitions=2 min_time=0.01

# Cost of one tick: with and without the reader, with status reads free and
# costing 2 ms; and with counting on a device that keeps edge counts against
# the build without counting. The pty's inputs stay steady (all off).
tick_files=()
tick() { # name program delay [counts]
    local name=$1 program=$2 delay=$3 counts=${4:-}
    head -c 8 /dev/zero >"$work/state"
    head -c 16 /dev/zero >"$work/counts"
    PORT_LOCK_DIR="$work" LD_PRELOAD="$build/libfakemodem.so" FAKEMODEM_DEVICE="$work/ttyCOM1" \
        FAKEMODEM_STATE="$work/state" FAKEMODEM_STATUS_DELAY_US=$delay \
        FAKEMODEM_COUNTS=${counts:+$work/counts} \
        "$build/$program" --benchmark_repetitions=$repetitions \
        --benchmark_report_aggregates_only=true --benchmark_min_time=$min_time --benchmark_out_format=json \
        --benchmark_out="$work/$name.json" >/dev/null 2>"$work/$name.err"
    tick_files+=("ticks=$work/$name.json")
}
for delay in 0 2000; do
    slow=$([[ $delay == 0 ]] || echo -slow)
    tick "tick-reader$slow" tick_benchmark $delay
    tick "tick-baseline$slow" tick_benchmark_baseline $delay
done
tick tick-counting tick_benchmark 0 counts
tick tick-uncounted tick_benchmark_uncounted 0 counts

Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$work/display" 2>/dev/null &
xvfb_pid=$!
for _ in $(seq 100); do [[ -s "$work/display" ]] && break; sleep 0.05; done
export DISPLAY=:$(cat "$work/display")

"$build/program_benchmark" program="$build/linetester" baseline="$build/linetester-baseline" \
    uncounted="$build/linetester-uncounted" \
    fakemodem="$build/libfakemodem.so" probe="$build/libbench_probe.so" \
    out="$out" "${tick_files[@]}" "$@"
# The window's tick with the timeline open, following, paused and zoomed, on
# the simulated loopback plug.
echo
XDG_RUNTIME_DIR="$work" XDG_CONFIG_HOME="$work/config" QT_QPA_PLATFORM=xcb "$build/timeline_benchmark" \
    seconds=$([[ -n "${BENCH_QUICK:-}" ]] && echo 1 || echo 5)
# --run's W0.1, planned against measured (built only with the tests' helpers).
if [[ -x "$build/wait_benchmark" ]]; then
    "$build/wait_benchmark" "$([[ -n "${BENCH_QUICK:-}" ]] && echo 3 || echo 100)"
fi
echo "figures written to $out (load average: $(cut -d' ' -f1-3 /proc/loadavg))"
