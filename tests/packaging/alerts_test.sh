#!/usr/bin/env bash
# The alert rules that the operator's guide (doc/operating.md) shows:
# promtool finds them valid, each stays quiet while korvat works and fires
# once it is stuck or failing to publish (promtool test rules), and the
# guide shows them as they are.
#
# Usage: alerts_test.sh SOURCE_DIR
set -euo pipefail

src=$1
fail() { echo "FAIL: $*" >&2; exit 1; }
command -v promtool >/dev/null || fail "promtool (Debian package prometheus) is not installed"

rules=$src/doc/korvat-alerts.yml
promtool check rules "$rules"
(cd "$src/tests/packaging" && promtool test rules korvat-alerts.test.yml)

# The guide's copy: the rules without their comment, indented four spaces.
copy=$(mktemp)
trap 'rm -f "$copy"' EXIT
grep -v '^#' "$rules" | sed 's/^/    /' >"$copy"
python3 -c 'import sys; guide, rules = (open(p).read() for p in sys.argv[1:]); sys.exit(rules not in guide)' \
  "$src/doc/operating.md" "$copy" || fail "doc/operating.md does not show doc/korvat-alerts.yml as it is"
echo "PASS"
