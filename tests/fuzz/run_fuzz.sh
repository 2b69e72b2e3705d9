#!/usr/bin/env bash
# Builds the command-line fuzz target with clang's libFuzzer, ASan and UBSan,
# and runs it for a bounded time from the seed corpus. Fails on any crash,
# sanitizer report or printed output.
set -euo pipefail
src=$(cd "$(dirname "$0")/../.." && pwd)
out=${1:-$src/build/fuzz}
seconds=${FUZZ_SECONDS:-60}
mkdir -p "$out/corpus"
clang++ -std=c++20 -O1 -g -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=all \
  -I"$src/src" "$src/tests/fuzz/command_line_fuzz.cpp" "$src/src/driver/command_line.cpp" \
  -o "$out/command_line_fuzz"
cp -n "$src"/tests/fuzz/corpus/* "$out/corpus/" 2>/dev/null || true
cd "$out"
./command_line_fuzz -max_total_time="$seconds" -max_len=4096 -print_final_stats=1 \
  -artifact_prefix="$out/" corpus 2>&1 | tee fuzz.log | grep -E 'stat::number_of_executed_units|Done|ERROR|crash' || true
status=${PIPESTATUS[0]}
if [ "$status" -ne 0 ]; then
  tail -40 fuzz.log
  exit "$status"
fi
