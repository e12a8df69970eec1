#!/usr/bin/env bash
# Builds the RFC 2217 parser's libFuzzer target with clang and runs it for a
# bounded time, from a few seeds of what servers really send. Usage:
#   run-fuzz.sh SOURCE_DIR WORK_DIR SECONDS
# Fails when the fuzzer finds a crash, a leak or a broken invariant; prints
# the runs and the coverage libFuzzer reached.
set -euo pipefail
source_dir=$1
work=$2
seconds=${3:-20}
mkdir -p "$work/corpus"

port=$source_dir/port
clang++ -std=c++20 -g -O1 -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=all \
    -I"$port" -I"$port/common" -I"$port/changes" -I"$port/device" \
    "$source_dir/tests/remote/fuzz/rfc2217_fuzz.cpp" \
    "$port/device/rfc2217_telnet.cpp" "$port/device/rfc2217_client.cpp" \
    "$port/common/port_settings.cpp" -o "$work/rfc2217_fuzz"

# Seeds: settings byte, cut byte, then a server's bytes. ser2net's whole
# opening: DO COM-PORT-OPTION, a report with every delta, the settings'
# answers, its report for the mask, a switch's answer; then garbage.
seed() { printf "$2" >"$work/corpus/$1"; }
seed ser2net '\x00\xf0\xff\xfd\x2c\xff\xfa\x2c\x6b\x3f\xff\xf0\xff\xfa\x2c\x65\x00\x00\x25\x80\xff\xf0\xff\xfa\x2c\x66\x08\xff\xf0\xff\xfa\x2c\x67\x01\xff\xf0\xff\xfa\x2c\x68\x01\xff\xf0\xff\xfa\x2c\x6b\x3f\xff\xf0\xff\xfa\x2c\x69\x08\xff\xf0'
seed refused '\x01\x2c\xff\xfe\x2c\xff\xfb\x01\xff\xfd\x03'
seed escaped '\x02\xff\xff\xfa\x2c\x65\x00\x00\xff\xff\x10\xff\xf0hello\xff\xff\xff\xf1'
seed broken '\x03\xfa\xff\xfa\x2c\x6b\xff\xfd\x2c\xff\xfa\x2c\x6b\x10\xff\xf0\xff\xf0'

"$work/rfc2217_fuzz" -max_total_time="$seconds" -print_final_stats=1 -max_len=4096 \
    -timeout=5 -rss_limit_mb=1024 "$work/corpus" 2>&1 |
    tee "$work/fuzz.log" | grep -E '^#[0-9]+[[:space:]]+(INITED|DONE)|stat::|ERROR|SUMMARY' || true
# libFuzzer's status is that of the pipeline's first command.
status=${PIPESTATUS[0]}
exit "$status"
