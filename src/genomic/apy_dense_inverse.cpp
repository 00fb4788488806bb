// The dense APY G-inverse of a full G. The walks over G and Gi go column by
// column of their lower triangles, so G is read in storage order; the
// permutation is checked once before any element moves, so that no index
// taken from it can fall outside a block.
#include "genomic/apy_dense_inverse.h"

#include <algorithm>
#include <limits>
#include <string>
#include <vector>

#include "genomic/apy_elements.h"
#include "genomic/apy_inverse_kernels.h"
#include "genomic/apy_print.h"
#include "runtime/big_alloc.h"
#include "runtime/format.h"
#include "runtime/units.h"

namespace orvex::genomic {
namespace {

namespace rt = orvex::runtime;
using rt::kStdoutUnit;

// Runs before the counts are used as sizes or offsets: the cast of nYoung to size_t in
// compute_apy_gi_from_g would turn a negative count into a huge length. Zero passes for either
// count, and the loops over that group then do nothing.
void check_counts(int32_t nCore, int32_t nYoung) {
  if (nCore < 0 || nYoung < 0) stop_apy_not_set_up();
}

// perm(i) is the core-first position of animal i: 1..nCore for a core animal,
// nCore + 1..nCore + nYoung for the others.
void check_positions(int32_t nCore, int64_t n, std::span<const uint8_t> is_proven, std::span<const int32_t> perm) {
  // Tables longer than n are accepted and their tail is ignored; shorter ones stop here, before
  // the loop indexes them.
  if (static_cast<int64_t>(is_proven.size()) < n || static_cast<int64_t>(perm.size()) < n) stop_apy_not_set_up();
  for (int64_t i = 0; i < n; ++i) {
    const int32_t k = perm[static_cast<size_t>(i)];
    // Flag and position must agree, because place_of chooses the block by flag and the offset by
    // position. With nCore = 2 and n = 5, a core animal needs 1 or 2 and any other animal 3 to 5.
    // Two animals sharing a position still pass; compute_apy_gi_from_g excludes that with its
    // perm/iperm test.
    const bool ok = is_proven[static_cast<size_t>(i)] != 0 ? k >= 1 && k <= nCore : k > nCore && k <= n;
    if (!ok) stop_apy_not_set_up();
  }
}

// Where element (j, i) of G goes; j >= i, 0-based animals.
enum class Target { gpp, gpy, gyy, none };
// For Target::none both indices are 0, which is no valid 1-based position, so callers must test
// the target before using them.
struct Place {
  Target target;
  int64_t row, col;  // 1-based in the block
};
// Maps a pair of animals to its block element without touching G. With nCore = 2, a core animal at
// position 1 and a non-core animal at position 4 give Gpy row 1, column 4 - 2 = 2, whichever of
// the two is j. It relies on check_positions having accepted the permutation.
Place place_of(int64_t j, int64_t i, int32_t nCore, std::span<const uint8_t> is_proven,
               std::span<const int32_t> perm) {
  const bool cj = is_proven[static_cast<size_t>(j)] != 0, ci = is_proven[static_cast<size_t>(i)] != 0;
  const int64_t pj = perm[static_cast<size_t>(j)], pi = perm[static_cast<size_t>(i)];
  // Genotype order need not follow core-first order, so j >= i does not imply pj >= pi; max and
  // min put the element in the lower triangle.
  if (cj && ci) return {Target::gpp, std::max(pj, pi), std::min(pj, pi)};
  if (cj) return {Target::gpy, pj, pi - nCore};
  if (ci) return {Target::gpy, pi, pj - nCore};
  if (j == i) return {Target::gyy, pj - nCore, pj - nCore};
  return {Target::none, 0, 0};
}

// The number of reals is passed as a double so that the caller's product of the counts cannot
// overflow an integer.
void require_inverse_memory(std::string_view name, double reals) {
  const int64_t available = rt::memory_available_bytes();
  // A negative figure for the available memory skips the test rather than stopping the run.
  if (available >= 0 && reals * sizeof(double) > static_cast<double>(available))
    rt::stop_with_lines({rt::fmt("(A,A,A,ES12.4,A,I0,A)", "ERROR: compute_apy_gi_from_g: not enough memory for ",
                                 name, " (", reals, " reals; ", available, " bytes available)")});
}

}  // namespace

void extract_apy_blocks_from_g(rt::MatrixRef<const double> G, int32_t nCore, int32_t nYoung,
                               std::span<const uint8_t> is_proven, std::span<const int32_t> perm,
                               rt::MatrixRef<double> Gpp, rt::MatrixRef<double> Gpy, std::span<double> Gyy,
                               std::optional<int32_t> print_level) {
  rt::write_list(kStdoutUnit, "np", nCore);
  rt::write_list(kStdoutUnit, "ny", nYoung);
  // The extents are tested before the blocks are cleared, since the fills below would otherwise
  // already have overwritten a wrongly sized block.
  check_apy_block_extents(nCore, nYoung, Gpp, Gpy, Gyy);
  check_counts(nCore, nYoung);
  // Only the lower triangle is filled later, so the strict upper triangle of Gpp stays zero on
  // return.
  for (int64_t j = 0; j < Gpp.cols; ++j)
    for (int64_t i = 0; i < Gpp.rows; ++i) Gpp(i, j) = 0.0;
  for (int64_t j = 0; j < Gpy.cols; ++j)
    for (int64_t i = 0; i < Gpy.rows; ++i) Gpy(i, j) = 0.0;
  std::fill(Gyy.begin(), Gyy.end(), 0.0);

  const int64_t n = int64_t{nCore} + nYoung;
  // The first pair of the walk (column i, rows j >= i) that lies outside G.
  for (int64_t i = 0; i < n; ++i) {
    if (i >= G.cols) rt::stop_with_lines({rt::fmt("(A,2I8)", "ERROR: G index out of range:", i + 1, i + 1)});
    // The row test does not depend on i, so too few rows stop at the first column. With n = 7 and
    // a G of 5 rows and 7 columns the pair printed is 6 1; with 7 rows and 5 columns the column
    // test prints 6 6.
    if (n > G.rows) {
      const int64_t j = std::max(i, G.rows);
      rt::stop_with_lines({rt::fmt("(A,2I8)", "ERROR: G index out of range:", j + 1, i + 1)});
    }
  }
  check_positions(nCore, n, is_proven, perm);

  for (int64_t i = 0; i < n; ++i)
    for (int64_t j = i; j < n; ++j) {
      // The target is known before G is read, so pairs of different non-core animals cost no
      // access to G.
      const Place p = place_of(j, i, nCore, is_proven, perm);
      switch (p.target) {
        case Target::gpp:
          Gpp(p.row - 1, p.col - 1) = G(j, i);
          break;
        case Target::gpy:
          Gpy(p.row - 1, p.col - 1) = G(j, i);
          break;
        case Target::gyy:
          Gyy[static_cast<size_t>(p.row - 1)] = G(j, i);
          break;
        case Target::none:
          break;
      }
    }

  if (print_level.value_or(0) < 1) return;
  // A second walk in the same order does the listing, which keeps printing out of the copying
  // loop; positions are printed 1-based.
  for (int64_t i = 0; i < n; ++i)
    for (int64_t j = i; j < n; ++j) {
      const Place p = place_of(j, i, nCore, is_proven, perm);
      if (p.target == Target::none) continue;
      const char* to = p.target == Target::gpp ? " -> Gpp" : p.target == Target::gpy ? " -> Gpy" : " -> gyy";
      rt::write_fmt(kStdoutUnit, "(A,2I6,A,2I6,ES12.4)", "  G", j + 1, i + 1, to, p.row, p.col, G(j, i));
    }
  print_real_matrix_fmt(Gpp, " - the original Gpp");
  print_real_matrix_fmt(Gpy, " - the original Gpy");
  print_real_vector_fmt(rt::VectorRef<const double>(Gyy.data(), static_cast<int64_t>(Gyy.size())),
                        " - the original gyy", std::nullopt, true);
}

void apy_blocks_to_dense_gi(rt::MatrixRef<double> Gi, int32_t nCore, int32_t nYoung, std::span<const int32_t> iperm,
                            rt::MatrixRef<const double> Gpp, rt::MatrixRef<const double> Gpy,
                            std::span<const double> Gyy, std::optional<int32_t> print_level) {
  check_apy_block_extents(nCore, nYoung, Gpp, Gpy, Gyy);
  check_counts(nCore, nYoung);
  const int64_t n = int64_t{nCore} + nYoung;
  // A larger Gi is accepted; rows and columns beyond n are left as the caller had them.
  if (Gi.rows < n || Gi.cols < n)
    rt::stop_with_lines({rt::fmt("(A,2I8)", "ERROR: Gi allocated size mismatch", Gi.rows, Gi.cols)});
  if (static_cast<int64_t>(iperm.size()) < n) stop_apy_not_set_up();
  // Only the range is tested here, which is enough to keep the writes inside Gi. That iperm holds
  // no duplicates is up to the caller; compute_apy_gi_from_g verifies it.
  for (int64_t k = 0; k < n; ++k)
    if (iperm[static_cast<size_t>(k)] < 1 || iperm[static_cast<size_t>(k)] > n) stop_apy_not_set_up();
  // Turns a 0-based core-first position into a 0-based animal index. With nCore = 2 and iperm =
  // {2, 3, 1}, Gpy(0, 0) joins positions 0 and 2, hence animals 1 and 0, and is written to Gi(1,
  // 0) and Gi(0, 1).
  const auto at = [&](int64_t k) { return static_cast<int64_t>(iperm[static_cast<size_t>(k)]) - 1; };

  // Reads the lower triangle of Gpp only and writes both mirror elements, because at(i) may be
  // smaller than at(j). On the diagonal the two writes hit the same element.
  for (int64_t j = 0; j < nCore; ++j)
    for (int64_t i = j; i < nCore; ++i) Gi(at(i), at(j)) = Gi(at(j), at(i)) = Gpp(i, j);
  for (int64_t k = 0; k < nYoung; ++k)
    for (int64_t i = 0; i < nCore; ++i) Gi(at(i), at(nCore + k)) = Gi(at(nCore + k), at(i)) = Gpy(i, k);
  for (int64_t k = 0; k < nYoung; ++k) Gi(at(nCore + k), at(nCore + k)) = Gyy[static_cast<size_t>(k)];

  if (print_level.value_or(0) < 1) return;
  constexpr std::string_view layout = "(A,2I6,A,2I6,ES12.4)";
  // The listing names the lower-triangle position of each pair, larger index first, although both
  // mirror elements were written.
  for (int64_t j = 0; j < nCore; ++j)
    for (int64_t i = j; i < nCore; ++i)
      rt::write_fmt(kStdoutUnit, layout, "  Gpp", i + 1, j + 1, " -> Gi", std::max(at(i), at(j)) + 1,
                    std::min(at(i), at(j)) + 1, Gpp(i, j));
  for (int64_t k = 0; k < nYoung; ++k)
    for (int64_t i = 0; i < nCore; ++i)
      rt::write_fmt(kStdoutUnit, layout, "  Gpy", i + 1, k + 1, " -> Gi", std::max(at(i), at(nCore + k)) + 1,
                    std::min(at(i), at(nCore + k)) + 1, Gpy(i, k));
  for (int64_t k = 0; k < nYoung; ++k)
    rt::write_fmt(kStdoutUnit, layout, "  gyy", k + 1, k + 1, " -> Gi", at(nCore + k) + 1, at(nCore + k) + 1,
                  Gyy[static_cast<size_t>(k)]);
}

void compute_apy_gi_from_g(rt::MatrixRef<double> Gi, rt::MatrixRef<const double> G, const apy_structure& apy,
                           std::optional<int32_t> print_level) {
  // Must precede the dereferences below; the counts alone do not show that a partition exists.
  if (!apy.is_proven || !apy.perm || !apy.iperm)
    rt::stop_with_list("ERROR: apy%is_proven, apy%perm, apy%iperm are not associated.");
  const int32_t nCore = apy.nCore, nYoung = apy.nYoung;
  check_counts(nCore, nYoung);
  const int64_t n = int64_t{nCore} + nYoung;
  // perm and iperm must be inverse permutations for the scatter to undo the extraction.
  check_positions(nCore, n, *apy.is_proven, *apy.perm);
  if (static_cast<int64_t>(apy.iperm->size()) < n) stop_apy_not_set_up();
  for (int64_t k = 0; k < n; ++k) {
    const int32_t g = (*apy.iperm)[static_cast<size_t>(k)];
    // Holding for every k, this makes iperm free of duplicates and perm its exact inverse, so each
    // block element returns to the pair of animals it came from.
    if (g < 1 || g > n || (*apy.perm)[static_cast<size_t>(g - 1)] != k + 1) stop_apy_not_set_up();
  }
  // apy_blocks_to_dense_gi repeats this test, but here it stops the run before the blocks are
  // allocated and the kernel has done its work.
  if (Gi.rows < n || Gi.cols < n)
    rt::stop_with_lines({rt::fmt("(A,2I8)", "ERROR: Gi allocated size mismatch", Gi.rows, Gi.cols)});

  const int32_t level = print_level.value_or(0);
  // Counts nCore x nCore for Gpp, nCore x nYoung for Gpy and nYoung for Gyy. With 1000 core and
  // 9000 other animals that is 1000 x 10000 + 9000 = 10009000 reals, about 80 MB.
  require_inverse_memory("the APY blocks",
                         static_cast<double>(nCore) * (static_cast<double>(nCore) + nYoung) + nYoung);
  rt::Matrix<double> Gpp(nCore, nCore);
  rt::Matrix<double> Gpy(nCore, nYoung);
  std::vector<double> Gyy(static_cast<size_t>(nYoung));
  // The three steps share these local blocks and must run in this order: extraction fills them
  // from G, the kernel works on them in place, and the scatter copies them to Gi. G is not read
  // again after the extraction.
  extract_apy_blocks_from_g(G, nCore, nYoung, *apy.is_proven, *apy.perm, Gpp.ref(), Gpy.ref(), Gyy, level);
  apy_inverse_kernel(nCore, nYoung, Gpp.ref(), Gpy.ref(), Gyy, level);
  apy_blocks_to_dense_gi(Gi, nCore, nYoung, *apy.iperm, Gpp.ref(), Gpy.ref(), Gyy, level);
}

}  // namespace orvex::genomic
