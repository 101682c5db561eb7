#!/usr/bin/env bash
# The demo: builds the server and drives a scripted MCP session through it.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
bash scripts/build.sh >/dev/null
build_dir="${BUILD_DIR:-build}"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
"$OLDPWD/$build_dir/kavro-demo" "$OLDPWD/$build_dir/kavro-simulator-mcp" "$OLDPWD/$build_dir/kavro-simulator-stub"
