#!/usr/bin/env bash
# Configures and builds orvex with the given CMake preset (default: "default").
# Further arguments name the only targets to build (e.g. orvex); without them
# everything is built: the program, the tests and the benchmarks.
set -euo pipefail
cd "$(dirname "$0")/.."
preset=${1:-default}
shift || true
cmake --preset "$preset" >/dev/null
targets=()
for t in "$@"; do targets+=(--target "$t"); done
cmake --build --preset "$preset" -j "$(nproc)" "${targets[@]}"
