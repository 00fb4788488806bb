// Every pass over G and A22 keeps one partial sum per column, filled in
// parallel, and adds the partials in column order, so the coefficients and
// the guard's decision do not depend on the team. Within a column the
// regression keeps four running sums of each kind side by side, so that the
// additions do not wait on one another. The guard keeps eight running sums
// of each kind in registers of the processor's full width and takes its rows
// by masks, not a branch per element (written in pairs of lanes, the masks
// compiled to a select per element in general registers, which lost to the
// plain loop). The guard reads G and A22 in one pass instead of staging A22,
// G and their product in a third matrix.
#include "genomic/grm_regressions.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <string>
#include <vector>

#include "genomic/correlation_helpers.h"
#include "genomic/genomic_options.h"
#include "runtime/cpu_dispatch.h"
#include "runtime/lanes.h"
#include "runtime/text.h"
#include "runtime/threads.h"
#include "runtime/units.h"

namespace orvex::genomic {

namespace {

using runtime::kStdoutUnit;
namespace rm = grm_regressions_msg;

void add_regression_sums(RegressionSums& t, const RegressionSums& s) {
  t.sa += s.sa;
  t.sa2 += s.sa2;
  t.sg += s.sg;
  t.sg2 += s.sg2;
  t.sag += s.sag;
  t.n += s.n;
}

void add_regression_pair(RegressionSums& s, double a, double g) {
  s.sa += a;
  s.sa2 += a * a;
  s.sg += g;
  s.sg2 += g * g;
  s.sag += a * g;
}

// The running sums below stay in pairs of registers.
using runtime::lanes::load2;
using runtime::lanes::v2;
// Row i of a column goes to running sum i mod 4 of each kind (lo holds 0
// and 1, hi 2 and 3); the four are added pairwise, then the rows past the
// last full four in order.
double four_sums_total(v2 lo, v2 hi) { return (lo[0] + lo[1]) + (hi[0] + hi[1]); }

struct FourSums {
  v2 sa[2] = {}, sa2[2] = {}, sg[2] = {}, sg2[2] = {}, sag[2] = {};
  [[gnu::always_inline]] void add(int h, v2 x, v2 y) {
    sa[h] += x;
    sa2[h] += x * x;
    sg[h] += y;
    sg2[h] += y * y;
    sag[h] += x * y;
  }
  RegressionSums total() const {
    RegressionSums s;
    s.sa = four_sums_total(sa[0], sa[1]);
    s.sa2 = four_sums_total(sa2[0], sa2[1]);
    s.sg = four_sums_total(sg[0], sg[1]);
    s.sg2 = four_sums_total(sg2[0], sg2[1]);
    s.sag = four_sums_total(sag[0], sag[1]);
    return s;
  }
};

// The five sums over rows 0..n) of one column of A22 (a) and G (g).
RegressionSums column_regression_sums(const double* a, const double* g, int64_t n) {
  FourSums f;
  int64_t i = 0;
  for (; i + 4 <= n; i += 4) {
    f.add(0, load2(a + i), load2(g + i));
    f.add(1, load2(a + i + 2), load2(g + i + 2));
  }
  RegressionSums s = f.total();
  for (; i < n; ++i) add_regression_pair(s, a[i], g[i]);
  return s;
}

// The guard's sums over one column, eight rows at a time: row i goes to
// lane i mod 8 of each running sum in every build (one register of eight
// under AVX-512, two of four under AVX2, four pairs on the plain build), and
// a row that is left out (A22 below the threshold, or the diagonal) adds +0
// through a mask, so a G that is not finite there changes nothing. The lanes
// are added ((0+1)+(2+3))+((4+5)+(6+7)), then the rows past the last full
// eight in order: the same bits on any build and team. V is the build's
// register; comparisons stay at its width, where each build has them.
template <class V, bool kPin>
struct OffdiagLanes {
  static constexpr int kWidth = static_cast<int>(sizeof(V) / sizeof(double));
  static constexpr int kParts = 8 / kWidth;
  using M = decltype(V{} >= V{});  // 64-bit lanes, all ones where true
  V sa[kParts] = {}, sa2[kParts] = {}, sg[kParts] = {}, sg2[kParts] = {}, sag[kParts] = {};
  V bad[kParts] = {};  // y - y: zero while G is finite, not a number after
  M count[kParts] = {};

  // Rows r..r+7; with kDiagonal, lane d of them is the diagonal.
  template <bool kDiagonal>
  [[gnu::always_inline]] void add(const double* a, const double* g, const V& thr, int64_t d) {
#pragma GCC unroll 4
    for (int h = 0; h < kParts; ++h) {
      V x, y;
      runtime::lanes::load(x, a + h * kWidth);
      runtime::lanes::load(y, g + h * kWidth);
#if defined(__x86_64__)
      // Keeps the elements in registers: left alone, the compiler reads them
      // again from memory under each mask.
      if constexpr (kPin) asm("" : "+v"(x), "+v"(y));
#endif
      bad[h] += y - y;
      M take = x >= thr;
      if constexpr (kDiagonal)
#pragma GCC unroll 8
        for (int k = 0; k < kWidth; ++k)
          if (h * kWidth + k == d) take[k] = 0;
      count[h] -= take;
      x = reinterpret_cast<V>(reinterpret_cast<M>(x) & take);
      y = reinterpret_cast<V>(reinterpret_cast<M>(y) & take);
      sa[h] += x;
      sa2[h] += x * x;
      sg[h] += y;
      sg2[h] += y * y;
      sag[h] += x * y;
    }
  }
  template <class W, class U>
  [[gnu::always_inline]] static W total(const U (&v)[kParts]) {
    W l[8];
#pragma GCC unroll 4
    for (int h = 0; h < kParts; ++h)
#pragma GCC unroll 8
      for (int k = 0; k < kWidth; ++k) l[h * kWidth + k] = v[h][k];
    return ((l[0] + l[1]) + (l[2] + l[3])) + ((l[4] + l[5]) + (l[6] + l[7]));
  }
};

template <class V, bool kPin>
[[gnu::always_inline]] inline OffdiagSums offdiag_column(const double* a, const double* g, int64_t n, int64_t j,
                                                         double thr) {
  using L = OffdiagLanes<V, kPin>;
  L f;
  V tv;
  runtime::lanes::splat(tv, thr);
  const int64_t full = n / 8 * 8, jb = j / 8 * 8;
  int64_t i = 0;
  for (; i < std::min(jb, full); i += 8) f.template add<false>(a + i, g + i, tv, 0);
  if (jb < full) {
    f.template add<true>(a + jb, g + jb, tv, j - jb);
    for (i = jb + 8; i < full; i += 8) f.template add<false>(a + i, g + i, tv, 0);
  }
  OffdiagSums c;
  c.s.sa = L::template total<double>(f.sa);
  c.s.sa2 = L::template total<double>(f.sa2);
  c.s.sg = L::template total<double>(f.sg);
  c.s.sg2 = L::template total<double>(f.sg2);
  c.s.sag = L::template total<double>(f.sag);
  c.s.n = L::template total<int64_t>(f.count);
  c.finite_g = !std::isnan(L::template total<double>(f.bad));
  for (i = full; i < n; ++i) {
    const double y = g[i];
    if (!std::isfinite(y)) c.finite_g = false;
    const double x = a[i];
    if (i == j || !(x >= thr)) continue;
    add_regression_pair(c.s, x, y);
    ++c.s.n;
  }
  return c;
}

using OffdiagColumn = OffdiagSums (*)(const double*, const double*, int64_t, int64_t, double);
OffdiagSums offdiag_column_plain(const double* a, const double* g, int64_t n, int64_t j, double thr) {
  return offdiag_column<runtime::lanes::v2, false>(a, g, n, j, thr);
}
#if defined(__x86_64__)
[[gnu::target("avx2")]] OffdiagSums offdiag_column_avx2(const double* a, const double* g, int64_t n, int64_t j,
                                                        double thr) {
  return offdiag_column<runtime::lanes::v4, false>(a, g, n, j, thr);
}
[[gnu::target("avx512f")]] OffdiagSums offdiag_column_avx512(const double* a, const double* g, int64_t n, int64_t j,
                                                             double thr) {
  return offdiag_column<runtime::lanes::v8, true>(a, g, n, j, thr);
}
#endif

OffdiagColumn pick_offdiag_column() {
#if defined(__x86_64__)
  static const runtime::CpuBuilds family = runtime::cpu_builds(runtime::kCpuAvx512f, runtime::kCpuAvx2);
  const int build = family.usable(-1);
  if (build == 2) return offdiag_column_avx512;
  if (build == 1) return offdiag_column_avx2;
#endif
  return offdiag_column_plain;
}

void check_regression_orders(const sparse::densem& G, const sparse::densem& A22, std::string_view message) {
  if (G.n != A22.n) runtime::stop_with_list(message, A22.n, G.n);
  const int64_t n = std::max<int32_t>(G.n, 0);
  for (const sparse::densem* x : {static_cast<const sparse::densem*>(&G), &A22})
    if (x->a.rows() < n || x->a.cols() < n) runtime::stop_with_list(message, A22.n, G.n);
}

// The coefficient and correlation lines of a report.
void print_regression(const RegressionFit& f, std::string_view correlation_label) {
  runtime::write_line(kStdoutUnit, " ");
  runtime::write_line(kStdoutUnit, rm::kRegressionLine);
  runtime::write_fmt(kStdoutUnit, "(A,2F10.3)", rm::kCoefficients, f.b0, f.b1);
  runtime::write_line(kStdoutUnit, " ");
  runtime::write_fmt(kStdoutUnit, "(A,F10.3)", correlation_label, f.r);
}

// A fit that cannot be estimated (fewer than two elements, or a variance
// that is zero) prints as zeros after a note.
bool regression_estimable(const RegressionSums& s, const RegressionFit& f) {
  if (s.n < 2) {
    runtime::write_line(kStdoutUnit, " ");
    runtime::write_line(kStdoutUnit, rm::kNoElements);
    return false;
  }
  if (f.var_a == 0.0 || f.var_g == 0.0) {
    runtime::write_line(kStdoutUnit, " ");
    runtime::write_line(kStdoutUnit, rm::kNoVariance);
    return false;
  }
  return true;
}

void print_box(std::string_view second, double limit) {
  runtime::write_line(kStdoutUnit, rm::kFrame);
  runtime::write_fmt(kStdoutUnit, "(A,F5.2,A)", second, limit, rm::kBoxEnd);
  runtime::write_line(kStdoutUnit, rm::kMisidentified);
  runtime::write_line(kStdoutUnit, rm::kFrame);
}

}  // namespace

RegressionFit fit_regression(const RegressionSums& s) {
  RegressionFit f;
  const double n = static_cast<double>(s.n);
  const double n1 = static_cast<double>(s.n - 1);
  f.cov = (s.sag - s.sa * s.sg / n) / n1;
  f.var_a = (s.sa2 - s.sa * s.sa / n) / n1;
  f.b1 = f.cov / f.var_a;
  f.b0 = (s.sg - s.sa * f.b1) / n;
  f.var_g = (s.sg2 - s.sg * s.sg / n) / n1;
  f.r = f.cov / std::sqrt(f.var_g * f.var_a);
  return f;
}

void RegGonA(sparse::densem& G, const sparse::densem& A22, bool adjust) {
  check_regression_orders(G, A22, rm::kOrdersAll);
  const int64_t n = std::max<int32_t>(G.n, 0);
  const int team = runtime::caller_team();
  std::vector<RegressionSums> col(static_cast<size_t>(n));
#pragma omp parallel for num_threads(team) schedule(static)
  for (int64_t j = 0; j < n; ++j) {
    if (j == 0) runtime::note_team("regression of G on A22");
    col[static_cast<size_t>(j)] =
        column_regression_sums(A22.a.data() + j * A22.a.rows(), G.a.data() + j * G.a.rows(), n);
  }
  RegressionSums t;
  for (const RegressionSums& s : col) add_regression_sums(t, s);
  t.n = n * n;
  RegressionFit f = fit_regression(t);
  runtime::write_line(kStdoutUnit, " ");
  runtime::write_line(kStdoutUnit, " All elements - Diagonal / Off-Diagonal");
  const bool ok = regression_estimable(t, f);
  if (!ok) f = RegressionFit{};
  print_regression(f, "    Correlation all elements G & A");
  if (adjust && ok && n > 0) {
#pragma omp parallel for num_threads(team) schedule(static)
    for (int64_t j = 0; j < n; ++j) {
      if (j == 0) runtime::note_team("adjusting G on A22");
      for (int64_t i = 0; i < n; ++i) G.a(i, j) = (G.a(i, j) - f.b0) / f.b1;
    }
  }
}

void RegGonADiag(const sparse::densem& G, const sparse::densem& A22) {
  check_regression_orders(G, A22, rm::kOrdersDiag);
  const int64_t n = std::max<int32_t>(G.n, 0);
  RegressionSums t;
  for (int64_t i = 0; i < n; ++i) add_regression_pair(t, A22.a(i, i), G.a(i, i));
  t.n = n;
  RegressionFit f = fit_regression(t);
  runtime::write_line(kStdoutUnit, " ");
  runtime::write_line(kStdoutUnit, " Diagonal elements");
  if (!regression_estimable(t, f)) f = RegressionFit{};
  print_regression(f, "    Correlation diagonal elements G & A");
}

OffdiagSums offdiag_regression_sums(const sparse::densem& G, const sparse::densem& A22, double thr, int team) {
  check_regression_orders(G, A22, rm::kOrdersAll);
  const int64_t n = std::max<int32_t>(G.n, 0);
  const OffdiagColumn column = pick_offdiag_column();
  std::vector<OffdiagSums> col(static_cast<size_t>(n));
#pragma omp parallel for num_threads(runtime::team_size(team)) schedule(static)
  for (int64_t j = 0; j < n; ++j) {
    if (j == 0) runtime::note_team("off-diagonal correlation of G and A22");
    col[static_cast<size_t>(j)] = column(A22.a.data() + j * A22.a.rows(), G.a.data() + j * G.a.rows(), n, j, thr);
  }
  OffdiagSums t;
  for (const OffdiagSums& c : col) {
    add_regression_sums(t.s, c.s);
    t.finite_g = t.finite_g && c.finite_g;
  }
  return t;
}

void COR_OFFDIAG(const sparse::densem& G, const sparse::densem& A22) {
  const GenomicOptions& o = genomic_options_state();
  const OffdiagSums sums = offdiag_regression_sums(G, A22, o.thrCorAG, runtime::caller_team());
  const int64_t n = std::max<int32_t>(G.n, 0);
  const double thr = o.thrCorAG;
  RegressionSums t = sums.s;
  const bool finite_g = sums.finite_g;
  if (thr == 0.0) {
    t.n = n * n - n;
  } else {
    // The diagonal enters the count through its zero.
    if (0.0 >= thr) t.n += n;
    if (o.msg > 0) {
      runtime::write_list(kStdoutUnit, "direct count", t.n);
      // The serial recount is a default integer while the count fits one.
      if (t.n <= INT32_MAX) runtime::write_list(kStdoutUnit, "do loop count", static_cast<int32_t>(t.n));
      else runtime::write_list(kStdoutUnit, "do loop count", t.n);
    }
  }
  RegressionFit f = fit_regression(t);
  if (o.msg > 0) {
    runtime::write_list(kStdoutUnit, "sumA, sumA2, n2, varA", t.sa, t.sa2, t.n, f.var_a);
    runtime::write_list(kStdoutUnit, "sumG, sumG2, n2, varG", t.sg, t.sg2, t.n, f.var_g);
    runtime::write_list(kStdoutUnit, "sumAG,covAG", t.sag, f.cov);
  }
  runtime::write_line(kStdoutUnit, " ");
  runtime::write_line(kStdoutUnit, " Off-Diagonal");
  runtime::write_fmt(kStdoutUnit, "(A,I0,A,F0.5)", "    Using ", t.n, " elements from A22 >= ", thr);
  const bool enough = t.n >= 2;
  if (!enough) {
    runtime::write_line(kStdoutUnit, " ");
    runtime::write_line(kStdoutUnit, rm::kNoElements);
    f = RegressionFit{};
  }
  print_regression(f, "    Correlation Off-Diagonal elements G & A");
  runtime::write_line(kStdoutUnit, " ");
  if (!enough) return;
  // A correlation that is not a number fails both comparisons: it warns, and
  // stops when G itself is broken.
  const bool not_a_number = std::isnan(f.r);
  if (f.r < o.thrWarnCorAG || not_a_number) print_box(rm::kWarn, o.thrWarnCorAG);
  if (f.r < o.thrStopCorAG || !finite_g) {
    print_box(rm::kStop, o.thrStopCorAG);
    runtime::fatal_stop();
  }
}

void corr_inbreeding_g_a(runtime::VectorRef<const double> x, runtime::VectorRef<const double> y) {
  const int32_t msg = genomic_options_state().msg;
  runtime::write_line(kStdoutUnit, " ");
  runtime::write_line(kStdoutUnit, " Correlation of Genomic Inbreeding and Pedigree Inbreeding");
  double mx = 0.0, vx = 0.0, my = 0.0, vy = 0.0;
  mean_var_vector(x, mx, vx);
  mean_var_vector(y, my, vy);
  if (msg >= 1) {
    runtime::write_list(kStdoutUnit, "Correlation ");
    runtime::write_list(kStdoutUnit, "    Mean, Var x", mx, vx);
    runtime::write_list(kStdoutUnit, "    Mean, Var y", my, vy);
  }
  double r = 0.0;
  if (vx == 0.0 || vy == 0.0) {
    if (msg > 0 && vx == 0.0) runtime::write_line(kStdoutUnit, "    Variance of X is Zero !!");
    if (msg > 0 && vy == 0.0) runtime::write_line(kStdoutUnit, "    Variance of Y is Zero !!");
  } else {
    corr_vectors(x, y, r);
  }
  if (msg > 0) runtime::write_list(kStdoutUnit, "    corr(x,y)", r);
  runtime::write_fmt(kStdoutUnit, "(A,F10.4)", "     Correlation: ", r);
}

void avg_sq_diff_offdiag(std::string_view file, const sparse::densem& G, const sparse::densem& A22) {
  const int64_t n = std::max<int32_t>(G.n, 0);
  if (G.a.rows() < n || G.a.cols() < n || A22.a.rows() < n || A22.a.cols() < n)
    runtime::stop_with_list(rm::kShortA22, G.n, A22.a.rows(), A22.a.cols());
  const int team = runtime::caller_team();
  std::vector<double> col(static_cast<size_t>(n));
#pragma omp parallel for num_threads(team) schedule(static)
  for (int64_t j = 0; j < n; ++j) {
    if (j == 0) runtime::note_team("mean squared difference of G and A22");
    double s = 0.0;
    for (int64_t i = 0; i < j; ++i) {
      const double d = G.a(i, j) - A22.a(i, j);
      s += 2.0 * (d * d);
    }
    col[static_cast<size_t>(j)] = s;
  }
  double sum = 0.0;
  for (double s : col) sum += s;
  const double avg = n < 2 ? 0.0 : sum / (static_cast<double>(n) * static_cast<double>(n - 1));
  runtime::write_list(kStdoutUnit, "Average of [offdiag(G)-offdiag(A22)]**2:", avg);
  constexpr int kGmA22Unit = 456;
  runtime::OpenOptions out;
  out.file = std::string(file);
  out.status = runtime::OpenStatus::replace;
  out.action = runtime::OpenAction::write;
  if (runtime::open_unit(kGmA22Unit, out) != 0) {
    runtime::write_line(kStdoutUnit, "ERROR: write error; file=" + std::string(runtime::trim_right(file)));
    return;
  }
  runtime::write_list(kGmA22Unit, avg);
  runtime::close_unit(kGmA22Unit);
}

}  // namespace orvex::genomic
