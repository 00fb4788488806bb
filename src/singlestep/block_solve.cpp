// The block solve and update of a block Gauss-Seidel sweep. The rows are
// checked against the vectors before they are used: the system comes from the
// caller, and a column beyond the solution would read outside it.
//
// A sweep calls the solve and the update once per block, for a few elements
// each, so what the calls do besides the arithmetic counts: the blocks the
// dense library solves in fixed order (small work matrices of contiguous
// columns) gather, factorize and substitute in one body, without views or
// calls, and the row pointers are checked as the rows are reached instead of
// in a pass of their own.
#include "singlestep/block_solve.h"

#include <algorithm>
#include <array>
#include <type_traits>
#include <utility>

#include "dense/cholesky.h"
#include "dense/cholesky_fixed.h"
#include "runtime/text.h"
#include "runtime/units.h"

namespace orvex::singlestep {

namespace rt = orvex::runtime;

namespace {

// How many blocks ahead in a sweep the solve asks for the lines of the columns.
constexpr int64_t kAheadBlocks = 2;

// A block order known at compile time (the orders the dense library solves in
// fixed order, with a work matrix of contiguous columns), or int64_t.
template <int64_t N>
using FixedOrder = std::integral_constant<int64_t, N>;

[[noreturn]] void stop_block(int32_t first, int64_t last, int32_t n) {
  rt::stop_with_list(kBlockOutside, first, static_cast<int32_t>(last), n);
}
[[noreturn]] void stop_column(int32_t i, int32_t c) { rt::stop_with_list(kBlockColumnOutside, i, c); }

// The block within the matrix and the vectors, and its first row starting
// within the arrays. The rows of the block follow one another in the arrays;
// each later row pointer is checked as its row is reached (RowEnds), before
// any position of the row is read.
void require_block(const sparse::ija& mat, std::span<double> rhs, std::span<double> sol, int32_t first,
                   int64_t last) {
  const int64_t n = mat.n;
  if (!(first >= 1 && last <= n && static_cast<int64_t>(mat.ia.size()) > n &&
        static_cast<int64_t>(rhs.size()) >= n && static_cast<int64_t>(sol.size()) >= n &&
        mat.ia[static_cast<size_t>(first - 1)] >= 1))
    stop_block(first, last, mat.n);
}

// The end of each row of the block in turn, checked to lie between the end of
// the row before and the end of the arrays.
struct RowEnds {
  const int32_t* ia;
  int64_t nel;
  int32_t first;
  int64_t last;
  int32_t n;
  RowEnds(const sparse::ija& mat, int32_t first_, int64_t last_)
      : ia(mat.ia.data()),
        nel(static_cast<int64_t>(std::min(mat.ja.size(), mat.a.size()))),
        first(first_),
        last(last_),
        n(mat.n) {}
  int64_t start() const { return static_cast<int64_t>(ia[first - 1]) - 1; }
  // Row i (1-based), whose positions start at k.
  int64_t end(int64_t i, int64_t k) const {
    const int64_t e = static_cast<int64_t>(ia[i]) - 1;
    if (e < k || e > nel) stop_block(first, last, n);
    return e;
  }
};

// The solve of one block, its checks included. With a FixedOrder the work
// matrix has contiguous columns (leading dimension N) and the dense solve is
// the fixed-order one, written out with the gather in one body; with int64_t
// it is the general road's, on any work matrix.
template <class Order>
void solve_block(const sparse::ija& mat, std::span<double> rhs, std::span<double> sol, int32_t first, Order order,
                 runtime::MatrixRef<double> work) {
  constexpr bool fixed = !std::is_same_v<Order, int64_t>;
  const int64_t last = first + static_cast<int64_t>(order) - 1;
  require_block(mat, rhs, sol, first, last);
  const int32_t n = mat.n;
  double* const w = work.data;
  auto at = [&](int64_t i, int64_t j) -> double& {
    if constexpr (fixed) {
      return w[i + j * order];
    } else {
      return work(i, j);
    }
  };
  // The block's matrix starts clear.
  if constexpr (fixed) {
    std::fill_n(w, order * order, 0.0);
  } else {
    for (int64_t j = 0; j < order; ++j)
      for (int64_t i = 0; i < order; ++i) at(i, j) = 0.0;
  }
  // The block's elements into work, the others' terms out of the right-hand
  // sides: b(r) becomes the adjusted right-hand side of row r.
  const RowEnds rows(mat, first, last);
  const int32_t* ja = mat.ja.data();
  const double* av = mat.a.data();
  double* const b = rhs.data() + (first - 1);
  int64_t k = rows.start();
  for (int64_t r = 0; r < order; ++r) {
    const int64_t end = rows.end(first + r, k);
    double s = b[r];
    for (; k < end; ++k) {
      const int32_t c = ja[k];
      const double v = av[k];
      const int64_t m = static_cast<int64_t>(c) - first;
      if (static_cast<uint64_t>(m) < static_cast<uint64_t>(order)) {
        at(r, m) = v;
        at(m, r) = v;
      } else {
        if (static_cast<uint32_t>(c) - 1u >= static_cast<uint32_t>(n))
          stop_column(static_cast<int32_t>(first + r), c);
        s -= v * sol[static_cast<size_t>(c - 1)];
      }
    }
    b[r] = s;
  }
  // The solve factorizes a copy of work, which keeps the gathered block.
  if constexpr (fixed) {
    constexpr int N = static_cast<int>(Order::value);
    dense::FixedArray<double> l;
#pragma GCC unroll 8
    for (int j = 0; j < N; ++j)
#pragma GCC unroll 8
      for (int i = j; i < N; ++i) l[j][i] = w[i + j * N];
    dense::factor_fixed<double, N>(l);
    dense::substitute_fixed<double, N>(l, b, sol.data() + (first - 1));
  } else {
    dense::cholesky_solve_into_r8(runtime::MatrixRef<const double>(work),
                                  runtime::VectorRef<const double>(b, order),
                                  runtime::VectorRef<double>(sol.data() + (first - 1), order));
  }
  // The unknowns and right-hand sides of the columns lie anywhere in the
  // vectors: their lines are asked for ahead of the sums that need them, so
  // that the waits overlap instead of following one another. Those of the
  // rows kAheadBlocks blocks after this one, which a sweep reaches then (the
  // rows in between were asked for by the blocks before; their updates read
  // the same right-hand sides). Asked for after the dense solve, whose
  // chain of divisions and roots leaves room for them, and into the
  // second-level cache only, which is near enough and keeps the first level
  // for the block at hand. Only hints: the row pointers are clamped to the
  // arrays and columns outside the system are skipped. (Written out here: GCC
  // drops a helper of nothing but prefetches as free of effects.)
  const int32_t* ia = mat.ia.data();
  const int64_t from = std::min<int64_t>(n, last + (kAheadBlocks - 1) * order);
  const int64_t ahead = std::min<int64_t>(n, last + kAheadBlocks * order);
  const int64_t k0 =
      std::clamp<int64_t>(static_cast<int64_t>(ia[from]) - 1, static_cast<int64_t>(ia[last]) - 1, rows.nel);
  const int64_t k1 = std::clamp<int64_t>(static_cast<int64_t>(ia[ahead]) - 1, k0, rows.nel);
  for (int64_t q = k0; q < k1; ++q) {
    const uint32_t c = static_cast<uint32_t>(ja[q]) - 1u;
    if (c < static_cast<uint32_t>(n)) {
      __builtin_prefetch(sol.data() + c, 0, 2);
      __builtin_prefetch(rhs.data() + c, 1, 2);
    }
  }
}

using FixedSolve = void (*)(const sparse::ija&, std::span<double>, std::span<double>, int32_t,
                            runtime::MatrixRef<double>);
template <int64_t N>
void solve_fixed(const sparse::ija& mat, std::span<double> rhs, std::span<double> sol, int32_t first,
                 runtime::MatrixRef<double> work) {
  solve_block(mat, rhs, sol, first, FixedOrder<N>{}, work);
}
template <size_t... I>
constexpr std::array<FixedSolve, sizeof...(I)> fixed_solvers(std::index_sequence<I...>) {
  return {&solve_fixed<static_cast<int64_t>(I) + 1>...};
}

}  // namespace

void block_solve_update(const sparse::ija& mat, std::span<double> rhs, std::span<double> sol, int32_t first,
                        int32_t last, runtime::MatrixRef<double> work, std::string_view keyword) {
  const std::string_view word = rt::trim_right(keyword);
  const int32_t n = mat.n;
  if (word == "solve") {
    const int64_t order = static_cast<int64_t>(last) - first + 1;
    if (order < 1 || work.rows != order || work.cols != order) stop_block(first, last, n);
    if (order <= dense::kFixedOrder && work.row_stride == 1 && work.col_stride == order) {
      static constexpr auto solvers = fixed_solvers(std::make_index_sequence<dense::kFixedOrder>{});
      solvers[static_cast<size_t>(order - 1)](mat, rhs, sol, first, work);
    } else {
      solve_block(mat, rhs, sol, first, order, work);
    }
  } else if (word == "update") {
    if (last < first) return;
    require_block(mat, rhs, sol, first, last);
    const RowEnds rows(mat, first, last);
    const int32_t* ja = mat.ja.data();
    const double* av = mat.a.data();
    // Columns last+1..n take the update; one test serves both them and the
    // stop on a column beyond the system.
    const uint64_t after = static_cast<uint64_t>(n - last);
    int64_t k = rows.start();
    for (int32_t i = first; i <= last; ++i) {
      const int64_t end = rows.end(i, k);
      const double s = sol[static_cast<size_t>(i - 1)];
      for (; k < end; ++k) {
        const int32_t c = ja[k];
        const int64_t m = static_cast<int64_t>(c) - last - 1;
        if (static_cast<uint64_t>(m) < after) {
          rhs[static_cast<size_t>(last + m)] -= av[k] * s;
        } else if (c > last) {
          stop_column(i, c);
        }
      }
    }
  }
}

}  // namespace orvex::singlestep
