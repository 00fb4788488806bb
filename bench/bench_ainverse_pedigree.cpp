// A-inverse built from a simulated pedigree file, against the storage types'
// hash assembly, conversion and row sort of the same contributions alone
// (the work bench_sparse_storage measures), side by side and alternating in
// one run: the difference is the builder's two passes over the text.
// Usage: bench_ainverse_pedigree [lines, default 10000000] [rounds, default 2]
// (writes bench_ainverse_pedigree.txt in the working directory, removed at the end)
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "bench_util.h"
#include "model/relationship_inverse.h"
#include "runtime/format.h"
#include "runtime/units.h"
#include "singlestep/ainverse_from_pedigree.h"
#include "sparse/hash_matrix.h"
#include "sparse/hash_to_ija.h"
#include "sparse/storage_sorts.h"

namespace rt = orvex::runtime;
namespace sp = orvex::sparse;

namespace {

using orvex::bench::seconds_since;

// One record of the simulated pedigree, kept in memory so that the reference assembly runs on the
// same data as the builder without reading any text.
struct Line {
  int32_t a, s, d;
};

// Scales by millions of lines so that runs of different sizes compare: 25 s on 10000000 lines
// prints 2.500 s per million.
void report(const char* what, double secs, int64_t lines) {
  rt::write_fmt(rt::kStdoutUnit, "(A,T40,F10.3,A,F10.3,A)", what, secs, " s",
                secs / (static_cast<double>(lines) / 1e6), " s per million lines");
}

}  // namespace

int main(int argc, char** argv) {
  const int64_t n = argc > 1 ? std::atoll(argv[1]) : 10000000;
  const int rounds = argc > 2 ? std::atoi(argv[2]) : 2;
  // Text that is not a number parses as 0 and is refused here. The upper limit keeps the int32_t
  // casts of n and the loop counter in range, and even 5 * n is then at most 2000000000.
  if (n < 100 || n > 400000000 || rounds < 1) {
    rt::write_line(rt::kStdoutUnit, "usage: bench_ainverse_pedigree [lines, 100 to 400000000] [rounds]");
    return 1;
  }
  orvex::bench::SplitMix rng{121};
  std::vector<Line> ped(static_cast<size_t>(n));
  const std::string path = "bench_ainverse_pedigree.txt";
  {
    // The inner scope closes the stream, so the whole text is flushed before the builder opens the
    // path.
    std::ofstream out(path);
    std::string text;
    for (int32_t a = 1; a <= n; ++a) {
      int32_t s = 0, d = 0;
      // The first 1000 animals have no parents. Later ones draw both from 1 to a - 1, so a parent
      // always precedes its progeny; the two draws are independent and may coincide.
      if (a > 1000) {
        s = 1 + static_cast<int32_t>(rng.next() % static_cast<uint64_t>(a - 1));
        d = 1 + static_cast<int32_t>(rng.next() % static_cast<uint64_t>(a - 1));
        // One draw decides both cases, so about a tenth lose s, another tenth lose d, and no
        // animal after the first 1000 loses both.
        const uint64_t u = rng.next() % 10;
        if (u == 0) s = 0;
        if (u == 1) d = 0;
      }
      ped[static_cast<size_t>(a - 1)] = {a, s, d};
      text += std::to_string(a) + ' ' + std::to_string(s) + ' ' + std::to_string(d) + '\n';
      if (text.size() > (1 << 20)) {
        out << text;
        text.clear();
      }
    }
    out << text;
  }
  rt::write_fmt(rt::kStdoutUnit, "(A,I0,A,F0.2,A)", "pedigree lines: ", static_cast<long long>(n),
                ", hash: ", static_cast<double>(n) * 120.0 / 1073741824.0, " GB");

  // Indexed by the number of zero parents: 0 gives 2, 1 gives 4/3, 2 gives 1. The middle value is
  // rounded to single precision before widening, about 1.33333337.
  const double dinv[3] = {2.0, static_cast<double>(4.0f / 3.0f), 1.0};
  double builder_total = 0.0, reference_total = 0.0, checksum = 0.0;
  for (int r = 0; r < rounds; ++r) {
    // The same contributions assembled, converted and sorted alone.
    {
      auto t0 = std::chrono::steady_clock::now();
      sp::sparse_hashm h;
      sp::init_hashm(h, static_cast<int32_t>(n), 5 * n);
      const double init = seconds_since(t0);
      t0 = std::chrono::steady_clock::now();
      for (const Line& l : ped) {
        const double d = dinv[(l.s == 0 ? 1 : 0) + (l.d == 0 ? 1 : 0)];
        orvex::model::add_henderson_terms(l.a, l.s, l.d, d, h);
      }
      const double add = seconds_since(t0);
      sp::ija A;
      t0 = std::chrono::steady_clock::now();
      sp::CONVERT_HASH_IJA(A, h);
      const double conv = seconds_since(t0);
      t0 = std::chrono::steady_clock::now();
      sp::sort_ija_rows(A.n, A.ia, A.ja, A.a);
      const double sort = seconds_since(t0);
      report("reference: hash creation", init, n);
      report("reference: hash assembly", add, n);
      report("reference: CONVERT_HASH_IJA", conv, n);
      report("reference: sort_ija_rows", sort, n);
      report("reference: total", init + add + conv + sort, n);
      reference_total += init + add + conv + sort;
      // One stored value from the middle of each result goes into the printed sum, so the timed
      // work has a visible use.
      checksum += A.a[A.a.size() / 2];
    }
    {
      sp::ija A;
      // Starts nonzero, so only a call that sets it to 0 counts as success.
      int32_t status = -1;
      const auto t0 = std::chrono::steady_clock::now();
      orvex::singlestep::ainverse_from_pedigree_file(path, 3, A, status);
      const double secs = seconds_since(t0);
      report("ainverse_from_pedigree_file: total", secs, n);
      if (status != 0) {
        rt::write_line(rt::kStdoutUnit, "builder failed");
        return 1;
      }
      builder_total += secs;
      checksum += A.a[A.a.size() / 2];
    }
  }
  // Both totals cover the same rounds; 1.25 would mean the builder took a quarter longer than the
  // reference.
  rt::write_fmt(rt::kStdoutUnit, "(A,F0.2)", "ratio builder / reference: ", builder_total / reference_total);
  rt::write_fmt(rt::kStdoutUnit, "(A,G0)", "checksum: ", checksum);
  std::remove(path.c_str());
  return 0;
}
