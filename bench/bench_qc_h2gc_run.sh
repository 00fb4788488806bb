#!/usr/bin/env bash
# The gene-content step of the quality-control run, side by side with another
# build of orvex (for example the one before a change): data made by
# tools/orvex_simulate with --faults, then interleaved rounds of the two
# programs on the same folder with `--qc crm,cra,maf,mono,par,h2gc`. Prints,
# per round and program, the step's elapsed time, the two passes' prep and
# REML lines, the run's wall time and peak memory; then the lines of
# "h2_gc_test" and of the status file that differ between the two.
#
#   OTHER=/path/to/old/orvex bash bench/bench_qc_h2gc_run.sh
#   SIZES="5000x5000" ROUNDS=1 OTHER=... bash bench/bench_qc_h2gc_run.sh
#
# Environment: OTHER (the program to compare with; required), BUILD (build
# folder, default build), WORK (data and run folders, default
# $BUILD/bench-h2gc), SIZES (animals x markers list, default 50000x50000),
# THREADS (default 8), ROUNDS (default 3), KEEP=1 to keep the generated data.
# Not part of CI.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${BUILD:-build}
work=${WORK:-$build/bench-h2gc}
sizes=${SIZES:-"50000x50000"}
threads=${THREADS:-8}
rounds=${ROUNDS:-3}
other=$(realpath "${OTHER:?set OTHER to the orvex program to compare with}")
orvex=$(realpath "$build/app/orvex")
simulate=$(realpath "$build/tools/orvex_simulate")
[ -x /usr/bin/time ] || { echo "needs /usr/bin/time (Debian package time)"; exit 1; }
mkdir -p "$work"
work=$(realpath "$work")

# One run of a program in its own folder next to the data; prints one line.
run_one() {
  local label=$1 program=$2 data=$3 dir=$4
  rm -rf "$dir"
  mkdir -p "$dir"
  ln -s "$data/genotypes.txt" "$dir/genotypes.txt"
  ln -s "$data/pedigree.txt" "$dir/pedigree.txt"
  (cd "$dir" && /usr/bin/time -v -o time.txt "$program" --snpfile genotypes.txt --pedfile pedigree.txt \
    --qc crm,cra,maf,mono,par,h2gc --num-threads "$threads" > screen.txt 2>&1) || echo "  (exit status $?)"
  local wall rss
  wall=$(grep 'Elapsed (wall clock)' "$dir/time.txt" | awk '{print $NF}')
  rss=$(grep 'Maximum resident set size' "$dir/time.txt" | awk '{print $NF}')
  awk -v label="$label" -v w="$wall" -v k="$rss" '
    /\[round [12]\] elapsed time/ { round = round sprintf(" r%s %s", substr($2, 1, 1), $(NF-1)) }
    /> prep \(sparse op\)/ { round = round sprintf(" prep %s", $(NF-1)) }
    /> REML computation/ { round = round sprintf(" REML %s", $(NF-1)) }
    /^ *elapsed time *=/ { if (seen) step = $(NF-1) }
    /heritability of gene content/ { seen = 1 }
    END { printf "  %-6s step %8s s |%s | wall %s, peak %.0f MB\n", label, step, round, w, k / 1024 }
  ' "$dir/screen.txt"
}

for size in $sizes; do
  animals=${size%x*}
  markers=${size#*x}
  data="$work/data-$size"
  if [ ! -f "$data/genotypes.txt" ]; then
    "$simulate" --out "$data" --animals "$animals" --markers "$markers" --faults --seed 1 > /dev/null
  fi
  echo "== $animals animals x $markers markers, $threads threads; load: $(uptime | sed 's/.*load/load/')"
  for r in $(seq 1 "$rounds"); do
    echo " round $r"
    run_one other "$other" "$data" "$work/run-other"
    run_one this "$orvex" "$data" "$work/run-this"
  done
  echo " lines of h2_gc_test that differ (other < > this):"
  diff "$work/run-other/h2_gc_test" "$work/run-this/h2_gc_test" | head -40 || true
  # Other outputs: equal apart from times, dates and the program's own path.
  skip="sec\\.\\|[0-9][0-9]:[0-9][0-9]:[0-9][0-9]\\|elapsed\\|--snpfile"
  for f in "$work"/run-this/*; do
    name=$(basename "$f")
    case "$name" in screen.txt | time.txt | h2_gc_test | genotypes.txt | pedigree.txt) continue ;; esac
    [ -f "$work/run-other/$name" ] || continue
    diff <(grep -v "$skip" "$work/run-other/$name") <(grep -v "$skip" "$f") > /dev/null || echo "  $name differs"
  done
  [ "${KEEP:-0}" = 1 ] || rm -rf "$data"
done
