#!/usr/bin/env bash
# Prepares what the Windows build needs on a Debian 12 machine: the mingw-w64 cross compiler and
# wine (Debian packages), and, built once for the mingw target into a cache folder, OpenSSL's
# static libraries (from Debian's own source package), Boost.URL and GoogleTest. Idempotent: a
# piece already built is reused. Prints nothing but progress; the cache folder is
# ${KAVRO_WINDOWS_DEPS:-$HOME/.cache/kavro-simulator-mcp/windows-deps}.
set -euo pipefail

DEPS="${KAVRO_WINDOWS_DEPS:-$HOME/.cache/kavro-simulator-mcp/windows-deps}"
CXX=x86_64-w64-mingw32-g++-posix
JOBS="$(nproc)"
SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO="sudo"
export DEBIAN_FRONTEND=noninteractive

packages=(g++-mingw-w64-x86-64-posix mingw-w64-tools wine wine64 dpkg-dev googletest)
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

# OpenSSL: Debian ships no mingw build, but its source package builds one.
if [ ! -f "$DEPS/openssl/lib/libssl.a" ]; then
  src_list=/etc/apt/sources.list.d/kavro-deb-src.sources
  if ! apt-get indextargets --format '$(CREATED_BY)' 2>/dev/null | grep -q '^Sources$'; then
    echo "windows-deps: adding the source entries of this machine's archive"
    # The same archives the machine installs from, as deb-src.
    sed -n '/^Types:/,/^$/p' /etc/apt/sources.list.d/debian.sources 2>/dev/null \
      | sed 's/^Types:.*/Types: deb-src/' | $SUDO tee "$src_list" >/dev/null
    if [ ! -s "$src_list" ]; then
      printf 'Types: deb-src\nURIs: http://deb.debian.org/debian\nSuites: bookworm bookworm-updates\nComponents: main\nSigned-By: /usr/share/keyrings/debian-archive-keyring.gpg\n\nTypes: deb-src\nURIs: http://deb.debian.org/debian-security\nSuites: bookworm-security\nComponents: main\nSigned-By: /usr/share/keyrings/debian-archive-keyring.gpg\n' \
        | $SUDO tee "$src_list" >/dev/null
    fi
    $SUDO apt-get update -qq
  fi
  work="$DEPS/openssl-src"
  rm -rf "$work" && mkdir -p "$work"
  # The newest version listed may have no source package behind it: try each, newest first.
  fetched=""
  for version in $(apt-cache showsrc openssl 2>/dev/null | sed -n 's/^Version: //p' | sort -Vr | uniq); do
    if (cd "$work" && apt-get source -qq "openssl=$version" >/dev/null 2>&1); then
      fetched="$version"
      break
    fi
    echo "windows-deps: openssl $version has no source package here; trying an older one"
  done
  [ -n "$fetched" ] || { echo "windows-deps: no openssl source package could be fetched" >&2; exit 1; }
  tree="$(find "$work" -mindepth 1 -maxdepth 1 -type d -name 'openssl-*' | head -n 1)"
  echo "windows-deps: building OpenSSL $fetched for mingw-w64 (about 2 minutes)"
  (cd "$tree" &&
    ./Configure mingw64 --cross-compile-prefix=x86_64-w64-mingw32- --prefix="$DEPS/openssl" \
      --libdir=lib no-shared no-tests -D_WIN32_WINNT=0x0A00 >/dev/null &&
    make -s -j"$JOBS" build_libs >/dev/null 2>&1 &&
    make -s install_dev >/dev/null 2>&1)
  rm -rf "$work"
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
