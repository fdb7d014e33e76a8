#!/usr/bin/env bash
# Writes DEVELOPING.md's list of diagnostic switches from the table of switches
# (runtime/core/switch_table.h): one line a switch, its name, the folders
# that read it and its text, between the two marker lines of the list. Rows
# owned by tests/ alone are read by tests only and stay out of the list.
#   scripts/switch_list.sh          rewrites the list in DEVELOPING.md
#   scripts/switch_list.sh --check  fails when DEVELOPING.md's list differs
#   scripts/switch_list.sh --rows   prints the table's rows, one a line, as
#                                   name|meaning|owner|text (the tree check
#                                   reads them this way)
# A top other than the script's own may follow, for tests on copies.
set -euo pipefail
mode="write"
case "${1:-}" in
  --check | --rows) mode="${1#--}"; shift ;;
esac
top="${1:-$(cd "$(dirname "$0")/.." && pwd)}"
table="$top/runtime/core/switch_table.h"
readme="$top/DEVELOPING.md"
begin='<!-- switch list: made by scripts/switch_list.sh from runtime/core/switch_table.h -->'
end='<!-- switch list end -->'

# The rows: X(NAME, "meaning", "owner", "text"), one a line; \" in a
# string stands for a quote. Any other line of the macro is an error, so a
# row this reader cannot take is never left out of the list unseen.
rows() {
  perl -ne '
    BEGIN { $in = 0; $bad = 0 }
    if (/^#define KT_SWITCHES\(X\)/) { $in = 1; next }
    next unless $in;
    my $more = s/\s*\\\s*$//;
    my $s = qr/"((?:[^"\\]|\\.)*)"/;
    if (/^\s*X\(([A-Z0-9_]+),\s*$s,\s*$s,\s*$s\)\s*$/) {
      my @f = ($1, $2, $3, $4);
      s/\\"/"/g for @f;
      print join("|", @f), "\n";
    } else {
      print STDERR "switch_list: a row of the table cannot be read: $_";
      $bad = 1;
    }
    $in = 0 unless $more;
    END { exit $bad }
  ' "$table"
}

# The list's lines, nested in DEVELOPING.md's bullet about the switches.
list() {
  rows | awk -F'|' '$3 !~ /^tests(\/|$)/ { printf "  - `%s` (%s): %s\n", $1, $3, $4 }'
}

if [ "$mode" = "rows" ]; then
  rows
  exit
fi

if ! grep -qxF "  $begin" "$readme" || ! grep -qxF "  $end" "$readme"; then
  echo "switch_list: DEVELOPING.md has no list markers (\"  $begin\" and \"  $end\")" >&2
  exit 1
fi

made="$(mktemp)"
trap 'rm -f "$made"' EXIT
lines="$(list)"
lines="$lines" awk -v begin="  $begin" -v end="  $end" '
  $0 == begin { print; print ENVIRON["lines"]; skip = 1; next }
  $0 == end { skip = 0 }
  !skip { print }
' "$readme" > "$made"

if [ "$mode" = "check" ]; then
  if ! cmp -s "$made" "$readme"; then
    echo "DEVELOPING.md's list of diagnostic switches differs from runtime/core/switch_table.h:" >&2
    diff "$readme" "$made" | head -20 >&2 || true
    echo "remake it with: scripts/switch_list.sh" >&2
    exit 1
  fi
  exit 0
fi
cat "$made" > "$readme"
