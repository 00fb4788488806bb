// Products of a slice of right-hand sides with a block of the factor, for
// the block solves: the slice's rows are m values side by side (one per
// right-hand side), the factor block read in place or, for long products
// across it, from a per-thread copy of its columns. Every entry of the
// result is its own sum over the inner index in ascending order, so a
// right-hand side's values do not depend on m, on the blocking or on the
// processor (the vector builds and the plain build do the same operations
// lane by lane, each step one fused multiply-add).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace orvex::supernodal {

struct Sx2Factor;

// One slice through the forward, diagonal and backward passes of a factor
// of mostly wide supernodes: X holds n rows of R values (R a multiple of 8),
// row c-1 for equation c. scratch (scratch_len values, any size) is room for
// copies of factor blocks, flags room for a flag per column of the widest
// supernode. build: 2 AVX-512, 1 AVX2, 0 none, -1 (or one the processor
// lacks) the best it has; column_runs false sends runs of one-column
// supernodes through the general steps, for tests. Every build and either
// road give the same bits, and a right-hand side's values do not depend on R.
void wide_slice_solve(const Sx2Factor& f, double* X, int32_t R, bool ldl, int build, double* scratch,
                      int64_t scratch_len, int32_t* flags, bool column_runs = true);
// The most scratch values the wide passes use; more is never touched.
constexpr int64_t kWideScratch = 65536;

// The wide passes' product in a given build, for tests: X(c_j) := X(c_j) -
// sum over p < k of X(a_p) * b(j, p) for j < n, b(j, p) = B[j + p*ldb] (nt)
// or B[p + j*ldb]; rows (0-based) a_p = a_rows[p] - 1 or a_first + p, c_j =
// c_rows[j] - 1 or c_first + j (a_rows only with nn, c_rows only with nt),
// each R values (a multiple of 8). The sets must not meet. inner and rows:
// the blocks of the long products, inner indices and result rows at a time
// (0: the defaults); the results do not depend on them.
void wide_product_build(int build, bool nt, int32_t R, int64_t n, int64_t k, double* X, const int32_t* a_rows,
                        int64_t a_first, const int32_t* c_rows, int64_t c_first, const double* B, int64_t ldb,
                        double* scratch, int64_t scratch_len, int64_t inner = 0, int64_t rows = 0);

// Room of the long products for their copies of factor columns and the
// sums carried across them: it grows to what a product needs and stays with
// its owner (a slice's scratch, a sweep's room in the solver state) from one
// product to the next. One caller at a time.
struct ProductRoom {
  std::vector<double> pack, sums;
  size_t bytes() const { return (pack.capacity() + sums.capacity()) * sizeof(double); }
};

// C(:, j) op= sum over p < k of A(:, p) * B(j, p), for j < n: B's row j is
// B[j + p*ldb]. sub true: C := C - sum; false: C := sum. A, C column-major
// with m rows (leading dimensions lda, ldc). room: the caller's (the result
// does not depend on what it held before).
void slice_product_nt(bool sub, int32_t m, int64_t n, int64_t k, const double* A, int64_t lda, const double* B,
                      int64_t ldb, double* C, int64_t ldc, ProductRoom& room);
// Makes room hold what any nt product of at most m rows, k inner indices
// and n result columns uses, so that such products allocate nothing; throws
// std::bad_alloc like any allocation.
void reserve_product_room(ProductRoom& room, int32_t m, int64_t k, int64_t n);
// C(:, j) := C(:, j) - sum over p < k of A(:, p) * B(p, j): B's column j is
// B[p + j*ldb].
void slice_product_nn_sub(int32_t m, int64_t n, int64_t k, const double* A, int64_t lda, const double* B,
                          int64_t ldb, double* C, int64_t ldc);

// Rows of a slice, row r (1-based) at X + (r-1)*ldx: rows[q], or r0 + q
// when rows is null, for q < cnt. Scatter: X(row q) := X(row q) - l[q] * x
// in the order of q; gather: x := x - l[q] * X(row q), q = 0, 1, ... in order.
// m values per row.
void slice_rows_scatter_sub(int32_t m, const double* x, double* X, int64_t ldx, int32_t r0, const int32_t* rows,
                            const double* l, int64_t cnt);
void slice_rows_gather_sub(int32_t m, double* x, const double* X, int64_t ldx, int32_t r0, const int32_t* rows,
                           const double* l, int64_t cnt);

// The same in a given build (0 plain, 1 AVX2, 2 AVX-512), for tests that
// compare the builds; slice_product_build_runs tells whether the processor
// has what a build needs; slice_product_usable gives the build itself when
// it runs here, else the best one that does.
bool slice_product_build_runs(int build);
int slice_product_usable(int build);
// room null: one for this call only.
void slice_product_nt_build(int build, bool sub, int32_t m, int64_t n, int64_t k, const double* A, int64_t lda,
                            const double* B, int64_t ldb, double* C, int64_t ldc, ProductRoom* room = nullptr);
void slice_product_nn_sub_build(int build, int32_t m, int64_t n, int64_t k, const double* A, int64_t lda,
                                const double* B, int64_t ldb, double* C, int64_t ldc);
void slice_rows_build(int build, bool gather, int32_t m, double* x, double* X, int64_t ldx, int32_t r0,
                      const int32_t* rows, const double* l, int64_t cnt);

}  // namespace orvex::supernodal
