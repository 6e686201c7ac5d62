#!/usr/bin/env bash
# Shared by scripts/run and scripts/test: Debian packages, configure, build.
set -euo pipefail

TOP="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"

DEB_PACKAGES=(
  build-essential cmake ninja-build pkg-config
  qt6-base-dev
  libimobiledevice-dev libplist-dev libusbmuxd-dev libimobiledevice-utils ideviceinstaller
  libzip-dev zlib1g-dev libcurl4-openssl-dev nlohmann-json3-dev libspdlog-dev libicu-dev libfontconfig-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  libcpp-httplib-dev libssl-dev
  xvfb xauth xdotool libxcb1-dev fonts-dejavu-core fonts-noto-color-emoji qt6-translations-l10n
  desktop-file-utils dpkg-dev python3 python3-pyatspi at-spi2-core dbus-daemon
  g++-mingw-w64-x86-64-posix
)

as_root() {
  if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi
}

install_packages() {
  local missing=()
  for p in "${DEB_PACKAGES[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
  done
  if [ "${#missing[@]}" -gt 0 ]; then
    echo "Устанавливаю пакеты: ${missing[*]}"
    as_root env DEBIAN_FRONTEND=noninteractive apt-get update -qq
    as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}"
  fi
}

# configure_and_build <build dir> <build type> <sanitize ON|OFF> [cmake options...]
configure_and_build() {
  local dir="$1" type="$2" sanitize="$3"
  shift 3
  if [ ! -f "$dir/build.ninja" ]; then
    cmake -S "$TOP" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE="$type" -DTARVISK_SANITIZE="$sanitize" "$@" >/dev/null
  fi
  cmake --build "$dir" ${BUILD_TARGETS:+--target $BUILD_TARGETS} -- -j"$(nproc)"
}
