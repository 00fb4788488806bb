// The end of whole set-up runs as a calling program sees it (the test driver
// runs them): the inverses and their files, the final Z, the memory report
// and the closing box. The matrix files are parsed here byte by byte and
// checked against each other (an inverse times its matrix is the identity)
// and against the genotypes themselves. Runs that need the G the earlier
// phases make skip while those phases are not in place.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "../common/run_program.h"
#include "../common/temp_dir.h"
#include "../common/test_files.h"

namespace orvex::genomic {
namespace setup_end_tests {

// The renumbered pedigree with the original identifiers "P1".."P10" in its
// tenth column.
const char* const kEndPedigree =
    "1 0 0 1 0 0 0 0 0 P1\n2 0 0 1 0 0 0 0 0 P2\n3 1 2 1 0 0 0 0 0 P3\n4 0 0 1 0 0 0 0 0 P4\n"
    "5 3 4 1 0 0 0 0 0 P5\n6 1 2 1 0 0 0 0 0 P6\n7 3 4 1 0 0 0 0 0 P7\n8 0 0 1 0 0 0 0 0 P8\n"
    "9 5 6 1 0 0 0 0 0 P9\n10 7 8 1 0 0 0 0 0 P10\n";
const char* const kEndXref = "9 A9 1\n3 A3 0\n7 A7 1\n";
const char* const kEndGenotypes[] = {"0121012", "1101212", "2100120"};

// A dense binary relationship-matrix file: a framed header record (tag,
// order, five reals, five integers) and a framed record of the matrix by
// columns.
struct DenseFile {
  std::string tag;
  int32_t n = 0;
  std::vector<double> extra;
  std::vector<double> a;  // column-major
  double at(int i, int j) const { return a[static_cast<size_t>(i + n * j)]; }
};

DenseFile parse_dense(const std::string& bytes) {
  DenseFile f;
  if (bytes.size() < 4 + 74 + 4 + 4) return f;
  f.tag = bytes.substr(4, 10);
  std::memcpy(&f.n, bytes.data() + 14, 4);
  f.extra.resize(5);
  std::memcpy(f.extra.data(), bytes.data() + 18, 40);
  const size_t count = static_cast<size_t>(f.n) * static_cast<size_t>(f.n);
  if (f.n <= 0 || bytes.size() != 4 + 74 + 4 + 4 + 8 * count + 4) return DenseFile{};
  f.a.resize(count);
  std::memcpy(f.a.data(), bytes.data() + 4 + 74 + 4 + 4, 8 * count);
  return f;
}

// The header and matrix records of a dense binary file of order n.
std::string dense_file_bytes(const std::string& tag, const std::vector<double>& a, int32_t n) {
  auto framed = [](const std::string& data) {
    const int32_t len = static_cast<int32_t>(data.size());
    std::string r(reinterpret_cast<const char*>(&len), 4);
    return r + data + r;
  };
  std::string header = tag;
  header.append(reinterpret_cast<const char*>(&n), 4);
  const double one = 1.0;
  const int32_t zero = 0;
  for (int k = 0; k < 5; ++k) header.append(reinterpret_cast<const char*>(&one), 8);
  for (int k = 0; k < 5; ++k) header.append(reinterpret_cast<const char*>(&zero), 4);
  std::string values(reinterpret_cast<const char*>(a.data()), 8 * a.size());
  return framed(header) + framed(values);
}

// max |X Y - I| of two matrices of order n.
double distance_from_identity(const DenseFile& x, const DenseFile& y) {
  double worst = 0.0;
  for (int i = 0; i < x.n; ++i)
    for (int j = 0; j < x.n; ++j) {
      double s = 0.0;
      for (int k = 0; k < x.n; ++k) s += x.at(i, k) * y.at(k, j);
      worst = std::max(worst, std::abs(s - (i == j ? 1.0 : 0.0)));
    }
  return worst;
}

class SetupEndRun : public ::testing::Test {
 protected:
  void write(const std::string& name, const std::string& text) { test::write_file(dir_.file(name), text); }
  std::string read(const std::string& name) { return test::read_file(dir_.file(name)); }
  bool exists(const std::string& name) { return std::filesystem::exists(dir_.file(name)); }
  void ten_animals(const std::string& options) {
    write("ped.txt", kEndPedigree);
    write("xref.txt", kEndXref);
    std::string snp;
    const char* const ids[] = {"A9", "A3", "A7"};
    for (int i = 0; i < 3; ++i) snp += std::string(ids[i]) + "   " + kEndGenotypes[i] + "\n";
    write("snp.txt", snp);
    write("par", "OPTION SNP_file snp.txt xref.txt\n" + options);
  }
  test::RunResult drive(std::vector<std::string> extra = {}) {
    std::vector<std::string> args{"par", "ped.txt", "--team", "2"};
    args.insert(args.end(), extra.begin(), extra.end());
    return test::run_program(ORVEX_SETUP_DRIVER, args, dir_.path());
  }
  test::TempDir dir_{"orvex_setup_end_"};
};

// With message level 1: Z (the genotypes centred by twice the allele
// frequency of the three animals) written with F6.2, its extremes, the
// memory report of a run that kept A22 of order 3, and the closing box.
TEST_F(SetupEndRun, FinalZMemoryReportAndClosingBox) {
  ten_animals("OPTION msg 1\nOPTION SaveFinalZ\n");
  const test::RunResult r = drive();
  ASSERT_EQ(r.status, 0) << r.out;
  std::string z;
  char line[64];
  for (int a = 0; a < 3; ++a) {
    for (int k = 0; k < 7; ++k) {
      double mean = 0.0;
      for (const char* g : kEndGenotypes) mean += (g[k] - '0') / 3.0;
      std::snprintf(line, sizeof line, "%6.2f", (kEndGenotypes[a][k] - '0') - mean);
      z += line;
    }
    z += "\n";
  }
  EXPECT_EQ(read("finalZ.txt"), z);
  EXPECT_NE(r.out.find("\n ----------------\n  Final Z Matrix \n ----------------\n\n"
                       " maximum value:   1.3333\n minimum value:  -1.3333\n\n"
                       " The final Z-matrix printed in file \"finalZ.txt\"\n"),
            std::string::npos)
      << r.out;
  const std::string report =
      "\n ------------------------------\n  Current Memory Usage \n ------------------------------\n"
      "   dense A:       not allocated\n";
  const size_t at = r.out.find(report);
  ASSERT_NE(at, std::string::npos) << r.out;
  EXPECT_NE(r.out.find("   dense A22:          0.000 GB            9 elements\n", at), std::string::npos);
  EXPECT_NE(r.out.find("   sparse Ai22:   not allocated\n   Apy:           not allocated\n   misc int:", at),
            std::string::npos);
  EXPECT_NE(r.out.find("\n * Total usage         0.000 GB\n\n*--------------------------------------------------*\n"
                       "* Setup Genomic Done !!!, elapsed time: ",
                       at),
            std::string::npos)
      << r.out;
}

// G read from a file: the genotypes are not read, Z is absent, its extremes
// do not fit their fields.
TEST_F(SetupEndRun, FinalZAfterGReadFromAFile) {
  ten_animals("OPTION ReadG Gfile\nOPTION SaveFinalZ\n");
  write("Gfile", dense_file_bytes("GMATRIX   ", {1.1, 0.2, 0.1, 0.2, 1.0, 0.3, 0.1, 0.3, 0.9}, 3));
  const test::RunResult r = drive();
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find("\n ----------------\n  Final Z Matrix \n ----------------\n\n"
                       " maximum value: ********\n minimum value: ********\n\n"
                       " The final Z-matrix printed in file \"finalZ.txt\"\n"
                       " ... but Z-matrix is not allocated - skip.\n"),
            std::string::npos)
      << r.out;
  EXPECT_FALSE(exists("finalZ.txt"));
}

// The dense road: G, A22, their inverses and GimA22i saved; each inverse
// times its matrix is the identity, GimA22i is their difference and the
// G-inverse's header carries the tuning coefficients.
TEST_F(SetupEndRun, DenseRoadInverseFiles) {
  ten_animals(
      "OPTION SaveG\nOPTION SaveGInverse\nOPTION SaveA22\nOPTION SaveA22Inverse\nOPTION saveGimA22iRen\n"
      "OPTION TauOmega 2.0 1.0\n");
  const test::RunResult r = drive();
  ASSERT_EQ(r.status, 0) << r.out;
  ASSERT_TRUE(exists("G") && exists("Gi"));
  const DenseFile g = parse_dense(read("G"));
  const DenseFile gi = parse_dense(read("Gi"));
  const DenseFile a22 = parse_dense(read("A22"));
  const DenseFile a22i = parse_dense(read("A22i"));
  ASSERT_EQ(g.n, 3);
  ASSERT_EQ(gi.n, 3);
  EXPECT_EQ(gi.tag, "GINVERSE  ");
  // Gi is tau times the inverse of G over the animals in use; animal 7
  // (third in genotyped order) is flagged: its rows and columns are zero and
  // its diagonal 1 in every matrix, untouched by tau.
  const int flagged = 2;
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(gi.at(i, flagged), i == flagged ? 1.0 : 0.0) << i;
    EXPECT_EQ(g.at(i, flagged), i == flagged ? 1.0 : 0.0) << i;
  }
  DenseFile half = gi;
  for (double& x : half.a) x /= 2.0;
  half.a[static_cast<size_t>(flagged + 3 * flagged)] = 1.0;
  EXPECT_LT(distance_from_identity(g, half), 1e-8);
  EXPECT_EQ(gi.extra[2], 1.0);
  EXPECT_EQ(gi.extra[3], 1.0);
  EXPECT_EQ(gi.extra[4], 1.0);
  ASSERT_EQ(a22i.n, 3);
  EXPECT_LT(distance_from_identity(a22, a22i), 1e-8);
  // "GimA22i_ren.txt": a triplet of pedigree codes and Gi - A22i for each
  // pair of the upper triangle, once.
  const std::vector<std::string> lines = test::split_lines(read("GimA22i_ren.txt"));
  ASSERT_EQ(lines.size(), 6u);
  const int codes[] = {9, 3, 7};
  auto index_of = [&](int code) { return static_cast<int>(std::find(codes, codes + 3, code) - codes); };
  std::set<std::pair<int, int>> seen;
  for (const std::string& line : lines) {
    int ci = 0, cj = 0;
    double v = 0.0;
    ASSERT_EQ(std::sscanf(line.c_str(), "%d %d %lf", &ci, &cj, &v), 3) << line;
    const int i = index_of(ci), j = index_of(cj);
    ASSERT_LT(i, 3) << line;
    ASSERT_LT(j, 3) << line;
    EXPECT_TRUE(seen.insert({std::min(i, j), std::max(i, j)}).second) << line;
    EXPECT_NEAR(v, gi.at(i, j) - a22i.at(i, j), 1e-8) << line;
  }
}

// The block APY road: the inverse blocks saved in "ApyGi" and read back by a
// second run, binary and text. Both runs write the diagonal of each animal's
// inverse beside the A22-inverse diagonal of H method 7; the made run also
// writes "DiagApyGi_ren.txt".
std::vector<std::vector<double>> number_rows(const std::string& text) {
  std::vector<std::vector<double>> rows;
  for (const std::string& l : test::split_lines(text)) {
    std::vector<double> row;
    size_t at = 0;
    while (at < l.size()) {
      const size_t end = l.find(' ', at);
      const std::string word = l.substr(at, end == std::string::npos ? std::string::npos : end - at);
      if (!word.empty()) row.push_back(word[0] == 'P' ? std::stod(word.substr(1)) : std::stod(word));
      if (end == std::string::npos) break;
      at = end + 1;
    }
    rows.push_back(row);
  }
  return rows;
}

TEST_F(SetupEndRun, ApyBlocksSavedAndReadBackByASecondRun) {
  for (const std::string format : {"", "OPTION saveAscii\n"}) {
    SCOPED_TRACE(format);
    const std::string common =
        "OPTION apy 2 3 young.eq.0\nOPTION noA22directinv 1\nOPTION no_quality_control\n"
        "OPTION saveDiagGimA22iRen precise\n" +
        format;
    ten_animals(common + "OPTION SaveApyGInverse\nOPTION saveDiagApyGiRen\n");
    test::RunResult r = drive({"--program", "tramwixel"});
    ASSERT_EQ(r.status, 0) << r.out;
    ASSERT_TRUE(exists("ApyGi"));
    const auto made = number_rows(read("DiagGimA22i_ren.txt"));
    const auto apy_diagonal = number_rows(read("DiagApyGi_ren.txt"));
    ten_animals(common + "OPTION ReadApyGInverse ApyGi\n");
    r = drive({"--program", "tramwixel"});
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find(" Reading block ApyGi from file: \"ApyGi\"\n"), std::string::npos) << r.out;
    const auto read_back = number_rows(read("DiagGimA22i_ren.txt"));
    ASSERT_EQ(made.size(), 3u);
    ASSERT_EQ(read_back.size(), 3u);
    ASSERT_EQ(apy_diagonal.size(), 3u);
    const double codes[] = {9, 3, 7};
    for (size_t i = 0; i < 3; ++i) {
      ASSERT_EQ(made[i].size(), 4u);
      ASSERT_EQ(read_back[i].size(), 4u);
      EXPECT_EQ(made[i][0], codes[i]);
      EXPECT_EQ(apy_diagonal[i][0], codes[i]);  // "P9", "P3", "P7"
      EXPECT_NEAR(made[i][1], made[i][2] - made[i][3], 1e-9);
      EXPECT_NEAR(made[i][2], apy_diagonal[i][1], 1e-9);
      for (size_t k = 1; k < 4; ++k) EXPECT_NEAR(read_back[i][k], made[i][k], 1e-9);
    }
  }
}

}  // namespace setup_end_tests
}  // namespace orvex::genomic
