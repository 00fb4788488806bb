#!/usr/bin/env bash
# Formats the C and C++ sources with the tree's .clang-format (Debian 12's
# clang-format 14). With --check it changes nothing, names each file that
# differs and fails; without clang-format it says so and passes.
set -euo pipefail
cd "$(dirname "$0")/.."
if ! command -v clang-format >/dev/null 2>&1; then
  echo "clang-format is not installed: the format check is skipped"
  exit 0
fi
mapfile -t files < <(git ls-files '*.cpp' '*.h' '*.c' | grep -v '^tests/data/')
if [ "${1:-}" = "--check" ]; then
  report=$(mktemp)
  trap 'rm -f "$report"' EXIT
  if printf '%s\n' "${files[@]}" | xargs -P "$(nproc)" -n 20 clang-format --dry-run --Werror 2>"$report"; then
    echo "format check: ${#files[@]} files as .clang-format writes them"
  else
    grep -o '^[^:]*:[0-9]*:[0-9]*: error' "$report" | cut -d: -f1 | sort -u | sed 's/^/not formatted: /'
    echo "run bash scripts/format.sh to format them"
    exit 1
  fi
else
  printf '%s\n' "${files[@]}" | xargs -P "$(nproc)" -n 20 clang-format -i
fi
