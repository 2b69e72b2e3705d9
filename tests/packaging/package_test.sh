#!/usr/bin/env bash
# The Debian packages: cpack -G DEB builds the daemon's with the shared
# libraries the daemon links as dependencies, and korvat-dev beside it;
# lintian finds no error and no warning in either (one tag is answered by
# an override the package ships), and they really install. The install
# happens in a throw-away copy of this system (an
# overlay on / in a private mount namespace, entered with chroot), where the
# test then runs the installed daemon against the slots directory that the
# package's tmpfiles.d entry made, checks its unit with systemd-analyze, its
# manual page against what the daemon prints and writes, builds the C
# example of the readers' library through its pkg-config file as a user
# would and runs it against the daemon, and purges both.
#
# Usage: package_test.sh BUILD_DIR
# Exits 77 (skipped) where no mount namespace or overlay can be made, unless
# CI is set.
set -euo pipefail

build=$1
fail() { echo "FAIL: $*" >&2; exit 1; }

if [ "${KORVAT_PACKAGE_TEST_INSIDE:-}" != 1 ]; then
  tmp=$(mktemp -d)
  trap 'rm -rf "$tmp"' EXIT

  cpack -G DEB -B "$tmp/pkg" --config "$build/CPackConfig.cmake" >"$tmp/cpack.log" 2>&1 ||
    fail "cpack:"$'\n'"$(cat "$tmp/cpack.log")"
  deb=$(echo "$tmp"/pkg/korvat_*.deb)
  [ -f "$deb" ] || fail "cpack made no korvat_*.deb:"$'\n'"$(cat "$tmp/cpack.log")"
  dev=$(echo "$tmp"/pkg/korvat-dev_*.deb)
  [ -f "$dev" ] || fail "cpack made no korvat-dev_*.deb:"$'\n'"$(cat "$tmp/cpack.log")"
  dpkg-deb -c "$dev" | awk '{print $6}' >"$tmp/dev_contents"
  multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH)
  for f in ./usr/include/korvat/read.h "./usr/lib/$multiarch/libkorvat-read.so" \
           "./usr/lib/$multiarch/pkgconfig/korvat-read.pc" ./usr/share/doc/korvat-dev/copyright; do
    grep -qx -- "$f" "$tmp/dev_contents" || fail "korvat-dev lacks $f"
  done
  dpkg-deb -f "$dev" Depends | grep -qxF "korvat (= $(dpkg-deb -f "$deb" Version))" ||
    fail "korvat-dev does not depend on this korvat: $(dpkg-deb -f "$dev" Depends)"

  # Dependencies: one for every shared library the daemon needs.
  depends=$(dpkg-deb -f "$deb" Depends)
  echo "Depends: $depends"
  names=$(tr ',' '\n' <<<"$depends" | sed 's/^ *//; s/ .*//')
  for lib in libc6 libgcc-s1 libgomp1 libstdc++6 libncursesw6; do
    grep -qxF "$lib" <<<"$names" || fail "Depends lacks $lib"
  done
  # Contents, as the unit and the manual page name them.
  dpkg-deb -c "$deb" | awk '{print $6}' >"$tmp/contents"
  for f in ./usr/sbin/korvat ./usr/lib/systemd/system/korvat.service \
           ./usr/lib/tmpfiles.d/korvat.conf ./usr/share/man/man8/korvat.8.gz \
           ./usr/share/doc/korvat/copyright ./usr/share/doc/korvat/changelog.gz \
           ./usr/share/doc/korvat/checkpoint-format.md ./usr/share/doc/korvat/reading.md \
           ./usr/share/doc/korvat/operating.md \
           ./usr/bin/korvatctl ./usr/share/man/man1/korvatctl.1.gz \
           "./usr/lib/$multiarch/libkorvat-read.so.0" ./usr/share/doc/korvat/examples/read_cycle.c \
           ./usr/share/doc/korvat/examples/read-once.sh ./usr/share/doc/korvat/examples/follow.py; do
    grep -qx -- "$f" "$tmp/contents" || fail "package lacks $f"
  done

  # lintian exits 1 when it reports an error or a warning, 2 when it could
  # not check.
  rc=0
  lintian --fail-on error,warning --tag-display-limit 0 "$deb" "$dev" >"$tmp/lintian.log" 2>&1 || rc=$?
  grep -v 'running with root privileges' "$tmp/lintian.log" || true
  errors=$(grep -c '^[EW]: ' "$tmp/lintian.log" || true)
  echo "lintian errors and warnings: $errors"
  [ "$rc" -ne 2 ] || fail "lintian could not check the package"
  [ "$rc" -eq 0 ] && [ "$errors" -eq 0 ] || fail "lintian reports errors or warnings"

  if ! unshare -m --propagation private true 2>/dev/null; then
    [ -z "${CI:-}" ] || fail "CI is set but no private mount namespace can be made"
    echo "SKIP: no private mount namespace; the package is not installed"
    exit 77
  fi
  cp "$deb" "$tmp/korvat.deb"
  cp "$dev" "$tmp/korvat-dev.deb"
  KORVAT_PACKAGE_TEST_INSIDE=1 unshare -m --propagation private bash "$0" "$tmp"
  exit $?
fi

# --- inside the private mount namespace; $1 holds korvat.deb --------------
work=$1
scratch=$work/scratch
mkdir "$scratch"
mount -t tmpfs tmpfs "$scratch"
mkdir "$scratch/upper" "$scratch/work" "$scratch/root"
if ! mount -t overlay overlay -o "lowerdir=/,upperdir=$scratch/upper,workdir=$scratch/work" \
     "$scratch/root" 2>"$work/overlay.err"; then
  [ -z "${CI:-}" ] || fail "CI is set but no overlay on / can be made: $(cat "$work/overlay.err")"
  echo "SKIP: no overlay on / ($(cat "$work/overlay.err")); the package is not installed"
  exit 77
fi
root=$scratch/root
mount -t proc proc "$root/proc"
mount --rbind /dev "$root/dev"
mount -t tmpfs tmpfs "$root/tmp"
mount -t tmpfs tmpfs "$root/run"      # no systemd running here: nothing is started
mount -t tmpfs tmpfs "$root/sys"      # a stand-in /sys holding only the bit word's directory
mkdir "$root/sys/phi"
[ ! -e "$root/usr/sbin/korvat" ] || fail "korvat already installed on this system"
cp "$work/korvat.deb" "$work/korvat-dev.deb" "$root/tmp/"

in_root() { chroot "$root" "$@"; }
pid=
trap '[ -z "$pid" ] || kill -KILL "$pid" 2>/dev/null || true' EXIT

in_root dpkg -i /tmp/korvat.deb /tmp/korvat-dev.deb >"$work/dpkg.log" 2>&1 ||
  fail "dpkg -i:"$'\n'"$(cat "$work/dpkg.log")"
in_root dpkg-query -W -f='${Status}\n' korvat | grep -qx 'install ok installed' ||
  fail "korvat not installed after dpkg -i"
[ -d "$root/lattice/slots" ] || fail "postinst did not make /lattice/slots"
[ -d "$root/var/lib/prometheus/node-exporter" ] ||
  fail "postinst did not make the textfile directory /var/lib/prometheus/node-exporter"
[ -L "$root/etc/systemd/system/multi-user.target.wants/korvat.service" ] ||
  fail "postinst did not enable korvat.service"

# The installed unit: its ExecStart and manual page exist at their real paths.
out=$(in_root systemd-analyze verify /usr/lib/systemd/system/korvat.service 2>&1) ||
  fail "systemd-analyze verify:"$'\n'"$out"
[ -z "$out" ] || fail "systemd-analyze verify:"$'\n'"$out"

# Run the daemon from its installed path with the unit's command line, in
# the state directory that systemd would make for it.
mkdir -m 0700 -p "$root/var/lib/korvat"
metrics=/var/lib/prometheus/node-exporter/korvat.prom
chroot "$root" env OMP_NUM_THREADS=2 /usr/sbin/korvat --slots /lattice/slots \
  --checkpoint /var/lib/korvat/lattice.ckpt --metrics "$metrics" --settle 2 --update 1 \
  2>"$work/stderr" &
pid=$!
state=$root/run/lattice/state
# A cycle can be shorter than the poll: wait for the fourth cycle or later.
published_tick() { sed -n 's/^LATTICE_TICK=0x//p' "$state" 2>/dev/null || true; }
for _ in $(seq 1200); do
  tick=$(published_tick)
  [ -n "$tick" ] && [ $((16#$tick)) -ge 3 ] && break
  kill -0 "$pid" 2>/dev/null || break
  sleep 0.1
done
tick=$(published_tick)
[ -n "$tick" ] && [ $((16#$tick)) -ge 3 ] || {
  kill -0 "$pid" 2>/dev/null && exited="still running" || {
    wait "$pid"
    exited="exit status $?"
  }
  kill "$pid" 2>/dev/null || true
  fail "installed daemon published no state ($exited); stderr:"$'\n'"$(cat "$work/stderr")"
}

# The readers' C example, built from the installed package through its
# pkg-config file, reads this cycle and the next one; each line gives the
# D-bits word and the word recomputed from the slot amplitudes it read.
in_root sh -c 'cc -Wall -o /tmp/read_cycle /usr/share/doc/korvat/examples/read_cycle.c \
  $(pkg-config --cflags --libs korvat-read)' >"$work/cc.log" 2>&1 ||
  fail "the C example does not build through pkg-config:"$'\n'"$(cat "$work/cc.log")"
example=$(in_root /tmp/read_cycle 2 2>&1) || fail "the C example failed: $example"
echo "$example"
[ "$(grep -c '^cycle ' <<<"$example")" -eq 2 ] || fail "the C example read no two cycles"
while read -r _ _ _ _ _ _ d_bits _ slots _; do
  [ "$d_bits" = "$slots" ] || fail "the C example read a mixed cycle: $example"
done <<<"$example"
# The installed client's shell form, evaluated.
out=$(in_root sh -c 'eval "$(korvatctl read --format shell)" && echo "$STATE_TICK $LATTICE_TICK"') ||
  fail "korvatctl read --format shell: $out"
[ "${out% *}" = "${out#* }" ] || fail "STATE_TICK and LATTICE_TICK differ: $out"

kill -TERM "$pid"
status=0
wait "$pid" || status=$?
[ "$status" -eq 0 ] || fail "installed daemon exited $status"
tail -n 1 "$work/stderr" | grep -q '^\[korvat\] stopped step=[0-9]* writes=[0-9]*$' ||
  fail "no closing line; stderr:"$'\n'"$(cat "$work/stderr")"
[ "$(stat -c %s "$root/var/lib/korvat/lattice.ckpt")" -eq 10486200 ] ||
  fail "no checkpoint saved at the stop; stderr:"$'\n'"$(cat "$work/stderr")"
slots=$(find "$root/lattice/slots" -regex '.*/[0-9]+' | wc -l)
[ "$slots" -eq 4096 ] || fail "$slots slot files in /lattice/slots, not 4096"
bits=$(sed -n 's/^LATTICE_D_BITS=//p' "$state")
[ "$(cat "$root/sys/phi/d_bits_in")" = "$bits" ] || fail "bit word differs from LATTICE_D_BITS"

tick=$(sed -n 's/^LATTICE_TICK=//p' "$state")
grep -qx "korvat_tick $((tick))" "$root$metrics" ||
  fail "metrics file does not show the state file's tick:"$'\n'"$(cat "$root$metrics" 2>&1)"

# The installed client reads what the installed daemon published.
ctl=$(in_root korvatctl status --json) || fail "korvatctl status:"$'\n'"$ctl"
for pair in "lattice_tick\": $((tick))," "lattice_d_bits\": $((bits)),"; do
  grep -qF "\"$pair" <<<"$ctl" || fail "korvatctl status --json lacks \"$pair: $ctl"
done

# The manual page tells what the daemon does: its example log lines that do
# not depend on the command line (1 to 8, 11, 12 and 15, counted without the
# checkpoint's lines) are the daemon's own, and every key of the state file
# is documented.
mandoc -T utf8 "$root/usr/share/man/man8/korvat.8.gz" | col -bx >"$work/page"
grep '^ *\[korvat\] ' "$work/page" | sed 's/^ *//' | head -n 16 >"$work/page_lines"
for n in 1 2 3 4 5 6 7 8 11 12 15; do
  want=$(grep -v '^\[korvat\] [a-z ]*checkpoint' "$work/stderr" | sed -n "${n}p")
  got=$(sed -n "${n}p" "$work/page_lines")
  [ "$got" = "$want" ] || fail "manual page's log line $n: '$got', the daemon's: '$want'"
done
cut -d= -f1 "$state" | while read -r key; do
  grep -qw -- "$key" "$work/page" || fail "manual page does not document state key $key"
done
[ "$(wc -l <"$state")" -eq 39 ] || fail "state file of $(wc -l <"$state") lines"

in_root dpkg --purge korvat-dev korvat >"$work/purge.log" 2>&1 ||
  fail "dpkg --purge:"$'\n'"$(cat "$work/purge.log")"
for f in usr/sbin/korvat usr/lib/systemd/system/korvat.service \
         etc/systemd/system/multi-user.target.wants/korvat.service var/lib/korvat \
         "usr/lib/$(dpkg-architecture -qDEB_HOST_MULTIARCH)/libkorvat-read.so.0" \
         usr/include/korvat/read.h; do
  [ ! -e "$root/$f" ] && [ ! -L "$root/$f" ] || fail "/$f left after purge"
done
echo "PASS: installed, ran from /usr/sbin/korvat, purged"
