#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (ASan + UBSan) and runs each for FUZZ_SECONDS
# (default 60) from the seed corpus in fuzz/corpus. Any crash, hang or sanitizer report fails.
# The seed is fixed (FUZZ_SEED, default 1) so that CI repeats the run a developer saw; pick
# other seeds and longer times for exploring.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${FUZZ_SECONDS:-60}"
seed="${FUZZ_SEED:-1}"
build_dir="${FUZZ_BUILD_DIR:-build-fuzz}"
CC=clang-14 CXX=clang++-14 cmake -S . -B "$build_dir" -G Ninja -DKAVRO_FUZZ=ON -DKAVRO_BUILD_TESTS=OFF \
  -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build_dir" -j "$(nproc)"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
status=0
for target in mcp_line simulator_answer validators process_listing log_encoder; do
  mkdir -p "$work/$target"
  cp fuzz/corpus/$target/* "$work/$target/" 2>/dev/null || true
  echo "fuzz: $target for ${seconds}s"
  # Runs in the scratch folder: the targets may create logs/ in their working folder.
  if (cd "$work" && "$OLDPWD/$build_dir/fuzz_$target" -max_total_time="$seconds" -seed="$seed" -timeout=10 \
        -rss_limit_mb=2048 -max_len=65536 -print_final_stats=1 "$work/$target" >"$work/$target.log" 2>&1); then
    grep -E "^(stat::number_of_executed_units|stat::peak_rss_mb)" "$work/$target.log" | tr '\n' ' '; echo
  else
    echo "fuzz: $target FAILED"; tail -n 60 "$work/$target.log"; status=1
    mkdir -p fuzz-findings && cp "$work"/crash-* "$work"/timeout-* "$work"/oom-* fuzz-findings/ 2>/dev/null || true
  fi
done
exit $status
