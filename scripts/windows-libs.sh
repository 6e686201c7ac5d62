#!/usr/bin/env bash
# The libraries of the Windows build, cross-built with MinGW-w64 from Debian's
# own source packages. libimobiledevice and libusbmuxd are not among them:
# the Windows device plug-in speaks the phone's protocols itself. Each is built once into a folder of its own in the
# cache, named after the package and its version, and reused after that.
# Sourced by scripts/windows-build and scripts/windows-test.
set -euo pipefail

WIN_CACHE="${TARVISK_WINDOWS_CACHE:-$HOME/.cache/tarvisk-windows}"
WIN_HOST=x86_64-w64-mingw32
WIN_CC=$WIN_HOST-gcc-posix
WIN_CXX=$WIN_HOST-g++-posix
WIN_TOOLCHAIN="$TOP/cmake/windows-toolchain.cmake"
# The toolchain looks for libraries only under these roots.
export TARVISK_WINDOWS_ROOT="$WIN_CACHE"

WINDOWS_DEB_PACKAGES=(
  g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix mingw-w64-tools libz-mingw-w64-dev
  wine wine64 fonts-wine nsis dpkg-dev autoconf automake libtool libtool-bin qt6-base-dev-tools patch
  cmake ninja-build pkg-config perl python3 xvfb xauth xdotool fonts-dejavu-core qt6-translations-l10n ccache imagemagick
)

install_windows_packages() {
  DEB_PACKAGES=("${WINDOWS_DEB_PACKAGES[@]}")
  install_packages
}

# apt-get source needs a deb-src line; it is written for the archive the
# machine already uses, once.
ensure_source_lines() {
  if apt-get source --print-uris -qq zlib >/dev/null 2>&1; then return; fi
  local list=/etc/apt/sources.list.d/tarvisk-deb-src.sources
  echo "Добавляю строки deb-src ($list)"
  local uris
  # A machine may have no sources.list or no *.list file at all: grep's
  # complaint about a missing file must not end the script.
  uris="$( { grep -h -E '^(URIs:|deb )' /etc/apt/sources.list /etc/apt/sources.list.d/*.sources \
             /etc/apt/sources.list.d/*.list 2>/dev/null || true; } |
          grep -o 'https\?://[^ ]*debian[^ ]*' | sort -u)"
  {
    for uri in $uris; do
      local suites="bookworm bookworm-updates"
      case "$uri" in *security*) suites="bookworm-security" ;; esac
      printf 'Types: deb-src\nURIs: %s\nSuites: %s\nComponents: main\nSigned-By: /usr/share/keyrings/debian-archive-keyring.gpg\n\n' "$uri" "$suites"
    done
  } | as_root tee "$list" >/dev/null
  as_root env DEBIAN_FRONTEND=noninteractive apt-get update -qq
}

# source_version NAME: the version of NAME's source this machine builds: the
# newest the archive really serves (a security update's index can name a
# version a mirror does not hold yet), chosen once and remembered.
source_version() {
  local name="$1" chosen="$WIN_CACHE/src/$1.version"
  if [ -s "$chosen" ]; then cat "$chosen"; return; fi
  mkdir -p "$WIN_CACHE/src"
  local version
  for version in $(apt-cache showsrc --only-source "$name" | sed -n 's/^Version: //p' | sort -r -V -u); do
    local dir="$WIN_CACHE/src/$name-$version"
    rm -rf "$dir" && mkdir -p "$dir"
    if (cd "$dir" && apt-get source -qq "$name=$version" >"$dir.log" 2>&1); then
      touch "$dir/.unpacked"
      echo "$version" >"$chosen"
      echo "$version"
      return
    fi
    rm -rf "$dir"
  done
  return 1
}

# unpacked_source NAME VERSION: the unpacked source folder.
unpacked_source() {
  local dir="$WIN_CACHE/src/$1-$2"
  [ -f "$dir/.unpacked" ] || source_version "$1" >/dev/null
  find "$dir" -mindepth 1 -maxdepth 1 -type d | head -n1
}

# The prefixes already built, for the next library's configure.
prefix_of() { echo "$WIN_CACHE/$1"; }
PREFIXES=()
pkg_config_env() {
  local paths=()
  for p in "${PREFIXES[@]}"; do paths+=("$p/lib/pkgconfig"); done
  paths+=("/usr/$WIN_HOST/lib/pkgconfig")
  local IFS=:
  echo "${paths[*]}"
}

# Our changes to a library's source, in packaging/windows/patches/NAME/:
# what they are, as one short digest ("" for none).
patches_of() { ls "$TOP/packaging/windows/patches/$1"/*.patch 2>/dev/null || true; }
patch_stamp() {
  local files
  files="$(patches_of "$1")"
  [ -n "$files" ] && cat $files | sha256sum | cut -c1-16 || true
}

# Applies NAME's patches to SOURCE once (a patch already in place is left).
apply_patches() {
  local name="$1" source="$2" file
  for file in $(patches_of "$name"); do
    patch -d "$source" -p1 -R --dry-run -s -f <"$file" >/dev/null 2>&1 && continue
    patch -d "$source" -p1 -s -f <"$file"
  done
}

# with_library NAME RECIPE: builds NAME with RECIPE SOURCE PREFIX unless the
# cache holds it built from the same source and patches. A build folder of
# the same version is kept, so a new patch rebuilds only what it touches.
with_library() {
  local name="$1" recipe="$2" version stamp
  version="$(source_version "$name")"
  [ -n "$version" ] || { echo "Нет исходного пакета $name." >&2; return 1; }
  local prefix="$WIN_CACHE/$name-$version"
  PREFIXES+=("$prefix")
  stamp="$(patch_stamp "$name")"
  if [ -f "$prefix/.built" ] && [ "$(cat "$prefix/.built")" = "$stamp" ]; then return; fi
  local source started=$SECONDS
  source="$(unpacked_source "$name" "$version")"
  apply_patches "$name" "$source"
  echo "== windows: собираю $name $version"
  local build="$WIN_CACHE/build/$name"
  [ -f "$build/.version" ] && [ "$(cat "$build/.version")" = "$version" ] || rm -rf "$build"
  rm -rf "$prefix"
  mkdir -p "$prefix" "$build"
  echo "$version" >"$build/.version"
  local log="$WIN_CACHE/build/$name.log"
  if ! (cd "$WIN_CACHE/build/$name" && "$recipe" "$source" "$prefix") >"$log" 2>&1; then
    tail -n 40 "$log" >&2
    echo "Не удалось собрать $name для Windows (журнал: $log)." >&2
    return 1
  fi
  echo "$stamp" >"$prefix/.built"
  echo "   $name: $((SECONDS - started)) с"
}

autotools_cross() {
  local source="$1" prefix="$2"
  shift 2
  (cd "$source" && { [ -x configure ] || NOCONFIGURE=1 ./autogen.sh || autoreconf -fi; })
  PKG_CONFIG_LIBDIR="$(pkg_config_env)" PKG_CONFIG_PATH="" \
    "$source/configure" --host=$WIN_HOST --prefix="$prefix" CC=$WIN_CC CXX=$WIN_CXX \
    --enable-shared --disable-static "$@"
}

cmake_cross() {
  local source="$1" prefix="$2"
  shift 2
  local IFS_SAVE="$IFS" prefixes
  IFS=';'; prefixes="${PREFIXES[*]}"; IFS="$IFS_SAVE"
  cmake -S "$source" -B . -G Ninja -DCMAKE_TOOLCHAIN_FILE="$WIN_TOOLCHAIN" -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_INSTALL_PREFIX="$prefix" -DCMAKE_PREFIX_PATH="$prefixes" "$@"
  cmake --build . -- -j"$(nproc)"
  cmake --install .
}

recipe_qt6_base() {
  local source="$1" prefix="$2"
  # Only what the program loads: Core, Gui, Widgets, the Windows platform
  # plug-in and the image and style plug-ins that come with them. A build
  # folder configured before is built again as it is.
  [ -f build.ninja ] || "$source/configure" -prefix "$prefix" -release -nomake examples -nomake tests \
    -no-opengl -no-dbus -no-icu -no-feature-sql -no-feature-network -no-feature-xml \
    -no-feature-printsupport -no-feature-concurrent -no-feature-testlib -no-feature-tabletevent \
    -qt-zlib -qt-libpng -qt-libjpeg -qt-freetype -qt-harfbuzz -qt-pcre -no-pch \
    -- -G Ninja -DCMAKE_TOOLCHAIN_FILE="$WIN_TOOLCHAIN" \
    -DQT_HOST_PATH=/usr -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake
  cmake --build . -- -j"$(nproc)"
  cmake --install .
}

recipe_openssl() {
  local source="$1" prefix="$2"
  "$source/Configure" mingw64 --cross-compile-prefix=$WIN_HOST- --prefix="$prefix" --libdir=lib \
    shared no-tests no-engine no-legacy CC=gcc-posix CXX=g++-posix
  make -j"$(nproc)" build_libs >/dev/null
  make install_dev install_runtime_libs >/dev/null
}

recipe_libplist() {
  autotools_cross "$1" "$2" --without-cython
  make -j"$(nproc)" -C libcnary && make -j"$(nproc)" -C src && make -C src install && make install-pkgconfigDATA
  make -C include install
}

recipe_libzip() {
  cmake_cross "$1" "$2" -DENABLE_BZIP2=OFF -DENABLE_LZMA=OFF -DENABLE_ZSTD=OFF -DENABLE_OPENSSL=OFF \
    -DENABLE_GNUTLS=OFF -DENABLE_MBEDTLS=OFF -DBUILD_TOOLS=OFF -DBUILD_REGRESS=OFF -DBUILD_EXAMPLES=OFF \
    -DBUILD_DOC=OFF
}

recipe_curl() {
  cmake_cross "$1" "$2" -DCURL_USE_OPENSSL=ON -DBUILD_CURL_EXE=OFF -DBUILD_TESTING=OFF -DHTTP_ONLY=ON \
    -DCURL_USE_LIBSSH2=OFF -DUSE_LIBIDN2=OFF -DUSE_NGHTTP2=OFF -DCURL_BROTLI=OFF -DCURL_ZSTD=OFF \
    -DCURL_USE_LIBPSL=OFF -DENABLE_MANUAL=OFF -DCURL_DISABLE_LDAP=ON
}

recipe_googletest() {
  cmake_cross "$1" "$2" -DBUILD_GMOCK=ON -Dgtest_disable_pthreads=OFF
}

# ICU for case folding only: a build for this machine makes the data tools a
# cross build of ICU needs; the program links the common library.
recipe_icu() {
  local source="$1/source" prefix="$2"
  mkdir -p native cross
  (cd native && "$source/configure" --disable-tests --disable-samples --disable-extras --disable-icuio \
     --disable-layoutex >/dev/null && make -j"$(nproc)" >/dev/null)
  (cd cross && "$source/configure" --host=$WIN_HOST --prefix="$prefix" --with-cross-build="$PWD/../native" \
     --disable-tests --disable-samples --disable-extras --disable-icuio --disable-layoutex --disable-tools \
     --enable-shared --disable-static CC=$WIN_CC CXX=$WIN_CXX && make -j"$(nproc)" && make install)
}

# cpp-httplib, for the tests and the stand-ins: Debian's binary package
# splits it into a shared library; its source is the one header.
recipe_cpp_httplib() {
  local source="$1" prefix="$2"
  mkdir -p "$prefix/include" "$prefix/lib/pkgconfig"
  cp "$source/httplib.h" "$prefix/include/"
  cat >"$prefix/lib/pkgconfig/cpp-httplib.pc" <<PC
prefix=$prefix
Name: cpp-httplib
Description: HTTP and HTTPS in one header
Version: ${source##*-}
Requires: openssl
Libs: -lws2_32 -lcrypt32
Cflags: -I\${prefix}/include -DCPPHTTPLIB_OPENSSL_SUPPORT
PC
}

# The libraries that are headers only (the JSON library, spdlog and fmt) are
# the same for every system: the build machine's own, from Debian's
# packages, offered to the Windows build in a folder of their own.
stage_header_libraries() {
  local prefix="$WIN_CACHE/headers"
  rm -rf "$prefix" && mkdir -p "$prefix/include" "$prefix/share/cmake"
  for name in nlohmann spdlog fmt; do ln -s "/usr/include/$name" "$prefix/include/$name"; done
  cp -r /usr/share/cmake/nlohmann_json "$prefix/share/cmake/"
  PREFIXES+=("$prefix")
}

# All of them, in the order they depend on each other.
build_windows_libraries() {
  mkdir -p "$WIN_CACHE"
  with_library qt6-base recipe_qt6_base
  with_library openssl recipe_openssl
  with_library libplist recipe_libplist
  with_library libzip recipe_libzip
  with_library curl recipe_curl
  with_library icu recipe_icu
  with_library googletest recipe_googletest
  with_library cpp-httplib recipe_cpp_httplib
  stage_header_libraries
}

# The folders holding the DLLs of the built libraries and of MinGW's runtime,
# where Wine and the installer find what the programs import.
runtime_folders() {
  local folders=("/usr/lib/gcc/$WIN_HOST/12-posix" "/usr/$WIN_HOST/lib")
  for p in "${PREFIXES[@]}"; do
    [ -d "$p/bin" ] && folders+=("$p/bin")
    [ -d "$p/lib" ] && folders+=("$p/lib")
  done
  local IFS=';'
  echo "${folders[*]}"
}

# stage_imports FOLDER: copies in every DLL the executables and DLLs in
# FOLDER import, and theirs in turn, from runtime_folders.
stage_imports() {
  local folder="$1" changed=1
  local IFS_SAVE="$IFS"
  IFS=';' read -r -a search <<<"$(runtime_folders)"
  IFS="$IFS_SAVE"
  while [ "$changed" = 1 ]; do
    changed=0
    while read -r dll; do
      [ -e "$folder/$dll" ] && continue
      for dir in "${search[@]}"; do
        local found
        found="$(find "$dir" -maxdepth 1 -iname "$dll" | head -n1)"
        if [ -n "$found" ]; then
          cp "$found" "$folder/$dll"
          changed=1
          break
        fi
      done
    done < <(find "$folder" -iname '*.exe' -o -iname '*.dll' | xargs $WIN_HOST-objdump -p 2>/dev/null |
             sed -n 's/^\s*DLL Name: //p' | sort -u)
  done
}
