#!/usr/bin/env bash
# Installs the Debian 12 packages that building the server, the stub and the demo needs; with
# --tests also what the test command needs (GoogleTest, Benchmark, clang for the fuzzers, Node.js).
# Idempotent: installs only what is missing, and runs apt-get update only when needed.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config ccache
  libboost1.81-dev libboost-url1.81-dev nlohmann-json3-dev libssl-dev openssl libstb-dev libxcb1-dev libxcb-composite0-dev libxcb-damage0-dev libxcb-shm0-dev zlib1g-dev
  libyuv-dev libturbojpeg0-dev libdeflate-dev
  ca-certificates procps dpkg-dev file
  xvfb  # the demo's display, on which the agent sees the stub's screen
)
if [ "${1:-}" = "--tests" ]; then
  # A reparenting window manager and a compositing manager, which the screenshot tests run the
  # stub's window under too (on Xvfb, which the demo installs already).
  packages+=(libgtest-dev libgmock-dev googletest libbenchmark-dev clang-14 libclang-rt-14-dev xauth openbox picom)
  # The browser the live view's test host renders the view in.
  packages+=(chromium)
  # Node.js and npm drive the external-client tests; the machine may already have a newer Node.
  command -v node >/dev/null 2>&1 || packages+=(nodejs)
  command -v npm >/dev/null 2>&1 || packages+=(npm)
fi

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi
SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO="sudo"
echo "install-deps: installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
