// Factor-storage tools on a storage built by hand: supernodes {1,2} with rows
// 4 and 6 below, {3} with row 4 below, {4..7} in packed panels of size 2
// (K = 2), and {8}. The matrix is given in a caller's order through iperm.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "../common/stop_capture.h"
#include "../common/temp_dir.h"
#include "runtime/units.h"
#include "sparse/sparse_tools_factor.h"
#include "sparse/sparse_tools_messages.h"
#include "sparse_tools_test_util.h"

namespace orvex::sparse {
namespace {

using test::view;

struct Storage {
  int n = 8, ns = 4, b = 2;
  std::vector<int32_t> snode = {1, 3, 4, 8, 9}, sol2snode = {1, 1, 2, 3, 3, 3, 3, 4}, BSUB = {4, 6, 4};
  std::vector<int64_t> XBSUB = {1, 3, 4, 4, 4}, EXTLNZ = {1, 9, 11, 23, 24};
  std::vector<double> ELNZ = std::vector<double>(23, -7.0);
};

// Factor-order entries (row >= column) and values.
const std::vector<std::pair<std::pair<int, int>, double>> kEntries = {
    {{1, 1}, 11}, {{2, 1}, 21}, {{4, 1}, 41}, {{2, 2}, 22}, {{6, 2}, 62}, {{3, 3}, 33}, {{4, 3}, 43}, {{4, 4}, 44},
    {{5, 4}, 54}, {{5, 5}, 55}, {{7, 5}, 75}, {{6, 6}, 66}, {{7, 6}, 76}, {{7, 7}, 77}, {{8, 8}, 88}};
// Caller's index e sits at factor position iperm(e).
const std::vector<int32_t> kIperm = {3, 8, 1, 5, 2, 7, 4, 6};

struct Matrix {
  std::vector<int32_t> ia, ja;
  std::vector<double> a;
};

// The entries in the caller's order, upper-stored by rows.
Matrix caller_matrix(const std::vector<std::pair<std::pair<int, int>, double>>& entries) {
  std::vector<int32_t> perm(8);
  for (int e = 1; e <= 8; ++e) perm[kIperm[e - 1] - 1] = e;
  std::map<std::pair<int, int>, double> rows;
  for (const auto& [pq, v] : entries) {
    int i = perm[pq.first - 1], j = perm[pq.second - 1];
    rows[{std::min(i, j), std::max(i, j)}] = v;
  }
  Matrix m;
  m.ia.push_back(1);
  for (int i = 1; i <= 8; ++i) {
    for (const auto& [ij, v] : rows) {
      if (ij.first != i) continue;
      m.ja.push_back(ij.second);
      m.a.push_back(v);
    }
    m.ia.push_back(static_cast<int32_t>(m.ja.size()) + 1);
  }
  return m;
}

std::vector<int64_t> w8(const std::vector<int32_t>& v) { return {v.begin(), v.end()}; }

TEST(FactorPositions, PanelArithmetic) {
  EXPECT_EQ(packed_lower_index(3, 2, 4), 6);
  EXPECT_EQ(panel_count(0, 4), 0);
  EXPECT_EQ(panel_packed_size(0, 4), 0);
  EXPECT_EQ(panel_count(5, 2), 3);
  EXPECT_EQ(panel_packed_size(5, 2), 24);
  int64_t pos;
  int32_t ld;
  panel_packed_position(3, 2, 5, 5, pos, ld);
  EXPECT_EQ(pos, 21);
  EXPECT_EQ(ld, 2);
  // K = 2, b = 2: rows 1..4 of columns 1..2 are 1..8, rows 3..4 of columns 3..4 are 9..12.
  int64_t expect = 0;
  for (int j = 1; j <= 2; ++j)
    for (int i = 1; i <= 4; ++i) {
      panel_packed_position(2, 2, i, j, pos, ld);
      EXPECT_EQ(pos, ++expect);
      int64_t pos2;
      int32_t ld2;
      panel_packed_position_nocheck(2, 2, i, j, pos2, ld2);
      EXPECT_EQ(pos2, pos);
    }
  for (int j = 3; j <= 4; ++j)
    for (int i = 3; i <= 4; ++i) {
      panel_packed_position(2, 2, i, j, pos, ld);
      EXPECT_EQ(pos, ++expect);
    }
  int64_t start;
  panel_block_start(2, 2, 2, 2, start, ld);
  EXPECT_EQ(start, 9);
  EXPECT_EQ(ld, 2);
  panel_block_start(2, 2, 1, 2, start, ld);
  EXPECT_EQ(start, 0);
  EXPECT_EQ(ld, 0);
  // A row panel above the column panel has no place.
  panel_packed_position(2, 2, 1, 3, pos, ld);
  EXPECT_EQ(pos, 0);
  EXPECT_EQ(ld, 0);
  std::vector<double> P(12, 5.0);
  EXPECT_EQ(panel_packed_get(P.data(), 2, 2, 1, 3), 0.0);
  panel_packed_set(9.0, P.data(), 2, 2, 1, 3);
  EXPECT_EQ(P, std::vector<double>(12, 5.0));
  panel_packed_set(9.0, P.data(), 2, 2, 4, 4);
  EXPECT_EQ(P[11], 9.0);
}

class FactorTools : public test::InTempFolder {
 protected:
  void load(const Matrix& m, int32_t& status, std::vector<int64_t>* pos = nullptr) {
    std::vector<int64_t> ia = w8(m.ia), ja = w8(m.ja), ip = w8(kIperm);
    runtime::VectorRef<int64_t> pv;
    if (pos != nullptr) pv = view(*pos);
    load_matrix_to_sx2_i8(st.n, view(ia), view(ja), view(m.a), view(ip), view(st.EXTLNZ), view(st.XBSUB),
                          view(st.BSUB), view(st.ELNZ), st.b, view(st.sol2snode), st.ns, view(st.snode), status,
                          pos != nullptr ? &pv : nullptr);
  }
  Storage st;
};

TEST_F(FactorTools, LoadExportAndReadBack) {
  Matrix m = caller_matrix(kEntries);
  int32_t status = 9;
  std::vector<int64_t> pos(m.a.size(), -1);
  load(m, status, &pos);
  ASSERT_EQ(status, 0);
  // Hand-worked places: (4,1) below supernode 1 at 1 + 4 + 0*2 + 0 = 5; (5,5) in the panels at 10 + 6.
  EXPECT_EQ(st.ELNZ[5 - 1], 41.0);
  EXPECT_EQ(st.ELNZ[16 - 1], 55.0);
  EXPECT_EQ(st.ELNZ[23 - 1], 88.0);

  // L by columns, in the factor's order: every position of the lower
  // triangle the storage holds, diagonal first, rows below in BSUB order.
  std::vector<int32_t> IA(9), JA(30), cnt(8);
  std::vector<int64_t> IA8(9);
  std::vector<double> A(30);
  export_sx2_to_ija(8, view(st.EXTLNZ), view(st.XBSUB), view(st.BSUB), view(st.ELNZ), st.b, view(st.sol2snode),
                    view(st.snode), view(IA), view(JA), view(A));
  export_sx2_to_ija8(8, view(st.EXTLNZ), view(st.XBSUB), view(st.BSUB), view(st.ELNZ), st.b, view(st.sol2snode),
                     view(st.snode), view(IA8), view(JA), view(A));
  EXPECT_EQ(IA, (std::vector<int32_t>{1, 5, 8, 10, 14, 17, 19, 20, 21}));
  EXPECT_EQ(w8(IA), IA8);
  std::map<std::pair<int, int>, double> want;
  for (const auto& [pq, v] : kEntries) want[pq] = v;
  for (int j = 1; j <= 8; ++j)
    for (int k = IA[j - 1]; k < IA[j]; ++k) {
      auto it = want.find({JA[k - 1], j});
      EXPECT_EQ(A[k - 1], it == want.end() ? 0.0 : it->second) << JA[k - 1] << "," << j;
    }
  // The panel-packed supernode gives w(w+1)/2 = 10 entries, none of its spare places.
  EXPECT_EQ(IA[7] - IA[3], 10);
  count_sx2_row_entries(8, view(st.EXTLNZ), view(st.XBSUB), view(st.BSUB), st.b, view(st.sol2snode), view(st.snode),
                        view(cnt));
  int total = 0;
  for (int c : cnt) total += c;
  EXPECT_EQ(total, IA[8] - 1);
  EXPECT_EQ(cnt[3], 4);  // row 4: (4,1), (4,2), (4,3) and (4,4)
  // Skipping zeros leaves only the matrix's own entries.
  export_sx2_to_ija(8, view(st.EXTLNZ), view(st.XBSUB), view(st.BSUB), view(st.ELNZ), st.b, view(st.sol2snode),
                    view(st.snode), view(IA), view(JA), view(A), true);
  EXPECT_EQ(IA[8] - 1, static_cast<int>(kEntries.size()));
  // Constrained equation 4: its row carries 0.0, its column keeps its values.
  std::vector<int32_t> iszero(8, 0);
  iszero[3] = 1;
  export_sx2_to_ija_zero(8, view(st.EXTLNZ), view(st.XBSUB), view(st.BSUB), view(st.ELNZ), st.b, view(st.sol2snode),
                         view(st.snode), view(iszero), view(IA), view(JA), view(A));
  EXPECT_EQ(JA[IA[3] - 1], 4);
  EXPECT_EQ(A[IA[3] - 1], 0.0);  // diagonal of 4
  EXPECT_EQ(A[IA[3]], 54.0);     // (5, 4)
  EXPECT_EQ(A[IA[0] + 1], 0.0);  // (4, 1)
  // No supernode: only IA(1).
  std::vector<int32_t> no_snode(8, 0), IA0(9, -3);
  export_sx2_to_ija(8, view(st.EXTLNZ), view(st.XBSUB), view(st.BSUB), view(st.ELNZ), st.b, view(no_snode),
                    view(st.snode), view(IA0), view(JA), view(A));
  EXPECT_EQ(IA0[0], 1);
  EXPECT_EQ(IA0[1], -3);

  // Read back onto the pattern: the values and the same places.
  std::vector<double> back(m.a.size(), 0.0);
  std::vector<int64_t> pos_back(m.a.size());
  runtime::VectorRef<int64_t> pv = view(pos_back);
  get_matrix_from_sx2(8, view(m.ia), view(m.ja), view(back), view(kIperm), view(st.EXTLNZ), view(st.XBSUB),
                      view(st.BSUB), view(st.ELNZ), st.b, view(st.sol2snode), st.ns, view(st.snode), status, &pv);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(back, m.a);
  EXPECT_EQ(pos_back, pos);
  std::vector<int64_t> ia8 = w8(m.ia), ja8 = w8(m.ja), ip8 = w8(kIperm);
  std::fill(back.begin(), back.end(), 0.0);
  get_matrix_from_sx2_i8(8, view(ia8), view(ja8), view(back), view(ip8), view(st.EXTLNZ), view(st.XBSUB),
                         view(st.BSUB), view(st.ELNZ), st.b, view(st.sol2snode), st.ns, view(st.snode), status);
  EXPECT_EQ(back, m.a);

  // The check after loading the same matrix prints only its closing line.
  EXPECT_EQ(orvex::test::capture_stdout([&] {
              check_factor_against_matrix(8, view(ia8), view(ja8), view(m.a), view(ip8), view(st.EXTLNZ),
                                          view(st.XBSUB), view(st.BSUB), view(st.ELNZ), st.b, view(st.sol2snode),
                                          st.ns, view(st.snode), status);
            }),
            std::string(msg::kCheckDone) + "\n");
  EXPECT_EQ(status, 0);
}

// The export with constrained equations and 8-byte row pointers gives what the
// 4-byte form gives, with and without the skipping of zeros.
TEST_F(FactorTools, ConstrainedExportWithEightBytePointers) {
  Matrix m = caller_matrix(kEntries);
  int32_t status = 9;
  load(m, status);
  ASSERT_EQ(status, 0);
  std::vector<int32_t> iszero(8, 0);
  iszero[3] = 1;
  iszero[6] = 1;
  for (const bool skip : {false, true}) {
    std::vector<int32_t> IA(9), JA(30, -1), JA8(30, -1);
    std::vector<int64_t> IA8(9);
    std::vector<double> A(30, -1.0), A8(30, -1.0);
    export_sx2_to_ija_zero(8, view(st.EXTLNZ), view(st.XBSUB), view(st.BSUB), view(st.ELNZ), st.b,
                           view(st.sol2snode), view(st.snode), view(iszero), view(IA), view(JA), view(A), skip);
    export_sx2_to_ija8_zero(8, view(st.EXTLNZ), view(st.XBSUB), view(st.BSUB), view(st.ELNZ), st.b,
                            view(st.sol2snode), view(st.snode), view(iszero), view(IA8), view(JA8), view(A8), skip);
    EXPECT_EQ(w8(IA), IA8) << skip;
    EXPECT_EQ(JA8, JA) << skip;
    EXPECT_EQ(A8, A) << skip;
    // Rows of equations 4 and 7 carry 0.0 wherever they appear.
    for (int k = 0; k < IA[8] - 1; ++k) {
      if (JA[k] == 4 || JA[k] == 7) {
        EXPECT_EQ(A[k], 0.0) << skip << " " << k;
      }
    }
  }
}

TEST_F(FactorTools, MirrorEntriesAndConstrainedLoads) {
  // Entry (1,1) given twice, the second time as its own mirror: the later wins.
  Matrix m = caller_matrix(kEntries);
  Matrix twice = m;
  // Caller's row 3 holds factor position 1; add a duplicate diagonal at the row's end.
  twice.ja.insert(twice.ja.begin() + twice.ia[3] - 1, 3);
  twice.a.insert(twice.a.begin() + twice.ia[3] - 1, 99.0);
  for (int i = 3; i <= 8; ++i) ++twice.ia[i];
  int32_t status = 9;
  load(twice, status);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(st.ELNZ[0], 99.0);

  // Constrained factor position 4: unit diagonal, zeros off it.
  std::vector<int32_t> iszero(8, 0);
  iszero[3] = 1;
  std::vector<int64_t> ia8 = w8(m.ia);
  for (int variant = 0; variant < 2; ++variant) {
    std::fill(st.ELNZ.begin(), st.ELNZ.end(), -7.0);
    if (variant == 0) {
      load_matrix_to_sx2_zero(8, view(m.ia), view(m.ja), view(m.a), view(kIperm), view(st.EXTLNZ), view(st.XBSUB),
                              view(st.BSUB), view(st.ELNZ), st.b, view(st.sol2snode), st.ns, view(st.snode),
                              view(iszero), status);
    } else {
      load_matrix_to_sx2_zero_ia8(8, view(ia8), view(m.ja), view(m.a), view(kIperm), view(st.EXTLNZ),
                                  view(st.XBSUB), view(st.BSUB), view(st.ELNZ), st.b, view(st.sol2snode), st.ns,
                                  view(st.snode), view(iszero), status);
    }
    EXPECT_EQ(status, 0);
    EXPECT_EQ(st.ELNZ[5 - 1], 0.0);   // (4,1)
    EXPECT_EQ(st.ELNZ[10 - 1], 0.0);  // (4,3)
    EXPECT_EQ(st.ELNZ[11 - 1], 1.0);  // (4,4): panel position 1
    EXPECT_EQ(st.ELNZ[12 - 1], 0.0);  // (5,4)
    EXPECT_EQ(st.ELNZ[1 - 1], 11.0);
    EXPECT_EQ(st.ELNZ[13 - 1], 0.0);  // (6,4): not in the matrix, stays zero
  }
}

// Mend: an entry outside a panel-packed block is status 1, not a stop; a row
// missing from a row list is status 1 too, with the rest of ELNZ zero.
TEST_F(FactorTools, EntriesWithoutAPlace) {
  for (auto bad : {std::make_pair(8, 4), std::make_pair(3, 1)}) {
    auto entries = kEntries;
    entries.insert(entries.begin() + 2, {bad, 5.0});
    Matrix m = caller_matrix(entries);
    int32_t status = 9;
    std::vector<int64_t> pos(m.a.size(), -1);
    std::string out = orvex::test::capture_stdout([&] { load(m, status, &pos); });
    EXPECT_EQ(out, "");
    EXPECT_EQ(status, 1) << bad.first;
    int placed = 0;
    for (int64_t p : pos) placed += p > 0;
    EXPECT_LT(placed, static_cast<int>(m.a.size()));
    for (int64_t p : pos) EXPECT_GE(p, 0);
    // The read-back stops there too, with 0.0 for that entry.
    std::vector<double> back(m.a.size(), -1.0);
    get_matrix_from_sx2(8, view(m.ia), view(m.ja), view(back), view(kIperm), view(st.EXTLNZ), view(st.XBSUB),
                        view(st.BSUB), view(st.ELNZ), st.b, view(st.sol2snode), st.ns, view(st.snode), status);
    EXPECT_EQ(status, 1);
  }
  // n = 0 only clears ELNZ.
  Matrix empty{{1}, {}, {}};
  std::vector<int64_t> ia = {1}, none;
  int32_t status = 9;
  load_matrix_to_sx2_i8(0, view(ia), view(none), view(empty.a), view(none), view(st.EXTLNZ), view(st.XBSUB),
                        view(st.BSUB), view(st.ELNZ), st.b, view(st.sol2snode), st.ns, view(st.snode), status);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(st.ELNZ, std::vector<double>(23, 0.0));
}

TEST_F(FactorTools, CheckAgainstMatrixStopsAtADifference) {
  Matrix m = caller_matrix(kEntries);
  int32_t status = 9;
  load(m, status);
  std::vector<int64_t> ia8 = w8(m.ia), ja8 = w8(m.ja), ip8 = w8(kIperm);
  std::vector<double> a = m.a;
  a[0] = 12.5;
  std::string out = orvex::test::expect_stop([&] {
    check_factor_against_matrix(8, view(ia8), view(ja8), view(a), view(ip8), view(st.EXTLNZ), view(st.XBSUB),
                                view(st.BSUB), view(st.ELNZ), st.b, view(st.sol2snode), st.ns, view(st.snode),
                                status);
  });
  EXPECT_EQ(out,
            "different values between L and A:    3.30000000000000E+01    1.25000000000000E+01\n"
            "k=         1; ii,jj(IJA)=        1        1;  i,j(FACT)=        3        3\n");
  // -0.0 in the storage equals 0.0 in the matrix; an unplaced zero ends with status 1.
  auto entries = kEntries;
  entries[0].second = 0.0;
  entries.push_back({{8, 4}, 0.0});
  Matrix z = caller_matrix(entries);
  std::vector<int64_t> zia = w8(z.ia), zja = w8(z.ja);
  st.ELNZ[0] = -0.0;
  out = orvex::test::capture_stdout([&] {
    check_factor_against_matrix(8, view(zia), view(zja), view(z.a), view(ip8), view(st.EXTLNZ), view(st.XBSUB),
                                view(st.BSUB), view(st.ELNZ), st.b, view(st.sol2snode), st.ns, view(st.snode),
                                status);
  });
  EXPECT_EQ(status, 1);
  EXPECT_EQ(out.find(msg::kCheckDone), std::string::npos);
}

TEST_F(FactorTools, MmeDiagonalCounts) {
  // Rows: zero diagonal; empty; diagonal 2.0; three entries.
  std::vector<int32_t> ia = {1, 2, 2, 3, 6}, ja = {1, 3, 4, 1, 2};
  std::vector<double> a = {0.0, 2.0, 1.0, 1.0, 1.0};
  int32_t ne = -1, nz = -1, no = -1;
  check_mme_diagonal(4, ia.data(), view(ja), view(a), ne, nz, no);
  EXPECT_EQ(ne, 1);
  EXPECT_EQ(nz, 1);
  EXPECT_EQ(no, 4);
  std::vector<int32_t> off = {1, 2}, offja = {2};
  std::vector<double> offa = {1.0};
  EXPECT_EQ(
      orvex::test::expect_stop([&] { check_mme_diagonal(1, off.data(), view(offja), view(offa), ne, nz, no); }),
      std::string(msg::kNoDiagonal) + "\n" + std::string(msg::kNotMme) + "\n");
}

TEST_F(FactorTools, PatternPicture) {
  std::vector<int32_t> snode = {1, 4}, sol2snode = {1, 1, 1}, BSUB;
  std::vector<int64_t> XBSUB = {1, 1}, EXTLNZ = {1, 10};
  std::vector<double> vals(9);
  EXPECT_EQ(orvex::test::capture_stdout([&] {
              print_sx2_pattern(3, view(EXTLNZ), view(XBSUB), view(BSUB), view(vals), 256, view(sol2snode),
                                view(snode));
            }),
            " o . .\n o o .\n o o o\n");
  // The hand-built storage: both columns of supernode 1 hold rows 4 and 6 below it.
  std::string pic = orvex::test::capture_stdout([&] {
    print_sx2_pattern(8, view(st.EXTLNZ), view(st.XBSUB), view(st.BSUB), view(st.ELNZ), st.b, view(st.sol2snode),
                      view(st.snode), "pattern", "A1");
  });
  EXPECT_EQ(pic, "pattern\no.......\noo......\n..o.....\noooo....\n...oo...\noo.ooo..\n...oooo.\n.......o\n");
}

// The dump files, read back with their record markers; mend: a failing
// dump closes its five units.
TEST_F(FactorTools, SparseInverseDumps) {
  Matrix m = caller_matrix(kEntries);
  int32_t status = 9;
  load(m, status);
  std::vector<int64_t> ia8 = w8(m.ia), ja8 = w8(m.ja), ip8 = w8(kIperm);
  std::vector<double> a(m.a.size(), 0.0);
  dump_spinv_files(8, view(ia8), view(ja8), view(a), view(ip8), view(st.EXTLNZ), view(st.XBSUB), view(st.BSUB),
                   view(st.ELNZ), st.b, view(st.sol2snode), st.ns, view(st.snode), status);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(a, m.a);
  for (int u = 123; u <= 127; ++u) EXPECT_FALSE(runtime::unit_is_open(u));
  const int64_t nnz = static_cast<int64_t>(m.a.size());
  for (const char* f : {"spinv.out3", "spinv.out4"}) {
    runtime::OpenOptions o;
    o.file = f;
    o.status = runtime::OpenStatus::old;
    o.form = runtime::OpenForm::unformatted;
    ASSERT_EQ(runtime::open_unit(30, o), 0);
    for (int64_t k = 1; k <= nnz; ++k) {
      int64_t pos, q, p;
      double v;
      runtime::RecordReader r(30);
      ASSERT_EQ(r.status(), 0);
      EXPECT_EQ(r.size(), 32u);
      r.get(pos);
      r.get(q);
      r.get(p);
      r.get(v);
      EXPECT_EQ(v, m.a[k - 1]);
      EXPECT_EQ(st.ELNZ[pos - 1], v);
    }
    std::vector<char> rest;
    EXPECT_EQ(runtime::read_record(30, rest), runtime::kIostatEnd);
    runtime::close_unit(30);
  }
  // The raw bytes of spinv.out5: markers of 24, then 8 per value.
  std::string raw;
  {
    std::ifstream in("spinv.out5", std::ios::binary);
    raw.assign(std::istreambuf_iterator<char>(in), {});
  }
  ASSERT_EQ(raw.size(), 32u + static_cast<size_t>(nnz) * 16);
  int32_t lead, trail;
  int64_t head[3];
  std::memcpy(&lead, raw.data(), 4);
  std::memcpy(head, raw.data() + 4, 24);
  std::memcpy(&trail, raw.data() + 28, 4);
  EXPECT_EQ(lead, 24);
  EXPECT_EQ(trail, 24);
  EXPECT_EQ(head[0], 8);
  EXPECT_EQ(head[1], nnz);
  EXPECT_EQ(head[2], -1);
  double first;
  std::memcpy(&lead, raw.data() + 32, 4);
  std::memcpy(&first, raw.data() + 36, 8);
  EXPECT_EQ(lead, 8);
  EXPECT_EQ(first, m.a[0]);
  {
    std::ifstream a6("spinv.out6", std::ios::binary);
    std::string raw6(std::istreambuf_iterator<char>(a6), {});
    EXPECT_EQ(raw6, raw);
  }
  // spinv.pos: ja(k), i, max, min, k, position, value.
  std::ifstream pos_file("spinv.pos");
  std::string line;
  std::getline(pos_file, line);
  // Caller's row 1 holds factor position 3; its first entry is the diagonal (3,3), value 33 at 9.
  EXPECT_EQ(line, "       1       1       3       3         1         9  3.3000E+01");

  // An entry without a place: status 1, its records last, every unit closed.
  auto entries = kEntries;
  entries.push_back({{8, 4}, 5.0});
  Matrix bad = caller_matrix(entries);
  std::vector<int64_t> bia = w8(bad.ia), bja = w8(bad.ja);
  std::vector<double> ba(bad.a.size(), -1.0);
  dump_spinv_files(8, view(bia), view(bja), view(ba), view(ip8), view(st.EXTLNZ), view(st.XBSUB), view(st.BSUB),
                   view(st.ELNZ), st.b, view(st.sol2snode), st.ns, view(st.snode), status);
  EXPECT_EQ(status, 1);
  for (int u = 123; u <= 127; ++u) EXPECT_FALSE(runtime::unit_is_open(u));
  std::ifstream p2("spinv.pos");
  std::string last, l;
  while (std::getline(p2, l)) last = l;
  EXPECT_EQ(last.substr(last.size() - 22), "         0  0.0000E+00");

  // n = 0: the first records only.
  std::vector<int64_t> ia0 = {1}, none;
  std::vector<double> a0;
  dump_spinv_files(0, view(ia0), view(none), view(a0), view(none), view(st.EXTLNZ), view(st.XBSUB), view(st.BSUB),
                   view(st.ELNZ), st.b, view(st.sol2snode), st.ns, view(st.snode), status);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(runtime::file_size("spinv.out5"), 32);
  EXPECT_EQ(runtime::file_size("spinv.out3"), 0);
}

}  // namespace
}  // namespace orvex::sparse
