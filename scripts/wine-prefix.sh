#!/usr/bin/env bash
# Makes the wine prefix that the Windows tests run in (${KAVRO_WINEPREFIX:-$HOME/.cache/kavro-simulator-mcp/wine}),
# once: a prefix already made is kept. The test command makes it during the set-up, so that the
# tests under wine do not wait for it.
set -euo pipefail
export WINEPREFIX="${KAVRO_WINEPREFIX:-$HOME/.cache/kavro-simulator-mcp/wine}"
export WINEDEBUG=-all
[ -f "$WINEPREFIX/system.reg" ] && exit 0
echo "wine-prefix: making the wine prefix $WINEPREFIX"
mkdir -p "$WINEPREFIX"
wineboot -i >/dev/null 2>&1
wineserver -w  # the prefix is complete once its server has written it
