// A-inverse from a pedigree file against numpy's inverse of A (plain and with
// metafounders), the factors of every type as one table, groups and their
// sigmainv block, the statuses, and lines refused one by one.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <utility>

#include "../common/stop_capture.h"
#include "../common/temp_dir.h"
#include "runtime/big_alloc.h"
#include "singlestep/ainverse_from_pedigree.h"

namespace orvex::singlestep {
namespace {

using Elements = std::map<std::pair<int32_t, int32_t>, double>;

// Gathers what one build leaves behind: the matrix, the status and the printed text. The tests
// feed small pedigree texts through build_from_text and read the matrix back through elements_of
// and at, which turn the 1-based sparse rows into a map. The status starts at -1 so that a build
// which never sets it cannot pass for a success.
struct Built {
  sparse::ija ainv;
  int32_t status = -1;
  std::string out;
};

// Writes the text to a file in a temporary directory, because the routine under test reads from a
// path. Level defaults to 1, which prints the progress lines; tests that want just the matrix pass
// 0.
Built build_from_text(const std::string& text, int32_t type, const metafounders_info* mf = nullptr,
                      std::optional<runtime::MatrixRef<const double>> sigma = std::nullopt, int32_t level = 1) {
  test::TempDir dir;
  const std::string path = dir.file("ped.txt");
  // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
  // file before the build opens it.
  std::ofstream(path) << text;
  Built b;
  b.out =
      test::capture_stdout([&] { ainverse_from_pedigree_file(path, type, b.ainv, b.status, mf, sigma, level); });
  return b;
}

// Gives an empty string when the file cannot be opened. A build from that text ends in a nonzero
// status, so missing test data shows up in the status check.
std::string read_file(const std::string& path) {
  std::ifstream f(path);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

// Every row starts with its diagonal and its other columns ascend.
Elements elements_of(const sparse::ija& A) {
  // The values in ia and ja count from 1 while the vectors count from 0, hence the - 1 at each
  // access. Row r covers k from ia[r - 1] to ia[r] - 1; with ia = {1, 3, ...} row 1 is ja[0] and
  // ja[1].
  Elements e;
  for (int32_t r = 1; r <= A.n; ++r) {
    const int32_t b = A.ia[static_cast<size_t>(r - 1)], end = A.ia[static_cast<size_t>(r)];
    EXPECT_LT(b, end) << "row " << r;
    // EXPECT_LT records the failure but does not stop, so an empty row has to be left here before
    // its diagonal is read.
    if (b >= end) continue;
    EXPECT_EQ(A.ja[static_cast<size_t>(b - 1)], r) << "row " << r;
    for (int32_t k = b; k < end; ++k) {
      const int32_t c = A.ja[static_cast<size_t>(k - 1)];
      // The first comparison is with the diagonal itself, so the other columns of a row must be
      // greater than r. The matrix holds the upper triangle only.
      if (k > b) {
        EXPECT_GT(c, A.ja[static_cast<size_t>(k - 2)]) << "row " << r;
      }
      e[{r, c}] = A.a[static_cast<size_t>(k - 1)];
    }
  }
  return e;
}

// An element that is not stored gives NaN, which fails a near or equal check, so a missing element
// is not mistaken for a zero. Callers must ask with i <= j, since the lower triangle is not
// stored.
double at(const Elements& e, int32_t i, int32_t j) {
  const auto it = e.find({i, j});
  return it == e.end() ? std::nan("") : it->second;
}

// Built elements against an upper triangle "i j value" of numpy's inverse; the
// factor 4/3 enters in single precision (relative error 2.5e-8), hence 1e-7.
void expect_matches_reference(const sparse::ija& A, const std::string& reference_file) {
  const Elements got = elements_of(A);
  std::ifstream f(reference_file);
  ASSERT_TRUE(f) << reference_file;
  Elements ref;
  int32_t i = 0, j = 0;
  double v = 0.0;
  while (f >> i >> j >> v) ref[{i, j}] = v;
  ASSERT_FALSE(ref.empty());
  // The tolerance is relative above 1 and absolute below it: a value of 8 may be off by 8e-7, a
  // value of 0.01 by 1e-7.
  for (const auto& [k, value] : ref)
    EXPECT_NEAR(at(got, k.first, k.second), value, 1e-7 * std::max(1.0, std::abs(value)))
        << k.first << " " << k.second;
  // The other direction: an element that was built but is absent from the reference must be zero
  // up to rounding. Without this pass, extra elements would go unnoticed.
  for (const auto& [k, value] : got) {
    if (!ref.count(k)) {
      EXPECT_NEAR(value, 0.0, 1e-7) << k.first << " " << k.second;
    }
  }
}

TEST(AinverseFromPedigree, ThousandAnimalsEqualNumpyInverse) {
  const std::string data = std::string(ORVEX_TEST_DATA) + "/ainverse/";
  Built b = build_from_text(read_file(data + "pedigree_1000.txt"), 3, nullptr, std::nullopt, 0);
  ASSERT_EQ(b.status, 0);
  EXPECT_EQ(b.out, "");
  EXPECT_EQ(b.ainv.n, 1000);
  EXPECT_TRUE(b.ainv.rows_sorted);
  expect_matches_reference(b.ainv, data + "ainv_1000_upper.txt");
}

TEST(AinverseFromPedigree, MetafoundersEqualNumpyInverse) {
  const std::string data = std::string(ORVEX_TEST_DATA) + "/ainverse/";
  metafounders_info mf;
  mf.nmf = 2;
  mf.offset = 30;
  mf.gammai = runtime::Matrix<double>(2, 2);
  // Indexed by code, so 33 entries cover 0 to 32. With offset 30 and two metafounders, their codes
  // are 31 and 32, which is also why the built matrix has 32 rows.
  mf.D.assign(33, 0.0);
  std::ifstream in(data + "meta_inputs.txt");
  // The input file starts with the four elements of gammai. The pairs of code and value after them
  // run to the end of the file, so this loop must take exactly four.
  for (int k = 0; k < 4; ++k) in >> mf.gammai.data()[k];
  int32_t code = 0;
  double d = 0.0;
  while (in >> code >> d) mf.D[static_cast<size_t>(code)] = d;
  Built b = build_from_text(read_file(data + "pedigree_meta.txt"), 14, &mf, std::nullopt, 0);
  ASSERT_EQ(b.status, 0);
  EXPECT_EQ(b.ainv.n, 32);
  expect_matches_reference(b.ainv, data + "meta_ainv_upper.txt");

  // Codes the record does not cover are refused, and so is a missing record.
  mf.offset = 31;
  EXPECT_EQ(build_from_text(read_file(data + "pedigree_meta.txt"), 14, &mf, std::nullopt, 0).status,
            kAinvBadMetafounders);
  EXPECT_EQ(build_from_text(read_file(data + "pedigree_meta.txt"), 14, nullptr).status, kAinvNoMetafounders);
}

// Each animal adds its factor times the products of its weights, 1 for itself and minus the share
// for each parent. In the founder trio animal 3 has factor 2, so each parent gets 1 + 0.25 * 2 =
// 1.5, the parent pair 0.5 and each parent with animal 3 gets -1.
TEST(AinverseFromPedigree, FactorsOfEveryType) {
  const double third4 = 1.3333333730697632;  // 4/3 in single precision
  const double p = 0.367000013589859;
  struct Element {
    int32_t i, j;
    double value;
  };
  struct Case {
    const char* name;
    int32_t type;
    const char* text;
    std::vector<Element> expected;
  };
  // This is 16/11 in single precision: with shares of 1/2 for the sire and 1/4 for the maternal
  // grandsire, the factor is 1 / (1 - 1/4 - 1/16).
  const double s11 = 1.454545497894287;
  // Factors for both parents, the first only and the second only: 1 / (1 - p * p - 0.25), 1 / (1 -
  // p * p) and 1 / 0.75. They are carried in double precision, unlike third4.
  const double b1 = 1.6251944402281842, b2 = 1.1556538764994289, b3 = 1.3333333333333333;
  // The fourth column changes meaning with the type. In type 5 it is the factor in thousandths,
  // 1333 giving 1.333; in type 4 it picks from a list, 1 for 2, 2 for 4/3 and 3 for 1. In type 12,
  // 1500 gives 1.5, while 0 leaves the factor to the known parents: 2 for animal 4 with both, 4/3
  // for animal 5 with one.
  const Case cases[] = {
      {"founder trio",
       3,
       "1 0 0\n2 0 0\n3 1 2\n",
       {{3, 3, 2.0}, {1, 1, 1.5}, {2, 2, 1.5}, {1, 2, 0.5}, {1, 3, -1.0}, {2, 3, -1.0}}},
      {"unknown sire", 3, "1 0 0\n2 0 1\n", {{2, 2, third4}, {1, 2, -0.5 * third4}, {1, 1, 1.0 + 0.25 * third4}}},
      {"sire and maternal grandsire",
       6,
       "1 0 0\n2 0 0\n3 1 2\n",
       {{3, 3, s11}, {1, 2, s11 * 0.125}, {1, 3, -0.5 * s11}, {2, 3, -0.25 * s11}, {1, 1, 1.0 + 0.25 * s11}}},
      {"groups by factor value", 5, "1 0 0 2000\n2 0 0 1333\n", {{1, 1, 2.0}, {2, 2, 1.3329999446868896}}},
      {"groups by factor position",
       4,
       "1 0 0 3\n2 0 0 3\n3 1 2 1\n4 0 2 2\n",
       {{3, 3, 2.0}, {4, 4, third4}, {1, 1, 1.5}, {2, 2, 1.0 + 0.5 + 0.25 * third4}}},
      {"honeybees",
       11,
       "1 0 0\n2 0 0\n3 1 2\n4 1 0\n5 0 2\n",
       {{3, 3, b1},
        {4, 4, b2},
        {5, 5, b3},
        {1, 3, -p * b1},
        {1, 1, 1.0 + p * p * (b1 + b2)},
        {1, 2, 0.5 * p * b1}}},
      {"honeybees with inbreeding",
       12,
       "1 0 0 0\n2 0 0 0\n3 1 2 1500\n4 1 2 0\n5 1 0 0\n",
       {{1, 1, p * p * (1.5 + 2.0 + third4)},
        {2, 2, 0.25 * (1.5 + 2.0)},
        {3, 3, 1.5},
        {4, 4, 2.0},
        {5, 5, third4},
        {1, 3, -p * 1.5}}},
  };
  for (const Case& c : cases) {
    Built b = build_from_text(c.text, c.type, nullptr, std::nullopt, 0);
    ASSERT_EQ(b.status, 0) << c.name;
    const Elements e = elements_of(b.ainv);
    // Only the listed elements are compared, to within a few units in the last place. An element
    // missing from the matrix comes back as NaN and fails.
    for (const Element& x : c.expected) EXPECT_DOUBLE_EQ(at(e, x.i, x.j), x.value) << c.name << " " << x.i << x.j;
  }
  // The honeybee type shows its parameter, weights and factors.
  const Built bees = build_from_text("1 0 0\n", 11, nullptr, std::nullopt, 0);
  // These lines appear even at level 0, unlike the progress lines. The weights are those of the
  // animal, 1, and its two parents, -p and -0.5.
  EXPECT_EQ(
      bees.out,
      " P:   0.367000013589859     \n"
      " W:    1.00000000000000      -0.367000013589859      -0.500000000000000     \n"
      " Dinv:    1.62519444022818        1.15565387649943        1.33333333333333        1.00000000000000     \n");
}

// Animals 1 to 20 have groups 101 to 105 as parents, and later ones have earlier animals. The
// remainder by i - 1 plus 1 stays within 1 to i - 1: animal 21 gets sire 147 % 20 + 1 = 8 and dam
// 63 % 20 + 1 = 4.
std::string pedigree_with_groups() {
  std::string t;
  for (int i = 1; i <= 100; ++i) {
    const int s = i <= 20 ? 101 + i % 5 : (i * 7) % (i - 1) + 1;
    const int d = i <= 20 ? 101 + (i + 1) % 5 : (i * 3) % (i - 1) + 1;
    // The fourth column is a factor, never a code.
    t += std::to_string(i) + " " + std::to_string(s) + " " + std::to_string(d) + " 9999\n";
  }
  return t;
}

TEST(AinverseFromPedigree, GroupsAndSigmainv) {
  const std::string text = pedigree_with_groups();
  const Built plain = build_from_text(text, 5);
  ASSERT_EQ(plain.status, 0);
  // The elapsed times vary from run to run, so they are masked and the rest of the text can be
  // compared whole. The 525 slots in it are five for each of the 105 codes.
  std::string masked = std::regex_replace(plain.out, std::regex("= [0-9.]+ sec"), "= T sec");
  EXPECT_EQ(masked,
            " pre-reading the pedigree file\n"
            " number of pedigree lines:   100\n"
            " elapsed time = T sec.\n"
            " allocated hash table: 525\n"
            " allocated hash size:  .00 GB\n"
            " reading the file and computing A-inverse\n"
            "number of pedigree entries: 100\n"
            "maximum pedigree code:      105\n"
            "possible number of UPGs:    5\n"
            " elapsed time = T sec.\n"
            "converting hash to ija\n"
            " elapsed time = T sec.\n"
            "sorting indix\n"
            " elapsed time = T sec.\n");
  EXPECT_EQ(plain.ainv.n, 105);

  runtime::Matrix<double> sigma(5, 5);
  for (int i = 0; i < 5; ++i)
    for (int j = 0; j < 5; ++j) sigma(i, j) = i == j ? 2.0 : 0.25 * (i + j);
  const Built with = build_from_text(text, 5, nullptr, runtime::MatrixRef<const double>(sigma.ref()));
  ASSERT_EQ(with.status, 0);
  EXPECT_NE(with.out.find("adding sigmainv to A-inverse\nSigma inv:\n"), std::string::npos);
  const Elements a = elements_of(plain.ainv), b = elements_of(with.ainv);
  // Group i sits in row 100 + i. What the second build has more than the first must equal sigma; a
  // pair of groups without an element in the plain matrix counts as 0 there, since at would give
  // NaN.
  for (int i = 1; i <= 5; ++i)
    for (int j = i; j <= 5; ++j)
      EXPECT_DOUBLE_EQ(
          at(b, 100 + i, 100 + j) - (std::isnan(at(a, 100 + i, 100 + j)) ? 0.0 : at(a, 100 + i, 100 + j)),
          sigma(i - 1, j - 1));
  EXPECT_DOUBLE_EQ(at(b, 1, 1), at(a, 1, 1));

  // Five groups need a 5 x 5 block. A block with the right number of rows but one column is
  // refused, and no matrix is built.
  runtime::Matrix<double> narrow(5, 1);
  const Built wrong = build_from_text(text, 5, nullptr, runtime::MatrixRef<const double>(narrow.ref()));
  EXPECT_EQ(wrong.status, kAinvSigmaShape);
  EXPECT_FALSE(wrong.ainv.allocated());
}

TEST(AinverseFromPedigree, Statuses) {
  Built unknown = build_from_text("1 0 0\n2 0 1\n", 7);
  EXPECT_EQ(unknown.status, kAinvUnknownType);
  // rfind with position 0 tests for a prefix. The pedigree is therefore already being read when
  // the unknown type is reported.
  EXPECT_EQ(unknown.out.rfind(" pre-reading the pedigree file\n", 0), 0u);
  EXPECT_NE(unknown.out.find("ERROR: Unknown effect type\n"), std::string::npos);

  Built meta = build_from_text("1 0 0\n", 14);
  EXPECT_EQ(meta.status, kAinvNoMetafounders);
  EXPECT_NE(meta.out.find("ERROR: metafounders_info not supplied\n"), std::string::npos);

  test::TempDir dir;
  Built missing;
  // Calls the routine directly, because build_from_text would create the file. The output is
  // compared whole, so not even the pre-reading line may come before the error.
  missing.out = test::capture_stdout(
      [&] { ainverse_from_pedigree_file(dir.file("absent.txt"), 3, missing.ainv, missing.status); });
  EXPECT_EQ(missing.status, kAinvFileNotFound);
  EXPECT_EQ(missing.out, "ERROR: file not found\n");
}

// Each line is read by itself: a faulty line is refused with its number and
// the caller's matrix is left as it was, never filled from the next line.
TEST(AinverseFromPedigree, FaultyLinesRefused) {
  struct Case {
    int32_t type;
    const char* text;
    const char* message;
  };
  const Case cases[] = {
      {3, "1 0 0\n2 1\n3 1 2\n", "ERROR: pedigree line 2: fewer integers than the type reads\n"},
      {5, "1 0 0 1000\n2 0 0\n3 1 2 1000\n", "ERROR: pedigree line 2: fewer integers than the type reads\n"},
      {3, "1 0 0\n2 x 0\n", "ERROR: pedigree line 2: a value that is not an integer code\n"},
      {3, "1 0 0\n2 0 1.5\n", "ERROR: pedigree line 2: a value that is not an integer code\n"},
      {3, "1 0 0\n\n3 0 -2\n", "ERROR: pedigree line 3: a negative code\n"},
      {12, "1 0 0 -5\n", "ERROR: pedigree line 1: a negative code\n"},
      {3, "1 0 0\n0 1 0\n", "ERROR: pedigree line 2: animal code 0\n"},
      {4, "1 0 0 1\n2 0 0 5\n", "ERROR: pedigree line 2: fourth column outside 1..4\n"},
      {4, "1 0 0 0\n", "ERROR: pedigree line 1: fourth column outside 1..4\n"},
      {3, "", "ERROR: no pedigree lines\n"},
  };
  for (const Case& c : cases) {
    test::TempDir dir;
    const std::string path = dir.file("ped.txt");
    std::ofstream(path) << c.text;
    sparse::ija ainv;
    // Marker values and not a usable matrix. After the refusal they must still be there, which
    // shows that the output was not cleared or partly filled.
    ainv.n = 7;
    ainv.ia = {1, 2};
    int32_t status = 0;
    const std::string out = test::capture_stdout([&] { ainverse_from_pedigree_file(path, c.type, ainv, status); });
    EXPECT_EQ(status, kAinvBadFile) << c.text;
    EXPECT_NE(out.find(c.message), std::string::npos) << out;
    EXPECT_EQ(ainv.n, 7);
    EXPECT_EQ(ainv.ia.size(), 2u);
    // The same refusal at level 0 must be silent, so callers at that level have only the status to
    // go by.
    const std::string quiet = test::capture_stdout(
        [&] { ainverse_from_pedigree_file(path, c.type, ainv, status, nullptr, std::nullopt, 0); });
    EXPECT_EQ(quiet, "");
  }
}

// Five slots per code in 64 bits: a code of 500 million asks 2.5 billion slots
// (past 2^31), refused before anything is sized when they exceed the memory.
TEST(AinverseFromPedigree, HashSizeInSixtyFourBits) {
  // The limit is set to 1 GiB so that the result does not depend on the machine: 2.5 billion slots
  // would not fit even at one byte each. In 32 bits the count would wrap to -1794967296 and slip
  // under a size check.
  runtime::memory_limit_state().override_bytes = int64_t{1} << 30;
  const Built big = build_from_text("1 0 0\n500000000 0 1\n", 3);
  // The limit is process-wide, so it is lifted as soon as the build is done; otherwise later tests
  // would run under it.
  runtime::reset_memory_limit_state();
  EXPECT_EQ(big.status, kAinvBadFile);
  EXPECT_NE(big.out.find("ERROR: hash table too large for the memory, slots: 2500000000\n"), std::string::npos)
      << big.out;
  EXPECT_FALSE(big.ainv.allocated());
}

}  // namespace
}  // namespace orvex::singlestep
