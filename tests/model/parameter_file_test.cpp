// The parameter-file reader: a golden model read and reported byte for byte,
// and every structural fault with its message and a stop.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../common/stop_capture.h"
#include "model/model_parameters.h"
#include "model/options.h"
#include "model_test_util.h"
#include "runtime/big_alloc.h"
#include "runtime/clock.h"
#include "runtime/units.h"

namespace orvex::model {
namespace {

namespace rt = orvex::runtime;
using testing::read_text;
using testing::write_text;

// Feeds a golden parameter file, whole or with small changes, to read_parameter_file and compares
// the resulting model, report or stop message with what is expected. The fixture works inside a
// temporary folder holding the data and pedigree files that the golden text names, so relative
// names resolve there. A read leaves its result in the process-wide model state and its files open
// on units, which later steps such as get_option and print_model rely on. TearDown resets this
// state, and the tests that loop over reads also reset units and model after each case.
const std::string kData = std::string(ORVEX_TEST_DATA) + "/model/";

// Replaces the first occurrence of `from` in `text` by `to`.
std::string replaced(std::string text, const std::string& from, const std::string& to) {
  // If the golden file no longer holds the text, the test fails here and goes on with the
  // unchanged text; calling replace at npos would throw instead.
  const size_t p = text.find(from);
  EXPECT_NE(p, std::string::npos) << from;
  if (p != std::string::npos) text.replace(p, from.size(), to);
  return text;
}

class ParameterFile : public ::testing::Test {
 protected:
  void SetUp() override {
    // Both files must exist before a read, since the reader stops on a missing data or pedigree
    // file.
    write_text(dir.file("data.txt"), "1 1 10.5 3.2 7 7\n");
    write_text(dir.file("ped.txt"), "7 0 0\n");
    golden = read_text(kData + "golden.par");
    // A fatal failure in SetUp keeps the test body from running, so a missing golden file is
    // reported once and not as many odd parser errors.
    ASSERT_FALSE(golden.empty());
  }
  void TearDown() override {
    rt::reset_units_state();
    reset_model_state();
    // Print option 1 of print_model stays in force for later reports, so it has to be reset along
    // with the model.
    reset_report_settings_state();
    rt::set_command_line(0, nullptr);
  }
  void read(const std::string& text) {
    write_text(dir.file("model.par"), text);
    read_parameter_file("model.par", 0);
  }
  // Reading `text` stops; returns what was printed.
  std::string fails(const std::string& text) {
    write_text(dir.file("model.par"), text);
    return test::expect_stop([] { read_parameter_file("model.par", 0); });
  }
  test::TempDir dir{"orvex_model_"};
  // Declared after dir because it is built from its path; members are destroyed in reverse order,
  // so cd goes before the folder does.
  testing::ChangeDir cd{dir.path()};
  std::string golden;
};

TEST_F(ParameterFile, GoldenModelIsRead) {
  read(golden);
  const model_parameters& m = model_state();
  EXPECT_EQ(rt::trim_right(m.parfile), "model.par");
  EXPECT_EQ(rt::trim_right(m.datafile), "data.txt");
  EXPECT_EQ(m.ntrait, 2);
  EXPECT_EQ(m.neff, 4);
  EXPECT_EQ(m.obs_pos.elements(), (std::vector<int32_t>{3, 4}));
  // The line after WEIGHT(S) is empty in the golden file, which means no weight and gives 0 for
  // both traits.
  EXPECT_EQ(m.weight_pos.elements(), (std::vector<int32_t>{0, 0}));
  // Elements are listed with the effect index fastest: effects 1 to 4 of trait 1, then the same
  // for trait 2.
  EXPECT_EQ(m.eff_pos.elements(), (std::vector<int32_t>{1, 2, 5, 6, 1, 2, 5, 6}));
  EXPECT_EQ(m.nlev.elements(), (std::vector<int32_t>{10, 1, 500, 500}));
  EXPECT_EQ(m.effect_type.elements(), (std::vector<int32_t>{0, 1, 0, 0}));
  // Effect 2 is the line "2 2 1 cov 1 1": positions 2 and 2, one level, a covariable nested in
  // position 1 for both traits. It fills elements 2 and 6 here.
  EXPECT_EQ(m.nested_pos.elements(), (std::vector<int32_t>{0, 1, 0, 0, 0, 1, 0, 0}));
  EXPECT_EQ(m.random_type.elements(), (std::vector<int32_t>{2, 1, 3, 1}));
  // A group is recorded at its first effect: "3 4" gives count 2 at effect 3 and 0 at effect 4.
  // Effects that start no group keep random_type 1.
  EXPECT_EQ(m.random_count.elements(), (std::vector<int32_t>{1, 0, 2, 0}));
  EXPECT_EQ(rt::trim_right(m.random_file(3)), "ped.txt");
  EXPECT_EQ(m.random_file(3).size(), 250u);
  EXPECT_EQ(rt::trim_right(m.random_file(1)), "");
  EXPECT_EQ(rt::trim_right(m.aux_form(2)), "matrix");
  EXPECT_EQ(m.R.elements(), (std::vector<double>{2.0, 0.5, 0.5, 1.0}));
  // The first index of G is the leading effect of the group, the other two run over effects times
  // traits. Group 3 4 with two traits fills a 4 by 4 block.
  EXPECT_EQ(m.G(3, 1, 2), 0.2);
  EXPECT_EQ(m.G(3, 4, 3), 0.3);
  EXPECT_EQ(m.G(1, 2, 2), 0.4);
  // Effect 4 has its variances in the block of effect 3, so its own block stays zero.
  EXPECT_EQ(m.G(4, 1, 1), 0.0);
  EXPECT_EQ(m.aux_count, 0);
  EXPECT_FALSE(m.aux_values.allocated());
  // The pedigree file is open, unread, on unit 50 + 3; the parameter file on 40.
  EXPECT_TRUE(rt::unit_is_open(53));
  // The FILE line of effect 1 is empty, so no unit is opened for it.
  EXPECT_FALSE(rt::unit_is_open(51));
  std::string line;
  ASSERT_EQ(rt::read_line(53, line), rt::kIostatOk);
  EXPECT_EQ(line, "7 0 0");

  // The OPTION lookup works on unit 40 afterwards.
  std::vector<float> v(2);
  int32_t count = 0;
  get_option("alpha_size", count, std::span<float>(v));
  EXPECT_EQ(count, 1);
  EXPECT_EQ(v[0], 30.0f);
  get_option("missing", count, std::span<float>(v));
  EXPECT_EQ(count, 1);
  EXPECT_EQ(v[0], -999.0f);
  check_options_valid({"alpha_size", "missing"});
}

TEST_F(ParameterFile, GoldenReport) {
  read(golden);
  const std::string out = test::capture_stdout([] { print_model("golden model"); });
  EXPECT_EQ(out, read_text(kData + "golden_report.txt"));
  // Option 1: the matrices are named instead of printed, and stay so.
  const std::string quiet = test::capture_stdout([] { print_model("golden model", 1); });
  EXPECT_NE(quiet.find(" Residual matrix skipped from log\n"), std::string::npos);
  // The residual variance 2.0 in its printed form must be gone, not merely joined by the notice.
  EXPECT_EQ(quiet.find("    2.0000    "), std::string::npos);
  size_t skipped = 0;
  for (size_t p = quiet.find("G Matrix skipped from log"); p != std::string::npos;
       p = quiet.find("G Matrix skipped from log", p + 1)) {
    ++skipped;
  }
  // One notice for each group of the golden model, the one led by effect 3 and the one of effect
  // 1.
  EXPECT_EQ(skipped, 2u);
  const std::string again = test::capture_stdout([] { print_model("golden model"); });
  EXPECT_EQ(again, quiet);
}

TEST_F(ParameterFile, SnapshotOutlivesALaterRead) {
  read(golden);
  model_snapshot s;
  model_state_copy(s);
  // The units are released and the model is emptied before the second read, so the snapshot can't
  // lean on anything the first read left behind.
  rt::reset_units_state();
  reset_model_state();
  // The second file differs in the observation positions and in R(1, 1). Position 8 lies beyond
  // the six columns of data.txt, which the reader accepts: it does not compare positions with the
  // data.
  read(replaced(replaced(golden, "3 4\nWEIGHT", "8 9\nWEIGHT"), "2.0 0.5", "3.0 0.5"));
  EXPECT_EQ(model_state().obs_pos(1), 8);
  EXPECT_EQ(s.obs_pos.elements(), (std::vector<int32_t>{3, 4}));
  EXPECT_EQ(s.R(1, 1), 2.0);
  EXPECT_EQ(s.G(3, 1, 2), 0.2);
  EXPECT_EQ(rt::trim_right(s.random_file(3)), "ped.txt");
}

TEST_F(ParameterFile, FailureTable) {
  struct Case {
    // Only the first match is changed, so `from` carries enough text to reach the right place:
    // "FILE\n" alone would match inside DATAFILE, while "FILE\nped.txt" reaches the pedigree
    // entry.
    std::string from, to;  // a change of the golden file
    std::string output;    // what is printed
  } cases[] = {
      {"DATAFILE\n", "DATAFILES\n", " DATAFILE not found\n"},
      {"NUMBER_OF_TRAITS\n", "NUMBER_OF_TRAIT\n", " NUMBER_OF_TRAITS not found\n"},
      {"NUMBER_OF_EFFECTS\n", "\n", " NUMBER_OF_EFFECTS not found\n"},
      {"OBSERVATION(S)\n", "OBSERVATIONS\n", "  OBSERVATION(S) not found\n"},
      {"WEIGHT(S)\n", "WEIGHTS\n", "  WEIGHT(S) not found\n"},
      {"EFFECTS:", "EFFECT:", "  EFFECTS: not found\n"},
      {"RANDOM_RESIDUAL VALUES", "RESIDUAL", "  RANDOM_RESIDUAL not found\n"},
      {"RANDOM_TYPE\nadd_animal", "TYPE\nadd_animal", "  RANDOM_TYPE not found\n"},
      {"FILE\nped.txt", "FILES\nped.txt", "  FILE for random effect            3  not found\n"},
      {"(CO)VARIANCES\n1.0", "VARIANCES\n1.0", "  (CO)VARIANCES not found\n"},
      {"data.txt", "nodata.txt", " There is no such data file: nodata.txt\n"},
      {"WEIGHT(S)\n\n", "WEIGHT(S)\n4 5 6\n",
       " Values for WEIGHT can be 'empty line' (no weight), a single number (same weight for all lines)\n"
       " or 'ntrait' numbers (different weights for each trait)\n"},
      {"OBSERVATION(S)\n3 4", "OBSERVATION(S)\n3", "            2  numbers expected after OBSERVATION(S)\n"},
      {"1 1 10 cross", "2 3 10", " too few or too many numbers for effect            1 . Was            3\n"},
      {"1 1 10 cross", "1 1 10 fixed", " Unknown type of effect: fixed                                   \n"},
      {"add_animal", "Diagonal",
       " unknown RANDOM-TYPE: Diagonal                                \n"
       "  Should be diagonal, AR(1), add_animal, add_sire add_an_upg, add_an_upginb, add_an_usym, \n"
       "  add_an_metafounders, add_an_bees, add_an_bees_inb,\n"
       "  add_an_auto, add_an_exact,\n"
       "  user_file, user_file_inv, or par_domin\n"},
      {"add_animal", "add_an_mf", " add_an_mf is not well implemented\n use add_an_meta instead\n"},
      {"add_animal", "add_an_upgx", " unknown RANDOM-TYPE: add_an_upgx"},
      {"RANDOM_GROUP\n3 4", "RANDOM_GROUP\n2 4",
       "  correlated effects:           2           4  should be consecutive\n"},
      {"RANDOM_GROUP\n1\n", "RANDOM_GROUP\n0\n", " number            0  after RANDOM_GROUP out of range\n"},
      {"RANDOM_GROUP\n3 4", "RANDOM_GROUP\n4 5",
       " number            4           5  after RANDOM_GROUP out of range\n"},
      {"RANDOM_GROUP\n1\n", "RANDOM_GROUP\n\n", " line after RANDOM_GROUP has too few or too many numbers\n"},
      {"ped.txt", "noped.txt",
       " Error in the FILE statement:\n\n There is no such pedigree/user-supplied file: noped.txt\n"},
      {"0.5 1.0\n", "0.5 # remark\n", " error reading RANDOM_RESIDUAL variances\n"},
      {"0.0 0.1 0.3 1.0\n", "0.0 0.1 0.3\n", " error reading variances for effect            3\n"},
      {"0.1 0.4\nOPTION",
       "0.1 0.4\n\nRANDOM_GROUP\n2\nRANDOM_TYPE\ndiagonal\nFILE\n\n(CO)VARIANCES\n1 0 0 1\nOPTION",
       "ERROR: The program could not read all RANDOM_GROUP in the parameter file - \n"
       "       just read the first 2 random effect(s) only.\n"
       "       There may be a mismatch between the number of effects in a RANDOM_GROUP\n"
       "       and the order of (CO)VARIANCES. Please make sure that all the correlated\n"
       "       effects are specified in each RANDOM_GROUP.\n"},
      {"RANDOM_GROUP\n1\n", "RANDOM_GROUPS\n1\n", "ERROR: The program could not read all RANDOM_GROUP"},
      // Value lines are checked instead of reusing a stale value.
      {"2   # milk and fat\n", "\n", " value missing after NUMBER_OF_TRAITS\n"},
      {"2   # milk and fat\n", "two\n", " not a number after NUMBER_OF_TRAITS: two\n"},
      {"2   # milk and fat\n", "0\n", " NUMBER_OF_TRAITS should be at least 1; it is            0\n"},
      {"NUMBER_OF_EFFECTS\n4", "NUMBER_OF_EFFECTS\n12345678901",
       " not a number after NUMBER_OF_EFFECTS: 12345678901\n"},
      {"OBSERVATION(S)\n3 4", "OBSERVATION(S)\n3 x4", " not a number after OBSERVATION(S): x4\n"},
      {"5 5 500 cross", "5 5 five cross", " not a number after EFFECTS:: five\n"},
      {"2 2 1 cov 1 1", "2 2 1 cov 1 y", " not a number after EFFECTS:: y\n"},
      {"WEIGHT(S)\n\n", "WEIGHT(S)\nw\n", " not a number after WEIGHT(S): w\n"},
      // A TAB on a later line is refused, not mis-split.
      {"3 4\nWEIGHT", "3\t4\nWEIGHT",
       "\n TAB was found, Use spaces to separeate columns in file: \"model.par\"\n"
       " Convert to TAB to spaces, e.g. \"expand file > newfile\"\n"},
      {"ped.txt", std::string(251, 'p'), " file name after FILE longer than 250 characters: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.to);
    const std::string out = fails(replaced(golden, c.from, c.to));
    // An expected text that ends in a newline is the whole output; one without is only its
    // beginning, and rfind with position 0 matches nowhere else.
    if (c.output.back() == '\n') {
      EXPECT_EQ(out, c.output);
    } else {
      EXPECT_EQ(out.rfind(c.output, 0), 0u) << out;
    }
    // A read that stops midway can leave units open and the model partly filled, which must not
    // reach the next case.
    rt::reset_units_state();
    reset_model_state();
  }
}

// A value that is not a number would leave its variance at 0: a slash, an
// empty value between commas or a NaN stops with the line that holds it.
TEST_F(ParameterFile, ValuesThatAreNotNumbersStopWithTheirLine) {
  const std::string residual = " error reading RANDOM_RESIDUAL variances\n";
  const std::string effect3 = " error reading variances for effect            3\n";
  struct Case {
    std::string from, to, output;
  } cases[] = {
      {"0.5 1.0\n", "0.5 /\n", residual + " a value that is not a number in line 20 of model.par\n"},
      {"2.0 0.5\n", "2.0 ,, 0.5\n", residual + " a value that is not a number in line 19 of model.par\n"},
      {"2.0 0.5\n0.5 1.0\n", "2.0 0.5 0.5\n2*\n",
       residual + " a value that is not a number in line 20 of model.par\n"},
      {"0.5 1.0\n", "0.5 NaN\n", residual + " a value that is not a number in line 20 of model.par\n"},
      {"0.0 0.1 0.3 1.0\n", "0.0 0.1 0.3 /\n", effect3 + " a value that is not a number in line 31 of model.par\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.to);
    EXPECT_EQ(fails(replaced(golden, c.from, c.to)), c.output);
    rt::reset_units_state();
    reset_model_state();
  }
  // The forms a list-directed read takes as numbers still read.
  read(replaced(replaced(golden, "2.0 0.5\n0.5 1.0\n", "2*2.0d0, 0.5\n1.0E0\n"), "0.0 0.1 0.3 1.0\n",
                "0,.1,.3 1\n"));
  EXPECT_EQ(model_state().R(1, 1), 2.0);
  EXPECT_EQ(model_state().R(2, 1), 2.0);
  EXPECT_EQ(model_state().R(1, 2), 0.5);
  EXPECT_EQ(model_state().R(2, 2), 1.0);
  // The changed line is the last of the 4 by 4 block, so ".3 1" ends up in rows 3 and 4 of column
  // 4.
  EXPECT_EQ(model_state().G(3, 3, 4), 0.3);
  EXPECT_EQ(model_state().G(3, 4, 4), 1.0);
}

// The counts of traits and effects size the model before anything else is
// read: a count the memory cannot hold stops before the arrays are made.
TEST_F(ParameterFile, CountsBeyondTheMemoryStop) {
  // A fixed limit of 1 GiB makes the outcome independent of the machine. The 7948400080 bytes
  // needed below exceed it and also the 32-bit range, so the size has to be computed in 64 bits.
  rt::memory_limit_state().override_bytes = int64_t{1} << 30;
  const std::string out = fails(replaced(golden, "NUMBER_OF_EFFECTS\n4", "NUMBER_OF_EFFECTS\n200000"));
  EXPECT_EQ(out,
            " NUMBER_OF_TRAITS 2 and NUMBER_OF_EFFECTS 200000 need 7948400080 bytes; the memory available is " +
                std::to_string(int64_t{1} << 30) + " bytes\n");
  // The stop comes before allocation, so G has no elements.
  EXPECT_EQ(model_state().G.size(), 0);
  rt::reset_units_state();
  reset_model_state();
  // With 100000 traits R alone would take 100000 * 100000 * 8 bytes, or 80 GB, although the
  // effects are still 4.
  EXPECT_NE(fails(replaced(golden, "2   # milk and fat", "100000"))
                .find(" NUMBER_OF_TRAITS 100000 and NUMBER_OF_EFFECTS 4 need "),
            std::string::npos);
  rt::reset_units_state();
  reset_model_state();
  read(golden);  // the usual model fits under the same limit
  EXPECT_EQ(model_state().neff, 4);
  // TearDown does not restore the limit, so it is done here; later tests would otherwise run under
  // 1 GiB.
  rt::reset_memory_limit_state();
}

// A NUL byte in a file name would open the file named by the part before it.
TEST_F(ParameterFile, FileNamesWithANulByteAreRefused) {
  // The length 10 is passed because a string built from the bare literal would end at the NUL: 8
  // characters, the NUL and the x.
  EXPECT_EQ(fails(replaced(golden, "data.txt", std::string("data.txt\0x", 10))),
            " file name after DATAFILE holds a NUL byte\n");
  rt::reset_units_state();
  reset_model_state();
  EXPECT_EQ(fails(replaced(golden, "ped.txt", std::string("ped.txt\0.gz", 11))),
            " file name after FILE holds a NUL byte\n");
  // The fixture has created data.txt, so a call that cut the name at the NUL would find that file.
  // Existence, size and opening must each treat the full name as absent.
  const std::string cut("data.txt\0x", 10);
  EXPECT_FALSE(rt::file_exists(cut));
  EXPECT_EQ(rt::file_size(cut), -1);
  std::string why;
  EXPECT_NE(rt::open_unit(77, rt::OpenOptions::old_for_reading(cut), &why), 0);
  EXPECT_FALSE(rt::unit_is_open(77));
}

TEST_F(ParameterFile, GroupNumbersNotConsecutive) {
  // A fifth effect keeps the number 5 in range; in the four-effect model it would be refused as
  // out of range, and the test for consecutive numbers would not be reached.
  const std::string five = replaced(replaced(golden, "NUMBER_OF_EFFECTS\n4", "NUMBER_OF_EFFECTS\n5"),
                                    "6 6 500 cross\n", "6 6 500 cross\n7 7 50 cross\n");
  EXPECT_EQ(fails(replaced(five, "RANDOM_GROUP\n3 4", "RANDOM_GROUP\n3 5")),
            "  correlated effects:           3           5  should be consecutive\n");
}

TEST_F(ParameterFile, FileLevelFaults) {
  EXPECT_EQ(test::expect_stop([] { read_parameter_file("absent.par", 0); }),
            " There is no such parameter file.\"absent.par\"\n");
  // A file with only remarks is reported as empty, while one of zero bytes, in the next check,
  // ends in an end-of-file error.
  EXPECT_EQ(fails("# only\n   # remarks\n"), " INPUT FILE EMPTY\n");
  EXPECT_NE(fails("").find("End of file"), std::string::npos);
  // Carriage returns without a single line feed are what marks the old Mac format.
  EXPECT_EQ(fails("DATAFILE\rdata.txt\r"),
            "\n Mac old newline format detected in file: \"model.par\"\n"
            " Convert it to Unix newline format, e.g. \"flip -u <file>\"\n");
  EXPECT_EQ(fails("DATAFILE\tx\n"),
            "\n TAB was found, Use spaces to separeate columns in file: \"model.par\"\n"
            " Convert to TAB to spaces, e.g. \"expand file > newfile\"\n");
}

TEST_F(ParameterFile, MaxCorr) {
  std::string par = "DATAFILE\ndata.txt\nNUMBER_OF_TRAITS\n10\nNUMBER_OF_EFFECTS\n8\nOBSERVATION(S)\n";
  for (int t = 1; t <= 10; ++t) par += std::to_string(t) + " ";
  par += "\nWEIGHT(S)\n\nEFFECTS:\n";
  for (int e = 0; e < 8; ++e) par += "1 1 1 1 1 1 1 1 1 1 5 cross\n";
  par += "RANDOM_RESIDUAL\n";
  // Every 11th of the 100 values is 1, at 0, 11, 22 up to 99, which is the diagonal of a 10 by 10
  // identity matrix.
  for (int i = 0; i < 100; ++i) par += i % 11 == 0 ? "1 " : "0 ";
  par += "\nRANDOM_GROUP\n1 2 3 4 5 6 7 8\nRANDOM_TYPE\ndiagonal\nFILE\n\n(CO)VARIANCES\n1\n";
  // 8 correlated effects times 10 traits need a block of order 80. The single value after
  // (CO)VARIANCES is never complained about, so the size is checked before the matrix is read.
  EXPECT_EQ(fails(par), " maxcorr should be increased to at least           80\n");
}

TEST_F(ParameterFile, AcceptedWordsAndWeights) {
  // Words are matched whole and with exact case: "diag", "add_animals" and "Diagonal" give 0, the
  // code for an unknown word. Some codes have two spellings, such as 5 for add_an_upgi and
  // add_an_upginb. A code does not mean the reader accepts the type: it refuses add_an_mf, which
  // has 13.
  struct Type {
    const char* word;
    int32_t code;
  } types[] = {{"diagonal", 2},      {"AR(1)", 16},           {"add_animal", 3},
               {"add_an_mf", 13},    {"add_an_meta", 14},     {"add_an_metafounders", 14},
               {"add_an_upg", 4},    {"add_an_upgi", 5},      {"add_an_upginb", 5},
               {"add_sire", 6},      {"par_domin", 7},        {"user_file", 8},
               {"user_file_i", 9},   {"user_file_inv", 9},    {"add_an_usym", 10},
               {"add_an_bees", 11},  {"add_an_bees_inb", 12}, {"add_an_auto", 15},
               {"add_an_exact", 15}, {"add_an_self", 17},     {"Diagonal", 0},
               {"add_an_upgx", 0},   {"add_animals", 0},      {"diag", 0}};
  for (const Type& t : types) EXPECT_EQ(random_type_code(t.word), t.code) << t.word;

  // A single number is used for both traits, two are taken in order, and a remark does not count
  // as a value.
  struct Weights {
    std::string line;
    std::vector<int32_t> weights;
  } weights[] = {{"", {0, 0}}, {"4", {4, 4}}, {"4 5", {4, 5}}, {"  7  # remark", {7, 7}}};
  for (const Weights& w : weights) {
    read(replaced(golden, "WEIGHT(S)\n\n", "WEIGHT(S)\n" + w.line + "\n"));
    EXPECT_EQ(model_state().weight_pos.elements(), w.weights) << w.line;
    rt::reset_units_state();
    reset_model_state();
  }

  // Effect lines with ntrait = 2.
  read(replaced(replaced(golden, "1 1 10 cross", "2 3 10 cro 3 3"), "2 2 1 cov 1 1", "2 0 1 covariable"));
  const model_parameters& m = model_state();
  EXPECT_EQ(m.effect_type(1), 0);
  EXPECT_EQ(m.nested_pos(1, 1), 0);  // the further positions of a cross-classified effect are ignored
  EXPECT_EQ(m.eff_pos(2, 2), 0);
  EXPECT_EQ(m.nested_pos(2, 1), 0);
}

TEST_F(ParameterFile, FileNamesAreKeptWhole) {
  // The name has 49 characters, well within the 250 of the stored field, and must come back uncut.
  const std::string long_name = std::string(45, 'd') + ".txt";
  write_text(dir.file(long_name), "1\n");
  write_text(dir.file("p#q.txt"), "1\n");
  // A # ends the name even with no blank before it, so only "ped.txt" is looked for and stored.
  read(replaced(replaced(golden, "data.txt", long_name), "ped.txt", "ped.txt#remark"));
  EXPECT_EQ(rt::trim_right(model_state().datafile), long_name);
  EXPECT_EQ(rt::trim_right(model_state().random_file(3)), "ped.txt");
}

TEST_F(ParameterFile, PromptsForTheName) {
  write_text(dir.file("model.par"), golden);
  // Leading blanks in the typed answer are dropped: the name is echoed and stored without them.
  write_text(dir.file("answer"), "  model.par\n");
  const char* no_argument[] = {"prog"};
  const char* dashes[] = {"prog", "--x"};
  // An argument that begins with dashes is not taken as the file name, so both command lines lead
  // to the prompt.
  for (const auto& args :
       {std::vector<const char*>(no_argument, no_argument + 1), std::vector<const char*>(dashes, dashes + 2)}) {
    rt::set_command_line(static_cast<int>(args.size()), args.data());
    rt::OpenOptions o;
    o.file = dir.file("answer");
    o.status = rt::OpenStatus::old;
    o.action = rt::OpenAction::read;
    // The prompt takes its answer from unit 5, so opening the file there stands in for typing.
    ASSERT_EQ(rt::open_unit(5, o), 0);
    const std::string out = test::capture_stdout([] { read_parameter_file(); });
    EXPECT_EQ(out, " name of parameter file?\nmodel.par\n");
    EXPECT_EQ(rt::trim_right(model_state().parfile), "model.par");
    rt::reset_units_state();
    rt::close_unit(5);
    reset_model_state();
  }
  const char* named[] = {"prog", "model.par"};
  rt::set_command_line(2, named);
  // With a name on the command line no prompt is printed; an empty line comes before the echoed
  // name.
  EXPECT_EQ(test::capture_stdout([] { read_parameter_file(); }), "\nmodel.par\n");
}

}  // namespace
}  // namespace orvex::model
