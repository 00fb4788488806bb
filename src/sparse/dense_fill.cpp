// Symmetric fills of dense square matrices.
#include "sparse/dense_fill.h"

#include "sparse/storage_messages.h"

namespace orvex::sparse {

// Fills both halves of a square matrix from one triangle. The first routine unpacks an upper
// triangle stored row by row into a newly initialised matrix; the second works in place, letting
// the zeros of one triangle decide which values of the other survive. The two are independent and
// share no state.
void convert_dense_symm_densem(densem& target, const dense_symm& source) {
  init_densem(target, source.n);
  const int32_t n = source.n;
  if (static_cast<int64_t>(source.a.size()) < dense_symm_length(n)) {
    runtime::stop_with_list("convert_dense_symm_densem", msg::kShortArray, n, source.a.size());
  }
  int64_t p = 0;
  for (int32_t i = 1; i <= n; ++i) {
    for (int32_t j = i; j <= n; ++j) {
      const double v = source.a[static_cast<size_t>(p++)];
      target.at(i, j) += v;
      if (j > i) target.at(j, i) += v;
    }
  }
}

void makeitspinv(std::string_view uplo, densem& A) {
  const char c = uplo.empty() ? ' ' : uplo[0];
  if (c != 'U' && c != 'L') runtime::fatal_stop(msg::kMakeitspinvUplo);
  const int32_t n = A.n;
  // Each off-diagonal pair is visited once, so no pattern entry is overwritten before it is read;
  // the diagonal is left alone. With 'U', A(2,1) = 1 and A(1,2) = 5 give 5 on both sides.
  for (int32_t i = 1; i <= n; ++i) {
    if (c == 'U') {
      for (int32_t r = i + 1; r <= n; ++r) {
        if (A.at(r, i) == 0.0) {
          A.at(i, r) = 0.0;
        } else {
          A.at(r, i) = A.at(i, r);
        }
      }
    } else {
      for (int32_t r = 1; r < i; ++r) {
        if (A.at(r, i) == 0.0) {
          A.at(i, r) = 0.0;
        } else {
          A.at(r, i) = A.at(i, r);
        }
      }
    }
  }
}

}  // namespace orvex::sparse
