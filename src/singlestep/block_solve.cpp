// The block solve and update of a block Gauss-Seidel sweep. The rows are
// checked against the vectors before they are used: the system comes from the
// caller, and a column beyond the solution would read outside it.
#include "singlestep/block_solve.h"

#include <algorithm>

#include "dense/cholesky.h"
#include "runtime/text.h"
#include "runtime/units.h"

namespace orvex::singlestep {

namespace rt = orvex::runtime;

namespace {

// How many blocks ahead in a sweep the solve asks for the lines of the columns.
constexpr int64_t kAheadBlocks = 2;

// The positions of row i, after the row pointers have been checked.
struct RowSpan {
  int64_t k0;
  int64_t k1;
};
RowSpan row_positions(const sparse::ija& mat, int32_t i) {
  return {static_cast<int64_t>(mat.ia[static_cast<size_t>(i - 1)]) - 1,
          static_cast<int64_t>(mat.ia[static_cast<size_t>(i)]) - 1};
}

void require_block(const sparse::ija& mat, std::span<double> rhs, std::span<double> sol, int32_t first,
                   int32_t last) {
  const int64_t nel = static_cast<int64_t>(std::min(mat.ja.size(), mat.a.size()));
  bool ok = first >= 1 && last <= mat.n && static_cast<int64_t>(mat.ia.size()) > mat.n &&
            static_cast<int64_t>(rhs.size()) >= mat.n && static_cast<int64_t>(sol.size()) >= mat.n;
  for (int32_t i = first; ok && i <= last; ++i) {
    const RowSpan r = row_positions(mat, i);
    ok = r.k0 >= 0 && r.k1 >= r.k0 && r.k1 <= nel;
  }
  if (!ok) rt::stop_with_list(kBlockOutside, first, last, mat.n);
}

[[noreturn]] void stop_column(int32_t i, int32_t c) { rt::stop_with_list(kBlockColumnOutside, i, c); }

}  // namespace

void block_solve_update(const sparse::ija& mat, std::span<double> rhs, std::span<double> sol, int32_t first,
                        int32_t last, runtime::MatrixRef<double> work, std::string_view keyword) {
  const std::string_view word = rt::trim_right(keyword);
  const int32_t n = mat.n;
  if (word == "solve") {
    const int64_t order = static_cast<int64_t>(last) - first + 1;
    if (order < 1 || work.rows != order || work.cols != order) rt::stop_with_list(kBlockOutside, first, last, n);
    require_block(mat, rhs, sol, first, last);
    if (work.column_major() && work.col_stride == order) {
      std::fill_n(work.data, order * order, 0.0);
    } else {
      for (int64_t j = 0; j < order; ++j)
        for (int64_t i = 0; i < order; ++i) work(i, j) = 0.0;
    }
    // The rows of the block follow one another in the arrays.
    const int32_t* ia = mat.ia.data();
    const int32_t* ja = mat.ja.data();
    const double* av = mat.a.data();
    int64_t k = static_cast<int64_t>(ia[first - 1]) - 1;
    for (int32_t i = first; i <= last; ++i) {
      const int64_t end = static_cast<int64_t>(ia[i]) - 1;
      double b = rhs[static_cast<size_t>(i - 1)];
      for (; k < end; ++k) {
        const int32_t c = ja[k];
        const double v = av[k];
        if (static_cast<uint64_t>(static_cast<int64_t>(c) - first) < static_cast<uint64_t>(order)) {
          work(i - first, c - first) = v;
          work(c - first, i - first) = v;
        } else {
          if (static_cast<uint32_t>(c) - 1u >= static_cast<uint32_t>(n)) stop_column(i, c);
          b -= v * sol[static_cast<size_t>(c - 1)];
        }
      }
      rhs[static_cast<size_t>(i - 1)] = b;
    }
    // The solve factorizes a copy of work, which keeps the gathered block;
    // a work matrix of contiguous columns goes to the array road, whose small
    // systems need no views.
    if (work.row_stride == 1) {
      dense::cholesky_solve_small_r8(work.data, work.col_stride, order, rhs.data() + (first - 1),
                                     sol.data() + (first - 1));
    } else {
      dense::cholesky_solve_into_r8(runtime::MatrixRef<const double>(work),
                                    runtime::VectorRef<const double>(rhs.data() + (first - 1), order),
                                    runtime::VectorRef<double>(sol.data() + (first - 1), order));
    }
    {
      // The unknowns and right-hand sides of the columns lie anywhere in the
      // vectors: their lines are asked for ahead of the sums that need them,
      // so that the waits overlap instead of following one another. Those of
      // the rows kAheadBlocks blocks after this one, which a sweep reaches
      // then (the rows in between were asked for by the blocks before; their
      // updates read the same right-hand sides). Asked for after the dense
      // solve, whose chain of divisions and roots leaves room for them.
      const int64_t nel = static_cast<int64_t>(std::min(mat.ja.size(), mat.a.size()));
      const int32_t from = static_cast<int32_t>(std::min<int64_t>(n, last + (kAheadBlocks - 1) * order));
      const int32_t ahead = static_cast<int32_t>(std::min<int64_t>(n, last + kAheadBlocks * order));
      const int64_t k0 = std::clamp<int64_t>(row_positions(mat, from).k1, row_positions(mat, last).k1, nel);
      const int64_t k1 = std::clamp<int64_t>(row_positions(mat, ahead).k1, k0, nel);
      for (int64_t k = k0; k < k1; ++k) {
        const int32_t c = mat.ja[static_cast<size_t>(k)];
        if (c >= 1 && c <= n) {
          __builtin_prefetch(sol.data() + (c - 1));
          __builtin_prefetch(rhs.data() + (c - 1), 1);
        }
      }
    }
  } else if (word == "update") {
    if (last < first) return;
    require_block(mat, rhs, sol, first, last);
    const int32_t* ia = mat.ia.data();
    const int32_t* ja = mat.ja.data();
    const double* av = mat.a.data();
    int64_t k = static_cast<int64_t>(ia[first - 1]) - 1;
    for (int32_t i = first; i <= last; ++i) {
      const int64_t end = static_cast<int64_t>(ia[i]) - 1;
      const double s = sol[static_cast<size_t>(i - 1)];
      for (; k < end; ++k) {
        const int32_t c = ja[k];
        if (c <= last) continue;
        if (c > n) stop_column(i, c);
        rhs[static_cast<size_t>(c - 1)] -= av[k] * s;
      }
    }
  }
}

}  // namespace orvex::singlestep
