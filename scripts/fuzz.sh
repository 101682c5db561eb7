#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (ASan + UBSan, -O1 with assertions: quick to build) and runs each for FUZZ_SECONDS
# (default 60) from the seed corpus in fuzz/corpus, as many at once as the machine has cores.
# Any crash, hang or sanitizer report fails. FUZZ_BUILD_ONLY=1 builds the targets and stops.
# The seed is fixed (FUZZ_SEED, default 1) so that CI repeats the run a developer saw; pick
# other seeds and longer times for exploring.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/compiler-cache.sh
seconds="${FUZZ_SECONDS:-60}"
seed="${FUZZ_SEED:-1}"
build_dir="${FUZZ_BUILD_DIR:-build-fuzz}"
CC=clang-14 CXX=clang++-14 cmake -S . -B "$build_dir" -G Ninja -DKAVRO_FUZZ=ON -DKAVRO_BUILD_TESTS=OFF \
  -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_FLAGS_RELEASE=-O1 -DCMAKE_C_FLAGS_RELEASE=-O1 "${ccache_args[@]}" >/dev/null
targets=(mcp_line simulator_answer validators process_listing log_encoder)
cmake --build "$build_dir" -j "$(nproc)" --target "${targets[@]/#/fuzz_}"
[ "${FUZZ_BUILD_ONLY:-0}" = "1" ] && exit 0
root="$PWD"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# One target in its own scratch folder (the targets may create logs/ in their working folder);
# its summary, or its failure, goes to $work/<target>.result.
fuzz_one() {
  local target="$1" dir="$work/$1"
  mkdir -p "$dir/corpus"
  cp fuzz/corpus/"$target"/* "$dir/corpus/" 2>/dev/null || true
  if (cd "$dir" && "$root/$build_dir/fuzz_$target" -max_total_time="$seconds" -seed="$seed" -timeout=10 \
        -rss_limit_mb=2048 -max_len=65536 -print_final_stats=1 corpus >"$dir/log" 2>&1); then
    echo "fuzz: $target for ${seconds}s: $(grep -E "^(stat::number_of_executed_units|stat::peak_rss_mb)" "$dir/log" | tr '\n' ' ')" \
      >"$work/$target.result"
  else
    { echo "fuzz: $target FAILED"; tail -n 60 "$dir/log"; } >"$work/$target.result"
    mkdir -p fuzz-findings && cp "$dir"/crash-* "$dir"/timeout-* "$dir"/oom-* fuzz-findings/ 2>/dev/null || true
    return 1
  fi
}

status=0
at_once="$(nproc)"
for ((i = 0; i < ${#targets[@]}; i += at_once)); do
  pids=()
  for target in "${targets[@]:i:at_once}"; do
    fuzz_one "$target" &
    pids+=($!)
  done
  for pid in "${pids[@]}"; do wait "$pid" || status=1; done
done
for target in "${targets[@]}"; do cat "$work/$target.result"; done
exit $status
