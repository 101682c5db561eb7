#!/usr/bin/env bash
# Cross-builds the server, the stub simulator and the Windows test executable with mingw-w64 into
# build-windows/ (BUILD_DIR to change). Prepares the dependencies first (scripts/windows-deps.sh).
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR="${BUILD_DIR:-build-windows}"
bash scripts/windows-deps.sh
cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/mingw-w64.cmake" >/dev/null
cmake --build "$BUILD_DIR"
x86_64-w64-mingw32-strip "$BUILD_DIR/kavro-simulator-mcp.exe" "$BUILD_DIR/kavro-simulator-stub.exe"
