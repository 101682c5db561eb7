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
xvfb=""
trap '[ -n "$xvfb" ] && kill "$xvfb" 2>/dev/null; rm -rf "$work"' EXIT
# The demo gets a private display (Xvfb, which install-deps.sh installs): the stub shows its screen
# there and the demo takes screenshots of it (saved as build-demo/demo-screenshot.png).
. scripts/private-display.sh
if command -v Xvfb >/dev/null 2>&1; then start_private_display 120 160 || true; fi
cd "$work"
"$build_dir/kavro-demo" "$build_dir/kavro-simulator-mcp" "$build_dir/kavro-simulator-stub" "$build_dir/demo-screenshot.png"
