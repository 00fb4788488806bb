// The G phases of the genomic set-up driven end to end on a generated data set
// (2,000 animals, 300 genotyped, 2,000 markers): the matrices the runs save
// are compared with numpy's G, tuning, blending, gamma and delta
// (tools/make_setup_g_reference.py, kept in tests/data/setup_g), the binary
// layouts byte by byte, and the screen lines that mark each step; then the
// inverses the later phases make of the same G (dense and APY blocks)
// against numpy's.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "../common/run_program.h"
#include "../common/temp_dir.h"
#include "../common/test_files.h"
#include "setup_g_test_util.h"

namespace orvex::genomic {
namespace {

using testing::kSetupGGenotyped;
constexpr int32_t kSetupGN = kSetupGGenotyped;

// label -> values of a reference file.
std::map<std::string, std::vector<double>> setup_g_reference(const std::string& name) {
  std::ifstream in(std::string(ORVEX_TEST_DATA) + "/setup_g/" + name);
  std::map<std::string, std::vector<double>> r;
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream words(line);
    std::string label;
    words >> label;
    for (double v; words >> v;) r[label].push_back(v);
  }
  return r;
}

// The fixed vectors of the reference products (genotype index i from 1).
std::vector<double> setup_g_u1() {
  std::vector<double> u(kSetupGN);
  for (int32_t i = 1; i <= kSetupGN; ++i) u[static_cast<size_t>(i - 1)] = ((i * 37) % 17) / 16.0 - 0.5;
  return u;
}
std::vector<double> setup_g_u2() {
  std::vector<double> u(kSetupGN);
  for (int32_t i = 1; i <= kSetupGN; ++i) u[static_cast<size_t>(i - 1)] = ((i * 11) % 13) / 12.0 - 0.25;
  return u;
}

// A full matrix, column-major, order kSetupGN.
using SetupGMatrix = std::vector<double>;

int32_t setup_g_int(const std::string& bytes, size_t at) {
  int32_t v;
  std::memcpy(&v, bytes.data() + at, 4);
  return v;
}
double setup_g_real(const std::string& bytes, size_t at) {
  double v;
  std::memcpy(&v, bytes.data() + at, 8);
  return v;
}

// A dense binary file of sequential records: the 74-byte header (tag, order,
// five reals, five integers 0) and one record of the matrix by columns. The
// five reals are 1.0, or returned in `extra` when it is given.
SetupGMatrix setup_g_dense_file(const std::string& bytes, const std::string& tag,
                                std::vector<double>* extra = nullptr) {
  const size_t values = static_cast<size_t>(kSetupGN) * kSetupGN * 8;
  EXPECT_EQ(bytes.size(), 4 + 74 + 4 + 4 + values + 4);
  if (bytes.size() != 4 + 74 + 4 + 4 + values + 4) return {};
  EXPECT_EQ(setup_g_int(bytes, 0), 74);
  EXPECT_EQ(bytes.substr(4, 10), tag);
  EXPECT_EQ(setup_g_int(bytes, 14), kSetupGN);
  for (int k = 0; k < 5; ++k) {
    if (extra) extra->push_back(setup_g_real(bytes, 18 + 8 * k));
    else EXPECT_EQ(setup_g_real(bytes, 18 + 8 * k), 1.0);
  }
  for (int k = 0; k < 5; ++k) EXPECT_EQ(setup_g_int(bytes, 58 + 4 * k), 0);
  EXPECT_EQ(setup_g_int(bytes, 78), 74);
  EXPECT_EQ(static_cast<size_t>(setup_g_int(bytes, 82)), values);
  EXPECT_EQ(static_cast<size_t>(setup_g_int(bytes, 86 + values)), values);
  SetupGMatrix m(static_cast<size_t>(kSetupGN) * kSetupGN);
  std::memcpy(m.data(), bytes.data() + 86, values);
  return m;
}

// Binary ijval triplets, one 16-byte record per element with i <= j; the
// matrix is filled symmetrically and `count` returns the records.
SetupGMatrix setup_g_triplets(const std::string& bytes, size_t& count) {
  SetupGMatrix m(static_cast<size_t>(kSetupGN) * kSetupGN, 0.0);
  EXPECT_EQ(bytes.size() % 24, 0u);
  count = bytes.size() / 24;
  for (size_t r = 0; r < count; ++r) {
    const size_t at = r * 24;
    EXPECT_EQ(setup_g_int(bytes, at), 16);
    EXPECT_EQ(setup_g_int(bytes, at + 20), 16);
    const int32_t i = setup_g_int(bytes, at + 4), j = setup_g_int(bytes, at + 8);
    EXPECT_TRUE(i >= 1 && i <= j && j <= kSetupGN) << i << " " << j;
    if (!(i >= 1 && i <= j && j <= kSetupGN)) break;
    const double v = setup_g_real(bytes, at + 12);
    m[static_cast<size_t>(i - 1) + static_cast<size_t>(j - 1) * kSetupGN] = v;
    m[static_cast<size_t>(j - 1) + static_cast<size_t>(i - 1) * kSetupGN] = v;
  }
  return m;
}

double setup_g_quadratic(const SetupGMatrix& m, const std::vector<double>& u) {
  double s = 0;
  for (int32_t j = 0; j < kSetupGN; ++j)
    for (int32_t i = 0; i < kSetupGN; ++i)
      s += u[static_cast<size_t>(i)] * m[i + static_cast<size_t>(j) * kSetupGN] * u[j];
  return s;
}
std::vector<double> setup_g_product(const SetupGMatrix& m, const std::vector<double>& u) {
  std::vector<double> y(kSetupGN, 0.0);
  for (int32_t j = 0; j < kSetupGN; ++j)
    for (int32_t i = 0; i < kSetupGN; ++i)
      y[static_cast<size_t>(i)] += m[i + static_cast<size_t>(j) * kSetupGN] * u[j];
  return y;
}
double setup_g_sum(const SetupGMatrix& m) {
  double s = 0;
  for (const double v : m) s += v;
  return s;
}
double setup_g_trace(const SetupGMatrix& m) {
  double s = 0;
  for (int32_t i = 0; i < kSetupGN; ++i) s += m[static_cast<size_t>(i) * (kSetupGN + 1)];
  return s;
}

void setup_g_expect_near(const std::vector<double>& got, const std::vector<double>& want, double tol,
                         const std::string& what) {
  ASSERT_EQ(got.size(), want.size()) << what;
  for (size_t k = 0; k < got.size(); ++k) EXPECT_NEAR(got[k], want[k], tol) << what << " " << k;
}

size_t setup_g_count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1)) ++n;
  return n;
}

class SetupGRun : public ::testing::Test {
 protected:
  void SetUp() override { testing::write_setup_g_data(dir_.path()); }
  void par(const std::string& options) {
    test::write_file(dir_.file("par"), "OPTION SNP_file snp.txt xref.txt\nOPTION no_quality_control\n" + options);
  }
  test::RunResult drive() {
    return test::run_program(ORVEX_SETUP_DRIVER, {"par", "ped.txt", "--team", "2"}, dir_.path());
  }
  std::string bytes(const std::string& name) { return test::read_file(dir_.file(name)); }
  bool exists(const std::string& name) { return std::ifstream(dir_.file(name)).good(); }

  test::TempDir dir_{"orvex_setup_g_"};
};

// Tuned first by method 2, blended 0.95 G + 0.05 A22, gamma 0.01 and delta
// 0.002: every stage saved in its layout, the final G with its tag, the three
// diagonal files, GmA22 and its statistic.
TEST_F(SetupGRun, DenseGEveryStageAgainstNumpy) {
  par("OPTION SaveG all\nOPTION saveDiagG\nOPTION saveDiagGRen\nOPTION saveDiagGOrig\n"
      "OPTION GammaDelta 0.01 0.002\nOPTION SaveGmA22\nOPTION SaveGmA22stat\nOPTION GmA22_eigen\n");
  const test::RunResult r = drive();
  ASSERT_EQ(r.status, 0) << r.out;
  auto ref = setup_g_reference("dense.txt");
  for (const char* file : {"G_eigenvalues", "A22_eigenvalues", "GmA22_eigenvalues"})
    EXPECT_TRUE(exists(file)) << file;
  const std::vector<double> u1 = setup_g_u1(), u2 = setup_g_u2();

  struct Stage {
    const char* file;
    const char* announce;
    bool triplets;
  };
  const Stage stages[] = {{"Gini", " Saving G in file: \"Gini\"\n", false},
                          {"G_sugest", " Saving G suggested in file: \"G_sugest\"\n", false},
                          {"G_Alpha_Beta", " Saving G in file: \"G_Alpha_Beta\"\n", false},
                          {"G_gamma", " Saving G in file: \"G_gamma\"\n", false},
                          {"G_delta", " Saving G in file: \"G_delta\"\n", true}};
  for (const Stage& s : stages) {
    SCOPED_TRACE(s.file);
    EXPECT_EQ(setup_g_count(r.out, s.announce), 1u) << r.out;
    size_t count = 0;
    const SetupGMatrix m =
        s.triplets ? setup_g_triplets(bytes(s.file), count) : setup_g_dense_file(bytes(s.file), "DUMMY     ");
    if (s.triplets) {
      EXPECT_EQ(count, static_cast<size_t>(kSetupGN) * (kSetupGN + 1) / 2);
    }
    ASSERT_EQ(m.size(), static_cast<size_t>(kSetupGN) * kSetupGN);
    const std::string name = s.file;
    EXPECT_NEAR(setup_g_sum(m), ref[name + "_sum"][0], 1e-8);
    EXPECT_NEAR(setup_g_trace(m), ref[name + "_trace"][0], 1e-8);
    EXPECT_NEAR(setup_g_quadratic(m, u1), ref[name + "_q1"][0], 1e-8);
  }

  const SetupGMatrix g = setup_g_dense_file(bytes("G"), "GMATRIX   ");
  ASSERT_FALSE(g.empty());
  setup_g_expect_near(setup_g_product(g, u1), ref["final_gu1"], 1e-8, "G u1");
  setup_g_expect_near(setup_g_product(g, u2), ref["final_gu2"], 1e-8, "G u2");
  std::vector<double> diag(kSetupGN);
  for (int32_t i = 0; i < kSetupGN; ++i) diag[static_cast<size_t>(i)] = g[static_cast<size_t>(i) * (kSetupGN + 1)];
  setup_g_expect_near(diag, ref["final_diag"], 1e-8, "diagonal");

  // The step lines, in their order.
  const std::string steps[] = {
      " Tuning G prior to blending with A22\n",
      "\n Blend G as alpha*G + beta*A22: (alpha,beta)     0.950     0.050\n",
      "\nAdjust G as G + I gamma      0.010\n",
      "\nAdjust G as G + delta      0.002\n",
      "\n ------------------------------\n  Final Pedigree-Based Matrix \n ------------------------------\n",
      "\n ----------------------\n  Final Genomic Matrix \n ----------------------\n",
      "Diagonals of G printed in file \"DiagGOrig.txt\"\n",
      "Diagonals of G printed in file (binary) \"DiagG\"\n",
      "Diagonals of G printed in file \"DiagGRen.txt\"\n",
      " Saving G in file: \"G\"\n",
      " Creating GmA22\n",
      " Saving GmA22 in file: \"GmA22\"\n",
      "\n * Calculating AvgOffdiag(G-A22)\n"};
  size_t from = 0;
  for (const std::string& s : steps) {
    const size_t at = r.out.find(s, from);
    EXPECT_NE(at, std::string::npos) << s << r.out;
    if (at != std::string::npos) from = at + s.size();
  }

  // "DiagG": kSetupGN records of 12 bytes, position and diagonal.
  const std::string d = bytes("DiagG");
  ASSERT_EQ(d.size(), static_cast<size_t>(kSetupGN) * 20);
  for (int32_t i = 1; i <= kSetupGN; ++i) {
    const size_t at = static_cast<size_t>(i - 1) * 20;
    EXPECT_EQ(setup_g_int(d, at), 12);
    EXPECT_EQ(setup_g_int(d, at + 4), i);
    EXPECT_EQ(setup_g_real(d, at + 8), diag[static_cast<size_t>(i - 1)]);
    EXPECT_EQ(setup_g_int(d, at + 16), 12);
  }
  // "DiagGRen.txt": code and F0.12; "DiagGOrig.txt": original identifier and G0.10.
  std::istringstream ren(bytes("DiagGRen.txt")), orig(bytes("DiagGOrig.txt"));
  std::string line;
  for (int32_t i = 0; i < kSetupGN; ++i) {
    const int32_t code = testing::setup_g_genotyped_code(i);
    const double v = diag[static_cast<size_t>(i)];
    ASSERT_TRUE(std::getline(ren, line));
    const std::string head = std::to_string(code) + " ";
    ASSERT_EQ(line.substr(0, head.size()), head) << line;
    const std::string value = line.substr(head.size());
    EXPECT_EQ(value.size() - value.find('.') - 1, 12u) << line;
    EXPECT_NEAR(std::stod(value), v, 6e-13) << line;
    ASSERT_TRUE(std::getline(orig, line));
    const std::string id = "ID" + std::to_string(code) + " ";
    ASSERT_EQ(line.substr(0, id.size()), id) << line;
    EXPECT_NEAR(std::stod(line.substr(id.size())), v, 1e-9 * std::fabs(v)) << line;
  }
  EXPECT_FALSE(std::getline(ren, line));

  // GmA22 = G - A22 with its tag, and the mean squared off-diagonal difference.
  const SetupGMatrix gma22 = setup_g_dense_file(bytes("GmA22"), "GMA22     ");
  ASSERT_FALSE(gma22.empty());
  const std::vector<double> gm_u1 = setup_g_product(gma22, u1);
  for (int32_t i = 0; i < kSetupGN; ++i)
    EXPECT_NEAR(gm_u1[static_cast<size_t>(i)], ref["final_gu1"][static_cast<size_t>(i)] - ref["a22_u1"][i], 1e-8);
  std::istringstream stat(bytes("GmA22stat"));
  std::string word, last;
  while (stat >> word) last = word;
  EXPECT_NEAR(std::stod(last), ref["gma22_stat"][0], 1e-9 * ref["gma22_stat"][0]) << bytes("GmA22stat");
}

// Blending alone with OPTION tunedG 0: the line that says so and no tuning
// before or after blending.
TEST_F(SetupGRun, TunedG0BlendsWithoutTuning) {
  par("OPTION tunedG 0\nOPTION SaveG\n");
  const test::RunResult r = drive();
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(setup_g_count(r.out, " No tuning before blending\n"), 1u) << r.out;
  EXPECT_EQ(setup_g_count(r.out, "Tuning"), 0u) << r.out;
  EXPECT_EQ(setup_g_count(r.out, " Blend G as alpha*G + beta*A22: (alpha,beta)     0.950     0.050\n"), 1u);
  const SetupGMatrix g = setup_g_dense_file(bytes("G"), "GMATRIX   ");
  ASSERT_FALSE(g.empty());
  setup_g_expect_near(setup_g_product(g, setup_g_u1()), setup_g_reference("dense.txt")["notune_gu1"], 1e-8, "G u1");
}

// AlphaBeta 1 0 asks for no blend: with tuning off the final G is the G made.
TEST_F(SetupGRun, AlphaBetaOneZeroLeavesGUnblended) {
  par("OPTION AlphaBeta 1 0\nOPTION tunedG 0\nOPTION SaveG all\n");
  const test::RunResult r = drive();
  // Centred on 300 animals the G made has rank 299: unblended, the G-inverse
  // that follows refuses it, after G is saved.
  ASSERT_EQ(r.status, 1) << r.out;
  EXPECT_NE(r.out.find(" Creating G-inverse \n Matrix not positive-definte"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("Blend"), std::string::npos) << r.out;
  EXPECT_FALSE(exists("G_Alpha_Beta"));
  const std::string g = bytes("G"), gini = bytes("Gini");
  ASSERT_EQ(g.size(), gini.size());
  EXPECT_EQ(g.substr(4, 10), "GMATRIX   ");
  EXPECT_EQ(g.substr(14), gini.substr(14));
}

// A G read from a file is neither compared with A22, tuned, blended nor
// shifted, and gets no diagonal files; without A22 the average difference is
// skipped with its line.
TEST_F(SetupGRun, GReadFromAFileIsLeftAsRead) {
  par("OPTION SaveG\n");
  ASSERT_EQ(drive().status, 0);
  const std::string saved = bytes("G");
  std::rename(dir_.file("G").c_str(), dir_.file("Gread").c_str());
  par("OPTION ReadG Gread\nOPTION CreateA22 0\nOPTION CreateA22Inverse 0\nOPTION saveDiagG\nOPTION saveDiagGRen\n"
      "OPTION GammaDelta 0.01 0.002\nOPTION SaveGmA22stat\n");
  const test::RunResult r = drive();
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find(" Reading G from file: \"Gread\"\n"), std::string::npos) << r.out;
  for (const char* absent : {"Tuning", "Blend G", "Adjust G", "Final Genomic Matrix", "Final Pedigree-Based Matrix",
                             "Diagonals of G", "Correlation"})
    EXPECT_EQ(r.out.find(absent), std::string::npos) << absent << "\n" << r.out;
  EXPECT_NE(r.out.find("\n* No support to calculate AvgOffdiag(G-A22), just skip.\n"), std::string::npos) << r.out;
  EXPECT_FALSE(exists("DiagG"));
  EXPECT_FALSE(exists("DiagGRen.txt"));
  EXPECT_FALSE(exists("GmA22stat"));
  EXPECT_EQ(bytes("Gread"), saved);
}

// Without G the final pedigree matrix is reported and saved alone.
TEST_F(SetupGRun, A22AloneWithoutG) {
  par("OPTION CreateG 0\nOPTION SaveA22\nOPTION CreateA22Inverse 0\n");
  const test::RunResult r = drive();
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find("\n ------------------------------\n  Final Pedigree-Based Matrix \n"
                       " ------------------------------\n \n Statistic of Rel. Matrix A22\n"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find(" Saving A22 in file: \"A22\"\n"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("Final Genomic Matrix"), std::string::npos);
  EXPECT_EQ(r.out.find("Calculating G"), std::string::npos);
  const SetupGMatrix a = setup_g_dense_file(bytes("A22"), "A22MATRIX ");
  ASSERT_FALSE(a.empty());
  std::vector<double> diag(kSetupGN);
  for (int32_t i = 0; i < kSetupGN; ++i) diag[static_cast<size_t>(i)] = a[static_cast<size_t>(i) * (kSetupGN + 1)];
  setup_g_expect_near(diag, setup_g_reference("dense.txt")["a22_diag"], 1e-12, "A22 diagonal");
  setup_g_expect_near(setup_g_product(a, setup_g_u1()), setup_g_reference("dense.txt")["a22_u1"], 1e-10, "A22 u1");
}

// The APY blocks (type 2, 60 core animals) tuned before or after blending or
// not at all, blended with the partial A22, shifted: the saved sorted
// triplets, the diagonal files and the statistics of the ApyG file against
// numpy's whole matrices.
TEST_F(SetupGRun, ApyBlocksAgainstNumpy) {
  struct Case {
    const char* name;
    const char* options;
    const char* reference;
  };
  const Case cases[] = {
      {"tuned first", "", "apy_tuned_first.txt"},
      {"tuned last with gamma and delta", "OPTION no_tunedG_first\nOPTION GammaDelta 0.01 0.002\nOPTION msg 101\n",
       "apy_tuned_last.txt"},
      {"no tuning", "OPTION tunedG 0\n", "apy_no_tuning.txt"},
  };
  const std::vector<double> u1 = setup_g_u1(), u2 = setup_g_u2();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    par(std::string("OPTION apy 2 3 core.eq.1\nOPTION noA22directinv 1\nOPTION SaveG\nOPTION saveApyG\n"
                    "OPTION saveDiagApyG\nOPTION saveDiagApyGRen\n") +
        c.options);
    const test::RunResult r = test::run_program(
        ORVEX_SETUP_DRIVER, {"par", "ped.txt", "--team", "2", "--program", "tramwixel"}, dir_.path());
    ASSERT_EQ(r.status, 0) << r.out;
    auto ref = setup_g_reference(c.reference);
    EXPECT_NE(r.out.find(" Saving dense APY-G (sorted) in file: \"G\"\n"), std::string::npos) << r.out;

    // Sorted triplets of the stored elements.
    const std::string t = bytes("G");
    ASSERT_EQ(t.size() % 24, 0u);
    double sum = 0, q1 = 0, q2 = 0;
    for (size_t at = 0; at < t.size(); at += 24) {
      ASSERT_EQ(setup_g_int(t, at), 16);
      const int32_t i = setup_g_int(t, at + 4), j = setup_g_int(t, at + 8);
      ASSERT_TRUE(i >= 1 && i <= j && j <= kSetupGN);
      const double v = setup_g_real(t, at + 12);
      sum += v;
      q1 += v * u1[static_cast<size_t>(i - 1)] * u1[static_cast<size_t>(j - 1)];
      q2 += v * u2[static_cast<size_t>(i - 1)] * u2[static_cast<size_t>(j - 1)];
    }
    EXPECT_EQ(static_cast<double>(t.size() / 24), ref["count"][0]);
    EXPECT_NEAR(sum, ref["sum"][0], 1e-8);
    EXPECT_NEAR(q1, ref["q1"][0], 1e-8);
    EXPECT_NEAR(q2, ref["q2"][0], 1e-8);

    // "DiagApyG": nGen records of 12 bytes; "DiagApyGRen.txt": code and F0.12.
    const std::string d = bytes("DiagApyG");
    ASSERT_EQ(d.size(), static_cast<size_t>(kSetupGN) * 20);
    std::istringstream ren(bytes("DiagApyGRen.txt"));
    std::string line;
    for (int32_t i = 1; i <= kSetupGN; ++i) {
      const size_t at = static_cast<size_t>(i - 1) * 20;
      EXPECT_EQ(setup_g_int(d, at), 12);
      EXPECT_EQ(setup_g_int(d, at + 4), i);
      const double v = setup_g_real(d, at + 8);
      EXPECT_NEAR(v, ref["diag"][static_cast<size_t>(i - 1)], 1e-10) << i;
      EXPECT_EQ(setup_g_int(d, at + 16), 12);
      ASSERT_TRUE(std::getline(ren, line));
      const std::string head = std::to_string(testing::setup_g_genotyped_code(i - 1)) + " ";
      ASSERT_EQ(line.substr(0, head.size()), head) << line;
      EXPECT_NEAR(std::stod(line.substr(head.size())), v, 6e-13) << line;
    }

    // The statistics the "ApyG" file ends with (record of six reals): the
    // blocks as they were left, not as they were made.
    const std::string a = bytes("ApyG");
    ASSERT_GE(a.size(), 56u);
    const size_t at = a.size() - 56;
    ASSERT_EQ(setup_g_int(a, at), 48);
    for (int k = 0; k < 6; ++k)
      EXPECT_NEAR(setup_g_real(a, at + 4 + 8 * static_cast<size_t>(k)), ref["scale"][static_cast<size_t>(k)],
                  1e-9 * std::max(1.0, std::fabs(ref["scale"][static_cast<size_t>(k)])))
          << k;

    if (ref.count("before_tuning") != 0) {
      // Right after gamma and delta: sum_all_G as the statistics report
      // prints it, and the non-core off-diagonal sum it derives from it.
      const size_t title = r.out.find("before tuning");
      ASSERT_NE(title, std::string::npos) << r.out;
      const std::string head = "precise statistics of APY G\n";
      const size_t p = r.out.find(head, title);
      ASSERT_NE(p, std::string::npos) << r.out;
      EXPECT_NEAR(std::stod(r.out.substr(p + head.size())), ref["before_tuning"][0], 1e-9);
      const std::string yy = "   sum_offd_yy & avg_offd_yy";
      const size_t q = r.out.find(yy, p);
      ASSERT_NE(q, std::string::npos);
      EXPECT_NEAR(std::stod(r.out.substr(q + yy.size(), 14)), ref["before_tuning"][1],
                  1e-6 * std::fabs(ref["before_tuning"][1]));
    }
  }
}

// Each got[k] within tol of want[k], relative to |want[k]| above 1.
void setup_g_expect_relative(const std::vector<double>& got, const std::vector<double>& want, double tol,
                             const std::string& what) {
  ASSERT_EQ(got.size(), want.size()) << what;
  for (size_t k = 0; k < got.size(); ++k)
    EXPECT_NEAR(got[k], want[k], tol * std::max(1.0, std::fabs(want[k]))) << what << " " << k;
}

// The dense road through the inverses on the stages of
// DenseGEveryStageAgainstNumpy: "Gi" is numpy's inverse of the final G (tuned
// by method 2, blended, gamma and delta) with the tuning's a and b and three
// ones in its header; "A22i" numpy's inverse of A22; "GimA22i" their
// difference.
TEST_F(SetupGRun, DenseInversesAgainstNumpy) {
  par("OPTION GammaDelta 0.01 0.002\nOPTION SaveGInverse\nOPTION SaveA22Inverse\nOPTION SaveGmA22Inverse\n");
  const test::RunResult r = drive();
  ASSERT_EQ(r.status, 0) << r.out;
  auto ref = setup_g_reference("inverses.txt");
  const std::vector<double> u1 = setup_g_u1(), u2 = setup_g_u2();
  std::vector<double> extra;
  const SetupGMatrix gi = setup_g_dense_file(bytes("Gi"), "GINVERSE  ", &extra);
  ASSERT_FALSE(gi.empty());
  ASSERT_EQ(extra.size(), 5u);
  EXPECT_NEAR(extra[0], ref["tuned_ab"][0], 1e-12);
  EXPECT_NEAR(extra[1], ref["tuned_ab"][1], 1e-12);
  for (int k = 2; k < 5; ++k) EXPECT_EQ(extra[static_cast<size_t>(k)], 1.0) << k;
  setup_g_expect_relative(setup_g_product(gi, u1), ref["gi_u1"], 1e-8, "Gi u1");
  setup_g_expect_relative(setup_g_product(gi, u2), ref["gi_u2"], 1e-8, "Gi u2");
  std::vector<double> diag(kSetupGN);
  for (int32_t i = 0; i < kSetupGN; ++i) diag[static_cast<size_t>(i)] = gi[static_cast<size_t>(i) * (kSetupGN + 1)];
  setup_g_expect_relative(diag, ref["gi_diag"], 1e-8, "Gi diagonal");

  const SetupGMatrix a22i = setup_g_dense_file(bytes("A22i"), "A22INVERSE");
  ASSERT_FALSE(a22i.empty());
  setup_g_expect_relative(setup_g_product(a22i, u1), ref["a22i_u1"], 1e-8, "A22i u1");
  for (int32_t i = 0; i < kSetupGN; ++i)
    diag[static_cast<size_t>(i)] = a22i[static_cast<size_t>(i) * (kSetupGN + 1)];
  setup_g_expect_relative(diag, ref["a22i_diag"], 1e-8, "A22i diagonal");

  const SetupGMatrix gima22i = setup_g_dense_file(bytes("GimA22i"), "GIMA22I   ");
  ASSERT_FALSE(gima22i.empty());
  std::vector<double> want(kSetupGN);
  for (int32_t i = 0; i < kSetupGN; ++i)
    want[static_cast<size_t>(i)] = ref["gi_u1"][static_cast<size_t>(i)] - ref["a22i_u1"][static_cast<size_t>(i)];
  setup_g_expect_relative(setup_g_product(gima22i, u1), want, 1e-8, "GimA22i u1");
}

// The records of a sequential binary file (each framed by its length).
std::vector<std::string> setup_g_records(const std::string& bytes) {
  std::vector<std::string> r;
  size_t at = 0;
  while (at + 4 <= bytes.size()) {
    const size_t len = static_cast<size_t>(setup_g_int(bytes, at));
    if (at + 8 + len > bytes.size() || setup_g_int(bytes, at + 4 + len) != static_cast<int32_t>(len)) break;
    r.push_back(bytes.substr(at + 4, len));
    at += 8 + len;
  }
  EXPECT_EQ(at, bytes.size());
  return r;
}

std::vector<double> setup_g_reals(const std::string& record) {
  std::vector<double> v(record.size() / 8);
  std::memcpy(v.data(), record.data(), 8 * v.size());
  return v;
}

// APY type 2 (60 core animals, every fifth), G tuned first and blended: the
// inverse blocks saved in "ApyGi" (binary, version 1: Gpy by columns, the
// lower triangle of Gpp by columns, the diagonal Gyy) against numpy's APY
// inverse of the same G, core and non-core animals each in cross-reference
// order.
TEST_F(SetupGRun, ApyInverseBlocksAgainstNumpy) {
  par("OPTION apy 2 3 core.eq.1\nOPTION noA22directinv 1\nOPTION SaveApyGInverse\n");
  const test::RunResult r = test::run_program(
      ORVEX_SETUP_DRIVER, {"par", "ped.txt", "--team", "2", "--program", "tramwixel"}, dir_.path());
  ASSERT_EQ(r.status, 0) << r.out;
  auto ref = setup_g_reference("inverses.txt");
  const std::vector<double> u1 = setup_g_u1(), u2 = setup_g_u2();
  std::vector<double> u1c, u1y, u2c;
  for (int32_t i = 0; i < kSetupGN; ++i) {
    if (i % 5 == 0) {
      u1c.push_back(u1[static_cast<size_t>(i)]);
      u2c.push_back(u2[static_cast<size_t>(i)]);
    } else {
      u1y.push_back(u1[static_cast<size_t>(i)]);
    }
  }
  const size_t nc = u1c.size(), ny = u1y.size();
  const std::vector<std::string> rec = setup_g_records(bytes("ApyGi"));
  ASSERT_EQ(rec.size(), 2 + 1 + ny + 1 + nc + 2 + 2);
  EXPECT_EQ(rec[0], "APYGI ");
  ASSERT_EQ(rec[1].size(), 16u);
  EXPECT_EQ(setup_g_int(rec[1], 0), static_cast<int32_t>(nc));
  EXPECT_EQ(setup_g_int(rec[1], 4), static_cast<int32_t>(ny));
  EXPECT_EQ(setup_g_real(rec[1], 8), 1.0);  // tau

  // Gpy (nc x ny) by columns.
  std::vector<double> py_u1(nc, 0.0), py_t_u2(ny, 0.0);
  for (size_t j = 0; j < ny; ++j) {
    const std::vector<double> col = setup_g_reals(rec[3 + j]);
    ASSERT_EQ(col.size(), nc) << j;
    for (size_t i = 0; i < nc; ++i) {
      py_u1[i] += col[i] * u1y[j];
      py_t_u2[j] += col[i] * u2c[i];
    }
  }
  // Gpp: column j holds rows j..nc-1.
  std::vector<double> pp(nc * nc, 0.0);
  for (size_t j = 0; j < nc; ++j) {
    const std::vector<double> col = setup_g_reals(rec[4 + ny + j]);
    ASSERT_EQ(col.size(), nc - j) << j;
    for (size_t i = j; i < nc; ++i) pp[i + j * nc] = pp[j + i * nc] = col[i - j];
  }
  std::vector<double> pp_u1(nc, 0.0), pp_diag(nc);
  for (size_t j = 0; j < nc; ++j) {
    pp_diag[j] = pp[j + j * nc];
    for (size_t i = 0; i < nc; ++i) pp_u1[i] += pp[i + j * nc] * u1c[j];
  }
  const std::vector<double> yy = setup_g_reals(rec[5 + ny + nc]);
  setup_g_expect_relative(pp_u1, ref["apyi_pp_u1"], 1e-8, "Gpp u1");
  setup_g_expect_relative(pp_diag, ref["apyi_pp_diag"], 1e-8, "Gpp diagonal");
  setup_g_expect_relative(py_u1, ref["apyi_py_u1"], 1e-8, "Gpy u1");
  setup_g_expect_relative(py_t_u2, ref["apyi_py_t_u2"], 1e-8, "Gpy' u2");
  setup_g_expect_relative(yy, ref["apyi_yy"], 1e-8, "Gyy");
}

// With neither inverse to be made, the run stops after the APY blocks.
TEST_F(SetupGRun, ApyStopsAfterTheBlocksByRequest) {
  par("OPTION apy 2 3 core.eq.1\nOPTION noA22directinv 1\nOPTION createGInverse 0\nOPTION createA22Inverse 0\n"
      "OPTION saveDiagApyG\n");
  const test::RunResult r = test::run_program(
      ORVEX_SETUP_DRIVER, {"par", "ped.txt", "--team", "2", "--program", "tramwixel"}, dir_.path());
  EXPECT_EQ(r.status, 0) << r.out;
  const std::string end =
      "Diagonals of ApyG printed in (binary) file \"DiagApyG\"\n This program stops by request.\n";
  ASSERT_GE(r.out.size(), end.size());
  EXPECT_EQ(r.out.substr(r.out.size() - end.size()), end) << r.out;
  EXPECT_EQ(bytes("DiagApyG").size(), static_cast<size_t>(kSetupGN) * 20);
}

// The dense A22-inverse of the ten-animal example (9, 3 and 7 genotyped; the
// quality control flags 7): made from A22 with 7 set apart, scaled by omega
// (0.9 as a single-precision option) with 7's row and column zero again, and
// saved as text triplets.
TEST(SetupA22iRun, OmegaScalesTheInverseAndKeepsFlaggedAnimalsApart) {
  test::TempDir dir("orvex_setup_a22i_");
  test::write_file(dir.file("ped.txt"), "1 0 0\n2 0 0\n3 1 2\n4 0 0\n5 3 4\n6 1 2\n7 3 4\n8 0 0\n9 5 6\n10 7 8\n");
  test::write_file(dir.file("xref.txt"), "9 A9 1\n3 A3 0\n7 A7 1\n");
  test::write_file(dir.file("snp.txt"), "A9   0121012\nA3   1101212\nA7   2100120\n");
  // A22 of 9 and 3 by the tabular rules: a(9,9) = 1 + a(5,6) / 2 = 1.125,
  // a(9,3) = (a(5,3) + a(6,3)) / 2 = 0.5, a(3,3) = 1; its inverse by hand.
  const double det = 1.125 - 0.25;
  const double inverse[2][2] = {{1.0 / det, -0.5 / det}, {-0.5 / det, 1.125 / det}};
  for (const bool scaled : {true, false}) {
    SCOPED_TRACE(scaled);
    test::write_file(dir.file("par"), std::string("OPTION SNP_file snp.txt xref.txt\nOPTION SaveA22Inverse\n"
                                                  "OPTION saveAscii\n") +
                                          (scaled ? "OPTION TauOmega 1.0 0.9\n" : ""));
    const test::RunResult r = test::run_program(ORVEX_SETUP_DRIVER, {"par", "ped.txt", "--team", "2"}, dir.path());
    ASSERT_EQ(r.status, 0) << r.out;
    const std::string omega_line = "\n Adjusting A22-inverse : Omega * A22-inverse      0.900\n";
    EXPECT_EQ(setup_g_count(r.out, omega_line), scaled ? 1u : 0u) << r.out;
    EXPECT_NE(r.out.find(" ----------------------\n  Final A22 Inv Matrix \n ----------------------\n \n"
                         " Statistic of Inv. Rel. Matrix A22\n"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find(" Saving A22-inverse in file: \"A22i\"\n"), std::string::npos);
    const double omega = scaled ? static_cast<double>(0.9f) : 1.0;
    std::istringstream in(test::read_file(dir.file("A22i")));
    int32_t i = 0, j = 0, lines = 0;
    double v = 0;
    while (in >> i >> j >> v) {
      ++lines;
      ASSERT_TRUE(i >= 1 && i <= j && j <= 3);
      const double want = j == 3 ? (i == 3 ? 1.0 : 0.0) : omega * inverse[i - 1][j - 1];
      EXPECT_NEAR(v, want, 1e-11) << i << " " << j;
    }
    EXPECT_EQ(lines, 6);
  }
}

}  // namespace
}  // namespace orvex::genomic
