#!/usr/bin/env bash
# Holds three rules of the routine convention over game/ and runtime/, before
# anything is built:
#   - a guest address (a RAM cell, a program-image or ROM table, a board
#     register) is named once, in its owner's memory-map header: no other file
#     declares it as a constexpr;
#   - a call by guest address never writes the address as a number: callers
#     use the routine's k_fn_ name from its table;
#   - the runtime includes no header of the game.
# scripts/guest_address_allow.txt names the constants that must stay where
# they are, one "file:name" a line, each with its reason.
set -euo pipefail
top="$(cd "$(dirname "$0")/.." && pwd)"
cd "$top"
allow="scripts/guest_address_allow.txt"

# The memory-map headers, and the processor's own header (SPR numbers, MSR,
# HID0 and XER bits).
map_headers='^(runtime/(guest_map|bus|board_regs|ppc)\.h|game/[a-z]+/[a-z]+_map\.h)$'

# The C++ sources under the folders given, as paths from the top.
sources() { find "$@" -type f \( -name '*.h' -o -name '*.cpp' \) | sort; }

failed=0

# constexpr integers whose initialiser holds a hex literal in a guest
# address range: RAM above the first 64 KB, the R3D windows, the comm board
# and SCSI windows, and the board's registers and ROM from 0xF0000000.
while IFS= read -r hit; do
  file="${hit%%:*}"
  name="$(sed -E 's/.*constexpr[^=]*\b(k_[A-Za-z0-9_]+)\s*(\[[^]]*\])?\s*=.*/\1/' <<<"${hit#*:*:}")"
  if grep -qxF "$file:$name" <(sed -E 's/\s*#.*//; /^$/d' "$allow"); then continue; fi
  echo "guest address declared outside a memory-map header: $hit" >&2
  failed=1
done < <(
  sources game runtime |
    grep -Ev "$map_headers" |
    xargs grep -nE '^\s*(static\s+)?(inline\s+)?constexpr\s+[a-z0-9_]+\s+k_[A-Za-z0-9_]+' |
    awk 'function hex(s,   i, v) {
      v = 0
      for (i = 3; i <= length(s); i++) v = v * 16 + index("0123456789abcdef", tolower(substr(s, i, 1))) - 1
      return v
    }
    {
      line = $0
      sub(/^[^=]*=/, "", line)
      sub(/\/\/.*/, "", line)
      while (match(line, /0x[0-9A-Fa-f]+/)) {
        v = hex(substr(line, RSTART, RLENGTH))
        # 0x10000-0x7FFFFF, 0x84000000-0x9FFFFFFF, 0xC0000000-0xC1FFFFFF, 0xF0000000 on
        if ((v >= 65536 && v < 8388608) || (v >= 2214592512 && v < 2684354560) ||
            (v >= 3221225472 && v < 3254779904) || v >= 4026531840) { print $0; break }
        line = substr(line, RSTART + RLENGTH)
      }
    }'
)

# Calls by guest address with a number for the address.
calls='\b(guest_bl|vector_bl|guest_call_or_stop|kt_call|kt_hook|kt_hook_find|func_table_call|kt_run|kt_run_until_return|call_handler|hook_call_asm|dq_handler|dq_dispatch_fallback|dq_call_charged|kt_dcall|kt_decomp_register|kt_decomp_cost)\s*\(\s*0x'
if sources game runtime | xargs grep -nE "$calls" >&2; then
  echo "a call above writes a routine's address as a number: use its k_fn_ name" >&2
  failed=1
fi

if sources runtime | xargs grep -n '#include "game/' >&2; then
  echo "the runtime includes a header of the game above" >&2
  failed=1
fi

if [ "$failed" -ne 0 ]; then exit 1; fi
echo "guest addresses: named once, called by name"
