// Products of the storage types with vectors and sets of vectors, and scaling.
// Symmetric products read the upper triangle and apply each off-diagonal
// element twice; general products use every element once. Sets of c vectors
// are c x n arrays stored by columns (element j of every vector in column j).
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "sparse/storage_types.h"

namespace orvex::sparse {

std::vector<double> dense_times_vector(const densem& m, std::span<const double> x);
// The same product on vector instructions no wider than `widest_bits` (128, 256
// or 512; the widest the processor has when larger): the same bits on all.
std::vector<double> dense_times_vector_limited(const densem& m, std::span<const double> x, int widest_bits);
std::vector<double> vector_times_dense(std::span<const double> x, const densem& m);  // M' x
std::vector<double> hashm_times_vector(const sparse_hashm& a, std::span<const double> x);
std::vector<double> vector_times_hashm(std::span<const double> x, const sparse_hashm& a);
std::vector<double> ija_sym_times_vector(const ija& a, std::span<const double> x);
std::vector<double> ija8_sym_times_vector(const ija8& a, std::span<const double> x);
std::vector<double> vector_times_ija_sym(std::span<const double> x, const ija& a);
std::vector<double> vector_times_ija8_sym(std::span<const double> x, const ija8& a);
// Y (c x n) = A X for each of the c vectors, A symmetric by its upper triangle.
std::vector<double> ija_times_matrix(const ija& a, std::span<const double> x, int64_t c);
std::vector<double> ija8_times_matrix(const ija8& a, std::span<const double> x, int64_t c);
// y += alpha op(A) x, op the transpose when trans.
void ija_times_vector_add(bool trans, double alpha, const ija& a, std::span<const double> x, std::span<double> y);
void ija8_times_vector_add(bool trans, double alpha, const ija8& a, std::span<const double> x, std::span<double> y);
void ija_times_matrix_add(bool trans, double alpha, const ija& a, std::span<const double> x, std::span<double> y,
                          int64_t c);
void ija8_times_matrix_add(bool trans, double alpha, const ija8& a, std::span<const double> x, std::span<double> y,
                           int64_t c);
// The elements of a hash matrix that hashm_times_vector uses, in slot order and
// packed, for repeated products with a matrix that does not change meanwhile:
// times() makes the same additions in the same order, without walking the
// empty slots of the table.
class HashmProductList {
 public:
  explicit HashmProductList(const sparse_hashm& a);
  std::vector<double> times(std::span<const double> x) const;

 private:
  // Row i and, for the mirrored addition of upper storage, row k (0-based);
  // k = n for a term without a mirror (the diagonal, or full storage), whose
  // addition goes to a spare element past the result.
  struct Term {
    int32_t i;
    int32_t k;
    double v;
  };
  int32_t n_ = 0;
  bool upper_ = true;
  std::vector<Term> terms_;
};

void scale_densem(densem& m, double s);
void scale_dense_symm(dense_symm& m, double s);
void scale_ija(ija& a, double s);
void scale_ija8(ija8& a, double s);

}  // namespace orvex::sparse
