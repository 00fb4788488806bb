#!/usr/bin/env bash
# Builds the fuzz targets with clang, libFuzzer and the address and
# undefined-behaviour sanitizers (in build-fuzz/), then fuzzes each target for
# the given number of seconds, starting from its committed seed corpus.
# New inputs collect in build-fuzz/corpus/<reader>/, crashes in
# build-fuzz/crashes/<reader>/, and each run's last status line (executions,
# coverage) in build-fuzz/logs/<reader>.log.
#   scripts/fuzz.sh [seconds per target, default 60] [target names...]
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh --fuzz
seconds=${1:-60}
shift || true
jobs=${FUZZ_BUILD_JOBS:-4}
launcher=()
command -v ccache >/dev/null && launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_C_COMPILER=clang \
  -DCMAKE_CXX_COMPILER=clang++ -DORVEX_FUZZ=ON -DORVEX_BUILD_TESTS=OFF -DORVEX_BUILD_BENCH=OFF \
  "${launcher[@]}" >/dev/null
targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  for f in fuzz/fuzz_*.cpp; do
    name=$(basename "$f" .cpp)
    [ "$name" = fuzz_support ] && continue
    targets+=("${name#fuzz_}")
  done
fi
cmake --build build-fuzz -j"$jobs" --target "${targets[@]/#/fuzz_}"
mkdir -p build-fuzz/logs
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
export ASAN_OPTIONS=detect_leaks=0:allocator_may_return_null=1
for t in "${targets[@]}"; do
  mkdir -p "build-fuzz/corpus/$t" "build-fuzz/crashes/$t"
  echo "== $t: $seconds s"
  # The first folder takes the new inputs; the committed seeds are only read.
  # Paths are absolute: the targets work in a scratch folder of their own.
  "build-fuzz/fuzz/fuzz_$t" -max_total_time="$seconds" -rss_limit_mb=4096 -timeout=20 -print_final_stats=1 \
    -artifact_prefix="$PWD/build-fuzz/crashes/$t/" "$PWD/build-fuzz/corpus/$t" "$PWD/fuzz/corpus/$t" \
    >"build-fuzz/logs/$t.log" 2>&1 || echo "   $t stopped with a finding: see build-fuzz/logs/$t.log"
  grep -E "^#[0-9]+.*(DONE|pulse|NEW|REDUCE)" "build-fuzz/logs/$t.log" | tail -1 || true
  grep -E "stat::number_of_executed_units|stat::peak_rss_mb" "build-fuzz/logs/$t.log" || true
done
