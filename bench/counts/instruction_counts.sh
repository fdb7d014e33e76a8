#!/usr/bin/env bash
# The hot paths' instructions an operation, from callgrind, which counts the
# same on every machine: for each operation of count_instructions, the
# count of a run of 2N less that of a run of N, over N, so that what a run
# does once (the first call's misses, the loop's set-up) drops out.
#   instruction_counts.sh PROGRAM [N]
set -euo pipefail
program=$1
n=${2:-4096}
if ! command -v valgrind >/dev/null; then
  echo "instruction counts: valgrind is not installed" >&2
  exit 1
fi

collected() {  # collected OPERATION N: the instructions callgrind counted
  valgrind --tool=callgrind --callgrind-out-file=/dev/null --collect-atstart=no \
           --toggle-collect="count_$1" "$program" "$1" "$2" 2>&1 |
    sed -n 's/.*Collected : \([0-9]*\).*/\1/p'
}

printf '%-20s %s\n' operation "instructions each"
for op in $("$program"); do
  one=$(collected "$op" "$n")
  two=$(collected "$op" $((2 * n)))
  if [ -z "$one" ] || [ -z "$two" ]; then
    echo "instruction counts: callgrind gave no count for $op" >&2
    exit 1
  fi
  awk -v op="$op" -v one="$one" -v two="$two" -v n="$n" \
      'BEGIN { printf "%-20s %.1f\n", op, (two - one) / n }'
done
