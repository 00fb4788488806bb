// The means take one partial sum per selected column, computed in parallel,
// and add the partials in column order: the statistics, the coefficients and
// the tuned G are the same bits on any team. Within a column eight running
// sums side by side keep the additions from waiting on one another.
#include "genomic/grm_tuning.h"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include <algorithm>
#include <string>

#include "genomic/apy_elements.h"
#include "genomic/apy_g_statistics.h"
#include "genomic/genomic_options.h"
#include "genomic/genomic_pedigree.h"
#include "genomic/genotype_store.h"
#include "runtime/lanes.h"
#include "runtime/threads.h"
#include "runtime/units.h"

namespace orvex::genomic {

namespace {

using runtime::kStdoutUnit;
namespace tm = grm_tuning_msg;

// Zero alone means an unknown parent; a negative code would still count as known.
bool tuning_parent_known(int32_t code) { return code != 0; }

// Lines 2 to 6 of the report: the means of A22, of G, and their differences.
void print_tuning_means(double da, double oa, double allA, double dg, double og, double allG) {
  // The ratio two lines down, (da-oa)/(dg-og), is the slope method 2 would take. It is printed
  // whichever method runs, so it need not match the b reported below.
  runtime::write_fmt(kStdoutUnit, "(4(A,1X,F7.3,1X))", "    Diagonal A: ", da, "   Offdiagonal A: ", oa,
                     "   All A: ", allA, "   Difference:", da - oa);
  runtime::write_fmt(kStdoutUnit, "(4(A,1X,F7.3,1X))", "    Diagonal G: ", dg, "   Offdiagonal G: ", og,
                     "   All G: ", allG, "   Difference:", dg - og);
  runtime::write_fmt(kStdoutUnit, "(2(A,1X,F7.3,1X))", "    Diff G Diag - G OffDiag: ", dg - og,
                     "   (da-oa)/(dg-og): ", (da - oa) / (dg - og));
  runtime::write_fmt(kStdoutUnit, "(A,1X,F7.3,1X)", "    Diff A OffDiag - G OffDiag: ", oa - og);
  runtime::write_fmt(kStdoutUnit, "(A,1X,F7.3,1X)", "    Diff A all - G all: ", allA - allG);
}

// Lines 7 and 8: the new blending weights when G is tuned after blending, and a and b.
void print_tuning_coefficients(const TuningCoefficients& c) {
  // Scaling a blend by b scales both of its weights: with alpha 0.95, beta 0.05 and b 1.1 the line
  // shows 1.045 and 0.055. The stored options keep their values.
  const GenomicOptions& o = genomic_options_state();
  if (!o.tunedG_first)
    runtime::write_fmt(kStdoutUnit, "(A,1X,F7.3,3X,A,1X,F7.3,3X)", "    New Alpha:", c.b * o.alpha,
                       "New Beta:", c.b * o.beta);
  runtime::write_fmt(kStdoutUnit, "(A,F7.3,A,F7.3)", "    a + G*b; a:", c.a, "       b:", c.b);
}

// Four pairs make the eight running sums, each kept in a register.
using runtime::lanes::load2;
using runtime::lanes::v2;

// Element i goes to running sum i mod 8; the eight are added pairwise, then
// the elements past the last full eight in order.
double eight_sums_total(v2 s0, v2 s1, v2 s2, v2 s3) {
  // Floating-point addition is not associative, so regrouping these terms would change the last
  // bits of the means and of everything derived from them.
  return ((s0[0] + s0[1]) + (s1[0] + s1[1])) + ((s2[0] + s2[1]) + (s3[0] + s3[1]));
}

// With len 19, two rounds of the vector loop take elements 0 to 15 and the tail loop adds 16 to
// 18. A length of zero gives 0.
double column_sum(const double* p, int64_t len) {
  v2 s0 = {}, s1 = {}, s2 = {}, s3 = {};
  int64_t i = 0;
  for (; i + 8 <= len; i += 8) {
    s0 += load2(p + i);
    s1 += load2(p + i + 2);
    s2 += load2(p + i + 4);
    s3 += load2(p + i + 6);
  }
  double s = eight_sums_total(s0, s1, s2, s3);
  for (; i < len; ++i) s += p[i];
  return s;
}

// The same order over the rows of a selection (positions from 1).
double column_sum_selected(const double* p, const int32_t* sel, int64_t len) {
  // The lanes match those of column_sum, so a selection of 1..len gives the same bits through
  // either function, and the choice between them affects speed only.
  v2 s0 = {}, s1 = {}, s2 = {}, s3 = {};
  int64_t i = 0;
  for (; i + 8 <= len; i += 8) {
    const int32_t* q = sel + i;
    s0 += v2{p[q[0] - 1], p[q[1] - 1]};
    s1 += v2{p[q[2] - 1], p[q[3] - 1]};
    s2 += v2{p[q[4] - 1], p[q[5] - 1]};
    s3 += v2{p[q[6] - 1], p[q[7] - 1]};
  }
  double s = eight_sums_total(s0, s1, s2, s3);
  for (; i < len; ++i) s += p[sel[i] - 1];
  return s;
}

// Above this size the tuned G goes straight to memory: it would not stay in
// the caches anyway, and the stores then need not read the lines first.
constexpr int64_t kStreamBytes = int64_t{32} << 20;

// The streaming store needs p on a 16-byte boundary, which transform_column arranges before its
// vector loop. The memcpy path accepts any alignment and is the one taken on other processors,
// whatever the flag says.
[[gnu::always_inline]] inline void store2(double* p, v2 y, bool stream) {
#if defined(__x86_64__)
  if (stream) {
    __m128d out;
    __builtin_memcpy(&out, &y, sizeof out);
    _mm_stream_pd(p, out);
    return;
  }
#endif
  __builtin_memcpy(p, &y, sizeof y);
}

// op (in place) over col[0..rows) as a plain vector loop; with Stream the
// whole cache lines are written by streaming stores (same values).
template <bool Stream, class Op>
void transform_column(double* col, int64_t rows, Op op) {
  int64_t i = 0;
  // Elements are done singly until col + i sits on a 64-byte boundary, after which each round of
  // eight doubles fills exactly one cache line. A column starting 16 bytes past a boundary has six
  // elements (48 bytes) done here.
  if constexpr (Stream)
    for (; i < rows && (reinterpret_cast<uintptr_t>(col + i) & 63) != 0; ++i) op(col[i]);
  for (; i + 8 <= rows; i += 8) {
    v2 x0 = load2(col + i), x1 = load2(col + i + 2), x2 = load2(col + i + 4), x3 = load2(col + i + 6);
    op(x0), op(x1), op(x2), op(x3);
    store2(col + i, x0, Stream);
    store2(col + i + 2, x1, Stream);
    store2(col + i + 4, x2, Stream);
    store2(col + i + 6, x3, Stream);
  }
  // The tail uses ordinary stores, and without Stream it is the only scalar loop. op must
  // therefore accept both a double and a pair, hence the auto& parameters of the lambdas below.
  for (; i < rows; ++i) op(col[i]);
}

template <bool Stream>
void tune_column_as(double* col, int64_t rows, int32_t method, const TuningCoefficients& c) {
  // One loop per method, each computing what tuned_value computes.
  if (method == 4) {
    // Halving a once outside the loop keeps the operations in the order tuned_value uses, so this
    // form and that one must be changed together.
    const double a = c.a, h = c.a * 0.5;
    transform_column<Stream>(col, rows, [a, h](auto& x) { x = (a + x) - x * h; });
  } else {
    const double a = c.a, b = c.b;
    transform_column<Stream>(col, rows, [a, b](auto& x) { x = b * x + a; });
  }
}

void tune_column(double* col, int64_t rows, int32_t method, const TuningCoefficients& c, bool stream) {
  // The run-time flag becomes a template argument here, so the choice is made once per column and
  // not at each store.
  if (stream) tune_column_as<true>(col, rows, method, c);
  else tune_column_as<false>(col, rows, method, c);
}

// Streaming stores are weakly ordered: each thread fences its own before the
// team's barrier hands G to the next reader.
void stream_fence() {
#if defined(__x86_64__)
  _mm_sfence();
#endif
}

// Method 9 in tuning_coefficients reads these two values back, which lets a later call repeat the
// latest tuning on another matrix.
void keep_tuning(const TuningCoefficients& c) {
  GenomicOptions& o = genomic_options_state();
  o.tuned_g_a = c.a;
  o.tuned_g_b = c.b;
}

}  // namespace

// Returns positions from 1, strictly ascending and without repeats; selection_means and the range
// check in tune_g_to_a22 rely on that order. Method 1 takes everyone, 2 those with at least one
// known parent, 3 those with both, and any other value gives an empty list.
std::vector<int32_t> select_individuals_a22(int32_t method) {
  const GenotypeStore& store = genomic_genotype_store();
  const GenomicPedigree& ped = genomic_pedigree();
  const int32_t n = std::max<int32_t>(store.n_genotyped, 0);
  // Positions past the end of GenId get code 0 below, so they count as having no known parent, yet
  // method 1 still selects them.
  const int32_t n_ids = static_cast<int32_t>(std::min<int64_t>(n, static_cast<int64_t>(store.GenId.size())));
  auto parents = [&](int32_t k) {
    const int32_t code = k <= n_ids ? store.GenId[static_cast<size_t>(k - 1)] : 0;
    // This test must precede the sire and dam lookups, since it keeps codes outside 1..n and a
    // pedigree with fewer than three columns away from them.
    if (code < 1 || code > ped.n() || ped.ped.cols() < 3) return 0;
    return static_cast<int>(tuning_parent_known(ped.sire(code))) +
           static_cast<int>(tuning_parent_known(ped.dam(code)));
  };
  auto selected = [&](int32_t k) {
    if (method == 1) return true;
    if (method == 2) return parents(k) >= 1;
    if (method == 3) return parents(k) == 2;
    return false;
  };
  int32_t m = 0;
  for (int32_t k = 1; k <= n; ++k) m += selected(k) ? 1 : 0;
  std::vector<int32_t> list;
  list.reserve(static_cast<size_t>(m));
  for (int32_t k = 1; k <= n; ++k)
    if (selected(k)) list.push_back(k);
  if (genomic_options_state().msg > 0)
    runtime::write_list(kStdoutUnit, "selectIndividualA22", method, "#ind", static_cast<int32_t>(list.size()));
  return list;
}

// Averages the square submatrix of x picked by the selection on both rows and columns. The
// positions must be ascending and within x, and there must be at least two, because one animal
// leaves no off-diagonal element and would divide zero by zero.
SelectionMeans selection_means(const sparse::densem& x, const std::vector<int32_t>& selection, int team) {
  const int64_t m = static_cast<int64_t>(selection.size());
  std::vector<double> col_sum(static_cast<size_t>(m));
  const double* a = x.a.data();
  const int64_t ld = x.a.rows();
  // Positions 1..m in order (every animal selected) read plain columns.
  const bool leading = m > 0 && selection.front() == 1 && selection.back() == m;
  const int32_t* sel = selection.data();
#pragma omp parallel for num_threads(team) schedule(static)
  for (int64_t jj = 0; jj < m; ++jj) {
    if (jj == 0) runtime::note_team("tuning means");
    // The column step is the stored row count, which may exceed the order of the matrix.
    const double* cj = a + (sel[jj] - 1) * ld;
    // In a strictly ascending list, first 1 and last m can only mean 1..m: {1,2,3} qualifies,
    // {1,3,4} does not. An unsorted list or one with repeats could pass the test and sum the wrong
    // rows.
    col_sum[static_cast<size_t>(jj)] = leading ? column_sum(cj, m) : column_sum_selected(cj, sel, m);
  }
  // This loop stays serial so that the order of additions does not depend on the threads.
  double all = 0.0, diag = 0.0;
  for (int64_t jj = 0; jj < m; ++jj) {
    all += col_sum[static_cast<size_t>(jj)];
    const int64_t k = selection[static_cast<size_t>(jj)] - 1;
    diag += a[k * ld + k];
  }
  const double md = static_cast<double>(m);
  SelectionMeans r;
  r.diagonal = diag / md;
  // For diagonal 1.0 and 1.1 with 0.2 off it, all is 2.5 and diag 2.1, so the means are 1.05 on
  // the diagonal, 0.4 / 2 = 0.2 off it, and 2.5 / 4 = 0.625 overall.
  r.off_diagonal = (all - diag) / (md * md - md);
  r.all = all / (md * md);
  return r;
}

TuningCoefficients tuning_coefficients(int32_t method, double da, double oa, double allA, double dg, double og,
                                       double allG) {
  TuningCoefficients c;
  switch (method) {
    case 1:
    case 2:
      // Methods 1 and 2 both divide by dg - og, so equal means are refused first.
      if (!(dg != og)) runtime::stop_with_list(tm::kFlatG, dg, og);
      if (method == 1) {
        // Sends the mean diagonal of G to 1 and its mean off-diagonal to 0. With dg 1.3 and og
        // 0.05, b is 0.8 and a is -0.04, and 0.8 * 0.05 - 0.04 = 0.
        c.b = 1.0 / (dg - og);
        c.a = 1.0 - c.b * dg;
      } else {
        // Sends dg to da and og to oa. With da 1.02, oa 0.02, dg 1.3 and og 0.05, b is 0.8 and a
        // is -0.02, so og becomes 0.04 - 0.02 = 0.02.
        c.b = (da - oa) / (dg - og);
        c.a = da - c.b * dg;
      }
      break;
    case 3:
    case 4:
      // Both methods share this shift, but for method 4 the b of 1 is not the slope applied:
      // tuned_value also takes off x * a / 2.
      c.b = 1.0;
      c.a = allA - allG;
      break;
    case 9: {
      const GenomicOptions& o = genomic_options_state();
      // The means passed in play no part here; the pair is whatever keep_tuning or the options
      // last set.
      c.a = o.tuned_g_a;
      c.b = o.tuned_g_b;
      break;
    }
    default:
      runtime::stop_with_list(tm::kWrongOption);
  }
  if (method == 2 && genomic_options_state().msg > 0) {
    runtime::write_list(kStdoutUnit, "sd -> a", c.a);
    runtime::write_list(kStdoutUnit, "w -> b ", c.b);
    runtime::write_list(kStdoutUnit, "da", da);
    runtime::write_list(kStdoutUnit, "oa", oa);
    runtime::write_list(kStdoutUnit, "dg", dg);
    runtime::write_list(kStdoutUnit, "og", og);
  }
  return c;
}

// Method 4 amounts to a slope of 1 - a/2 plus a. With a 0.1, 0 becomes 0.1, 1 becomes 1.05 and 2
// stays 2.
double tuned_value(int32_t method, const TuningCoefficients& c, double x) {
  if (method == 4) return (c.a + x) - x * (c.a * 0.5);
  return c.b * x + c.a;
}

// The coefficients come from the selected animals only, but they are applied to the whole leading
// n by n part of G. A22 is only read.
void tune_g_to_a22(sparse::densem& G, const sparse::densem& A22, int32_t method) {
  const GenomicOptions& o = genomic_options_state();
  if (G.n != A22.n) runtime::stop_with_list(tm::kOrders, A22.n, G.n);
  const int64_t n = std::max<int32_t>(G.n, 0);
  const std::vector<int32_t> selection = select_individuals_a22(o.select_ind_tunedG);
  const int64_t m = static_cast<int64_t>(selection.size());
  for (const sparse::densem* x : {static_cast<const sparse::densem*>(&G), &A22})
    if (x->a.rows() < n || x->a.cols() < n) runtime::stop_with_list(tm::kOrders, A22.n, G.n);
  // The list ascends, so checking its last position bounds them all before selection_means uses
  // them as indices.
  if (m > 0 && selection.back() > n) runtime::stop_with_list(tm::kSelectionBeyondG, selection.back(), G.n);
  if (m < 2) runtime::stop_with_list(tm::kFewSelected, o.select_ind_tunedG, static_cast<int32_t>(m));
  const int team = runtime::caller_team();
  const SelectionMeans sa = selection_means(A22, selection, team);
  const SelectionMeans sg = selection_means(G, selection, team);
  const TuningCoefficients c =
      tuning_coefficients(method, sa.diagonal, sa.off_diagonal, sa.all, sg.diagonal, sg.off_diagonal, sg.all);

  runtime::write_line(kStdoutUnit, " ");
  runtime::write_fmt(kStdoutUnit, "(A,I0)", tm::kHeader, method);
  print_tuning_means(sa.diagonal, sa.off_diagonal, sa.all, sg.diagonal, sg.off_diagonal, sg.all);
  print_tuning_coefficients(c);
  runtime::write_fmt(kStdoutUnit, "(A,I0)", " Method to select individuals: ", o.select_ind_tunedG);
  runtime::write_fmt(kStdoutUnit, "(A,I0)", " Number of individual selected: ", static_cast<int32_t>(m));

  double* a = G.a.data();
  const int64_t ld = G.a.rows();
  // The limit is 33554432 bytes, or 4194304 doubles, so order 2048 is the smallest that streams.
  const bool stream = n * n * static_cast<int64_t>(sizeof(double)) >= kStreamBytes;
#pragma omp parallel num_threads(team)
  {
#pragma omp for schedule(static)
    for (int64_t j = 0; j < n; ++j) {
      if (j == 0) runtime::note_team("tuning G");
      tune_column(a + j * ld, n, method, c, stream);
    }
    // The fence sits inside the parallel region because it orders only the calling thread's
    // stores; one after the region would cover a single thread.
    if (stream) stream_fence();
  }
  keep_tuning(c);
}

// Tunes the blocks of apy by the same formulas, taking the means over all genotyped animals
// already held there instead of making a selection.
void tune_g_to_a22_core(apy_structure& apy, int32_t method) {
  if (apy.nGen < 2) runtime::stop_with_list(tm::kFewCore, apy.nGen);
  const double n = static_cast<double>(apy.nGen);
  const double allA = apy.sum_all_A22 / (n * n);
  const double allG = apy.sum_all_G / (n * n);
  // These are copied before the block means are computed, so the coefficients rest on the values
  // held at entry.
  const double da = apy.avg_diag_A22, oa = apy.avg_offd_A22, dg = apy.avg_diag_G, og = apy.avg_offd_G;
  compute_apy_block_means(apy);
  const TuningCoefficients c = tuning_coefficients(method, da, oa, allA, dg, og, allG);

  runtime::write_line(kStdoutUnit, " ");
  runtime::write_fmt(kStdoutUnit, "(A,I0)", tm::kHeader, method);
  runtime::write_line(kStdoutUnit, "   Statistics for all genotyped animals:");
  print_tuning_means(da, oa, allA, dg, og, allG);
  print_tuning_coefficients(c);
  runtime::write_line(kStdoutUnit, " ");

  auto block = [&](const char* title, ApyBlock d, ApyBlock off, double size) {
    runtime::write_line(kStdoutUnit, title);
    const double s2 = size * size;
    print_tuning_means(apy.avgA22[d], apy.avgA22[off], (apy.sumA22[d] + apy.sumA22[off]) / s2, apy.avgG[d],
                       apy.avgG[off], (apy.sumG[d] + apy.sumG[off]) / s2);
    runtime::write_line(kStdoutUnit, " ");
  };
  block("   Statistics for proven (core) animals:", diag_pp, offd_pp, static_cast<double>(apy.nCore));
  block("   Statistics for young (non-core) animals:", diag_yy, offd_yy, static_cast<double>(apy.nYoung));
  runtime::write_line(kStdoutUnit, "   Statistics for relationship between proven and young animals:");
  // This block pairs two different groups and has no diagonal of its own, so one mean per matrix
  // is enough.
  runtime::write_fmt(kStdoutUnit, "(A,1X,F7.3,1X)", "    All A: ", apy.avgA22[offd_py]);
  runtime::write_fmt(kStdoutUnit, "(A,1X,F7.3,1X)", "    All G: ", apy.avgG[offd_py]);
  runtime::write_fmt(kStdoutUnit, "(A,1X,F7.3,1X)",
                     "    Diff A all - G all: ", apy.avgA22[offd_py] - apy.avgG[offd_py]);
  runtime::write_line(kStdoutUnit, " ");

  if (apy.Gpp) {
    runtime::Matrix<double>& p = *apy.Gpp;
    // The new value depends only on the old one and not on its position, so the whole matrix can
    // pass as one long column. Streaming is off, and no fence is needed.
    tune_column(p.data(), p.rows() * p.cols(), method, c, false);
  }
  if (apy.nYoung > 0 && apy.nCore > 0) {
    runtime::MatrixRef<double> gpy = apy.Gpy.ref();
    const int64_t cols = std::min<int64_t>(apy.nYoung, gpy.cols);
    // tune_column needs the elements of a column next to one another; any other layout goes
    // element by element through tuned_value.
    if (gpy.row_stride == 1) {
      for (int64_t j = 0; j < cols; ++j) tune_column(&gpy(0, j), gpy.rows, method, c, false);
    } else {
      for (int64_t j = 0; j < cols; ++j)
        for (int64_t i = 0; i < gpy.rows; ++i) gpy(i, j) = tuned_value(method, c, gpy(i, j));
    }
  }
  if (apy.Gyy) tune_column(apy.Gyy->data(), static_cast<int64_t>(apy.Gyy->size()), method, c, false);
  // The sums and means follow the tuned blocks whenever the tuning runs, so
  // that later passes and the statistics report see the blocks as they are.
  if (method == 4) {
    // Method 4 written as slope and shift: with a 0.1 the slope is 0.95. Passing c.b, which is 1
    // here, would leave the sums out of step with the blocks.
    apy_g_sums_affine(apy, 1.0 - 0.5 * c.a, c.a, 0.0);
  } else {
    apy_g_sums_affine(apy, c.b, c.a, 0.0);
  }
  // The means are rebuilt from the sums, so this has to follow the update above.
  recompute_apy_g_means(apy);
  keep_tuning(c);
}

}  // namespace orvex::genomic
