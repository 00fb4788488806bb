// Timed driver for the statistics steps of the quality-control run on a
// generated "pack32" store: the marker step (counts, Hardy-Weinberg test,
// flags, masking, reports), the animal step (call rates and duo Mendelian
// checks with their reports, then each of the two again on its own) and the
// recalculated frequencies. Prints sizes,
// seconds per step and genotypes per second, next to the size of the text
// marker file the store stands for.
//
// Usage: bench_qc_statistics [animals markers]   (defaults 50000 50000; the
// thread count is the OpenMP default, OMP_NUM_THREADS sets it)
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "bench_util.h"
#include "qc/qc_mendel_conflicts.h"
#include "qc/qc_parameters.h"
#include "qc/qc_stat_animals.h"
#include "qc/qc_steps.h"
#include "runtime/format.h"
#include "runtime/threads.h"
#include "runtime/units.h"

namespace {

using orvex::bench::now;
using orvex::bench::SplitMix;

using orvex::runtime::fmt;
using orvex::runtime::kStdoutUnit;
using orvex::runtime::write_line;

// 16 random codes, about one in sixteen missing.
uint32_t random_word(SplitMix& r) {
  const uint64_t x = r.next();
  uint32_t c = static_cast<uint32_t>(x | (~(x | (x >> 1)) & 0x5555555555555555ull));
  const uint32_t miss = static_cast<uint32_t>(r.next() & r.next() & r.next() & r.next() & 0x55555555u);
  return c & ~(miss | (miss << 1));
}

void report(const char* what, double seconds, int64_t genotypes) {
  write_line(kStdoutUnit,
             fmt("(A,A,F9.3,A,ES10.3,A)", std::string(what), std::string(": "), seconds, std::string(" s, "),
                 static_cast<double>(genotypes) / seconds, std::string(" genotypes/s")));
}

}  // namespace

int main(int argc, char** argv) {
  const int64_t n = argc > 1 ? std::atoll(argv[1]) : 50000;
  const int64_t m = argc > 2 ? std::atoll(argv[2]) : 50000;
  const std::filesystem::path dir = std::filesystem::temp_directory_path() / "orvex_bench_qc_statistics";
  std::filesystem::create_directories(dir);

  orvex::qc::QC_PARAMETERS p;
  p.screen = 0;
  p.log_unit = -1;
  p.lsnpfile = true;
  p.lpedfile = true;
  p.lhwe = true;
  p.outcallrate = true;
  p.nanimal = static_cast<int32_t>(n);
  p.nmarker = static_cast<int32_t>(m);
  p.nword = static_cast<int32_t>((m - 1) / 16 + 1);
  p.chromosome.assign(static_cast<size_t>(m), 1);
  for (auto* name : {&p.freq_file, &p.hwe_file, &p.callrate_file, &p.callrate_a_file, &p.gen_call_rate_file,
                     &p.snp_mendelian_file, &p.gen_conflicts_file, &p.freq_after_clean_file}) {
    *name = (dir / *name).string();
  }

  // First half founders with random codes; every animal of the second half
  // is a copy of a random founder, its genotyped sire.
  const int64_t w = p.nword;
  p.genotypes_pack32.assign(static_cast<size_t>(w * n), 0);
  p.genotyped_ped.assign(static_cast<size_t>(2 * n), 0);
  SplitMix r{42};
  const int64_t founders = n / 2 > 0 ? n / 2 : 1;
  for (int64_t a = 0; a < n; ++a) {
    int32_t* col = p.genotypes_pack32.data() + a * w;
    if (a < founders) {
      for (int64_t k = 0; k < w; ++k) col[k] = static_cast<int32_t>(random_word(r));
    } else {
      const int64_t s = static_cast<int64_t>(r.next() % static_cast<uint64_t>(founders));
      const int32_t* scol = p.genotypes_pack32.data() + s * w;
      for (int64_t k = 0; k < w; ++k) col[k] = scol[k];
      p.genotyped_ped[static_cast<size_t>(2 * a)] = static_cast<int32_t>(s + 1);
      // Half of them also have a genotyped dam, another founder.
      if (r.next() % 2 == 0)
        p.genotyped_ped[static_cast<size_t>(2 * a + 1)] =
            static_cast<int32_t>(r.next() % static_cast<uint64_t>(founders)) + 1;
    }
  }
  // Clear the unused slots of the last word.
  if (m % 16 != 0) {
    const uint32_t keep = (1u << (2 * (m % 16))) - 1u;
    for (int64_t a = 0; a < n; ++a)
      p.genotypes_pack32[static_cast<size_t>(a * w + w - 1)] &= static_cast<int32_t>(keep);
  }

  const int64_t genotypes = n * m;
  write_line(kStdoutUnit, fmt("(A,I0,A,I0,A,I0)", std::string("animals "), n, std::string(", markers "), m,
                              std::string(", threads "), orvex::runtime::max_threads()));
  write_line(kStdoutUnit, fmt("(A,F0.2,A)", std::string("text marker file of this size: about "),
                              static_cast<double>(n) * static_cast<double>(m + 12) / 1e9, std::string(" GB")));

  double t0 = now();
  orvex::qc::qc_marker_statistics(p);
  report("marker statistics (counts, HWE, flags, masking, reports)", now() - t0, genotypes);
  t0 = now();
  orvex::qc::qc_animal_statistics(p);
  report("animal statistics (call rates, Mendelian duo checks, reports)", now() - t0, genotypes);
  // Each part again on its own (the flags they set are set again alike).
  t0 = now();
  orvex::qc::qc_animal_call_rate(p);
  report("  of which animal call rates", now() - t0, genotypes);
  t0 = now();
  orvex::qc::qc_mendelian_conflicts(p);
  report("  of which Mendelian duo checks", now() - t0, genotypes);
  t0 = now();
  orvex::qc::qc_recalculate_allele_frequency(p);
  report("recalculated allele frequencies", now() - t0, genotypes);

  std::filesystem::remove_all(dir);
  return 0;
}
