# The harness of the source checks' tests, sourced by them: each case plants
# text in a fresh copy of the tree, runs the check on the copy and wants it
# to pass or to fail with a message. The sourcing test defines
#   plant_copy SOURCE_ROOT COPY   fills COPY with what the check reads;
#   plant_run COPY                runs the check on COPY.
# and ends with plant_finish.
set -u
plant_work=$(mktemp -d)
trap 'rm -rf "$plant_work"' EXIT
failures=0

fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# plant_case NAME WANT MESSAGE [FILE TEXT]...: appends each TEXT to its FILE
# (made, with its folder, when it is not there) in a fresh copy, runs the
# check and wants its status WANT (pass or fail) and, on fail, a line of its
# output to match MESSAGE (an extended regular expression). An empty FILE
# plants nothing.
plant_case() {
  local name=$1 want=$2 message=$3
  shift 3
  local copy="$plant_work/$name"
  mkdir -p "$copy"
  plant_copy "$source_root" "$copy"
  while [ $# -ge 2 ]; do
    if [ -n "$1" ]; then
      mkdir -p "$(dirname "$copy/$1")"
      printf '%s\n' "$2" >> "$copy/$1"
    fi
    shift 2
  done
  local output status
  output=$(plant_run "$copy" 2>&1)
  status=$?
  if [ "$want" = pass ] && [ "$status" -ne 0 ]; then
    fail "$name: the check failed:"; echo "$output"
  elif [ "$want" = fail ] && [ "$status" -eq 0 ]; then
    fail "$name: the check passed"
  elif [ "$want" = fail ] && ! grep -qE -- "$message" <<<"$output"; then
    fail "$name: no \"$message\" in:"; echo "$output"
  fi
}

# plant_finish SUMMARY: the test's status, with SUMMARY when every case held.
plant_finish() {
  [ "$failures" -eq 0 ] || exit 1
  echo "$1"
}
