#!/usr/bin/env bash
# Installs the Debian 12 packages that building the server, the stub and the demo needs; with
# --tests also what the test command needs: what the tests are compiled with (GoogleTest,
# Benchmark), which --test-build installs alone, and what they run with (clang for the fuzzers,
# a window manager, a browser, Node.js).
# Debian's libwebm package has no muxer headers: its source package's tree is unpacked into
# ${KAVRO_LIBWEBM_SOURCE:-$HOME/.cache/kavro-simulator-mcp/libwebm}, which the build compiles.
# Idempotent: installs only what is missing, and runs apt-get update only when needed.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config ccache
  libboost1.81-dev libboost-url1.81-dev nlohmann-json3-dev libssl-dev openssl libstb-dev libxcb1-dev libxcb-composite0-dev libxcb-damage0-dev libxcb-shm0-dev zlib1g-dev
  libyuv-dev libturbojpeg0-dev libdeflate-dev
  libvpx-dev fonts-dejavu-core  # recordings: the VP8 encoder, and the captions' font (built in)
  ca-certificates procps dpkg-dev file
  xvfb  # the demo's display, on which the agent sees the stub's screen
  libtesseract5 tesseract-ocr-eng  # the screen read in words (loaded at run time, as libxcb is)
)
case "${1:-}" in
  "") ;;
  --test-build | --tests)
    packages+=(libgtest-dev libgmock-dev googletest libbenchmark-dev)
    if [ "$1" = "--tests" ]; then
      # A reparenting window manager and a compositing manager, which the screenshot tests run the
      # stub's window under too (on Xvfb, which the demo installs already).
      packages+=(clang-14 libclang-rt-14-dev xauth openbox picom)
      # The browser the live view's test host renders the view in.
      packages+=(chromium)
      # Node.js and npm drive the external-client tests; the machine may already have a newer Node.
      command -v node >/dev/null 2>&1 || packages+=(nodejs)
      command -v npm >/dev/null 2>&1 || packages+=(npm)
    fi
    ;;
  *) echo "usage: bash scripts/install-deps.sh [--test-build | --tests]" >&2; exit 2 ;;
esac

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO="sudo"
export DEBIAN_FRONTEND=noninteractive
if [ ${#missing[@]} -gt 0 ]; then
  echo "install-deps: installing ${missing[*]}"
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

webm="${KAVRO_LIBWEBM_SOURCE:-$HOME/.cache/kavro-simulator-mcp/libwebm}"
if [ ! -f "$webm/mkvmuxer/mkvmuxer.cc" ]; then
  . "$(dirname "$0")/debian-source.sh"
  echo "install-deps: unpacking libwebm's source package into $webm"
  tree="$(fetch_source libwebm "$webm.fetch")"
  rm -rf "$webm" && mkdir -p "$(dirname "$webm")" && mv "$tree" "$webm" && rm -rf "$webm.fetch"
fi
