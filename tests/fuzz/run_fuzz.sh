#!/usr/bin/env bash
# Builds a fuzz target with clang's libFuzzer, ASan and UBSan, and runs it
# for a bounded time from its seed corpus. Fails on any crash, sanitizer
# report, leak, input slower than FUZZ_INPUT_SECONDS (25 by default), memory
# beyond libFuzzer's limit, or (command line) printed output, or
# (checkpoint) wrong verdict, and names the input that did it.
#
# Usage: run_fuzz.sh OUT_DIR [command_line | state_reader | checkpoint [KORVAT_BIN] | fault]
# command_line (the default) is the daemon's command-line scan, state_reader
# korvatctl's reader of the state file, checkpoint the checkpoint loader;
# fault is a target that fails on its first input, the way KORVAT_FUZZ_FAULT
# says, to show that this script fails too.
# The checkpoint target's seeds include a real checkpoint, saved by
# KORVAT_BIN in a private mount namespace, whole, truncated and with a
# flipped byte; without the binary or namespaces its base is made in process.
set -euo pipefail
src=$(cd "$(dirname "$0")/../.." && pwd)
out=${1:-$src/build/fuzz}
target=${2:-command_line}
seconds=${FUZZ_SECONDS:-60}
input_seconds=${FUZZ_INPUT_SECONDS:-25}
mkdir -p "$out"

# A checkpoint saved by the daemon after two short cycles, or nothing.
real_checkpoint() {
  local bin=$1 dir
  [ -x "$bin" ] && unshare -m --propagation private true 2>/dev/null || return 1
  dir=$(mktemp -d)
  mkdir "$dir/slots"
  OMP_NUM_THREADS=2 unshare -m --propagation private sh -c \
    'mount -t tmpfs tmpfs /run && mount -t tmpfs tmpfs /sys && exec "$@"' korvat-ns \
    "$bin" --slots "$dir/slots" --settle 4 --update 2 --cycles 2 --checkpoint "$out/real.ckpt" \
    2>"$dir/log" || { cat "$dir/log" >&2; rm -rf "$dir"; return 1; }
  rm -rf "$dir"
  [ -s "$out/real.ckpt" ]
}

case $target in
command_line)
  sources=("$src/src/driver/command_line.cpp")
  libs=()
  corpus=$out/corpus
  log=$out/fuzz.log
  max_len=4096
  mkdir -p "$corpus"
  cp -n "$src"/tests/fuzz/corpus/* "$corpus/" 2>/dev/null || true
  ;;
state_reader)
  # korvatctl's view of the state file over the readers' library's parser.
  sources=("$src"/src/ctl/state_reader.cpp "$src"/src/ctl/published_number.cpp
           "$src"/src/ctl/status_text.cpp "$src"/src/ctl/status_json.cpp
           "$src"/src/ctl/cycle_record.cpp "$src"/src/ctl/published_files.cpp
           "$src"/src/libread/*.cpp)
  libs=()
  corpus=$out/state_reader_corpus
  log=$out/state_reader_fuzz.log
  max_len=4096
  mkdir -p "$corpus"
  cp -n "$src"/tests/fuzz/corpus_state_reader/* "$corpus/" 2>/dev/null || true
  ;;
checkpoint)
  sources=("$src"/src/checkpoint/*.cpp "$src/src/lattice/fields.cpp")
  libs=(-lxxhash)
  corpus=$out/checkpoint_corpus
  log=$out/checkpoint_fuzz.log
  max_len=10486300  # a whole checkpoint and a little more
  mkdir -p "$corpus"
  cp -n "$src"/tests/fuzz/checkpoint_corpus/* "$corpus/" 2>/dev/null || true
  if real_checkpoint "${3:-}"; then
    export KORVAT_FUZZ_BASE=$out/real.ckpt
    # Raw seeds (first byte 0): the real checkpoint, truncated, one byte flipped.
    { printf '\0'; cat "$out/real.ckpt"; } >"$corpus/raw_real"
    head -c 1000001 "$corpus/raw_real" >"$corpus/raw_truncated"
    cp "$corpus/raw_real" "$corpus/raw_flipped"
    printf '\x5a' | dd of="$corpus/raw_flipped" bs=1 seek=5000001 conv=notrunc status=none
  else
    [ -z "${CI:-}" ] || { echo "CI is set but no real checkpoint could be made" >&2; exit 1; }
    echo "no real checkpoint: the fuzz base is serialised in process"
  fi
  ;;
fault)
  sources=()
  libs=()
  corpus=$out/fault_corpus
  log=$out/fault_fuzz.log
  max_len=64
  mkdir -p "$corpus"
  ;;
*)
  echo "unknown fuzz target $target" >&2
  exit 2
  ;;
esac

clang++ -std=c++20 -O1 -g -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=all \
  -I"$src/src" -I"$src/src/libread/include" "$src/tests/fuzz/${target}_fuzz.cpp" "${sources[@]}" "${libs[@]}" \
  -o "$out/${target}_fuzz"
cd "$out"
status=0
"./${target}_fuzz" -max_total_time="$seconds" -timeout="$input_seconds" -max_len="$max_len" \
  -print_final_stats=1 -artifact_prefix="$out/${target}-" "$corpus" >"$log" 2>&1 || status=$?
grep -E 'stat::number_of_executed_units|Done|ERROR|crash|checkpoint loader' "$log" || true
if [ "$status" -ne 0 ]; then
  tail -40 "$log"
  # libFuzzer writes the input of a crash, timeout, leak or out-of-memory
  # to the artifact prefix and says where.
  artifacts=$(sed -n 's/.*Test unit written to //p' "$log")
  echo "run_fuzz.sh: the $target fuzz target failed (status $status)," \
    "input: ${artifacts:-none written, see $log}" >&2
  exit 1
fi
