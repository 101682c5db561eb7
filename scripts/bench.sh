#!/usr/bin/env bash
# Builds in Release (build/, or $BUILD_DIR: the test command's build) and prints the end-to-end
# figures (against the stub simulator) and the micro benchmarks. BENCH_RUNS sets the number of
# end-to-end runs (default 3).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh --tests
build="${BUILD_DIR:-build}"
BUILD_DIR=$build BUILD_TYPE=Release \
  BUILD_TARGETS="kavro-simulator-mcp kavro-simulator-stub kavro-bench kavro-screenshot-bench kavro-micro-bench" \
  bash scripts/build.sh -DKAVRO_BUILD_BENCH=ON >/dev/null
echo "== end to end (machine: $(nproc) cores, $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | xargs))"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
(cd "$work" && "$OLDPWD/$build/kavro-bench" "$OLDPWD/$build/kavro-simulator-mcp" "${BENCH_RUNS:-3}")
echo
echo "== screenshots (the stub's window on a private Xvfb)"
"$build/kavro-screenshot-bench" "$build/kavro-simulator-mcp" "$build/kavro-simulator-stub"
echo
echo "== micro benchmarks"
"$build/kavro-micro-bench" --benchmark_min_time=0.2
