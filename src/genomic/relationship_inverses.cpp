// Every method inverts the matrix it is given at that matrix's own order, so
// a matrix that is not of the genotyped animals' order is never read past its
// end. Methods other than 2 work in place on a copy in Xinv; method 2
// returns a new array that becomes Xinv's.
#include "genomic/relationship_inverses.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "dense/cholesky.h"
#include "dense/cross_products.h"
#include "dense/lapack_drivers.h"
#include "genomic/direct_inverse.h"
#include "genomic/genomic_options.h"
#include "genomic/wall_time_line.h"
#include "runtime/units.h"
#include "sparse/sparse_interface.h"
#include "sparse/storage_conversions.h"

namespace orvex::genomic {

namespace rt = orvex::runtime;

namespace {

bool array_fits_order(const sparse::densem& m) { return m.n >= 0 && m.a.rows() == m.n && m.a.cols() == m.n; }

}  // namespace

void sparse_package_inverse(sparse::densem& M) {
  const int32_t n = M.n;
  std::vector<double> rhs(static_cast<size_t>(n), 0.0);
  std::vector<double> sol(static_cast<size_t>(n), 0.0);
  sparse::ija A;
  rt::write_list(rt::kStdoutUnit, inverse_msg::kQordaInverse);
  sparse::convert_densem_ija(A, M);
  for (int32_t i = 0; i < n; ++i) {
    std::fill(rhs.begin(), rhs.end(), 0.0);
    rhs[static_cast<size_t>(i)] = 1.0;
    sparse::QordaneShortArgs args;
    args.rs8 = &rhs;
    args.sol8 = &sol;
    sparse::qordaner4_short("solve", A, args);
    for (int32_t j = 0; j < n; ++j) M.a(i, j) = sol[static_cast<size_t>(j)];
  }
  sparse::QORDANER4("reset", A);
}

void create_inverse(sparse::densem& Xinv, const sparse::densem& X, int32_t which) {
  if (!array_fits_order(X)) rt::stop_with_list(inverse_msg::kBadArray, X.a.rows(), X.a.cols(), X.n);
  // Method 2 makes its own array; every other method works on a copy made
  // by the caller's team.
  if (which != 2) sparse::copy_densem(Xinv, X);
  const bool talk = genomic_options_state().msg > 0;
  if (talk) print_wall_time();
  switch (which) {
    case 1:
      dense::cholesky_ginv_inplace_r8(Xinv.a.ref());
      break;
    case 2: {
      dense::Matrix<double> inverse = dense::inverse_gesv_r8(X.a.ref());
      Xinv.n = X.n;
      Xinv.aux1 = X.aux1;
      Xinv.aux2 = X.aux2;
      Xinv.a = std::move(inverse);
      break;
    }
    case 8:
      sparse_package_inverse(Xinv);
      break;
    default:
      if (!is_direct_inverse_method(which)) rt::stop_with_list(inverse_msg::kWrongOption);
      invert_by_direct_method(Xinv.a.ref(), which, genomic_options_state().tol_ginv, "create_inverse");
      break;
  }
  if (talk) print_wall_time();
}

void TESTINVERSE(const sparse::densem& X, const sparse::densem& Xinv, const matrix_info& record) {
  const int32_t n = X.n;
  if (!array_fits_order(X) || !array_fits_order(Xinv) || Xinv.n != n)
    rt::stop_with_list(inverse_msg::kCheckShapes, X.n, Xinv.n);
  sparse::densem P;
  sparse::init_densem(P, n);
  {
    rt::Matrix<double> product(n, n);
    // Column j of the product is Xinv times column j of X: columns are
    // written by one thread each.
#pragma omp parallel for schedule(static)
    for (int32_t j = 0; j < n; ++j) {
      double* out = &product(0, j);
      for (int32_t k = 0; k < n; ++k) {
        const double xkj = X.a(k, j);
        const double* col = &Xinv.a(0, k);
        for (int32_t i = 0; i < n; ++i) out[i] += col[i] * xkj;
      }
    }
    P.a = std::move(product);
  }
  double maxval = -HUGE_VAL, minval = HUGE_VAL, total = 0.0, trace = 0.0, deviation = 0.0;
  for (int32_t j = 0; j < n; ++j)
    for (int32_t i = 0; i < n; ++i) {
      const double v = P.a(i, j);
      maxval = std::max(maxval, v);
      minval = std::min(minval, v);
      total += v;
      deviation = std::max(deviation, std::abs(v - (i == j ? 1.0 : 0.0)));
    }
  for (int32_t i = 0; i < n; ++i) trace += P.a(i, i);
  std::string title = record.title;
  while (!title.empty() && title.back() == ' ') title.pop_back();
  rt::write_list(rt::kStdoutUnit, inverse_msg::kCheckTitle, title);
  rt::write_fmt(rt::kStdoutUnit, "(a,g11.4)", inverse_msg::kMaxval, maxval);
  rt::write_fmt(rt::kStdoutUnit, "(a,g11.4)", inverse_msg::kMinval, minval);
  rt::write_fmt(rt::kStdoutUnit, "(a,g11.4)", inverse_msg::kTrace, trace);
  rt::write_fmt(rt::kStdoutUnit, "(a,g11.4)", inverse_msg::kOffDiagonal, total - trace);
  rt::write_fmt(rt::kStdoutUnit, "(a,g11.4)", inverse_msg::kMaxDeviation, deviation);
  sparse::reset_densem(P);
}

}  // namespace orvex::genomic
