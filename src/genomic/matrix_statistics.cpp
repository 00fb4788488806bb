// The summaries read the matrix once: each column is cut into fixed chunks
// that stay in the first-level cache while their sum, extremes and squared
// deviations about the chunk's own mean are taken; the squared deviations
// about the off-diagonal mean are then assembled from the chunks' means
// (sum of chunk terms plus count times squared mean shift), in column and
// chunk order. The extremes skip the diagonal by splitting its column at it,
// which leaves the matrix untouched.
#include "genomic/matrix_statistics.h"

#include <omp.h>

#include <algorithm>
#include <limits>
#include <string>
#include <vector>

#include "runtime/lanes.h"
#include "runtime/text.h"
#include "runtime/threads.h"
#include "runtime/units.h"

namespace orvex::genomic {

namespace {

using runtime::kStdoutUnit;
using runtime::lanes::v8;

constexpr int64_t kStatChunk = 2048;
constexpr double kStatHuge = std::numeric_limits<double>::max();

double stat_lane_sum(const v8& v) { return ((v[0] + v[1]) + (v[2] + v[3])) + ((v[4] + v[5]) + (v[6] + v[7])); }
double stat_lane_min(const v8& v) {
  double m = v[0];
  for (int k = 1; k < 8; ++k) m = v[k] < m ? v[k] : m;
  return m;
}
double stat_lane_max(const v8& v) {
  double m = v[0];
  for (int k = 1; k < 8; ++k) m = v[k] > m ? v[k] : m;
  return m;
}

// Sum, minimum and maximum of p[0..len) into the lanes; a not-a-number never
// replaces an extreme. The eight lanes are worked as four register pairs
// (lanes 2k and 2k + 1 in pair k), each lane doing what it did as part of
// the eight-wide vector, so that they stay in registers on every build.
[[gnu::always_inline]] inline void stat_sum_min_max(const double* p, int64_t len, v8& s_io, v8& mn_io, v8& mx_io) {
  typedef double v2 __attribute__((vector_size(16)));
  v2 s[4], mn[4], mx[4];
  __builtin_memcpy(s, &s_io, sizeof s);
  __builtin_memcpy(mn, &mn_io, sizeof mn);
  __builtin_memcpy(mx, &mx_io, sizeof mx);
  v2 s0 = s[0], s1 = s[1], s2 = s[2], s3 = s[3];
  v2 n0 = mn[0], n1 = mn[1], n2 = mn[2], n3 = mn[3];
  v2 x0 = mx[0], x1 = mx[1], x2 = mx[2], x3 = mx[3];
  auto pair = [](const double* q, v2& sum, v2& low, v2& high) {
    v2 v;
    __builtin_memcpy(&v, q, sizeof v);
    sum += v;
    low = v < low ? v : low;
    high = v > high ? v : high;
  };
  int64_t i = 0;
  for (; i + 8 <= len; i += 8) {
    pair(p + i, s0, n0, x0);
    pair(p + i + 2, s1, n1, x1);
    pair(p + i + 4, s2, n2, x2);
    pair(p + i + 6, s3, n3, x3);
  }
  s[0] = s0, s[1] = s1, s[2] = s2, s[3] = s3;
  mn[0] = n0, mn[1] = n1, mn[2] = n2, mn[3] = n3;
  mx[0] = x0, mx[1] = x1, mx[2] = x2, mx[3] = x3;
  __builtin_memcpy(&s_io, s, sizeof s);
  __builtin_memcpy(&mn_io, mn, sizeof mn);
  __builtin_memcpy(&mx_io, mx, sizeof mx);
  for (int k = 0; i < len; ++i, ++k) {
    s_io[k] += p[i];
    mn_io[k] = p[i] < mn_io[k] ? p[i] : mn_io[k];
    mx_io[k] = p[i] > mx_io[k] ? p[i] : mx_io[k];
  }
}

// The lanes as four register pairs, as in stat_sum_min_max.
double stat_squared_deviations(const double* p, int64_t len, double mean) {
  typedef double v2 __attribute__((vector_size(16)));
  const v2 m = {mean, mean};
  v2 s0 = {}, s1 = {}, s2 = {}, s3 = {};
  auto pair = [&m](const double* q, v2& sum) {
    v2 v;
    __builtin_memcpy(&v, q, sizeof v);
    v -= m;
    sum += v * v;
  };
  int64_t i = 0;
  for (; i + 8 <= len; i += 8) {
    pair(p + i, s0);
    pair(p + i + 2, s1);
    pair(p + i + 4, s2);
    pair(p + i + 6, s3);
  }
  const v2 pairs[4] = {s0, s1, s2, s3};
  v8 s;
  __builtin_memcpy(&s, pairs, sizeof s);
  for (int k = 0; i < len; ++i, ++k) {
    const double d = p[i] - mean;
    s[k] += d * d;
  }
  return stat_lane_sum(s);
}

struct StatColumnPart {
  double sum = 0.0;  // every element of the column
  double m2 = 0.0;   // squared deviations of each chunk about its own mean
  double mn = kStatHuge;
  double mx = -kStatHuge;
};

}  // namespace

MatrixSummary summarize_matrix(const double* a, int64_t n, int64_t ld, int team) {
  MatrixSummary r;
  if (n < 0) n = 0;
  r.n_diagonal = n;
  r.n_off = n * n - n;
  const int64_t chunks = (n + kStatChunk - 1) / kStatChunk;
  std::vector<StatColumnPart> col(static_cast<size_t>(n));
  std::vector<double> chunk_mean(static_cast<size_t>(n * chunks));
#pragma omp parallel for num_threads(team) schedule(static)
  for (int64_t j = 0; j < n; ++j) {
    if (j == 0) runtime::note_team("matrix statistics");
    const double* cj = a + j * ld;
    StatColumnPart part;
    v8 mn, mx;
    runtime::lanes::splat(mn, kStatHuge);
    runtime::lanes::splat(mx, -kStatHuge);
    for (int64_t c = 0; c < chunks; ++c) {
      const int64_t r0 = c * kStatChunk, len = std::min(kStatChunk, n - r0);
      const double* p = cj + r0;
      v8 s = {};
      if (j >= r0 && j < r0 + len) {
        const int64_t d = j - r0;
        stat_sum_min_max(p, d, s, mn, mx);
        stat_sum_min_max(p + d + 1, len - d - 1, s, mn, mx);
        s[7] += p[d];
      } else {
        stat_sum_min_max(p, len, s, mn, mx);
      }
      const double sum = stat_lane_sum(s);
      const double mean = sum / static_cast<double>(len);
      chunk_mean[static_cast<size_t>(j * chunks + c)] = mean;
      part.sum += sum;
      part.m2 += stat_squared_deviations(p, len, mean);
    }
    part.mn = stat_lane_min(mn);
    part.mx = stat_lane_max(mx);
    col[static_cast<size_t>(j)] = part;
  }
  double S = 0.0, S_d = 0.0, mn_o = kStatHuge, mx_o = -kStatHuge;
  for (const StatColumnPart& p : col) {
    S += p.sum;
    mn_o = p.mn < mn_o ? p.mn : mn_o;
    mx_o = p.mx > mx_o ? p.mx : mx_o;
  }
  double mn_d = kStatHuge, mx_d = -kStatHuge;
  for (int64_t i = 0; i < n; ++i) {
    const double d = a[i * ld + i];
    S_d += d;
    mn_d = d < mn_d ? d : mn_d;
    mx_d = d > mx_d ? d : mx_d;
  }
  r.mean_o = (S - S_d) / static_cast<double>(r.n_off);
  r.mean_d = S_d / static_cast<double>(n);
  double ss_d = 0.0, ss_dd = 0.0, ss_all = 0.0;
  for (int64_t i = 0; i < n; ++i) {
    const double d = a[i * ld + i];
    ss_d += (d - r.mean_d) * (d - r.mean_d);
    ss_dd += (d - r.mean_o) * (d - r.mean_o);
  }
  for (int64_t j = 0; j < n; ++j) {
    double shift = 0.0;
    for (int64_t c = 0; c < chunks; ++c) {
      const int64_t len = std::min(kStatChunk, n - c * kStatChunk);
      const double dm = chunk_mean[static_cast<size_t>(j * chunks + c)] - r.mean_o;
      shift += static_cast<double>(len) * (dm * dm);
    }
    ss_all += col[static_cast<size_t>(j)].m2 + shift;
  }
  r.var_d = ss_d / static_cast<double>(n - 1);
  r.var_o = (ss_all - ss_dd) / static_cast<double>(r.n_off - 1);
  r.min_d = mn_d;
  r.max_d = mx_d;
  r.min_o = mn_o;
  r.max_o = mx_o;
  return r;
}

void print_matrix_summary(const MatrixSummary& s, std::string_view title) {
  namespace m = matrix_statistics_msg;
  runtime::write_line(kStdoutUnit, " ");
  runtime::write_line(kStdoutUnit, std::string(m::kStatisticOf) + std::string(runtime::trim_right(title)));
  runtime::write_fmt(kStdoutUnit, "(19X,A14,4A10)", "N", "Mean", "Min", "Max", "Var");
  runtime::write_fmt(kStdoutUnit, "(A,I14,4F10.3)", m::kDiagonal, s.n_diagonal, s.mean_d, s.min_d, s.max_d,
                     s.var_d);
  runtime::write_fmt(kStdoutUnit, "(A,I14,4F10.3)", m::kOffDiagonal, s.n_off, s.mean_o, s.min_o, s.max_o, s.var_o);
  runtime::write_line(kStdoutUnit, " ");
}

void matrix_statistics(const sparse::densem& matrix, const matrix_info& info) {
  const int64_t n = std::max<int32_t>(matrix.n, 0);
  if (n > 0 && (matrix.a.rows() < n || matrix.a.cols() < n))
    runtime::stop_with_list(matrix_statistics_msg::kShortArray, matrix.n, matrix.a.rows(), matrix.a.cols());
  print_matrix_summary(summarize_matrix(matrix.a.data(), n, matrix.a.rows(), runtime::caller_team()), info.title);
}

void matrix_statistics_selected(const sparse::densem& matrix, const matrix_info& info,
                                std::span<const int32_t> flags) {
  const int64_t n = std::max<int32_t>(matrix.n, 0);
  if (n > 0 && (matrix.a.rows() < n || matrix.a.cols() < n))
    runtime::stop_with_list(matrix_statistics_msg::kShortArray, matrix.n, matrix.a.rows(), matrix.a.cols());
  if (static_cast<int64_t>(flags.size()) < n)
    runtime::stop_with_list(matrix_statistics_msg::kFewFlags, static_cast<int64_t>(flags.size()), n);
  std::vector<int64_t> sel;
  for (int64_t i = 0; i < n; ++i)
    if (flags[static_cast<size_t>(i)] == 0) sel.push_back(i);
  const int64_t m = static_cast<int64_t>(sel.size());
  runtime::Matrix<double> b(m, m);
  for (int64_t j = 0; j < m; ++j)
    for (int64_t i = 0; i < m; ++i) b(i, j) = matrix.a(sel[static_cast<size_t>(i)], sel[static_cast<size_t>(j)]);
  print_matrix_summary(summarize_matrix(b.data(), m, m, runtime::caller_team()), info.title);
}

}  // namespace orvex::genomic
