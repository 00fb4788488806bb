#!/usr/bin/env bash
# Installs what orvex needs from Debian's packages; skips what is present.
set -euo pipefail
packages=(cmake ninja-build g++ pkg-config libopenblas-openmp-dev zlib1g-dev libgtest-dev libbenchmark-dev
          plink1.9 graphviz gnuplot-nox dieharder)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  sudo_cmd=""
  [ "$(id -u)" -ne 0 ] && sudo_cmd="sudo"
  echo "Installing: ${missing[*]}"
  $sudo_cmd apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo_cmd apt-get install -y -qq "${missing[@]}"
fi
