#!/usr/bin/env bash
# Installs the Debian packages the build needs, only those that are missing.
#   deps.sh run      what building and running the program needs (the X
#                    core fonts among it, which SDL's error message box
#                    draws its text with)
#   deps.sh test     that, plus the test and benchmark libraries, the X
#                    tools and the window manager the window tests use,
#                    lld, which links the test and benchmark programs fast,
#                    and the network tools of the linked programs' test
#   deps.sh windows  only what the Direct3D 11 back end's test needs: the
#                    build tools, mingw-w64's posix-threads compiler, wine64,
#                    Xvfb and Mesa's OpenGL (scripts/windows_test.sh)
set -euo pipefail

packages=(
  g++ cmake ninja-build pkg-config
  libsdl2-dev libzip-dev zlib1g-dev libmpg123-dev libstb-dev libcurl4-openssl-dev libssl-dev
  libepoxy-dev glslang-tools spirv-cross libgl1-mesa-dri libegl-mesa0
  xfonts-base
)
case "${1:-test}" in
  run) ;;
  test)
    packages+=(
      libgtest-dev libgmock-dev googletest libbenchmark-dev valgrind lld
      zip xvfb xauth x11-apps x11-utils openbox
      lame twolame sox
      iproute2 nftables tcpdump python3 openssl
    )
    ;;
  windows)
    # wine's Direct3D draws through OpenGL on the X display (Mesa's
    # llvmpipe under Xvfb), and its X driver loads the X extensions' client
    # libraries: recommendations of wine's that are not installed here.
    packages=(
      cmake ninja-build g++-mingw-w64-x86-64-posix wine64 xvfb
      libgl1 libglx-mesa0 libgl1-mesa-dri libxext6 libxrender1 libxrandr2 libxcomposite1 libxcursor1 libxi6
      libxinerama1 libxfixes3
    )
    ;;
  *)
    echo "usage: deps.sh run|test|windows" >&2
    exit 2
    ;;
esac

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

# Another apt run (an unattended upgrade, a second checkout's install) holds
# apt's locks for a while: wait for them, up to ten minutes, instead of
# failing. The install waits through dpkg's own lock option; the lists'
# lock has none, so the update is tried again while apt says it is locked.
apt_wait_s=600
apt_update() {
  local deadline=$((SECONDS + apt_wait_s)) log
  log=$(mktemp)
  until $sudo apt-get update -q -o DPkg::Lock::Timeout="$apt_wait_s" 2>"$log"; do
    if ! grep -q "Could not get lock\|Unable to lock" "$log" || [ $SECONDS -ge $deadline ]; then
      cat "$log" >&2
      rm -f "$log"
      return 1
    fi
    echo "apt is busy (its lists are locked): waiting"
    sleep 5
  done
  rm -f "$log"
}

if [ ${#missing[@]} -gt 0 ]; then
  echo "installing: ${missing[*]}"
  sudo=""
  if [ "$(id -u)" -ne 0 ]; then sudo="sudo"; fi
  export DEBIAN_FRONTEND=noninteractive
  apt_update
  $sudo apt-get install -y -q --no-install-recommends -o DPkg::Lock::Timeout="$apt_wait_s" \
    "${missing[@]}"
fi
