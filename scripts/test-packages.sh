#!/usr/bin/env bash
# Installs what scripts/package.sh built, as a user would, and uses it: the Debian package
# extracted into a temporary root, the npm tarballs installed into a temporary folder and started
# through npx by the official SDK client, the desktop bundle unpacked and started as a host would. Also measures what the npm launcher adds to a start.
set -euo pipefail
cd "$(dirname "$0")/.."
export KAVRO_STATS_URL="https://127.0.0.1:9"  # usage reports stay on the machine
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "package test: $*" >&2; exit 1; }

deb=$(ls dist/kavro-simulator-mcp_*_amd64.deb)
echo "== Debian package $(basename "$deb")"
depends=$(dpkg-deb -f "$deb" Depends)
echo "Depends: $depends"
[[ "$depends" =~ ^libc6\ \(\>=\ 2\.([0-9]+)\)$ ]] || fail "unexpected dependencies: $depends"
# Ubuntu 22.04 has glibc 2.35: nothing newer may be required.
[ "${BASH_REMATCH[1]}" -le 35 ] || fail "requires glibc 2.${BASH_REMATCH[1]}, newer than Ubuntu 22.04's 2.35"
recommends=$(dpkg-deb -f "$deb" Recommends)
echo "Recommends: $recommends"
[[ "$recommends" == *"libtesseract5, tesseract-ocr-eng"* ]] || fail "the text engine is not recommended: $recommends"
dpkg-deb -x "$deb" "$work/root"
server="$work/root/usr/bin/kavro-simulator-mcp"
[ -x "$work/root/usr/bin/kavro-simulator-stub" ] || fail "no stub simulator in the package"
[ -f "$work/root/usr/share/doc/kavro-simulator-mcp/LICENSE" ] || fail "no licence text"
[ "$("$server" --version)" = "kavro-simulator-mcp 1.2.0" ] || fail "--version"
if ldd "$server" | grep -v -E '(linux-vdso|libc\.so|libm\.so|ld-linux)' | grep -q '=>'; then
  ldd "$server"; fail "the installed server loads more than the C library"
fi
if file "$server" 2>/dev/null | grep -q "not stripped"; then fail "the installed server is not stripped"; fi
echo "installed server: $(stat -c %s "$server") bytes"
(cd "$work" && bash "$OLDPWD/scripts/node.sh" "$OLDPWD/tests/conformance/sdk_client.test.mjs" "$server")

echo "== npm packages"
mkdir -p "$work/app"
(cd "$work/app" && npm init -y >/dev/null &&
  npm install --no-audit --no-fund --loglevel=error "$OLDPWD"/dist/kavro-simulator-mcp-[0-9]*.tgz \
    "$OLDPWD"/dist/kavro-simulator-mcp-linux-x64-*.tgz >/dev/null)
[ -x "$work/app/node_modules/.bin/kavro-simulator-mcp" ] || fail "npm installed no kavro-simulator-mcp command"
(cd "$work/app" && [ "$(npx kavro-simulator-mcp --version)" = "kavro-simulator-mcp 1.2.0" ]) || fail "npx --version"
set +e
(cd "$work/app" && npx kavro-simulator-mcp --no-such-option 2>/dev/null)
status=$?
set -e
[ "$status" = 2 ] || fail "the launcher changed the exit status 2 into $status"
node tests/conformance/npx_package.mjs "$work/app"

# What the launcher adds to a start, beside Node's own start and the server's own.
launcher="$work/app/node_modules/kavro-simulator-mcp/bin/kavro-simulator-mcp.js"
binary="$work/app/node_modules/kavro-simulator-mcp-linux-x64/bin/kavro-simulator-mcp"
ms() { local t0 t1; t0=$(date +%s%N); for _ in $(seq 20); do "$@" >/dev/null; done; t1=$(date +%s%N); echo $(( (t1 - t0) / 20000000 )); }
echo "start, mean of 20: node alone $(ms node -e 0) ms, server --version $(ms "$binary" --version) ms," \
     "launcher + server --version $(ms node "$launcher" --version) ms"
passed=2
win=$(ls dist/kavro-simulator-mcp-win32-x64-*.tgz 2>/dev/null || true)
if [ -n "$win" ] && command -v wine >/dev/null; then
  echo "== npm package for Windows $(basename "$win"), its .exe under wine"
  mkdir -p "$work/win32" && tar -xzf "$win" -C "$work/win32"
  node -e 'const p = require(process.argv[1]); if (p.os[0] !== "win32" || p.cpu[0] !== "x64") process.exit(1)' \
    "$work/win32/package/package.json" || fail "the Windows package does not select win32 x64"
  version=$(WINEDEBUG=-all WINEPREFIX="${KAVRO_WINEPREFIX:-$HOME/.cache/kavro-simulator-mcp/wine}" \
    wine "$work/win32/package/bin/kavro-simulator-mcp.exe" --version)
  [ "$version" = "kavro-simulator-mcp 1.2.0" ] || fail "the packaged .exe says '$version'"
  passed=3
fi
echo "== desktop bundle (MCP Bundle), started as a host starts it"
(cd tests/conformance && bash ../../scripts/node.sh mcpb_bundle.mjs "$OLDPWD"/dist/kavro-simulator-mcp-[0-9]*.mcpb)
passed=$((passed + 1))
echo "packages: $passed passed, 0 failed"
