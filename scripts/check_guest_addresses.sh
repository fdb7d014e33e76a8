#!/usr/bin/env bash
# Holds the rules of the routine convention over game/ and runtime/, before
# anything is built:
#   - a guest address (a RAM cell, a program-image or ROM table, a board
#     register, a handler's address) is named once, in its owner's
#     memory-map header: no other file declares it as a constexpr or an enum
#     entry;
#   - the memory-map headers give no two constants one value (from 4 KB on,
#     where the program image's data begins);
#   - a call by guest address never writes the address as a number: callers
#     use the routine's k_fn_ name from its table, or the cell's name from a
#     memory-map header (the run loop's code alias);
#   - the runtime includes no header of the game.
# scripts/guest_address_allow.txt names the constants the first two rules
# let pass, one "file:name" a line, each with its reason; every entry must
# still name a constant of its file.
set -euo pipefail
top="$(cd "$(dirname "$0")/.." && pwd)"
cd "$top"
allow="scripts/guest_address_allow.txt"

# The memory-map headers, and the processor's own header (SPR numbers, MSR,
# HID0 and XER bits).
map_headers='^(runtime/(devices/(guest_map|bus|board_regs)|core/ppc)\.h|game/[a-z]+/[a-z]+_map\.h)$'

# The C++ sources under the folders given, as paths from the top.
sources() { find "$@" -type f \( -name '*.h' -o -name '*.cpp' \) | sort; }

# The allow-list's entries, "file:name", without comments and blank lines.
allowed="$(mktemp)"
trap 'rm -f "$allowed"' EXIT
sed -E 's/[[:space:]]*#.*//; /^$/d' "$allow" > "$allowed"

failed=0

# The test of a hex literal's value, shared by the awk programs below:
# hex(s) reads "0x..." and address_like(v, low) answers whether v lies in a
# guest address range: RAM from low up to 8 MB, the R3D windows, the comm
# board and SCSI windows, and the board's registers and ROM from 0xF0000000.
# A guest address has 32 bits, so a wider value (a hash's constant) is none.
awk_address='
function hex(s,   i, v) {
  v = 0
  for (i = 3; i <= length(s); i++) v = v * 16 + index("0123456789abcdef", tolower(substr(s, i, 1))) - 1
  return v
}
function address_like(v, low) {
  return (v >= low && v < 8388608) || (v >= 2214592512 && v < 2684354560) ||
         (v >= 3221225472 && v < 3254779904) || (v >= 4026531840 && v <= 4294967295)
}'

# Outside the map headers: constexpr integers whose initialiser holds a hex
# literal in a guest address range above the first 64 KB (below it code
# holds masks and offsets), and enum entries with a hex value from 4 KB on
# (enums here number things in decimal; a hex value that large is a
# handler's or a cell's address, such as a text routine's handlers in the
# program image).
outside="$(
  sources game runtime |
    grep -Ev "$map_headers" |
    xargs awk -v allow_file="$allowed" "$awk_address"'
    BEGIN { while ((getline entry < allow_file) > 0) allowed[entry] = 1 }
    FNR == 1 { in_enum = 0 }
    # The body of an enum, not a declaration ending in a semicolon.
    /^[ \t]*(typedef[ \t]+)?enum([ \t]|$)/ && !/;[ \t]*(\/\/.*)?$/ { in_enum = 1 }
    {
      line = $0
      low = -1
      if (in_enum && line ~ /^[ \t]*k_[A-Za-z0-9_]+[ \t]*=/) low = 4096
      else if (line ~ /^[ \t]*(static[ \t]+)?(inline[ \t]+)?constexpr[ \t]+[a-z0-9_]+[ \t]+k_[A-Za-z0-9_]+/) low = 65536
      if (low >= 0) {
        name = line
        sub(/[ \t]*(\[[^]]*\])?[ \t]*=.*/, "", name)
        sub(/.*[ \t]/, "", name)
        sub(/^[^=]*=/, "", line)
        sub(/\/\/.*/, "", line)
        while (!((FILENAME ":" name) in allowed) && match(line, /0x[0-9A-Fa-f]+/)) {
          if (address_like(hex(substr(line, RSTART, RLENGTH)), low)) {
            print "guest address declared outside a memory-map header: " FILENAME ":" FNR ":" $0
            break
          }
          line = substr(line, RSTART + RLENGTH)
        }
      }
    }
    in_enum && /}/ { in_enum = 0 }'
)"
if [ -n "$outside" ]; then
  echo "$outside" >&2
  failed=1
fi

# In the map headers: two constants whose initialisers are one hex literal
# each, of one value from 4 KB on. A constant defined from another's name
# says so itself and is not counted; a value two different things share (a
# size equal to an address, a bit) lets its constants pass by the allow-list.
clashes="$(
  sources game runtime |
    grep -E "$map_headers" |
    xargs grep -HnE '^\s*(static\s+)?(inline\s+)?constexpr\s+[a-z0-9_]+\s+k_[A-Za-z0-9_]+\s*=\s*0x[0-9A-Fa-f]+[uUlL]*\s*;' |
    awk -v allow_file="$allowed" "$awk_address"'
    BEGIN { while ((getline entry < allow_file) > 0) allowed[entry] = 1 }
    {
      split($0, part, ":")
      where = part[1] ":" part[2]
      name = $0
      sub(/^[^:]*:[^:]*:/, "", name)
      sub(/[ \t]*=.*/, "", name)
      sub(/.*[ \t]/, "", name)
      if ((part[1] ":" name) in allowed) next
      value = $0
      sub(/^[^=]*=[ \t]*/, "", value)
      match(value, /0x[0-9A-Fa-f]+/)
      literal = substr(value, RSTART, RLENGTH)
      if (!address_like(hex(literal), 4096)) next
      # The key is the digits themselves: awk would print a large number
      # with six significant digits.
      key = toupper(substr(literal, 3))
      sub(/^0+/, "", key)
      if (key in first) {
        print "two names for guest address 0x" key ": " first[key] " and " name " (" where ")"
      } else {
        first[key] = name " (" where ")"
      }
    }'
)"
if [ -n "$clashes" ]; then
  echo "$clashes" >&2
  echo "give each cell above one name in its owner's memory-map header; where two constants" \
       "are different things (a size, a bit, a value), list the one that names no cell in" \
       "$allow with its reason" >&2
  failed=1
fi

# Every allow-list entry names a constant its file still declares (an
# entry of a file that is gone names none).
stale="$(
  cut -d: -f1 "$allowed" | sort -u | while IFS= read -r file; do
    if [ -f "$file" ]; then echo "$file"; fi
  done |
    xargs -r awk -v allow_file="$allowed" '
    BEGIN { while ((getline entry < allow_file) > 0) wanted[entry] = 1 }
    {
      for (entry in wanted) {
        split(entry, part, ":")
        if (part[1] != FILENAME) continue
        if (match($0, "(^|[^A-Za-z0-9_])" part[2] "[ \t]*(\\[[^]]*\\])?[ \t]*=")) delete wanted[entry]
      }
    }
    END { for (entry in wanted) print entry }'
)"
if [ -n "$stale" ]; then
  sed "s|^|$allow names no constant of its file: |" <<<"$stale" >&2
  failed=1
fi

# Calls by guest address with a number for the address.
calls='\b(guest_bl|vector_bl|guest_call_or_stop|kt_call|kt_hook|kt_hook_find|func_table_call|kt_run|kt_run_until_return|call_handler|hook_call_asm|dq_handler|dq_dispatch_fallback|dq_call_charged|kt_dcall|kt_decomp_register|kt_decomp_cost|kt_set_code_alias)\s*\(\s*0x'
if sources game runtime | xargs grep -nE "$calls" >&2; then
  echo "a call above writes a guest address as a number: use the routine's k_fn_ name, or the" \
       "cell's name from a memory-map header" >&2
  failed=1
fi

if sources runtime | xargs grep -n '#include "game/' >&2; then
  echo "the runtime includes a header of the game above" >&2
  failed=1
fi

if [ "$failed" -ne 0 ]; then exit 1; fi
echo "guest addresses: named once, called by name"
