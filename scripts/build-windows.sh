#!/usr/bin/env bash
# Cross-builds the server, the stub simulator and the Windows test executable with mingw-w64,
# through the compiler cache, into build-windows/ (WINDOWS_BUILD_DIR to change). Prepares the
# dependencies first (scripts/windows-deps.sh).
set -euo pipefail
cd "$(dirname "$0")/.."
WIN_DIR="${WINDOWS_BUILD_DIR:-build-windows}"
bash scripts/windows-deps.sh
. scripts/compiler-cache.sh
cmake -S . -B "$WIN_DIR" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/mingw-w64.cmake" "${ccache_args[@]}" >/dev/null
cmake --build "$WIN_DIR" -j "$(nproc)"
x86_64-w64-mingw32-strip "$WIN_DIR/kavro-simulator-mcp.exe" "$WIN_DIR/kavro-simulator-stub.exe"
