#!/usr/bin/env bash
# Installs what the program needs (only that: scripts/test.sh installs what the
# tests and benchmarks use), builds the program orvex alone without debug
# information (preset "program", in build-program/) and runs a full quality
# control on the bundled example data (examples/, made by tools/orvex_simulate)
# in a fresh folder build-program/example-run/, so that nothing is written into
# the repository.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
bash scripts/build.sh program orvex

run=build-program/example-run
rm -rf "$run"
mkdir -p "$run"
# orvex writes its reports into the working folder and the clean files beside
# the inputs: both go to the run folder.
cp examples/genotypes.txt examples/pedigree.txt examples/map.txt "$run"/
cd "$run"

# The default checks (--qc lists them all, as it replaces the default list)
# plus the gene-content test, the identity check, call-rate files and clean files.
../app/orvex --snpfile genotypes.txt --pedfile pedigree.txt --mapfile map.txt \
  --qc crm,cra,maf,mono,par,h2gc --check-identity --outcallrate --save-clean | tee orvex.screen

echo
echo "Faults planted in the example data (examples/truth.txt), each reported by the run:"
grep -v '^#' ../../examples/truth.txt | grep -E '^(low_call|monomorphic|duplicate|wrong_sire|missing_parent)' \
  | awk '{print $1}' | sort | uniq -c
echo
echo "Outputs of the run, in $(pwd):"
ls -l --time-style=+ | grep -v -E ' (genotypes|pedigree|map)\.txt$'
