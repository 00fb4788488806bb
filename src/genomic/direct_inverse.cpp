// One dispatch by method number for every dense inversion of a relationship
// matrix, so the record-based inversion and the direct entry point invert
// alike; the extents are checked before any routine touches the array.
#include "genomic/direct_inverse.h"

#include <string>

#include "dense/cross_products.h"
#include "dense/dense_inverses.h"
#include "dense/generalized_inverses.h"
#include "genomic/genomic_options.h"
#include "genomic/genotype_store.h"
#include "genomic/wall_time_line.h"
#include "runtime/units.h"

namespace orvex::genomic {

// The switch in invert_by_direct_method relies on this list: its default branch runs method 9, so
// a number added here without a case of its own there would be inverted as 9.
bool is_direct_inverse_method(int32_t method) {
  return method == 3 || method == 4 || method == 5 || method == 6 || method == 7 || method == 9;
}

int32_t invert_by_direct_method(runtime::MatrixRef<double> a, int32_t method, double tolerance,
                                std::string_view who) {
  if (!is_direct_inverse_method(method)) runtime::stop_with_list(direct_inverse_msg::kWrongOption);
  // Only squareness is tested here, and `who` puts the caller's name in front of the message;
  // create_inverse_direct compares the order with the genotype count itself.
  if (a.rows != a.cols)
    runtime::stop_with_list(std::string(who) + std::string(direct_inverse_msg::kExtents), a.rows, a.cols, a.rows);
  int32_t rank = 0;
  // Receives the log-determinant argument of method 4 and is then dropped; callers get only the
  // rank.
  double logdet = 0.0;
  switch (method) {
    case 3:
      dense::ginv2(a, tolerance, rank);
      runtime::write_list(runtime::kStdoutUnit, direct_inverse_msg::kRank, rank);
      break;
    case 4:
      dense::ginv_dkmxhf_driver(a, rank, logdet, tolerance);
      runtime::write_list(runtime::kStdoutUnit, direct_inverse_msg::kRank, rank);
      break;
    case 5:
      dense::invrt(a, a.rows);
      break;
    case 6:
      dense::BLASINVERSESYM(a);
      break;
    case 7:
      dense::BLASINVERSE(a);
      break;
    default:  // 9
      dense::GETINVERSE(a, tolerance, rank);
      // GETINVERSE is handed the same rank variable, so it is set back to 0 to keep a nonzero
      // return for methods 3 and 4.
      rank = 0;
      break;
  }
  return rank;
}

void create_inverse_direct(runtime::MatrixRef<double> matrix, int32_t method) {
  const bool talk = genomic_options_state().msg > 0;
  if (talk) print_wall_time();
  if (!is_direct_inverse_method(method)) runtime::stop_with_list(direct_inverse_msg::kWrongOption);
  const int32_t n = genomic_genotype_store().n_genotyped;
  // Stricter than the squareness test in the dispatch: with 4 genotyped animals a 5 x 5 matrix is
  // square but stops here, before its contents are touched.
  if (matrix.rows != n || matrix.cols != n)
    runtime::stop_with_list(std::string("create_inverse_direct") + std::string(direct_inverse_msg::kExtents),
                            matrix.rows, matrix.cols, n);
  // The inverse replaces the matrix in place; the returned rank is not passed on, so for methods 3
  // and 4 it shows only in the printed line.
  invert_by_direct_method(matrix, method, genomic_options_state().tol_ginv, "create_inverse_direct");
  if (talk) print_wall_time();
}

runtime::Matrix<double> dense_times_dense(runtime::MatrixRef<const double> A, runtime::MatrixRef<const double> B) {
  // A 3 x 2 by 2 x 4 product passes and gives 3 x 4.
  if (B.rows != A.cols) runtime::stop_with_list(direct_inverse_msg::kProductShapes, A.rows, A.cols, B.rows);
  runtime::Matrix<double> C(A.rows, B.cols);
  dense::mult_dgemm_nn(A, B, C.ref());
  return C;
}

}  // namespace orvex::genomic
