#!/usr/bin/env bash
# Compares the guest results two builds wrote (state hashes of whole runs):
# every file of either folder must be in both, byte for byte the same.
#   compare_guest_results.sh FOLDER_A FOLDER_B
set -u
a=$1
b=$2
fail() { echo "FAIL: $*"; exit 1; }
[ -d "$a" ] || fail "no results from the first build ($a): did its tests run?"
[ -d "$b" ] || fail "no results from the second build ($b): did its tests run?"
names=$( { ls -A "$a"; ls -A "$b"; } | sort -u)
[ -n "$names" ] || fail "neither build wrote a result"
for name in $names; do
  [ -f "$a/$name" ] || fail "$name: written by $b only"
  [ -f "$b/$name" ] || fail "$name: written by $a only"
  if ! cmp -s "$a/$name" "$b/$name"; then
    echo "FAIL: $name differs between the builds; the first differing lines:"
    diff "$a/$name" "$b/$name" | head -n 10
    exit 1
  fi
  echo "same: $name ($(wc -l < "$a/$name") lines)"
done
