#!/usr/bin/env bash
# Everything from a fresh machine to a full test run: packages, npm clients; the Linux build, the
# build for the portable POSIX path that macOS uses and the build with AddressSanitizer and
# UndefinedBehaviorSanitizer, with the rest of the set-up beside them; their three suites (and the
# benchmarks once, briefly, after the first); then
# the Windows build tested under wine, the packages built and installed as a user would, and
# bounded fuzzing. Every build goes through the compiler cache (scripts/compiler-cache.sh), whose
# hit rate closes the run.
#   --quick                the Linux build and its suite only, for daily work (CI runs the whole)
#   KAVRO_SKIP_SANITIZE=1  skip the sanitizer stage     FUZZ_SECONDS=N  seconds per fuzz target (default 30; 0: skip)
#   KAVRO_SKIP_PORTABLE=1  skip the portable POSIX stage   KAVRO_SKIP_PACKAGES=1  skip the package stage
#   KAVRO_SKIP_WINDOWS=1   skip the Windows build and its tests under wine
set -euo pipefail
cd "$(dirname "$0")/.."
quick=0
case "${1:-}" in
  "") ;;
  --quick) quick=1 ;;
  *) echo "usage: bash scripts/test.sh [--quick]" >&2; exit 2 ;;
esac
started=$(date +%s)
stage() { echo "== $* ($(( $(date +%s) - started )) s)"; }
skip() { [ "$quick" = 1 ] || [ "${!1:-0}" = "1" ]; }

bash scripts/install-deps.sh --tests
. scripts/compiler-cache.sh
[ ${#ccache_args[@]} -eq 0 ] || ccache --zero-stats >/dev/null
logs=$(mktemp -d)
trap 'rm -rf "$logs"' EXIT

# Set-up that is mostly downloading runs while the builds compile: the pinned npm clients (the
# SDKs, the Inspector, the official conformance suite with its Node.js) and what the Windows build
# needs (packages, and libraries built once for mingw).
background=()
in_background() {  # name command...
  local name="$1"; shift
  "$@" >"$logs/$name" 2>&1 &
  background+=("$!:$name")
}
# One folder after the other, each tried twice: a download the registry cuts off fails npm ci.
npm_ci() {
  local folder
  for folder in tests/conformance tests/official-conformance packaging/mcpb; do
    (cd "$folder" && { npm ci --no-audit --no-fund --loglevel=error || npm ci --no-audit --no-fund --loglevel=error; }) || return 1
  done
}
in_background npm-clients npm_ci
if ! skip KAVRO_SKIP_WINDOWS; then in_background windows-deps bash scripts/windows-deps.sh; fi

# The builds first, while the set-up above finishes beside them (they need none of it); then every
# suite, once it is done, so that nothing else competes with their timing.
stage "the Linux build"
bash scripts/build.sh -DKAVRO_BUILD_TESTS=ON >/dev/null
if ! skip KAVRO_SKIP_PORTABLE; then
  stage "the build for the portable POSIX path (what macOS runs: no pidfds, no close_range)"
  BUILD_DIR=build-portable bash scripts/build.sh -DKAVRO_BUILD_TESTS=ON -DKAVRO_PORTABLE_POSIX=ON >/dev/null
fi
if ! skip KAVRO_SKIP_SANITIZE; then
  stage "the build with AddressSanitizer and UndefinedBehaviorSanitizer"
  BUILD_DIR=build-asan BUILD_TYPE=Debug bash scripts/build.sh -DKAVRO_BUILD_TESTS=ON -DKAVRO_SANITIZE=ON >/dev/null
fi
if [ ${#background[@]} -gt 0 ]; then stage "waiting for the set-up"; fi
for job in "${background[@]}"; do
  name="${job#*:}"
  if ! wait "${job%%:*}"; then cat "$logs/$name"; echo "$name failed" >&2; exit 1; fi
  cat "$logs/$name"
done

stage "the Linux suite"
(cd "${BUILD_DIR:-build}" && ctest --output-on-failure -j "$(nproc)")

stage "the benchmarks, one short round each (so that they cannot break unseen)"
bash scripts/bench.sh --quick

if ! skip KAVRO_SKIP_PORTABLE; then
  stage "the same tests on the portable POSIX path"
  (cd build-portable && ctest --output-on-failure -j "$(nproc)")
fi

if ! skip KAVRO_SKIP_SANITIZE; then
  stage "the same tests under AddressSanitizer and UndefinedBehaviorSanitizer"
  # Reports go to files as well: a test that captures stderr would otherwise swallow them.
  reports="$PWD/build-asan/sanitizer-reports"
  rm -rf "$reports" && mkdir -p "$reports"
  if ! (cd build-asan &&
        ASAN_OPTIONS="halt_on_error=1:detect_leaks=1:log_path=$reports/asan" \
        UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1:log_path=$reports/ubsan" \
        ctest --output-on-failure -j "$(nproc)"); then
    cat "$reports"/* 2>/dev/null | head -n 200 || true
    exit 1
  fi
  if [ -n "$(ls -A "$reports")" ]; then
    echo "sanitizer reports:"; cat "$reports"/* | head -n 200; exit 1
  fi
fi

if ! skip KAVRO_SKIP_WINDOWS; then
  stage "the Windows build (mingw-w64), tested under wine"
  bash scripts/test-windows.sh
fi

if ! skip KAVRO_SKIP_PACKAGES; then
  stage "packages (Debian, npm) from the Release build, installed as a user would"
  bash scripts/package.sh >/dev/null
  bash scripts/test-packages.sh
fi

# Half a minute a target in the test command (scripts/fuzz.sh alone: a minute).
fuzz_seconds="${FUZZ_SECONDS:-30}"
if [ "$quick" = 0 ] && [ "$fuzz_seconds" != "0" ]; then
  stage "bounded fuzzing"
  FUZZ_SECONDS="$fuzz_seconds" bash scripts/fuzz.sh
fi

stage "done"
if [ ${#ccache_args[@]} -gt 0 ]; then
  echo "compiler cache: $(ccache --show-stats | grep -m1 -E '^ *Hits:' | sed 's/^ *//')"
fi
