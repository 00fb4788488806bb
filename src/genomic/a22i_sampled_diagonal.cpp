// Random sign vectors from xorshift128 words and the sampled diagonal of a
// record: E[z .* (A22-inverse z)] = diag(A22-inverse) for independent signs
// z, so the mean over many z estimates the diagonal at one product each.
// Every thread's samples and sums are fixed by its number, and the sums are
// added in thread order, so a given thread count repeats its bits.
#include <omp.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <new>
#include <vector>

#include "genomic/a22i_diagonals.h"
#include "genomic/genomic_options.h"
#include "genomic/xorshift_steps.h"
#include "runtime/stop.h"
#include "runtime/threads.h"
#include "runtime/units.h"

namespace orvex::genomic {

namespace {

using runtime::kStdoutUnit;

// The casts keep the bit pattern and store_words turns it back, so signed words survive the round
// trip: -1 becomes 4294967295 here and returns as -1.
runtime::Xorshift128 generator_of(int32_t x, int32_t y, int32_t z, int32_t w) {
  return runtime::Xorshift128{static_cast<uint32_t>(x), static_cast<uint32_t>(y), static_cast<uint32_t>(z),
                              static_cast<uint32_t>(w)};
}

void store_words(const runtime::Xorshift128& g, int32_t& x, int32_t& y, int32_t& z, int32_t& w) {
  x = static_cast<int32_t>(g.x);
  y = static_cast<int32_t>(g.y);
  z = static_cast<int32_t>(g.z);
  w = static_cast<int32_t>(g.w);
}

// Word j (1..4) of thread k: max(j, |s_j + j + k|) with the sum wrapped to 32
// bits; the magnitude of -2^31 does not exist in 32 bits and leaves j.
uint32_t thread_word(int32_t s, int32_t j, int32_t k) {
  // The sum is taken in unsigned arithmetic, where wrapping is defined; signed overflow would not
  // be.
  const auto wrapped =
      static_cast<int32_t>(static_cast<uint32_t>(s) + static_cast<uint32_t>(j) + static_cast<uint32_t>(k));
  if (wrapped == std::numeric_limits<int32_t>::min()) return static_cast<uint32_t>(j);
  // The result is at least j, so no word is 0 and the generator cannot start from the all-zero
  // state, which xorshift never leaves. With s = -3, j = 1 and k = 2 the sum is 0 and the word
  // becomes 1.
  return static_cast<uint32_t>(std::max(j, std::abs(wrapped)));
}

}  // namespace

// Takes 31 signs from each word, bits 0 to 30, and writes them stride elements apart. The
// generator is left advanced, so a following call continues the sequence.
void fill_signs(runtime::Xorshift128& g, int64_t n, double* v, int64_t stride) {
  // Rounds n / 31 up: n = 62 takes 2 words and n = 63 takes 3. For n = 0 the division truncates to
  // 0, so one word is still drawn although no sign is written.
  const int64_t steps = std::max<int64_t>(0, (n - 1) / 31 + 1);
  for (int64_t b = 0; b < steps; ++b) {
    const uint32_t word = g.next();
    const int64_t first = b * 31;
    const int64_t count = std::min<int64_t>(31, n - first);
    double* out = v + first * stride;
    for (int64_t k = 0; k < count; ++k) out[k * stride] = ((word >> k) & 1u) != 0 ? -1.0 : 1.0;
  }
}

void xorshift128_next(int32_t& x, int32_t& y, int32_t& z, int32_t& w) { xorshift128_step(x, y, z, w); }

void xorshift128_default_seed(int32_t& x, int32_t& y, int32_t& z, int32_t& w) {
  xorshift128_default_seeds(x, y, z, w);
}

void xorshift_fill_signs(int32_t n, std::span<double> v, int32_t& x, int32_t& y, int32_t& z, int32_t& w) {
  if (n > 0 && static_cast<int64_t>(v.size()) < n) runtime::stop_with_list(kSignsShort, n, v.size());
  runtime::Xorshift128 g = generator_of(x, y, z, w);
  // One word is drawn and dropped before the signs. It is part of the sequence: n = 62 moves the
  // caller's state by 3 steps, not 2, and without it every sign would change.
  g.next();
  fill_signs(g, n, v.data());
  store_words(g, x, y, z, w);
}

void xorshift_fill_signs_matrix(int32_t n, dense::MatrixRef<double> V, int32_t& x, int32_t& y, int32_t& z,
                                int32_t& w) {
  if (n > 0 && V.cols > 0 && V.rows < n) runtime::stop_with_list(kSignsShort, n, V.rows);
  runtime::Xorshift128 g = generator_of(x, y, z, w);
  g.next();
  // The columns share one stream, with a single dropped word before the first. Each column starts
  // on a fresh word, so for n = 40 it uses 31 bits of one word and 9 of the next.
  for (int64_t c = 0; c < V.cols; ++c) fill_signs(g, n, &V(0, c), V.row_stride);
  store_words(g, x, y, z, w);
}

// Splits count items into contiguous ranges whose sizes differ by at most one, the longer ones
// first. Ten items in 4 parts give 0..3, 3..6, 6..8 and 8..10, ends excluded. With more parts than
// items the later ranges are empty.
ShareRange static_share(int64_t count, int64_t parts, int64_t k) {
  if (count <= 0 || parts <= 0 || k < 0 || k >= parts) return {};
  const int64_t q = count / parts, r = count % parts;
  const int64_t begin = k * q + std::min(k, r);
  return {begin, begin + q + (k < r ? 1 : 0)};
}

void COMPUTE_A22INVERSE_DIAG_SAMPLING_1A(const sparse::ija& Ai11f, const sparse::ija& Ai21, const sparse::ija& Ai22,
                                         std::span<const int32_t> iperm, int32_t nsamples, std::span<double> diag,
                                         std::optional<std::array<int32_t, 4>> seeds, int32_t threads,
                                         int32_t verbosity) {
  const std::string_view misfit = a22i_components_misfit(&Ai11f, Ai21, Ai22, iperm);
  if (!misfit.empty()) runtime::stop_with_list(kA22iDiagMismatch, misfit);
  const int32_t n22 = Ai22.n, m = Ai11f.n;
  if (static_cast<int64_t>(diag.size()) < n22) runtime::stop_with_list(kA22iDiagShort, n22, diag.size());
  // Without a factor the inverse is Ai22 itself, so its diagonal is read exactly and neither the
  // sample count nor the seeds matter.
  if (m == 0) {
    if (verbosity > 0) runtime::write_list(kStdoutUnit, kA22iDiagNoNonGenotyped);
    for (int32_t i = 1; i <= n22; ++i) diag[static_cast<size_t>(i - 1)] = sparse::get_ija(i, i, Ai22);
    return;
  }
  // A mean over no samples would be 0/0 in every entry.
  if (nsamples < 1) runtime::stop_with_list(kA22iDiagRounds, nsamples);
  // Stream 0 adds into diag directly, so old values must be cleared first.
  std::fill(diag.begin(), diag.begin() + n22, 0.0);
  std::array<int32_t, 4> s{};
  if (seeds) {
    s = *seeds;
  } else {
    xorshift128_default_seed(s[0], s[1], s[2], s[3]);
  }
  if (verbosity > 0) {
    runtime::write_fmt(kStdoutUnit, "(A,I10)", kA22iDiagSamples, nsamples);
    runtime::write_fmt(kStdoutUnit, "(A,4I10)", kA22iDiagSeeds, s[0], s[1], s[2], s[3]);
  }
  // Stream k is thread k of a team of `threads`; the streams are fixed by
  // the count even where the run time gives the region fewer threads.
  const int streams = runtime::team_size(threads);
  const size_t len = static_cast<size_t>(n22);
  // One sum per stream beyond the first, which adds straight into diag.
  std::vector<std::vector<double>> sums;
  // The sums are allocated before the parallel region, because an exception may not leave an
  // OpenMP region.
  try {
    sums.resize(static_cast<size_t>(streams - 1));
    for (auto& v : sums) v.assign(len, 0.0);
  } catch (const std::bad_alloc&) {
    runtime::stop_with_list(kA22iDiagMemory);
  }
#pragma omp parallel num_threads(streams)
  {
    runtime::note_team("A22-inverse sampled diagonal");
    // Work vectors belong to the thread and are overwritten by each sample.
    std::vector<double> z(len), p(len);
#pragma omp for schedule(static, 1)
    // The loop runs over streams, not threads. A smaller team gives some threads several streams,
    // and each stream still draws the same samples.
    for (int k = 0; k < streams; ++k) {
      // Seeds 10, 20, 30, 40 give stream 2 the words 13, 24, 35 and 46.
      runtime::Xorshift128 g{thread_word(s[0], 1, k), thread_word(s[1], 2, k), thread_word(s[2], 3, k),
                             thread_word(s[3], 4, k)};
      // Stream 0 alone prints, so the lines come out once.
      if (k == 0 && verbosity > 0) {
        runtime::write_fmt(kStdoutUnit, "(A,I4,\":\",4I11)", kA22iDiagThread, k, static_cast<int32_t>(g.x),
                           static_cast<int32_t>(g.y), static_cast<int32_t>(g.z), static_cast<int32_t>(g.w));
        runtime::write_fmt(kStdoutUnit, "(A,2I4)", kA22iDiagMonteCarloThreads, runtime::num_procs(),
                           omp_get_num_threads());
      }
      double* acc = k == 0 ? diag.data() : sums[static_cast<size_t>(k - 1)].data();
      const ShareRange share = static_share(nsamples, streams, k);
      for (int64_t sample = share.begin; sample < share.end; ++sample) {
        // Drops one word before every sample, so with n22 = 100 a sample takes 1 + 4 steps.
        g.next();
        fill_signs(g, n22, z.data());
        // With beta = 0 the product replaces p, so nothing carries over from the previous sample.
        a22i_times_vector(1.0, Ai11f, Ai21, Ai22, iperm, z, 0.0, p);
        for (size_t i = 0; i < len; ++i) acc[i] += z[i] * p[i];
      }
    }
  }
  // Added by one thread in stream order, since floating-point sums depend on the order of
  // addition.
  for (const auto& v : sums)
    for (size_t i = 0; i < len; ++i) diag[i] += v[i];
  const auto count = static_cast<double>(nsamples);
  for (size_t i = 0; i < len; ++i) diag[i] /= count;
}

// Fills A22iD and accepts it only if it holds no NaN. A failed run on several threads is repeated
// once on one thread; a NaN with threads at 1 or less ends the run, so the loop makes at most two
// passes.
void get_a22inverse_diagonal(A22INV_COMPONENTS& a22ic, int32_t nsamples,
                             std::optional<std::array<int32_t, 4>> seeds, int32_t threads, int32_t verbosity) {
  if (a22ic.Ai22.n < 1) runtime::stop_with_list(kA22iNotAllocated);
  a22ic.A22iD.assign(static_cast<size_t>(a22ic.Ai22.n), 0.0);
  for (;;) {
    // Each pass clears the diagonal itself, so NaN values of a failed pass do not reach the next
    // one.
    COMPUTE_A22INVERSE_DIAG_SAMPLING_1A(a22ic.Ai11f, a22ic.Ai21, a22ic.Ai22, a22ic.iperm, nsamples, a22ic.A22iD,
                                        seeds, threads, verbosity);
    int32_t nan_count = 0;
    for (const double d : a22ic.A22iD) nan_count += std::isnan(d) ? 1 : 0;
    if (nan_count == 0) return;
    if (verbosity > 0) {
      runtime::write_fmt(kStdoutUnit, "(A,I10)", kA22iNaNCount, nan_count);
      if (threads > 1) {
        runtime::write_fmt(kStdoutUnit, "(A)", kA22iNaNParallel1);
        runtime::write_fmt(kStdoutUnit, "(A)", kA22iNaNParallel2);
      } else {
        runtime::write_fmt(kStdoutUnit, "(A)", kA22iNaNFound);
      }
    }
    if (threads <= 1) runtime::fatal_stop();
    threads = 1;
  }
}

}  // namespace orvex::genomic
