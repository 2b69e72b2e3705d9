#!/usr/bin/env bash
# Installs the Debian packages that building and testing korvat needs.
# Idempotent: packages already present are left alone, and apt is not
# touched at all when nothing is missing.
set -euo pipefail

packages=(
  g++ cmake ninja-build make pkgconf
  libgomp1
  libgtest-dev libgmock-dev libbenchmark-dev
  libgmp-dev libmpfr-dev
  libsleef-dev
  libncurses-dev
  # korvatctl's JSON strings, escaped and UTF-8-checked.
  nlohmann-json3-dev
  # xxHash's XXH3: the checkpoint file's checksum, a well-kept library
  # that hashes the 10 MiB image in about a millisecond.
  libxxhash-dev
  clang libclang-rt-14-dev clang-format
  python3 util-linux mount
  locales
  systemd systemd-container dpkg-dev mandoc groff-base man-db bsdextrautils lintian
  prometheus tmux
  # korvatctl's JSON as Debian's jq 1.6 reads it (a run above 2^53), in a test.
  jq
  # The order of a checkpoint save's file operations, traced in a test.
  strace
  liburing-dev  # io_uring: one of the ways bench/publish_bench.cpp publishes slot files
  # An x86-64 processor without AVX-512, emulated, for the AVX2 path's test.
  qemu-user
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done
sudo=""
[ "$(id -u)" -ne 0 ] && sudo="sudo"

if [ ${#missing[@]} -gt 0 ]; then
  echo "install-deps: installing ${missing[*]}" >&2
  export DEBIAN_FRONTEND=noninteractive
  $sudo apt-get update -qq
  $sudo apt-get install -y --no-install-recommends "${missing[@]}"
fi

# A locale with a decimal comma, so the tests can show that published
# numbers keep the POSIX format whatever the environment's locale.
if ! locale -a 2>/dev/null | grep -qi '^de_DE\.utf-\?8$'; then
  $sudo localedef -i de_DE -f UTF-8 de_DE.UTF-8
fi
