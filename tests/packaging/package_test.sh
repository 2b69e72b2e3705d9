#!/usr/bin/env bash
# The Debian packages: cpack -G DEB builds the daemon's (korvat), the
# readers' library alone (libkorvat-read0), building against it
# (korvat-dev) and its Python module (python3-korvat), each with its own
# section, description and dependencies, the library with a symbols file
# that matches its exports, a shlibs file and the ldconfig trigger; lintian
# finds no error and no warning in any, and they really install. The
# install happens in a throw-away copy of this system (an overlay on / in a
# private mount namespace, entered with chroot). There the library side
# goes in first, without the daemon: no daemon and no korvat.service come
# with it, the trigger puts the library in the linker's cache, a program
# built through its pkg-config file runs, dpkg-shlibdeps gives a program
# the library release that added what it calls, and the Python module
# loads it. Then the daemon goes in, with systemd-tmpfiles hidden as on a
# machine without systemd: the test runs the installed daemon against the
# slots directory that the postinst made from the tmpfiles.d entry,
# checks its unit with systemd-analyze, its manual page against what the
# daemon prints and writes, reads it through the C example and the Python
# module, and purges all four.
#
# Usage: package_test.sh BUILD_DIR
# Exits 77 (skipped) where no mount namespace or overlay can be made, unless
# CI is set.
set -euo pipefail

build=$1
here=$(cd "$(dirname "$0")" && pwd)
fail() { echo "FAIL: $*" >&2; exit 1; }

if [ "${KORVAT_PACKAGE_TEST_INSIDE:-}" != 1 ]; then
  tmp=$(mktemp -d)
  trap 'rm -rf "$tmp"' EXIT

  cpack -G DEB -B "$tmp/pkg" --config "$build/CPackConfig.cmake" >"$tmp/cpack.log" 2>&1 ||
    fail "cpack:"$'\n'"$(cat "$tmp/cpack.log")"
  multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH)
  arch=$(dpkg-architecture -qDEB_HOST_ARCH)
  deb=$(echo "$tmp"/pkg/korvat_*_"$arch".deb)
  lib=$(echo "$tmp"/pkg/libkorvat-read0_*_"$arch".deb)
  dev=$(echo "$tmp"/pkg/korvat-dev_*_"$arch".deb)
  py=$(echo "$tmp"/pkg/python3-korvat_*_all.deb)
  for f in "$deb" "$lib" "$dev" "$py"; do
    [ -f "$f" ] || fail "cpack made no ${f##*/}:"$'\n'"$(ls "$tmp/pkg")"$'\n'"$(cat "$tmp/cpack.log")"
  done
  version=$(dpkg-deb -f "$deb" Version)
  field() { dpkg-deb -f "$1" "$2"; }
  # The package names in a Depends field, one a line.
  depends_names() { field "$1" Depends | tr ',' '\n' | sed 's/^ *//; s/ .*//'; }
  contents() { dpkg-deb -c "$1" | awk '{print $6}'; }
  has_all() {  # PACKAGE FILE...: the package holds each file
    local pkg=$1 f
    shift
    contents "$pkg" >"$tmp/contents"
    for f in "$@"; do
      grep -qx -- "$f" "$tmp/contents" || fail "${pkg##*/} lacks $f"
    done
  }

  # Each package's own synopsis, section and architecture.
  for row in "$deb|science|$arch|driven lattice of coupled oscillators" \
             "$lib|libs|$arch|library that reads one consistent cycle" \
             "$dev|libdevel|$arch|C header and pkg-config file for libkorvat-read" \
             "$py|python|all|Python 3 module that reads one consistent cycle"; do
    IFS='|' read -r pkg section architecture synopsis <<<"$row"
    echo "$(field "$pkg" Package): Section $(field "$pkg" Section), Architecture" \
         "$(field "$pkg" Architecture), Depends: $(field "$pkg" Depends)"
    [ "$(field "$pkg" Section)" = "$section" ] || fail "${pkg##*/} is not in section $section"
    [ "$(field "$pkg" Architecture)" = "$architecture" ] || fail "${pkg##*/} is not $architecture"
    description=$(field "$pkg" Description)
    [[ ${description%%$'\n'*} == "$synopsis"* ]] || fail "${pkg##*/}'s synopsis: ${description%%$'\n'*}"
  done

  # The daemon's: one dependency for every shared library the daemon needs,
  # and the readers' library, which it no longer holds.
  names=$(depends_names "$deb")
  for name in libc6 libgcc-s1 libgomp1 libstdc++6 libncursesw6 libkorvat-read0; do
    grep -qxF "$name" <<<"$names" || fail "korvat's Depends lacks $name"
  done
  has_all "$deb" ./usr/sbin/korvat ./usr/lib/systemd/system/korvat.service \
    ./usr/lib/systemd/system/lattice-slots.mount ./usr/lib/tmpfiles.d/korvat.conf ./usr/share/man/man8/korvat.8.gz \
    ./usr/share/doc/korvat/copyright ./usr/share/doc/korvat/changelog.gz \
    ./usr/share/doc/korvat/checkpoint-format.md ./usr/share/doc/korvat/reading.md \
    ./usr/share/doc/korvat/operating.md \
    ./usr/bin/korvatctl ./usr/share/man/man1/korvatctl.1.gz ./usr/share/doc/korvat/examples/read_cycle.c \
    ./usr/share/doc/korvat/examples/read-once.sh ./usr/share/doc/korvat/examples/follow.py
  ! grep -e libkorvat-read -e /lintian/ "$tmp/contents" || fail "korvat still holds the files above"

  # The library's: the library alone, its symbols file (pinned against the
  # packaged library's exports, header and manual page), shlibs and trigger.
  names=$(depends_names "$lib")
  for name in libc6 libgcc-s1 libstdc++6; do
    grep -qxF "$name" <<<"$names" || fail "libkorvat-read0's Depends lacks $name"
  done
  so=./usr/lib/$multiarch/libkorvat-read.so.0
  has_all "$lib" "$so" "./usr/lib/$multiarch/libkorvat-read.so.$version" ./usr/share/doc/libkorvat-read0/copyright \
    ./usr/share/doc/libkorvat-read0/changelog.gz
  [ "$(grep -vc '^\./usr/share/doc/libkorvat-read0/\|/$' "$tmp/contents")" -eq 2 ] ||
    fail "libkorvat-read0 holds more than the library:"$'\n'"$(cat "$tmp/contents")"
  mkdir "$tmp/lib" "$tmp/lib/DEBIAN" "$tmp/dev"
  dpkg-deb -x "$lib" "$tmp/lib"
  dpkg-deb -e "$lib" "$tmp/lib/DEBIAN"
  dpkg-deb -x "$dev" "$tmp/dev"
  [ "$(ls "$tmp/lib/DEBIAN")" = "$(printf '%s\n' control md5sums shlibs symbols triggers)" ] ||
    fail "libkorvat-read0's control members: $(ls "$tmp/lib/DEBIAN" | paste -sd' ')"
  grep -qx 'activate-noawait ldconfig' "$tmp/lib/DEBIAN/triggers" || fail "no ldconfig trigger"
  zcat "$tmp/dev/usr/share/man/man3/korvat_read.3.gz" >"$tmp/korvat_read.3"
  bash "$here/symbols_test.sh" "$tmp/lib/$so" "$tmp/lib/DEBIAN/symbols" "$tmp/lib/DEBIAN/shlibs" \
    "$tmp/dev/usr/include/korvat/read.h" "$tmp/korvat_read.3" >"$tmp/symbols.log" 2>&1 ||
    fail "the packaged library and its symbols file:"$'\n'"$(cat "$tmp/symbols.log")"

  # korvat-dev: this very library, never the daemon; the header, the link,
  # the pkg-config file, the readers' contract, the example and the manual,
  # with a link to it for every entry point.
  [ "$(field "$dev" Depends)" = "libkorvat-read0 (= $version)" ] ||
    fail "korvat-dev's Depends: $(field "$dev" Depends)"
  pages=()
  while read -r name; do
    [ "$name" = korvat_read ] || pages+=("./usr/share/man/man3/$name.3.gz")
  done < <(sed -n 's/^ \(korvat_[a-z_]*\)@.*/\1/p' "$tmp/lib/DEBIAN/symbols")
  [ ${#pages[@]} -eq 15 ] || fail "${#pages[@]} link pages expected of the symbols file, not 15"
  has_all "$dev" ./usr/include/korvat/read.h "./usr/lib/$multiarch/libkorvat-read.so" \
    "./usr/lib/$multiarch/pkgconfig/korvat-read.pc" ./usr/share/doc/korvat-dev/copyright \
    ./usr/share/doc/korvat-dev/changelog.gz ./usr/share/doc/korvat-dev/reading.md \
    ./usr/share/doc/korvat-dev/examples/read_cycle.c ./usr/share/man/man3/korvat_read.3.gz "${pages[@]}"
  for page in "${pages[@]}"; do
    [ "$(readlink "$tmp/dev/$page")" = korvat_read.3.gz ] || fail "$page is no link to korvat_read.3.gz"
  done

  # python3-korvat: the module over the library, for the system's Python 3.
  names=$(depends_names "$py")
  for name in python3 libkorvat-read0; do
    grep -qxF "$name" <<<"$names" || fail "python3-korvat's Depends lacks $name"
  done
  field "$py" Depends | grep -qF 'libkorvat-read0 (>= 0.2.0)' ||
    fail "python3-korvat does not ask for libkorvat-read0 (>= 0.2.0): $(field "$py" Depends)"
  has_all "$py" ./usr/lib/python3/dist-packages/korvat/__init__.py \
    ./usr/share/doc/python3-korvat/copyright

  # lintian exits 1 when it reports an error or a warning, 2 when it could
  # not check.
  rc=0
  lintian --fail-on error,warning --tag-display-limit 0 "$deb" "$lib" "$dev" "$py" >"$tmp/lintian.log" 2>&1 || rc=$?
  grep -v 'running with root privileges' "$tmp/lintian.log" || true
  errors=$(grep -c '^[EW]: ' "$tmp/lintian.log" || true)
  echo "lintian errors and warnings: $errors"
  [ "$rc" -ne 2 ] || fail "lintian could not check the packages"
  [ "$rc" -eq 0 ] && [ "$errors" -eq 0 ] || fail "lintian reports errors or warnings"

  if ! unshare -m --propagation private true 2>/dev/null; then
    [ -z "${CI:-}" ] || fail "CI is set but no private mount namespace can be made"
    echo "SKIP: no private mount namespace; the packages are not installed"
    exit 77
  fi
  cp "$deb" "$tmp/korvat.deb"
  cp "$lib" "$tmp/libkorvat-read0.deb"
  cp "$dev" "$tmp/korvat-dev.deb"
  cp "$py" "$tmp/python3-korvat.deb"
  KORVAT_PACKAGE_TEST_INSIDE=1 unshare -m --propagation private bash "$0" "$tmp"
  exit $?
fi

# --- inside the private mount namespace; $1 holds the four packages -------
work=$1
scratch=$work/scratch
mkdir "$scratch"
mount -t tmpfs tmpfs "$scratch"
mkdir "$scratch/upper" "$scratch/work" "$scratch/root"
if ! mount -t overlay overlay -o "lowerdir=/,upperdir=$scratch/upper,workdir=$scratch/work" \
     "$scratch/root" 2>"$work/overlay.err"; then
  [ -z "${CI:-}" ] || fail "CI is set but no overlay on / can be made: $(cat "$work/overlay.err")"
  echo "SKIP: no overlay on / ($(cat "$work/overlay.err")); the packages are not installed"
  exit 77
fi
root=$scratch/root
mount -t proc proc "$root/proc"
mount --rbind /dev "$root/dev"
mount -t tmpfs tmpfs "$root/tmp"
mount -t tmpfs tmpfs "$root/run"      # no systemd running here: nothing is started
mount -t tmpfs tmpfs "$root/sys"      # a stand-in /sys holding only the bit word's directory
mkdir "$root/sys/phi"
multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH)
for p in korvat libkorvat-read0 korvat-dev python3-korvat; do
  ! dpkg-query -W -f='${Status}\n' "$p" 2>/dev/null | grep -q ' installed$' ||
    fail "$p already installed on this system"
done
[ ! -e "$root/usr/sbin/korvat" ] || fail "korvat already installed on this system"
[ ! -e "$root/usr/lib/$multiarch/libkorvat-read.so.0" ] ||
  fail "libkorvat-read.so.0 already installed on this system"
cp "$work"/*.deb "$root/tmp/"

in_root() { chroot "$root" "$@"; }
installed() { in_root dpkg-query -W -f='${Status}\n' "$1" 2>/dev/null | grep -qx 'install ok installed'; }
pid=
trap '[ -z "$pid" ] || kill -KILL "$pid" 2>/dev/null || true' EXIT

# --- the readers' side alone: the library and korvat-dev, no daemon ---------
in_root dpkg -i /tmp/libkorvat-read0.deb /tmp/korvat-dev.deb >"$work/dpkg.log" 2>&1 ||
  fail "dpkg -i libkorvat-read0 korvat-dev:"$'\n'"$(cat "$work/dpkg.log")"
installed libkorvat-read0 && installed korvat-dev || fail "the library side is not installed"
! installed korvat || fail "installing korvat-dev installed the daemon"
for f in usr/sbin/korvat usr/lib/systemd/system/korvat.service \
         etc/systemd/system/multi-user.target.wants/korvat.service; do
  [ ! -e "$root/$f" ] && [ ! -L "$root/$f" ] || fail "/$f came with korvat-dev"
done
# The trigger ran ldconfig: the library is in the linker's cache (/lib is
# /usr/lib on a merged-/usr system).
in_root ldconfig -p | grep -Eq "libkorvat-read\.so\.0 .*=> (/usr)?/lib/$multiarch/libkorvat-read\.so\.0$" ||
  fail "libkorvat-read.so.0 is not in the linker's cache:"$'\n'"$(in_root ldconfig -p | grep korvat)"
# Every entry point's manual page.
out=$(in_root env MANPAGER=cat MANWIDTH=80 man 3 korvat_next 2>&1) || fail "man 3 korvat_next: $out"
grep -q '^ *korvat_next(korvat_reader \*r, struct korvat_cycle \*out, int timeout_ms);' <<<"$out" ||
  fail "man 3 korvat_next shows no korvat_next:"$'\n'"$out"

# The C example, built as a user would through the pkg-config file, runs
# on the installed library; with no daemon there is nothing to read (1).
in_root sh -c 'cc -Wall -o /tmp/read_cycle /usr/share/doc/korvat-dev/examples/read_cycle.c \
  $(pkg-config --cflags --libs korvat-read)' >"$work/cc.log" 2>&1 ||
  fail "the C example does not build through pkg-config:"$'\n'"$(cat "$work/cc.log")"
in_root ldd /tmp/read_cycle | grep -Eq "libkorvat-read\.so\.0 => (/usr)?/lib/$multiarch/libkorvat-read\.so\.0 " ||
  fail "the C example does not link the installed library: $(in_root ldd /tmp/read_cycle)"
rc=0
out=$(in_root /tmp/read_cycle 1 2>&1) || rc=$?
[ "$rc" -eq 1 ] && grep -q 'nothing published yet' <<<"$out" ||
  fail "the C example without a daemon exited $rc: $out"

# A program depends on the release that added what it calls: read_cycle
# calls only what 0.1.0 had, a program that calls korvat_version needs
# 0.2.0 (dpkg-shlibdeps reads the installed symbols file).
printf '%s\n' '#include <korvat/read.h>' '#include <stdio.h>' \
  'int main(void) { return puts(korvat_version()) < 0; }' >"$root/tmp/version.c"
in_root sh -c 'cc -o /tmp/version /tmp/version.c $(pkg-config --cflags --libs korvat-read)' ||
  fail "a program calling korvat_version does not build"
[ "$(in_root /tmp/version)" = "$(in_root dpkg-query -W -f='${Version}' libkorvat-read0)" ] ||
  fail "korvat_version() is not the package's version: $(in_root /tmp/version)"
mkdir -p "$root/tmp/shlibdeps/debian"
: >"$root/tmp/shlibdeps/debian/control"
for row in "read_cycle|0.1.0" "version|0.2.0"; do
  IFS='|' read -r prog want <<<"$row"
  got=$(in_root sh -c "cd /tmp/shlibdeps && dpkg-shlibdeps -O /tmp/$prog" 2>&1) ||
    fail "dpkg-shlibdeps /tmp/$prog: $got"
  grep -q "libkorvat-read0 (>= $want)" <<<"$got" ||
    fail "dpkg-shlibdeps gives $prog '$got', not libkorvat-read0 (>= $want)"
done

# The Python module, installed beside them, loads the installed library in
# the Python 3 it depends on (Debian's, whatever else PATH finds first).
in_root dpkg -i /tmp/python3-korvat.deb >"$work/dpkg.log" 2>&1 ||
  fail "dpkg -i python3-korvat:"$'\n'"$(cat "$work/dpkg.log")"
! installed korvat || fail "installing python3-korvat installed the daemon"
out=$(in_root sh -c 'cd / && /usr/bin/python3 -c "
import korvat
print(korvat.__file__, korvat.library_version())
try:
    korvat.Reader().read()
except korvat.NotPublished as e:
    print(\"not published:\", e)
"' 2>&1) || fail "python3 -c 'import korvat': $out"
want="/usr/lib/python3/dist-packages/korvat/__init__.py $(in_root dpkg-query -W -f='${Version}' libkorvat-read0)"
[ "$(head -n 1 <<<"$out")" = "$want" ] || fail "the installed module: $out"
grep -q '^not published:' <<<"$out" || fail "the module read something with no daemon: $out"
[ -d "$root/usr/lib/python3/dist-packages/korvat/__pycache__" ] ||
  fail "postinst did not byte-compile the module"

# --- then the daemon --------------------------------------------------------
# On a machine without systemd-tmpfiles (a chroot, a container without
# systemd) the postinst makes the tmpfiles.d entry's directories itself.
tmpfiles=$(in_root sh -c 'command -v systemd-tmpfiles') || fail "no systemd-tmpfiles to hide"
mv "$root$tmpfiles" "$root$tmpfiles.hidden"
rm -rf "$root/lattice" "$root/var/lib/prometheus/node-exporter"
in_root dpkg -i /tmp/korvat.deb >"$work/dpkg.log" 2>&1 ||
  fail "dpkg -i korvat:"$'\n'"$(cat "$work/dpkg.log")"
mv "$root$tmpfiles.hidden" "$root$tmpfiles"
installed korvat || fail "korvat not installed after dpkg -i"
for dir in /lattice/slots /var/lib/prometheus/node-exporter; do
  [ "$(stat -c '%F %a %U:%G' "$root$dir" 2>&1)" = "directory 755 root:root" ] ||
    fail "postinst without systemd-tmpfiles did not make $dir as korvat.conf says: $(stat -c '%F %a %U:%G' "$root$dir" 2>&1)"
done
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

# The readers' C example, built above through the pkg-config file, reads
# this cycle and the next one; each line gives the D-bits word and the word
# recomputed from the slot amplitudes it read.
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

# So does the Python module.
out=$(in_root /usr/bin/python3 -c 'import korvat
with korvat.Reader() as r:
    c = r.read()
    print(c.tick, c.state["LATTICE_TICK"])') || fail "the Python module read no cycle: $out"
[ "${out% *}" = "${out#* }" ] && [ "${out% *}" -ge 3 ] || fail "the Python module read: $out"

in_root dpkg --purge python3-korvat korvat-dev korvat libkorvat-read0 >"$work/purge.log" 2>&1 ||
  fail "dpkg --purge:"$'\n'"$(cat "$work/purge.log")"
for f in usr/sbin/korvat usr/lib/systemd/system/korvat.service \
         etc/systemd/system/multi-user.target.wants/korvat.service var/lib/korvat \
         "usr/lib/$multiarch/libkorvat-read.so.0" usr/include/korvat/read.h \
         usr/lib/python3/dist-packages/korvat usr/share/man/man3/korvat_next.3.gz; do
  [ ! -e "$root/$f" ] && [ ! -L "$root/$f" ] || fail "/$f left after purge"
done
! in_root ldconfig -p | grep -q libkorvat-read || fail "libkorvat-read left in the linker's cache"
echo "PASS: installed the library side without the daemon, then the daemon; ran from /usr/sbin/korvat, purged"
