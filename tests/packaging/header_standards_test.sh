#!/usr/bin/env bash
# korvat/read.h builds in every C and C++ standard a reader may use, C89
# and C++98 onward, with gcc and g++ (and clang where installed) at
# -Wall -Wextra -pedantic -Werror: a program that includes it and calls
# every entry point once compiles without a warning and links against the
# shared library (so C++ sees the C names), and from C++11 on every entry
# point is noexcept.
#
# Usage: header_standards_test.sh INCLUDE_DIR LIBRARY
set -euo pipefail

include=$1 lib=$2
fail() { echo "FAIL: $*" >&2; exit 1; }
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

# C89 and C++98 both: declarations first, no // comments, NULL from stddef.h.
cat >"$tmp/calls.c" <<'EOF'
#include <korvat/read.h>
#include <stddef.h>

static struct korvat_cycle cycle;
static struct korvat_slot slots[4];

int main(void) {
  korvat_reader* r = NULL;
  int n = 0;
  size_t size;
  const char* s;
  n += korvat_open(&r, NULL, NULL);
  n += korvat_set_patience(r, 100);
  n += korvat_read(r, &cycle);
  n += korvat_read_slots(r, &cycle, slots, 4);
  n += korvat_next(r, &cycle, 0);
  n += korvat_next_slots(r, &cycle, slots, 4, 0);
  n += korvat_fd(r);
  s = korvat_message(r);
  s = korvat_strerror(KORVAT_OK);
  size = korvat_struct_size(KORVAT_CYCLE_STRUCT);
  s = korvat_version();
  s = korvat_state_key(0);
  n += korvat_state_kind(0);
  n += korvat_state_line("LATTICE_TICK");
  s = korvat_state_value(&cycle.state, 0);
  korvat_close(r);
#if defined(__cplusplus) && __cplusplus >= 201103L
  static_assert(noexcept(korvat_open(&r, NULL, NULL)) && noexcept(korvat_close(r)) &&
                    noexcept(korvat_set_patience(r, 0)) && noexcept(korvat_read(r, &cycle)) &&
                    noexcept(korvat_read_slots(r, &cycle, slots, 4)) &&
                    noexcept(korvat_next(r, &cycle, 0)) &&
                    noexcept(korvat_next_slots(r, &cycle, slots, 4, 0)) && noexcept(korvat_fd(r)) &&
                    noexcept(korvat_message(r)) && noexcept(korvat_strerror(0)) &&
                    noexcept(korvat_struct_size(0)) && noexcept(korvat_version()) &&
                    noexcept(korvat_state_key(0)) && noexcept(korvat_state_kind(0)) &&
                    noexcept(korvat_state_line("")) && noexcept(korvat_state_value(NULL, 0)),
                "every entry point is noexcept");
#endif
  return n + (int)size + (s != NULL);
}
EOF
cp "$tmp/calls.c" "$tmp/calls.cpp"

compilers=(gcc g++)
command -v clang >/dev/null && compilers+=(clang)
command -v clang++ >/dev/null && compilers+=(clang++)
failures=0 builds=0
for cc in "${compilers[@]}"; do
  case $cc in
    *++) standards=(c++98 c++03 c++11 c++14 c++17 c++20) src=$tmp/calls.cpp extra=() ;;
    *) standards=(c89 c99 c11 c17) src=$tmp/calls.c extra=(-Wstrict-prototypes) ;;
  esac
  for std in "${standards[@]}"; do
    if out=$("$cc" -std="$std" -Wall -Wextra -pedantic -Werror -Wundef "${extra[@]}" \
               -I"$include" -o "$tmp/calls" "$src" "$lib" 2>&1); then
      echo "ok   $cc -std=$std"
      builds=$((builds + 1))
    else
      echo "FAIL $cc -std=$std:"$'\n'"$out"
      failures=$((failures + 1))
    fi
  done
done
[ "$failures" -eq 0 ] || fail "$failures of $((builds + failures)) builds failed"
echo "PASS: $builds builds"
