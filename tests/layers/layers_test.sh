#!/usr/bin/env bash
# The layer fence: with the include path a library is built with, a header
# of every folder of a layer it sees compiles, and no header of a folder of
# another layer is found.
#   layers_test.sh COMPILER SOURCE_ROOT TABLE
# TABLE has a line "lib SEES NAME DIR..." per library (SEES the layers whose
# headers it may include, joined by commas; DIR its include directories) and
# a line "folder LAYER PATH" per folder.
set -u
compiler=$1
source_root=$2
table=$3
probe=$(mktemp -d)
trap 'rm -rf "$probe"' EXIT
failures=0

fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# One header of each folder stands for the folder: one of its own, or of
# its first sub-folder when it holds only sub-folders (the scene model's
# stages).
declare -a folder_layer folder_header
while read -r kind layer path _; do
  [ "$kind" = folder ] || continue
  header=$(cd "$source_root" && ls "$path"/*.h 2>/dev/null | head -n 1)
  [ -n "$header" ] || header=$(cd "$source_root" && ls "$path"/*/*.h 2>/dev/null | head -n 1)
  [ -n "$header" ] || continue
  folder_layer+=("$layer")
  folder_header+=("$header")
done < "$table"
[ ${#folder_header[@]} -gt 0 ] || { echo "FAIL: no folder in $table"; exit 1; }

# Whether an include of HEADER is found through the include directories in
# $dirs, as the compiler's search finds it (the project's headers lie in no
# system directory). Far quicker than a compile for each pair of library and
# folder, which on a loaded two-core machine took minutes.
found() {
  local dir
  for dir in $dirs; do
    [ -f "$dir/$1" ] && return 0
  done
  return 1
}

compiles() {  # compiles SOURCE_TEXT with the include flags in $flags
  printf '%s\n' "$1" > "$probe/probe.cpp"
  "$compiler" -std=c++20 -fsyntax-only "${flags[@]}" "$probe/probe.cpp" 2> "$probe/errors.txt"
}

libraries=0
while read -r kind sees name dirs; do
  [ "$kind" = lib ] || continue
  libraries=$((libraries + 1))
  flags=()
  for dir in $dirs; do flags+=("-I$dir"); done
  seen=""
  for i in "${!folder_header[@]}"; do
    include="#include \"${folder_header[$i]}\""
    if [[ ",$sees," == *",${folder_layer[$i]},"* ]]; then
      seen+="$include"$'\n'
    elif found "${folder_header[$i]}"; then
      fail "$name (sees $sees) can include ${folder_header[$i]} (layer ${folder_layer[$i]})"
    fi
  done
  if ! compiles "$seen"; then
    fail "$name (sees $sees) cannot include the headers of the layers it sees:"
    cat "$probe/errors.txt"
  fi
done < "$table"

[ "$libraries" -gt 0 ] || { echo "FAIL: no library in $table"; exit 1; }
[ "$failures" -eq 0 ] || exit 1
echo "layers hold for $libraries libraries and ${#folder_header[@]} folders"
