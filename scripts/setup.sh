#!/usr/bin/env bash
# Installs what orvex needs from Debian's packages; skips what is present.
set -euo pipefail
packages=(cmake ninja-build g++ pkg-config libopenblas-openmp-dev zlib1g-dev libgtest-dev libbenchmark-dev
          libmetis-dev libisal-dev libdeflate-dev plink1.9 graphviz gnuplot-nox dieharder python3-scipy)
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
# Benchmark peers: the benchmarks build them in only when present, so a
# failing install here is not an error (SuiteSparse: AMD's amd_order and
# CHOLMOD as references of the classic sparse benchmark; MUMPS's sequential
# build as the reference of the selected-inversion benchmark; plink2 beside
# the identity benchmark).
# Fuzzing (scripts/fuzz.sh): clang with libFuzzer and the sanitizers'
# run-time libraries (compiler-rt).
optional=(libsuitesparse-dev libmumps-seq-dev plink2 clang libclang-rt-dev libomp-dev)
for p in "${optional[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    sudo_cmd=""
    [ "$(id -u)" -ne 0 ] && sudo_cmd="sudo"
    echo "Installing the optional benchmark peer $p"
    DEBIAN_FRONTEND=noninteractive $sudo_cmd apt-get install -y -qq "$p" || echo "Could not install $p: its benchmarks are skipped"
  fi
done
