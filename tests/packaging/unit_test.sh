#!/usr/bin/env bash
# The install layout and the systemd units it installs: cmake --install puts
# the daemon in sbin, korvat(8) and the units in their places (the slots
# directory a tmpfs that the service requires), ExecStart names
# the installed daemon and a checkpoint in the unit's state directory, a stop
# has time for the last cycle and the save, systemd-analyze verify finds
# nothing to say, and the offline security review rates the unit SAFE
# (exposure 2.0 or less).
#
# Usage: unit_test.sh BUILD_DIR
set -euo pipefail

build=$1
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

root=$tmp/root
DESTDIR=$root cmake --install "$build" --prefix /usr >"$tmp/install.log"

unit=$root/usr/lib/systemd/system/korvat.service
for f in usr/sbin/korvat usr/share/man/man8/korvat.8.gz usr/lib/systemd/system/korvat.service \
         usr/lib/tmpfiles.d/korvat.conf usr/bin/korvatctl usr/share/man/man1/korvatctl.1.gz; do
  [ -e "$root/$f" ] || fail "cmake --install did not install /$f"
done
[ -x "$root/usr/sbin/korvat" ] || fail "/usr/sbin/korvat is not executable"
[ -x "$root/usr/bin/korvatctl" ] || fail "/usr/bin/korvatctl is not executable"
grep -qx 'ExecStart=/usr/sbin/korvat --slots /lattice/slots --checkpoint /var/lib/korvat/lattice.ckpt --metrics /var/lib/prometheus/node-exporter/korvat.prom' \
  "$unit" || fail "ExecStart does not name the installed daemon: $(grep ExecStart "$unit")"
# The checkpoint lies in the unit's state directory, and a stop may take the
# last cycle and the save.
grep -qx 'StateDirectory=korvat' "$unit" || fail "no StateDirectory=korvat for the checkpoint"
# Workers that sleep while they wait: the policy chosen for a shared machine.
grep -qx 'Environment=OMP_WAIT_POLICY=passive' "$unit" ||
  fail "the unit does not start the daemon with OMP_WAIT_POLICY=passive"
stop=$(sed -n 's/^TimeoutStopSec=//p' "$unit")
[ -n "$stop" ] && [ "$(systemd-analyze timespan "$stop" | sed -n 's/^ *μs: //p')" -ge 60000000 ] ||
  fail "TimeoutStopSec ($stop) leaves less than a minute for the last cycle and the save"
grep -qx 'd /lattice/slots 0755 root root -' "$root/usr/lib/tmpfiles.d/korvat.conf" ||
  fail "tmpfiles.d entry does not make the slots directory the unit writes to"
grep -qx 'd /var/lib/prometheus/node-exporter 0755 root root -' "$root/usr/lib/tmpfiles.d/korvat.conf" ||
  fail "tmpfiles.d entry does not make the textfile directory the unit writes to"
grep -qx 'ReadWritePaths=/lattice/slots -/var/lib/prometheus/node-exporter -/sys/phi' "$unit" ||
  fail "the unit's sandbox does not let it write its files: $(grep ReadWritePaths "$unit")"
# The slot files on a tmpfs that the service requires.
mount_unit=$root/usr/lib/systemd/system/lattice-slots.mount
[ -f "$mount_unit" ] || fail "cmake --install did not install lattice-slots.mount"
for line in What=tmpfs Type=tmpfs Where=/lattice/slots; do
  grep -qx "$line" "$mount_unit" || fail "lattice-slots.mount has no $line"
done
grep -Eqx 'Options=mode=0755,.*' "$mount_unit" || fail "the slots tmpfs is not mode 0755 for readers"
grep -qx 'RequiresMountsFor=/lattice/slots' "$unit" || fail "the unit does not require the slots mount"

# Verify the unit as installed, its ExecStart moved to where the daemon lies
# here and man pointed at the installed page, so both references are checked.
mkdir "$tmp/verify"
sed "s#^ExecStart=/usr/sbin/korvat#ExecStart=$root/usr/sbin/korvat#" "$unit" \
  >"$tmp/verify/korvat.service"
cp "$mount_unit" "$tmp/verify/"
if ! out=$(MANPATH=$root/usr/share/man systemd-analyze verify "$tmp/verify/korvat.service" \
             "$tmp/verify/lattice-slots.mount" 2>&1) ||
   [ -n "$out" ]; then
  fail "systemd-analyze verify:"$'\n'"$out"
fi

# The offline security review: its last line names the exposure and level.
review=$(systemd-analyze security --offline=true --threshold=20 "$unit" 2>&1) ||
  fail "exposure above 2.0:"$'\n'"$review"
summary=$(grep -F 'Overall exposure level for korvat.service' <<<"$review") ||
  fail "no overall exposure in the review:"$'\n'"$review"
echo "$summary"
grep -q ': [0-9.]* SAFE' <<<"$summary" || fail "unit not rated SAFE"
echo "what keeps the exposure above zero:"
grep -F '✗' <<<"$review" || true
echo "PASS"
