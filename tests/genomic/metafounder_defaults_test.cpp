// The set-up of the random effects with metafounders or with Sigma under
// A22star: derived names, forced options, the status lines and their stops,
// the covariance block divided by k (k from Gamma by hand), and what a second
// call keeps.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "../common/in_temp_folder.h"
#include "../common/stop_capture.h"
#include "../common/test_files.h"
#include "genomic/genomic_options.h"
#include "genomic/genomic_states.h"
#include "genomic/metafounder_defaults.h"
#include "model/model_parameters.h"
#include "pedigree/gamma_sigma.h"
#include "pedigree/pedigree_states.h"

namespace orvex::genomic {
namespace {

// Serves as the fixture's reset and is also called by hand in StatusLinesStop, where several cases
// run within one test.
void reset_metafounder_tests() {
  reset_genomic_states();
  model::reset_model_state();
  pedigree::reset_pedigree_states();
  pedigree::reset_gamma_sigma_state();
}

// Animals 1..5; codes 6 and 7 are metafounders (or groups).
const char* const kMfPedigree = "1 6 7\n2 6 7\n3 1 2\n4 1 7\n5 3 4\n";
// Gamma with k = 1 + 0.4 / 2 - 0.8 / 4 = 1, and with k = 1 + 3 / 2 - 2 / 4 = 2.
const char* const kGammaK1 = "1 1 0.4\n2 2 0.4\n";
// One triangle is enough: the -2 counts for both off-diagonal places. The diagonal mean is 3 and
// the four elements sum to 3 + 3 - 2 - 2 = 2, which gives the 3 / 2 and the 2 / 4 above.
const char* const kGammaK2 = "1 1 3\n2 2 3\n1 2 -2\n";

// Keeps the arguments of the call as members. The names and covariances are open to the tests
// because the call changes them in place; the helpers differ only in whether they expect a normal
// return or a stop.
class MetafounderDefaults : public test::InTempFolderResetting<reset_metafounder_tests> {
 protected:
  // Two effects: effect 1 of type `first`, effect 2 of type `second`, both on
  // ped.txt; covariance blocks of order 2 (one trait, two correlated effects).
  void SetUp() override {
    // Comes first because ped.txt is a relative name and has to land in the temporary folder.
    InTempFolderResetting::SetUp();
    test::write_file("ped.txt", kMfPedigree);
    model::model_state().ntrait = 1;
    // Room for blocks up to order 70; the last test asks for order 80 to go past it.
    cov.allocate(2, 70, 70);
    // Fills a 3 x 3 corner although the block is 2 x 2, so a division that reaches too far would
    // show in row or column 3. The values differ across the diagonal: cov(1, 1, 2) is 12.0 and
    // cov(1, 2, 1) is 12.5.
    for (int32_t i = 1; i <= 2; ++i)
      for (int32_t r = 1; r <= 3; ++r)
        for (int32_t c = 1; c <= 3; ++c) cov(i, r, c) = 10.0 * i + r + 0.5 * c;
  }

  // names is passed directly and keeps what the call writes into it. A second run in the same test
  // therefore starts from the derived name unless the test blanks it again.
  void run(std::vector<int32_t> types, const MetafounderCallOptions& opt) {
    types_ = types;
    DEFAULTS_AND_CHECKS_MF(2, types_, counts_, files_, names, formats_, opt);
  }
  std::string output_of(std::vector<int32_t> types, MetafounderCallOptions opt) {
    return test::capture_stdout([&] { run(types, opt); });
  }
  std::string stop_of(std::vector<int32_t> types, MetafounderCallOptions opt) {
    return test::expect_stop([&] { run(types, opt); });
  }
  // Matches whole lines only; the newline put in front lets the first line of the output match
  // too.
  static bool has_line(const std::string& out, const std::string& line) {
    return ("\n" + out).find("\n" + line + "\n") != std::string::npos;
  }

  model::Array<double> cov;
  // Blank names ask for a derived one. The width of 30 matters, as the tests expect the derived
  // name padded to it.
  std::vector<std::string> names = {std::string(30, ' '), std::string(30, ' ')};

 private:
  std::vector<int32_t> types_;
  // Two correlated effects each, so with one trait the covariance block has order 1 * 2 = 2.
  std::vector<int32_t> counts_ = {2, 2};
  // The blanks around the name must not end up in the derived file name, which is ped.txt_gamma.
  std::vector<std::string> files_ = {" ped.txt  ", " ped.txt  "};
  std::vector<std::string> formats_ = {"list      ", "list      "};
};

// Even without effects the call has to leave the state allocated, with empty records and the
// switch off.
TEST_F(MetafounderDefaults, NoEffects) {
  const std::string out = test::capture_stdout([] { DEFAULTS_AND_CHECKS_MF(0, {}, {}, {}, {}, {}); });
  EXPECT_EQ(out, "");
  const MetafounderState& s = metafounder_state();
  EXPECT_TRUE(s.allocated);
  EXPECT_TRUE(s.group_setup.empty());
  EXPECT_TRUE(s.group_subpedigree.empty());
  EXPECT_FALSE(s.metafounders);
}

// Verbosity 0, blank Gamma name, k = 1: the option-change lines still show,
// the options are forced, the derived name is written back, the block stays.
TEST_F(MetafounderDefaults, BlankGammaNameAndForcedOptions) {
  // The derived name is the pedigree file name followed by _gamma.
  test::write_file("ped.txt_gamma", kGammaK1);
  const model::Array<double> before = cov;
  MetafounderCallOptions opt;
  opt.covariances = &cov;
  opt.verbosity = 0;
  const std::string out = output_of({3, kRandomAddAnMeta}, opt);
  const std::string changes =
      "\n Option changes for metafounders:\n"
      " * whichfreq      = 1 (allele frequency set to 0.5 for centering)\n"
      " * whichfreqScale = 1 (allele frequency set to 0.5 for scaling)\n"
      " * tunedG         = 0 (no tuning on G)\n";
  // rfind from position 0 tests for a prefix: the option changes must be the first thing printed,
  // though more may follow.
  EXPECT_EQ(out.rfind(changes, 0), 0u) << out;
  EXPECT_EQ(out.find("Metafounders: effect="), std::string::npos);
  // Thirteen characters and 17 blanks keep the width of 30.
  EXPECT_EQ(names[1], "ped.txt_gamma" + std::string(17, ' '));
  EXPECT_EQ(names[0], std::string(30, ' '));
  const GenomicOptions& o = genomic_options_state();
  EXPECT_EQ(o.whichfreq, 1);
  EXPECT_EQ(o.whichfreqScale, 1);
  EXPECT_EQ(o.tunedG, 0);
  EXPECT_FALSE(o.tune_g);
  const MetafounderState& s = metafounder_state();
  EXPECT_TRUE(s.metafounders);
  ASSERT_EQ(s.group_setup.size(), 2u);
  EXPECT_EQ(s.group_setup[1].ngroups, 2);
  EXPECT_DOUBLE_EQ(s.group_setup[1].scale_k, 1.0);
  // The effect of another type keeps a fresh record.
  EXPECT_EQ(s.group_setup[0].scale_k, 1.0);
  // A fresh record has spare at -1; a completed Sigma set-up leaves 0, as SigmaOnlyUnder A22star
  // checks.
  EXPECT_EQ(s.group_setup[0].spare, -1);
  EXPECT_EQ(s.group_setup[0].ngroups, 0);
  EXPECT_TRUE(cov == before);
}

// k = 2: the block of the effect (2 x 2) halves, nothing else moves; with
// verbosity 1 the scaling is shown.
TEST_F(MetafounderDefaults, BlockDividedByK) {
  test::write_file("gamma2.txt", kGammaK2);
  // A name that is given is used as it stands and, unlike a derived one, comes back without
  // padding.
  names[0] = "gamma2.txt";
  const model::Array<double> before = cov;
  MetafounderCallOptions opt;
  opt.covariances = &cov;
  const std::string out = output_of({kRandomAddAnMeta, 1}, opt);
  EXPECT_DOUBLE_EQ(metafounder_state().group_setup[0].scale_k, 2.0);
  // Only rows and columns 1 and 2 of effect 1 halve. Halving is exact in binary, so equality needs
  // no tolerance.
  for (int32_t i = 1; i <= 2; ++i)
    for (int32_t r = 1; r <= 3; ++r)
      for (int32_t c = 1; c <= 3; ++c)
        EXPECT_EQ(cov(i, r, c), i == 1 && r <= 2 && c <= 2 ? before(i, r, c) / 2.0 : before(i, r, c))
            << i << r << c;
  EXPECT_EQ(out.rfind("\n Metafounders: effect=1 gamma_file=gamma2.txt format=list\n\n Option changes", 0), 0u)
      << out;
  // The original block is 10 + r + 0.5 * c, so its first element is 11.5 and becomes 5.75.
  const std::string shown =
      " * Matrix G (genetic covariances) is scaled with k=   2.000    \n"
      "  Original G\n"
      "   11.50       12.00    \n"
      "   12.50       13.00    \n"
      "  Scaled G\n"
      "   5.750       6.000    \n"
      "   6.250       6.500    \n";
  EXPECT_NE(out.find(shown), std::string::npos) << out;
  EXPECT_EQ(names[0], "gamma2.txt");
}

// An integer setting of 0 keeps k out of the set-up: the record's k = 1 then
// leaves the block as it was (never a division by 0).
TEST_F(MetafounderDefaults, NoKComputedKeepsTheBlock) {
  test::write_file("gamma2.txt", kGammaK2);
  names[0] = "gamma2.txt";
  const model::Array<double> before = cov;
  MetafounderCallOptions opt;
  opt.covariances = &cov;
  opt.verbosity = 0;
  // The file would give k = 2, so an unchanged block shows that k was not taken from it.
  opt.int_setting = 0;
  output_of({kRandomAddAnMeta, 1}, opt);
  EXPECT_EQ(metafounder_state().group_setup[0].scale_k, 1.0);
  EXPECT_EQ(metafounder_state().mf_int_setting, 0);
  EXPECT_TRUE(cov == before);
}

TEST_F(MetafounderDefaults, StatusLinesStop) {
  struct Case {
    const char* name;
    const char* pedigree;
    const char* gamma;  // nullptr: no file
    const char* line;
  };
  // Each case spoils one input. Gamma index 3 exceeds the two metafounders; the loop runs 1 to 2
  // to 3 and back to 1; code 2000000000 still fits 32 bits but implies almost that many groups.
  const Case cases[] = {
      {"no metafounders", "1 0 0\n2 0 0\n3 1 2\n", kGammaK1, " No metafounders in pedigree."},
      {"no Gamma file", kMfPedigree, nullptr, " Gamma file is not found."},
      {"Gamma out of range", kMfPedigree, "1 3 0.5\n", " Error in reading the gamma file."},
      {"loop", "1 2 6\n2 3 7\n3 1 6\n", kGammaK1, " Failed in computing inbreeding coefficients."},
      {"unreadable pedigree", "1 6 7\n2 x 7\n", kGammaK1, " Failed to setup metafounders."},
      {"groups beyond the memory", "1 0 0\n2 1 2000000000\n", kGammaK1, " Failed to setup metafounders."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    reset_metafounder_tests();
    // Removes the file of the case before, otherwise the case without a Gamma file would find one.
    std::filesystem::remove("g.txt");
    test::write_file("ped.txt", c.pedigree);
    if (c.gamma != nullptr) test::write_file("g.txt", c.gamma);
    names = {"g.txt", "g.txt"};
    const model::Array<double> before = cov;
    MetafounderCallOptions opt;
    opt.covariances = &cov;
    opt.verbosity = 0;
    const std::string out = stop_of({kRandomAddAnMeta, kRandomAddAnMeta}, opt);
    // The status line must be the very end of the output. The size is tested first so that the
    // start position of the comparison cannot wrap below 0.
    EXPECT_TRUE(out.size() >= std::string(c.line).size() + 1 &&
                out.compare(out.size() - std::string(c.line).size() - 1, std::string::npos,
                            std::string(c.line) + "\n") == 0)
        << out;
    // A failed set-up stops before the covariances are touched.
    EXPECT_TRUE(cov == before);
  }
}

TEST_F(MetafounderDefaults, SigmaOnlyUnderA22star) {
  // With a22star off, both Sigma types are passed over entirely: nothing is printed, no name is
  // derived and the record stays fresh.
  const std::string skipped = output_of({kRandomAddAnUpg, kRandomAddAnUpgInb}, {});
  EXPECT_EQ(skipped, "");
  EXPECT_EQ(names[0], std::string(30, ' '));
  EXPECT_EQ(metafounder_state().group_setup[0].spare, -1);

  // No file of the derived name: the identity, and the set-up runs.
  genomic_options_state().a22star = true;
  const std::string identity = output_of({kRandomAddAnUpg, 1}, {});
  EXPECT_EQ(identity.rfind(" A22star: effect=1 no sigma_file - using the identity matrix for Sigma\n", 0), 0u)
      << identity;
  EXPECT_TRUE(has_line(identity, " not reading sigma - identity matrix")) << identity;
  EXPECT_EQ(names[0], "ped.txt_sigma" + std::string(17, ' '));
  const pedigree::group_setup& rec = metafounder_state().group_setup[0];
  EXPECT_EQ(rec.ngroups, 2);
  // The gamma field of the record holds Sigma here, as a full 2 x 2 matrix.
  EXPECT_EQ(rec.gamma, (std::vector<double>{1, 0, 0, 1}));
  EXPECT_EQ(rec.spare, 0);
  // A Sigma set-up does not turn on the metafounder switch.
  EXPECT_FALSE(metafounder_state().metafounders);

  // With the file.
  test::write_file("ped.txt_sigma", "1 1 2\n2 2 2\n");
  // Blanked again because the call before wrote the derived name into the first entry.
  names = {std::string(30, ' '), std::string(30, ' ')};
  const std::string read = output_of({1, kRandomAddAnUpgInb}, {});
  EXPECT_EQ(read.rfind(" A22star: effect=2 sigma_file=ped.txt_sigma format=list\n", 0), 0u) << read;
  // The file lists only the diagonal; the elements it leaves out are 0.
  EXPECT_EQ(metafounder_state().group_setup[1].gamma, (std::vector<double>{2, 0, 0, 2}));
}

// A failing Sigma set-up stops like a failing Gamma set-up.
TEST_F(MetafounderDefaults, FailingSigmaSetupStops) {
  // Replaces the fixture's pedigree by one without unknown-parent codes, so the set-up finds no
  // groups.
  test::write_file("ped.txt", "1 0 0\n2 0 0\n3 1 2\n");
  genomic_options_state().a22star = true;
  // The stop comes at effect 1, before the metafounder effect 2 is reached, which is why the
  // switch is still off below.
  const std::string out = stop_of({kRandomAddAnUpg, kRandomAddAnMeta}, {});
  // The expected line is 26 characters long with its newline.
  EXPECT_EQ(out.substr(out.size() - 26), " Failed to setup a22star.\n") << out;
  EXPECT_FALSE(metafounder_state().metafounders);
}

TEST_F(MetafounderDefaults, SecondCallKeepsTheSwitchAndForgetsTheSaveFile) {
  test::write_file("ped.txt_gamma", kGammaK1);
  MetafounderCallOptions first;
  first.verbosity = 0;
  first.inbreeding_save_file = "inb.txt";
  output_of({kRandomAddAnMeta, 1}, first);
  EXPECT_TRUE(std::filesystem::exists("inb.txt"));
  // Removed so that a file found after the second call could only come from that call.
  std::filesystem::remove("inb.txt");
  MetafounderCallOptions second;
  // No save file is given this time, and the name kept from the first call must be cleared rather
  // than reused.
  second.verbosity = 0;
  output_of({kRandomAddAnMeta, 1}, second);
  EXPECT_FALSE(std::filesystem::exists("inb.txt"));
  EXPECT_EQ(metafounder_state().mf_inbreeding_save_file, "");

  // The switch text (kept out of a set-up run: it reads inbreeding from a file).
  MetafounderCallOptions with_switch;
  with_switch.inbreeding_switch = "ML";
  // With no effects the call still stores its settings. Neither the blank text nor the missing one
  // in the next two calls may overwrite the stored ML.
  DEFAULTS_AND_CHECKS_MF(0, {}, {}, {}, {}, {}, with_switch);
  MetafounderCallOptions blank_switch;
  blank_switch.inbreeding_switch = "   ";
  DEFAULTS_AND_CHECKS_MF(0, {}, {}, {}, {}, {}, blank_switch);
  DEFAULTS_AND_CHECKS_MF(0, {}, {}, {}, {}, {});
  EXPECT_EQ(metafounder_state().mf_inbreeding_switch, "ML");
}

TEST_F(MetafounderDefaults, ArgumentsShorterThanTheEffectsStop) {
  // One type for two effects: the lengths are checked against the number of effects.
  std::vector<int32_t> one = {kRandomAddAnMeta};
  std::vector<int32_t> counts = {2, 2};
  std::vector<std::string> files = {"ped.txt", "ped.txt"};
  std::vector<std::string> formats = {"list", "list"};
  const std::string out = test::expect_stop([&] { DEFAULTS_AND_CHECKS_MF(2, one, counts, files, names, formats); });
  EXPECT_NE(out.find("fewer entries than random effects"), std::string::npos) << out;
  // A block larger than the matrices.
  test::write_file("ped.txt_gamma", kGammaK1);
  // 40 traits times 2 correlated effects make a block of order 80, beyond the 70 allocated. The
  // stop is expected even though k = 1 would leave the values unchanged.
  model::model_state().ntrait = 40;
  MetafounderCallOptions opt;
  opt.covariances = &cov;
  opt.verbosity = 0;
  const std::string big = stop_of({kRandomAddAnMeta, 1}, opt);
  EXPECT_NE(big.find("covariance block outside the matrices"), std::string::npos) << big;
}

}  // namespace
}  // namespace orvex::genomic
