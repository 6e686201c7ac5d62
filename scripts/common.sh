#!/usr/bin/env bash
# Shared by scripts/run and scripts/test: Debian packages, configure, build.
set -euo pipefail

TOP="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"

DEB_PACKAGES=(
  build-essential cmake ninja-build pkg-config ccache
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

# Compiler results are kept between builds and between clones of the tree
# (paths inside the tree count as relative), so a fresh clone compiles only
# what differs from a build this machine has already done.
export CCACHE_BASEDIR="$TOP" CCACHE_NOHASHDIR=1
export CCACHE_SLOPPINESS="pch_defines,time_macros,include_file_mtime,include_file_ctime"
export CCACHE_MAXSIZE="${CCACHE_MAXSIZE:-8G}"

# How many compilers run at once: every core unless TARVISK_JOBS says fewer.
build_jobs() { echo "${TARVISK_JOBS:-$(nproc)}"; }

# configure_and_build <build dir> <build type> <sanitize ON|OFF> [cmake options...]
configure_and_build() {
  local dir="$1" type="$2" sanitize="$3"
  shift 3
  if [ ! -f "$dir/build.ninja" ] || ! grep -q '^CMAKE_CXX_COMPILER_LAUNCHER:.*ccache' "$dir/CMakeCache.txt"; then
    cmake -S "$TOP" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE="$type" -DTARVISK_SANITIZE="$sanitize" \
      -DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache "$@" >/dev/null
  fi
  cmake --build "$dir" ${BUILD_TARGETS:+--target $BUILD_TARGETS} -- -j"$(build_jobs)"
}
