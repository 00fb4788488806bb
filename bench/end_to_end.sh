#!/usr/bin/env bash
# End-to-end timings of orvex on data made by tools/orvex_simulate: for each
# size, the default run and the runs with --check-identity, --save-clean and
# (when the build has the gene-content test) the default checks plus --qc h2gc, each on 1, 2 and 8
# threads. Prints the wall time of every step as the log reports it, the total
# wall time and the peak resident memory (/usr/bin/time -v) of each run.
#
#   bash bench/end_to_end.sh                       # 50,000 x 50,000, then 200,000 x 50,000
#   SIZES="2000x5000" THREADS="1 2" bash bench/end_to_end.sh   # a reduced run
#
# Environment: BUILD (build folder, default build), WORK (data and run folders,
# default $BUILD/bench-e2e; needs about 3 x animals x markers bytes of disk),
# SIZES (animals x markers list), THREADS, KEEP=1 to keep the generated data.
# Not part of CI: the full sizes need tens of GB of disk and several GB of memory.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${BUILD:-build}
work=${WORK:-$build/bench-e2e}
sizes=${SIZES:-"50000x50000 200000x50000"}
threads=${THREADS:-"1 2 8"}
orvex=$(realpath "$build/app/orvex")
simulate=$(realpath "$build/tools/orvex_simulate")
[ -x /usr/bin/time ] || { echo "needs /usr/bin/time (Debian package time)"; exit 1; }
mkdir -p "$work"
work=$(realpath "$work")

# Wall time and peak memory of one command, appended to the named report.
timed() {
  local report=$1
  shift
  /usr/bin/time -v -o "$report.time" "$@" > "$report.screen" 2>&1 || echo "  (exit status $?)"
  local wall rss
  wall=$(grep 'Elapsed (wall clock)' "$report.time" | awk '{print $NF}')
  rss=$(grep 'Maximum resident set size' "$report.time" | awk '{print $NF}')
  awk -v w="$wall" -v k="$rss" 'BEGIN { printf "  total wall %s, peak memory %.1f MB\n", w, k / 1024 }'
}

# One line per timed section of the log: the step heading, the section, seconds.
steps_of_log() {
  awk '
    /^[A-Za-z]/ && !/^ORVEX|^Start saving|^Command line|^End logs|^Done/ { step = $0; section = "" }
    /^\* / { section = substr($0, 3) }
    /elapsed time/ { s = $NF == "sec." ? $(NF-1) : $NF; printf "    %-48s %-44s %8s s\n", substr(step, 1, 48), substr(section, 1, 44), s }
  ' "$1"
}

# Whether this build runs the gene-content test: a tiny run must write its report.
h2gc_available() {
  local d="$work/h2gc-probe"
  rm -rf "$d"
  "$simulate" --out "$d" --animals 60 --markers 200 --seed 3 > /dev/null
  (cd "$d" && "$orvex" --snpfile genotypes.txt --pedfile pedigree.txt --qc h2gc > screen 2>&1) || true
  local found=1
  [ -f "$d/h2_gc_test" ] && found=0
  rm -rf "$d"
  return $found
}
variants=("default:" "identity:--check-identity" "clean:--save-clean")
# --qc replaces the default list of checks, so the gene-content run names them too.
if h2gc_available; then variants+=("h2gc:--qc crm,cra,maf,mono,par,h2gc"); else echo "(gene-content test not in this build: --qc h2gc runs skipped)"; fi

for size in $sizes; do
  animals=${size%x*}
  markers=${size#*x}
  data="$work/data-$size"
  echo "== $animals animals x $markers markers"
  if [ ! -f "$data/truth.txt" ]; then
    echo " generating (orvex_simulate --faults):"
    timed "$work/generate-$size" "$simulate" --out "$data" --animals "$animals" --markers "$markers" --seed 1 --faults
  fi
  du -sh "$data/genotypes.txt" | awk '{print "  marker file " $1}'
  for v in "${variants[@]}"; do
    name=${v%%:*}
    opts=${v#*:}
    for t in $threads; do
      run="$work/run-$size-$name-$t"
      rm -rf "$run"
      mkdir -p "$run"
      for f in genotypes.txt pedigree.txt map.txt; do ln -s "$data/$f" "$run/$f"; done
      echo " run $name, $t thread(s): orvex --snpfile genotypes.txt --pedfile pedigree.txt --mapfile map.txt $opts --num-threads $t"
      # shellcheck disable=SC2086
      (cd "$run" && OMP_NUM_THREADS=$t timed "$run/report" "$orvex" --snpfile genotypes.txt --pedfile pedigree.txt \
        --mapfile map.txt $opts --num-threads "$t")
      if [ -f "$run/orvex.log" ]; then steps_of_log "$run/orvex.log"; fi
      rm -f "$run"/*_clean "$run"/*_removed
    done
  done
  [ "${KEEP:-0}" = 1 ] || rm -rf "$data"
done
