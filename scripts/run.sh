#!/usr/bin/env bash
# Installs what is missing, builds the release program and starts it with the
# arguments given.
set -euo pipefail
top="$(cd "$(dirname "$0")/.." && pwd)"
"$top/scripts/deps.sh" run
cmake -S "$top" -B "$top/build/release" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
      -DVORN_TESTS=OFF -DVORN_BENCH=OFF >/dev/null
cmake --build "$top/build/release" --target vornrace
exec "$top/build/release/vornrace" "$@"
