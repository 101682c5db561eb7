#!/usr/bin/env bash
# Prepares what the Windows build needs on a Debian 12 machine: the mingw-w64 cross compiler and
# wine (Debian packages), and, built once for the mingw target into a cache folder, the static
# libraries of OpenSSL and of the picture libraries (libyuv, libjpeg-turbo, libdeflate: each from
# Debian's own source package, the versions the Linux build links), Boost.URL and GoogleTest.
# Idempotent: a piece already built is reused. Prints nothing but progress; the cache folder is
# ${KAVRO_WINDOWS_DEPS:-$HOME/.cache/kavro-simulator-mcp/windows-deps}.
set -euo pipefail

DEPS="${KAVRO_WINDOWS_DEPS:-$HOME/.cache/kavro-simulator-mcp/windows-deps}"
CXX=x86_64-w64-mingw32-g++-posix
JOBS="$(nproc)"
SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO="sudo"
export DEBIAN_FRONTEND=noninteractive

packages=(g++-mingw-w64-x86-64-posix mingw-w64-tools libz-mingw-w64-dev wine wine64 dpkg-dev googletest nasm)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "windows-deps: installing ${missing[*]}"
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

mkdir -p "$DEPS/include" "$DEPS/lib"
# Boost and nlohmann/json are header-only for this build (Boost.URL aside): the mingw compiler
# reads Debian's headers through links, never the rest of /usr/include.
ln -sfn /usr/include/boost "$DEPS/include/boost"
ln -sfn /usr/include/nlohmann "$DEPS/include/nlohmann"

# Debian ships no mingw builds of these libraries, but their source packages build them. The
# source entries are those of the archives the machine installs from.
# Both run inside fetch_source, whose standard output is the tree's path: messages go to standard
# error.
ensure_source_entries() {
  apt-get indextargets --format '$(CREATED_BY)' 2>/dev/null | grep -q '^Sources$' && return 0
  local src_list=/etc/apt/sources.list.d/kavro-deb-src.sources
  echo "windows-deps: adding the source entries of this machine's archive" >&2
  sed -n '/^Types:/,/^$/p' /etc/apt/sources.list.d/debian.sources 2>/dev/null \
    | sed 's/^Types:.*/Types: deb-src/' | $SUDO tee "$src_list" >/dev/null
  if [ ! -s "$src_list" ]; then
    printf 'Types: deb-src\nURIs: http://deb.debian.org/debian\nSuites: bookworm bookworm-updates\nComponents: main\nSigned-By: /usr/share/keyrings/debian-archive-keyring.gpg\n\nTypes: deb-src\nURIs: http://deb.debian.org/debian-security\nSuites: bookworm-security\nComponents: main\nSigned-By: /usr/share/keyrings/debian-archive-keyring.gpg\n' \
      | $SUDO tee "$src_list" >/dev/null
  fi
  $SUDO apt-get update -qq >&2
}
# fetch_source PACKAGE FOLDER: the package's source tree, unpacked with Debian's patches, into a
# new FOLDER; prints the tree's path. The newest version listed may have no source package behind
# it: each is tried, newest first.
fetch_source() {
  local package="$1" work="$2" version
  ensure_source_entries
  rm -rf "$work" && mkdir -p "$work"
  for version in $(apt-cache showsrc "$package" 2>/dev/null | sed -n 's/^Version: //p' | sort -Vr | uniq); do
    if (cd "$work" && apt-get source -qq "$package=$version" >/dev/null 2>&1); then
      find "$work" -mindepth 1 -maxdepth 1 -type d | head -n 1
      return 0
    fi
    echo "windows-deps: $package $version has no source package here; trying an older one" >&2
  done
  echo "windows-deps: no $package source package could be fetched" >&2
  return 1
}
cross_cmake=(-G Ninja -Wno-dev --no-warn-unused-cli -DCMAKE_BUILD_TYPE=Release -DCMAKE_SYSTEM_NAME=Windows -DCMAKE_SYSTEM_PROCESSOR=AMD64
  -DCMAKE_C_COMPILER=x86_64-w64-mingw32-gcc-posix -DCMAKE_CXX_COMPILER=$CXX
  -DCMAKE_RC_COMPILER=x86_64-w64-mingw32-windres)

if [ ! -f "$DEPS/openssl/lib/libssl.a" ]; then
  tree="$(fetch_source openssl "$DEPS/openssl-src")"
  echo "windows-deps: building OpenSSL for mingw-w64 (about 2 minutes)"
  (cd "$tree" &&
    ./Configure mingw64 --cross-compile-prefix=x86_64-w64-mingw32- --prefix="$DEPS/openssl" \
      --libdir=lib no-shared no-tests -D_WIN32_WINNT=0x0A00 >/dev/null &&
    make -s -j"$JOBS" build_libs >/dev/null 2>&1 &&
    make -s install_dev >/dev/null 2>&1)
  rm -rf "$DEPS/openssl-src"
fi

# The picture libraries: libyuv scales, libjpeg-turbo (with its vector code, assembled by nasm)
# encodes JPEG, libdeflate compresses PNG.
if [ ! -f "$DEPS/pictures/lib/libyuv.a" ]; then
  tree="$(fetch_source libyuv "$DEPS/libyuv-src")"
  echo "windows-deps: building libyuv for mingw-w64"
  cmake -S "$tree" -B "$DEPS/libyuv-src/build" "${cross_cmake[@]}" -DCMAKE_DISABLE_FIND_PACKAGE_JPEG=ON >/dev/null
  cmake --build "$DEPS/libyuv-src/build" -j "$JOBS" --target yuv >/dev/null
  mkdir -p "$DEPS/pictures/lib" "$DEPS/pictures/include"
  cp -r "$tree/include/." "$DEPS/pictures/include/"
  cp "$DEPS/libyuv-src/build/libyuv.a" "$DEPS/pictures/lib/libyuv.a"
  rm -rf "$DEPS/libyuv-src"
fi
if [ ! -f "$DEPS/pictures/lib/libturbojpeg.a" ]; then
  tree="$(fetch_source libjpeg-turbo "$DEPS/jpeg-src")"
  echo "windows-deps: building libjpeg-turbo for mingw-w64"
  cmake -S "$tree" -B "$DEPS/jpeg-src/build" "${cross_cmake[@]}" -DENABLE_SHARED=OFF -DENABLE_STATIC=ON \
    -DWITH_TURBOJPEG=ON -DREQUIRE_SIMD=ON -DCMAKE_INSTALL_PREFIX="$DEPS/jpeg-src/install" >/dev/null
  cmake --build "$DEPS/jpeg-src/build" -j "$JOBS" --target turbojpeg-static >/dev/null
  mkdir -p "$DEPS/pictures/lib" "$DEPS/pictures/include"
  cp "$tree/turbojpeg.h" "$DEPS/pictures/include/"
  cp "$DEPS/jpeg-src/build/libturbojpeg.a" "$DEPS/pictures/lib/libturbojpeg.a"
  rm -rf "$DEPS/jpeg-src"
fi
if [ ! -f "$DEPS/pictures/lib/libdeflate.a" ]; then
  tree="$(fetch_source libdeflate "$DEPS/deflate-src")"
  echo "windows-deps: building libdeflate for mingw-w64"
  make -s -C "$tree" -j "$JOBS" CC=x86_64-w64-mingw32-gcc-posix AR=x86_64-w64-mingw32-ar libdeflatestatic.lib >/dev/null
  mkdir -p "$DEPS/pictures/lib" "$DEPS/pictures/include"
  cp "$tree/libdeflate.h" "$DEPS/pictures/include/"
  cp "$tree/libdeflatestatic.lib" "$DEPS/pictures/lib/libdeflate.a"
  rm -rf "$DEPS/deflate-src"
fi

# Boost.URL, compiled from its single-file source.
if [ ! -f "$DEPS/lib/libboost_url.a" ]; then
  echo "windows-deps: building Boost.URL for mingw-w64"
  tmp="$(mktemp -d)"
  printf '#include <boost/url/src.hpp>\n' >"$tmp/url.cpp"
  $CXX -std=c++20 -O2 -D_WIN32_WINNT=0x0A00 -DBOOST_URL_NO_LIB -I"$DEPS/include" -c "$tmp/url.cpp" -o "$tmp/url.o"
  x86_64-w64-mingw32-ar rcs "$DEPS/lib/libboost_url.a" "$tmp/url.o"
  rm -rf "$tmp"
fi

# GoogleTest and GoogleMock, from Debian's source copy.
if [ ! -f "$DEPS/gtest/lib/libgtest.a" ]; then
  echo "windows-deps: building GoogleTest for mingw-w64"
  tmp="$(mktemp -d)"
  cmake -S /usr/src/googletest -B "$tmp" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_SYSTEM_NAME=Windows -DCMAKE_CXX_COMPILER=$CXX -DCMAKE_C_COMPILER=x86_64-w64-mingw32-gcc-posix \
    -DCMAKE_INSTALL_PREFIX="$DEPS/gtest" -Dgtest_disable_pthreads=OFF >/dev/null
  cmake --build "$tmp" >/dev/null
  cmake --install "$tmp" >/dev/null
  rm -rf "$tmp"
fi
echo "windows-deps: ready in $DEPS"
