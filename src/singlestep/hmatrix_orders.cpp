// Row reorderings between the input, APY and non-core-first orders.
#include "singlestep/hmatrix_orders.h"

#include <string_view>
#include <vector>

#include "singlestep/hmatrix_blas.h"

namespace orvex::singlestep {

namespace rt = orvex::runtime;

namespace {

// Reorders the rows of a matrix in place, with a vector handled as a matrix of one column. The
// public functions differ only in the routine name they pass for error messages and in the
// enumerator that picks the row mapping. Each call goes through one shared routine, which checks
// the shapes first and then rewrites the columns one after another from a saved copy. The APY
// record is only read, so a forward call and its counterpart can bracket work done in another
// order.
enum class HmatrixRowOrder { to_apy, from_apy, core_young, young_core };

// Checks the shapes one reordering needs (see the header) and stops on a
// mismatch, before anything changes.
void hmatrix_check_reorder(std::string_view routine, const genomic::apy_structure& apy, int64_t rows,
                           HmatrixRowOrder how) {
  if (how == HmatrixRowOrder::to_apy || how == HmatrixRowOrder::from_apy) {
    if (!apy.iperm) stop_hmatrix_shape(routine, "iperm is absent");
    const std::vector<int32_t>& ip = *apy.iperm;
    const int64_t n = static_cast<int64_t>(ip.size());
    // to_apy rewrites every row from iperm; from_apy reads the first
    // size(iperm) rows and writes the rows iperm names.
    if (how == HmatrixRowOrder::to_apy ? n < rows : n > rows)
      stop_hmatrix_shape(routine, "iperm does not fit the rows");
    // Only the entries that will be used are range-checked: to_apy may be given an iperm longer
    // than the rows, and its tail is ignored.
    const int64_t used = how == HmatrixRowOrder::to_apy ? rows : n;
    for (int64_t i = 0; i < used; ++i)
      if (ip[static_cast<size_t>(i)] < 1 || ip[static_cast<size_t>(i)] > rows)
        stop_hmatrix_shape(routine, "iperm does not fit the rows");
    return;
  }
  // The sum is formed in 64 bits, so two large block counts cannot wrap round and pass the test.
  if (apy.nCore < 0 || apy.nYoung < 0 || rows < static_cast<int64_t>(apy.nCore) + apy.nYoung)
    stop_hmatrix_shape(routine, "fewer rows than nCore + nYoung");
}

void hmatrix_reorder_rows(std::string_view routine, const genomic::apy_structure& apy, rt::MatrixRef<double> X,
                          HmatrixRowOrder how) {
  hmatrix_check_reorder(routine, apy, X.rows, how);
  const int64_t nc = apy.nCore, ny = apy.nYoung, rows = X.rows;
  // One buffer of a single column serves all columns in turn, so the extra memory does not grow
  // with their number.
  std::vector<double> old(static_cast<size_t>(rows));
  for (int64_t k = 0; k < X.cols; ++k) {
    // The whole column is saved first because the writes below land on rows that are still to be
    // read.
    for (int64_t i = 0; i < rows; ++i) old[static_cast<size_t>(i)] = X(i, k);
    switch (how) {
      case HmatrixRowOrder::to_apy: {
        const std::vector<int32_t>& ip = *apy.iperm;
        // With iperm = {3, 1, 2}, a column (10, 20, 30) becomes (30, 10, 20).
        for (int64_t i = 0; i < rows; ++i) X(i, k) = old[static_cast<size_t>(ip[static_cast<size_t>(i)] - 1)];
        break;
      }
      case HmatrixRowOrder::from_apy: {
        const std::vector<int32_t>& ip = *apy.iperm;
        // Scatters where to_apy gathers: (30, 10, 20) with iperm = {3, 1, 2} returns to (10, 20,
        // 30). This undoes to_apy only if iperm names each row once.
        for (size_t i = 0; i < ip.size(); ++i) X(ip[i] - 1, k) = old[i];
        break;
      }
      case HmatrixRowOrder::core_young:
        // With nc = 2 and ny = 1, (a, b, c) becomes (c, a, b).
        for (int64_t i = 0; i < ny; ++i) X(i, k) = old[static_cast<size_t>(nc + i)];
        for (int64_t i = 0; i < nc; ++i) X(ny + i, k) = old[static_cast<size_t>(i)];
        break;
      case HmatrixRowOrder::young_core:
        // The non-core block is ny rows long, so the core rows are read from offset ny; (c, a, b)
        // gives back (a, b, c).
        for (int64_t i = 0; i < nc; ++i) X(i, k) = old[static_cast<size_t>(ny + i)];
        for (int64_t i = 0; i < ny; ++i) X(nc + i, k) = old[static_cast<size_t>(i)];
        break;
    }
  }
}

}  // namespace

void permute_mat_to_apy(const genomic::apy_structure& apy, rt::MatrixRef<double> X) {
  hmatrix_reorder_rows("permute_mat_to_apy", apy, X, HmatrixRowOrder::to_apy);
}
void permute_mat_from_apy(const genomic::apy_structure& apy, rt::MatrixRef<double> X) {
  hmatrix_reorder_rows("permute_mat_from_apy", apy, X, HmatrixRowOrder::from_apy);
}
void swap_mat_core_young(const genomic::apy_structure& apy, rt::MatrixRef<double> X) {
  hmatrix_reorder_rows("swap_mat_core_young", apy, X, HmatrixRowOrder::core_young);
}
void swap_mat_young_core(const genomic::apy_structure& apy, rt::MatrixRef<double> X) {
  hmatrix_reorder_rows("swap_mat_young_core", apy, X, HmatrixRowOrder::young_core);
}

// The one-column view shares the vector's storage and stride, so the reordered values land
// directly in x.
void permute_vec_to_apy(const genomic::apy_structure& apy, rt::VectorRef<double> x) {
  hmatrix_reorder_rows("permute_vec_to_apy", apy, hmatrix_column(x), HmatrixRowOrder::to_apy);
}
void permute_vec_from_apy(const genomic::apy_structure& apy, rt::VectorRef<double> x) {
  hmatrix_reorder_rows("permute_vec_from_apy", apy, hmatrix_column(x), HmatrixRowOrder::from_apy);
}
void swap_vec_core_young(const genomic::apy_structure& apy, rt::VectorRef<double> x) {
  hmatrix_reorder_rows("swap_vec_core_young", apy, hmatrix_column(x), HmatrixRowOrder::core_young);
}
void swap_vec_young_core(const genomic::apy_structure& apy, rt::VectorRef<double> x) {
  hmatrix_reorder_rows("swap_vec_young_core", apy, hmatrix_column(x), HmatrixRowOrder::young_core);
}

}  // namespace orvex::singlestep
