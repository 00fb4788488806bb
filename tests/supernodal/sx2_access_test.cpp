// Element access, matrix load and export of the supernodal factor storage:
// hand-worked positions, panel-packed blocks, constrained equations and the
// failures that leave the storage as it was.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "ordering_test_util.h"
#include "supernodal/ordering_step.h"
#include "supernodal/sx2_access.h"
#include "supernodal/vurl_state.h"
#include "supernodal/vurl_symbolic.h"
#include "sx2_test_util.h"

namespace orvex::supernodal {
namespace {

using testing::factor_of;
using testing::from_rows;
using testing::Pattern;

TEST(Sx2Access, OrdinarySupernodePositions) {
  // Supernode of columns 4..6 with rows 7 and 9 below, values from 1.
  const std::vector<int32_t> snode{4, 7}, sol2snode{0, 0, 0, 1, 1, 1, 0, 0, 0}, BSUB{7, 9};
  const std::vector<int64_t> XBSUB{1, 3}, EXTLNZ{1, 16};
  std::vector<double> ELNZ(15);
  for (size_t k = 0; k < ELNZ.size(); ++k) ELNZ[k] = static_cast<double>(k + 1);
  struct Case {
    int64_t i, j, position;
  };
  for (const Case c : {Case{5, 4, 2}, Case{6, 5, 6}, Case{7, 4, 10}, Case{9, 5, 13}, Case{8, 5, 0}, Case{4, 5, 0},
                       Case{10, 4, 0}}) {
    int64_t pos = -1;
    const double v =
        get_sx2_factor_element(factor_of(9, 256, EXTLNZ, XBSUB, BSUB, ELNZ, sol2snode, snode), c.i, c.j, pos);
    EXPECT_EQ(pos, c.position) << c.i << "," << c.j;
    EXPECT_EQ(v, static_cast<double>(c.position));
  }
  const std::vector<double> before = ELNZ;
  int64_t pos = -1;
  // ELNZ is passed twice, inside the factor description for the lookup and as the array to write.
  // A miss must leave it unchanged.
  set_sx2_factor_element(factor_of(9, 256, EXTLNZ, XBSUB, BSUB, ELNZ, sol2snode, snode), ELNZ, 8, 5, pos, 99.0);
  EXPECT_EQ(pos, 0);
  EXPECT_EQ(ELNZ, before);
  set_sx2_factor_element(factor_of(9, 256, EXTLNZ, XBSUB, BSUB, ELNZ, sol2snode, snode), ELNZ, 9, 5, pos, 99.0);
  EXPECT_EQ(pos, 13);
  EXPECT_EQ(ELNZ[12], 99.0);
}

// The panels are padded to 6, 4 and 2 rows, take 12 + 8 + 4 = 24 values and start at 1, 13 and 21.
// (5, 3) is the third row of panel 2, 13 + 2 = 15. (4, 2) is in the second column of panel 1, 1 +
// 3 + 6 = 10.
TEST(Sx2Access, PanelPackedPositionsAndOutsideTheBlock) {
  // Columns 1..5 panel-packed with p = 2 (24 values), column 6 its own supernode.
  const std::vector<int32_t> snode{1, 6, 7}, sol2snode{1, 1, 1, 1, 1, 2}, BSUB;
  const std::vector<int64_t> XBSUB{1, 1, 1}, EXTLNZ{1, 25, 26};
  std::vector<double> ELNZ(25, 0.0);
  int64_t pos = -1;
  get_sx2_factor_element(factor_of(6, 2, EXTLNZ, XBSUB, BSUB, ELNZ, sol2snode, snode), 5, 3, pos);
  EXPECT_EQ(pos, 15);
  get_sx2_factor_element(factor_of(6, 2, EXTLNZ, XBSUB, BSUB, ELNZ, sol2snode, snode), 4, 2, pos);
  EXPECT_EQ(pos, 10);
  get_sx2_factor_element(factor_of(6, 2, EXTLNZ, XBSUB, BSUB, ELNZ, sol2snode, snode), 5, 5, pos);
  EXPECT_EQ(pos, 21);
  // Row 6 lies beyond the packed block: no stop, nothing stored.
  set_sx2_factor_element(factor_of(6, 2, EXTLNZ, XBSUB, BSUB, ELNZ, sol2snode, snode), ELNZ, 6, 1, pos, 5.0);
  // Because panel 1 is padded to six rows, index arithmetic alone would put (6, 1) at slot 6. That
  // slot is padding, so the answer has to be 0.
  EXPECT_EQ(pos, 0);
  EXPECT_EQ(ELNZ, std::vector<double>(25, 0.0));
}

Pattern tridiagonal4() { return from_rows({{1, 2}, {2, 3}, {3, 4}, {4}}); }

// Takes the shared state through ordering and symbolic analysis. The parameters in words are set
// after both resets and before the ordering, so that both steps run with them.
void symbolic(const Pattern& p, const std::vector<std::pair<int, int64_t>>& words = {}) {
  reset_vurl_module_state();
  vurl_first_call_reset();
  for (auto [k, v] : words) vurl_module_state().IPARM(k) = v;
  int32_t status = -1;
  vurl_order(p.n, p.ia.data(), p.ja.data(), 8, status);
  ASSERT_EQ(status, 0);
  vurl_symbolic(p.n, p.ia.data(), p.ja.data(), status);
  ASSERT_EQ(status, 0);
}

struct Exported {
  std::vector<int32_t> ia, ja;
  std::vector<double> a;
};
// Exports the state's factor with 4-byte and with 8-byte pointers and checks that the two agree.
// IPARM(54) gives the number of entries and so the size of ja and a. The -1 fill makes places that
// were not written show up in the comparisons. An empty mask leaves the choice to the export.
Exported export_factor(int32_t n, std::optional<bool> mask = std::nullopt) {
  const auto count = static_cast<size_t>(vurl_module_state().IPARM(54));
  Exported e{std::vector<int32_t>(static_cast<size_t>(n) + 1, -1), std::vector<int32_t>(count, -1),
             std::vector<double>(count, -1.0)};
  vurl_export_factor(e.ia.data(), e.ja.data(), e.a.data(), mask);
  std::vector<int64_t> ia8(e.ia.size());
  std::vector<int32_t> ja8(count);
  std::vector<double> a8(count);
  vurl_export_factor_ia8(ia8.data(), ja8.data(), a8.data(), mask);
  EXPECT_EQ(std::vector<int64_t>(e.ia.begin(), e.ia.end()), ia8);
  EXPECT_EQ(ja8, e.ja);
  EXPECT_EQ(a8, e.a);
  return e;
}

TEST(Sx2Access, LoadThenExport) {
  const Pattern p = tridiagonal4();
  symbolic(p);
  const std::vector<double> a{4, -1, 5, -2, 6, -3, 7};
  vurl_module_state().IPARM(1) = STAT_FAC;  // a factor that the load replaces
  int32_t status = -1;
  load_matrix_to_sx2(p.n, p.ia.data(), p.ja.data(), a.data(), status);
  EXPECT_EQ(status, 0);
  // The loaded matrix overwrites the factor values, so the status word must go back from STAT_FAC.
  EXPECT_EQ(vurl_module_state().IPARM(1), STAT_SYM);
  const Exported e = export_factor(p.n);
  // The export lists L by columns with row numbers in ja. The input lists the upper triangle by
  // rows, so by symmetry pointers, indices and values come back as they went in.
  EXPECT_EQ(e.ia, (std::vector<int32_t>{1, 3, 5, 7, 8}));
  EXPECT_EQ(e.ja, (std::vector<int32_t>{1, 2, 2, 3, 3, 4, 4}));
  EXPECT_EQ(e.a, (std::vector<double>{4, -1, 5, -2, 6, -3, 7}));
  // The same through the 8-byte load.
  const std::vector<int64_t> ia8(p.ia.begin(), p.ia.end());
  std::vector<double> b(a.size());
  // Doubled values differ from those of the first load, so leftovers from it cannot pass the
  // check.
  for (size_t k = 0; k < a.size(); ++k) b[k] = 2 * a[k];
  load_matrix_to_sx2_ia8(p.n, ia8.data(), p.ja.data(), b.data(), status);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(export_factor(p.n).a, b);
}

TEST(Sx2Access, LoadConstrainedAndMaskedExport) {
  const Pattern p = tridiagonal4();
  symbolic(p);
  // The flag must be set before the load, which reads it. The load stores 0 for the off-diagonal
  // entries of equation 2 and 1 for its diagonal, so -1, 5, -2 become 0, 1, 0.
  vurl_module_state().iszero[1] = kTrue;  // equation 2
  const std::vector<double> a{4, -1, 5, -2, 6, -3, 7};
  int32_t status = -1;
  load_matrix_to_sx2(p.n, p.ia.data(), p.ja.data(), a.data(), status);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(export_factor(p.n).a, (std::vector<double>{4, 0, 1, 0, 6, -3, 7}));
  // Masked at status 30: row 2 of L is zero, the diagonal too; unmasked keeps the values.
  vurl_module_state().IPARM(1) = STAT_FAC;
  // Without an explicit mask argument the export masks at STAT_FAC but not at STAT_SYM, as the
  // check before shows. The 0 for (3, 2) comes from the load, since masking works on row 2.
  EXPECT_EQ(export_factor(p.n).a, (std::vector<double>{4, 0, 0, 0, 6, -3, 7}));
  EXPECT_EQ(export_factor(p.n, false).a, (std::vector<double>{4, 0, 1, 0, 6, -3, 7}));
  int32_t pos = -1;
  EXPECT_EQ(vurl_get_factor_element(2, 2, &pos), 1.0);
  // Supernode 1 holds (1, 1) and (2, 1), so (2, 2) is at 3. Supernode 3 starts at 5, which puts
  // (4, 3) at 6.
  EXPECT_EQ(pos, 3);
  vurl_set_factor_element(4, 3, 9.5, &pos);
  EXPECT_EQ(pos, 6);
  EXPECT_EQ(vurl_get_factor_element(4, 3), 9.5);
  EXPECT_EQ(vurl_get_factor_element(3, 4, &pos), 0.0);
  EXPECT_EQ(pos, 0);
  vurl_module_state().IPARM(1) = STAT_SYM;
  // The 9.5 is still stored, but with the status word back at STAT_SYM the access reports no
  // element.
  EXPECT_EQ(vurl_get_factor_element(4, 3, &pos), 0.0);
  EXPECT_EQ(pos, 0);
}

TEST(Sx2Access, LoadFailures) {
  const Pattern p = tridiagonal4();
  symbolic(p);
  auto& ELNZ = vurl_module_state().ELNZ;
  // The fill with 7 makes a write visible. The eight slots are the seven entries and the unused
  // upper slot of supernode {3, 4}.
  std::fill(ELNZ.begin(), ELNZ.end(), 7.0);
  const std::vector<double> a{4, -1, 5, -2, 6, -3, 7};
  int32_t status = -1;
  // A column outside 1..n: status 5, nothing changed.
  Pattern bad = p;
  // This is the second entry of row 2. The three valid entries before it are not stored either, so
  // the column range is checked ahead of the first write.
  bad.ja[3] = 5;
  load_matrix_to_sx2(bad.n, bad.ia.data(), bad.ja.data(), a.data(), status);
  EXPECT_EQ(status, 5);
  EXPECT_EQ(std::vector<double>(ELNZ.begin(), ELNZ.end()), std::vector<double>(8, 7.0));
  // n one less than the ordered order: 4; unordered: 3.
  load_matrix_to_sx2(3, p.ia.data(), p.ja.data(), a.data(), status);
  EXPECT_EQ(status, 4);
  EXPECT_EQ(std::vector<double>(ELNZ.begin(), ELNZ.end()), std::vector<double>(8, 7.0));
  // An entry outside the structure: the entries before it stay, the rest is zero.
  const Pattern outside = from_rows({{1, 4}, {2, 3}, {3, 4}, {4}});
  // Column 4 is in range, so the load clears the values and stores (1, 1) = 4. Then (1, 4) finds
  // no slot and ends it, which is why the old 7s are gone.
  load_matrix_to_sx2(outside.n, outside.ia.data(), outside.ja.data(), a.data(), status);
  EXPECT_EQ(status, 5);
  EXPECT_EQ(std::vector<double>(ELNZ.begin(), ELNZ.end()), (std::vector<double>{4, 0, 0, 0, 0, 0, 0, 0}));
  vurl_module_state().IPARM(1) = STAT_ORD;
  load_matrix_to_sx2(p.n, p.ia.data(), p.ja.data(), a.data(), status);
  EXPECT_EQ(status, 3);
  // Export below status 20 leaves the arrays alone.
  std::vector<int32_t> ia(5, -3), ja(7, -3);
  std::vector<double> x(7, -3.0);
  vurl_export_factor(ia.data(), ja.data(), x.data());
  EXPECT_EQ(ia, std::vector<int32_t>(5, -3));
  // A status word of 20 without the structure arrays: nothing read or written.
  vurl_module_state().IPARM(1) = STAT_SYM;
  // The status word alone is not enough for an export: with sol2snode empty, the target arrays
  // must keep their -3.
  vurl_module_state().sol2snode.clear();
  vurl_export_factor(ia.data(), ja.data(), x.data());
  EXPECT_EQ(ia, std::vector<int32_t>(5, -3));
}

TEST(Sx2Access, LoadOutsideAPanelPackedBlockReturnsFive) {
  // A dense block of five and an isolated sixth equation, panels of 2.
  const Pattern p = from_rows({{1, 2, 3, 4, 5}, {2, 3, 4, 5}, {3, 4, 5}, {4, 5}, {5}, {6}});
  symbolic(p, {{10, 2}});
  EXPECT_EQ(vurl_module_state().snode, (std::vector<int32_t>{1, 6, 7}));
  // The packed block takes 24 slots including padding, and equation 6 one more. The matrix has 15
  // + 1 = 16 entries, so the export below has to skip the padding and the upper slots.
  EXPECT_EQ(vurl_module_state().IPARM(44), 25);
  std::vector<double> a(16, 1.0);
  int32_t status = -1;
  load_matrix_to_sx2(p.n, p.ia.data(), p.ja.data(), a.data(), status);
  EXPECT_EQ(status, 0);
  const Exported e = export_factor(p.n);
  EXPECT_EQ(e.ia, (std::vector<int32_t>{1, 6, 10, 13, 15, 16, 17}));
  EXPECT_EQ(e.a, std::vector<double>(16, 1.0));
  const Pattern outside = from_rows({{1, 2, 3, 4, 6}, {2, 3, 4, 5}, {3, 4, 5}, {4, 5}, {5}, {6}});
  // Entry (1, 6) would fall on the padding row of panel 1. The slot exists, so the load has to
  // refuse the entry by its row number.
  load_matrix_to_sx2(outside.n, outside.ia.data(), outside.ja.data(), a.data(), status);
  EXPECT_EQ(status, 5);
}

}  // namespace
}  // namespace orvex::supernodal

namespace orvex::supernodal {
namespace {

// The four export workers on the state's arrays give what the state's export
// gives, masked or not, in both pointer widths: a tridiagonal matrix with a
// constrained equation, and a panel-packed block of five with one more.
TEST(Sx2Access, ExportWorkersMatchTheStateExport) {
  struct Case {
    Pattern p;
    std::vector<std::pair<int, int64_t>> words;
    int32_t flagged;  // equation of the factor order, 1-based
  };
  const Case cases[] = {
      {tridiagonal4(), {}, 2},
      {from_rows({{1, 2, 3, 4, 5}, {2, 3, 4, 5}, {3, 4, 5}, {4, 5}, {5}, {6}}), {{10, 2}}, 3},
  };
  for (const Case& c : cases) {
    symbolic(c.p, c.words);
    VurlModuleState& s = vurl_module_state();
    const auto count = static_cast<size_t>(s.IPARM(54));
    std::vector<double> a(c.p.ja.size());
    for (size_t k = 0; k < a.size(); ++k) a[k] = 1.5 + static_cast<double>(k);
    int32_t status = -1;
    load_matrix_to_sx2(c.p.n, c.p.ia.data(), c.p.ja.data(), a.data(), status);
    ASSERT_EQ(status, 0);
    // The flag is set after the load, which would otherwise have replaced the values of this
    // equation. Row and diagonal thus stay nonzero, and the effect of masking can be seen.
    s.iszero[static_cast<size_t>(c.flagged - 1)] = kTrue;
    s.IPARM(1) = STAT_FAC;
    const Exported plain = export_factor(c.p.n, false);
    const Exported masked = export_factor(c.p.n);
    // The workers get the panel size from the caller. It must be the one the analysis used,
    // because positions in a packed block depend on it.
    const auto p = static_cast<int32_t>(s.IPARM.panel_size());
    for (bool mask : {false, true}) {
      const Exported& want = mask ? masked : plain;
      Exported e{std::vector<int32_t>(static_cast<size_t>(c.p.n) + 1, -1), std::vector<int32_t>(count, -1),
                 std::vector<double>(count, -1.0)};
      std::vector<int64_t> ia8(e.ia.size(), -1);
      std::vector<int32_t> ja8(count, -1);
      std::vector<double> a8(count, -1.0);
      if (mask) {
        export_sx2_factor_masked(
            factor_of(c.p.n, p, s.EXTLNZ, s.XBSUB, s.BSUB, s.ELNZ, s.sol2snode, s.snode, &s.iszero), e.ia.data(),
            e.ja.data(), e.a.data());
        export_sx2_factor_masked_ia8(
            factor_of(c.p.n, p, s.EXTLNZ, s.XBSUB, s.BSUB, s.ELNZ, s.sol2snode, s.snode, &s.iszero), ia8.data(),
            ja8.data(), a8.data());
      } else {
        export_sx2_factor(factor_of(c.p.n, p, s.EXTLNZ, s.XBSUB, s.BSUB, s.ELNZ, s.sol2snode, s.snode), e.ia.data(),
                          e.ja.data(), e.a.data());
        export_sx2_factor_ia8(factor_of(c.p.n, p, s.EXTLNZ, s.XBSUB, s.BSUB, s.ELNZ, s.sol2snode, s.snode),
                              ia8.data(), ja8.data(), a8.data());
      }
      EXPECT_EQ(e.ia, want.ia) << mask;
      EXPECT_EQ(e.ja, want.ja) << mask;
      EXPECT_EQ(e.a, want.a) << mask;
      EXPECT_EQ(ia8, std::vector<int64_t>(want.ia.begin(), want.ia.end())) << mask;
      EXPECT_EQ(ja8, want.ja) << mask;
      EXPECT_EQ(a8, want.a) << mask;
    }
    // Masking zeroes exactly the flagged equation's row of L.
    ASSERT_EQ(masked.ja, plain.ja);
    // ja holds row numbers, so comparing it with the flagged equation picks that row of L,
    // diagonal included. With equation 2 of the tridiagonal, indices 1 and 2 become 0. The index
    // arrays are asserted equal first so that k means the same entry in both.
    for (size_t k = 0; k < count; ++k) EXPECT_EQ(masked.a[k], plain.ja[k] == c.flagged ? 0.0 : plain.a[k]) << k;
  }
  // The loaded values come back in the tridiagonal's column order.
  symbolic(tridiagonal4());
  const std::vector<double> a{4, -1, 5, -2, 6, -3, 7};
  int32_t status = -1;
  // The temporary patterns live until the end of this statement, so their pointers stay valid
  // during the call.
  load_matrix_to_sx2(4, tridiagonal4().ia.data(), tridiagonal4().ja.data(), a.data(), status);
  VurlModuleState& s = vurl_module_state();
  std::vector<int32_t> ia(5), ja(7);
  std::vector<double> x(7);
  export_sx2_factor(factor_of(4, static_cast<int32_t>(s.IPARM.panel_size()), s.EXTLNZ, s.XBSUB, s.BSUB, s.ELNZ,
                              s.sol2snode, s.snode),
                    ia.data(), ja.data(), x.data());
  EXPECT_EQ(ia, (std::vector<int32_t>{1, 3, 5, 7, 8}));
  EXPECT_EQ(ja, (std::vector<int32_t>{1, 2, 2, 3, 3, 4, 4}));
  EXPECT_EQ(x, a);
}

}  // namespace
}  // namespace orvex::supernodal
