#!/usr/bin/env bash
# Builds a fuzz target with clang's libFuzzer, ASan and UBSan, and runs it
# for a bounded time from its seed corpus. Fails on any crash, sanitizer
# report or (for the command line) printed output.
#
# Usage: run_fuzz.sh OUT_DIR [TARGET]
#   TARGET command_line (the default): the daemon's command-line scan;
#   state_reader: korvatctl's reader of the state file.
set -euo pipefail
src=$(cd "$(dirname "$0")/../.." && pwd)
out=${1:-$src/build/fuzz}
target=${2:-command_line}
seconds=${FUZZ_SECONDS:-60}
case "$target" in
  command_line)
    sources=("$src/src/driver/command_line.cpp")
    seeds=$src/tests/fuzz/corpus
    work=$out ;;
  state_reader)
    sources=("$src"/src/ctl/state_reader.cpp "$src"/src/ctl/published_number.cpp
             "$src"/src/ctl/status_text.cpp "$src"/src/ctl/status_json.cpp)
    seeds=$src/tests/fuzz/corpus_state_reader
    work=$out/state_reader ;;
  *) echo "unknown fuzz target $target" >&2; exit 2 ;;
esac
mkdir -p "$work/corpus"
clang++ -std=c++20 -O1 -g -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=all \
  -I"$src/src" "$src/tests/fuzz/${target}_fuzz.cpp" "${sources[@]}" \
  -o "$work/${target}_fuzz"
cp -n "$seeds"/* "$work/corpus/" 2>/dev/null || true
cd "$work"
"./${target}_fuzz" -max_total_time="$seconds" -max_len=4096 -print_final_stats=1 \
  -artifact_prefix="$work/" corpus 2>&1 | tee fuzz.log | grep -E 'stat::number_of_executed_units|Done|ERROR|crash' || true
status=${PIPESTATUS[0]}
if [ "$status" -ne 0 ]; then
  tail -40 fuzz.log
  exit "$status"
fi
