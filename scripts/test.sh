#!/usr/bin/env bash
# Everything from a fresh machine to a full test run: packages, npm clients; the Linux build and
# its suite (and the benchmarks once, briefly); the build for the portable POSIX path that macOS
# uses, the build with AddressSanitizer and UndefinedBehaviorSanitizer, the Windows build tested
# under wine, the packages built and installed as a user would, and bounded fuzzing. Every build
# goes through the compiler cache (scripts/compiler-cache.sh), whose hit rate closes the run.
#
# Two cores go further this way: the suites mostly wait (for servers, displays, browsers), so once
# the Linux build is done, the other builds run one after another beside the suites on what the
# suites leave idle (the idle scheduling class: a suite's process always comes first), and each
# suite starts as soon as its build is there.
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
fuzz_seconds="${FUZZ_SECONDS:-30}"

# What the Linux build needs first; the rest of the set-up runs beside it.
bash scripts/install-deps.sh --test-build
. scripts/compiler-cache.sh
[ ${#ccache_args[@]} -eq 0 ] || ccache --zero-stats >/dev/null
logs=$(mktemp -d)
# On the way out, whatever still runs in the background goes, children and all.
stop_tree() { local child; for child in $(pgrep -P "$1" 2>/dev/null); do stop_tree "$child"; done; kill "$1" 2>/dev/null || true; }
trap 'for pid in $(jobs -p); do stop_tree "$pid"; done; rm -rf "$logs"' EXIT

# A job in the background: its output goes to $logs/NAME, and $logs/NAME.done (or .failed) says
# how it ended. `finished NAME` waits for that and stops the run on a failure, with the end of
# the job's output; `finished NAME all` shows all of it.
marked() {  # name command...: the command, its output and its end in $logs
  local name="$1"; shift
  if "$@" >"$logs/$name" 2>&1; then touch "$logs/$name.done"; else touch "$logs/$name.failed"; return 1; fi
}
in_background() { marked "$@" & }
ended() {  # (a build that never began ends with those before it)
  [ -e "$logs/$1.done" ] || [ -e "$logs/$1.failed" ] || { [ "$1" != clients ] && [ -e "$logs/builds.over" ]; }
}
finished() {  # name [all]
  until ended "$1"; do sleep 1; done
  if [ ! -e "$logs/$1.done" ]; then
    tail -n 60 "$logs/$1" 2>/dev/null || true
    echo "$1 failed" >&2
    exit 1
  fi
  if [ "${2:-}" = all ]; then cat "$logs/$1"; else tail -n 1 "$logs/$1"; fi
}

# The rest of the packages (the Windows build's too), then the pinned npm clients (the SDKs, the
# Inspector, the official conformance suite with its Node.js): one folder after the other, each
# tried twice (a download the registry cuts off fails npm ci).
set_up_clients() {
  bash scripts/install-deps.sh --tests || return 1
  if ! skip KAVRO_SKIP_WINDOWS; then bash scripts/windows-deps.sh --packages || return 1; fi
  local folder
  for folder in tests/conformance tests/official-conformance packaging/mcpb; do
    (cd "$folder" && { npm ci --no-audit --no-fund --loglevel=error || npm ci --no-audit --no-fund --loglevel=error; }) || return 1
  done
}
in_background clients set_up_clients

stage "the Linux build"
bash scripts/build.sh -DKAVRO_BUILD_TESTS=ON >/dev/null

# The other builds, one after another in the order their suites come, on idle time only; once
# they are over (or one failed), $logs/builds.over says so.
idle() { chrt --idle 0 "$@"; }
build_step() { local name="$1"; shift; marked "$name" idle "$@"; }
# (The portable and sanitizer builds build what their suites run: the test program and the
# executables it starts.)
other_builds() {
  if ! skip KAVRO_SKIP_PORTABLE; then
    build_step portable env BUILD_DIR=build-portable BUILD_TARGETS=kavro_tests bash scripts/build.sh -DKAVRO_BUILD_TESTS=ON \
      -DKAVRO_PORTABLE_POSIX=ON || return
  fi
  if ! skip KAVRO_SKIP_SANITIZE; then
    # (Line tables are all a sanitizer's report needs of the debug information.)
    build_step sanitizers env BUILD_DIR=build-asan BUILD_TYPE=Debug BUILD_TARGETS=kavro_tests bash scripts/build.sh -DKAVRO_BUILD_TESTS=ON \
      -DKAVRO_SANITIZE=ON -DCMAKE_CXX_FLAGS_DEBUG=-g1 -DCMAKE_C_FLAGS_DEBUG=-g1 || return
  fi
  # (The Windows build waits for its packages, which come with the rest of the set-up; it builds its
  # libraries first.)
  until ended clients; do sleep 1; done
  [ -e "$logs/clients.done" ] || return
  if ! skip KAVRO_SKIP_WINDOWS; then build_step windows bash scripts/build-windows.sh || return; fi
  if [ "$quick" = 0 ] && [ "$fuzz_seconds" != "0" ]; then
    build_step fuzz-targets env FUZZ_BUILD_ONLY=1 bash scripts/fuzz.sh || return
  fi
}
(trap 'touch "$logs/builds.over"' EXIT; other_builds) &

stage "waiting for the set-up (packages, npm clients)"
finished clients all

stage "the Linux suite"
(cd "${BUILD_DIR:-build}" && ctest --output-on-failure -j "$(nproc)")

stage "the benchmarks, one short round each (so that they cannot break unseen)"
bash scripts/bench.sh --quick

if ! skip KAVRO_SKIP_PORTABLE; then
  stage "the build for the portable POSIX path (what macOS runs: no pidfds, no close_range)"
  finished portable
  stage "the same tests on the portable POSIX path"
  (cd build-portable && ctest --output-on-failure -j "$(nproc)")
fi

if ! skip KAVRO_SKIP_SANITIZE; then
  stage "the build with AddressSanitizer and UndefinedBehaviorSanitizer"
  finished sanitizers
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
  stage "the Windows build (mingw-w64)"
  finished windows
  stage "the Windows build tested under wine"
  bash scripts/test-windows.sh
fi

# (After the Windows build: its package is among them.)
if ! skip KAVRO_SKIP_PACKAGES; then
  stage "packages (Debian, npm) from the Release build, installed as a user would"
  bash scripts/package.sh >/dev/null
  bash scripts/test-packages.sh
fi

# Half a minute a target in the test command (scripts/fuzz.sh alone: a minute).
if [ "$quick" = 0 ] && [ "$fuzz_seconds" != "0" ]; then
  stage "the fuzz targets' build (clang)"
  finished fuzz-targets
  stage "bounded fuzzing"
  FUZZ_SECONDS="$fuzz_seconds" bash scripts/fuzz.sh
fi

stage "done"
if [ ${#ccache_args[@]} -gt 0 ]; then
  echo "compiler cache: $(ccache --show-stats | grep -m1 -E '^ *Hits:' | sed 's/^ *//')"
fi
