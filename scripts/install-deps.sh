#!/usr/bin/env bash
# Installs the Debian packages that korvat needs:
#   install-deps.sh run   what building and running the daemon and korvatctl
#                         needs (make run, make watch)
#   install-deps.sh       everything: that, and what the tests, benchmarks
#                         and packaging need (make test, CI); `all` or `test`
#                         say the same
# Idempotent: packages already present are left alone, and apt is not
# touched at all when nothing is missing. A user who is not root needs sudo.
set -euo pipefail

set_name=${1:-all}
case $set_name in
run | test | all) ;;
*)
  echo "usage: install-deps.sh [run|test|all]" >&2
  exit 2
  ;;
esac

# Building and running the daemon and korvatctl.
run_packages=(
  g++ cmake ninja-build make pkgconf
  libgomp1
  libsleef-dev
  libncurses-dev
  # korvatctl's JSON strings, escaped and UTF-8-checked.
  nlohmann-json3-dev
  # xxHash's XXH3: the checkpoint file's checksum, a well-kept library
  # that hashes the 10 MiB image in about a millisecond.
  libxxhash-dev
)

# The tests, benchmarks and packaging, on top of those.
test_packages=(
  libgtest-dev libgmock-dev libbenchmark-dev
  libgmp-dev libmpfr-dev
  clang libclang-rt-14-dev clang-format
  python3 util-linux mount
  locales
  systemd systemd-container dpkg-dev mandoc groff-base man-db bsdextrautils lintian
  prometheus tmux
  # korvatctl's JSON as Debian's jq 1.6 reads it (a run above 2^53), in a test.
  jq
  # The order of a checkpoint save's file operations, traced in a test.
  strace
  # io_uring, one of the ways bench/publish_bench.cpp publishes slot files.
  liburing-dev
  # An x86-64 processor without AVX-512, emulated, for the AVX2 path's test.
  qemu-user
)

packages=("${run_packages[@]}")
[ "$set_name" = run ] || packages+=("${test_packages[@]}")

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done
sudo=""
if [ "$(id -u)" -ne 0 ]; then
  sudo="sudo"
  if [ ${#missing[@]} -gt 0 ] && ! command -v sudo >/dev/null; then
    echo "install-deps: installing packages needs root, and sudo is not installed: as root, run this again or apt-get install sudo and add yourself to group sudo" >&2
    exit 1
  fi
fi

if [ ${#missing[@]} -gt 0 ]; then
  echo "install-deps: installing ${missing[*]}" >&2
  export DEBIAN_FRONTEND=noninteractive
  $sudo apt-get update -qq
  $sudo apt-get install -y --no-install-recommends "${missing[@]}"
fi

# A locale with a decimal comma, so the tests can show that published
# numbers keep the POSIX format whatever the environment's locale.
if [ "$set_name" != run ] && ! locale -a 2>/dev/null | grep -qi '^de_DE\.utf-\?8$'; then
  $sudo localedef -i de_DE -f UTF-8 de_DE.UTF-8
fi
