// The difference members share the checks and the element formula; the dense
// member writes each column once, in parallel over columns, since every
// element is set and the order of the writes changes no bit.
#include "genomic/difference_matrices.h"

#include <omp.h>

#include <algorithm>
#include <cstdint>

#include "genomic/genomic_options.h"
#include "genomic/genomic_version.h"
#include "genomic/genotype_store.h"
#include "runtime/threads.h"
#include "runtime/units.h"
#include "sparse/hash_matrix.h"

namespace orvex::genomic {

namespace {

using runtime::kStdoutUnit;

struct DiffWeights {
  double s, a, b;
};

DiffWeights diff_weights_of(const DifferenceFactors& f) {
  return {f.s.value_or(1.0), f.a.value_or(1.0), f.b.value_or(-1.0)};
}

// The element formula, rounded step by step as written.
inline double diff_element(const DiffWeights& w, double x, double y) { return w.s * (w.a * x + w.b * y); }

void diff_check_array(const sparse::densem& m) {
  if (m.n > 0 && (m.a.rows() < m.n || m.a.cols() < m.n))
    runtime::stop_with_list(difference_msg::kShortArray, m.n, m.a.rows(), m.a.cols());
}

// The start line and the order check of every member; returns the CPU mark.
float diff_start(const sparse::densem& X, const sparse::densem& Y, std::string_view start_line) {
  const float t0 = genomic_cpu_seconds();
  if (genomic_options_state().msg > 0) runtime::write_list(kStdoutUnit, start_line);
  if (X.n != Y.n) {
    runtime::write_list(kStdoutUnit);
    runtime::write_list(kStdoutUnit, difference_msg::kNotMatch);
    runtime::write_list(kStdoutUnit, difference_msg::kOrderX, X.n);
    runtime::stop_with_list(difference_msg::kOrderY, Y.n);
  }
  diff_check_array(X);
  diff_check_array(Y);
  return t0;
}

void diff_finish(float t0) {
  if (genomic_options_state().msg > 0)
    runtime::write_list(kStdoutUnit, difference_msg::kElapsed, genomic_cpu_seconds() - t0);
}

}  // namespace

void create_gma22_densem(const sparse::densem& X, const sparse::densem& Y, sparse::densem& R,
                         const DifferenceFactors& f) {
  const DiffWeights w = diff_weights_of(f);
  const float t0 = diff_start(X, Y, difference_msg::kStartDensem);
  const int32_t n = std::max(X.n, 0);
  // Every element is written below, so an array of the right size is not
  // zeroed first; a new one comes zeroed from its allocation.
  if (!(R.a.rows() == n && R.a.cols() == n)) {
    sparse::init_densem(R, n);
  } else {
    R.n = n;
    R.aux1 = 0;
    R.aux2 = 0;
  }
  const int team = runtime::caller_team();
  double* r = R.a.data();
  const double* x = X.a.data();
  const double* y = Y.a.data();
  const int64_t ldx = X.a.rows(), ldy = Y.a.rows(), nn = n;
#pragma omp parallel for num_threads(team) schedule(static)
  for (int64_t j = 0; j < nn; ++j) {
    if (j == 0) runtime::note_team("GmA22 densem");
    double* rj = r + j * nn;
    const double* xj = x + j * ldx;
    const double* yj = y + j * ldy;
    // 0.0 + v is the element added into a zeroed matrix (a -0.0 becomes +0.0).
    for (int64_t i = 0; i < nn; ++i) rj[i] = 0.0 + diff_element(w, xj[i], yj[i]);
  }
  diff_finish(t0);
}

void create_gma22_dense_symm(const sparse::densem& X, const sparse::densem& Y, sparse::dense_symm& R,
                             const DifferenceFactors& f) {
  const DiffWeights w = diff_weights_of(f);
  const float t0 = diff_start(X, Y, difference_msg::kStartDenseSymm);
  const int32_t n = std::max(X.n, 0);
  sparse::init_dense_symm(R, n);
  // Row i of the packed triangle holds (i, i..n) one after another.
  int64_t p = 0;
  for (int32_t i = 1; i <= n; ++i)
    for (int32_t j = i; j <= n; ++j) R.a[static_cast<size_t>(p++)] += diff_element(w, X.at(i, j), Y.at(i, j));
  diff_finish(t0);
}

void create_gma22_sparse_hashm(const sparse::densem& X, const sparse::densem& Y, sparse::sparse_hashm& R,
                               const DifferenceFactors& f) {
  const DiffWeights w = diff_weights_of(f);
  const float t0 = diff_start(X, Y, difference_msg::kStartHashm);
  const int32_t n = std::max(X.n, 0);
  const std::vector<int32_t>& code = genomic_genotype_store().GenId;
  if (code.size() < static_cast<size_t>(n))
    runtime::stop_with_list(difference_msg::kFewCodes, static_cast<int64_t>(code.size()), n);
  for (int32_t i = 1; i <= n; ++i)
    if (code[static_cast<size_t>(i - 1)] < 1)
      runtime::stop_with_list(difference_msg::kBadCode, i, code[static_cast<size_t>(i - 1)]);
  sparse::init_hashm(R, n);
  for (int32_t i = 1; i <= n; ++i) {
    const int32_t ci = code[static_cast<size_t>(i - 1)];
    for (int32_t j = i; j <= n; ++j) {
      const int32_t cj = code[static_cast<size_t>(j - 1)];
      sparse::hashm_add(diff_element(w, X.at(i, j), Y.at(i, j)), std::min(ci, cj), std::max(ci, cj), R);
    }
  }
  diff_finish(t0);
}

}  // namespace orvex::genomic
