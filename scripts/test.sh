#!/usr/bin/env bash
# Everything from a fresh machine to a full test run: packages, npm clients, build, tests; then
# the same suite built with AddressSanitizer and UndefinedBehaviorSanitizer, then bounded fuzzing.
# Before the sanitizers, the Windows build is tested under wine, the packages are built and
# installed as a user would, and the suite also runs built for the portable POSIX path that
# macOS uses.
#   KAVRO_SKIP_SANITIZE=1  skip the sanitizer stage     FUZZ_SECONDS=N  seconds per fuzz target (0: skip)
#   KAVRO_SKIP_PORTABLE=1  skip the portable POSIX stage   KAVRO_SKIP_PACKAGES=1  skip the package stage
#   KAVRO_SKIP_WINDOWS=1   skip the Windows build and its tests under wine
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
(cd tests/conformance && npm ci --no-audit --no-fund --loglevel=error)
(cd tests/official-conformance && npm ci --no-audit --no-fund --loglevel=error)

echo "== build and test"
bash scripts/build.sh -DKAVRO_BUILD_TESTS=ON >/dev/null
(cd "${BUILD_DIR:-build}" && ctest --output-on-failure -j "$(nproc)")

if [ "${KAVRO_SKIP_WINDOWS:-0}" != "1" ]; then
  echo "== the Windows build (mingw-w64), tested under wine"
  bash scripts/test-windows.sh
fi

if [ "${KAVRO_SKIP_PACKAGES:-0}" != "1" ]; then
  echo "== packages (Debian, npm) built from a Release build and installed as a user would"
  bash scripts/package.sh >/dev/null
  bash scripts/test-packages.sh
fi

if [ "${KAVRO_SKIP_PORTABLE:-0}" != "1" ]; then
  echo "== the same tests on the portable POSIX path (what macOS runs: no pidfds, no close_range)"
  BUILD_DIR=build-portable bash scripts/build.sh -DKAVRO_BUILD_TESTS=ON -DKAVRO_PORTABLE_POSIX=ON >/dev/null
  (cd build-portable && ctest --output-on-failure -j "$(nproc)")
fi

if [ "${KAVRO_SKIP_SANITIZE:-0}" != "1" ]; then
  echo "== the same tests under AddressSanitizer and UndefinedBehaviorSanitizer"
  BUILD_DIR=build-asan BUILD_TYPE=Debug bash scripts/build.sh -DKAVRO_BUILD_TESTS=ON -DKAVRO_SANITIZE=ON >/dev/null
  # Reports go to files as well: a test that captures stderr would otherwise swallow them.
  reports="$PWD/build-asan/sanitizer-reports"
  rm -rf "$reports" && mkdir -p "$reports"
  export ASAN_OPTIONS="halt_on_error=1:detect_leaks=1:log_path=$reports/asan"
  export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1:log_path=$reports/ubsan"
  if ! (cd build-asan && ctest --output-on-failure -j "$(nproc)"); then
    cat "$reports"/* 2>/dev/null | head -n 200 || true
    exit 1
  fi
  if [ -n "$(ls -A "$reports")" ]; then
    echo "sanitizer reports:"; cat "$reports"/* | head -n 200; exit 1
  fi
fi

if [ "${FUZZ_SECONDS:-60}" != "0" ]; then
  echo "== bounded fuzzing"
  bash scripts/fuzz.sh
fi
