#!/usr/bin/env bash
# Installs the Debian packages the build needs, only those that are missing.
#   deps.sh run    what building and running the program needs
#   deps.sh test   that, plus the test and benchmark libraries and the X
#                  tools the window test uses
set -euo pipefail

packages=(
  g++ cmake ninja-build pkg-config
  libsdl2-dev libzip-dev zlib1g-dev
)
case "${1:-test}" in
  run) ;;
  test)
    packages+=(
      libgtest-dev libgmock-dev googletest libbenchmark-dev
      zip xvfb xauth x11-apps x11-utils
    )
    ;;
  *)
    echo "usage: deps.sh run|test" >&2
    exit 2
    ;;
esac

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -gt 0 ]; then
  echo "installing: ${missing[*]}"
  sudo=""
  if [ "$(id -u)" -ne 0 ]; then sudo="sudo"; fi
  export DEBIAN_FRONTEND=noninteractive
  $sudo apt-get update -q
  $sudo apt-get install -y -q --no-install-recommends "${missing[@]}"
fi
