// The APY report and printers against outputs written by gfortran with the
// same formats (tests/data/genomic/apy_print/make_golden.f90 makes them from
// the same values): the counts, the block dumps below 100 genotyped animals
// only, the sums from the lower triangle of Gpp, Inf and NaN averages of
// one-animal groups, and the printers' row, continuation and empty cases.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../common/stop_capture.h"
#include "../common/test_files.h"
#include "genomic/apy_print.h"

namespace orvex::genomic {
namespace {

std::string print_golden(const std::string& name) {
  return orvex::test::read_file(std::string(ORVEX_TEST_DATA) + "/genomic/apy_print/" + name);
}

// The generator's values, from 1-based indices.
double gval(int i, int j, int k) { return static_cast<double>(k * 100 + i * 10 + j) / 7.0 - 3.0; }

struct Blocks {
  bool gpp = true, gpy = true, gyy = true;
};

apy_structure record(int32_t ngen, int32_t np, int32_t ny, Blocks b) {
  apy_structure apy;
  apy.nGen = ngen;
  apy.nCore = np;
  apy.nYoung = ny;
  apy.sum_all_G = 1234.5678;
  if (b.gpp) {
    apy.Gpp.emplace(np, np);
    // Upper and lower triangles differ, as after the inverse kernel.
    for (int j = 1; j <= np; ++j)
      for (int i = 1; i <= np; ++i) (*apy.Gpp)(i - 1, j - 1) = gval(i, j, 1);
  }
  if (b.gpy) {
    apy.Gpy.allocate(np, ny);
    for (int j = 1; j <= ny; ++j)
      for (int i = 1; i <= np; ++i) apy.Gpy.ref()(i - 1, j - 1) = gval(i, j, 2) / 10.0;
  }
  if (b.gyy) {
    apy.Gyy.emplace();
    for (int j = 1; j <= ny; ++j) apy.Gyy->push_back(gval(j, j, 3) / 100.0);
  }
  return apy;
}

TEST(PrintApyStatistics, GoldenReports) {
  struct Case {
    const char* file;
    int32_t ngen, np, ny;
    Blocks blocks;
    const char* title;  // nullptr: no title
  };
  const Case cases[] = {
      {"small.txt", 5, 2, 3, {}, "before tuning"},          {"dump_99.txt", 99, 2, 97, {}, nullptr},
      {"nodump_100.txt", 100, 2, 98, {}, "after tau"},      {"no_gyy.txt", 5, 2, 3, {true, true, false}, "ApyGi"},
      {"one_each.txt", 2, 1, 1, {}, "after factorization"},
  };
  for (const auto& c : cases) {
    const apy_structure apy = record(c.ngen, c.np, c.ny, c.blocks);
    const std::string out = orvex::test::capture_stdout([&] {
      if (c.title) print_apy_statistics(apy, std::string(c.title) + "   ");  // trailing blanks are not printed
      else print_apy_statistics(apy);
    });
    EXPECT_EQ(out, print_golden(c.file)) << c.file;
  }
}

TEST(ApyPrinters, GoldenRowsVectorsAndGenotypes) {
  runtime::Matrix<double> a(3, 102);
  for (int j = 1; j <= 102; ++j)
    for (int i = 1; i <= 3; ++i) a(i - 1, j - 1) = gval(i, j, 4) * 1.0e3;
  std::vector<double> v;
  for (int i = 1; i <= 5; ++i) v.push_back(-gval(i, i, 5) / 1.0e4);
  // Codes 0, 1, 2, 3, 3, 2, 1, 0 from the lowest bits up.
  const uint32_t word = 0u | 1u << 2 | 2u << 4 | 3u << 6 | 3u << 8 | 2u << 10 | 1u << 12 | 0u << 14;
  const std::vector<int32_t> words = {static_cast<int32_t>(word)};

  const std::string out = orvex::test::capture_stdout([&] {
    print_real_matrix_fmt(a.ref().block(0, 0, 2, 3), "matrix");
    print_real_matrix_fmt(a);
    print_real_matrix_fmt(a.ref().block(0, 0, 2, 0));
    print_real_vector_fmt(v, "vector");
    // A caller's format longer than the printers' text is cut to 32 characters.
    print_real_vector_fmt(v, {}, "(100F10.5)" + std::string(40, ' ') + "ignored", true);
    print_real_vector_fmt(std::vector<double>{}, {}, {}, true);
    print_packed_genotypes32(words, 8);
  });
  EXPECT_EQ(out, print_golden("printers.txt"));

  // No values without the one-record flag print nothing; a count past the
  // words is cut to what they hold.
  EXPECT_EQ(orvex::test::capture_stdout([] { print_real_vector_fmt(std::vector<double>{}); }), "");
  EXPECT_EQ(orvex::test::capture_stdout([&] { print_packed_genotypes32(words, 40); }), " 5201102555555555\n");
}

TEST(ApyPrinters, BadFormatStops) {
  const std::vector<double> v = {1.0};
  const std::string out = orvex::test::expect_stop([&] { print_real_vector_fmt(v, {}, "(100Q12.4)"); });
  EXPECT_NE(out.find("ERROR: print_real_vector_fmt: bad format (100Q12.4)"), std::string::npos) << out;
  const std::string text = orvex::test::expect_stop([&] { print_real_vector_fmt(v, {}, "(A)"); });
  EXPECT_NE(text.find("ERROR: print_real_vector_fmt: format (A) does not suit the values"), std::string::npos)
      << text;
}

}  // namespace
}  // namespace orvex::genomic
