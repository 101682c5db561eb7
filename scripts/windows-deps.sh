#!/usr/bin/env bash
# Prepares what the Windows build needs on a Debian 12 machine: the mingw-w64 cross compiler and
# wine (Debian packages), and, built once for the mingw target into a cache folder, the static
# libraries of OpenSSL, of the picture libraries (libyuv, libjpeg-turbo, libdeflate) and of libvpx (each from
# Debian's own source package, the versions the Linux build links), Boost.URL and GoogleTest.
# Idempotent: a piece already built is reused. Prints nothing but progress; the cache folder is
# ${KAVRO_WINDOWS_DEPS:-$HOME/.cache/kavro-simulator-mcp/windows-deps}. --packages installs the
# Debian packages and stops.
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
[ "${1:-}" = "--packages" ] && exit 0

mkdir -p "$DEPS/include" "$DEPS/lib"
# Boost and nlohmann/json are header-only for this build (Boost.URL aside): the mingw compiler
# reads Debian's headers through links, never the rest of /usr/include.
ln -sfn /usr/include/boost "$DEPS/include/boost"
ln -sfn /usr/include/nlohmann "$DEPS/include/nlohmann"

# Debian ships no mingw builds of these libraries, but their source packages build them.
. "$(dirname "$0")/debian-source.sh"
cross_cmake=(-G Ninja -Wno-dev --no-warn-unused-cli -DCMAKE_BUILD_TYPE=Release -DCMAKE_SYSTEM_NAME=Windows -DCMAKE_SYSTEM_PROCESSOR=AMD64
  -DCMAKE_C_COMPILER=x86_64-w64-mingw32-gcc-posix -DCMAKE_CXX_COMPILER=$CXX
  -DCMAKE_RC_COMPILER=x86_64-w64-mingw32-windres)

if [ ! -f "$DEPS/openssl/lib/libssl.a" ]; then
  tree="$(fetch_source openssl "$DEPS/openssl-src")"
  echo "windows-deps: building OpenSSL for mingw-w64 (about 3 minutes)"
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
# libvpx, for the recordings (and the tests that play them): VP8 alone, its vector code assembled
# by nasm.
if [ ! -f "$DEPS/video/lib/libvpx.a" ]; then
  tree="$(fetch_source libvpx "$DEPS/vpx-src")"
  echo "windows-deps: building libvpx for mingw-w64 (about 3 minutes)"
  (cd "$tree" && CROSS=x86_64-w64-mingw32- ./configure --target=x86_64-win64-gcc --as=nasm --prefix="$DEPS/video" \
    --disable-vp9 --disable-examples --disable-tools --disable-docs --disable-unit-tests \
    --enable-static --disable-shared >/dev/null &&
    make -s -j"$JOBS" >/dev/null 2>&1 && make -s install >/dev/null 2>&1)
  rm -rf "$DEPS/vpx-src"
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
