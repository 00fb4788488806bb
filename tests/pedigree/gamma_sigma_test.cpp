// Gamma and Sigma set-up: the matrix file layouts and their statuses, the
// inbreeding of animals and groups against the dense relationship matrix with
// Gamma, the saved inbreeding file and its reading back, and repeated set-ups.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <limits>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "../common/temp_dir.h"
#include "../common/test_files.h"
#include "pedigree/gamma_sigma.h"
#include "pedigree/inbreeding_ml.h"
#include "runtime/big_alloc.h"
#include "runtime/units.h"

namespace orvex::pedigree {
namespace {

// Each test runs in its own temporary directory as the working directory, so the bare file names
// in the tests resolve there. The set-up switches live in process-wide state, which is why they
// are reset both before and after a test: a switch turned off in one must not reach the next.
class GammaSigma : public testing::Test {
 protected:
  void SetUp() override {
    old_ = std::filesystem::current_path();
    tmp_ = std::make_unique<orvex::test::TempDir>("orvex_gamma_sigma_");
    dir_ = tmp_->path();
    std::filesystem::current_path(dir_);
    reset_gamma_sigma_state();
  }
  // The order matters: units are reset and the old working directory is restored before the
  // temporary directory is released, so the process is not still standing in it at that point.
  void TearDown() override {
    reset_gamma_sigma_state();
    runtime::reset_units_state();
    std::filesystem::current_path(old_);
    tmp_.reset();
  }
  static void write(const std::string& name, const std::string& text) { orvex::test::write_file(name, text); }
  static std::string slurp(const std::string& name) { return orvex::test::read_file(name); }
  std::filesystem::path old_, dir_;
  std::unique_ptr<orvex::test::TempDir> tmp_;
};

// Animals 1..5, metafounders 6 and 7.
const char* kPedigree = "1 6 7\n2 6 6\n3 1 2\n4 7 1\n5 3 4\n";
// The same pedigree as pairs: the parents of animal i sit at 2(i-1) and 2(i-1)+1, so animal 3 has
// entries 4 and 5, codes 1 and 2. Codes above 5 are metafounders. It must be kept in step with
// kPedigree, since expected values are computed from it.
const std::vector<int32_t> kTable{6, 7, 6, 6, 1, 2, 7, 1, 3, 4};

TEST_F(GammaSigma, MetafounderSetUpMatchesDenseGamma) {
  write("ped.txt", kPedigree);
  write("gamma.txt", "1 1 0.6\n1 2 0.2\n2 2 0.5\n");
  group_setup rec;
  // Starts at a value no test expects, so a set-up that fails to assign the status is noticed.
  int status = -9;
  GammaSetupOptions opt;
  opt.compute_k = true;
  opt.inbreeding_output = "saved.txt";
  testing::internal::CaptureStdout();
  prepare_metafounder_gamma("ped.txt", "gamma.txt", rec, status, opt);
  const std::string out = testing::internal::GetCapturedStdout();
  ASSERT_EQ(status, kSetupOk) << out;
  EXPECT_EQ(rec.ngroups, 2);
  EXPECT_EQ(rec.nanimals, 5);
  EXPECT_EQ(rec.gamma, (std::vector<double>{0.6, 0.2, 0.2, 0.5}));
  // Agrees with 1 + (mean diagonal)/2 - (mean of all elements): 1 + 0.55/2 - 1.5/4 = 0.9.
  EXPECT_NEAR(rec.scale_k, 0.9, 1e-15);
  EXPECT_NE(out.find(" * info in read_gamma: success                   \n"), std::string::npos) << out;
  EXPECT_NE(out.find(" * Gamma [max 20 lines and rows]=\n"), std::string::npos);
  EXPECT_NE(out.find("actual inbreeding computation, start    Wall time: "), std::string::npos);
  EXPECT_NE(out.find(" * Scale_k =  0.9000    \n"), std::string::npos) << out;
  // Inverse: Gamma times its inverse is the identity.
  EXPECT_NEAR(0.6 * rec.gamma_inverse[0] + 0.2 * rec.gamma_inverse[1], 1.0, 1e-14);
  // Only the first column of the product is checked. The determinant is 0.3 - 0.04 = 0.26, so the
  // inverse starts 0.5/0.26 and -0.2/0.26, and this row gives 0.2 * 1.923 - 0.5 * 0.769 = 0.
  EXPECT_NEAR(0.2 * rec.gamma_inverse[0] + 0.5 * rec.gamma_inverse[1], 0.0, 1e-14);
  std::vector<double> A(49);
  tabular_relationship_matrix(kTable, A, 7, rec.gamma, 2);
  // Inbreeding is indexed by code, with slot 0 standing for the unknown parent and holding 0;
  // hence 8 entries for 7 codes.
  ASSERT_EQ(rec.inbreeding.size(), 8u);
  EXPECT_EQ(rec.inbreeding[0], 0.0);
  // In the 7 x 7 matrix the diagonal element of code c is at (c-1)*7 + (c-1) = (c-1)*8. F is that
  // element minus 1, which is negative for a metafounder: 0.6 - 1 = -0.4 for code 6. Animal 2,
  // with 6 as both parents, gets 0.6/2 = 0.3.
  for (int c = 1; c <= 7; ++c) EXPECT_NEAR(rec.inbreeding[c], A[(c - 1) * 8] - 1.0, 1e-14) << c;
  for (int i = 1; i <= 5; ++i) {
    // For animal 1, with parents 6 and 7, this is 0.5 - (-0.4 - 0.5) * 0.25 = 0.725. Negative
    // metafounder inbreeding therefore raises the term above 0.5.
    const double d = 0.5 - (rec.inbreeding[kTable[2 * (i - 1)]] + rec.inbreeding[kTable[2 * (i - 1) + 1]]) * 0.25;
    EXPECT_DOUBLE_EQ(rec.mendelian_terms[i - 1], d);
  }
  const std::string saved = slurp("saved.txt");
  std::istringstream lines(saved);
  for (int c = 1; c <= 7; ++c) {
    int code = 0, flag = -1;
    double f = 0;
    ASSERT_TRUE(lines >> code >> f >> flag);
    EXPECT_EQ(code, c);
    EXPECT_NEAR(f, rec.inbreeding[c], 1e-8);
    // The third column marks metafounders, the codes after the last animal.
    EXPECT_EQ(flag, c > 5 ? 1 : 0);
  }
  EXPECT_NE(saved.find("\n6  -0.40000000     1\n7  -0.50000000     1\n"), std::string::npos) << saved;
  EXPECT_FALSE(std::filesystem::exists("saved.txt.tmp"));

  // The saved file read back as "inb_mf.txt" by a second set-up on a fresh record.
  std::filesystem::rename("saved.txt", "inb_mf.txt");
  group_setup again;
  GammaSetupOptions opt2;
  opt2.inbreeding_input_marker = "yes";
  testing::internal::CaptureStdout();
  prepare_metafounder_gamma("ped.txt", "gamma.txt", again, status, opt2);
  testing::internal::GetCapturedStdout();
  ASSERT_EQ(status, kSetupOk);
  // The tolerance is wider than in the dense comparison because the saved file carries only eight
  // decimals.
  for (int c = 1; c <= 7; ++c) EXPECT_NEAR(again.inbreeding[c], rec.inbreeding[c], 1e-8) << c;
}

// Each case gives a file, the status and the matrix as it stands afterwards, including what was
// stored before an error. In the second list the later 0.3 replaces 0.2 on both sides of the
// diagonal. In the third, subscript 3 exceeds the two groups and the valid record after it is not
// stored. A value above 2 is reported but keeps status 0.
TEST_F(GammaSigma, ReadGammaLayoutsAndStatuses) {
  struct Case {
    const char* layout;
    const char* text;
    int status;
    std::vector<double> matrix;
    const char* message;  // expected on the screen ("" none)
  };
  // The matrix layout takes values across line ends, so 0.6 0.2 / 0.2 / 0.5 fills all four
  // elements. The incomplete case shows the storage order: the second value of row one lands in
  // the third slot, since elements are stored by columns. That case also shows that text after the
  // layout word is tolerated.
  const Case cases[] = {
      {"list", "1 1 0.6\n1 2 0.2\n2 2 0.5\n", 0, {0.6, 0.2, 0.2, 0.5}, " * info in read_gamma: success"},
      {"list", "1 1 0.6\n1 2 0.2\n2 1 0.3\n", 3, {0.6, 0.3, 0.3, 0}, "different values for  off-diagonals 21"},
      {"list", "1 1 0.6\n3 1 0.1\n2 2 0.5\n", 1, {0.6, 0, 0, 0}, ""},
      {"list", "1 1 2.5\n", 0, {2.5, 0, 0, 0}, "gamma >2 11"},
      {"list", "1 1 0.6\n2 x 0.5\n", 5, {0.6, 0, 0, 0}, " * info in read_gamma: unreadable record"},
      {"matrix", "0.6 0.2\n0.2\n0.5\n", 0, {0.6, 0.2, 0.2, 0.5}, ""},
      {"matrix    x", "0.6 0.2\n", 4, {0.6, 0, 0.2, 0}, " * info in read_gamma: incomplete matrix"},
  };
  group_setup rec;
  rec.ngroups = 2;
  for (const auto& c : cases) {
    write("g.txt", c.text);
    runtime::OpenOptions o;
    o.file = "g.txt";
    o.status = runtime::OpenStatus::old;
    const int unit = first_free_unit();
    ASSERT_EQ(runtime::open_unit(unit, o), 0);
    std::vector<double> m;
    int status = -9;
    testing::internal::CaptureStdout();
    read_gamma(unit, c.layout, 5, rec, m, status);
    const std::string out = testing::internal::GetCapturedStdout();
    // Closed within the loop because the next case rewrites the same file and asks for a free unit
    // again.
    runtime::close_unit(unit);
    EXPECT_EQ(status, c.status) << c.text;
    EXPECT_EQ(m, c.matrix) << c.text;
    if (*c.message) {
      EXPECT_NE(out.find(c.message), std::string::npos) << out;
    }
    if (c.status == 1) {
      EXPECT_EQ(out.find("info in read_gamma"), std::string::npos) << out;
    }
  }
  // The trailing blanks belong to the text: it is padded, and the comparison is exact.
  EXPECT_EQ(read_gamma_status_text(3), "redundant element         ");
}

TEST_F(GammaSigma, FailedSetUpsGiveTheirStatus) {
  write("ped.txt", kPedigree);
  write("nogroups.txt", "1 0 0\n2 1 0\n");
  write("bad.txt", "1 6 7\n2 six 6\n");
  write("redundant.txt", "1 1 0.6\n1 2 0.2\n2 1 0.3\n");
  write("subscript.txt", "3 1 0.1\n");
  struct Case {
    const char* pedigree;
    const char* gamma;
    int status;
  };
  // The first two rows pair a faulty pedigree with a faulty matrix file and expect the pedigree's
  // status, so the pedigree is judged first. In nogroups.txt no parent code exceeds the largest
  // animal code, 2, which leaves no groups.
  const Case cases[] = {{"nogroups.txt", "redundant.txt", kSetupNoGroups},
                        {"bad.txt", "redundant.txt", kSetupPedigreeBad},
                        {"ped.txt", "missing.txt", kSetupMatrixMissing},
                        {"ped.txt", "redundant.txt", kSetupMatrixBad},
                        {"ped.txt", "subscript.txt", kSetupMatrixBad}};
  for (const auto& c : cases) {
    group_setup rec;
    // A marker value: a failed set-up must leave the caller's animal count as it was.
    rec.nanimals = 77;
    int status = -9;
    testing::internal::CaptureStdout();
    prepare_metafounder_gamma(c.pedigree, c.gamma, rec, status);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(status, c.status) << c.pedigree << " " << c.gamma;
    EXPECT_EQ(rec.nanimals, 77);
    if (c.status == kSetupMatrixBad) {
      EXPECT_EQ(rec.ngroups, 0);
      EXPECT_TRUE(rec.gamma.empty());
    }
  }
  // Gamma neither read nor set: refused instead of computing with zeros.
  group_setup rec;
  int status = 0;
  GammaSetupOptions off;
  off.read_gamma = false;
  testing::internal::CaptureStdout();
  prepare_metafounder_gamma("ped.txt", "none", rec, status, off);
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(status, kSetupMatrixBad);
  EXPECT_NE(out.find("not reading gamma"), std::string::npos);
  EXPECT_NE(out.find("ERROR: Gamma is neither read nor set"), std::string::npos);
  // Set by the caller, it is used.
  rec.gamma = {0.6, 0.2, 0.2, 0.5};
  testing::internal::CaptureStdout();
  prepare_metafounder_gamma("ped.txt", "none", rec, status, off);
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(status, kSetupOk);
  // Animal 2 has metafounder 6 as both parents, so its F is half of Gamma's first diagonal
  // element, 0.6/2 = 0.3. The value can only come from the matrix the caller placed in the record.
  EXPECT_NEAR(rec.inbreeding[2], 0.3, 1e-15);
}

// One stray parent code sizes the groups: the set-up weighs the matrices
// against the memory available before it allocates them.
TEST_F(GammaSigma, GroupsThatCannotFitAreRefusedBeforeAllocation) {
  write("ped.txt", kPedigree);
  write("stray.txt", "1 2 60000\n");
  write("gamma.txt", "1 1 0.6\n1 2 0.2\n2 2 0.5\n");
  EXPECT_EQ(group_setup_bytes(5, 7), 8 * (6 * 4 + 8 + 60));
  // Codes 2 to 60000 make 59999 groups, and a single square matrix of doubles of that order
  // already takes about 28.8 * 10^9 bytes.
  EXPECT_GT(group_setup_bytes(1, 60000), int64_t{28} * 1000 * 1000 * 1000);
  // Here the square of the group count times 8 exceeds the 64-bit range, so the size must stop at
  // the maximum; a wrapped value could look small enough to fit.
  EXPECT_EQ(group_setup_bytes(0, 2147483647), std::numeric_limits<int64_t>::max());
  // A fixed limit of 1 GiB makes the outcome independent of the machine: the stray pedigree
  // exceeds it, while the ordinary one needs 8 * 92 = 736 bytes.
  runtime::memory_limit_state().override_bytes = int64_t{1} << 30;
  for (const bool sigma : {false, true}) {
    group_setup rec;
    rec.nanimals = 77;
    int status = -9;
    testing::internal::CaptureStdout();
    if (sigma) {
      prepare_upg_sigma("stray.txt", "gamma.txt", rec, status);
    } else {
      prepare_metafounder_gamma("stray.txt", "gamma.txt", rec, status);
    }
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(status, kSetupTooLarge);
    EXPECT_NE(out.find(" ERROR: not enough memory for the groups of pedigree file stray.txt\n"), std::string::npos)
        << out;
    EXPECT_EQ(rec.ngroups, 0);
    EXPECT_EQ(rec.nanimals, 77);
    EXPECT_TRUE(rec.gamma.empty());
    EXPECT_TRUE(rec.inbreeding.empty());
    // A pedigree of the usual size still runs under the same limit.
    testing::internal::CaptureStdout();
    if (sigma) {
      prepare_upg_sigma("ped.txt", "gamma.txt", rec, status);
    } else {
      prepare_metafounder_gamma("ped.txt", "gamma.txt", rec, status);
    }
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(status, kSetupOk);
    EXPECT_EQ(rec.ngroups, 2);
  }
  // TearDown does not restore the memory limit, so it is done here, or later tests in the same
  // process would keep the 1 GiB limit.
  runtime::reset_memory_limit_state();
}

TEST_F(GammaSigma, SigmaSetUp) {
  write("ped.txt", kPedigree);
  write("sigma.txt", "0.5 0.1\n0.1 0.4\n");
  // Not read: the identity, groups' F = 0, groups as unknown parents.
  group_setup rec;
  int status = -9;
  SigmaSetupOptions opt;
  opt.read_sigma = false;
  testing::internal::CaptureStdout();
  prepare_upg_sigma("ped.txt", "sigma.txt", rec, status, opt);
  std::string out = testing::internal::GetCapturedStdout();
  ASSERT_EQ(status, kSetupOk) << out;
  EXPECT_EQ(rec.gamma, (std::vector<double>{1, 0, 0, 1}));
  EXPECT_NE(out.find(" * Sigma =\n"), std::string::npos);
  // Only animal 5 is inbred. With groups taken as unknown parents, its parents 3 and 4 share just
  // animal 1, so their relationship is 0.25 and F is half of that, 0.125.
  EXPECT_EQ(rec.inbreeding, (std::vector<double>{0, 0, 0, 0, 0, 0.125, 0, 0}));
  EXPECT_EQ(rec.mendelian_terms, (std::vector<double>{0, 0, 0, 0, 0}));

  // Read as a matrix and with an inbreeding file that lists some codes.
  struct Case {
    const char* text;
    int status;
  };
  // The direct calls further down expect these statuses as they are: -2 for code 0, which is
  // outside 1 to 7, 3 for the record of code 3 with F = 1.5, and -3 for an unreadable value. The
  // set-up folds all failures into kSetupInbreedingBad.
  const Case cases[] = {{"1 0.1\n7 0.3\n", 0}, {"0 0.1\n", -2}, {"3 1.5\n", 3}, {"2 x\n", -3}};
  for (const auto& c : cases) {
    write("inb.txt", c.text);
    group_setup r;
    SigmaSetupOptions o;
    o.layout = "matrix";
    o.inbreeding_input = "inb.txt";
    o.read_sigma = true;
    testing::internal::CaptureStdout();
    prepare_upg_sigma("ped.txt", "sigma.txt", r, status, o);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(status, c.status == 0 ? kSetupOk : kSetupInbreedingBad) << c.text;
    if (c.status == 0) {
      // Listed codes take the file's value, even a group: code 7 gets 0.3 rather than 0.4 - 1.
      // Unlisted animals get 0 and the unlisted group 6 gets its Sigma diagonal minus 1.
      EXPECT_EQ(r.inbreeding, (std::vector<double>{0, 0.1, 0, 0, 0, 0, 0.5 - 1.0, 0.3}));
    }
  }
  std::vector<double> F(8);
  for (const auto& c : cases) {
    write("inb.txt", c.text);
    read_upg_inbreeding_file("inb.txt", 5, 7, std::vector<double>{0.5, 0.1, 0.1, 0.4}, F, status);
    EXPECT_EQ(status, c.status) << c.text;
  }
  read_upg_inbreeding_file("absent.txt", 5, 7, std::vector<double>{0.5, 0.1, 0.1, 0.4}, F, status);
  EXPECT_EQ(status, -1);
}

TEST_F(GammaSigma, VerboseLines) {
  write("ped.txt", kPedigree);
  write("gamma.txt", "0.6 0.2\n0.2 0.5\n");
  group_setup rec;
  int status = -9;
  GammaSetupOptions opt;
  opt.layout = "matrix";
  opt.verbosity = 2;
  testing::internal::CaptureStdout();
  prepare_metafounder_gamma("ped.txt", "gamma.txt", rec, status, opt);
  const std::string out = testing::internal::GetCapturedStdout();
  ASSERT_EQ(status, kSetupOk);
  const char* lines[] = {" * the number of real animals          5\n",
                         " * the number of IDs                   7\n",
                         " * the number of metafounders          2\n",
                         "   1   6   7\n",
                         " * Gamma [max 20 lines and rows]=\n",
                         "     0.6000      0.2000    \n",
                         " * Gamma inverse [max 20 lines and rows]=\n",
                         " * computing inbreeding coefficients\n",
                         "actual inbreeding computation, start",
                         "    method = Hybrid parallel computing with 2 metafounders\n",
                         "actual inbreeding computation,  end",
                         " * inbreeding coefficients =\n",
                         " * Scale_k =",
                         " * D =\n"};
  // Each search starts at the previous match, so the lines must appear in the listed order; other
  // output may stand between them.
  size_t pos = 0;
  for (const char* l : lines) {
    const size_t at = out.find(l, pos);
    ASSERT_NE(at, std::string::npos) << l << " in\n" << out;
    pos = at;
  }
}

// The switches every set-up reads are the ones the accessor hands out: with
// reading switched off no matrix file is looked for; the reset switches it on.
TEST_F(GammaSigma, SwitchesThroughTheAccessor) {
  write("ped.txt", kPedigree);
  GammaSetupOptions off;
  off.read_gamma = false;
  group_setup rec;
  int status = -9;
  testing::internal::CaptureStdout();
  prepare_metafounder_gamma("ped.txt", "no_such_gamma.txt", rec, status, off);
  testing::internal::GetCapturedStdout();
  // The option passed to one set-up stays in the shared state after the call, so it also governs
  // later set-ups that pass no options.
  EXPECT_FALSE(gamma_sigma_state().read_gamma_switch);
  EXPECT_EQ(status, kSetupMatrixBad);
  reset_gamma_sigma_state();
  EXPECT_TRUE(gamma_sigma_state().read_gamma_switch);
  gamma_sigma_state().read_gamma_switch = false;
  group_setup rec2;
  testing::internal::CaptureStdout();
  prepare_metafounder_gamma("ped.txt", "no_such_gamma.txt", rec2, status);
  testing::internal::GetCapturedStdout();
  // The status tells the two paths apart: with reading off the absent file is never missed and the
  // unset Gamma is refused, whereas after the reset the same call reports the missing file.
  EXPECT_EQ(status, kSetupMatrixBad);
  reset_gamma_sigma_state();
  group_setup rec3;
  testing::internal::CaptureStdout();
  prepare_metafounder_gamma("ped.txt", "no_such_gamma.txt", rec3, status);
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(status, kSetupMatrixMissing);

  // The wall-clock line on the screen: the text's shape and one line.
  testing::internal::CaptureStdout();
  mf_wall_time();
  // Flushes the program's own output units before the capture ends, so that text still buffered
  // there is included.
  runtime::flush_all_units();
  const std::string line = testing::internal::GetCapturedStdout();
  EXPECT_TRUE(std::regex_match(line, std::regex("    Wall time: [0-9]{2}-[0-9]{2}-[0-9]{4}  [0-9]{2}h [0-9]{2}m "
                                                "[0-9]{2}s [0-9]{3}\n")))
      << line;
}

TEST_F(GammaSigma, SmallRoutines) {
  // By the same relation as in the dense test: 1 + 0.4/2 - 1.0/4 = 0.95.
  EXPECT_DOUBLE_EQ(group_scale_k(std::vector<double>{0.5, 0.1, 0.1, 0.3}, 2), 0.95);
  write("ped.txt", "3 1 2\n1 0 0\n9 1 1\n");
  runtime::OpenOptions o;
  o.file = "ped.txt";
  const int unit = first_free_unit();
  ASSERT_EQ(runtime::open_unit(unit, o), 0);
  int32_t a = 0, b = 0;
  EXPECT_EQ(scan_pedigree_codes(unit, a, b), 0);
  EXPECT_EQ(a, 9);
  EXPECT_EQ(b, 9);
  std::vector<int32_t> parents(6, 0);
  // The unit is not rewound here after the scan, so the routines themselves have to return to the
  // start of the file. The table holds three animals: records may come in any order, animal 2 has
  // none and keeps zeros, and animal 9 lies beyond the table and is passed over.
  EXPECT_EQ(read_parents_table(unit, parents), 0);
  EXPECT_EQ(parents, (std::vector<int32_t>{0, 0, 0, 0, 1, 2}));
  runtime::close_unit(unit);
  std::vector<double> D(3);
  group_mendelian_terms(3, parents, std::vector<double>{0, 0.2, 0.4, 0}, D);
  // Animals 1 and 2 have unknown parents, whose F in slot 0 is 0, giving 0.5. Animal 3 gets 0.5 -
  // (0.2 + 0.4) * 0.25 = 0.35.
  EXPECT_EQ(D, (std::vector<double>{0.5, 0.5, 0.35}));
  const std::string w = mf_wall_time_text();
  EXPECT_EQ(w.rfind("    Wall time: ", 0), 0u) << w;
  // The sample string serves only for its length; its date is not compared.
  EXPECT_EQ(w.size(), std::string("    Wall time: 12-14-2026  12h 00m 00s 000").size()) << w;
}

}  // namespace
}  // namespace orvex::pedigree
