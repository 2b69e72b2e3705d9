#!/usr/bin/env bash
# The AVX2 path where it is the best there is: on a processor without
# AVX-512, emulated by qemu-user (-cpu max gives AVX2 and FMA and no
# AVX-512, whose instructions raise SIGILL there). The code-path choices
# must pick AVX2, the sine/cosine, wave step, readout and drive map must
# match their references bit for bit without a fault, and a short daemon
# run must save and publish exactly the bytes of the same run done natively.
#
# Usage: avx2_path_test.sh UNIT_TESTS_BIN KORVAT_BIN
set -euo pipefail
unit=$1
korvat=$2

in_ci() { case ${CI:-} in "" | 0 | false | no) return 1 ;; esac; }
skip() {
  if in_ci; then
    echo "CI is set, but $1" >&2
    exit 1
  fi
  echo "skipped: $1"
  exit 77
}

command -v qemu-x86_64 >/dev/null || skip "qemu-x86_64 is missing (scripts/install-deps.sh installs qemu-user)"
emulated=(qemu-x86_64 -cpu max)
export OMP_NUM_THREADS=2

# The kernels against their references, on the path the process chose.
filter='TrigPathSelection.*:EveryPath/TrigPath.*/avx2'
filter+=':StatesAndWorkers/WaveStepExactness.*/random_3_workers'
filter+=':StatesAndWorkers/WaveStepExactness.*/nan_and_infinite_3_workers'
filter+=':Workers/ReadoutWorkers.*/3_workers:Cases/DriveMapReference.*/1'
KORVAT_EXPECT_PATH=avx2 "${emulated[@]}" "$unit" --gtest_filter="$filter" --gtest_brief=1

# Two cycles of the daemon, natively and emulated: the checkpoint holds the
# whole lattice and run, the slot files what was read out.
unshare -m --propagation private true 2>/dev/null ||
  skip "no private mount namespace for the daemon runs"
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
run_daemon() {  # NAME [EMULATOR...]
  local name=$1
  shift
  mkdir "$dir/$name" "$dir/$name/slots"
  unshare -m --propagation private sh -c \
    'mount -t tmpfs tmpfs /run && mount -t tmpfs tmpfs /sys && exec "$@"' korvat-ns \
    "$@" "$korvat" --slots "$dir/$name/slots" --settle 4 --update 2 --cycles 2 \
    --checkpoint "$dir/$name/korvat.ckpt" 2>"$dir/$name/log" || {
    echo "the $name daemon failed:" >&2
    cat "$dir/$name/log" >&2
    exit 1
  }
}
run_daemon native
run_daemon emulated "${emulated[@]}"
for name in native emulated; do  # the 4096 slot files, by name, one value a line
  (cd "$dir/$name/slots" && cat $(seq 1 4096)) >"$dir/$name/values"
done
cmp "$dir/native/korvat.ckpt" "$dir/emulated/korvat.ckpt"
cmp "$dir/native/values" "$dir/emulated/values"
echo "emulated AVX2 run: the checkpoint and the 4096 slot files equal the native run's"
