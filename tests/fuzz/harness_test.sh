#!/usr/bin/env bash
# The fuzz harness must fail, and name the input, whenever its target does:
# run_fuzz.sh on a target that fails on its first input, once for each way
# a target can fail.
#
# Usage: harness_test.sh OUT_DIR
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
out=$1
failed=0
# Each way, and what the log must say about it.
faults=(
  "abort:deadly signal"
  "overflow:AddressSanitizer: heap-buffer-overflow"
  "undefined:runtime error: signed integer overflow"
  "hang:ERROR: libFuzzer: timeout"
  "memory:ERROR: libFuzzer: out-of-memory"
)
for entry in "${faults[@]}"; do
  fault=${entry%%:*}
  report=${entry#*:}
  rm -f "$out"/fault-*
  # A short limit for the hang; the others must not be cut short by it.
  input_seconds=25
  [ "$fault" = hang ] && input_seconds=2
  output=$(KORVAT_FUZZ_FAULT=$fault FUZZ_SECONDS=60 FUZZ_INPUT_SECONDS=$input_seconds \
    bash "$here/run_fuzz.sh" "$out" fault 2>&1)
  status=$?
  input=$(printf '%s\n' "$output" | sed -n 's/^run_fuzz.sh: .*input: //p')
  if [ "$status" -eq 0 ]; then
    echo "FAIL $fault: the harness passed a target that failed"
    failed=1
  elif ! printf '%s\n' "$output" | grep -qF "$report"; then
    echo "FAIL $fault: the harness failed (status $status), but not with '$report'"
    printf '%s\n' "$output" | tail -20
    failed=1
  elif [ -z "$input" ] || [ ! -f "$input" ]; then
    echo "FAIL $fault: the harness failed (status $status) without naming an input file"
    printf '%s\n' "$output" | tail -20
    failed=1
  else
    echo "ok   $fault: status $status, input $input"
  fi
done
exit "$failed"
