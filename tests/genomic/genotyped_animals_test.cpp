// The loader of the genotyped animals under both callers' texts (one table of
// cross-reference files, output compared byte for byte), and the set-up of the
// genotypes for estimating Gamma against the store's own reader.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../common/in_temp_folder.h"
#include "../common/stop_capture.h"
#include "../common/test_files.h"
#include "genomic/gamma_genotypes.h"
#include "genomic/genomic_options.h"
#include "genomic/genomic_pedigree.h"
#include "genomic/genomic_states.h"
#include "genomic/genotype_reading.h"
#include "genomic/genotype_store.h"
#include "genomic/genotyped_animals.h"
#include "runtime/units.h"

namespace orvex::genomic {
namespace {

// Checks how a cross-reference file becomes the genotype store's lists, and that the Gamma set-up
// fills the same genotype arrays as the store's own reader. Small texts go into a temporary
// folder, are opened on numbered units and loaded; the tests then compare the captured output and
// the store. Pedigree, options, store and units are shared by the whole program, so a test that
// loads more than once resets them first, then sets options or pedigree, then opens the units, and
// loads last.
constexpr int kXrefUnit = 5556;

class GenotypedAnimals : public test::InTempFolderResetting<reset_genomic_states> {
 protected:
  // A genomic pedigree of n animals without parents.
  static void pedigree_of(int32_t n) {
    GenomicPedigree& gp = genomic_pedigree();
    // Rows count from 0 while animal codes count from 1, so animal k sits in row k - 1 with its
    // code in column 0.
    gp.ped = runtime::Matrix<int32_t>(n, 4);
    for (int32_t k = 1; k <= n; ++k) gp.ped(k - 1, 0) = k;
  }
  // Gives one entry per animal in pedigree order: its 1-based place in the cross-reference file,
  // or 0 when it is not genotyped. The file 9, 3, 7 gives 1 at animal 9, 2 at animal 3 and 3 at
  // animal 7.
  static std::vector<int32_t> positions() {
    std::vector<int32_t> p;
    for (int32_t k = 1; k <= genomic_pedigree().n(); ++k) p.push_back(genomic_pedigree().genotype_position(k));
    return p;
  }
};

// One run of the loader. The output is the complete text expected, also when the run stops; the
// three lists count only when it loads.
struct LoaderCase {
  const char* name;
  GenotypedLoader caller;
  int32_t animals;
  const char* xref;
  bool stops;
  std::string output;
  std::vector<int32_t> positions;  // when it loads
  // Genotyped codes stay in file order, while the codes without a genotype come in ascending
  // order.
  std::vector<int32_t> gen_id;
  std::vector<int32_t> non_gen_id;
};

// The two callers share this first line but not the second, and the output is compared byte for
// byte, so the texts can't be merged. The constants below are built from this one and must stay
// after it.
const std::string kTooLarge = "  ERROR: ID in XrefID is bigger than the number of animals in pedigree.\n";
const std::string kMainId = kTooLarge + "         Inconststent ID between pedigree and XrefID.\n";
const std::string kGammaId = kTooLarge + "         Inconsistent ID between pedigree and XrefID.\n";

TEST_F(GenotypedAnimals, LoaderTexts) {
  using L = GenotypedLoader;
  // Only the leading code of a line matters: "5 x" and "5 10" both mean animal 5 and so count as a
  // repetition. A repetition is reported with the number of animals before the stop, whereas a
  // code outside 1 to n stops before that number is printed.
  const LoaderCase cases[] = {
      {"repetition, Gamma set-up",
       L::gamma_setup,
       5,
       "3\n1\n3\n",
       true,
       " Genotype repeated - level: 3 - # of genotypes: 3 1\n"
       " Number of Genotyped Animals: 3\n"
       " duplicated genotypes                    1\n",
       {},
       {},
       {}},
      {"repetition, main set-up",
       L::main_setup,
       5,
       "5 x\n3\n5 10\n",
       true,
       " Genotype repeated - level: 5 - # of genotypes: 3 1\n"
       " Number of Genotyped Animals: 3\n"
       " duplicated genotypes                    1\n",
       {},
       {},
       {}},
      {"two of five, Gamma set-up",
       L::gamma_setup,
       5,
       "4 HOL4\n2 HOL2\n",
       false,
       " Number of Genotyped Animals: 2\n number of non genotyped animals           3\n",
       {0, 2, 0, 1, 0},
       {4, 2},
       {1, 3, 5}},
      {"two of five, main set-up",
       L::main_setup,
       5,
       "4\n2\n",
       false,
       " Number of Genotyped Animals: 2\n",
       {0, 2, 0, 1, 0},
       {4, 2},
       {1, 3, 5}},
      {"three of ten in the order 9, 3, 7",
       L::main_setup,
       10,
       "9\n3\n7\n",
       false,
       " Number of Genotyped Animals: 3\n",
       {0, 0, 2, 0, 0, 0, 3, 0, 1, 0},
       {9, 3, 7},
       {1, 2, 4, 5, 6, 8, 10}},
      {"an unreadable line ends the file",
       L::main_setup,
       5,
       "4\nx\n2\n",
       false,
       " Number of Genotyped Animals: 1\n",
       {0, 0, 0, 1, 0},
       {4},
       {1, 2, 3, 5}},
      {"code 6 of 5, Gamma set-up", L::gamma_setup, 5, "1\n6\n", true, kGammaId, {}, {}, {}},
      {"code 6 of 5, main set-up", L::main_setup, 5, "1\n6\n", true, kMainId, {}, {}, {}},
      // Codes below 1 have no row in the pedigree either.
      {"code 0, Gamma set-up", L::gamma_setup, 5, "1\n0\n", true, kGammaId, {}, {}, {}},
      {"code -3, main set-up", L::main_setup, 5, "-3\n", true, kMainId, {}, {}, {}},
  };
  for (const LoaderCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Every case opens the same unit and fills the same store, so nothing may remain from the case
    // before. The pedigree has to follow the reset.
    reset_genomic_states();
    runtime::reset_units_state();
    pedigree_of(c.animals);
    test::write_file("xref.txt", c.xref);
    // A failed open leaves the whole test, not just this case, since the loader would have no file
    // to read.
    ASSERT_EQ(runtime::open_unit(kXrefUnit, runtime::OpenOptions::old_for_reading("xref.txt")), 0);
    const auto load = [&c] { load_genotyped_animals(kXrefUnit, c.caller); };
    const std::string out = c.stops ? test::expect_stop(load) : test::capture_stdout(load);
    EXPECT_EQ(out, c.output);
    // After a stop the lists are not compared, which is why those cases leave them empty.
    if (c.stops) continue;
    const GenotypeStore& s = genomic_genotype_store();
    EXPECT_EQ(positions(), c.positions);
    EXPECT_EQ(s.GenId, c.gen_id);
    EXPECT_EQ(s.NonGenId, c.non_gen_id);
    EXPECT_EQ(s.n_non_genotyped, static_cast<int32_t>(c.non_gen_id.size()));
    // Loading leaves one flag per genotyped animal, each zero.
    EXPECT_EQ(s.GenFlag, std::vector<int32_t>(c.gen_id.size(), 0));
  }
}

// The main set-up makes the lists later, once it knows a SNP file is given.
TEST_F(GenotypedAnimals, ListsOnRequest) {
  pedigree_of(4);
  test::write_file("xref.txt", "3\n1\n");
  ASSERT_EQ(runtime::open_unit(kXrefUnit, runtime::OpenOptions::old_for_reading("xref.txt")), 0);
  // With false as the last argument the lists get their final sizes but hold zeros: two genotyped
  // animals and 4 - 2 = 2 others.
  test::capture_stdout([] { load_genotyped_animals(kXrefUnit, GenotypedLoader::main_setup, false); });
  // This is a reference to the shared store, so the checks after the second call see the filled
  // lists.
  const GenotypeStore& s = genomic_genotype_store();
  EXPECT_EQ(s.GenId, (std::vector<int32_t>{0, 0}));
  EXPECT_EQ(s.NonGenId, (std::vector<int32_t>{0, 0}));
  list_genotyped_animals();
  EXPECT_EQ(s.GenId, (std::vector<int32_t>{3, 1}));
  EXPECT_EQ(s.NonGenId, (std::vector<int32_t>{2, 4}));
}

// Animals 4, 2 and 5 of a pedigree of 5 with integer codes 0 to 5 and the
// 3 and 4 of some chips.
const char* const kGammaPedigree = "1 0 0\n2 0 0\n3 1 2\n4 1 2\n5 3 4\n";
// The order 4, 2, 5 differs from the pedigree's, so a mix-up between animal code and genotype row
// would show.
const char* const kXref = "4 A4\n2 A2\n5 A5\n";
// One digit per SNP, seven for each animal, with the animals in the same order as in the
// cross-reference file.
const char* const kSnp =
    "A4   0123451\n"
    "A2   2221045\n"
    "A5   5430012\n";
// The codes after QMSim (3 and 4 are heterozygous), animal by animal.
const std::vector<std::vector<double>> kCodes = {
    {0, 1, 2, 1, 1, 5, 1}, {2, 2, 2, 1, 0, 1, 5}, {5, 1, 1, 0, 0, 1, 2}};

// Runs the Gamma set-up, keeps its arrays, resets everything and reads the same SNP file with the
// store's reader, once for each storage layout.
TEST_F(GenotypedAnimals, GammaSetupReadsAsTheStoreReader) {
  test::write_file("ped.txt", kGammaPedigree);
  test::write_file("snp.txt", kSnp);
  test::write_file("snp.txt_XrefID", kXref);
  for (const bool transposed : {false, true}) {
    SCOPED_TRACE(transposed ? "transposed" : "animals in rows");
    reset_genomic_states();
    runtime::reset_units_state();
    // Kept as a function because the options must be set again after the second reset, and both
    // readings need the same ones.
    const auto configure = [transposed] {
      GenomicOptions& o = genomic_options_state();
      o.snp_file = "snp.txt";
      o.xref_file = "snp.txt_XrefID";
      o.transpose_markers = transposed;
      o.qmsim = true;
      o.missing_aipl = true;
    };
    configure();
    // PLINK input is not this entry's: the switch is ignored and kept.
    genomic_options_state().plink_text_input = true;
    // Only the pedigree is opened here; the set-up opens the SNP and cross-reference units itself
    // and leaves them open, as checked below.
    ASSERT_EQ(runtime::open_unit(31, runtime::OpenOptions::old_for_reading("ped.txt")), 0);
    const std::string out = test::capture_stdout([] { SETUP_GENOMIC_GAMMA(0, 31); });
    EXPECT_TRUE(genomic_options_state().plink_text_input);
    // Searching backwards from position 0 can match only at the start, so this tests the first
    // line of the output.
    EXPECT_EQ(out.rfind(" Setup of genotypes to estimate Gamma\n", 0), 0u) << out;
    // The elapsed time changes from run to run, so fixed pieces are looked for instead of the
    // whole text. The leading line breaks tie each piece to the start of a line.
    for (const char* line :
         {"\n Number of Genotyped Animals: 3\n", "\n number of non genotyped animals           2\n",
          "\n\n Reading SNP file\n", "\n    Format: integer genotypes (0 to 5) to double-precision array\n",
          "\n    Number of Genotyped animals: 3\n    Reading SNP file elapsed time: "})
      EXPECT_NE(out.find(line), std::string::npos) << line << out;

    // The reference outlives the reset below, so the last comparisons through it see the second
    // reading.
    GenotypeStore& s = genomic_genotype_store();
    ASSERT_EQ(s.n_snp, 7);
    ASSERT_EQ(s.n_genotyped, 3);
    EXPECT_EQ(s.GenId, (std::vector<int32_t>{4, 2, 5}));
    EXPECT_EQ(s.NonGenId, (std::vector<int32_t>{1, 3}));
    EXPECT_EQ(s.allele_freq, std::vector<double>(7, 0.0));
    EXPECT_TRUE(runtime::unit_is_open(kGammaSnpUnit));
    EXPECT_TRUE(runtime::unit_is_open(kGammaXrefUnit));
    // The transposed layout has SNPs in rows and animals in columns, hence the swapped indices.
    for (int32_t a = 0; a < 3; ++a)
      for (int32_t k = 0; k < 7; ++k)
        EXPECT_EQ(transposed ? s.genotypes_t_ref()(k, a) : s.genotypes_ref()(a, k), kCodes[a][k]) << a << " " << k;
    // Taken by value before the reset, because the second reading refills the same store.
    const auto gamma_rows = s.genotypes;
    const auto gamma_columns = s.genotypes_t;
    const auto gamma_mask = s.missing_mask;

    // The store's reader on the same file, for the same animals.
    reset_genomic_states();
    runtime::reset_units_state();
    configure();
    // No cross-reference file is loaded in this run, so the number of animals is given by hand.
    genomic_genotype_store().n_genotyped = 3;
    ASSERT_EQ(runtime::open_unit(kGammaSnpUnit, runtime::OpenOptions::old_for_reading("snp.txt")), 0);
    test::capture_stdout([] {
      int32_t n = 0, column = 0, width = 0;
      SnpReadLayouts layouts;
      read_genotypes_to_real(kGammaSnpUnit, n, column, width, layouts);
    });
    // Both layouts are compared in both passes, so the one not in use must agree as well.
    EXPECT_TRUE(s.genotypes == gamma_rows);
    EXPECT_TRUE(s.genotypes_t == gamma_columns);
    EXPECT_EQ(s.missing_mask, gamma_mask);
  }
}

// The pedigree and SNP files exist and only the cross-reference file is left out, so the stop can
// come from nothing else.
TEST_F(GenotypedAnimals, GammaSetupStopsOnAMissingXref) {
  test::write_file("ped.txt", kGammaPedigree);
  test::write_file("snp.txt", kSnp);
  genomic_options_state().snp_file = "snp.txt";
  genomic_options_state().xref_file = "snp.txt_XrefID";
  ASSERT_EQ(runtime::open_unit(31, runtime::OpenOptions::old_for_reading("ped.txt")), 0);
  const std::string out = test::expect_stop([] { SETUP_GENOMIC_GAMMA(0, 31); });
  EXPECT_NE(out.find("\nError in open \"snp.txt_XrefID\" file not exist\n"), std::string::npos) << out;
}

}  // namespace
}  // namespace orvex::genomic
