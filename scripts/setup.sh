#!/usr/bin/env bash
# Installs what the build needs from Debian's packages (and those named in EXTRA_PACKAGES), then
# configures and builds into $1 (default: build) with the CMake options that follow; JOBS=N sets
# the build's parallel jobs.
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(cmake ninja-build g++ pkg-config qt6-base-dev qt6-qpa-plugins libplist-dev libicu-dev
          libarchive-dev libssl-dev openssl zlib1g-dev libglib2.0-dev libgtest-dev libgmock-dev
          fonts-noto-cjk python3 fonttools xvfb xauth xdotool imagemagick qt6-gtk-platformtheme
          desktop-file-utils dbus at-spi2-core python3-pyatspi orca speech-dispatcher
          libxcb1-dev libwayland-dev wayland-protocols sway qt6-wayland x11-utils pkexec polkitd
          ${EXTRA_PACKAGES:-})
missing=()
for package in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" ||
        missing+=("$package")
done
if ((${#missing[@]})); then
    echo "Installing: ${missing[*]}"
    sudo=""
    [ "$(id -u)" -eq 0 ] || sudo="sudo"
    $sudo apt-get update -qq
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq \
        "${missing[@]}" >/dev/null
fi

build="${1:-build}"
shift || true
cmake -G Ninja -S . -B "$build" "$@" >/dev/null
cmake --build "$build" -j"${JOBS:-$(nproc)}"
