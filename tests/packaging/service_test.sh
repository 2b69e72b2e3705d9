#!/usr/bin/env bash
# The service as operators run it: a real systemd as PID 1 in a throw-away
# container (systemd-nspawn booting an overlay of this machine's root with a
# tmpfs upper layer and a fresh machine-id) installs the .deb, and a test
# unit inside checks that `systemctl start` returns once READY=1 is sent,
# the daemon runs with the unit's OpenMP wait policy,
# `systemctl status` shows the STATUS= text, the state file, slot files,
# bit word (a tmpfs stand-in for /sys/phi) and metrics file are written
# through the sandbox, the journal holds the log lines, stop ends it cleanly
# and restart works, `systemd-analyze security` rates the live unit SAFE,
# and a FATAL line is stored as an error with the same text.
#
# Usage: service_test.sh BUILD_DIR
# Exits 77 (skipped) where no container can be booted, unless CI is set.
set -euo pipefail

build=$1
here=$(cd "$(dirname "$0")" && pwd)
fail() { echo "FAIL: $*" >&2; exit 1; }
skip() {
  [ -z "${CI:-}" ] || fail "CI is set but $*"
  echo "SKIP: $*"
  exit 77
}

if [ "${KORVAT_SERVICE_TEST_INSIDE:-}" != 1 ]; then
  command -v systemd-nspawn >/dev/null || skip "systemd-nspawn (systemd-container) is missing"
  tmp=$(mktemp -d)
  trap 'rm -rf "$tmp"' EXIT
  cpack -G DEB -B "$tmp/pkg" --config "$build/CPackConfig.cmake" >"$tmp/cpack.log" 2>&1 ||
    fail "cpack:"$'\n'"$(cat "$tmp/cpack.log")"
  cp "$tmp"/pkg/korvat_*.deb "$tmp/korvat.deb" || fail "cpack made no korvat_*.deb"
  # The daemon's package depends on the readers' library.
  cp "$tmp"/pkg/libkorvat-read0_*.deb "$tmp/libkorvat-read0.deb" ||
    fail "cpack made no libkorvat-read0_*.deb"
  unshare -m --propagation private true 2>/dev/null || skip "no private mount namespace"
  KORVAT_SERVICE_TEST_INSIDE=1 unshare -m --propagation private bash "$0" "$tmp"
  exit $?
fi

# --- in a private mount namespace; $1 holds the .debs ----------------------
work=$1
mkdir "$work/scratch"
mount -t tmpfs tmpfs "$work/scratch"
mkdir "$work/scratch/upper" "$work/scratch/work" "$work/scratch/root"
mount -t overlay overlay \
  -o "lowerdir=/,upperdir=$work/scratch/upper,workdir=$work/scratch/work" \
  "$work/scratch/root" 2>"$work/overlay.err" || skip "no overlay on /: $(cat "$work/overlay.err")"
root=$work/scratch/root
[ ! -e "$root/usr/sbin/korvat" ] || fail "korvat already installed on this system"

: >"$root/etc/machine-id"  # empty: the container's systemd makes a fresh one
# A container image's policy-rc.d forbids starting services from packages;
# the booted container is a machine that runs them.
rm -f "$root/usr/sbin/policy-rc.d"
rm -rf "$root/var/log/journal"
mkdir -p "$root/var/tmp/korvat-test"
cp "$work/korvat.deb" "$work/libkorvat-read0.deb" "$here/service_test_inside.sh" \
  "$root/var/tmp/korvat-test/"

# The checks run as a unit of the container's own boot, then power it off.
cat >"$root/etc/systemd/system/korvat-service-test.service" <<'EOF'
[Unit]
Description=korvat service test
After=multi-user.target

[Service]
Type=oneshot
StandardOutput=file:/var/tmp/korvat-test/log
StandardError=inherit
ExecStart=/bin/sh -c 'bash /var/tmp/korvat-test/service_test_inside.sh; echo $? > /var/tmp/korvat-test/status'
ExecStopPost=/bin/systemctl poweroff --no-block
EOF
mkdir -p "$root/etc/systemd/system/multi-user.target.wants"
ln -s ../korvat-service-test.service \
  "$root/etc/systemd/system/multi-user.target.wants/korvat-service-test.service"

# --keep-unit and --register=no: no service manager is needed on this side.
# /sys is a tmpfs (the real sysfs directories bound into it) so that the
# test can put a stand-in for /sys/phi there.
rc=0
timeout 600 systemd-nspawn --quiet --keep-unit --register=no --boot --console=pipe \
  --tmpfs=/sys:mode=755 --setenv=CI="${CI:-}" -D "$root" </dev/null >"$work/console" 2>&1 || rc=$?

result=$root/var/tmp/korvat-test
[ -f "$result/status" ] ||
  skip "the container did not boot or never ran its test unit (nspawn exit $rc):"$'\n'"$(tail -20 "$work/console")"
cat "$result/log"
[ "$(cat "$result/status")" = 0 ] || fail "checks inside the container failed"
echo "PASS"
