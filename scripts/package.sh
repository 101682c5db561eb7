#!/usr/bin/env bash
# Builds the packages a user installs, from the Release build in build/ (or $BUILD_DIR; the one the
# test command also tests), into dist/:
#   kavro-simulator-mcp_<version>_amd64.deb           (CPack; `dpkg -i`)
#   kavro-simulator-mcp-<version>.tgz                  (npm launcher, for `npx -y kavro-simulator-mcp`)
#   kavro-simulator-mcp-linux-x64-<version>.tgz        (npm platform package with the binary)
#   kavro-simulator-mcp-win32-x64-<version>.tgz        (when build-windows/ holds the Windows build)
#   kavro-simulator-mcp-<version>.mcpb                 (MCP Bundle for desktop hosts: the Linux binary,
#                                                       and the Windows one when built; packed and
#                                                       validated by the official mcpb tool)
# Nothing is published; the tarballs install with `npm install ./file.tgz`, the bundle by opening it
# in a desktop host.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
build="${BUILD_DIR:-build}"
BUILD_DIR=$build BUILD_TYPE=Release BUILD_TARGETS="kavro-simulator-mcp kavro-simulator-stub" \
  bash scripts/build.sh >/dev/null
version=$(sed -n 's/^project(kavro-simulator-mcp VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)

rm -rf dist && mkdir -p dist
(cd "$build" && cpack -G DEB -B "$OLDPWD/dist" >/dev/null)
rm -rf dist/_CPack_Packages

stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
cmake --install "$build" --prefix "$stage/install" --strip >/dev/null

# The launcher: a small Node script that finds the platform package of the machine.
launcher="$stage/npm/kavro-simulator-mcp"
mkdir -p "$launcher"
cp -r packaging/npm/kavro-simulator-mcp/bin "$launcher/"
cp README.md LICENSE "$launcher/"
sed "s/@PROJECT_VERSION@/$version/g" packaging/npm/kavro-simulator-mcp/package.json.in > "$launcher/package.json"

# One platform package per native build: its binary and the os/cpu fields that select it.
platform_package() {  # platform arch binary
  local dir="$stage/npm/$1-$2"
  mkdir -p "$dir/bin"
  cp "$3" "$dir/bin/"
  cp LICENSE "$dir/"
  sed -e "s/@PROJECT_VERSION@/$version/g" -e "s/@NPM_PLATFORM@/$1/g" -e "s/@NPM_ARCH@/$2/g" \
    packaging/npm/platform/package.json.in > "$dir/package.json"
  (cd "$dir" && npm pack --silent --pack-destination "$OLDPWD/dist" >/dev/null)
}
platform_package linux x64 "$stage/install/bin/kavro-simulator-mcp"
if [ -f build-windows/kavro-simulator-mcp.exe ]; then
  platform_package win32 x64 build-windows/kavro-simulator-mcp.exe
fi
(cd "$launcher" && npm pack --silent --pack-destination "$OLDPWD/dist" >/dev/null)

# The desktop bundle: the server for each platform built, the manifest made from the catalogue
# document, the icon and the licence; the official tool (pinned in packaging/mcpb) checks and packs.
[ -x packaging/mcpb/node_modules/.bin/mcpb ] ||
  (cd packaging/mcpb && npm ci --no-audit --no-fund --loglevel=error >/dev/null)
bundle="$stage/mcpb"
platforms=(linux)
mkdir -p "$bundle/server/linux"
cp "$stage/install/bin/kavro-simulator-mcp" "$bundle/server/linux/"
if [ -f build-windows/kavro-simulator-mcp.exe ]; then
  mkdir -p "$bundle/server/win32"
  cp build-windows/kavro-simulator-mcp.exe "$bundle/server/win32/"
  platforms+=(win32)
fi
cp packaging/mcpb/icon.png LICENSE "$bundle/"
node packaging/mcpb/manifest.mjs "$version" README.md tests/unit/data/catalogue.json "${platforms[@]}" \
  > "$bundle/manifest.json"
packaging/mcpb/node_modules/.bin/mcpb validate "$bundle/manifest.json" >/dev/null
packaging/mcpb/node_modules/.bin/mcpb pack "$bundle" "dist/kavro-simulator-mcp-$version.mcpb" >/dev/null
ls -l dist
