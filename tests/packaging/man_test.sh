#!/usr/bin/env bash
# A manual page (korvat(8), korvatctl(1), korvat_read(3)) lints clean:
# mandoc finds no warning or error, and no style complaint beyond
# cross-references to manuals this machine lacks; groff, as man renders it
# for a terminal, warns about nothing; and it has the sections a reader
# looks for.
#
# Usage: man_test.sh PAGE [SECTION...]   (korvat(8)'s sections by default)
set -euo pipefail

page=$1
shift
sections=("$@")
[ ${#sections[@]} -gt 0 ] || sections=(NAME SYNOPSIS DESCRIPTION OPTIONS FILES 'STATE FILE' SERVICE
                                       'EXIT STATUS' SIGNALS EXAMPLES DIAGNOSTICS)
fail() { echo "FAIL: $*" >&2; exit 1; }

out=$(mandoc -T lint -W warning "$page" 2>&1) || fail "mandoc -T lint:"$'\n'"$out"

# Whether a referenced page exists depends on what this machine installed.
style=$(mandoc -T lint -W style "$page" 2>&1 |
        grep -v -e 'STYLE: referenced manual not found' -e 'outdated mandoc.db' || true)
[ -z "$style" ] || fail "mandoc style:"$'\n'"$style"

out=$(groff -mandoc -Tutf8 -ww -z "$page" 2>&1)
[ -z "$out" ] || fail "groff -ww:"$'\n'"$out"

# The sections an operator looks for are there.
for section in "${sections[@]}"; do
  grep -qx "\.Sh $section" "$page" || fail "no section $section"
done
echo "PASS"
