// Block averages, the genotype-order diagonal and element access on the APY
// blocks. Every lookup tests the blocks' extents and the permutation before
// it reads, so a record that was never set up, or set up for other counts,
// stops with a message instead of reading outside a block.
#include "genomic/apy_elements.h"

#include <algorithm>

#include "runtime/format.h"
#include "runtime/units.h"

namespace orvex::genomic {
namespace {

namespace rt = orvex::runtime;

// Avoids dereferencing a Gpp that was never allocated: callers get a default view and compare its
// extents with nCore before reading an element.
runtime::MatrixRef<const double> gpp_view(const apy_structure& apy) {
  return apy.Gpp ? apy.Gpp->ref() : runtime::MatrixRef<const double>{};
}

// A missing Gyy becomes a span of size 0, which passes the size tests only when nYoung is 0.
std::span<const double> gyy_view(const apy_structure& apy) {
  return apy.Gyy ? std::span<const double>(*apy.Gyy) : std::span<const double>{};
}

}  // namespace

// The off-diagonal divisors count ordered pairs, so the sums must hold both triangles: 3 core
// animals give 3 x 3 - 3 = 6, and with 4 others the core/non-core divisor is 2 x 3 x 4 = 24. The
// counts are converted to double first, since the square of a 32-bit count overflows from 46341
// on.
void compute_apy_block_means(apy_structure& apy) {
  const double c = apy.nCore;
  const double y = apy.nYoung;
  apy.avgG[diag_pp] = apy.sumG[diag_pp] / c;
  apy.avgG[diag_yy] = apy.sumG[diag_yy] / y;
  apy.avgG[offd_pp] = apy.sumG[offd_pp] / (c * c - c);
  apy.avgG[offd_yy] = apy.sumG[offd_yy] / (y * y - y);
  apy.avgG[offd_py] = apy.sumG[offd_py] / (2.0 * c * y);
}

void check_apy_block_extents(int32_t nCore, int32_t nYoung, runtime::MatrixRef<const double> Gpp,
                             runtime::MatrixRef<const double> Gpy, std::span<const double> Gyy) {
  // The match must be exact; a block that is too large stops as well, because it belongs to other
  // counts.
  if (Gpp.rows != nCore || Gpp.cols != nCore) rt::stop_with_lines({"ERROR: Gpp allocated size mismatch"});
  if (Gpy.rows != nCore || Gpy.cols != nYoung)
    rt::stop_with_lines({rt::fmt("(A,2I8)", "ERROR: Gpy allocated size mismatch", Gpy.rows, Gpy.cols)});
  if (static_cast<int64_t>(Gyy.size()) != nYoung) rt::stop_with_lines({"ERROR: gyy allocated size mismatch"});
}

// Rebuilds Gdiag in genotype order from the diagonals of the two blocks. All tests come before the
// assignment, so the reads and writes that follow need none of their own.
void apy_g_diagonal(apy_structure& apy) {
  // A negative nGen is taken as 0. The sum of the counts may be below nGen, and the animals
  // without a position then keep the 0.0 they are initialised with.
  const int64_t n = std::max<int32_t>(apy.nGen, 0);
  if (apy.nCore < 0 || apy.nYoung < 0 || int64_t{apy.nCore} + apy.nYoung > n) stop_apy_not_set_up();
  // Gpp may be absent only when there are no core animals; if present it must still match nCore.
  if (apy.nCore > 0 || apy.Gpp) {
    const runtime::MatrixRef<const double> gpp = gpp_view(apy);
    if (gpp.rows != apy.nCore || gpp.cols != apy.nCore) rt::stop_with_lines({"ERROR: Gpp allocated size mismatch"});
  }
  if (static_cast<int64_t>(gyy_view(apy).size()) != apy.nYoung)
    rt::stop_with_lines({"ERROR: gyy allocated size mismatch"});
  const int64_t placed = int64_t{apy.nCore} + apy.nYoung;
  // With no animal placed, iperm is not needed and may be absent.
  if (placed > 0) {
    if (!apy.iperm || static_cast<int64_t>(apy.iperm->size()) < placed) stop_apy_not_set_up();
    for (int64_t k = 0; k < placed; ++k) {
      const int32_t g = (*apy.iperm)[static_cast<size_t>(k)];
      if (g < 1 || g > n) stop_apy_not_set_up();
    }
  }

  apy.Gdiag = std::vector<double>(static_cast<size_t>(n), 0.0);
  std::vector<double>& d = *apy.Gdiag;
  // Null only when nothing is placed, and then neither loop below runs, so the pointer is never
  // dereferenced.
  const std::vector<int32_t>* iperm = apy.iperm ? &*apy.iperm : nullptr;
  // With nCore = 2 and iperm = {3, 1, 2}, Gpp(0, 0) goes to animal 3, Gpp(1, 1) to animal 1 and
  // the first Gyy value to animal 2.
  for (int32_t k = 0; k < apy.nCore; ++k)
    d[static_cast<size_t>((*iperm)[static_cast<size_t>(k)] - 1)] = (*apy.Gpp)(k, k);
  for (int32_t k = 0; k < apy.nYoung; ++k)
    d[static_cast<size_t>((*iperm)[static_cast<size_t>(apy.nCore + k)] - 1)] = (*apy.Gyy)[static_cast<size_t>(k)];
}

double get_apy_g_element(int32_t i, int32_t j, const apy_structure& apy) {
  // Stricter than the block version below, which accepts a count of zero: here both groups need at
  // least one animal.
  if (apy.nCore < 1 || apy.nYoung < 1) stop_apy_not_set_up();
  // Missing flags or positions become empty spans, which the callee rejects by their size before
  // indexing them.
  const std::span<const uint8_t> flags =
      apy.is_proven ? std::span<const uint8_t>(*apy.is_proven) : std::span<const uint8_t>{};
  const std::span<const int32_t> perm = apy.perm ? std::span<const int32_t>(*apy.perm) : std::span<const int32_t>{};
  return get_apy_g_element_from_blocks(i, j, apy.nCore, apy.nYoung, flags, perm, gpp_view(apy), apy.Gpy.ref(),
                                       gyy_view(apy));
}

double get_apy_g_element_from_blocks(int32_t i, int32_t j, int32_t nCore, int32_t nYoung,
                                     std::span<const uint8_t> is_proven, std::span<const int32_t> perm,
                                     runtime::MatrixRef<const double> Gpp, runtime::MatrixRef<const double> Gpy,
                                     std::span<const double> Gyy) {
  // Extents, then indices, then table sizes, then positions: each test makes the reads after it
  // valid. They are repeated on every call, so looping over many elements pays for them each time.
  check_apy_block_extents(nCore, nYoung, Gpp, Gpy, Gyy);
  const int64_t n = int64_t{nCore} + nYoung;
  if (i < 1 || i > n || j < 1 || j > n)
    rt::stop_with_lines({rt::fmt("(A,2I8)", "ERROR: G index out of range:", i, j)});
  if (static_cast<int64_t>(is_proven.size()) < n || static_cast<int64_t>(perm.size()) < n) stop_apy_not_set_up();
  const bool ci = is_proven[static_cast<size_t>(i - 1)] != 0;
  const bool cj = is_proven[static_cast<size_t>(j - 1)] != 0;
  const int32_t pi = perm[static_cast<size_t>(i - 1)];
  const int32_t pj = perm[static_cast<size_t>(j - 1)];
  // A core animal sits at 1..nCore, a non-core animal at nCore + 1..nCore + nYoung.
  const auto placed = [&](bool core, int32_t p) { return core ? p >= 1 && p <= nCore : p > nCore && p <= n; };
  if (!placed(ci, pi) || !placed(cj, pj)) stop_apy_not_set_up();
  // Only the lower triangle of Gpp is read, so (i, j) and (j, i) give the same value and the upper
  // triangle need not be filled.
  if (ci && cj) return Gpp(std::max(pi, pj) - 1, std::min(pi, pj) - 1);
  // With nCore = 2, a core animal at position 1 and a non-core animal at position 4 read Gpy(0,
  // 1), whichever of them is i.
  if (ci) return Gpy(pi - 1, pj - nCore - 1);
  if (cj) return Gpy(pj - 1, pi - nCore - 1);
  // Only the diagonal is stored for non-core animals; the element between two different ones is
  // returned as 0.0.
  return i == j ? Gyy[static_cast<size_t>(pi - nCore - 1)] : 0.0;
}

// Column m holds the centred value for each row index 0, 1 and 2, that index minus 2p, so it can
// be looked up instead of computed. For p = 0.25 the rows are -0.5, 0.5, 1.5 and 0. Row 3 is
// always zero and so adds nothing to a sum of products. Columns from n on are left unchanged.
void build_centred_genotype_table(int32_t n, std::span<const double> p, runtime::MatrixRef<double> table) {
  if (n <= 0) return;
  if (static_cast<int64_t>(p.size()) < n || table.rows < 4 || table.cols < n)
    rt::stop_with_list(rt::fmt("(A,I0,A)", "ERROR: build_centred_genotype_table: ", n,
                               " markers need as many frequencies and a table of 4 rows and as many columns."));
  for (int32_t m = 0; m < n; ++m) {
    const double two_p = 2.0 * p[static_cast<size_t>(m)];
    table(0, m) = -two_p;
    table(1, m) = 1.0 - two_p;
    table(2, m) = 2.0 - two_p;
    table(3, m) = 0.0;
  }
}

}  // namespace orvex::genomic
