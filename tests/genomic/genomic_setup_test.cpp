// The genomic set-up as a calling program of the family sees it: a driver
// reads the options, opens the pedigree and calls SETUP_GENOMIC; the tests
// compare its standard output byte for byte (clock readings masked) and the
// module state it writes with relationships and positions computed here.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "../common/run_program.h"
#include "../common/temp_dir.h"
#include "../common/test_files.h"

namespace orvex::genomic {
namespace {

// Ten animals; 3, 7 and 9 are genotyped, in the order 9, 3, 7.
const char* const kTenPedigree = "1 0 0\n2 0 0\n3 1 2\n4 0 0\n5 3 4\n6 1 2\n7 3 4\n8 0 0\n9 5 6\n10 7 8\n";
const char* const kTenXref = "9 A9 1\n3 A3 0\n7 A7 1\n";
const char* const kTenSnp = "A9   0121012\nA3   1101212\nA7   2100120\n";

const char* const kBanner2 =
    "\n *--------------------------------------------------------------*\n"
    " *                 Genomic Library: Dist Version 1.316          *\n"
    " *                                                              *\n"
    " *             Optimized OpenMP Version -   2 threads            *\n"
    " *                                                              *\n"
    " *  Modified relationship matrix (H) created for effect:   1    *\n"
    " *--------------------------------------------------------------*\n\n";
const char* const kPedigreeLine = " Read 10 animals from pedigree file: \"ped.txt\"\n";
const char* const kSnpHeader =
    "\n Options read from parameter file for genomic\n * SNP format: NAVORIN standard (text)\n"
    " * SNP file: snp.txt\n * SNP Xref file: xref.txt\n";
const char* const kThreads3 = " * Set number of threads for halvo calculations: 3\n";

// The reading of a clock in a line becomes "T"; the closing line keeps its
// field width visible as the count of characters replaced.
std::string masked(const std::string& out) {
  static const std::regex done(R"(\* Setup Genomic Done !!!, elapsed time: [ 0-9.]{10} \*)");
  static const std::regex clock(R"(elapsed time:? *[0-9.E+-]+)");
  const std::string a = std::regex_replace(out, done, "* Setup Genomic Done !!!, elapsed time: FFFFFF.FFF *");
  return std::regex_replace(a, clock, "elapsed time: T");
}

size_t count_of(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1)) ++n;
  return n;
}

// Tabular relationships of a pedigree whose parents come before their progeny:
// codes 1..n, parents 0 unknown.
std::vector<std::vector<double>> tabular_a(const std::vector<std::array<int32_t, 2>>& parents) {
  const size_t n = parents.size();
  std::vector<std::vector<double>> a(n + 1, std::vector<double>(n + 1, 0.0));
  for (size_t i = 1; i <= n; ++i) {
    const auto [s, d] = parents[i - 1];
    for (size_t j = 1; j < i; ++j) {
      const double v =
          0.5 * ((s > 0 ? a[j][static_cast<size_t>(s)] : 0.0) + (d > 0 ? a[j][static_cast<size_t>(d)] : 0.0));
      a[i][j] = a[j][i] = v;
    }
    a[i][i] = 1.0 + (s > 0 && d > 0 ? 0.5 * a[static_cast<size_t>(s)][static_cast<size_t>(d)] : 0.0);
  }
  return a;
}

class GenomicSetupRun : public ::testing::Test {
 protected:
  void write(const std::string& name, const std::string& text) { test::write_file(dir_.file(name), text); }
  std::string read(const std::string& name) { return test::read_file(dir_.file(name)); }

  // The ten-animal files with the parameter lines `options` after SNP_file.
  void ten_animals(const std::string& options) {
    write("ped.txt", kTenPedigree);
    write("xref.txt", kTenXref);
    write("snp.txt", kTenSnp);
    write("par", "OPTION SNP_file snp.txt xref.txt\n" + options);
  }

  test::RunResult drive(std::vector<std::string> extra, const std::string& pedigree = "ped.txt") {
    std::vector<std::string> args{"par", pedigree, "--state", "state.txt"};
    args.insert(args.end(), extra.begin(), extra.end());
    return test::run_program(ORVEX_SETUP_DRIVER, args, dir_.path());
  }

  // The driver's state file: first word of each line -> the rest.
  std::map<std::string, std::string> state() {
    std::map<std::string, std::string> s;
    std::istringstream in(read("state.txt"));
    std::string line;
    while (std::getline(in, line)) {
      const size_t blank = line.find(' ');
      const std::string key = line.substr(0, blank);
      if (!key.empty() && s.count(key) == 0) s[key] = blank == std::string::npos ? "" : line.substr(blank + 1);
    }
    return s;
  }
  // The A22 rows of the state file.
  std::vector<std::vector<double>> a22() {
    std::istringstream in(read("state.txt"));
    std::string line;
    while (std::getline(in, line) && line.rfind("A22 ", 0) != 0) {
    }
    const int n = std::stoi(line.substr(4));
    std::vector<std::vector<double>> a(static_cast<size_t>(n), std::vector<double>(static_cast<size_t>(n)));
    for (auto& row : a)
      for (double& x : row) in >> x;
    return a;
  }

  // A22 as a run leaves it: the rows and columns of the animals the quality
  // control flagged (GenFlag of the state file) are 0, their diagonal 1.
  std::vector<std::vector<double>> a22_as_left(std::vector<std::vector<double>> a) {
    std::istringstream flags(state()["GenFlag"]);
    std::vector<bool> flagged;
    for (int f = 0; flags >> f;) flagged.push_back(f > 0);
    for (size_t i = 0; i < a.size() && i < flagged.size(); ++i) {
      if (!flagged[i]) continue;
      for (size_t j = 0; j < a.size(); ++j) a[i][j] = a[j][i] = 0.0;
      a[i][i] = 1.0;
    }
    return a;
  }

  test::TempDir dir_{"orvex_setup_"};
};

TEST_F(GenomicSetupRun, WithoutSnpFileOnlyBannerPedigreeAndGate) {
  write("ped.txt", kTenPedigree);
  write("par", "OPTION nthreads 3\n");
  const test::RunResult r = drive({"--team", "2"});
  ASSERT_EQ(r.status, 0);
  EXPECT_EQ(r.out, std::string("\n") + kBanner2 + kPedigreeLine +
                       " setting G-A22 = 0 for compatibility with naive approach\n");
  EXPECT_EQ(state()["threads"], "2");
}

// The banner's thread count and the team the run leaves behind, for the full
// set-up and for the legacy path.
TEST_F(GenomicSetupRun, BannersAndTheTeamLeftBehind) {
  const std::string full3 = " *             Optimized OpenMP Version -   3 threads            *\n";
  const std::string legacy2 =
      "\n *--------------------------------------------------------------*\n"
      " *                 Genomic Library: Dist Version 1.900          *\n"
      " *                         Legacy Module Version 1.316          *\n"
      " *                                                              *\n"
      " *             Optimized OpenMP Version -  2 threads            *\n"
      " *                                                              *\n"
      " *  Modified relationship matrix (H) created for effect:   1    *\n"
      " *--------------------------------------------------------------*\n\n";
  struct Case {
    const char* name;
    std::string options;
    std::vector<std::string> args;
    std::string banner_part;  // found in the output
    std::string threads_after;
  };
  std::string legacy3 = legacy2;
  legacy3.replace(legacy3.find(" 2 threads"), 10, " 3 threads");
  const Case cases[] = {
      {"full, nthreads 0", "", {"--team", "2"}, kBanner2, "2"},
      {"full, nthreads 3", "OPTION nthreads 3\n", {"--team", "2"}, full3, "2"},
      {"legacy, nthreads 0", "", {"--team", "2", "--legacy"}, std::string(kSnpHeader) + legacy2, "2"},
      {"legacy, nthreads 3",
       "OPTION nthreads 3\n",
       {"--team", "2", "--legacy"},
       std::string(kSnpHeader) + kThreads3 + legacy3,
       "3"},
  };
  for (const Case& c : cases) {
    ten_animals(c.options);
    const test::RunResult r = drive(c.args);
    ASSERT_EQ(r.status, 0) << c.name << r.out;
    EXPECT_NE(r.out.find(c.banner_part), std::string::npos) << c.name << r.out;
    EXPECT_EQ(state()["threads"], c.threads_after) << c.name;
    const bool legacy = c.args.size() == 3;
    if (legacy) {
      EXPECT_EQ(r.out, c.banner_part) << c.name;
    }
    EXPECT_EQ(count_of(r.out, "* Setup Genomic Done !!!"), legacy ? 0u : 1u) << c.name;
  }
}

TEST_F(GenomicSetupRun, RepeatedCrossReferenceCodesStop) {
  ten_animals("");
  write("xref.txt", "5\n3\n5\n");
  const test::RunResult r = drive({"--team", "2"});
  EXPECT_EQ(r.status, 1);
  // The blanks after the last two numbers end the record: nothing follows them.
  EXPECT_EQ(r.out, std::string(kSnpHeader) + kBanner2 + kPedigreeLine +
                       " Genotype repeated - level: 5 - # of genotypes: 3 1\n"
                       " Number of Genotyped Animals: 3\n"
                       " duplicated genotypes                    1\n");
}

// Positions, lists and A22 of the ten-animal example, once and after a second
// set-up in the same process.
TEST_F(GenomicSetupRun, TenAnimalsPositionsListsAndA22) {
  ten_animals("");
  const auto parents = std::vector<std::array<int32_t, 2>>{{0, 0}, {0, 0}, {1, 2}, {0, 0}, {3, 4},
                                                           {1, 2}, {3, 4}, {0, 0}, {5, 6}, {7, 8}};
  const auto a = tabular_a(parents);
  const int32_t gen[] = {9, 3, 7};
  for (const bool twice : {false, true}) {
    std::vector<std::string> args{"--team", "2"};
    if (twice) args.push_back("--twice");
    const test::RunResult r = drive(args);
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(count_of(r.out, kBanner2), twice ? 2u : 1u);
    EXPECT_EQ(count_of(r.out, " Number of Genotyped Animals: 3\n"), twice ? 2u : 1u);
    EXPECT_EQ(count_of(masked(r.out),
                       "\n*--------------------------------------------------*\n"
                       "* Setup Genomic Done !!!, elapsed time: FFFFFF.FFF *\n"
                       "*--------------------------------------------------*\n\n"),
              twice ? 2u : 1u);
    auto s = state();
    EXPECT_EQ(s["n_genotyped"], "3");
    EXPECT_EQ(s["n_non_genotyped"], "7");
    EXPECT_EQ(s["GenId"], "9 3 7");
    EXPECT_EQ(s["NonGenId"], "1 2 4 5 6 8 10");
    EXPECT_EQ(s["position"], "0 0 2 0 0 0 3 0 1 0");
    EXPECT_EQ(s["units_open"], "T T");
    const auto g = a22();
    ASSERT_EQ(g.size(), 3u);
    std::vector<std::vector<double>> expected(3, std::vector<double>(3));
    for (size_t i = 0; i < 3; ++i)
      for (size_t j = 0; j < 3; ++j) expected[i][j] = a[static_cast<size_t>(gen[i])][static_cast<size_t>(gen[j])];
    expected = a22_as_left(expected);
    for (size_t i = 0; i < 3; ++i)
      for (size_t j = 0; j < 3; ++j) EXPECT_NEAR(g[i][j], expected[i][j], 1e-14) << i << j;
    EXPECT_EQ(g[0][0], 1.125);
  }

  // What the release leaves: no genotyped animals, no A22, the units closed,
  // so that the next set-up can open its files again.
  ASSERT_EQ(drive({"--team", "2", "--free-after"}).status, 0);
  auto s = state();
  EXPECT_EQ(s["n_genotyped"], "0");
  EXPECT_EQ(s["GenId"], "");
  EXPECT_EQ(s["position"], "");
  EXPECT_EQ(s["units_open"], "F F");
  EXPECT_EQ(s["A22"], "0");
}

TEST_F(GenomicSetupRun, TModeChecksBetaAndGammaAndSwitchesApyOff) {
  ten_animals("OPTION AlphaBeta 0.95 0.0\n");
  test::RunResult r = drive({"--team", "2", "--make-t"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find(" Number of Genotyped Animals: 3\nBeta or gamma must be non-zero\n"
                       "Use the options AlphaBeta and GammaDelta\n"),
            std::string::npos)
      << r.out;

  ten_animals("OPTION AlphaBeta 0.95 0.05\nOPTION GammaDelta 0.1 0.0\n");
  r = drive({"--team", "2", "--make-t"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find("Beta or gamma must be non-zero"), std::string::npos);

  // Beta 0.05 (the default): A22 and its inverse are made, APY and G are off.
  ten_animals("OPTION apy 1 3 core.eq.1\nOPTION createA22 0\n");
  r = drive({"--team", "2", "--make-t"});
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(r.out.find("Algorithm P&Y"), std::string::npos);
  auto s = state();
  EXPECT_EQ(s["make"], "A22 A22i G Gi ApyGi use_apy transpose T T F F F F T");
  EXPECT_EQ(s["apy"], "0 0");
  EXPECT_EQ(a22().size(), 3u);
}

TEST_F(GenomicSetupRun, ApyPartitionLinesAndPermutation) {
  ten_animals("OPTION apy 1 3 core.eq.1\n");
  test::RunResult r = drive({"--team", "2"});
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find(" Number of Genotyped Animals: 3\n"
                       " Algorithm P&Y (APY) condition = core.eq.1; position=3\n"
                       "   core/proven animals    =         2\n"
                       "   non-core/young animals =         1\n"),
            std::string::npos)
      << r.out;
  auto s = state();
  EXPECT_EQ(s["apy"], "2 1");
  EXPECT_EQ(s["perm"], "1 3 2");
  // APY type 1 makes no blocks here.
  EXPECT_EQ(s["blocks"], "-1 0 0 -1 -1");

  ten_animals("OPTION apy 1 3 core.eq.2\n");
  r = drive({"--team", "2"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find(" Algorithm P&Y (APY) condition = core.eq.2; position=3\n"
                       "   core/proven animals    =         0\n"
                       "   non-core/young animals =         3\n"
                       " ERROR: No core (or noncore) animals found.\n"),
            std::string::npos)
      << r.out;
}

// The block APY road: packed genotypes, blocks sized, the minimal preparation.
TEST_F(GenomicSetupRun, ApyType2PreparesBlocksWithoutQualityControl) {
  ten_animals("OPTION apy 2 3 young.eq.0\nOPTION noA22directinv 1\nOPTION no_quality_control\n");
  const test::RunResult r = drive({"--team", "2", "--program", "tramwixel"});
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find(" Algorithm P&Y (APY) condition = non-core.eq.0; position=3\n"), std::string::npos);
  auto s = state();
  EXPECT_EQ(s["apy"], "2 1");
  EXPECT_EQ(s["blocks"], "2 2 1 1 1");
  EXPECT_EQ(s["perm"], "1 3 2");
}

TEST_F(GenomicSetupRun, MetafounderChecks) {
  // Animals 1..5 with metafounders 6 and 7; 3, 4 and 5 genotyped.
  write("ped.txt", "1 6 7\n2 6 7\n3 1 2\n4 1 7\n5 3 4\n");
  write("gamma.txt", "1 1 0.4\n2 2 0.4\n1 2 0.1\n");
  write("xref.txt", "3\n4\n5\n");
  write("snp.txt", "A3   0121012\nA4   1101212\nA5   2100120\n");
  write("par", "OPTION SNP_file snp.txt xref.txt\n");
  test::RunResult r = drive({"--team", "2", "--mf-switch"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, std::string(kSnpHeader) +
                       "For developers: the structure of metafounders must be initialized\n"
                       "before calling setup_genomic().\n");

  r = drive({"--team", "2", "--mf", "gamma.txt", "--whichfreq", "2", "--tunedG", "2"});
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find("WARNING: Allele frequencies should be 0.5 with metafounders, but\n"
                       "         this is not the current option. Use \"OPTION whichfreq 1\"\n"
                       "         to change the behavior.\n"
                       "WARNING: Tuning should be off with metafounders, but this is not\n"
                       "         the current option. Use \"OPTION tunedG 0\"\n"
                       "         to change the behavior.\n" +
                       std::string(kBanner2)),
            std::string::npos)
      << r.out;
  // A22 with Gamma: metafounders 6 and 7 relate as Gamma, animals by the
  // tabular rules, a_ii = 1 + a_sd / 2 with a metafounder pair taken from Gamma.
  const double g66 = 0.4, g77 = 0.4, g67 = 0.1;
  std::vector<std::vector<double>> a(8, std::vector<double>(8, 0.0));
  a[6][6] = g66;
  a[7][7] = g77;
  a[6][7] = a[7][6] = g67;
  const int32_t parents[6][2] = {{0, 0}, {6, 7}, {6, 7}, {1, 2}, {1, 7}, {3, 4}};
  for (const int32_t i : {1, 2, 3, 4, 5}) {
    const int32_t s = parents[i][0], d = parents[i][1];
    for (const int32_t j : {6, 7, 1, 2, 3, 4, 5}) {
      if (j == i) break;
      a[static_cast<size_t>(i)][static_cast<size_t>(j)] = a[static_cast<size_t>(j)][static_cast<size_t>(i)] =
          0.5 *
          (a[static_cast<size_t>(j)][static_cast<size_t>(s)] + a[static_cast<size_t>(j)][static_cast<size_t>(d)]);
    }
    a[static_cast<size_t>(i)][static_cast<size_t>(i)] =
        1.0 + 0.5 * a[static_cast<size_t>(s)][static_cast<size_t>(d)];
  }
  const auto g = a22();
  ASSERT_EQ(g.size(), 3u);
  std::vector<std::vector<double>> expected(3, std::vector<double>(3));
  for (size_t i = 0; i < 3; ++i)
    for (size_t j = 0; j < 3; ++j) expected[i][j] = a[i + 3][j + 3];
  expected = a22_as_left(expected);
  for (size_t i = 0; i < 3; ++i)
    for (size_t j = 0; j < 3; ++j) EXPECT_NEAR(g[i][j], expected[i][j], 1e-12) << i << " " << j;
}

TEST_F(GenomicSetupRun, StopAfterQualityControl) {
  ten_animals("OPTION stop_after_quality_control\n");
  const test::RunResult r = drive({"--team", "2"});
  EXPECT_EQ(r.status, 0);
  const std::string end = "\nProgram stops due to the request by the user.\n\n";
  ASSERT_GE(r.out.size(), end.size());
  EXPECT_EQ(r.out.substr(r.out.size() - end.size()), end);
  EXPECT_EQ(count_of(r.out, "Setup Genomic Done"), 0u);
}

TEST_F(GenomicSetupRun, NoA22DirectInverseRefusesFlaggedAnimals) {
  // All ten animals genotyped; animal 10 misses half of its markers, below
  // the animal call rate, while every marker keeps a call rate of 0.9.
  write("ped.txt", kTenPedigree);
  write("xref.txt", "1\n2\n3\n4\n5\n6\n7\n8\n9\n10\n");
  const char* const rows[] = {"0121012012", "1101212101", "2101210120", "1012101201", "2120102101",
                              "0121021012", "1210120121", "2101201210", "1021012012"};
  std::string snp;
  for (int i = 0; i < 9; ++i) snp += "A" + std::to_string(i + 1) + "    " + rows[i] + "\n";
  write("snp.txt", snp + "A10   5555512012\n");
  // The genotypes are not those of the pedigree's parents: the parentage
  // check, which would flag the progeny too, stays off.
  write("par", "OPTION SNP_file snp.txt xref.txt\nOPTION noA22directinv 1\nOPTION verify_parentage 0\n");
  test::RunResult r = drive({"--team", "2", "--program", "tramwixel"});
  EXPECT_EQ(r.status, 1);
  const std::string box =
      "\n **************************************************************************\n"
      " ERROR: Animals with unqualified genotypes were found.\n"
      "   On noA22directinv mode, all genotyped animals must be qualified.\n"
      "   To generate \"clean\" data, add OPTION saveCleanSNPs to a parameter file.\n"
      "   Please run the program again after preparing the new data file,\n"
      "   or just turn off quality-control with \"no_quality_control\" option.\n"
      " **************************************************************************\n";
  ASSERT_GE(r.out.size(), box.size());
  EXPECT_EQ(r.out.substr(r.out.size() - box.size() + 1), box.substr(1)) << r.out;

  // Genotypes unrelated to the pedigree would stop the comparison of G with
  // A22: its stop limit is lowered so that the run goes on to its end.
  write("snp.txt", snp + "A10   2101212012\n");
  write("par",
        "OPTION SNP_file snp.txt xref.txt\nOPTION noA22directinv 1\nOPTION verify_parentage 0\n"
        "OPTION thrStopCorAG -1\n");
  r = drive({"--team", "2", "--program", "tramwixel"});
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(count_of(r.out, "Setup Genomic Done"), 1u);
}

// A simulated data set: the first run ends after the quality control, the
// second reads the clean files and ends normally, leaving the caller's team.
TEST_F(GenomicSetupRun, RestartOnTheCleanFiles) {
  const test::RunResult sim = test::run_program(
      ORVEX_SIMULATE, {"--out", ".", "--animals", "40", "--markers", "120", "--ungenotyped", "30", "--seed", "5"},
      dir_.path());
  ASSERT_EQ(sim.status, 0);
  // The clean files the quality control would write: here the same data.
  write("genotypes.txt_clean", read("genotypes.txt"));
  write("genotypes.txt_clean_XrefID", read("xrefid.txt"));
  write("par",
        "OPTION SNP_file genotypes.txt xrefid.txt\nOPTION saveCleanSNPs\nOPTION restart_after_quality_control\n"
        "OPTION nthreads 3\n");
  const test::RunResult r = drive({"--team", "2"}, "pedigree_renum.txt");
  ASSERT_EQ(r.status, 0) << r.out;
  const std::string restart =
      " **************************************************************************\n"
      " RESTART!\n"
      " The program perfroms the genomic computations again using the clean files.\n"
      "    New SNP file:    genotypes.txt_clean\n"
      "    New XrefID file: genotypes.txt_clean_XrefID\n"
      " In the next round, the quality control is not applied.\n"
      " All the resulting files will be from the clean files.\n"
      " **************************************************************************\n";
  const size_t at = r.out.find(restart);
  ASSERT_NE(at, std::string::npos) << r.out;
  EXPECT_EQ(count_of(r.out, " RESTART!"), 1u);
  EXPECT_EQ(count_of(r.out.substr(0, at), "Setup Genomic Done"), 0u);
  EXPECT_EQ(count_of(r.out.substr(at), "Setup Genomic Done"), 1u);
  EXPECT_EQ(count_of(r.out, " Number of Genotyped Animals: 40\n"), 2u);
  auto s = state();
  EXPECT_EQ(s["files"], "genotypes.txt_clean genotypes.txt_clean_XrefID");
  EXPECT_EQ(s["n_genotyped"], "40");
  EXPECT_EQ(s["threads"], "2");

  // A22 of the second run against the tabular relationships of the pedigree.
  std::vector<std::array<int32_t, 2>> parents(70);
  std::istringstream ped(read("pedigree_renum.txt"));
  int32_t k = 0, sire = 0, dam = 0;
  while (ped >> k >> sire >> dam) parents[static_cast<size_t>(k - 1)] = {sire, dam};
  const auto a = tabular_a(parents);
  std::vector<int32_t> gen;
  std::istringstream xref(read("xrefid.txt"));
  std::string id;
  while (xref >> k >> id) gen.push_back(k);
  const auto g = a22();
  ASSERT_EQ(g.size(), gen.size());
  for (size_t i = 0; i < g.size(); ++i)
    for (size_t j = 0; j < g.size(); ++j)
      EXPECT_NEAR(g[i][j], a[static_cast<size_t>(gen[i])][static_cast<size_t>(gen[j])], 1e-12) << i << " " << j;
}

}  // namespace
}  // namespace orvex::genomic
