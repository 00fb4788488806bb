// Square blocks, bilinear forms and traces of products over the storage types.
// Every routine reads its matrices through the stored elements only; the large
// compressed-row loops run in parallel with partial sums per thread, added in
// thread order so that one thread count always gives the same bits.
#include "sparse/storage_algorithms.h"

#include <omp.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "runtime/format.h"
#include "runtime/stop.h"
#include "runtime/threads.h"
#include "runtime/units.h"
#include "sparse/hash_matrix.h"
#include "sparse/sparse_settings.h"

namespace orvex::sparse {

namespace {

// The step and the reach of a block: a step below 1, a reversed range or a block
// reaching outside a matrix of order n cannot be cut.
void check_block(std::string_view routine, int32_t n, int32_t i1, int32_t i2, int32_t j1, int32_t j2, int32_t s) {
  // This test comes first because callers divide by s once the checks have passed: with s = 0, (i2
  // - i1) / s would be undefined.
  if (s < 1) runtime::stop_with_list(std::string(routine) + ": step below 1");
  // The lower bounds and the order of the ends are tested along with the upper bounds, so after
  // this call 1 <= i1 <= i2 <= n holds, and likewise for the columns. A range with no rows is
  // refused, so a cut block has at least order 1.
  if (i1 < 1 || j1 < 1 || i2 < i1 || j2 < j1 || i2 > n || j2 > n)
    runtime::stop_with_list(std::string(routine) + ": block outside the matrix");
}

// The rows and columns a block trace reads: positions i1 + (k-1)s and j1 + (k-1)s
// for k = 1..order of A must lie inside M.
void check_trace_reach(std::string_view routine, int32_t na, int32_t nm, int32_t i1, int32_t j1, int32_t s) {
  if (s < 1) runtime::stop_with_list(std::string(routine) + ": step below 1");
  // An empty first matrix reads nothing, so any start position is accepted for it.
  if (na < 1) return;
  // The reach comes from the order of A, not from i2 and j2. With na = 3, s = 2 and i1 = 2 the
  // last row read is 2 + 4 = 6, so nm must be at least 6. The 64-bit product cannot overflow, and
  // once the test below has passed, the 32-bit positions formed in trace_value fit as well.
  const int64_t last = static_cast<int64_t>(na - 1) * s;
  if (i1 < 1 || j1 < 1 || i1 + last > nm || j1 + last > nm)
    runtime::stop_with_list(std::string(routine) + ": block outside the matrix");
}

// Compares the lengths of the two ranges in 64 bits, so extreme bounds cannot overflow the
// subtraction. The caller supplies the whole message, since the routines word it differently.
void check_square(std::string_view message, int32_t i1, int32_t i2, int32_t j1, int32_t j2) {
  if (static_cast<int64_t>(i2) - i1 != static_cast<int64_t>(j2) - j1) runtime::stop_with_list(message);
}

// Rows [first, last) (0-based) of thread t of a team of `team` under the
// static schedule: contiguous blocks, the first n % team one row longer.
std::pair<int64_t, int64_t> static_rows(int64_t n, int64_t team, int64_t t) {
  // With n = 10 and team = 4, q = 2 and r = 2, which gives the blocks [0,3), [3,6), [6,8) and
  // [8,10). A team larger than n leaves the last threads with empty blocks whose two ends are
  // equal.
  const int64_t q = n / team, r = n % team;
  const int64_t first = t * q + std::min(t, r);
  return {first, first + q + (t < r ? 1 : 0)};
}

// The sum over A's stored elements of term(i, j, value), row by row (a term
// of -0.0 changes no sum: it stands for an element that adds nothing). One
// thread adds every term in order. A team splits the rows into the static
// schedule's blocks and adds each block's terms in order into its own partial
// sum, the partial sums then in thread order: the same bits as a static loop
// over the rows on that team. Blocks can differ much in their element counts,
// so the terms themselves (the reads at scattered columns) are formed by the
// whole team in small pieces of every block, step by step, into a buffer, and
// each thread adds only its own block's terms. `label` (when given) names the
// team's region for the thread hook.
template <class M, class Term>
double element_sum(const M& A, int team, const char* label, Term term) {
  // A negative order counts as an empty matrix.
  const int64_t n = std::max(A.n, 0);
  // Turns the 1-based row pointer into a 0-based element index. element_of(n) is one past the last
  // element, so a row's end is the start of the next one.
  auto element_of = [&](int64_t row) { return static_cast<int64_t>(A.ia[static_cast<size_t>(row)]) - 1; };
  // An empty matrix also takes this path and gives 0.0, so the team code below can rely on at
  // least one row.
  if (team <= 1 || n == 0) {
    double sum = 0.0;
    for (int64_t i = 1; i <= n; ++i)
      for (int64_t k = element_of(i - 1); k < element_of(i); ++k)
        sum += term(static_cast<int32_t>(i), A.ja[static_cast<size_t>(k)], A.a[static_cast<size_t>(k)]);
    return sum;
  }
  // A step covers 524288 terms of a block, cut into 32 pieces of 16384. The buffer's size follows
  // from the step and the team alone, at 8 MiB per thread for both halves, however many elements
  // the matrix has.
  constexpr int64_t kStep = int64_t{1} << 19;   // terms of one block per step
  constexpr int64_t kPiece = int64_t{1} << 14;  // terms formed by one thread at a time
  constexpr int64_t kPieces = kStep / kPiece;
  // One entry more than there are threads, so block b runs from first[b] up to first[b + 1], the
  // last block included.
  std::vector<int64_t> first(static_cast<size_t>(team) + 1);
  int64_t longest = 0;
  for (int64_t t = 0; t < team; ++t) {
    const auto [r0, r1] = static_rows(n, team, t);
    first[static_cast<size_t>(t)] = element_of(r0);
    longest = std::max(longest, element_of(r1) - element_of(r0));
  }
  first[static_cast<size_t>(team)] = n > 0 ? element_of(n) : 0;
  // The longest block sets the number of steps for the whole team: 1200000 elements need 3. A
  // shorter block simply has empty ranges in the later steps.
  const int64_t steps = (longest + kStep - 1) / kStep;
  // Two buffers: while each thread adds its block's terms of one step, the
  // terms of the next step are formed into the other.
  // Not cleared: every term a thread adds was formed first.
  const std::unique_ptr<double[]> terms_store(new double[static_cast<size_t>(2 * team * kStep)]);
  double* const terms = terms_store.get();
  std::vector<double> partial(static_cast<size_t>(team), 0.0);
  const auto* ia = A.ia.data();
  auto form = [&](int64_t step, int64_t p) {
    // Piece numbers run through all blocks in turn: p = 70 is piece 6 of block 2, starting 6 *
    // 16384 = 98304 elements into that block's current step.
    const int64_t b = p / kPieces;
    const int64_t base = first[static_cast<size_t>(b)] + step * kStep;
    const int64_t lo = base + (p % kPieces) * kPiece;
    // The last piece is cut at the block's end, and a piece lying wholly past it is dropped by the
    // next test. No term is thus formed twice or for a neighbouring block.
    const int64_t hi = std::min(lo + kPiece, first[static_cast<size_t>(b) + 1]);
    if (lo >= hi) return;
    // The row of element lo (1-based positions: row i holds ia(i)..ia(i+1)-1).
    int64_t row = std::upper_bound(ia, ia + n + 1, lo + 1) - ia;
    // The parity of the step picks one half of the buffer and b the block's stretch within it.
    // Taking off base lets the loop below index by the element's number in the whole matrix.
    double* out = terms + ((step % 2) * team + b) * kStep - base;
    // The row search is done once per piece; from there the row only moves forward. The inner loop
    // steps over several pointers at once when empty rows lie between two elements. With ia = 1,
    // 3, 3, 6 and lo = 2 the search already lands on row 3, past the empty row 2.
    for (int64_t k = lo; k < hi; ++k) {
      while (ia[row] <= k + 1) ++row;
      out[k] = term(static_cast<int32_t>(row), A.ja[static_cast<size_t>(k)], A.a[static_cast<size_t>(k)]);
    }
  };
#pragma omp parallel num_threads(team)
  {
    if (label) runtime::note_team(label);
    const int64_t me = omp_get_thread_num();
    // The running sum stays local to the thread and is carried across all steps, so cutting a
    // block into steps does not change the order of its additions.
    double sum = 0.0;
#pragma omp for schedule(dynamic, 1)
    // The barrier at the end of this loop is needed: no thread may start adding before the terms
    // of step 0 are complete, since its own block's terms may have been formed by others.
    for (int64_t p = 0; p < team * kPieces; ++p) form(0, p);
    for (int64_t step = 0; step < steps; ++step) {
      const int64_t base = first[static_cast<size_t>(me)] + step * kStep;
      const int64_t end = std::min(base + kStep, first[static_cast<size_t>(me) + 1]);
      // Must address the buffer exactly as form does for the same step and block, or the thread
      // would add other terms than its own.
      const double* in = terms + ((step % 2) * team + me) * kStep - base;
      for (int64_t k = base; k < end; ++k) sum += in[k];
      // The number of steps is shared, so every thread meets this loop and the barrier equally
      // often, as OpenMP requires, even when its own block has run out of elements.
      if (step + 1 < steps) {
#pragma omp for schedule(dynamic, 1) nowait
        // A thread that has finished adding starts here without waiting for the others, which is
        // possible because step + 1 goes into the other half. The barrier after it does two jobs:
        // the next terms are complete before they are added, and the current half has been read by
        // all before step + 2 overwrites it.
        for (int64_t p = 0; p < team * kPieces; ++p) form(step + 1, p);
      }
#pragma omp barrier
    }
    partial[static_cast<size_t>(me)] = sum;
  }
  // Which thread formed a term does not matter here: only the row blocks and this order of adding
  // the partial sums decide the rounding.
  double total = 0.0;
  for (const double p : partial) total += p;
  return total;
}

// Upper-triangle rule of the sparse bilinear forms.
inline void bilinear_term(std::span<const double> x, std::span<const double> y, int32_t i, int32_t j, double v,
                          double& sum) {
  // A diagonal element has just one position and is counted once; an element below the diagonal
  // falls through both branches and adds nothing.
  if (i == j) {
    sum += x[static_cast<size_t>(i - 1)] * v * y[static_cast<size_t>(i - 1)];
  } else if (i < j) {
    // One stored element covers (i, j) and (j, i). With x = (1, 3), y = (4, 5) and v = 2 at (1, 2)
    // this adds (1*5 + 4*3) * 2 = 34, the same as 1*2*5 + 3*2*4 from the full matrix.
    sum += (x[static_cast<size_t>(i - 1)] * y[static_cast<size_t>(j - 1)] +
            y[static_cast<size_t>(i - 1)] * x[static_cast<size_t>(j - 1)]) *
           v;
  }
}

// Works for every storage type that has an order n. Since a length cannot equal a negative order,
// a matrix with n below 0 stops here too.
template <class M>
void check_sizes(std::string_view message, std::span<const double> x, const M& A, std::span<const double> y) {
  if (static_cast<int64_t>(x.size()) != A.n || static_cast<int64_t>(y.size()) != A.n)
    runtime::stop_with_list(message);
}

// Adds the terms of row i straight into the caller's sum, one by one and in stored order. It keeps
// no subtotal per row, which would round differently.
template <class M>
double quadr_rows(std::span<const double> x, const M& A, std::span<const double> y, int32_t i, double& sum) {
  for (auto k = A.ia[static_cast<size_t>(i - 1)]; k < A.ia[static_cast<size_t>(i)]; ++k)
    bilinear_term(x, y, i, A.ja[static_cast<size_t>(k - 1)], A.a[static_cast<size_t>(k - 1)], sum);
  return sum;
}

// The block traces' contribution of element (i, j) of a sparse first matrix.
template <class Read>
inline double trace_value(int32_t i, int32_t j, double a, int32_t i1, int32_t j1, int32_t s, Read read) {
  // Maps (i, j) of A to its place in M. With i1 = 1, j1 = 3 and s = 2, element (1, 2) reads M at
  // (1, 5).
  const int32_t r1 = i1 + (i - 1) * s, c1 = j1 + (j - 1) * s;
  if (i == j) return a * read(r1, c1);
  // The mirrored element (j, i) of the block, (3, 3) in that example. The caller's read gets this
  // position with the smaller index first. With i1 = j1 = 1 and s = 2 the mirrored place (3, 1)
  // becomes (1, 3), the same as the first read.
  const int32_t r2 = i1 + (j - 1) * s, c2 = j1 + (i - 1) * s;
  return a * (read(r1, c1) + read(std::min(r2, c2), std::max(r2, c2)));
}

// Shared by the six block traces with compressed rows; they differ only in `read`, which fetches
// one element of M. On a team it is called from several threads at once, so it must not change
// anything.
template <class MA, class Read>
double traceblock_rows(const MA& A, int32_t i1, int32_t j1, int32_t s, int threads, Read read) {
  // Reaching the limit exactly already counts as parallel. The order of A plays no part, only its
  // number of stored elements.
  const bool parallel = static_cast<int64_t>(A.nel) >= sparse_settings_state().trace_element_limit;
  return element_sum(A, parallel ? runtime::team_size(threads) : 1, "block traces",
                     [&](int32_t i, int32_t j, double a) { return trace_value(i, j, a, i1, j1, s, read); });
}

// Works in two passes: the first counts the selected elements of each row, the second copies them.
// Stored positions are taken as they stand, with no mirroring across the diagonal, and the
// elements of a row keep the order they have in A.
template <class M>
M block_rows(const M& A, int32_t i1, int32_t i2, int32_t j1, int32_t j2, int32_t s) {
  using Pos = std::remove_cvref_t<decltype(A.ia[0])>;
  // The range need not end on a step: i1 = 2, i2 = 7 and s = 2 select rows 2, 4 and 6, and 5 / 2 +
  // 1 = 3.
  const int32_t m = (i2 - i1) / s + 1;
  M B;
  B.n = m;
  std::vector<int32_t> count(static_cast<size_t>(m), 0);
  // The remainder is looked at only for j >= j1, so it is never taken of a negative difference.
  auto selected = [&](int32_t j) { return j >= j1 && j <= j2 && (j - j1) % s == 0; };
  int32_t k = 0;
  for (int32_t r = i1; r <= i2; r += s, ++k)
    for (Pos p = A.ia[static_cast<size_t>(r - 1)]; p < A.ia[static_cast<size_t>(r)]; ++p)
      if (selected(A.ja[static_cast<size_t>(p - 1)])) ++count[static_cast<size_t>(k)];
  B.ia.assign(static_cast<size_t>(m) + 1, 1);
  // Turns the counts into 1-based row pointers: counts 2, 0, 3 give 1, 3, 3, 6. An empty row gets
  // the same pointer as the row after it.
  for (int32_t q = 0; q < m; ++q)
    B.ia[static_cast<size_t>(q) + 1] = B.ia[static_cast<size_t>(q)] + count[static_cast<size_t>(q)];
  B.nel = B.ia[static_cast<size_t>(m)] - 1;
  B.ja.assign(static_cast<size_t>(B.nel), 0);
  B.a.assign(static_cast<size_t>(B.nel), 0.0);
  // From here on count holds the number of elements already placed in each row, so it has to start
  // again from zero.
  std::fill(count.begin(), count.end(), 0);
  k = 0;
  for (int32_t r = i1; r <= i2; r += s, ++k) {
    for (Pos p = A.ia[static_cast<size_t>(r - 1)]; p < A.ia[static_cast<size_t>(r)]; ++p) {
      const int32_t j = A.ja[static_cast<size_t>(p - 1)];
      if (!selected(j)) continue;
      const Pos at = B.ia[static_cast<size_t>(k)] + count[static_cast<size_t>(k)]++;
      // Columns are renumbered from 1 in steps of s: j = 7 with j1 = 3 and s = 2 becomes column 3.
      B.ja[static_cast<size_t>(at - 1)] = (j - j1) / s + 1;
      B.a[static_cast<size_t>(at - 1)] = A.a[static_cast<size_t>(p - 1)];
    }
  }
  return B;
}

// Spreads each row of A into the dense work row w and multiplies it by the same row of B, so
// neither matrix needs sorted columns. The products are collected apart for the lower, diagonal
// and upper positions, because their comparison shows how the pair is stored.
template <class M>
double trace_rows(std::string_view routine, const M& A, const M& B) {
  if (A.n != B.n) runtime::stop_with_list(std::string(routine) + ": Matrices of different size");
  // Must be all zero at the start of each row, so that a column A does not store gives a zero
  // product.
  std::vector<double> w(static_cast<size_t>(std::max(A.n, 0)), 0.0);
  double lower = 0.0, diag = 0.0, upper = 0.0, total = 0.0;
  for (int32_t i = 1; i <= A.n; ++i) {
    // Assigns and does not add: if a row of A held the same column twice, the later value would
    // count.
    for (auto k = A.ia[static_cast<size_t>(i - 1)]; k < A.ia[static_cast<size_t>(i)]; ++k)
      w[static_cast<size_t>(A.ja[static_cast<size_t>(k - 1)] - 1)] = A.a[static_cast<size_t>(k - 1)];
    for (auto k = B.ia[static_cast<size_t>(i - 1)]; k < B.ia[static_cast<size_t>(i)]; ++k) {
      const int32_t j = B.ja[static_cast<size_t>(k - 1)];
      const double c = w[static_cast<size_t>(j - 1)] * B.a[static_cast<size_t>(k - 1)];
      if (j < i) {
        lower += c;
      } else if (j == i) {
        diag += c;
      } else {
        upper += c;
      }
      total += c;
    }
    // Clears only the places this row of A has set, which keeps the cost tied to the stored
    // elements and not to n for every row.
    for (auto k = A.ia[static_cast<size_t>(i - 1)]; k < A.ia[static_cast<size_t>(i)]; ++k)
      w[static_cast<size_t>(A.ja[static_cast<size_t>(k - 1)] - 1)] = 0.0;
  }
  // With finite values the lower sum is zero as soon as one of the two matrices stores just its
  // upper triangle. The upper products then stand for both halves and are doubled.
  if (lower == 0.0) return diag + (upper + upper);
  const double measure = relative_difference(lower, upper);
  // Both halves are stored and agree, so each is counted once. A lower sum of 10 and an upper of
  // 10.000001 differ by about 1e-7 relative and pass.
  if (measure < 1e-6) return diag + (lower + upper);
  runtime::write_list(runtime::kStdoutUnit, "TRACE_IJA: inconsistent trace value: tr[lower,diag,upper]= ", lower,
                      diag, upper);
  return total;
}

}  // namespace

densem BLOCK_DENSEM(const densem& A, int32_t i1, int32_t i2, int32_t j1, int32_t j2, int32_t s) {
  // The square test comes before the bounds test, so a block that fails both reports its shape.
  check_square("BLOCK_DENSEM: matrix not square", i1, i2, j1, j2);
  check_block("BLOCK_DENSEM", A.n, i1, i2, j1, j2, s);
  const int32_t m = (i2 - i1) / s + 1;
  densem B;
  init_densem(B, m);
  // Copies every position, both triangles included, so the dense source need not be symmetric.
  // Columns form the outer loop.
  for (int32_t l = 1; l <= m; ++l)
    for (int32_t k = 1; k <= m; ++k) B.at(k, l) = A.at(i1 + (k - 1) * s, j1 + (l - 1) * s);
  return B;
}

sparse_hashm BLOCK_HASHM(const sparse_hashm& A, int32_t i1, int32_t i2, int32_t j1, int32_t j2, int32_t s) {
  check_square("BLOCK_HASHM: matrix not square", i1, i2, j1, j2);
  check_block("BLOCK_HASHM", A.n, i1, i2, j1, j2, s);
  const int32_t m = (i2 - i1) / s + 1;
  sparse_hashm B;
  // The result takes over the storage kind of A, while the table size is left open.
  init_hashm(B, m, std::nullopt, A.storage == 'f' ? "f" : "u");
  // Walks the table slot by slot, so the cost follows its capacity and not the size of the block.
  // A slot is three doubles: row, column and value.
  for (int64_t slot = 0; slot < A.size; ++slot) {
    const double* e = &A.x[static_cast<size_t>(3 * slot)];
    // A row number of 0 marks an unused slot, which works because rows count from 1.
    if (e[0] == 0.0) continue;
    const int32_t i = slot_index(e[0]), j = slot_index(e[1]);
    if (i < i1 || i > i2 || (i - i1) % s != 0 || j < j1 || j > j2 || (j - j1) % s != 0) continue;
    // Both indices are renumbered before the element goes in: with i1 = 3 and s = 2, row 7 becomes
    // row 3.
    hashm_add(e[2], (i - i1) / s + 1, (j - j1) / s + 1, B);
  }
  return B;
}

ija BLOCK_IJA(const ija& A, int32_t i1, int32_t i2, int32_t j1, int32_t j2, int32_t s) {
  check_square("BLOCK_IJA: matrix not square", i1, i2, j1, j2);
  check_block("BLOCK_IJA", A.n, i1, i2, j1, j2, s);
  return block_rows(A, i1, i2, j1, j2, s);
}

// The shape message is shared with BLOCK_IJA, while the bounds messages carry this routine's own
// name.
ija8 block_ija8(const ija8& A, int32_t i1, int32_t i2, int32_t j1, int32_t j2, int32_t s) {
  check_square("BLOCK_IJA: matrix not square", i1, i2, j1, j2);
  check_block("block_ija8", A.n, i1, i2, j1, j2, s);
  return block_rows(A, i1, i2, j1, j2, s);
}

// Reads all n * n positions without the upper-triangle rule, so A may be unsymmetric here and both
// triangles must be filled.
double QUADR_DENSEM(std::span<const double> x, const densem& A, std::span<const double> y) {
  check_sizes("QUADR_DENSEM: incompatible dimensions", x, A, y);
  double sum = 0.0;
  for (int32_t j = 1; j <= A.n; ++j)
    for (int32_t i = 1; i <= A.n; ++i)
      sum += x[static_cast<size_t>(i - 1)] * A.at(i, j) * y[static_cast<size_t>(j - 1)];
  return sum;
}

double QUADR_HASHM(std::span<const double> x, const sparse_hashm& A, std::span<const double> y) {
  if (A.storage == 'f') runtime::stop_with_list("QUADR_HASHM: not yet implemented for full-stored matrix");
  check_sizes("QUADR_HASHM: incompatible dimensions", x, A, y);
  double sum = 0.0;
  // Terms are added in slot order, so two tables with the same elements laid out differently can
  // differ in the last bits.
  for (int64_t slot = 0; slot < A.size; ++slot) {
    const double* e = &A.x[static_cast<size_t>(3 * slot)];
    if (e[0] == 0.0) continue;
    bilinear_term(x, y, slot_index(e[0]), slot_index(e[1]), e[2], sum);
  }
  return sum;
}

double QUADR_IJA(std::span<const double> x, const ija& A, std::span<const double> y, int threads) {
  check_sizes("QUADR_IJA: incompatible dimensions", x, A, y);
  const bool parallel = static_cast<int64_t>(A.nel) >= sparse_settings_state().quadr_element_limit;
  // The same team size is used for the region below and for element_sum, so the thread line
  // describes the team that does the sum.
  const int team = parallel ? runtime::team_size(threads) : 1;
  // x(j) and y(j) side by side: a term's two reads at column j share a cache line.
  const int64_t n = std::max(A.n, 0);
  // The extra element keeps the allocation nonempty for n = 0. The array starts uncleared because
  // the loop below writes all 2n entries used.
  const std::unique_ptr<double[]> xy_store(new double[static_cast<size_t>(2 * n + 1)]);
  double* const xy = xy_store.get();
#pragma omp parallel num_threads(team) if (parallel)
  {
    runtime::note_team("quadratic form");
#pragma omp master
    // One thread prints for the whole team, and the line also appears when the region runs on a
    // single thread.
    runtime::write_fmt(runtime::kStdoutUnit, "(A,2I3,I10,A,L2)",
                       "quadr_ija: OpenMP threads=", omp_get_num_threads(), omp_get_max_threads(), A.nel,
                       " OMP=", omp_in_parallel() != 0);
#pragma omp for schedule(static)
    // The end of this loop and of the region make sure that every pair is in place before
    // element_sum reads xy.
    for (int64_t i = 0; i < n; ++i) {
      xy[2 * i] = x[static_cast<size_t>(i)];
      xy[2 * i + 1] = y[static_cast<size_t>(i)];
    }
  }
  // The upper-triangle rule as one term per element (-0.0 for a lower one),
  // with bilinear_term's operations.
  return element_sum(A, team, nullptr, [xy](int32_t i, int32_t j, double v) {
    // Adding -0.0 leaves any value as it is, the sign of a zero included. An element below the
    // diagonal thus passes through the sum without a trace, and the terms added here come out
    // exactly as computed.
    double term = -0.0;
    // Row i starts at 2(i - 1): for i = 3 the pair x(3), y(3) lies at xy[4] and xy[5].
    const double* pi = xy + 2 * static_cast<int64_t>(i - 1);
    const double* pj = xy + 2 * static_cast<int64_t>(j - 1);
    if (i == j) {
      term += pi[0] * v * pi[1];
    } else if (i < j) {
      term += (pi[0] * pj[1] + pi[1] * pj[0]) * v;
    }
    return term;
  });
}

double quadr_ija8(std::span<const double> x, const ija8& A, std::span<const double> y) {
  check_sizes("QUADR_IJA: incompatible dimensions", x, A, y);
  double sum = 0.0;
  // The one running sum goes through all rows by reference, which gives the order of additions of
  // element_sum on one thread.
  for (int32_t i = 1; i <= A.n; ++i) quadr_rows(x, A, y, i, sum);
  return sum;
}

// Forms z = Ay first and then x'z. The result equals that of quadr_ija8 up to rounding, as the
// terms are grouped by row of the product.
double quadr_ija8_by_product(std::span<const double> x, const ija8& A, std::span<const double> y) {
  check_sizes("QUADR_IJA: incompatible dimensions", x, A, y);
  std::vector<double> z(static_cast<size_t>(std::max(A.n, 0)), 0.0);
  for (int32_t i = 1; i <= A.n; ++i) {
    for (int64_t k = A.ia[static_cast<size_t>(i - 1)]; k < A.ia[static_cast<size_t>(i)]; ++k) {
      const int32_t j = A.ja[static_cast<size_t>(k - 1)];
      const double v = A.a[static_cast<size_t>(k - 1)];
      if (j == i) {
        z[static_cast<size_t>(i - 1)] += v * y[static_cast<size_t>(i - 1)];
      } else if (i < j) {
        // One stored element feeds two entries of z: row i through y(j) and row j through y(i).
        // Elements below the diagonal are left out, as they would count the pair twice.
        z[static_cast<size_t>(i - 1)] += v * y[static_cast<size_t>(j - 1)];
        z[static_cast<size_t>(j - 1)] += v * y[static_cast<size_t>(i - 1)];
      }
    }
  }
  double sum = 0.0;
  for (int32_t i = 0; i < A.n; ++i) sum += x[static_cast<size_t>(i)] * z[static_cast<size_t>(i)];
  return sum;
}

double TRACEBLOCK_IJA_DENSE(const ija& A, const densem& M, int32_t i1, int32_t i2, int32_t j1, int32_t j2,
                            int32_t s, int threads) {
  // The ends i2 and j2 serve this test alone; how far M is read follows from the order of A and
  // the step.
  check_square("BLOCKTRACE_IJA_HASHM: ranges not equal", i1, i2, j1, j2);
  check_trace_reach("TRACEBLOCK_IJA_DENSE", A.n, M.n, i1, j1, s);
  return traceblock_rows(A, i1, j1, s, threads, [&](int32_t r, int32_t c) { return M.at(r, c); });
}

double TRACEBLOCK_IJA8_DENSE(const ija8& A, const densem& M, int32_t i1, int32_t i2, int32_t j1, int32_t j2,
                             int32_t s, int threads) {
  check_square("BLOCKTRACE_IJA_HASHM: ranges not equal", i1, i2, j1, j2);
  check_trace_reach("TRACEBLOCK_IJA8_DENSE", A.n, M.n, i1, j1, s);
  return traceblock_rows(A, i1, j1, s, threads, [&](int32_t r, int32_t c) { return M.at(r, c); });
}

double TRACEBLOCK_IJA_HASHM(const ija& A, const sparse_hashm& M, int32_t i1, int32_t i2, int32_t j1, int32_t j2,
                            int32_t s, int threads) {
  // The storage test stands before the range checks, so a full-stored M stops the run whatever the
  // ranges are.
  if (M.storage == 'f') runtime::stop_with_list("BLOCKTRACE_IJA_HASHM: not yet implemented for full-stored matrix");
  check_square("BLOCKTRACE_IJA_HASHM: ranges not equal", i1, i2, j1, j2);
  check_trace_reach("TRACEBLOCK_IJA_HASHM", A.n, M.n, i1, j1, s);
  // Each diagonal element of A costs one lookup in the table of M and every other element two.
  return traceblock_rows(A, i1, j1, s, threads, [&](int32_t r, int32_t c) { return get_hashm(r, c, M); });
}

double TRACEBLOCK_IJA8_HASHM(const ija8& A, const sparse_hashm& M, int32_t i1, int32_t i2, int32_t j1, int32_t j2,
                             int32_t s, int threads) {
  if (M.storage == 'f') runtime::stop_with_list("BLOCKTRACE_IJA_HASHM: not yet implemented for full-stored matrix");
  check_square("BLOCKTRACE_IJA_HASHM: ranges not equal", i1, i2, j1, j2);
  check_trace_reach("TRACEBLOCK_IJA8_HASHM", A.n, M.n, i1, j1, s);
  return traceblock_rows(A, i1, j1, s, threads, [&](int32_t r, int32_t c) { return get_hashm(r, c, M); });
}

double TRACEBLOCK_IJA(const ija& A, const ija& M, int32_t i1, int32_t i2, int32_t j1, int32_t j2, int32_t s,
                      int threads) {
  check_square("BLOCKTRACE_IJA: ranges not equal", i1, i2, j1, j2);
  check_trace_reach("TRACEBLOCK_IJA", A.n, M.n, i1, j1, s);
  // M is read by position through get_ija and not walked row by row as in trace_rows, because the
  // block's rows and columns are shifted and stepped against those of A.
  return traceblock_rows(A, i1, j1, s, threads, [&](int32_t r, int32_t c) { return get_ija(r, c, M); });
}

double TRACEBLOCK_IJA8(const ija8& A, const ija8& M, int32_t i1, int32_t i2, int32_t j1, int32_t j2, int32_t s,
                       int threads) {
  check_square("BLOCKTRACE_IJA: ranges not equal", i1, i2, j1, j2);
  check_trace_reach("TRACEBLOCK_IJA8", A.n, M.n, i1, j1, s);
  return traceblock_rows(A, i1, j1, s, threads, [&](int32_t r, int32_t c) { return get_ija8(r, c, M); });
}

// Always runs on the calling thread and adds in slot order of A; M is only looked up.
double traceblock_hashm(const sparse_hashm& A, const sparse_hashm& M, int32_t i1, int32_t i2, int32_t j1,
                        int32_t j2, int32_t s) {
  if (A.storage == 'f' || M.storage == 'f')
    runtime::stop_with_list("BLOCKTRACE_HASHM: not yet implemented for full-stored matrix");
  check_square("BLOCKTRACE_HASHM: ranges not equal", i1, i2, j1, j2);
  check_trace_reach("traceblock_hashm", A.n, M.n, i1, j1, s);
  double sum = 0.0;
  auto read = [&](int32_t r, int32_t c) { return get_hashm(r, c, M); };
  for (int64_t slot = 0; slot < A.size; ++slot) {
    const double* e = &A.x[static_cast<size_t>(3 * slot)];
    if (e[0] == 0.0) continue;
    sum += trace_value(slot_index(e[0]), slot_index(e[1]), e[2], i1, j1, s, read);
  }
  return sum;
}

double traceblock_densem(const densem& A, const densem& M, int32_t i1, int32_t i2, int32_t j1, int32_t j2,
                         int32_t s) {
  check_square("BLOCKTRACE_DENSEM: ranges not equal", i1, i2, j1, j2);
  // Here the range has to match the order of A exactly: 1..6 with step 2 gives 5 / 2 + 1 = 3. The
  // test of s guards the division and leaves a bad step to check_trace_reach.
  if (s >= 1 && (i2 - i1) / s + 1 != A.n) runtime::stop_with_list("BLOCKTRACE_DENSEM: Matrices of different size");
  check_trace_reach("traceblock_densem", A.n, M.n, i1, j1, s);
  double sum = 0.0;
  // Multiplies equal positions, (p, q) with (p, q). That sum is the trace of the product when A or
  // the block is symmetric.
  for (int32_t p = 1; p <= A.n; ++p)
    for (int32_t q = 1; q <= A.n; ++q) sum += A.at(p, q) * M.at(i1 + (p - 1) * s, j1 + (q - 1) * s);
  return sum;
}

// Sums the products of equal positions over the whole square, which is trace(AB) if at least one
// of the two is symmetric.
double TRACE_DENSEM(const densem& A, const densem& B) {
  if (A.n != B.n) runtime::stop_with_list("TRACE_DENSEM: Matrices of different size");
  double sum = 0.0;
  for (int32_t j = 1; j <= A.n; ++j)
    for (int32_t i = 1; i <= A.n; ++i) sum += A.at(i, j) * B.at(i, j);
  return sum;
}

double TRACE_HASHM(const sparse_hashm& A, const sparse_hashm& B) {
  if (A.storage == 'f' || B.storage == 'f')
    runtime::stop_with_list("TRACE_HASHM: not yet implemented for full-stored matrix");
  if (A.n != B.n) runtime::stop_with_list("TRACE_HASHM: Matrices of different size");
  // Walking the matrix with fewer elements means fewer lookups in the other. The product is the
  // same either way round; on a tie B is walked.
  const bool walk_a = A.nel < B.nel;
  const sparse_hashm& walked = walk_a ? A : B;
  const sparse_hashm& read = walk_a ? B : A;
  double diag = 0.0, upper = 0.0;
  for (int64_t slot = 0; slot < walked.size; ++slot) {
    const double* e = &walked.x[static_cast<size_t>(3 * slot)];
    if (e[0] == 0.0) continue;
    const int32_t i = slot_index(e[0]), j = slot_index(e[1]);
    const double c = e[2] * get_hashm(i, j, read);
    if (i == j) {
      diag += c;
    } else if (i < j) {
      upper += c;
    }
  }
  // Each upper product stands for its mirrored partner too, hence the doubling. Elements below the
  // diagonal entered neither sum.
  return diag + (upper + upper);
}

double TRACE_IJA(const ija& A, const ija& B) { return trace_rows("TRACE_IJA", A, B); }

double trace_ija8(const ija8& A, const ija8& B) { return trace_rows("TRACE_IJA", A, B); }

// The result lies between 0 and 1 for values of equal sign, as 9 and 10 give 0.1, and goes up to 2
// for opposite signs, as -1 and 1 do. The test of d avoids 0 / 0.
double relative_difference(double x, double y) {
  const double d = std::max(std::fabs(x), std::fabs(y));
  return d == 0.0 ? 0.0 : std::fabs(x - y) / d;
}

}  // namespace orvex::sparse
