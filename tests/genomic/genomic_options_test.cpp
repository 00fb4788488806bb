// The genomic option reader's skeleton: entry values, the marker-input test,
// the echo of the marker input, the two-spelling lookup and its stop, the
// repetition keyword, the keyword registration, the published seeds and the
// index from animal code to cross-reference line.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

#include "../common/stop_capture.h"
#include "../common/temp_dir.h"
#include "genomic/apy_structure.h"
#include "genomic/genomic_options.h"
#include "genomic/genotype_store.h"
#include "genomic/matrix_info.h"
#include "model/options.h"
#include "runtime/command_options.h"
#include "runtime/units.h"

namespace orvex::genomic {
namespace {

namespace rt = orvex::runtime;

// Opens in binary mode so that newlines reach the disk as written, and truncates an existing file,
// which lets a test rewrite the same path for each case. The stream closes on return, so the text
// is complete before a unit opens the file.
void write_text(const std::string& path, const std::string& text) {
  std::ofstream f(path, std::ios::binary);
  f << text;
}

// Fixture for the tests of the option reader. The reader keeps its results in process-wide state
// (options, matrix records, genotype store, id index, APY state), so that state is reset on both
// sides of a test and nothing one test sets can reach the next.
class GenomicOptionsTest : public ::testing::Test {
 protected:
  void SetUp() override { reset_all(); }
  void TearDown() override { reset_all(); }
  // Static and free of fixture data, so table-driven tests can also call it between their cases,
  // where values left by the previous case would otherwise show up in the next one.
  static void reset_all() {
    rt::reset_units_state();
    reset_genomic_options_state();
    reset_genomic_matrices_state();
    reset_genomic_genotype_store();
    reset_genomic_id_index_state();
    reset_genomic_apy_state();
  }
  // Writes the parameter file and opens it on unit 40, as a calling program does.
  void parameters(const std::string& text) {
    // A test may call this helper several times, so the unit is released before the file is
    // rewritten and connected again.
    rt::close_unit(model::kParameterFileUnit);
    write_text(dir.file("par"), text);
    // A result of 0 means the open succeeded. A fatal assertion inside a helper leaves the helper,
    // not the test that called it.
    ASSERT_EQ(rt::open_unit(model::kParameterFileUnit, rt::OpenOptions::old_for_reading(dir.file("par"))), 0);
  }
  // gtest builds a new fixture object for each test, so files written by one test are not seen by
  // another.
  test::TempDir dir{"orvex_genomic_options_"};
};

// The parameter file names no marker input, so keywords such as callrate are not looked up.
// Whatever differs from the spoiled values after the call therefore comes from the reset at entry,
// except tol_ginv, which the file sets.
TEST_F(GenomicOptionsTest, EntryValuesAreResetAtEveryCallAndReadSwitchesKept) {
  GenomicOptions& o = genomic_options_state();
  GenomicMatrices& m = genomic_matrices_state();
  // A fresh state carries the widened single-precision defaults.
  EXPECT_EQ(o.callrate, 0.8999999761581421);
  // EXPECT_EQ compares doubles exactly: 0.995f widens to 0.9950000047683716, so a default written
  // as the double 0.995 would fail here.
  EXPECT_EQ(o.highcorr_other_share, 0.9950000047683716);
  // Spoil every entry value and set switches that only an earlier call sets.
  m.G.make = m.Gi.make = m.A22.make = m.A22i.make = m.GimA22i.make = false;
  // G.read and GmA22.make stand for switches set by an earlier call. They are outside the entry
  // reset and must still be true afterwards, unlike the five make switches cleared above.
  m.G.read = true;
  m.GmA22.make = true;
  o.read_snp_file = o.ldense_bin = o.lbin = false;
  o.matrix_save_mode = "internal";
  o.lsave_stream = true;
  o.tune_g = o.tunedG_first = o.tunedG_snp_effects = false;
  o.tunedG = 9;
  o.snp_effects_from_dgv = true;
  o.use_callrate = o.use_callrate_anim = o.monomorphic = false;
  // 7 differs from every expected entry value below, so a field the reset misses cannot pass by
  // chance.
  o.callrate = o.callrate_anim = o.minfreq = o.alpha = o.beta = o.tau = o.omega = 7.0;
  o.gamma = o.delta = o.adjGmean = o.adjGscale = o.wGimA22i = o.wGi = o.wA22i = o.bandwidth = 7.0;
  o.custom_freq_center = o.custom_freq_scale = 7.0;
  o.whichfreq = o.whichfreqScale = o.whichScale = o.exclusion_threshold_nb = 7;
  o.exclusion_threshold = o.exclusion_threshold_snp = o.thrWarnCorAG = o.thrStopCorAG = o.thrCorAG = 7.0;
  o.hwe_threshold = o.highcorr_freq_range = o.highcorr_other_share = 7.0;
  o.mc_seeds = {1, 2, 3, 4};
  o.maxsnp = 12;  // not an entry value
  parameters("OPTION tol_ginv 1e-12\n");
  test::capture_stdout([] { read_genomic_options(); });

  for (const matrix_info* r : {&m.G, &m.Gi, &m.A22, &m.A22i, &m.GimA22i}) EXPECT_TRUE(r->make) << r->title;
  EXPECT_TRUE(m.G.read);
  EXPECT_TRUE(m.GmA22.make);
  EXPECT_EQ(o.maxsnp, 12);
  EXPECT_TRUE(o.read_snp_file && o.ldense_bin && o.lbin && !o.lsave_stream);
  EXPECT_EQ(o.matrix_save_mode, "full");
  EXPECT_TRUE(o.tune_g && o.tunedG_first && o.tunedG_snp_effects && !o.snp_effects_from_dgv);
  EXPECT_EQ(o.tunedG, 2);
  EXPECT_TRUE(o.use_callrate && o.use_callrate_anim && o.monomorphic);
  // The table copies the fields when it is built, so it has to stay below the call. The name is
  // carried along to identify the field in a failure message.
  const struct {
    const char* name;
    double value;
    double expected;
  } reals[] = {
      {"callrate", o.callrate, 0.8999999761581421},
      {"callrate_anim", o.callrate_anim, 0.8999999761581421},
      {"minfreq", o.minfreq, 0.05000000074505806},
      {"alpha", o.alpha, 0.949999988079071},
      {"beta", o.beta, 0.05000000074505806},
      {"tau", o.tau, 1.0},
      {"omega", o.omega, 1.0},
      {"gamma", o.gamma, 0.0},
      {"delta", o.delta, 0.0},
      {"adjGmean", o.adjGmean, 0.0},
      {"adjGscale", o.adjGscale, 1.0},
      {"wGimA22i", o.wGimA22i, 1.0},
      {"wGi", o.wGi, 1.0},
      {"wA22i", o.wA22i, -1.0},
      {"bandwidth", o.bandwidth, 1.3329999446868896},
      {"custom_freq_center", o.custom_freq_center, 0.5},
      {"custom_freq_scale", o.custom_freq_scale, 0.5},
      {"exclusion_threshold", o.exclusion_threshold, 0.009999999776482582},
      {"exclusion_threshold_snp", o.exclusion_threshold_snp, 0.10000000149011612},
      {"thrWarnCorAG", o.thrWarnCorAG, 0.5},
      {"thrStopCorAG", o.thrStopCorAG, 0.30000001192092896},
      {"thrCorAG", o.thrCorAG, 0.019999999552965164},
      {"hwe_threshold", o.hwe_threshold, 0.15000000596046448},
      {"highcorr_freq_range", o.highcorr_freq_range, 0.02500000037252903},
      {"highcorr_other_share", o.highcorr_other_share, 0.9950000047683716},
  };
  for (const auto& r : reals) EXPECT_EQ(r.value, r.expected) << r.name;
  EXPECT_EQ(o.whichfreq, 2);
  EXPECT_EQ(o.whichfreqScale, 2);
  EXPECT_EQ(o.whichScale, 1);
  EXPECT_EQ(o.exclusion_threshold_nb, 1);
  EXPECT_EQ(o.mc_seeds, (std::array<int32_t, 4>{123456789, 362436069, 521288629, 88675123}));
  // The number read from the file passes through single precision before it is stored as a double,
  // so the expected value is 1e-12f widened and not the double 1e-12.
  EXPECT_EQ(o.tol_ginv, static_cast<double>(1e-12f));
}

// Covers pairs of the three keywords in different orders, and all three together. The third file
// also sets tol_ginv, yet the expected output has neither its echo nor the blank line that other
// runs start with, so this check has to come before both.
TEST_F(GenomicOptionsTest, MoreThanOneMarkerInputStopsBeforeAnyEcho) {
  const char* files[] = {
      "OPTION SNP_file a.txt\nOPTION PLINK_bfile b\n",
      "OPTION PLINK_file b\nOPTION SNP_file a.txt\n",
      "OPTION PLINK_bfile c\nOPTION PLINK_file b\nOPTION tol_ginv 1e-9\n",
      "OPTION SNP_file a.txt\nOPTION PLINK_file b\nOPTION PLINK_bfile c\n",
  };
  for (const char* text : files) {
    parameters(text);
    EXPECT_EQ(test::expect_stop([] { read_genomic_options(); }),
              " Exclusively specify either SNP_file, PLINK_file, or PLINK_bfile.\n")
        << text;
  }
}

// The first word after the keyword gives the marker file: SNP_file takes it as it stands,
// PLINK_file adds .ped and PLINK_bfile adds .bed. A second word is the cross-reference file;
// without one the name is the marker file plus _XrefID, so "base" gives base.ped and
// base.ped_XrefID. In the last case SNP_file has no argument and does not count as a second marker
// input.
TEST_F(GenomicOptionsTest, MarkerInputEchoAndFileNames) {
  const struct {
    const char* text;
    const char* echo;
    const char* snp_file;
    const char* xref_file;
  } cases[] = {
      {"OPTION SNP_file snp.txt\n",
       "\n Options read from parameter file for genomic\n * SNP format: NAVORIN standard (text)\n"
       " * SNP file: snp.txt\n * SNP Xref file: snp.txt_XrefID\n",
       "snp.txt", "snp.txt_XrefID"},
      {"OPTION tol_ginv 0.5\nOPTION SNP_file snp.txt ids.txt\n",
       "\n* tolerance (default=1d-10):0.500000000\n Options read from parameter file for genomic\n"
       " * SNP format: NAVORIN standard (text)\n * SNP file: snp.txt\n * SNP Xref file: ids.txt\n",
       "snp.txt", "ids.txt"},
      {"OPTION PLINK_file base\n",
       "\n Options read from parameter file for genomic\n * SNP format: PLINK ped (text)\n"
       " * SNP file: base.ped\n * SNP Xref file: base.ped_XrefID\n",
       "base.ped", "base.ped_XrefID"},
      {"OPTION PLINK_bfile base x.txt\nOPTION SNP_file\n",
       "\n Options read from parameter file for genomic\n * SNP format: PLINK bed (binary)\n"
       " * SNP file: base.bed\n * SNP Xref file: x.txt\n",
       "base.bed", "x.txt"},
  };
  for (const auto& c : cases) {
    // Without this, file names and h_method_read from the previous case would survive and could
    // satisfy the checks for this one.
    reset_all();
    parameters(c.text);
    EXPECT_EQ(test::capture_stdout([] { read_genomic_options("tramwixel"); }), c.echo) << c.text;
    const GenomicOptions& o = genomic_options_state();
    EXPECT_EQ(o.snp_file, c.snp_file);
    EXPECT_EQ(o.xref_file, c.xref_file);
    EXPECT_EQ(o.calling_program, "tramwixel");
    // Set once a marker input has been found; the test without marker input expects it to stay
    // false.
    EXPECT_TRUE(o.h_method_read);
  }
}

TEST_F(GenomicOptionsTest, WithoutMarkerInputNothingAfterToleranceIsRead) {
  // Both spellings of CreateG would stop the run if they were looked up.
  parameters("OPTION CreateG\nOPTION createG\nOPTION tol_ginv 1e-8\nOPTION end 1\n");
  // The tolerance line comes twice because "end 1" has the file read a second time, even with no
  // marker input. The value prints as 0.999999994E-8 because 1e-8 is held in single precision.
  EXPECT_EQ(test::capture_stdout([] { read_genomic_options(); }),
            "\n* tolerance (default=1d-10):0.999999994E-8\n* tolerance (default=1d-10):0.999999994E-8\n");
  EXPECT_FALSE(genomic_options_state().h_method_read);
}

// The message names the spellings in the order of the lookup, CreateG first, although the file
// gives createG first.
TEST_F(GenomicOptionsTest, BothSpellingsStop) {
  parameters("OPTION SNP_file snp.txt\nOPTION createG\nOPTION CreateG 1\n");
  const std::string out = test::expect_stop([] { read_genomic_options(); });
  const std::string last = " Both options were set CreateG and createG\n";
  // The marker-input echo precedes the message, so just the tail is compared. This size check
  // keeps the unsigned subtraction below from wrapping when the output is too short.
  ASSERT_GE(out.size(), last.size());
  EXPECT_EQ(out.substr(out.size() - last.size()), last);
}

// With the argument 1 the marker echo appears twice, while the leading blank line is printed once,
// outside the repeated part. A bare "end" causes no second reading.
TEST_F(GenomicOptionsTest, EndRereadsTheFileOnce) {
  const std::string once =
      " Options read from parameter file for genomic\n * SNP format: NAVORIN standard (text)\n"
      " * SNP file: s\n * SNP Xref file: s_XrefID\n";
  parameters("OPTION SNP_file s\nOPTION end 1\n");
  EXPECT_EQ(test::capture_stdout([] { read_genomic_options(); }), "\n" + once + once);
  parameters("OPTION SNP_file s\nOPTION end\n");
  EXPECT_EQ(test::capture_stdout([] { read_genomic_options(); }), "\n" + once);
}

// Checks what the lookup returns through its three outputs. n is the number of words found in the
// file, or -1 when neither spelling is present, and is not limited by the caller's room: twelve
// words with room for three give n = 12 and the values 1, 2, 3. A word that is not a number gives
// the value 0 but keeps its text.
TEST_F(GenomicOptionsTest, TwoSpellingLookup) {
  std::string values12;
  for (int i = 1; i <= 12; ++i) values12 += " " + std::to_string(i);
  parameters("OPTION ReadG Gfile\nOPTION saveA22 2.5 x\nOPTION apy" + values12 + "\n");
  // room is the number of slots offered for values and texts, width the number of characters kept
  // per text. In the last case a width of 3 cuts "Gfile" to "Gfi".
  const struct {
    const char* name1;
    const char* name2;
    size_t room;
    size_t width;
    int32_t n;
    std::vector<float> values;
    std::vector<std::string> texts;
  } cases[] = {
      {"ReadG", "readG", 2, 100, 1, {0, 0}, {"Gfile", ""}},
      {"SaveA22", "saveA22", 3, 100, 2, {2.5f, 0, 0}, {"2.5", "x", ""}},
      {"Nothing", "nothing", 2, 100, -1, {0, 0}, {"", ""}},
      // Twelve values: a caller with room for all gets all, a smaller one
      // gets what it holds and nothing is written past it.
      {"Apy",
       "apy",
       14,
       100,
       12,
       {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 0, 0},
       {"1", "2", "3", "4", "5", "6", "7", "8", "9", "10", "11", "12", "", ""}},
      {"Apy", "apy", 3, 1, 12, {1, 2, 3}, {"1", "2", "3"}},
      {"ReadG", "readG", 1, 3, 1, {0}, {"Gfi"}},
  };
  for (const auto& c : cases) {
    // One element more than the lookup is told about. It holds -1, and the check after the call
    // shows that nothing was written past the room.
    std::vector<float> buffer(c.room + 1, -1.0f);
    model::WordList texts(c.room, c.width);
    // The slots are filled beforehand so that the test can tell a cleared slot from one the lookup
    // left alone: unused slots, and all slots of an absent keyword, must come back empty.
    for (size_t k = 0; k < c.room; ++k) texts.set(k, "junk");
    int32_t n = 99;
    get_option2(c.name1, c.name2, n, std::span<float>(buffer.data(), c.room), &texts);
    EXPECT_EQ(n, c.n) << c.name1;
    EXPECT_EQ(std::vector<float>(buffer.begin(), buffer.begin() + static_cast<long>(c.room)), c.values) << c.name1;
    EXPECT_EQ(buffer[c.room], -1.0f) << c.name1;
    for (size_t k = 0; k < c.room; ++k) EXPECT_EQ(std::string(texts.trimmed(k)), c.texts[k]) << c.name1 << k;
  }
}

TEST_F(GenomicOptionsTest, RegistersTheKeywordListInOrder) {
  std::ifstream in(std::string(ORVEX_TEST_DATA) + "/genomic/option_keywords.txt");
  std::vector<std::string> expected;
  for (std::string w; std::getline(in, w);) expected.push_back(w);
  // Also catches a data file that cannot be opened, since getline would then leave the list empty.
  ASSERT_EQ(expected.size(), 240u);
  // The command option list is not part of the fixture's reset, so this test clears it itself,
  // here and again at its end.
  rt::reset_command_options_state();
  // A word registered beforehand shows that the genomic keywords are appended and do not replace
  // the list: 1 + 240 = 241 entries, with the genomic ones starting at index 1.
  rt::register_cmd_option("earlier");
  register_genomic_options();
  const rt::CommandOptionList& list = rt::command_option_list();
  ASSERT_EQ(list.words.size(), 241u);
  EXPECT_EQ(list.words[0], "earlier");
  EXPECT_EQ(std::vector<std::string>(list.words.begin() + 1, list.words.end()), expected);
  for (size_t k = 1; k < list.helps.size(); ++k) EXPECT_EQ(list.helps[k], "") << list.words[k];
  rt::reset_command_options_state();
}

// The reading order, and how it differs from the registered list: six words
// are registered but read elsewhere, and nineteen are read but not registered.
TEST_F(GenomicOptionsTest, ReadingOrderAndItsDifferenceFromTheRegisteredList) {
  std::ifstream in(std::string(ORVEX_TEST_DATA) + "/genomic/option_reading_order.txt");
  std::vector<std::string> expected;
  for (std::string w; std::getline(in, w);) expected.push_back(w);
  ASSERT_EQ(expected.size(), 206u);
  const std::vector<std::string> order = genomic_option_reading_order();
  EXPECT_EQ(order, expected);

  // These five words are read outside the ordered list, so they are added by hand before the two
  // sets are compared.
  std::vector<std::string> read{"tol_ginv", "SNP_file", "PLINK_file", "PLINK_bfile", "end"};
  for (const std::string& k : order) {
    // An entry with two spellings is stored as one string with a slash between them, so "Abc/abc"
    // becomes two words. Without a slash, find returns npos and substr takes the whole entry.
    const size_t slash = k.find('/');
    read.push_back(k.substr(0, slash));
    if (slash != std::string::npos) read.push_back(k.substr(slash + 1));
  }
  const std::span<const std::string_view> registered = genomic_option_keywords();
  std::vector<std::string> registered_only, read_only;
  for (const std::string_view w : registered) {
    if (std::find(read.begin(), read.end(), w) == read.end()) registered_only.emplace_back(w);
  }
  for (const std::string& w : read) {
    // The second search keeps a word that is read in more than one place from being listed twice,
    // since the expected list holds each word once.
    if (std::find(registered.begin(), registered.end(), w) == registered.end() &&
        std::find(read_only.begin(), read_only.end(), w) == read_only.end()) {
      read_only.push_back(w);
    }
  }
  // Sorting makes the comparison independent of reading and registration order. The order is by
  // character code, so capitals come before lower-case letters, as in the expected lists.
  std::sort(registered_only.begin(), registered_only.end());
  std::sort(read_only.begin(), read_only.end());
  EXPECT_EQ(registered_only, (std::vector<std::string>{"gammafile", "read_mf_inbreeding", "save_mf_inbreeding",
                                                       "sigmafile", "solutions_mirando", "store_pev_pec"}));
  EXPECT_EQ(read_only,
            (std::vector<std::string>{"A22star", "NoA22directinv", "ReadA22InverseOrig", "ReadGInverseOrig",
                                      "ReadGimA22iOrig", "ReadM_mat", "SaveM_mat", "apy_diag_Gpp", "apy_diag_gpp",
                                      "apy_microTau", "apy_microtau", "end", "force_extract_pedigree", "gpy",
                                      "num_threads_vurl", "readM_mat", "saveM_mat", "seedA22iDiag", "wld"}));
}

// The stored name is cut to 50 characters; the program rule reads the whole
// argument, so a long name that starts with an allowed one is refused.
TEST_F(GenomicOptionsTest, CallingProgramName) {
  // An empty parameter file is enough, because both the stored name and the program rule are
  // handled without any marker input.
  parameters("");
  test::capture_stdout([] { read_genomic_options(std::string(60, 'x') + "  "); });
  EXPECT_EQ(genomic_options_state().calling_program, std::string(50, 'x'));
  genomic_options_state().noA22directinv = 1;
  // 9 letters, 45 blanks and an x make 55 characters. The cut at 50 drops the x and leaves
  // "tramwixel" followed by blanks, so the stored name looks allowed, while the rule still sees
  // the x and stops.
  const std::string padded = "tramwixel" + std::string(45, ' ') + "x";
  const std::string out = test::expect_stop([&padded] { read_genomic_options(padded); });
  EXPECT_EQ(genomic_options_state().calling_program, "tramwixel");
  EXPECT_NE(out.find("not supported in this program"), std::string::npos) << out;
  // Both fields have to be put back, because a captured stop leaves the state as it was at that
  // moment. An H method of 7 with noA22directinv at 0 would stop the next run with the
  // missing-argument message.
  genomic_options_state().noA22directinv = 0;
  genomic_options_state().whichH = 3;  // the stopped run had set it
  // A call without a program name must clear the name stored by the call before it.
  test::capture_stdout([] { read_genomic_options(); });
  EXPECT_EQ(genomic_options_state().calling_program, "");
}

// The 32-bit generator's seed, 2463534242, is above the int32 maximum of 2147483647, so its state
// is unsigned. The four seeds of the 128-bit generator fit in int32 and are the same values the
// option reader puts in mc_seeds.
TEST_F(GenomicOptionsTest, PublishedSeeds) {
  uint32_t state = 0;
  xorshift32_default_seed(state);
  EXPECT_EQ(state, 2463534242u);
  int32_t x = 0, y = 0, z = 0, w = 0;
  xorshift128_default_seeds(x, y, z, w);
  EXPECT_EQ((std::array<int32_t, 4>{x, y, z, w}),
            (std::array<int32_t, 4>{123456789, 362436069, 521288629, 88675123}));
}

// The arguments are a count, the data and an optional step between the elements looked at, 1 by
// default. A count of zero or below gives false.
TEST_F(GenomicOptionsTest, AnyEquals17) {
  const int32_t v[] = {1, 17, 3, 4, 17, 6};
  EXPECT_FALSE(any_equals_17(0, v));
  EXPECT_FALSE(any_equals_17(-3, v));
  EXPECT_FALSE(any_equals_17(1, v));
  EXPECT_TRUE(any_equals_17(2, v));
  EXPECT_FALSE(any_equals_17(2, v, 2));  // 1, 3
  EXPECT_TRUE(any_equals_17(3, v, 2));   // 1, 3, 17
  // With a step of 0 the start element v[1], which is 17, already makes the result true. Comparing
  // that with false yields the false this check expects.
  EXPECT_FALSE(any_equals_17(2, v + 1, 0) == false);
}

TEST_F(GenomicOptionsTest, IdIndexOfACrossReferenceFile) {
  GenotypeStore& store = genomic_genotype_store();
  // The highest valid animal code is the sum of the two counts, 4 + 6 = 10, so code 10 in the file
  // below is just within range.
  store.n_genotyped = 4;
  store.n_non_genotyped = 6;
  write_text(dir.file("xref"), "7 AAA\n2 BBB\n\n10 CCC\n7 DDD\n");
  genomic_options_state().xref_file = dir.file("xref");
  // The trailing blank in "ON " does not matter; the case of the letters does, as the last step of
  // this test shows.
  load_id_index_file("ON ");
  // Empty lines are passed over by the list-directed read; a repeated code
  // keeps its first line.
  const int32_t expected[] = {0, 0, 2, 0, 0, 0, 0, 1, 0, 0, 3, 0};
  // The positions count records read, not lines of text: 7 is 1, 2 is 2 and, with the empty line
  // skipped, 10 is 3. Codes 0 and 11 lie outside the index and codes absent from the file have no
  // entry; both give 0.
  for (int32_t code = 0; code <= 11; ++code) EXPECT_EQ(lookup_id_index(code), expected[code]) << code;
  // Unit 25 is the one the loader opens for itself, and it must be free again on return.
  EXPECT_FALSE(rt::unit_is_open(25));

  // An open file is rewound before and after.
  ASSERT_EQ(rt::open_unit(31, rt::OpenOptions::old_for_reading(dir.file("xref"))), 0);
  std::string line;
  // Moves the open unit past its first record. If the loader started from there, code 10 would get
  // position 2, not 3; reading "7 AAA" afterwards shows that the unit was rewound at the end as
  // well.
  rt::read_line(31, line);
  load_id_index_file("ON");
  EXPECT_EQ(lookup_id_index(10), 3);
  ASSERT_TRUE(rt::unit_is_open(31));
  rt::read_line(31, line);
  EXPECT_EQ(line, "7 AAA");
  rt::close_unit(31);

  // Anything other than upper-case "ON" loads nothing and drops the index from the previous call,
  // so code 7 goes from 1 to 0.
  load_id_index_file("on");
  EXPECT_EQ(lookup_id_index(7), 0);
}

TEST_F(GenomicOptionsTest, IdIndexStopsOnBadFiles) {
  GenotypeStore& store = genomic_genotype_store();
  // 2 + 1 = 3 makes 1 to 3 the valid codes. The cases therefore cover an unreadable code, one just
  // above the range and one just below it, and the message gives the position of the bad record.
  store.n_genotyped = 2;
  store.n_non_genotyped = 1;
  const struct {
    const char* text;
    const char* message;
  } cases[] = {
      {"1\nx\n", " Error reading an animal code in the cross-reference file at line            2\n"},
      {"1\n4\n", " Animal code out of range in the cross-reference file at line            2\n"},
      {"0\n", " Animal code out of range in the cross-reference file at line            1\n"},
  };
  for (const auto& c : cases) {
    write_text(dir.file("xref"), c.text);
    genomic_options_state().xref_file = dir.file("xref");
    EXPECT_EQ(test::expect_stop([] { load_id_index_file("ON"); }), c.message) << c.text;
    // The unit has to be closed on the stopping path too; the next case opens another version of
    // the file.
    EXPECT_FALSE(rt::unit_is_open(25));
  }
  genomic_options_state().xref_file = dir.file("missing");
  EXPECT_EQ(test::expect_stop([] { load_id_index_file("ON"); }),
            " Error in open \"" + dir.file("missing") + "\" file not exist\n");
}

// The final rules run even when no marker input is given; the switches the
// keywords would set are set here directly, as an earlier call leaves them.
TEST_F(GenomicOptionsTest, FinalRules) {
  // Each case sets switches directly, runs the reader and compares the whole output, including the
  // blank line it starts with. A null program means a call without a name, and stops tells whether
  // the run must end in a stop or return normally.
  const struct {
    const char* what;
    void (*set)(GenomicOptions&, GenomicMatrices&);
    const char* program;
    bool stops;
    const char* output;
  } cases[] = {
      {"nothing given", [](GenomicOptions&, GenomicMatrices&) {}, nullptr, false, "\n"},
      {"G method 5", [](GenomicOptions&, GenomicMatrices& m) { m.G.which = 5; }, nullptr, false, "\n"},
      {"trio", [](GenomicOptions& o, GenomicMatrices&) { o.trio = true; }, nullptr, true,
       "\n Parent progeny options not available\n \n Please use brolimandetyx program to detect and clean "
       "conflicts\n"},
      {"H method 7 alone", [](GenomicOptions& o, GenomicMatrices&) { o.whichH = 7; }, nullptr, true,
       "\nThe option noA22directinv needs an argument (1 or grater).\n"},
      {"noA22directinv under tramwixel",
       [](GenomicOptions& o, GenomicMatrices& m) {
         // The program name of this case has a blank on either side and is still accepted, so
         // outer blanks do not count in the program rule.
         o.noA22directinv = 1;
         m.A22.read = true;
       },
       " tramwixel ", false,
       "\n *** Summary for the noA22directinv option:\n   -- create/read G & Gi\n   -- no A22 & A22i\n"
       "   -- read A22 (for G), no A22i\n   -- no GimA22i\n"},
      {"noA22directinv under another program", [](GenomicOptions& o, GenomicMatrices&) { o.noA22directinv = 1; },
       "ulvadre", true,
       "\nERROR: The \"noA22directinv\" option is not supported in this program.\n"
       "       Please remove the option from the parameter file.\n"},
      {"noA22directinv without a program", [](GenomicOptions& o, GenomicMatrices&) { o.noA22directinv = 2; },
       nullptr, true,
       "\nERROR: The \"noA22directinv\" option is not supported in this program.\n"
       "       Please remove the option from the parameter file.\n"},
      {"SVD only",
       [](GenomicOptions& o, GenomicMatrices&) {
         o.snp_svd = true;
         o.no_quality_control = true;
       },
       nullptr, false,
       "\nThe program stops just after SVD of Z is calculated.\nAny relationship matrix will NOT be computed.\n"},
      {"APY from a full G",
       [](GenomicOptions& o, GenomicMatrices&) {
         o.use_apy = true;
         genomic_apy_state().method = 1;
       },
       nullptr, false, "\n *** Summary for the Apy option:\n   -- create/read full Apy-Gi\n"},
      {"APY from a full G with a G-inverse read",
       [](GenomicOptions& o, GenomicMatrices& m) {
         // The summary line is still printed before the stop, because the conflict with a
         // G-inverse that is read is found after the summary has begun.
         o.use_apy = true;
         genomic_apy_state().method = 1;
         m.Gi.read = true;
       },
       nullptr, true,
       "\n *** Summary for the Apy option:\n   -- create/read full Apy-Gi\n"
       "ERROR: Remove \"OPTION apy\" when you read G-inverse with \"OPTION readGInverse\".\n"},
      {"APY blocks without noA22directinv",
       [](GenomicOptions& o, GenomicMatrices&) {
         o.use_apy = true;
         genomic_apy_state().method = 2;
       },
       nullptr, true,
       "\n *** Summary for the Apy option:\n"
       "ERROR: \"OPTION apy 2\" must be combined with \"OPTION noA22directinv\".\n"},
      {"APY blocks with quality control",
       [](GenomicOptions& o, GenomicMatrices&) {
         // With noA22directinv set, the first condition of the block APY holds and the missing
         // no_quality_control is what stops the run. No program is named here, yet the
         // unsupported-program error does not appear, so the APY rules come before the program
         // rule.
         o.use_apy = true;
         o.noA22directinv = 1;
         genomic_apy_state().method = 2;
       },
       nullptr, true,
       "\n *** Summary for the Apy option:\n"
       "ERROR: \"OPTION apy 2\" must be combined with \"OPTION no_quality_control\",\n"
       "       i.e. snp data should be cleaned prior to this analysis.\n"},
      {"APY of another type",
       [](GenomicOptions& o, GenomicMatrices&) {
         o.use_apy = true;
         genomic_apy_state().method = 3;
       },
       nullptr, true, "\n *** Summary for the Apy option:\nERROR: invalid APY type\n"},
      {"map without header", [](GenomicOptions& o, GenomicMatrices&) { o.use_map = true; }, nullptr, true,
       "\n *********************************************************\n"
       " ** OPTION chrinfo <file> is deprecated  !!             **\n"
       " **                                                     **\n"
       " ** Use OPTION map_file <file> instead !!               **\n"
       " **                                                     **\n"
       " ** The <file> should has a header with the             **\n"
       " **  following column names (no specific order):        **\n"
       " **     SNP_ID identification of the SNP (alphanumeric) **\n"
       " **     CHR chromosome (numeric)                        **\n"
       " **     POS position (bp )                              **\n"
       " ** Extra columns are possible                          **\n"
       " *********************************************************\n"},
  };
  for (const auto& c : cases) {
    reset_all();
    parameters("OPTION whichG 2\n");
    // Must come after the reset, which would wipe the switches, and before the run. Just fields
    // outside the entry reset can be used in a setter, since the reader overwrites the others at
    // the start of the call.
    c.set(genomic_options_state(), genomic_matrices_state());
    const auto run = [&c] {
      // A null pointer cannot be turned into a string, so the case without a program has to use
      // the default argument.
      if (c.program) {
        read_genomic_options(c.program);
      } else {
        read_genomic_options();
      }
    };
    EXPECT_EQ(c.stops ? test::expect_stop(run) : test::capture_stdout(run), c.output) << c.what;
  }
  // The switches the last runs of the table left.
  reset_all();
  parameters("");
  // G method 5 replaces the entry values 2, 2 and 1 of whichfreq, whichfreqScale and whichScale
  // with 1, 1 and 4, so this rule has to run after the entry reset.
  genomic_matrices_state().G.which = 5;
  test::capture_stdout([] { read_genomic_options(); });
  // A reference to the shared state and not a copy, so the checks at the end of this test see the
  // results of the second run through the same name.
  const GenomicOptions& o = genomic_options_state();
  EXPECT_EQ(o.whichfreq, 1);
  EXPECT_EQ(o.whichfreqScale, 1);
  EXPECT_EQ(o.whichScale, 4);
  EXPECT_TRUE(o.use_a22);

  reset_all();
  parameters("");
  genomic_options_state().snp_svd = true;
  genomic_options_state().no_quality_control = true;
  test::capture_stdout([] { read_genomic_options(); });
  const GenomicMatrices& m = genomic_matrices_state();
  EXPECT_FALSE(m.G.make || m.G.read || m.A22.make || m.A22.read);
  // The SVD-only run switches off G and A22 but leaves the make switches of the two inverses as
  // the entry reset set them.
  EXPECT_TRUE(m.Gi.make && m.A22i.make);
  // no_quality_control overrides the entry values: these three were set to true at the start of
  // the same call, and minfreq goes from 0.05 to 0.
  EXPECT_FALSE(o.monomorphic || o.use_callrate || o.use_callrate_anim);
  EXPECT_EQ(o.verify_parentage, 0);
  EXPECT_EQ(o.minfreq, 0.0);
}

// Sets what the block APY asks for together: noA22directinv, no_quality_control and an accepted
// program name. Leaving out one of them ends in a stop, as the table of final rules shows.
TEST_F(GenomicOptionsTest, ApyBlocksSwitchOffTheDenseMatrices) {
  parameters("OPTION whichG 2\n");
  genomic_options_state().use_apy = true;
  genomic_options_state().noA22directinv = 1;
  genomic_options_state().no_quality_control = true;
  genomic_apy_state().method = 2;
  // Having the block Apy-Gi read from a file makes the marker data unnecessary: read_snp_file,
  // true at entry, must end up false, and ApyGi.make must be off.
  genomic_matrices_state().ApyGi.read = true;
  const std::string out = test::capture_stdout([] { read_genomic_options(" tramwixel "); });
  // Compares just the part ahead of the quality-control line. If that line were missing, find
  // would return npos and substr would give the whole output.
  EXPECT_EQ(out.substr(0, out.find("   -- no quality control for SNP genotypes\n")),
            "\n *** Summary for the Apy option:\n   -- read block Apy-Gi (skip reading a SNP file)\n");
  const GenomicOptions& o = genomic_options_state();
  const GenomicMatrices& m = genomic_matrices_state();
  EXPECT_TRUE(o.apy_blocks);
  EXPECT_FALSE(o.apy_full);
  // The value comes from noA22directinv, not from a keyword, as the parameter file names no marker
  // input and its whichG line is not read.
  EXPECT_EQ(o.whichH, 7);
  EXPECT_FALSE(o.read_snp_file);
  EXPECT_FALSE(m.ApyGi.make);
  // The entry turns every make on; the block APY turns them off again.
  for (const matrix_info* x : {&m.G, &m.A22, &m.Gi, &m.A22i, &m.GimA22i}) {
    EXPECT_FALSE(x->make) << x->name;
    EXPECT_FALSE(x->read) << x->name;
  }
  EXPECT_FALSE(o.stop_after_apy_g);
}

}  // namespace
}  // namespace orvex::genomic
