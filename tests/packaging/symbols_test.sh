#!/usr/bin/env bash
# The exports of the built libkorvat-read.so.0 are pinned: every symbol it
# defines carries the version node KORVAT_READ_0 (the linker's version
# script), and the names and node are exactly those of the package's
# symbols file, the functions the public header declares, and the names the
# manual page korvat_read(3) documents. An export added or removed without
# the others fails here. The shlibs file asks for the release that added
# the newest export, so that tools without the symbols file never let a
# program run on a library that lacks what it calls.
#
# Usage: symbols_test.sh LIBRARY SYMBOLS SHLIBS HEADER MANPAGE
set -euo pipefail

lib=$1 symbols=$2 shlibs=$3 header=$4 page=$5
fail() { echo "FAIL: $*" >&2; exit 1; }
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
export LC_ALL=C

soname=$(readelf -d "$lib" | sed -n 's/.*(SONAME).*\[\(.*\)\]$/\1/p')
[ "$soname" = libkorvat-read.so.0 ] || fail "soname is '$soname', not libkorvat-read.so.0"

# Version nodes the library defines (the base entry is its soname).
readelf -V -W "$lib" |
  sed -n '/^Version definition section/,/^$/s/.*Name: \([^ ]*\).*/\1/p' |
  grep -vxF "$soname" | sort >"$tmp/nodes" || true
[ -s "$tmp/nodes" ] || fail "$lib defines no symbol version node"
# Every symbol the library defines, as name@node; a node is listed as its
# own ABS symbol, which the symbols file writes NODE@NODE.
readelf --dyn-syms -W "$lib" | awk '$1 ~ /^[0-9]+:$/ && $7 != "UND" { print $8 }' >"$tmp/defined"
: >"$tmp/exports"
while read -r sym; do
  case $sym in
    *@@*) echo "${sym%%@@*}@${sym#*@@}" ;;
    *@*) echo "$sym" ;;
    *) grep -qxF -- "$sym" "$tmp/nodes" && echo "$sym@$sym" ||
         fail "$sym is exported without a version node" ;;
  esac
done <"$tmp/defined" | sort >"$tmp/exports"
grep -v '@KORVAT_READ_0$' "$tmp/exports" && fail "exports of another version node than KORVAT_READ_0"

# The symbols file: the library it is for, then one " name@node version"
# line per export ("* Field: value" lines are meta-information).
head -n 1 "$symbols" | grep -qx 'libkorvat-read.so.0 libkorvat-read0 #MINVER#' ||
  fail "the symbols file does not begin 'libkorvat-read.so.0 libkorvat-read0 #MINVER#'"
sed -n 's/^ \([^ ]*\) .*/\1/p' "$symbols" | sort >"$tmp/listed"
diff -u --label "exported by $lib" --label "listed in $symbols" "$tmp/exports" "$tmp/listed" ||
  fail "the library's exports and the symbols file differ (+ listed only, - exported only)"
bad=$(grep '^ ' "$symbols" | grep -Ev '^ [A-Za-z0-9_]+@KORVAT_READ_0 [0-9]+\.[0-9]+\.[0-9]+$' || true)
[ -z "$bad" ] || fail "symbols file lines not of the form ' name@KORVAT_READ_0 X.Y.Z':"$'\n'"$bad"

# The header declares the same functions (the node is no function).
grep -o 'KORVAT_READ_API[^(]*(' "$header" | grep -o 'korvat_[a-z_]*($' | tr -d '(' | sort >"$tmp/declared"
grep -v '^KORVAT_READ_0@' "$tmp/exports" | sed 's/@.*//' >"$tmp/functions"
diff -u --label "exported" --label "declared in $header" "$tmp/functions" "$tmp/declared" ||
  fail "the library's exports and the header's declarations differ"

# The manual page names every one, and shows its prototype.
sed -n 's/^\.Nm \(korvat_[a-z_]*\).*/\1/p' "$page" | sort -u >"$tmp/named"
diff -u --label "exported" --label "named in $page" "$tmp/functions" "$tmp/named" ||
  fail "the manual page's NAME section and the exports differ"
while read -r f; do
  grep -qE "^\.(Fn|Fo) $f( |$)" "$page" || fail "the manual page gives no prototype of $f"
done <"$tmp/functions"

# shlibs: libkorvat-read 0 libkorvat-read0 (>= V), V the newest in symbols.
newest=$(sed -n 's/^ [^ ]* \([^ ]*\)$/\1/p' "$symbols" | sort -V | tail -n 1)
want="libkorvat-read 0 libkorvat-read0 (>= $newest)"
[ "$(cat "$shlibs")" = "$want" ] || fail "shlibs is '$(cat "$shlibs")', not '$want'"

echo "$(wc -l <"$tmp/exports") exports of node $(paste -sd, "$tmp/nodes") pinned; newest $newest"
echo "PASS"
