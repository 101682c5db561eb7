#!/usr/bin/env bash
# Configures and builds into build/ (or $BUILD_DIR) with the given extra CMake options, through the
# compiler cache (scripts/compiler-cache.sh). BUILD_TYPE sets the build type (default Release);
# BUILD_TARGETS, a list of targets, builds only those.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/compiler-cache.sh
build_dir="${BUILD_DIR:-build}"
cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE="${BUILD_TYPE:-Release}" "${ccache_args[@]}" "$@" >/dev/null
targets=()
for target in ${BUILD_TARGETS:-}; do targets+=(--target "$target"); done
cmake --build "$build_dir" -j "$(nproc)" "${targets[@]}"
