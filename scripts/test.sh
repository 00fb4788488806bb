#!/usr/bin/env bash
# Installs what is missing (the program's needs, GoogleTest and the peers of the
# tests and benchmarks), builds everything and runs every test through CTest.
#   scripts/test.sh          preset "default" (build/): with debug information
#   scripts/test.sh --asan   the same tests under the address and
#                            undefined-behaviour sanitizers (build-asan/)
#   scripts/test.sh --ci     preset "ci" (build-ci/), as .ci/run: no debug
#                            information, benchmarks only compiled unoptimised;
#                            then the corpus replays built with clang
set -euo pipefail
cd "$(dirname "$0")/.."
preset=default
case "${1:-}" in
  --asan) preset=asan ;;
  --ci) preset=ci ;;
  "") ;;
  *) echo "usage: scripts/test.sh [--asan | --ci]" >&2; exit 2 ;;
esac
bash scripts/setup.sh --test
bash scripts/format.sh --check
bash scripts/build.sh "$preset"
ctest --preset "$preset" -j "$(nproc)"
# CI also builds the corpus replays with clang (when installed): the sources
# must stay buildable by the fuzzing compiler too.
if [ "$preset" = ci ]; then
  bash scripts/clang_replay.sh
fi
