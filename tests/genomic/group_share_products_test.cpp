// Group shares of genotyped animals and their products with the genomic and
// A22 inverses, against independent computations: the parents-first recursion
// row = (sire row + dam row) / 2 on a pedigree coded in a random order, numpy's
// linear solve (I - P) Q = B of a small pedigree (tests/data/genomic/
// group_shares), numpy's inverse of the tabular A22 of a 300-animal pedigree
// (tests/data/genomic_iod_products), and dense products written out as plain
// loops.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <map>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "../common/in_temp_folder.h"
#include "../common/stop_capture.h"
#include "genomic/a22i_components.h"
#include "genomic/group_share_products.h"
#include "sparse/storage_types.h"

namespace orvex::genomic {
namespace {

using Mat = runtime::Matrix<double>;

// A pedigree of n animals whose unknown parents are all groups (n + 1..n + g),
// coded in a random order, with the shares Q of every animal (code k at row
// k - 1) from the recursion over the animals in birth order.
struct GroupPedigree {
  // ped holds two parents per animal, those of code k at 2 (k - 1) and 2 (k - 1) + 1. A parent
  // above n is a group: n + 1 belongs to column 0 of Q.
  int32_t n = 0, g = 0;
  std::vector<int32_t> ped;
  Mat Q;
};
// Needs n of at least 10: the first n / 10 births take groups for both parents, and without them
// birth 0 would have to draw a parent from an empty range. Later births draw a group with chance 1
// in 10 for each parent, otherwise one of the 300 births before.
GroupPedigree group_pedigree(int32_t n, int32_t g, uint64_t seed) {
  std::mt19937_64 gen(seed);
  std::vector<int32_t> code(static_cast<size_t>(n));  // birth index -> code
  std::iota(code.begin(), code.end(), 1);
  std::shuffle(code.begin(), code.end(), gen);
  GroupPedigree p{n, g, std::vector<int32_t>(2 * static_cast<size_t>(n)), Mat(n, g)};
  std::vector<std::vector<double>> row(static_cast<size_t>(n), std::vector<double>(static_cast<size_t>(g)));
  for (int32_t b = 0; b < n; ++b) {
    for (int s = 0; s < 2; ++s) {
      int32_t parent = 0;
      if (b < n / 10 || std::uniform_int_distribution<int>(0, 9)(gen) == 0) {
        const int32_t grp = std::uniform_int_distribution<int32_t>(1, g)(gen);
        parent = n + grp;
        // Added, not assigned, because both parents may fall in the same group, whose share is
        // then 0.5 + 0.5 = 1.
        row[b][static_cast<size_t>(grp - 1)] += 0.5;
      } else {
        const int32_t pb = std::uniform_int_distribution<int32_t>(std::max(0, b - 300), b - 1)(gen);
        parent = code[static_cast<size_t>(pb)];
        // The parent was born earlier (pb < b), so its row is already complete; this is why the
        // loop runs over births and not over codes.
        for (int32_t k = 0; k < g; ++k) row[b][k] += 0.5 * row[pb][k];
      }
      // The recursion works by birth index, while the pedigree and Q are stored by code. Since the
      // codes are shuffled, a parent may have a higher code than its progeny, and the functions
      // under test cannot rely on code order.
      p.ped[2 * static_cast<size_t>(code[b] - 1) + s] = parent;
    }
    for (int32_t k = 0; k < g; ++k) p.Q(code[b] - 1, k) = row[b][k];
  }
  return p;
}

TEST(GroupShares, TracingSubPedigreeAndRecursionAgree) {
  const GroupPedigree p = group_pedigree(2000, 8, 7);
  std::vector<int32_t> list(2000);
  std::iota(list.begin(), list.end(), 1);
  std::shuffle(list.begin(), list.end(), std::mt19937(3));
  list.resize(400);
  // Filled with -1, which no share can be, so an element left unwritten shows up in the
  // comparisons.
  Mat serial(400, 8, -1.0), parallel(400, 8, -1.0), subped(400, 8, -1.0);
  CALCULATE_Q2(p.ped, list, serial);
  CALCULATE_Q2(p.ped, list, parallel, true, 4);
  subped_for_q2(p.ped, list, subped);
  // The two runs must agree exactly, while the comparison with the recursion allows for rounding.
  EXPECT_EQ(serial.values(), parallel.values());
  for (int64_t i = 0; i < 400; ++i) {
    double sum = 0.0;
    for (int64_t k = 0; k < 8; ++k) {
      ASSERT_NEAR(serial(i, k), p.Q(list[i] - 1, k), 1e-14) << i << " " << k;
      ASSERT_NEAR(subped(i, k), p.Q(list[i] - 1, k), 1e-14) << i << " " << k;
      sum += serial(i, k);
    }
    // The shares of an animal sum to 1 here because its lines of descent all end in groups. With
    // plain unknown parents, as in the next test, part of the sum would be missing.
    EXPECT_NEAR(sum, 1.0, 1e-13) << i;
  }
}

TEST(GroupShares, AgreeWithNumpyLinearSolve) {
  // tests/data/genomic/group_shares: 60 animals in a random code order, 5
  // groups and some unknown parents, parents among the 15 births before so that
  // lines of descent meet; numpy solved (I - P) Q = B for every animal.
  std::ifstream in(std::string(ORVEX_TEST_DATA) + "/genomic/group_shares/reference.txt");
  // The file gives n and g, the parent pairs, the word list with its count m, the listed codes,
  // and then the shares row by row. If the file cannot be opened, word stays empty and the check
  // on it ends the test before anything else is read.
  int32_t n = 0, g = 0, m = 0;
  std::string word;
  in >> n >> g;
  std::vector<int32_t> ped(2 * static_cast<size_t>(n));
  for (int32_t& code : ped) in >> code;
  in >> word >> m;
  ASSERT_EQ(word, "list");
  std::vector<int32_t> list(static_cast<size_t>(m));
  for (int32_t& code : list) in >> code;
  Mat expected(m, g);
  for (int32_t i = 0; i < m; ++i)
    for (int32_t k = 0; k < g; ++k) in >> expected(i, k);
  // A failed read leaves the stream in its failed state, so one check here covers the numbers read
  // above.
  ASSERT_TRUE(in) << "reference.txt unreadable";
  Mat serial(m, g, -1.0), parallel(m, g, -1.0), subped(m, g, -1.0);
  CALCULATE_Q2(ped, list, serial);
  CALCULATE_Q2(ped, list, parallel, true, 3);
  subped_for_q2(ped, list, subped);
  EXPECT_EQ(serial.values(), parallel.values());
  for (int32_t i = 0; i < m; ++i)
    for (int32_t k = 0; k < g; ++k) {
      EXPECT_NEAR(serial(i, k), expected(i, k), 1e-14) << list[i] << " " << k;
      EXPECT_NEAR(subped(i, k), expected(i, k), 1e-14) << list[i] << " " << k;
    }
}

TEST(GroupShares, HalfSibsListedGroupsAndRefusals) {
  // 1: groups 1 x 2; 2 and 3: half-sibs by 1 out of group 3; 4: their progeny;
  // 5: both parents unknown.
  const std::vector<int32_t> ped = {6, 7, 1, 8, 1, 8, 2, 3, 0, 0};
  // Code 7 is itself a group and gets a 1 in its own column; 0, -3 and animal 5, with no known
  // parents, get rows of zeros.
  const std::vector<int32_t> list = {4, 7, 0, -3, 5, 1};
  // Stored column by column. Animal 1 is half group 1 and half group 2; 2 and 3 are each half of
  // that plus 0.5 of group 3, so 4 has 0.25, 0.25 and 0.5. Descent through 1 reaches 4 by two
  // paths, 0.125 + 0.125, and both must count. These fractions are exact in binary, so equality is
  // asked for.
  const std::vector<double> expected = {0.25, 0, 0, 0, 0, 0.5,  // group 1
                                        0.25, 1, 0, 0, 0, 0.5,  // group 2
                                        0.5,  0, 0, 0, 0, 0};
  Mat q(6, 3, -1.0);
  CALCULATE_Q2(ped, list, q);
  EXPECT_EQ(q.values(), expected);
  CALCULATE_Q2(ped, list, q, true, 3);
  EXPECT_EQ(q.values(), expected);
  const std::vector<int32_t> animals = {4, 5, 1};
  Mat s(3, 3, -1.0);
  subped_for_q2(ped, animals, s);
  EXPECT_EQ(s.values(), (std::vector<double>{0.25, 0, 0.5, 0.25, 0, 0.5, 0.5, 0, 0}));
  // No columns: nothing is read, not even a table that would stop the run.
  const std::vector<int32_t> looped = {2, 0, 1, 0};
  const std::vector<int32_t> one = {1};
  CALCULATE_Q2(looped, one, dense::MatrixRef<double>(nullptr, 1, 0));
  subped_for_q2(looped, one, dense::MatrixRef<double>(nullptr, 1, 0));
  Mat q1(1, 1);
  EXPECT_EQ(test::expect_stop([&] { CALCULATE_Q2(looped, one, q1); }),
            " ERROR: CALCULATE_Q2: pedigree loop through animal           1\n");
  EXPECT_EQ(test::expect_stop([&] { subped_for_q2(looped, one, q1); }), " ERROR: subped_for_q2: pedigree loop\n");
  // The sub-pedigree form takes animals only: 4 passes, but 7 lies above the five animals and
  // stops the run, though CALCULATE_Q2 accepts the same list.
  EXPECT_EQ(test::expect_stop([&] { subped_for_q2(ped, list, q); }),
            " ERROR: subped_for_q2: listed code outside the animals           7\n");
  // Two columns leave room for the groups 6 and 7, so group 8, a parent of animals 2 and 3, has no
  // column.
  Mat narrow(3, 2);
  EXPECT_EQ(test::expect_stop([&] { subped_for_q2(ped, animals, narrow); }),
            " ERROR: subped_for_q2: group code outside the columns of Q2           8\n");
}

// Reads blocks of a name, two dimensions and the values column by column, until no further heading
// can be read. A missing file gives an empty map, and the lookups with at() then throw.
std::map<std::string, Mat> a22_references() {
  std::map<std::string, Mat> b;
  std::ifstream in(std::string(ORVEX_TEST_DATA) + "/genomic_iod_products/a22i_pedigree.txt");
  std::string name;
  int64_t rows = 0, cols = 0;
  while (in >> name >> rows >> cols) {
    Mat m(rows, cols);
    for (int64_t j = 0; j < cols; ++j)
      for (int64_t i = 0; i < rows; ++i) in >> m(i, j);
    b.emplace(name, std::move(m));
  }
  return b;
}

// The order is taken from the rows, so m has to be square.
sparse::densem dense_record(const Mat& m) {
  sparse::densem d;
  sparse::init_densem(d, static_cast<int32_t>(m.rows()));
  for (int64_t j = 0; j < m.cols(); ++j)
    for (int64_t i = 0; i < m.rows(); ++i) d.a(i, j) = m(i, j);
  return d;
}

Mat random_matrix(int64_t rows, int64_t cols, uint64_t seed, bool symmetric = false) {
  std::mt19937_64 gen(seed);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  Mat m(rows, cols);
  for (int64_t j = 0; j < cols; ++j)
    for (int64_t i = 0; i < rows; ++i) m(i, j) = u(gen);
  // Copies the lower triangle over the upper after the draws are finished, so the flag does not
  // change the lower triangle or the number of draws. It needs rows equal to cols.
  if (symmetric)
    for (int64_t j = 0; j < cols; ++j)
      for (int64_t i = 0; i < j; ++i) m(i, j) = m(j, i);
  return m;
}

// Plain loops with no library calls, so the references share no code with the products under test.
// With transpose_a the roles of a's rows and columns are exchanged and b is used as it is.
Mat times(const Mat& a, const Mat& b, bool transpose_a = false) {
  const int64_t r = transpose_a ? a.cols() : a.rows(), inner = transpose_a ? a.rows() : a.cols();
  Mat c(r, b.cols());
  for (int64_t i = 0; i < r; ++i)
    for (int64_t j = 0; j < b.cols(); ++j) {
      double s = 0.0;
      for (int64_t k = 0; k < inner; ++k) s += (transpose_a ? a(k, i) : a(i, k)) * b(k, j);
      c(i, j) = s;
    }
  return c;
}

// The tolerance grows with the expected value: 1e-10 at an expected 3 allows 4e-10. A failed
// ASSERT leaves this helper only, and the calling test goes on. Positions in the message count
// from 1.
void expect_matrix_near(const Mat& got, const Mat& expected, double tolerance, const std::string& what) {
  ASSERT_EQ(got.rows(), expected.rows()) << what;
  ASSERT_EQ(got.cols(), expected.cols()) << what;
  for (int64_t j = 0; j < got.cols(); ++j)
    for (int64_t i = 0; i < got.rows(); ++i)
      ASSERT_NEAR(got(i, j), expected(i, j), tolerance * (1.0 + std::fabs(expected(i, j))))
          << what << " (" << i + 1 << ", " << j + 1 << ")";
}

// APY blocks of nc core and ny non-core animals in a random order, and the same
// inverse as a dense matrix in the caller's order.
struct ApyBlocks {
  apy_structure apy;
  Mat apy_order;  // the assembled blocks, APY order
  Mat dense;      // caller's order
};
// iperm gives, for each APY position, the caller's number of that animal, counted from 1; the core
// takes the first nc positions. With iperm[0] = 5, APY row 0 is row 4 of the dense matrix. ny may
// be 0, which gives a core-only inverse.
ApyBlocks apy_blocks(int64_t nc, int64_t ny, uint64_t seed) {
  ApyBlocks k;
  const int64_t n = nc + ny;
  std::mt19937_64 gen(seed);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  auto& a = k.apy;
  a.nGen = static_cast<int32_t>(n);
  a.nCore = static_cast<int32_t>(nc);
  a.nYoung = static_cast<int32_t>(ny);
  std::vector<int32_t> iperm(static_cast<size_t>(n));
  std::iota(iperm.begin(), iperm.end(), 1);
  std::shuffle(iperm.begin(), iperm.end(), gen);
  a.iperm = iperm;
  a.Gpp = random_matrix(nc, nc, seed + 1, true);
  a.Gpy.allocate(nc, ny);
  std::vector<double> gyy(static_cast<size_t>(ny));
  for (double& v : gyy) v = 1.5 + u(gen);
  a.Gyy = gyy;
  k.apy_order = Mat(n, n);
  for (int64_t i = 0; i < nc; ++i) {
    for (int64_t j = 0; j < nc; ++j) k.apy_order(i, j) = (*a.Gpp)(i, j);
    // One draw fills the stored block and both mirrored halves of the assembled matrix, keeping it
    // symmetric.
    for (int64_t j = 0; j < ny; ++j) k.apy_order(i, nc + j) = k.apy_order(nc + j, i) = a.Gpy.ref()(i, j) = u(gen);
  }
  // Only the diagonal is set between non-core animals; the remaining elements stay zero, as this
  // form of the inverse stores nothing for them.
  for (int64_t j = 0; j < ny; ++j) k.apy_order(nc + j, nc + j) = gyy[static_cast<size_t>(j)];
  k.dense = Mat(n, n);
  for (int64_t i = 0; i < n; ++i)
    for (int64_t j = 0; j < n; ++j) k.dense(iperm[i] - 1, iperm[j] - 1) = k.apy_order(i, j);
  return k;
}

TEST(ApyGiTimesQ, BlocksTimesRowsInApyOrder) {
  ApyBlocks k = apy_blocks(7, 13, 5);
  const Mat B = random_matrix(20, 3, 9);
  Mat T(20, 3);  // B's rows in APY order
  for (int64_t i = 0; i < 20; ++i)
    for (int64_t j = 0; j < 3; ++j) T(i, j) = B((*k.apy.iperm)[i] - 1, j);
  // Formed from B's rows in APY order and not permuted back: ApyGi_times_Q leaves its result in
  // APY order even when it reorders B itself, and a caller who wants its own order must undo that.
  Mat expected = times(k.apy_order, T);
  for (int64_t j = 0; j < 3; ++j)
    for (int64_t i = 0; i < 20; ++i) expected(i, j) *= -0.5;
  // The 99 must vanish, since the product replaces C and does not add to it.
  Mat C(20, 3, 99.0);
  ApyGi_times_Q(C, -0.5, k.apy, B);
  expect_matrix_near(C, expected, 1e-13, "reordered");
  // Without the reorder B is taken as it stands; no non-core animals is accepted.
  ApyGi_times_Q(C, -0.5, k.apy, T, false);
  expect_matrix_near(C, expected, 1e-13, "in APY order");
  ApyBlocks core = apy_blocks(4, 0, 6);
  const Mat b4 = random_matrix(4, 2, 10);
  Mat c4(4, 2);
  ApyGi_times_Q(c4, 1.0, core.apy, b4, false);
  expect_matrix_near(c4, times(core.apy_order, b4), 1e-13, "core only");
  // The same cleared block gives two different stops, depending on the last argument: by default
  // the message names Gpy, with false it says that blocks or matrices do not fit.
  k.apy.Gpy.clear();
  EXPECT_EQ(test::expect_stop([&] { ApyGi_times_Q(C, 1.0, k.apy, B); }),
            " ERROR: ApyGi_times_Q() Gpy is not associated.\n");
  EXPECT_EQ(test::expect_stop([&] { ApyGi_times_Q(C, 1.0, k.apy, B, true, false); }),
            " ERROR: ApyGi_times_Q() APY blocks or matrices do not fit\n");
}

// In a folder of its own: the components' factorization writes its ordering file.
class A22InverseQ2Products : public test::InTempFolder {
 protected:
  void SetUp() override {
    // The base class has to enter the temporary folder first, because get_a22_inverse_components
    // below writes a file there. TearDown goes the other way round, with the folder last.
    test::InTempFolder::SetUp();
    refs = a22_references();
    const Mat& p = refs.at("pedigree");
    for (int64_t a = 0; a < p.rows(); ++a) {
      ped.push_back(static_cast<int32_t>(p(a, 0)));
      ped.push_back(static_cast<int32_t>(p(a, 1)));
    }
    // The reference file holds every block as doubles, so the animal codes are converted back to
    // integers here and for the pedigree above.
    for (double g : refs.at("v_gen60").values()) gen60.push_back(static_cast<int32_t>(g));
    test::capture_stdout([&] { get_a22_inverse_components(gen60, ped, refs.at("v_F").values(), c); });
  }
  void TearDown() override {
    reset_genomic_a22i_components();
    test::InTempFolder::TearDown();
  }
  std::map<std::string, Mat> refs;
  std::vector<int32_t> ped, gen60;
  A22INV_COMPONENTS c;
};

TEST_F(A22InverseQ2Products, ElementsAndColumnsEqualTheInverseOfA22) {
  const Mat& inv = refs.at("A22i60");
  ASSERT_EQ(inv.rows(), 60);
  ASSERT_GT(c.Ai11f.n, 0);
  auto& lib = genomic_a22i_components();
  // get_a22inverse_element takes no components and reads this shared set, so it must be filled
  // first. These are copies, leaving c usable for the other calls; TearDown resets the shared set.
  lib.Ai11f = c.Ai11f;
  lib.Ai21 = c.Ai21;
  lib.Ai22 = c.Ai22;
  lib.iperm = c.iperm;
  Mat from(60, 60), own(60, 60), columns(60, 60);
  for (int32_t i = 1; i <= 60; ++i)
    for (int32_t j = 1; j <= 60; ++j) {
      // The functions count from 1 and the matrix from 0. The element is stored at (j, i), which
      // is sound because the inverse is symmetric, and the comparison then also covers that
      // symmetry.
      from(j - 1, i - 1) = get_a22inverse_element_from(i, j, c.Ai11f, c.Ai21, c.Ai22, c.iperm);
      own(j - 1, i - 1) = get_a22inverse_element(i, j);
    }
  Mat eye(60, 60);
  for (int64_t i = 0; i < 60; ++i) eye(i, i) = 1.0;
  // Multiplying by the identity yields the inverse itself, column by column. The function adds to
  // its output, so columns has to start at zero.
  a22ic_times_matrix_add(columns, 1.0, c.Ai11f, c.Ai21, c.Ai22, c.iperm, eye);
  expect_matrix_near(from, inv, 1e-10, "elements from");
  expect_matrix_near(own, inv, 1e-10, "library elements");
  expect_matrix_near(columns, inv, 1e-10, "columns");
  EXPECT_EQ(test::expect_stop([] { get_a22inverse_element(61, 1); }),
            " ERROR: get_a22inverse_element: index outside 1..ng          61           1\n");
}

TEST_F(A22InverseQ2Products, GenomicProductsOnEveryForm) {
  const int64_t n = 60, g = 5;
  const Mat q2 = random_matrix(n, g, 21);
  ApyBlocks k = apy_blocks(15, 45, 8);
  const sparse::densem Gi = dense_record(k.dense), A22i = dense_record(refs.at("A22i60"));
  // The combined matrix Gi - A22i in the caller's order, matching the factors 1 and -1 passed
  // below. Its products by plain loops are the reference for all three forms.
  Mat diff = k.dense;
  for (int64_t j = 0; j < n; ++j)
    for (int64_t i = 0; i < n; ++i) diff(i, j) -= refs.at("A22i60")(i, j);
  const Mat gq_ref = times(diff, q2), qgq_ref = times(q2, gq_ref, true);
  const GiProductForms dense_forms{.Gi = &Gi, .A22i = &A22i};
  const GiProductForms apy_components{
      .apy = &k.apy, .Ai11f = &c.Ai11f, .Ai21 = &c.Ai21, .Ai22 = &c.Ai22, .iperm = c.iperm};
  // Both forms hold the same inverses, so using a dense matrix and its counterpart together would
  // double a term and miss the reference.
  const GiProductForms both_dense_first{&Gi, &k.apy, &A22i, &c.Ai11f, &c.Ai21, &c.Ai22, c.iperm};
  for (const auto& [forms, what] : {std::pair{dense_forms, "dense"},
                                    {apy_components, "apy and components"},
                                    {both_dense_first, "dense before the others"}}) {
    // The 7s must be overwritten. The reference is in the caller's order, so for the APY form the
    // rows must also have been brought back from the order in which ApyGi_times_Q leaves them.
    Mat gq(n, g, 7.0), qgq(g, g, 7.0);
    apy_gi_products(q2, gq, qgq, 1.0, -1.0, forms);
    expect_matrix_near(gq, gq_ref, 1e-10, what);
    expect_matrix_near(qgq, qgq_ref, 1e-10, what);
    for (int64_t i = 0; i < g; ++i)
      for (int64_t j = 0; j < i; ++j) EXPECT_NEAR(qgq(i, j), qgq(j, i), 1e-12) << what;
  }
  // No Gi form: the caller's GQ stands for it unless cleared; three of the four
  // components add nothing.
  const Mat x = random_matrix(n, g, 22);
  Mat gq = x, qgq(g, g);
  apy_gi_products(q2, gq, qgq, 1.0, -0.5, {.Ai11f = &c.Ai11f, .Ai21 = &c.Ai21, .Ai22 = &c.Ai22, .iperm = c.iperm},
                  false);
  // The last argument false keeps the caller's GQ, so the result is x - 0.5 * A22i * q2, and QGQ
  // is built from that sum and not from the A22 term alone.
  Mat expected = times(refs.at("A22i60"), q2);
  for (int64_t j = 0; j < g; ++j)
    for (int64_t i = 0; i < n; ++i) expected(i, j) = x(i, j) - 0.5 * expected(i, j);
  expect_matrix_near(gq, expected, 1e-10, "caller's Gi term");
  expect_matrix_near(qgq, times(q2, expected, true), 1e-10, "caller's Gi term QGQ");
  // Here iperm is left out, so the A22 term is skipped, and without the false argument x is
  // cleared. Nothing remains to add and both results are exactly zero.
  gq = x;
  apy_gi_products(q2, gq, qgq, 1.0, -1.0, {.Ai11f = &c.Ai11f, .Ai21 = &c.Ai21, .Ai22 = &c.Ai22});
  EXPECT_EQ(gq.values(), Mat(n, g).values());
  EXPECT_EQ(qgq.values(), Mat(g, g).values());
}

TEST(GiQ2Products, DebugRowsOnlyBelowTenAnimals) {
  // With Gi = diag(2, 1) and q2 = (1, 0.5), Gi * q2 is (2, 0.5) and the quadratic form 1 * 2 + 0.5
  // * 0.5 = 2.25, the figures expected in the printout.
  const sparse::densem Gi = dense_record(Mat::from_rows({{2, 0}, {0, 1}}));
  const Mat q2 = Mat::from_rows({{1}, {0.5}});
  Mat gq(2, 1), qgq(1, 1);
  const std::string out =
      test::capture_stdout([&] { apy_gi_products(q2, gq, qgq, 1.0, 0.0, {.Gi = &Gi}, std::nullopt, 1); });
  EXPECT_EQ(out.substr(0, 8), "denseGi\n");
  EXPECT_NE(out.find("\ntemporary Gi*Q\n"), std::string::npos);
  // The first match is the heading of the Q2 rows, as the temporary heading ends in Q without the
  // 2. From there to the end the text is compared in full, so nothing may be printed after the
  // last product.
  EXPECT_EQ(out.substr(out.find("Q2\n")),
            "Q2\n  1.00000\n  0.50000\nGimA22i*Q2\n  2.00000\n  0.50000\nQ2*GimA22i*Q2\n  2.25000\n");
  // Ten animals is the first order at which the debug rows are left out, even with the debug
  // argument at 1.
  const sparse::densem Gi10 = dense_record(random_matrix(10, 10, 4, true));
  Mat q10(10, 1, 1.0), gq10(10, 1), qgq1(1, 1);
  EXPECT_EQ(
      test::capture_stdout([&] { apy_gi_products(q10, gq10, qgq1, 1.0, 0.0, {.Gi = &Gi10}, std::nullopt, 1); }),
      "");
  // With no group columns nothing is printed either, although two animals are below the limit.
  Mat none(2, 0), qgq0(0, 0);
  EXPECT_EQ(
      test::capture_stdout([&] { apy_gi_products(none, none, qgq0, 1.0, 0.0, {.Gi = &Gi}, std::nullopt, 1); }), "");
}

}  // namespace
}  // namespace orvex::genomic
