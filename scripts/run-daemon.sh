#!/usr/bin/env bash
# make run's daemon, in the foreground:
#   run-daemon.sh KORVAT SLOTS   runs KORVAT --slots SLOTS as root: directly
#                                for root, through sudo for a user
#   run-daemon.sh --check        says in one line why that cannot work here
#                                (and has sudo ask for the password now)
# The daemon takes its lock and writes its state in /run/lattice and its
# bit word to /sys/phi, which only root may do. Everything else (the build,
# the slots directory) stays the user's: nothing in the tree becomes root's.
set -euo pipefail

can_be_root() {
  [ "$(id -u)" -eq 0 ] && return 0
  if ! command -v sudo >/dev/null; then
    echo "make run: the daemon runs as root (/run/lattice, /sys/phi), and sudo is not installed: run make run as root, or have root apt-get install sudo and adduser $(id -un) sudo" >&2
    return 1
  fi
  # sudo asks on the terminal; its own refusal is replaced by the line below.
  if ! sudo -v 2>/dev/null; then
    echo "make run: the daemon runs as root (/run/lattice, /sys/phi), and $(id -un) may not use sudo here: run make run as root, or have root adduser $(id -un) sudo" >&2
    return 1
  fi
}

if [ "${1:-}" = --check ]; then
  can_be_root
  exit
fi

korvat=$1
slots=$2
can_be_root || exit 1

# The slots directory is made by the user who runs make, in a place (under
# /dev/shm by default) where others may make names too: it must be a
# directory of that user's (the one who ran sudo, under sudo make run) or
# root's, not a link, that no one else can write into.
(umask 022 && mkdir -p "$slots")
me=$(id -u)
user=${SUDO_UID:-$me}
for d in "$slots" "$(dirname "$slots")"; do
  [ "$d" = "$slots" ] || [ ! -k "$d" ] || break # /dev/shm itself: sticky, shared by all
  if [ -L "$d" ] || [ ! -d "$d" ]; then
    echo "make run: $d is not a directory of its own (a link?): remove it or choose SLOTS=..." >&2
    exit 1
  fi
  read -r owner mode <<<"$(stat -c '%u %a' "$d")"
  if { [ "$owner" != "$me" ] && [ "$owner" != "$user" ] && [ "$owner" != 0 ]; } ||
     [ $((8#$mode & 8#022)) -ne 0 ]; then
    echo "make run: $d belongs to another user or others may write into it: remove it or choose SLOTS=..." >&2
    exit 1
  fi
done
[ "$(stat -f -c %T "$slots")" = tmpfs ] ||
  echo "make run: $slots is not on a tmpfs: every cycle's 4096 files go to a disk" >&2

if [ "$me" -eq 0 ]; then
  exec "$korvat" --slots "$slots"
fi
# sudo starts the daemon with an environment of its own: hand on what tunes
# it (OMP_WAIT_POLICY, OMP_NUM_THREADS, GOMP_SPINCOUNT, KORVAT_CPU_LEVEL, ...).
keep=()
while IFS= read -r name; do
  case $name in OMP_* | GOMP_* | KORVAT_*) keep+=("$name=${!name}") ;; esac
done < <(compgen -e)
exec sudo env "${keep[@]}" "$korvat" --slots "$slots"
