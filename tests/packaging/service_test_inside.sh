#!/usr/bin/env bash
# The checks of service_test.sh, run by a unit of the booted container: a
# real systemd manages korvat.service as installed from the .deb.
set -euo pipefail

unit=korvat.service
state=/run/lattice/state
metrics=/var/lib/prometheus/node-exporter/korvat.prom
fail() {
  echo "FAIL: $*"
  journalctl --sync || true
  echo "--- journal of $unit:"
  journalctl -u "$unit" --no-pager -n 30 -o short-monotonic || true
  exit 1
}
step() { echo "== $*"; }
# Waits up to 120 s for a shell condition.
wait_for() {
  local what=$1; shift
  for _ in $(seq 1200); do
    if eval "$@"; then return 0; fi
    sleep 0.1
  done
  fail "timed out waiting for $what"
}
# The unit's log lines of one run of the daemon, as the journal stored them.
log_of() { journalctl --sync; journalctl -u "$unit" _PID="$1" -o cat --no-pager; }

step "a stand-in for /sys/phi, the kernel attribute's directory"
mount -o remount,rw /sys
mkdir /sys/phi
mount -t tmpfs -o mode=0755 tmpfs /sys/phi
mount -o remount,ro /sys

step "dpkg installs, enables and starts the service (a drop-in shortens the run)"
dpkg -i /var/tmp/korvat-test/libkorvat-read0.deb >/var/tmp/korvat-test/dpkg.log 2>&1 ||
  fail "dpkg -i libkorvat-read0: $(cat /var/tmp/korvat-test/dpkg.log)"
dpkg --unpack /var/tmp/korvat-test/korvat.deb >>/var/tmp/korvat-test/dpkg.log 2>&1 ||
  fail "dpkg --unpack: $(cat /var/tmp/korvat-test/dpkg.log)"
exec_start=$(sed -n 's/^ExecStart=//p' /usr/lib/systemd/system/korvat.service)
[ "$exec_start" = "/usr/sbin/korvat --slots /lattice/slots --checkpoint /var/lib/korvat/lattice.ckpt --metrics $metrics" ] ||
  fail "the unit's ExecStart: $exec_start"
mkdir -p /etc/systemd/system/korvat.service.d
cat >/etc/systemd/system/korvat.service.d/short.conf <<EOF
[Service]
ExecStart=
ExecStart=$exec_start --settle 60 --update 2
Environment=OMP_NUM_THREADS=2
EOF
dpkg --configure korvat >>/var/tmp/korvat-test/dpkg.log 2>&1 ||
  fail "dpkg --configure: $(cat /var/tmp/korvat-test/dpkg.log)"
[ "$(systemctl is-enabled "$unit")" = enabled ] || fail "not enabled after install"
[ "$(systemctl is-active "$unit")" = active ] || fail "not started by the package"

step "systemctl start returns once READY=1 is sent"
systemctl stop "$unit"
systemctl start --no-block "$unit"
[ "$(systemctl show -P ActiveState "$unit")" = activating ] ||
  fail "not activating during the settle phase: $(systemctl show -P ActiveState "$unit")"
wait_for "the service to become active" '[ "$(systemctl show -P ActiveState "$unit")" = active ]'
systemctl stop "$unit"
systemctl start "$unit"
[ "$(systemctl show -P ActiveState "$unit")" = active ] || fail "start returned, not active"
pid=$(systemctl show -P MainPID "$unit")
log_of "$pid" | grep -qx '\[korvat\] Running — /lattice/slots' ||
  fail "start returned before the settle phase was over: $(log_of "$pid")"

step "the daemon's workers sleep while they wait (the unit's OMP_WAIT_POLICY)"
tr '\0' '\n' </proc/"$pid"/environ | grep -qx 'OMP_WAIT_POLICY=passive' ||
  fail "the running daemon's environment: $(tr '\0' ' ' </proc/"$pid"/environ)"

step "systemctl status shows the STATUS= text"
status_re='^step [0-9]+, bits 0x[0-9A-F]{8}, lock (PLUCK|SUSTAIN|FINETUNE|LOCK)(; (slots|state|bits): not written since [^;]+)*$'
wait_for "a STATUS= text" 'systemctl show -P StatusText "$unit" | grep -Eq "$status_re"'
systemctl status "$unit" --no-pager | grep -q 'Status: "step [0-9]*, bits 0x' ||
  fail "systemctl status: $(systemctl status "$unit" --no-pager)"

step "the state file, slot files, bit word and metrics file come through the sandbox"
[ "$(wc -l <"$state")" -eq 39 ] || fail "state file of $(wc -l <"$state") lines"
grep -Eqx '0x[0-9A-F]{8}' /sys/phi/d_bits_in || fail "bit word: $(cat /sys/phi/d_bits_in)"
promtool check metrics <"$metrics" || fail "promtool check metrics"
for target in slots state bits; do
  grep -qx "korvat_publication_failures_total{target=\"$target\"} 0" "$metrics" ||
    fail "failed publications of $target: $(grep failures "$metrics")"
done
korvatctl status >/var/tmp/korvat-test/ctl.out || fail "korvatctl status: $(cat /var/tmp/korvat-test/ctl.out)"

step "the slot files are on the tmpfs the service requires"
[ "$(findmnt -n -o FSTYPE --mountpoint /lattice/slots)" = tmpfs ] ||
  fail "/lattice/slots is no tmpfs while the service runs: $(findmnt -n --target /lattice/slots)"
[ "$(systemctl is-active lattice-slots.mount)" = active ] || fail "lattice-slots.mount is not active"
[ "$(stat -c %a /lattice/slots)" = 755 ] || fail "the slots tmpfs has mode $(stat -c %a /lattice/slots)"
[ "$(stat -f -c %T /lattice/slots/1)" = tmpfs ] || fail "slot file 1 is not on the tmpfs"

step "the journal holds the log lines"
log=$(log_of "$pid")
grep -qx '\[korvat\] Kuramoto-wave substrate — ZQR-grounded' <<<"$log" || fail "no banner: $log"
grep -Eq '^\[korvat\] step=[0-9]+ bits=0x[0-9A-F]{8} ' <<<"$log" || fail "no status line: $log"

step "systemctl stop ends it cleanly"
systemctl stop "$unit"
[ "$(systemctl show -P Result "$unit")" = success ] || fail "Result $(systemctl show -P Result "$unit")"
[ "$(systemctl show -P ExecMainStatus "$unit")" = 0 ] || fail "exit status not 0"
log_of "$pid" | tail -n 1 | grep -Eqx '\[korvat\] stopped step=[0-9]+ writes=[0-9]+' ||
  fail "no closing line: $(log_of "$pid" | tail -n 3)"
[ -f "$state" ] || fail "state file gone after stop"
# Counted once nothing renames in the directory any more.
slots=$(find /lattice/slots -regex '.*/[0-9]+' | wc -l)
[ "$slots" -eq 4096 ] || fail "$slots slot files"

step "systemctl restart works"
systemctl start "$unit"
first=$(systemctl show -P MainPID "$unit")
systemctl restart "$unit"
second=$(systemctl show -P MainPID "$unit")
[ "$(systemctl show -P ActiveState "$unit")" = active ] && [ "$second" != "$first" ] ||
  fail "restart: pid $first then $second, $(systemctl show -P ActiveState "$unit")"
log_of "$first" | tail -n 1 | grep -Eqx '\[korvat\] stopped step=[0-9]+ writes=[0-9]+' ||
  fail "the first run did not stop in order"

step "a masked lattice-slots.mount leaves the slot files on the file system below"
systemctl stop lattice-slots.mount  # stops the service that requires it too
[ "$(systemctl is-active "$unit")" != active ] || fail "the service runs on without its slots mount"
systemctl mask lattice-slots.mount
systemctl start "$unit"
[ -z "$(findmnt -n --mountpoint /lattice/slots)" ] || fail "masked, yet /lattice/slots is mounted"
wait_for "slot files on the root file system" '[ -f /lattice/slots/1 ]'
systemctl stop "$unit"
systemctl unmask lattice-slots.mount
systemctl start "$unit"
[ "$(findmnt -n -o FSTYPE --mountpoint /lattice/slots)" = tmpfs ] || fail "unmasked, no tmpfs again"

step "systemd-analyze security rates the live unit SAFE"
review=$(systemd-analyze security "$unit" --no-pager 2>&1)
summary=$(grep -F 'Overall exposure level for korvat.service' <<<"$review") || fail "$review"
echo "$summary"
grep -q ': [0-9.]* SAFE' <<<"$summary" || fail "not SAFE: $summary"
systemctl stop "$unit"

step "a FATAL line is stored as an error, its text unchanged"
mkdir -p /run/systemd/system/korvat.service.d
printf '[Service]\nLimitAS=12M\nRestart=no\n' >/run/systemd/system/korvat.service.d/fatal.conf
systemctl daemon-reload
! systemctl start "$unit" 2>/dev/null || fail "started with a 12 MiB address space"
journalctl --sync
entry=$(journalctl _SYSTEMD_UNIT="$unit" -p err -o export --no-pager |
        grep -a -e '^MESSAGE=' -e '^PRIORITY=' | tail -n 2)
grep -qx 'MESSAGE=\[korvat\] FATAL: alloc (GRID=64)' <<<"$entry" || fail "journal entry: $entry"
grep -qx 'PRIORITY=3' <<<"$entry" || fail "journal entry: $entry"
echo "$entry"
rm /run/systemd/system/korvat.service.d/fatal.conf
systemctl daemon-reload
systemctl reset-failed "$unit"

step "a failure line is stored as a warning, its text unchanged"
printf 'not a checkpoint\n' >/var/lib/korvat/lattice.ckpt
systemctl start "$unit"
pid=$(systemctl show -P MainPID "$unit")
journalctl --sync
warnings=$(journalctl -u "$unit" _PID="$pid" -p warning..warning -o cat --no-pager)
grep -q '^\[korvat\] checkpoint /var/lib/korvat/lattice.ckpt rejected: ' <<<"$warnings" ||
  fail "journalctl -p warning: $warnings"
journalctl -u "$unit" -p warning -o cat --no-pager | grep -q ' rejected: ' ||
  fail "journalctl -p warning finds no rejected checkpoint"
systemctl stop "$unit"

echo "all checks passed"
