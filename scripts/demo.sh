#!/usr/bin/env bash
# The demo: builds the server, the stub simulator and the demo driver (nothing else, unoptimised:
# the fastest build that works) into build-demo/ and drives a scripted MCP session through them.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
BUILD_DIR="${DEMO_BUILD_DIR:-build-demo}" BUILD_TYPE="${DEMO_BUILD_TYPE:-Unoptimized}" \
  BUILD_TARGETS="kavro-simulator-mcp kavro-simulator-stub kavro-demo" \
  bash scripts/build.sh -DKAVRO_BUILD_TESTS=OFF >/dev/null
build_dir="$PWD/${DEMO_BUILD_DIR:-build-demo}"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
"$build_dir/kavro-demo" "$build_dir/kavro-simulator-mcp" "$build_dir/kavro-simulator-stub"
