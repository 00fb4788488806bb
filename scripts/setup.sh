#!/usr/bin/env bash
# Installs from Debian's packages what is missing; skips what is present.
#   scripts/setup.sh           what the program needs to build and run (the example)
#   scripts/setup.sh --test    also what the tests and benchmarks use (scripts/test.sh)
#   scripts/setup.sh --fuzz    also clang and its run-time libraries (scripts/fuzz.sh)
# The options may be combined. The program's own needs and the test framework
# must install; the peers that tests and benchmarks compare with are tried one
# by one, and a test or benchmark whose peer is absent is skipped.
set -euo pipefail
want_test=0
want_fuzz=0
for arg in "$@"; do
  case "$arg" in
    --test) want_test=1 ;;
    --fuzz) want_fuzz=1 ;;
    *) echo "usage: scripts/setup.sh [--test] [--fuzz]" >&2; exit 2 ;;
  esac
done

# The program: compiler and build tools, OpenBLAS (BLAS and LAPACK), zlib,
# METIS (graph-partitioning ordering), ISA-L and libdeflate (compressed input).
required=(cmake ninja-build g++ libopenblas-openmp-dev zlib1g-dev libmetis-dev libisal-dev libdeflate-dev)
optional=()
if [ "$want_test" = 1 ]; then
  # GoogleTest builds the test programs. The tests' peers: plink1.9 (PLINK
  # files both ways), Graphviz (the loop graphs), gnuplot (histogram scripts),
  # dieharder (random streams) and SciPy (reference values).
  required+=(libgtest-dev)
  optional+=(plink1.9 graphviz gnuplot-nox dieharder python3-scipy)
  # The format check of the sources (scripts/format.sh --check).
  optional+=(clang-format)
  # Benchmarks: Google Benchmark and the peers each one builds in only when
  # present (SuiteSparse's CHOLMOD and AMD, MUMPS's sequential build, plink2).
  optional+=(libbenchmark-dev libsuitesparse-dev libmumps-seq-dev plink2)
  # The compressed-input benchmark's peers: ISA-L's igzip and htslib's bgzip.
  optional+=(isal tabix)
fi
if [ "$want_fuzz" = 1 ]; then
  # Fuzzing: clang with libFuzzer, the sanitizers' run-time libraries
  # (compiler-rt) and clang's OpenMP.
  optional+=(clang libclang-rt-dev libomp-dev)
fi

installed() {
  dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q "install ok installed"
}
sudo_cmd=""
[ "$(id -u)" -ne 0 ] && sudo_cmd="sudo"
updated=0
update_once() {
  if [ "$updated" = 0 ]; then
    $sudo_cmd apt-get update -qq
    updated=1
  fi
}

missing=()
for p in "${required[@]}"; do installed "$p" || missing+=("$p"); done
if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  update_once
  DEBIAN_FRONTEND=noninteractive $sudo_cmd apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

missing=()
for p in "${optional[@]}"; do installed "$p" || missing+=("$p"); done
if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing the optional peers: ${missing[*]}"
  update_once
  # All at once when every one is to be had, which is much faster; otherwise
  # one by one, so that one missing peer skips only its own tests.
  if ! DEBIAN_FRONTEND=noninteractive $sudo_cmd apt-get install -y -qq "${missing[@]}"; then
    for p in "${missing[@]}"; do
      installed "$p" && continue
      DEBIAN_FRONTEND=noninteractive $sudo_cmd apt-get install -y -qq "$p" \
        || echo "Could not install $p: the tests and benchmarks that use it are skipped"
    done
  fi
fi
