#!/usr/bin/env bash
# The README's quick start on a bare Debian 12, as a newcomer meets it: a
# fresh `debootstrap --variant=minbase bookworm` root, entered with
# systemd-nspawn, the source cloned from this tree's HEAD. In one copy of
# the root, root follows the README; in another, a user with sudo does
# (`make run`, then `sudo make run`, then `make run` again), and a user
# without sudo runs `make run`. Checks: each `make run` publishes (its
# daemon reaches "Running" and writes the state file, and `make watch`
# draws it), the first downloads
# under 100 MB, no file in the user's tree becomes root's, and the user
# without sudo gets one line and no build. Prints the time and megabytes
# each step took.
#
# Not in CI: it needs the network (the apt mirror) and takes some minutes
# (2½ to 4 on 15 cores, depending on load). Run as root: tests/frontdoor/frontdoor_test.sh
# [WORKDIR]; WORKDIR (default a new directory in /var/tmp) keeps the roots,
# KORVAT_FRONTDOOR_ROOTS="root" or "user" runs one part only.
set -euo pipefail

fail() { echo "FAIL: $*" >&2; exit 1; }
[ "$(id -u)" -eq 0 ] || fail "run as root (debootstrap, systemd-nspawn)"
for tool in debootstrap systemd-nspawn git; do
  command -v "$tool" >/dev/null || fail "$tool is missing (apt-get install debootstrap systemd-container git)"
done
src=$(cd "$(dirname "$0")/../.." && pwd)
work=${1:-$(mktemp -d /var/tmp/korvat-frontdoor.XXXXXX)}
mkdir -p "$work"
# The machine's own Debian mirror.
mirror=$(sed -n 's/^URIs: *\(http[^ ]*debian\)$/\1/p; s/^deb \(http[^ ]*debian\) .*/\1/p' \
           /etc/apt/sources.list /etc/apt/sources.list.d/*.sources 2>/dev/null | head -n 1 || true)
mirror=${mirror:-http://deb.debian.org/debian}

t0=$(date +%s)
if [ ! -x "$work/base/bin/bash" ]; then
  debootstrap --variant=minbase bookworm "$work/base" "$mirror" >"$work/debootstrap.log" 2>&1 ||
    fail "debootstrap: $(tail -n 5 "$work/debootstrap.log")"
fi
echo "debootstrap: $(($(date +%s) - t0)) s"
rm -rf "$work/korvat.git"
git clone -q --bare "$src" "$work/korvat.git"

# Runs inside a root: `as USER COMMAND` runs COMMAND in a login shell of
# USER; `publish USER DIR [MAKE]` runs make run in DIR as USER until its
# daemon runs, stops it with Ctrl-C's signal and prints the seconds and the
# MB downloaded (the growth of apt's cache).
cat >"$work/inside-lib.sh" <<'LIB'
set -euo pipefail
fail() { echo "FAIL: $*" >&2; exit 1; }
as() { local u=$1; shift; if [ "$u" = root ]; then bash -lc "$*"; else runuser -l "$u" -c "$*"; fi; }
cache_mb() { echo $(($(du -sb /var/cache/apt/archives | cut -f1) / 1000000)); }
publish() {
  local user=$1 dir=$2 make=${3:-make} log=/tmp/run-$RANDOM.log start mb
  start=$(date +%s) mb=$(cache_mb)
  setsid runuser -u "$user" -- bash -lc "cd $dir && $make run" >"$log" 2>&1 </dev/null &
  local pid=$!
  for _ in $(seq 9000); do
    grep -q '^\[korvat\] Running' "$log" && break
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  grep -q '^\[korvat\] Running' "$log" || { cat "$log"; fail "$user: $make run never ran the daemon"; }
  for _ in $(seq 600); do [ -s /run/lattice/state ] && break; sleep 0.1; done
  # The wait policy make run chose reaches the daemon, through sudo too.
  local p daemon=
  for p in /proc/[0-9]*; do [ "$p/exe" -ef "$dir/build/korvat" ] && daemon=$p; done
  tr '\0' '\n' <"$daemon/environ" | grep -qx OMP_WAIT_POLICY=passive ||
    fail "$user: $make run's daemon runs without OMP_WAIT_POLICY=passive"
  [ "$(wc -l </run/lattice/state)" -eq 39 ] || fail "$user: $make run published no state file"
  # make watch, in a terminal of its own, draws what this make run publishes.
  # Its q, typed after some cycles, quits it.
  (sleep 8; printf q) | timeout 120 runuser -u "$user" -- \
    script -qfc "stty rows 30 cols 100; cd $dir && make watch" /dev/null >"$log.watch" 2>&1 || true
  grep -q 'D-bits 0x' "$log.watch" ||
    { tail -c 2000 "$log.watch"; fail "$user: make watch drew no live view"; }
  kill -INT -- -"$pid"
  wait "$pid" || true
  grep -q '^\[korvat\] stopped' "$log" || { tail -n 20 "$log"; fail "$user: the daemon did not stop in order"; }
  last_mb=$(($(cache_mb) - mb))
  echo "$user: $make run: $(($(date +%s) - start)) s to a running daemon, $last_mb MB downloaded" \
    "($(grep -m1 -o 'Need to get [^ ]* [kMG]*B' "$log" || echo "apt not called"))"
  rm -f /run/lattice/state /run/lattice/cycle
}
LIB

cat >"$work/inside-root.sh" <<'IN'
. /src/inside-lib.sh
start=$(date +%s) mb=$(cache_mb)
apt-get update -qq && apt-get install -y -qq git make >/dev/null
echo "root: apt-get install git make: $(($(date +%s) - start)) s, $(($(cache_mb) - mb)) MB downloaded"
cd /root && git clone -q /src/korvat.git korvat
publish root /root/korvat
[ "$last_mb" -lt 100 ] || fail "the first make run downloaded $last_mb MB"
IN

cat >"$work/inside-user.sh" <<'IN'
. /src/inside-lib.sh
apt-get update -qq && apt-get install -y -qq git make sudo >/dev/null
useradd -m -s /bin/bash alice
useradd -m -s /bin/bash bob
# The stand-in for the clone's URL is root's; a clone over the network
# would not need this.
git config --system --add safe.directory /src/korvat.git
# sudo without a password, so that a script can stand in for the person
# (not in group sudo, whose entry would have sudo -v ask for one).
echo 'alice ALL=(ALL:ALL) NOPASSWD: ALL' >/etc/sudoers.d/alice
chmod 0440 /etc/sudoers.d/alice
as alice 'git clone -q /src/korvat.git korvat'
publish alice /home/alice/korvat
[ -z "$(find /home/alice/korvat -user root)" ] || fail "make run left root's files in the tree"
publish alice /home/alice/korvat "sudo make"
[ -z "$(find /home/alice/korvat -user root -print -quit)" ] ||
  fail "sudo make run left root's files in the tree: $(find /home/alice/korvat -user root | head)"
publish alice /home/alice/korvat
as bob 'git clone -q /src/korvat.git korvat'
rc=0
out=$(as bob 'cd korvat && make run' 2>&1) || rc=$?
echo "bob (no sudo): make run exits $rc: $out"
[ "$rc" -ne 0 ] || fail "make run without root or sudo succeeded"
[ "$(grep -c '^make run: ' <<<"$out")" -eq 1 ] || fail "no one line saying why"
[ ! -e /home/bob/korvat/build ] || fail "make run without root or sudo built before failing"
IN

for who in ${KORVAT_FRONTDOOR_ROOTS:-root user}; do
  rm -rf "$work/$who"
  cp -a "$work/base" "$work/$who"
  systemd-nspawn --quiet --keep-unit --register=no --as-pid2 -D "$work/$who" \
    --bind-ro="$work/korvat.git:/src/korvat.git" --bind-ro="$work/inside-lib.sh:/src/inside-lib.sh" \
    --bind-ro="$work/inside-$who.sh:/src/inside.sh" bash /src/inside.sh ||
    fail "the README's commands in a bare root ($who)"
done
echo "PASS ($(($(date +%s) - t0)) s in all)"
