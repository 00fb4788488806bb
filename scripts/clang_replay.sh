#!/usr/bin/env bash
# The second compiler's check: when clang is installed, builds the library and
# the fuzz targets with it (as plain programs that replay their committed
# corpora, in build-clang/) and replays every corpus. A source that only GCC
# accepts fails here, before a fuzzing session finds out. Lightly optimised
# and in unity batches, without tests or benchmarks, to keep CI short.
#   scripts/clang_replay.sh [build jobs, default: the number of processors]
set -euo pipefail
cd "$(dirname "$0")/.."
if ! command -v clang++ >/dev/null || ! command -v clang >/dev/null; then
  echo "clang is not installed: the clang build of the corpus replays is skipped"
  exit 0
fi
jobs=${1:-$(nproc)}
launcher=()
command -v ccache >/dev/null && launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
cmake -S . -B build-clang -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_FLAGS_RELEASE=-O1 -DCMAKE_C_FLAGS_RELEASE=-O1 \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_UNITY_BUILD=ON -DORVEX_BUILD_TESTS=OFF \
  -DORVEX_BUILD_BENCH=OFF -DORVEX_FUZZ_REPLAY=ON "${launcher[@]}" >/dev/null
targets=()
for f in fuzz/fuzz_*.cpp; do
  name=$(basename "$f" .cpp)
  [ "$name" = fuzz_support ] || targets+=("$name")
done
cmake --build build-clang -j"$jobs" --target "${targets[@]}"
ctest --test-dir build-clang -R '^fuzz_replay_' -j "$jobs" --output-on-failure
