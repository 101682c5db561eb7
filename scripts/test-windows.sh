#!/usr/bin/env bash
# Builds the Windows executables (mingw-w64) and tests them under wine:
#  1. the test program built for Windows (unit tests, and black-box tests that start the .exe
#     server and stub), run whole under wine;
#  2. the few black-box tests whose peer cannot run under wine, from the Linux test program
#     against the .exe (needs build/ from scripts/test.sh);
#  3. the real MCP clients (SDK clients over stdio and Streamable HTTP, Inspector CLI over both)
#     against the .exe.
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT="$PWD"
WIN_DIR="${WINDOWS_BUILD_DIR:-build-windows}"

bash scripts/build-windows.sh
WIN_DIR="$(realpath "$WIN_DIR")"

export WINEPREFIX="${KAVRO_WINEPREFIX:-$HOME/.cache/kavro-simulator-mcp/wine}"
export WINEDEBUG=-all
if [ ! -f "$WINEPREFIX/system.reg" ]; then
  echo "test-windows: making the wine prefix $WINEPREFIX"
  mkdir -p "$WINEPREFIX"
  wineboot -i >/dev/null 2>&1
  wineserver -w  # the prefix is complete once its server has written it
fi
# tasklist runs from the system folder: the tests' stand-in goes there, preferred to wine's own.
cp "$WIN_DIR/kavro-fake-tasklist.exe" "$WINEPREFIX/drive_c/windows/system32/tasklist.exe"
export WINEDLLOVERRIDES="tasklist.exe=n"
# One wine server for all the runs below (it ends a minute after the last); one may already run.
wineserver -p 60 2>/dev/null || true
xvfb=""
trap 'wineserver -k >/dev/null 2>&1 || true; [ -n "$xvfb" ] && kill "$xvfb" 2>/dev/null; rm -rf "$work"' EXIT
work="$(mktemp -d)"

# wine draws windows on X: a private Xvfb for the stub's window that the screenshot tests capture.
. scripts/private-display.sh
start_private_display 230 280 || { echo "test-windows: Xvfb could not be started (scripts/install-deps.sh --tests installs it)"; exit 1; }

# A test HTTPS server under wine cannot run the openssl command: its certificates come ready.
mkdir -p "$work/certs"
sh tools/support/make-test-certificates.sh "$work/certs"
export KAVRO_TEST_CERTIFICATES="$work/certs"

# Under wine, two tests meet limits of wine's sockets rather than of the server: a 16 MB answer
# from a server in the same wine process never completes, and a test HTTPS collector under wine
# never closes its idle connections. The first runs on Linux only (the size limit is the same
# code); the second runs below from the Linux test program, with a Linux collector, against
# the .exe.
WINE_EXCLUDED="ApiClient.AnOversizedAnswerIsRefused:UsageReports.ACollectorClosingIdleConnectionsLosesNoReport"
echo "test-windows: the Windows test program under wine"
(cd "$work" && wine "$WIN_DIR/tests/kavro_tests.exe" --gtest_filter="-$WINE_EXCLUDED" --gtest_brief=1)

wrapper="$work/kavro-simulator-mcp-under-wine"
printf '#!/bin/sh\nexec wine "%s" "$@"\n' "$WIN_DIR/kavro-simulator-mcp.exe" >"$wrapper"
chmod +x "$wrapper"
linux_tests="${BUILD_DIR:-build}/tests/kavro_tests"
if [ -x "$linux_tests" ]; then
  echo "test-windows: the Linux test program against the .exe"
  KAVRO_TEST_SERVER="$wrapper" "$linux_tests" \
    --gtest_filter="UsageReports.ACollectorClosingIdleConnectionsLosesNoReport:Tools.*" --gtest_brief=1
fi

echo "test-windows: real MCP clients against the .exe"
for t in sdk_client sdk_v2_modern inspector_cli; do
  (cd "$work" && KAVRO_STATS_URL=https://127.0.0.1:9 bash "$ROOT/scripts/node.sh" "$ROOT/tests/conformance/$t.test.mjs" "$wrapper")
done
(cd "$work" && KAVRO_STATS_URL=https://127.0.0.1:9 bash "$ROOT/scripts/node.sh" "$ROOT/tests/conformance/http_transport.test.mjs" "$wrapper" --no-progress)
echo "test-windows: passed"
