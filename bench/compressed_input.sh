#!/usr/bin/env bash
# The whole default run (--snpfile, --pedfile) on the same marker file plain,
# gzip and BGZF, side by side in interleaved rounds with the inflation limits:
# ISA-L's own tool (`igzip -dc FILE > /dev/null`, one core) for the gzip file
# and libdeflate inflating every BGZF member on one thread (bench_gzip_input
# --members, which also times ISA-L on the same members; the reader inflates
# them with ISA-L). Prints each time, the minimum over the rounds,
# the ratios the compressed input is held to and the peak resident memory of
# every run (/usr/bin/time).
#
#   bash bench/compressed_input.sh DIR
#
# DIR holds genotypes.txt, genotypes.txt.gz, genotypes.txt.bgz (bgzip) and
# pedigree.txt, as tools/orvex_simulate writes them (--gzip for the .gz;
# `bgzip -c genotypes.txt > genotypes.txt.bgz`). Environment: BUILD (build
# folder, default build), THREADS (default "1 8"), ROUNDS (default 3).
# Not part of CI: the issue's size is 100,000 x 50,000 (5 GB of text).
set -euo pipefail
cd "$(dirname "$0")/.."
build=${BUILD:-build}
threads=${THREADS:-"1 8"}
rounds=${ROUNDS:-3}
dir=$(realpath "$1")
orvex=$(realpath "$build/app/orvex")
gzip_bench=$(realpath "$build/bench/bench_gzip_input")
command -v igzip > /dev/null || { echo "needs igzip (Debian package isal)"; exit 1; }
[ -x /usr/bin/time ] || { echo "needs /usr/bin/time (Debian package time)"; exit 1; }
runs=$(mktemp -d "$dir/runs.XXXXXX")
trap 'rm -rf "$runs"' EXIT
results="$runs/results"
: > "$results"

# Wall seconds and peak memory (MB) of one command: "label seconds MB".
timed() {
  local label=$1
  shift
  /usr/bin/time -f "%e %M" -o "$runs/time" "$@" > /dev/null 2> "$runs/err" || {
    echo "$label failed:"
    cat "$runs/err"
    exit 1
  }
  read -r secs kb < "$runs/time"
  echo "$label $secs $((kb / 1024))" | tee -a "$results"
}

echo "load before: $(cut -d' ' -f1-3 /proc/loadavg)"
# Into the page cache first.
cat "$dir/genotypes.txt" "$dir/genotypes.txt.gz" "$dir/genotypes.txt.bgz" > /dev/null
for round in $(seq 1 "$rounds"); do
  echo "round $round (load $(cut -d' ' -f1 /proc/loadavg))"
  timed igzip_dc bash -c "igzip -dc '$dir/genotypes.txt.gz' > /dev/null"
  "$gzip_bench" "$dir/genotypes.txt.bgz" --members --repeat 1 |
    awk '/^  libdeflate / {print "libdeflate_bgzf_1", $2, 0} /^  ISA-L / {print "isal_bgzf_1", $2, 0}' |
    tee -a "$results"
  for t in $threads; do
    for kind in txt txt.gz txt.bgz; do
      mkdir -p "$runs/$kind.$t"
      (cd "$runs/$kind.$t" && timed "run_${kind}_$t" "$orvex" --snpfile "$dir/genotypes.$kind" \
        --pedfile "$dir/pedigree.txt" --num-threads "$t" --no-save-log)
    done
  done
done
echo "load after: $(cut -d' ' -f1-3 /proc/loadavg)"
echo
echo "minimum seconds, peak MB of the fastest run:"
sort -k1,1 -k2,2g "$results" | awk '!seen[$1]++ {printf "  %-22s %8.2f s %7d MB\n", $1, $2, $3; best[$1] = $2}
  END {
    for (t = 1; t <= 64; t++) {
      g = "run_txt.gz_" t; b = "run_txt.bgz_" t; p = "run_txt_" t
      if (!(g in best)) continue
      printf "  threads %d: gzip run / igzip -dc = %.2f, BGZF run / plain run = %.2f, BGZF run / libdeflate = %.2f\n",
        t, best[g] / best["igzip_dc"], best[b] / best[p], best[b] / best["libdeflate_bgzf_1"]
    }
  }'
