#!/usr/bin/env bash
# Builds in Release (build/, or $BUILD_DIR: the test command's build) and prints the end-to-end
# figures (against the stub simulator), the screenshot figures, the live view's figures (in the
# test host: headless Chromium and the npm packages of tests/conformance) and the micro
# benchmarks.
# BENCH_RUNS sets the number of end-to-end runs (default 3).
#   --quick  one short round of each, to see that every bench still runs (the test command's use)
set -euo pipefail
cd "$(dirname "$0")/.."
quick=0
case "${1:-}" in
  "") ;;
  --quick) quick=1 ;;
  *) echo "usage: bash scripts/bench.sh [--quick]" >&2; exit 2 ;;
esac
bash scripts/install-deps.sh --tests
build="$(realpath -m "${BUILD_DIR:-build}")"
BUILD_DIR=$build BUILD_TYPE=Release \
  BUILD_TARGETS="kavro-simulator-mcp kavro-simulator-stub kavro-bench kavro-screenshot-bench kavro-micro-bench" \
  bash scripts/build.sh -DKAVRO_BUILD_BENCH=ON >/dev/null
runs="${BENCH_RUNS:-3}"
screenshot_args=()
micro_time=0.2
if [ "$quick" = 1 ]; then runs=1; screenshot_args=(--quick); micro_time=0.001; fi
echo "== end to end (machine: $(nproc) cores, $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | xargs))"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
(cd "$work" && "$build/kavro-bench" "$build/kavro-simulator-mcp" "$runs")
echo
echo "== screenshots (the stub's window on a private Xvfb)"
"$build/kavro-screenshot-bench" "$build/kavro-simulator-mcp" "$build/kavro-simulator-stub" "${screenshot_args[@]}"
echo
echo "== the live view (the test host: headless Chromium, the stub's window on a private Xvfb)"
for folder in tests/conformance tests/official-conformance; do
  [ -d "$folder/node_modules" ] || (cd "$folder" && npm ci --no-audit --no-fund --loglevel=error)
done
(cd tests/conformance && bash ../../scripts/node.sh ../../bench/live_view_bench.mjs "$build/kavro-simulator-mcp" "${screenshot_args[@]}")
echo
echo "== recording (the stub's window on a private Xvfb, over Streamable HTTP)"
(cd tests/conformance && bash ../../scripts/node.sh ../../bench/recording_bench.mjs "$build/kavro-simulator-mcp" "${screenshot_args[@]}")
echo
echo "== a large recording read back (noise recorded to some 31 MB, over Streamable HTTP)"
(cd tests/conformance && bash ../../scripts/node.sh ../../bench/recording_read_bench.mjs "$build/kavro-simulator-mcp" "${screenshot_args[@]}")
echo
echo "== the screen in words (the stub's window on a private Xvfb: a walk over its tiles, read back)"
(cd tests/conformance && bash ../../scripts/node.sh ../../bench/screen_words_bench.mjs "$build/kavro-simulator-mcp" "${screenshot_args[@]}")
echo
echo "== micro benchmarks"
"$build/kavro-micro-bench" --benchmark_min_time="$micro_time"
