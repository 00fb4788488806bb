// The genomic option reader from parameter file to final state: the keywords
// of the SNP-effect post-processing, plots, threads and messages and of APY,
// then the final rules with their summaries, the calling program's
// restrictions and the refused combinations, the platform's limits among
// them. One table of parameter files with the exact lines printed after the
// header and the state left; every stop also ends a child process with
// status 1.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "../common/stop_capture.h"
#include "../common/temp_dir.h"
#include "genomic/apy_structure.h"
#include "genomic/genomic_option_keywords.h"
#include "genomic/genomic_options.h"
#include "genomic/genomic_states.h"
#include "genomic/genomic_version.h"
#include "genomic/matrix_info.h"
#include "genomic_options_test_util.h"
#include "model/options.h"
#include "runtime/units.h"
#include "sparse/sparse_interface.h"

namespace orvex::genomic {
namespace {

namespace rt = orvex::runtime;

using testing::kHeader;
using testing::kInput;

using Check = std::function<void(const GenomicOptions&, const GenomicMatrices&, const apy_structure&)>;

// One row of a table that run_table plays. The parameter file is kInput followed by lines, and the
// captured output must equal kHeader followed by output in full, so one extra or missing blank
// fails the row. A new row needs stops to match what the reader does, because that flag selects
// how the run is captured.
struct RuleCase {
  // Printed with a failed output or exit comparison, so it should tell the rows of one table
  // apart.
  const char* what;
  std::string lines;    // after the marker input
  const char* program;  // nullptr: no program name
  // A true value makes run_table read the same file twice: once in this process for the text and
  // the state, once in a child process for the exit status.
  bool stops;
  std::string output;  // after the header
  // Optional look at the state after the read; run_table skips it when empty. It also runs after a
  // stop, where it sees whatever the reader had stored up to that point.
  Check check = {};
};

// Lines of the options that the block APY needs.
constexpr const char* kApyBlocks = "OPTION apy 2 3 core.eq.1\nOPTION noA22directinv 1\nOPTION no_quality_control\n";
// Must stay identical to the first line of kApyBlocksEcho, because apy_blocks_run uses its length
// as the place to insert the next echo.
constexpr const char* kNoQualityControlEcho = "* No Quality Control Checks !!!!! (default .false.): T\n";
// Printed right after the no_quality_control echo, wherever the keyword stands in the file.
// apy_blocks_run therefore puts it between the first and second line of kApyBlocksEcho.
constexpr const char* kStopAfterQualityControlEcho = "* Stop after Quality Control !!!!! (default .false.): T\n";
// Echo of kApyBlocks. The lines come in the reader's own order, not the file's: the file gives
// apy, noA22directinv, no_quality_control, and the echo shows quality control first and apy last.
constexpr const char* kApyBlocksEcho =
    "* No Quality Control Checks !!!!! (default .false.): T\n"
    "* Which method to avoid direct inversion of A22 (noA22directinv=0):1\n"
    "  NOTE: coupled with this option, whichH=7 will be set implicitly.\n"
    "* apy method (default=0):2\n";
// Closing summary of a block APY run. The repeated "no A22 & A22i" is expected: the third detail
// line depends on the run, and a plain noA22directinv run prints "create A22 (for G), no A22i"
// there instead.
constexpr const char* kNoA22Summary =
    " *** Summary for the noA22directinv option:\n   -- create/read G & Gi\n   -- no A22 & A22i\n"
    "   -- no A22 & A22i\n   -- no GimA22i\n";

// The block APY run with the echo of further keywords read after the APY type
// and of a stop after the quality control, and the lines of the APY summary.
std::string apy_blocks_run(const std::string& keywords, const std::string& summary, bool stop_after_qc = false) {
  // Copied into a string because a line may have to be inserted in the middle of the constant.
  std::string echo = kApyBlocksEcho;
  // The offset is the length of the first echo line, so the new line lands directly behind it and
  // before the noA22directinv echo.
  if (stop_after_qc) echo.insert(std::string_view(kNoQualityControlEcho).size(), kStopAfterQualityControlEcho);
  // keywords takes only echoes that follow the apy line. Echoes of keywords read earlier, such as
  // "NOT CreateGInverse", belong in front of the whole result, and the callers add them there
  // themselves.
  return echo + keywords + " *** Summary for the Apy option:\n" + summary +
         "   -- no quality control for SNP genotypes\n" + kNoA22Summary;
}

// Gives the tests a temporary parameter file and clean process-wide state. The reader works on
// state shared by the whole process, so anything left by one case would show up in the next one's
// output or checks.
class GenomicOptionRulesTest : public ::testing::Test {
 protected:
  // Resetting before and after keeps a test independent of what ran earlier in the process, and
  // leaves nothing behind for tests outside this fixture.
  void SetUp() override { reset_all(); }
  void TearDown() override { reset_all(); }
  // Static, as it touches no member. It is also called between the cases of a table, where
  // googletest's SetUp does not run again.
  static void reset_all() {
    // Drops the unit table along with the option state, so that a parameter unit left open or half
    // read by the previous case does not carry over.
    rt::reset_units_state();
    reset_genomic_states();
    // The sparse solver keeps state of its own outside the genomic states, so it needs a separate
    // reset.
    sparse::reset_qordane_state();
  }
  // Writes text as the parameter file and opens it on the unit the reader uses. Call it after
  // reset_all, since that resets the units. It must return void because ASSERT_EQ returns from the
  // function it stands in; a failed open ends this helper but not the calling test.
  void parameters(const std::string& text) {
    // The unit may still be connected to the file of an earlier call, and the same path is about
    // to be rewritten.
    rt::close_unit(model::kParameterFileUnit);
    // The stream is a temporary that is destroyed at the end of this statement, so the text is
    // flushed and the file closed before open_unit opens it. Binary mode keeps the line ends
    // exactly as given.
    std::ofstream(dir.file("par"), std::ios::binary) << text;
    ASSERT_EQ(rt::open_unit(model::kParameterFileUnit, rt::OpenOptions::old_for_reading(dir.file("par"))), 0);
  }
  // Turns the nullable program field into the two ways of calling the reader, with and without a
  // program name. Being static, it can be called from the lambda in run_table, which captures the
  // case but not the fixture.
  static void read(const char* program) {
    if (program) {
      read_genomic_options(program);
    } else {
      read_genomic_options();
    }
  }
  // Plays the cases in order: reset, write the file, read, compare the output, then check the
  // state. A stopping case is then set up afresh and read again in a child process. Failures are
  // reported with the case's name and the loop goes on, so one run shows every mismatch in the
  // table.
  void run_table(const std::vector<RuleCase>& cases) {
    for (const RuleCase& c : cases) {
      // SetUp ran once for the whole table, so each case needs its own reset.
      reset_all();
      parameters(std::string(kInput) + c.lines);
      const auto run = [&c] { read(c.program); };
      // A stopping read has to be caught inside this process to get its text and state; an
      // ordinary read only has its standard output captured.
      const std::string out = c.stops ? test::expect_stop(run) : test::capture_stdout(run);
      EXPECT_EQ(out, std::string(kHeader) + c.output) << c.what;
      // Placed before the stops test below so that refused files can have their state checked as
      // well, for example the file name and condition stored before "apy 1" is refused.
      if (c.check) c.check(genomic_options_state(), genomic_matrices_state(), genomic_apy_state());
      // Cases that return normally are finished here; the rest goes on to the exit status.
      if (!c.stops) continue;
      // The first read consumed the parameter file and changed the state, so the child must start
      // from a fresh reset and a newly opened file.
      reset_all();
      parameters(std::string(kInput) + c.lines);
      // The statement runs in a child process and must end it with status 1. The empty pattern
      // matches any error output, since the text was already compared above. Standard output is
      // flushed first, so buffered text still goes to its old target, and is then sent to
      // /dev/null to keep the reader's messages out of the test log.
      EXPECT_EXIT(
          {
            std::fflush(stdout);
            const int null = open("/dev/null", O_WRONLY);
            dup2(null, 1);
            read(c.program);
          },
          ::testing::ExitedWithCode(1), "")
          << c.what;
    }
  }
  // Removed from no case in between: all cases of a test write the same file name "par" here, each
  // replacing the text of the one before.
  test::TempDir dir{"orvex_genomic_rules_"};
};

// Expects the five matrices of the non-APY route to be neither made nor read. It leaves the save
// flags and ApyGi alone, so callers check those themselves where they matter.
void expect_dense_matrices_off(const GenomicMatrices& m) {
  // Pointers are used so that the loop looks at the real state and can name the matrix in a
  // failure message.
  for (const matrix_info* x : {&m.G, &m.A22, &m.Gi, &m.A22i, &m.GimA22i}) {
    EXPECT_FALSE(x->make) << x->name;
    EXPECT_FALSE(x->read) << x->name;
  }
}

// Covers the APY keywords alone and in combination. Several rows put kApyBlocks behind the keyword
// under test, which shows that position in the file does not matter: the expected echo still has
// the apy line first.
TEST_F(GenomicOptionRulesTest, ApyKeywordsAndSummary) {
  run_table({
      {"block APY without noA22directinv", "OPTION apy 2 3 core.eq.1\n", "tramwixel", true,
       "* apy method (default=0):2\n *** Summary for the Apy option:\n"
       "ERROR: \"OPTION apy 2\" must be combined with \"OPTION noA22directinv\".\n"},
      {"block APY", kApyBlocks, "tramwixel", false, apy_blocks_run("", "   -- create block Apy-Gi from SNP data\n"),
       [](const GenomicOptions& o, const GenomicMatrices& m, const apy_structure& a) {
         // "apy 2 3 core.eq.1" is split into type 2, position 3 and a condition, which is itself
         // split at the dots into subject, relation and value.
         EXPECT_EQ(a.method, 2);
         EXPECT_EQ(a.position, 3);
         // The subject is stored as a two-character code padded with a blank: "core" becomes "p ",
         // while "young" in a later case becomes "y ".
         EXPECT_EQ(a.cond_subject, "p ");
         EXPECT_EQ(a.cond_relation, "eq");
         EXPECT_EQ(a.cond_value, 1);
         // Type 2 selects the block form. The blocks are to be made here and not read, which is
         // why the SNP file is needed.
         EXPECT_TRUE(o.use_apy && o.apy_blocks && m.ApyGi.make && o.read_snp_file);
         // The full form belongs to type 1, and the early stop needs both createGInverse 0 and
         // createA22Inverse 0, neither of which is given here.
         EXPECT_FALSE(o.apy_full || o.stop_after_apy_g || m.ApyGi.read);
         // Set by noA22directinv and not by a keyword of its own, as the echo announces.
         EXPECT_EQ(o.whichH, 7);
         // The block route replaces the dense matrices, so not even G is made.
         expect_dense_matrices_off(m);
         // The helper looks at make and read only; saving a matrix that is not built has to be off
         // too.
         EXPECT_FALSE(m.A22.save || m.A22i.save || m.GimA22i.save);
       }},
      {"block APY without the inverses",
       "OPTION apy 2 3 core.eq.1\nOPTION noA22directinv 1\nOPTION no_quality_control\n"
       "OPTION CreateGInverse 0\nOPTION createA22Inverse 0\n",
       "tramwixel", false,
       "* NOT CreateGInverse (default=.false.)\n* NOT CreateA22Inverse (default=.false.)\n" +
           apy_blocks_run("",
                          "NOTE: This program will stop after creating Apy-G because of options\n"
                          "      \"createGInverse 0\" and \"createA22Inverse 0\".\n"
                          "   -- create block Apy-Gi from SNP data\n"),
       [](const GenomicOptions& o, const GenomicMatrices& m, const apy_structure&) {
         // The two zeros together turn into a stop after the APY G. Their echoes come before the
         // apy echo, which is why they are added in front of apy_blocks_run and not passed as
         // keywords.
         EXPECT_TRUE(o.stop_after_apy_g);
         expect_dense_matrices_off(m);
       }},
      {"apy with two values", "OPTION apy 2 3\n", nullptr, true,
       "ERROR: OPTION Apy has 3 arguments: type, pos, and \"condition\".\n"},
      {"apy position 0", "OPTION Apy 2 0 core.eq.1\n", nullptr, true, "ERROR: Invalid apy position\n"},
      {"apy type not an integer", "OPTION apy two 3 core.eq.1\n", nullptr, true,
       "OPTION apy: the value \"two\" is not an integer\n"},
      {"apy block size not an integer", "OPTION apy_blksize 12.5\n", nullptr, true,
       "OPTION apy_blksize: the value \"12.5\" is not an integer\n"},
      {"ReadApyGInverse before apy", "OPTION ReadApyGInverse\n", nullptr, true,
       " ERROR: Trying to read Apy G-inverse blocks from a file \n"
       "        but the fundamental option \"OPTION apy 2 ...\" is missing.\n"
       "        It is still needed to read the block ApyGInverse.\n"},
      {"ReadApyGInverse from a folder", "OPTION readApyGInverse path:/data/apy/\n" + std::string(kApyBlocks),
       "tramwixel", false,
       apy_blocks_run("* Read Apy G-inverse blocks (default=.false.)\n"
                      " * Apy G-inverse path (default \"./\"): /data/apy/\n",
                      "   -- read block Apy-Gi (skip reading a SNP file)\n"),
       [](const GenomicOptions& o, const GenomicMatrices& m, const apy_structure&) {
         // The stored name keeps the whole argument with its "path:" prefix, although the echo
         // prints only the folder. The prefix is also accepted as "PATH:", as the next case shows.
         EXPECT_EQ(m.ApyGi.name, "path:/data/apy/");
         // Reading the blocks replaces making them, so make goes off and the SNP file is no longer
         // needed.
         EXPECT_TRUE(m.ApyGi.read);
         EXPECT_FALSE(m.ApyGi.make || o.read_snp_file);
       }},
      {"ReadApyGInverse from a folder without a slash",
       "OPTION ReadApyGInverse PATH:/data/apy\n" + std::string(kApyBlocks), "tramwixel", true,
       kApyBlocksEcho + std::string("* Read Apy G-inverse blocks (default=.false.)\n"
                                    " * Apy G-inverse path (default \"./\"): /data/apy\n"
                                    "The path for readApyGInverse should end with a slash (/)\n")},
      {"ReadApyGInverse from a file", "OPTION ReadApyGInverse blocks.bin\nOPTION apy 1 2 young.ge.20\n", nullptr,
       true,
       "* apy method (default=0):1\n* Read Apy G-inverse blocks (default=.false.)\n"
       " * Apy G-inverse file (default \"ApyGi\"): blocks.bin\n"
       " *** Summary for the Apy option:\n   -- create/read full Apy-Gi\n"
       "ERROR: readApyGInverse/saveApyGInverse should be combined with \"apy 2\" option.\n",
       [](const GenomicOptions&, const GenomicMatrices& m, const apy_structure& a) {
         // Without the "path:" prefix the argument is taken as a file name and echoed as one. This
         // case ends in a stop, so these values are the ones stored before the refusal.
         EXPECT_EQ(m.ApyGi.name, "blocks.bin");
         // "young.ge.20" gives subject "y ", relation "ge" and value 20.
         EXPECT_EQ(a.cond_subject, "y ");
         EXPECT_EQ(a.cond_relation, "ge");
         EXPECT_EQ(a.cond_value, 20);
         EXPECT_EQ(a.position, 2);
       }},
      {"snpapy read", "OPTION snpapy read\n" + std::string(kApyBlocks), "tramwixel", false,
       apy_blocks_run("* Calculate SNP effects and IP based on snp-apy\n* Read Gpp and Gppi for snp-apy\n",
                      "   -- read block Apy-Gi (skip reading a SNP file)\n"),
       [](const GenomicOptions& o, const GenomicMatrices& m, const apy_structure&) {
         // "snpapy read" is enough to have the blocks read: the file has no ReadApyGInverse, yet
         // ApyGi.read is set and the summary skips the SNP file.
         EXPECT_TRUE(o.snpapy && o.snpapy_read && m.ApyGi.read);
         EXPECT_FALSE(o.snpapy_save || m.ApyGi.make);
       }},
      {"snpapy with two values", "OPTION snpapy save read\n" + std::string(kApyBlocks), nullptr, true,
       kApyBlocksEcho + std::string("* Calculate SNP effects and IP based on snp-apy\n"
                                    " ERROR: too many arguments for OPTION snpapy\n")},
      {"snpapy with another word", "OPTION snpapy keep\n" + std::string(kApyBlocks), "tramwixel", false,
       apy_blocks_run(
           "* Calculate SNP effects and IP based on snp-apy\nERROR: invalid argument for OPTION snpapy\n",
           "   -- create block Apy-Gi from SNP data\n"),
       [](const GenomicOptions& o, const GenomicMatrices&, const apy_structure&) {
         // An unknown word prints an ERROR line but does not stop the run. The keyword itself
         // stays in force, with neither saving nor reading chosen.
         EXPECT_TRUE(o.snpapy);
         EXPECT_FALSE(o.snpapy_save || o.snpapy_read);
       }},
      {"snpapy without apy", "OPTION snpapy\n", nullptr, true,
       "* Calculate SNP effects and IP based on snp-apy\n"
       " ERROR: OPTION snpapy requires the fundamental option \"OPTION apy 2 ...\"\n"},
      // Stopped on request after the quality control, the run never reaches
      // the blocks: the Gpy on the disk is only recorded.
      {"Gpy disk with ReadApyGInverse",
       "OPTION Gpy disk\nOPTION ReadApyGInverse\nOPTION stop_after_quality_control\n" + std::string(kApyBlocks),
       "tramwixel", false,
       apy_blocks_run("* Read Apy G-inverse blocks (default=.false.)\n* Read Gpy from disk\n",
                      "   -- read block Apy-Gi (skip reading a SNP file)\n", true),
       [](const GenomicOptions& o, const GenomicMatrices&, const apy_structure&) {
         // Together with ReadApyGInverse, "Gpy disk" means that Gpy is read from the disk, so none
         // of the three ways of creating it is chosen.
         EXPECT_FALSE(o.gpy_in_memory || o.gpy_save_for_mapping || o.gpy_all_in_disk);
       }},
      {"Gpy disk without ReadApyGInverse", "OPTION gpy disk\n" + std::string(kApyBlocks), "tramwixel", false,
       apy_blocks_run("* Gpy will be created in memory and saved for memory mapping\n",
                      "   -- create block Apy-Gi from SNP data\n"),
       [](const GenomicOptions& o, const GenomicMatrices&, const apy_structure&) {
         // Without ReadApyGInverse the same "Gpy disk" means something else: Gpy is built in
         // memory and also saved for mapping. Only "all_in_disk" sets the third flag.
         EXPECT_TRUE(o.gpy_in_memory && o.gpy_save_for_mapping);
         EXPECT_FALSE(o.gpy_all_in_disk);
       }},
      {"Gpy of another kind", "OPTION Gpy tape\n", nullptr, true, "Wrong argument Gpy\n"},
      {"the other APY keywords",
       "OPTION apy_blksize 512\nOPTION Apy_negative_diag 1 0.25\nOPTION SaveApyGInverse\nOPTION saveApyG\n"
       "OPTION apy_diag_Gpp\nOPTION apy_microTau 0.5 1 2\nOPTION tuning_coef_apy\n"
       "OPTION savePmatrix\nOPTION new_blending 0\nOPTION Gpy memory\n",
       nullptr, false,
       "* apy block size (default=4096):512\n* Method of negative diagonals in APY (default=0)1\n"
       "  Will replace negative diagonals in Gyy with 0.250000000\n"
       "* Save Apy G-inverse blocks (default=.false.)\n* Save Apy G blocks (default=.false.)\n"
       "* Apy Gpp to be diagonalized (default=.false.)\n"
       " * TauGpp,TauGpy,TauGyy defaults all 1.0) :0.500000000 1.00000000 2.00000000\n"
       "* Fast calculation of A22 statistics for APY when AlphaBeta 1.0 0.0\n* Save P=inv(Gcc)*Gcn\n"
       "* Gpy in memory (default)\n",
       [](const GenomicOptions& o, const GenomicMatrices& m, const apy_structure& a) {
         EXPECT_EQ(a.blksize, 512);
         // The first value is the method and the second the replacement: "1 0.25" replaces
         // negative diagonals in Gyy by 0.25. Method 0, also taken when no value is given, stops
         // at a negative diagonal instead, and method 2 is refused.
         EXPECT_EQ(o.apy_negative_diag, 1);
         EXPECT_EQ(o.apy_negative_diag_value, 0.25);
         EXPECT_TRUE(m.ApyGi.save && o.save_apy_g && a.diag_Gpp && o.save_pmatrix && o.gpy_in_memory);
         // The three values are assigned in the order Gpp, Gpy, Gyy, so 0.5 1 2 gives 0.5, 1.0 and
         // 2.0. The last case of this table shows that fewer values are refused.
         EXPECT_EQ(a.TauGpp, 0.5);
         EXPECT_EQ(a.TauGpy, 1.0);
         EXPECT_EQ(a.TauGyy, 2.0);
         // These keywords only record their settings. Without "OPTION apy" APY stays off and no
         // blocks are made, so no summary is printed either.
         EXPECT_FALSE(o.use_apy || m.ApyGi.make);
       }},
      {"negative diagonals stop", "OPTION apy_negative_diag\n", nullptr, false,
       "* Method of negative diagonals in APY (default=0)0\n  Will stop if there is a negative diagonal in Gyy.\n"},
      {"negative diagonals of another method", "OPTION apy_negative_diag 2\n", nullptr, true,
       "* Method of negative diagonals in APY (default=0)2\nunknown apy_negative_diag method\n"},
      {"microTau with two values", "OPTION apy_microtau 1 2\n", nullptr, true,
       "OPTION apy_microTau: Three paremeters are need (Tau for Gpp,Gpy,Gyy)\n"},
  });
}

// The routes this platform lacks are refused before any work, with the text
// the late step would print; the same options that never reach that step are
// accepted.
TEST_F(GenomicOptionRulesTest, PlatformLimitsRefusedEarly) {
  // A std::string, because the option literals in the rows are joined to it with + and two
  // character pointers cannot be added.
  const std::string blocks(kApyBlocks);
  run_table({
      {"Gpy all on the disk with the blocks to make", "OPTION Gpy all_in_disk\n" + blocks, "tramwixel", true,
       apy_blocks_run("* Gpy will be created in disk for memory mapping\n",
                      "   -- create block Apy-Gi from SNP data\n") +
           " create_mmap_gpy only available in Unix systems\n"},
      // The partition asks for the mapped Gpy before the stop on request.
      {"Gpy all on the disk, stop after the APY G",
       "OPTION Gpy all_in_disk\nOPTION createGInverse 0\nOPTION createA22Inverse 0\n" + blocks, "tramwixel", true,
       "* NOT CreateGInverse (default=.false.)\n* NOT CreateA22Inverse (default=.false.)\n" +
           apy_blocks_run("* Gpy will be created in disk for memory mapping\n",
                          "NOTE: This program will stop after creating Apy-G because of options\n"
                          "      \"createGInverse 0\" and \"createA22Inverse 0\".\n"
                          "   -- create block Apy-Gi from SNP data\n") +
           " create_mmap_gpy only available in Unix systems\n"},
      {"Gpy all on the disk with the blocks read", "OPTION Gpy all_in_disk\nOPTION ReadApyGInverse\n" + blocks,
       "tramwixel", true,
       apy_blocks_run("* Read Apy G-inverse blocks (default=.false.)\n"
                      "* Gpy will be created in disk for memory mapping\n",
                      "   -- read block Apy-Gi (skip reading a SNP file)\n") +
           "Apy v3 only available in Unix\n"},
      {"Gpy disk with the blocks read", "OPTION Gpy disk\nOPTION ReadApyGInverse\n" + blocks, "tramwixel", true,
       apy_blocks_run("* Read Apy G-inverse blocks (default=.false.)\n* Read Gpy from disk\n",
                      "   -- read block Apy-Gi (skip reading a SNP file)\n") +
           "Apy v3 only available in Unix\n"},
      {"Gpy disk with the blocks saved", "OPTION Gpy disk\nOPTION SaveApyGInverse\n" + blocks, "tramwixel", true,
       apy_blocks_run("* Save Apy G-inverse blocks (default=.false.)\n"
                      "* Gpy will be created in memory and saved for memory mapping\n",
                      "   -- create block Apy-Gi from SNP data\n") +
           "Apy v3 only available in Unix systems\n"},
      {"Gpy disk with the blocks saved, stop after the APY G",
       "OPTION Gpy disk\nOPTION SaveApyGInverse\nOPTION createGInverse 0\nOPTION createA22Inverse 0\n" + blocks,
       "tramwixel", false,
       "* NOT CreateGInverse (default=.false.)\n* NOT CreateA22Inverse (default=.false.)\n" +
           apy_blocks_run("* Save Apy G-inverse blocks (default=.false.)\n"
                          "* Gpy will be created in memory and saved for memory mapping\n",
                          "NOTE: This program will stop after creating Apy-G because of options\n"
                          "      \"createGInverse 0\" and \"createA22Inverse 0\".\n"
                          "   -- create block Apy-Gi from SNP data\n")},
      {"Cholesky APY", "OPTION apy_chol\n" + blocks, "tramwixel", true,
       apy_blocks_run("* Cholesky factor of G_apy (default=.false.)\n",
                      "   -- create block Apy-Gi from SNP data\n") +
           " Kernel of APY-Cholesky \n"
           " This subroutine experimental. DPOTRF and DTRSM are temporality commented out.\n"
           " If you want to activate this subroutine, retrieve these 2 BLAS/LAPACK subroutiones\n"
           " and put a general interfece for the subroutines for non-MKL programs.\n"},
      {"Cholesky APY, stop after the quality control",
       "OPTION apy_Chol\nOPTION stop_after_quality_control\n" + blocks, "tramwixel", false,
       apy_blocks_run("* Cholesky factor of G_apy (default=.false.)\n", "   -- create block Apy-Gi from SNP data\n",
                      true),
       [](const GenomicOptions& o, const GenomicMatrices&, const apy_structure&) { EXPECT_TRUE(o.apy_chol); }},
  });
}

// The set-up never reaches the APY blocks when the T matrix is to be made (it
// switches APY off) or when no marker input was read (it returns at once).
TEST_F(GenomicOptionRulesTest, PlatformLimitsOffTheSetUpsRoad) {
  // Both Gpy all_in_disk and apy_chol are refused under this program in the table above; here the
  // same request has to get through.
  parameters(std::string(kInput) + "OPTION Gpy all_in_disk\nOPTION apy_chol\n" + kApyBlocks);
  // Set directly in the state, after the file is written and before the read, because no keyword
  // in this file asks for T.
  genomic_matrices_state().T.make = true;
  const std::string out = test::capture_stdout([] { read_genomic_options("tramwixel"); });
  // Compares only the end of the output. A refusal is printed after the summaries, so a run that
  // ends with the noA22directinv summary was not refused.
  EXPECT_EQ(out.substr(out.size() - std::string_view(kNoA22Summary).size()), kNoA22Summary);

  // The second half needs a fresh start: T.make from the first half would otherwise switch APY off
  // and hide the case under test.
  reset_all();
  // The marker input is left out on purpose, so this file does not begin with kInput as the others
  // do.
  parameters("OPTION Gpy all_in_disk\nOPTION apy_chol\n");
  GenomicOptions& o = genomic_options_state();
  // With no marker input the block APY settings are put into the state by hand. They repeat what
  // kApyBlocks would give, plus the two requests that the table above sees refused.
  o.use_apy = o.no_quality_control = o.apy_chol = o.gpy_all_in_disk = true;
  // all_in_disk excludes the in-memory Gpy, so the flag has to be cleared along with setting the
  // other one.
  o.gpy_in_memory = false;
  o.noA22directinv = 1;
  genomic_apy_state().method = 2;
  genomic_matrices_state().ApyGi.make = true;
  // The text is dropped; what counts is that the read comes back and leaves its final state.
  test::capture_stdout([] { read_genomic_options("tramwixel"); });
  // apy_blocks is not among the values set by hand, so this looks at what the final rules derived
  // from method 2.
  EXPECT_TRUE(genomic_options_state().apy_blocks);
}

// Covers keywords that act after the SNP effects are computed, plus threads and messages. The
// first rows show how the calling program matters: "pestanivo" and "tramwixel2", the latter with
// blanks around it, are refused the SNP statistics, while "pestanivo3" gets them.
TEST_F(GenomicOptionRulesTest, SnpEffectPlotThreadAndMessageKeywords) {
  run_table({
      {"SNP statistics under a program that has its own", "OPTION snp_pev\n", "pestanivo", true,
       " * Get PEV and p-values for SNP effects \n       OPTION not available in this program\n"},
      {"SNP statistics under a program name with blanks", "OPTION snp_p_value\n", "  tramwixel2 ", true,
       " * Get p-values for SNP effects \n       OPTION not available in this program\n"},
      {"SNP statistics under another program", "OPTION snp_pev\n", "pestanivo3", false,
       " * Get PEV and p-values for SNP effects \n     solv_method set to QORDA\n     use_vurl set to .true.\n",
       [](const GenomicOptions& o, const GenomicMatrices&, const apy_structure&) {
         // snp_pev brings the variances and the p-values with it, and all of them need the sparse
         // package, so use_vurl and the solver below are set without keywords of their own.
         EXPECT_TRUE(o.snp_pev && o.snp_var && o.snp_p_value && o.use_vurl);
         EXPECT_EQ(o.solv_method, "QORDA");
       }},
      {"SNP variances without a program name", "OPTION snp_var 1\n", nullptr, false,
       " * Get VAR and p-values for SNP effects \n     solv_method set to QORDA\n     use_vurl set to .true.\n",
       [](const GenomicOptions& o, const GenomicMatrices&, const apy_structure&) {
         EXPECT_TRUE(o.snp_var && o.snp_p_value);
         // The implication goes one way: snp_var asks for p-values but not for the PEV.
         EXPECT_FALSE(o.snp_pev);
       }},
      {"SNP effects from dgv and from gebv", "OPTION snp_effect_gebv\nOPTION snp_effect_dgv\n", nullptr, true,
       " * Get SNP effects from dgv instead of gebv \n * Get SNP effects from gebv instead of dgv \n"
       "OPTIONs snp_effect_dgv and snp_effect_gebv not allowed\n",
       [](const GenomicOptions& o, const GenomicMatrices&, const apy_structure&) {
         // The file names gebv first, but the reader looks up dgv first and gebv second, so gebv
         // has the last word on this flag before the pair is refused.
         EXPECT_FALSE(o.snp_effects_from_dgv);
       }},
      {"windows of 10 SNPs", "OPTION windows_variance 10\nOPTION SNP_moving_average 5\n", nullptr, false,
       " * Calculate SNP effects with moving average (default .false.), # of adjacent SNP: 5\n"
       " * Calculate variance of adjacents SNP effects  (default .false.), # of adjacent SNP: 10\n",
       [](const GenomicOptions& o, const GenomicMatrices&, const apy_structure&) {
         EXPECT_TRUE(o.windows_variance && o.snp_moving_average);
         // The moving average is echoed first although it stands second in the file; each count
         // must still reach its own field.
         EXPECT_EQ(o.windows_variance_snps, 10);
         EXPECT_EQ(o.moving_average_snps, 5);
       }},
      {"windows with two values", "OPTION windows_variance 10 20\n", nullptr, false,
       " * Calculate variance of adjacents SNP effects  (default .false.), # of adjacent SNP: 30\n",
       [](const GenomicOptions& o, const GenomicMatrices&, const apy_structure&) {
         EXPECT_TRUE(o.windows_variance);
         // The values on the line are added up: 10 and 20 give a window of 30 SNPs.
         EXPECT_EQ(o.windows_variance_snps, 30);
       }},
      {"windows alone", "OPTION windows_variance\n", nullptr, true,
       " Error windows_variance needs 1 parameter!!\n"},
      {"moving average alone", "OPTION SNP_moving_average\n", nullptr, true,
       " Error SNP_moving_average needs 1 parameter!!\n"},
      {"windows of half a megabase", "OPTION windows_variance_mbp 0.5\n", nullptr, false,
       " * Calculate variance of adjacents SNP effects, in Mb: 0\n",
       [](const GenomicOptions& o, const GenomicMatrices&, const apy_structure&) {
         EXPECT_TRUE(o.windows_variance_mbp);
         // Megabases are stored as base pairs, 0.5 x 1000000 = 500000. The echo prints whole
         // megabases and so shows 0, which is why the exact value is checked here.
         EXPECT_EQ(o.windows_variance_bp, 500000);
       }},
      {"both windows", "OPTION windows_variance 10\nOPTION windows_variance_mbp 2\n", nullptr, true,
       " * Calculate variance of adjacents SNP effects  (default .false.), # of adjacent SNP: 10\n"
       " * Calculate variance of adjacents SNP effects, in Mb: 2\n"
       "Error Windows Variance and Mb Windows variance\ncan not be used at the same time\n"},
      {"nonlinear weights", "OPTION which_weight nonlinearA\n", nullptr, false,
       " * SNP weight that is generated by mirandolk: Nonlinear A: 4\n",
       [](const GenomicOptions& o, const GenomicMatrices&, const apy_structure&) { EXPECT_EQ(o.which_weight, 4); }},
      {"weights with a prior", "OPTION which_weight 3 2.5\n", nullptr, false,
       " * SNP weight that is generated by mirandolk: 3\n * degree of belief for prior of van(SNP):2.50000000\n",
       [](const GenomicOptions& o, const GenomicMatrices&, const apy_structure&) {
         EXPECT_EQ(o.which_weight, 3);
         // The second value is optional. The preceding case gives only a name, nonlinearA, which
         // stands for weight 4.
         EXPECT_EQ(o.weight_prior_belief, 2.5);
       }},
      {"the other post-processing keywords",
       "OPTION snp_variance_limit 0.1\nOPTION mirando_trt_eff 2 7\nOPTION windows_variance_type 2\n"
       "OPTION whichqtldiv 3\nOPTION testvarqtl 0\nOPTION graphics 30\nOPTION Manhattan_plot\n"
       "OPTION Manhattan_plot_R\nOPTION Manhattan_plot_R_format ps\nOPTION plotsnp 1\nOPTION pev_core\n",
       nullptr, false,
       " * Threshold to SNP variance; effective in custom variance only (default unlimited) 0.100000001\n"
       " * Perform mirando only for given Trait/Effect combination (default all) 2 7\n"
       " * Type of caluation of varianace of adjacents SNP  (default 1): 2\n"
       " * Type of divisor for %var explained : 3\n * Set Zu to get var(Zu) instead of ZDu: T\n"
       "* Read pev_core for mirandolk\n"
       "* Create graphs with GNUPLOT (default=.false.)\n * Time for graphics: 30\n"
       "* Create Manhattan plot with GNUPLOT (default=.false.)\n* Create Manhattan plot with R (default=.false.)\n"
       "* Set file format for plots (default=\"pdf\")ps \n"
       " * Plot snp effects (1- abs(y), or 2- abs(y/sd) (default=2): \n",
       [](const GenomicOptions& o, const GenomicMatrices&, const apy_structure&) {
         // The limit passes through single precision, so 0.1 is stored as about 0.100000001 and
         // would not equal the double 0.1. The cast of 0.1f reproduces the same rounding.
         EXPECT_EQ(o.snp_variance_limit, static_cast<double>(0.1f));
         // "mirando_trt_eff 2 7" sets the restriction and stores the pair in the order trait,
         // effect.
         EXPECT_TRUE(o.trt_eff_restricted);
         EXPECT_EQ(o.trt_eff_trait, 2);
         EXPECT_EQ(o.trt_eff_effect, 7);
         EXPECT_EQ(o.windows_variance_type, 2);
         EXPECT_EQ(o.whichqtldiv, 3);
         // The value 0 switches the flag off, although the echo for this keyword ends in T.
         EXPECT_FALSE(o.testvarqtl);
         // Besides the flags named like the keywords, the plot keywords in this file leave two
         // further Manhattan flags set.
         EXPECT_TRUE(o.graphics && o.manhattan_plot && o.manhattan_plot_flag_a && o.manhattan_plot_flag_b);
         EXPECT_TRUE(o.manhattan_plot_r && o.pev_core);
         EXPECT_EQ(o.graphics_time, 30);
         // The format is kept as three characters, so "ps" gets a trailing blank; a comparison
         // with "ps" would fail.
         EXPECT_EQ(o.plot_format, "ps ");
         // The echo of plotsnp ends without its value, so only this check shows that the 1 was
         // stored.
         EXPECT_EQ(o.plotsnp, 1);
       }},
      {"sparse package, threads and messages",
       "OPTION use_vurl\nOPTION num_threads_vurl 3\nOPTION nthreads 6\nOPTION num_threads_iod 5\n"
       "OPTION msg 101\n",
       nullptr, false,
       "* use VURL package for sparse computation (default=.false.)\n * number of threads for VURL: 3\n"
       " * Set number of threads for halvo calculations: 6\n"
       " * Set number of threads for MatVec operations in IOD programs: 5\n * Message log output (default=0): "
       "101\n",
       [](const GenomicOptions& o, const GenomicMatrices&, const apy_structure&) {
         EXPECT_TRUE(o.use_vurl);
         EXPECT_EQ(o.msg, 101);
         // The two thread counts live in the services state, not in GenomicOptions, so they are
         // fetched separately. The VURL count of 3 is covered by its echo only.
         EXPECT_EQ(genomic_services_state().nthreads, 6);
         EXPECT_EQ(genomic_services_state().nthreadsiod, 5);
       }},
      {"thread count not an integer", "OPTION num_threads_halvo 4.5\n", nullptr, true,
       "OPTION num_threads_halvo: the value \"4.5\" is not an integer\n"},
      {"message level not an integer", "OPTION msg high\n", nullptr, true,
       "OPTION msg: the value \"high\" is not an integer\n"},
  });
}

// Covers rules applied once the keywords have been read: settings that change others, combinations
// that are refused, and the programs allowed to use noA22directinv, which tramwixel may and
// ulvadre or an unnamed program may not.
TEST_F(GenomicOptionRulesTest, FinalRulesFromParameterFiles) {
  // Shared by trio and verify_parentage 2, which print different echoes and then stop with the
  // same text.
  const std::string trio_stop =
      " Parent progeny options not available\n \n Please use brolimandetyx program to detect and clean conflicts\n";
  run_table({
      {"noA22directinv under tramwixel", "OPTION noA22directinv 1\n", "tramwixel", false,
       "* Which method to avoid direct inversion of A22 (noA22directinv=0):1\n"
       "  NOTE: coupled with this option, whichH=7 will be set implicitly.\n"
       " *** Summary for the noA22directinv option:\n   -- create/read G & Gi\n   -- no A22 & A22i\n"
       "   -- create A22 (for G), no A22i\n   -- no GimA22i\n",
       [](const GenomicOptions& o, const GenomicMatrices& m, const apy_structure&) {
         // whichH follows from noA22directinv. The reverse does not hold: "H_method 7" alone is
         // refused in a later case because the argument of noA22directinv is missing.
         EXPECT_EQ(o.whichH, 7);
         // Unlike the block APY runs, this one still makes G, and A22 is made because G needs it;
         // only the inverse of A22 and the difference matrix are left out.
         EXPECT_TRUE(m.G.make && m.A22.make && o.use_a22);
         EXPECT_FALSE(m.A22i.make || m.A22i.read || m.GimA22i.make || m.GimA22i.read);
       }},
      {"noA22directinv under ulvadre", "OPTION noA22directinv 1\n", "ulvadre", true,
       "* Which method to avoid direct inversion of A22 (noA22directinv=0):1\n"
       "  NOTE: coupled with this option, whichH=7 will be set implicitly.\n"
       "ERROR: The \"noA22directinv\" option is not supported in this program.\n"
       "       Please remove the option from the parameter file.\n"},
      {"noA22directinv without a program name", "OPTION NoA22directinv 1\n", nullptr, true,
       "* Which method to avoid direct inversion of A22 (noA22directinv=0):1\n"
       "  NOTE: coupled with this option, whichH=7 will be set implicitly.\n"
       "ERROR: The \"noA22directinv\" option is not supported in this program.\n"
       "       Please remove the option from the parameter file.\n"},
      {"H method 7 alone", "OPTION H_method 7\n", nullptr, true,
       "* H Genomic Relationship method (WhichH=3): 7\n"
       "The option noA22directinv needs an argument (1 or grater).\n"},
      {"G method 5", "OPTION whichG 5\nOPTION whichfreq 3\nOPTION whichScale 3\n", nullptr, false,
       " * Which method to get G (default whichG=1): 5\n"
       " * Frequency to Center Z=M-p to create G=ZZ'/k (default whichfreq = 2): 3\n"
       " * Method to scale G =ZZ'/k (default whichScale = 1): 3\n",
       [](const GenomicOptions& o, const GenomicMatrices&, const apy_structure&) {
         // whichG 5 overrides the other choices without a message: the echo still shows whichfreq
         // 3 and whichScale 3 from the file, while the state ends with 1, 1 and 4.
         EXPECT_EQ(o.whichfreq, 1);
         EXPECT_EQ(o.whichfreqScale, 1);
         EXPECT_EQ(o.whichScale, 4);
       }},
      {"centred at 0.5 and scaled as Morvanti", "OPTION whichfreqScale 1\nOPTION whichScale 3\n", nullptr, true,
       " * Frequency to Scale(k) to create G=ZZ'/k (default whichfreqScale = 2): 1\n"
       " * Method to scale G =ZZ'/k (default whichScale = 1): 3\n"
       " Checks options 0.5 AF and Scale as in Morvanti is not valid\n"},
      {"map from chrinfo", "OPTION chrinfo m\n", nullptr, true,
       "* Map file: m\n"
       " *********************************************************\n"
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
      {"map from map_file", "OPTION map_file m\n", nullptr, false, "* Map file: m\n",
       [](const GenomicOptions& o, const GenomicMatrices&, const apy_structure&) {
         // map_file also records that the map has a header line. The older chrinfo keyword echoes
         // the same map line and then stops.
         EXPECT_TRUE(o.use_map && o.map_has_header);
       }},
      {"weight of the G-inverse", "OPTION wGi 2\n", nullptr, false,
       "* weight Gi (default wGi=1):2.0000000000000000\n"
       "* Old option !! USE CAREFULLY ONLY IN APPLICATIONS PROGRAMS !!!\n"
       "Different weights are used but sameWeight is TRUE. wGi:2.0000000000000000wA22i:-1.0000000000000000\n"
       " sameWeights set to false\n",
       [](const GenomicOptions& o, const GenomicMatrices&, const apy_structure&) { EXPECT_FALSE(o.sameWeights); }},
      {"trio", "OPTION trio\n", nullptr, true, " * Verify parent-progeny using trio information: \n" + trio_stop},
      {"parentage method 2", "OPTION verify_parentage 2\n", nullptr, true,
       " * Verify parent-progeny (default 3): 2\n" + trio_stop},
      {"text files in full binary", "OPTION saveAscii\nOPTION full_binary\n", nullptr, true,
       "* Matrix in Ascii format(default=binary)\n* Full binary format (default=.false.)\n"
       " SaveAscii and full_binary options are incompatible\n"
       " to use OPTION saveAscii use also OPTION no_full_binary\n"},
      {"SVD only", "OPTION snp_svd stop\n", nullptr, false,
       "* Calculate squared singular values for the matrix Z (default .false): T\n"
       "  Option=\"stop\"; the program will stop just after the svd computation.\n"
       "The program stops just after SVD of Z is calculated.\nAny relationship matrix will NOT be computed.\n",
       [](const GenomicOptions& o, const GenomicMatrices& m, const apy_structure&) {
         EXPECT_TRUE(o.snp_svd);
         // Only the decomposition is wanted, so the rule clears both ways of getting A22 and G.
         EXPECT_FALSE(m.A22.make || m.A22.read || m.G.make || m.G.read);
         EXPECT_TRUE(o.use_a22);  // decided before the SVD rule switched A22 off
       }},
  });
}

// Each keyword the reader looks up after the marker input belongs to exactly
// one group that gives its effect; the marker input's own entry is the
// reader's.
TEST(GenomicOptionGroups, EveryKeywordHasOneEffect) {
  // Walks the reader's own list, so a keyword added there without an effect in one of the groups
  // fails here.
  for (const std::string& entry : genomic_option_reading_order()) {
    // An entry may hold several spellings separated by slashes; the first one is the name used for
    // the lookup. Without a slash, find returns npos and the whole entry is kept.
    const std::string name1 = entry.substr(0, entry.find('/'));
    // Adds one for each group that returns an effect. The sum reveals both kinds of mistake: 0 for
    // a keyword that no group handles, 2 or more for one claimed twice.
    const int groups = (input_method_qc_keyword_effect(name1) != nullptr) +
                       (snp_plot_thread_keyword_effect(name1) != nullptr) + (apy_keyword_effect(name1) != nullptr);
    EXPECT_EQ(groups, name1 == "SNP_file" ? 0 : 1) << name1;
  }
}

}  // namespace
}  // namespace orvex::genomic
