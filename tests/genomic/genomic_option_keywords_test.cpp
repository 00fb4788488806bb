// The genomic option keywords for the inputs, the map and the matrix files,
// the relationship-matrix methods, and the marker quality control and
// exports: for each group a table of parameter files with the exact echo
// and the resulting variables, and a table of the stops with their exact
// lines and exit status 1.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "../common/stop_capture.h"
#include "../common/temp_dir.h"
#include "genomic/apy_structure.h"
#include "genomic/genomic_option_keywords.h"
#include "genomic/genomic_option_lookup.h"
#include "genomic/genomic_options.h"
#include "genomic/genotype_store.h"
#include "genomic/matrix_info.h"
#include "genomic_options_test_util.h"
#include "model/options.h"
#include "runtime/clock.h"
#include "runtime/format.h"
#include "runtime/threads.h"
#include "runtime/units.h"

namespace orvex::genomic {
namespace {

namespace rt = orvex::runtime;

using testing::kHeader;
using testing::kInput;

// A parameter file, the echo after the header, and a check of the state.
struct EchoCase {
  // Added after kInput to form the parameter file. One case can hold several options, one to a
  // line.
  const char* lines;
  // Compared as a whole, so an additional or missing line fails the case. It is a string and not a
  // literal because one echo holds a thread count that is known only at run time.
  std::string echo;
  // Runs after the read and sees the option record and the matrix records as the reader left them.
  std::function<void(const GenomicOptions&, const GenomicMatrices&)> check;
  std::function<void()> before = {};  // state an earlier call of the reader left
};

// A parameter file and the lines printed after the header by its stop.
struct StopCase {
  const char* lines;
  // The complete text from the header to the stop, which includes echo lines printed before the
  // fault was found.
  const char* output;
  // Runs twice for each case, once before the read in this process and once before the child's, so
  // it must give the same state both times.
  std::function<void()> before = {};
};

// The reader works on process-wide records and on a numbered unit, so both are cleared before and
// after each test. Within a test the tables clear only the records between cases; the unit is
// handled by parameters, which closes it and opens it again on the new text.
class GenomicOptionKeywordsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    rt::reset_units_state();
    reset_state();
  }
  void TearDown() override {
    rt::reset_units_state();
    reset_state();
  }
  // Leaves the units alone on purpose: run_stop_table calls it between its two runs and still
  // needs the open parameter file for the second.
  static void reset_state() {
    reset_genomic_options_state();
    reset_genomic_matrices_state();
    reset_genomic_genotype_store();
    reset_genomic_apy_state();
  }
  // Writes the parameter file and opens it on unit 40, as a calling program does.
  void parameters(const std::string& text) {
    // All cases share one unit number, so the file of the previous case is closed before the unit
    // is opened again.
    rt::close_unit(model::kParameterFileUnit);
    // The unnamed stream is destroyed at the end of this statement, which writes out and closes
    // the file before the unit opens it. Binary mode keeps the line ends as given.
    std::ofstream(dir.file("par"), std::ios::binary) << text;
    // A failed ASSERT leaves only this helper. The caller goes on, so later failures in the same
    // case may be mere consequences of this one.
    ASSERT_EQ(rt::open_unit(model::kParameterFileUnit, rt::OpenOptions::old_for_reading(dir.file("par"))), 0);
  }
  void run_echo_table(const std::vector<EchoCase>& cases) {
    for (const EchoCase& c : cases) {
      // The order is fixed: clear, then set what an earlier call would have left, then read. A
      // reset after before would wipe out the very state the case is about.
      reset_state();
      if (c.before) c.before();
      parameters(std::string(kInput) + c.lines);
      EXPECT_EQ(test::capture_stdout([] { read_genomic_options(); }), std::string(kHeader) + c.echo) << c.lines;
      c.check(genomic_options_state(), genomic_matrices_state());
    }
  }
  // Each stop prints exactly its lines; run again in a child process, it
  // ends the process with status 1.
  void run_stop_table(const std::vector<StopCase>& cases) {
    for (const StopCase& c : cases) {
      reset_state();
      if (c.before) c.before();
      parameters(std::string(kInput) + c.lines);
      // expect_stop catches the stop within this process, so the text can be compared here. It
      // does not show the exit status, which is why the case is run a second time below.
      EXPECT_EQ(test::expect_stop([] { read_genomic_options(); }), std::string(kHeader) + c.output) << c.lines;
      // The first run has already changed the records. They are cleared and prepared again so that
      // the child starts from the same state.
      reset_state();
      if (c.before) c.before();
      // The statement runs in a child process, so its exit does not end the test program. The
      // buffer is flushed before descriptor 1 is redirected; text still waiting in it would
      // otherwise be lost to the null device as well. What is judged here is the exit status 1.
      EXPECT_EXIT(
          {
            // The child's lines were checked above: keep them off the log.
            std::fflush(stdout);
            const int null = open("/dev/null", O_WRONLY);
            dup2(null, 1);
            read_genomic_options();
          },
          ::testing::ExitedWithCode(1), "")
          << c.lines;
    }
  }
  // One folder serves the whole test, and each call of parameters overwrites the same file in it.
  test::TempDir dir{"orvex_genomic_keywords_"};
};

// This is 0.9 read in single precision and then widened to double. Option values that take this
// path do not equal the double 0.9, so comparing them with the plain literal would fail.
constexpr double kWidened09 = 0.8999999761581421;

TEST_F(GenomicOptionKeywordsTest, InputMapAndMatrixFileKeywords) {
  // The echo follows the order in which the reader looks for its keywords and not the order of the
  // file: in the last case map_file stands first, yet H_method and wld are printed before it. A
  // new case must list its echo lines in the reader's order.
  run_echo_table({
      {"OPTION SNP_file s\n", "",
       [](const GenomicOptions& o, const GenomicMatrices&) {
         EXPECT_EQ(o.snp_file, "s");
         // With a marker file but no second name, the cross-reference name is the marker name with
         // _XrefID added.
         EXPECT_EQ(o.xref_file, "s_XrefID");
       }},
      // A value of "2" is neither on nor off: nothing changes, nothing is printed.
      {"OPTION CreateG 2\n", "",
       [](const GenomicOptions&, const GenomicMatrices& m) {
         // G is made even though no keyword turned it on, so the later cases that expect it off do
         // test a change.
         EXPECT_TRUE(m.G.make);
         EXPECT_FALSE(m.G.read);
       }},
      {"OPTION createGInverse 0\nOPTION CreateA22 1\nOPTION createGmA22\n",
       "* NOT CreateGInverse (default=.false.)\n* CreateA22 (default=.false.)\n* Create GmA22 (default=.false.)\n",
       [](const GenomicOptions&, const GenomicMatrices& m) {
         // A value of 0 switches off, while 1 or no value switches on. The echo uses its own fixed
         // spelling, so createGInverse in the file appears as CreateGInverse on the screen.
         EXPECT_FALSE(m.Gi.make);
         EXPECT_TRUE(m.A22.make && m.GmA22.make);
       }},
      // ReadGInverse switches off G, Gi, the GimA22i file an earlier call
      // asked for, and the marker file.
      {"OPTION ReadGInverse\n", "* ReadGInverse (default=.false.)\n * G Inverse file (default \"Gi\"): Gi\n",
       [](const GenomicOptions& o, const GenomicMatrices& m) {
         EXPECT_TRUE(m.Gi.read);
         // Each of these must be off, since a single one left on makes the whole expression true.
         EXPECT_FALSE(m.G.make || m.Gi.make || m.GimA22i.save || o.read_snp_file);
         EXPECT_EQ(m.Gi.name, "Gi");
       },
       [] { genomic_matrices_state().GimA22i.save = true; }},
      {"OPTION readA22InverseOrig ids.txt\nOPTION ReadGimA22i gm\n",
       "* Read A22 Inverse OrigID(default=.false.)\n * A22 Inverse file (default \"A22i_Orig.txt\"): ids.txt\n"
       "* Read GimA22i (default=.false.)\n * GimA22i file (default \"GimA22i\"): gm\n",
       [](const GenomicOptions& o, const GenomicMatrices& m) {
         // The value given to the original-identifier keyword goes to origfile, and name keeps its
         // default A22i. For ReadGimA22i the value goes to name instead.
         EXPECT_EQ(m.A22i.origfile, "ids.txt");
         EXPECT_EQ(m.A22i.name, "A22i");
         EXPECT_EQ(m.GimA22i.name, "gm");
         EXPECT_TRUE(m.A22i.read && m.GimA22i.read && o.read_a22i_origid && o.sameWeights);
         // With both inverses read from files, none of the matrices they would be computed from is
         // made, and the marker file is not read either.
         EXPECT_FALSE(m.A22i.make || m.A22.make || m.GimA22i.make || m.Gi.make || m.G.make || o.read_snp_file);
         // The original identifiers are read through their index, from text.
         EXPECT_TRUE(o.lorigid_db);
         EXPECT_FALSE(o.lbin || o.ldense_bin);
       }},
      // Save switches take effect alone only.
      {"OPTION saveA22 1\nOPTION SaveGInverse\nOPTION skipGimA22i\n",
       "* Save G Inverse matrix (default=.false.)\n* Skip Save GmA22 Inverse matrix (default=.true.)\n",
       [](const GenomicOptions&, const GenomicMatrices& m) {
         // saveA22 was given a value, so it is ignored and leaves no line in the echo.
         EXPECT_FALSE(m.A22.save);
         EXPECT_TRUE(m.Gi.save);
         // The switch was set to true before the read, so false here shows that skipGimA22i
         // cleared it.
         EXPECT_FALSE(m.GimA22i.save);
       },
       [] { genomic_matrices_state().GimA22i.save = true; }},
      {"OPTION saveG all\nOPTION saveDiagGimA22iRen precise\nOPTION saveGmA22\nOPTION readOrigId\n",
       "* Save all G Matrices (default=.false.)\n* Save GmA22 matrix (default=.false.)\n"
       "* Save Diag GimA22i matrix with renum ID (default=.false.)\n  More precise output: 1\n"
       "* read original ID from col #10 in murdexxx.ped (default=.false.)\n",
       [](const GenomicOptions& o, const GenomicMatrices& m) {
         // The word all sets a second switch next to the one for G itself. Saving GmA22 also asks
         // for it to be made, as a matrix that is never built could not be saved.
         EXPECT_TRUE(m.G.save && o.save_all_g && m.GmA22.save && m.GmA22.make && o.lorigID);
         EXPECT_EQ(o.precise_output, 1);
       }},
      {"OPTION no_full_binary\nOPTION binaries_files 0\nOPTION save_stream\n",
       "* Matrix in binary format(default=.true.) :F\n* Full binary format (default=.false.)\n"
       "* Full binary format stream\n",
       [](const GenomicOptions& o, const GenomicMatrices&) {
         // Both binary switches end up off, and save_stream is still recorded on its own.
         EXPECT_FALSE(o.lbin || o.ldense_bin);
         EXPECT_EQ(o.matrix_save_mode, "internal");
         EXPECT_TRUE(o.lsave_stream);
       }},
      {"OPTION map_file m.txt\nOPTION sort_chrinfo\nOPTION maxsnp 500000.5\nOPTION H_method 5\nOPTION wld 0.7\n"
       "OPTION check_same_position\n",
       "* H Genomic Relationship method (WhichH=3): 5\n* wld: 0.699999988\n* Map file: m.txt\n"
       "* Sort Map file: m.txt by CHR, POS [and Name]\n* Check SNPs in same position: \n"
       " * Maximun number of SNP (default=400000): 500000\n",
       [](const GenomicOptions& o, const GenomicMatrices&) {
         EXPECT_EQ(o.map_file, "m.txt");
         // The map_file keyword alone implies a header and SNP names. The other two switches come
         // from their own keywords.
         EXPECT_TRUE(o.use_map && o.map_has_header && o.map_has_snp_names && o.sort_map && o.check_same_position);
         // The fraction of 500000.5 is cut off and not refused, unlike that of H_method 2.5 in the
         // table of stops.
         EXPECT_EQ(o.maxsnp, 500000);
         EXPECT_EQ(o.whichH, 5);
         // The value passes through single precision, which is also why the echo shows
         // 0.699999988.
         EXPECT_EQ(o.wld, static_cast<double>(0.7f));
       }},
  });
}

TEST_F(GenomicOptionKeywordsTest, InputMapAndMatrixFileStops) {
  // CreateG and createG differ only in case but are treated as two options, and giving both is an
  // error. The two A22 inverse messages differ by a dash, depending on whether a value was given.
  // Lines printed before the fault belong to the expected text: CreateG 0 is echoed first, and
  // then CreateGmA22 finds a G that is neither made nor read.
  run_stop_table({
      {"OPTION CreateG\nOPTION createG\n", " Both options were set CreateG and createG\n"},
      // A read switch left by an earlier call refuses the Create keyword.
      {"OPTION CreateA22Inverse\n", "Wrong option CreateA22Inverse ReadA22Inverse was also selected\n",
       [] { genomic_matrices_state().A22i.read = true; }},
      {"OPTION CreateA22Inverse 1\n", "Wrong option CreateA22Inverse - ReadA22Inverse was also selected\n",
       [] { genomic_matrices_state().A22i.read = true; }},
      {"OPTION CreateG 0\nOPTION CreateGmA22 1\n",
       "* NOT CreateG (default=.false.)\nWrong option Create GmA22 either createG or readG\n"},
      // A value that is not an integer where I10 is read names the keyword,
      // in the spelling given, and the value.
      {"OPTION H_method 2.5\n", "OPTION H_method: the value \"2.5\" is not an integer\n"},
      {"OPTION binaries_files yes\n", "OPTION binaries_files: the value \"yes\" is not an integer\n"},
      {"OPTION noA22directinv one\n",
       "* Which method to avoid direct inversion of A22 (noA22directinv=0):1\n"
       "OPTION noA22directinv: the value \"one\" is not an integer\n"},
  });
}

TEST_F(GenomicOptionKeywordsTest, RelationshipMatrixMethodKeywords) {
  // The reader cannot use more threads than the machine offers. A request for 8 gives 4 on a
  // machine with 4, so the expected number is worked out here and not written as a constant.
  const int threads8 = std::min(8, rt::max_threads());
  const std::string diag4 =
      " * Method to calculate diagonals of A22i (default whichA22iDiag = 1): 4\n"
      "   Monte Carlo approximation (default nMCrounds = 2500): 3000\n"
      "   The number of threads to be used for this purpose: " +
      std::to_string(threads8) + "\n";
  run_echo_table({
      {"OPTION whichfreq 1\n", " * Frequency to Center Z=M-p to create G=ZZ'/k (default whichfreq = 2): 1\n",
       [](const GenomicOptions& o, const GenomicMatrices&) {
         EXPECT_EQ(o.whichfreq, 1);
         // Without a scale keyword the choice for centering is used for scaling too.
         EXPECT_EQ(o.whichfreqScale, 1);
       }},
      // The scale keyword is read after whichfreq, whatever the line order.
      {"OPTION whichfreq 1\nOPTION whichfreqScale 2\n",
       " * Frequency to Center Z=M-p to create G=ZZ'/k (default whichfreq = 2): 1\n"
       " * Frequency to Scale(k) to create G=ZZ'/k (default whichfreqScale = 2): 2\n",
       [](const GenomicOptions& o, const GenomicMatrices&) {
         EXPECT_EQ(o.whichfreq, 1);
         EXPECT_EQ(o.whichfreqScale, 2);
       }},
      {"OPTION whichfreqScale 2\nOPTION whichfreq 1\n",
       " * Frequency to Center Z=M-p to create G=ZZ'/k (default whichfreq = 2): 1\n"
       " * Frequency to Scale(k) to create G=ZZ'/k (default whichfreqScale = 2): 2\n",
       [](const GenomicOptions& o, const GenomicMatrices&) {
         EXPECT_EQ(o.whichfreq, 1);
         EXPECT_EQ(o.whichfreqScale, 2);
       }},
      {"OPTION whichfreq 4 0.3\n",
       " * custom Frequency to Center Z=M-p to create G=ZZ'/k (default whichfreq = 2): 4 0.300000012\n",
       [](const GenomicOptions& o, const GenomicMatrices&) {
         // Method 4 takes the frequency itself as its second value. The scale method follows to 4,
         // but the custom scale frequency stays at 0.5: the number given for centering is not
         // carried over.
         EXPECT_EQ(o.whichfreq, 4);
         EXPECT_EQ(o.whichfreqScale, 4);
         EXPECT_EQ(o.custom_freq_center, 0.30000001192092896);
         EXPECT_EQ(o.custom_freq_scale, 0.5);
       }},
      {"OPTION tunedG 0\n", " * Create a tuned G (default = 2): 0\n",
       [](const GenomicOptions& o, const GenomicMatrices&) {
         // Method 0 turns the tuning off as well as being stored as the method.
         EXPECT_FALSE(o.tune_g);
         EXPECT_EQ(o.tunedG, 0);
       }},
      {"OPTION tunedG 9 0.1 0.9\n", " * Create a tuned G (default = 2): 9\n",
       [](const GenomicOptions& o, const GenomicMatrices&) {
         EXPECT_TRUE(o.tune_g);
         // Method 9 takes two more values. The echo shows only the method, so these checks are the
         // only sign that both were read.
         EXPECT_EQ(o.tuned_g_a, static_cast<double>(0.1f));
         EXPECT_EQ(o.tuned_g_b, static_cast<double>(0.9f));
       }},
      // Weights 1 and 0 keep G: no blending.
      {"OPTION AlphaBeta 1 0\n", " * AlphaBeta defaults alpha=0.95, beta=0.05) :1.00000000 0.00000000\n",
       [](const GenomicOptions& o, const GenomicMatrices&) {
         EXPECT_FALSE(o.blend_g);
         EXPECT_EQ(o.alpha, 1.0);
         EXPECT_EQ(o.beta, 0.0);
       }},
      {"OPTION AlphaBeta 0.9 0.1\nOPTION TauOmega 0.5 2\n",
       " * AlphaBeta defaults alpha=0.95, beta=0.05) :0.899999976 0.100000001\n"
       " * TauOmega (defaults tau=1.0, omega=1.0) :0.500000000 2.00000000\n",
       [](const GenomicOptions& o, const GenomicMatrices&) {
         // Weights other than 1 and 0 turn the blending on. Alpha has to be compared with the
         // widened single-precision value, while 0.5 and 2 are exact in both precisions and can be
         // plain literals.
         EXPECT_TRUE(o.blend_g);
         EXPECT_EQ(o.alpha, kWidened09);
         EXPECT_EQ(o.tau, 0.5);
         EXPECT_EQ(o.omega, 2.0);
       }},
      {"OPTION whichA22iDiag 4 3000 8\n", diag4,
       [threads8](const GenomicOptions& o, const GenomicMatrices&) {
         // What the further values mean depends on the method: after 4 come the rounds and the
         // threads, after 5 the rounds, the right-hand sides and here s for serial. After 1 the
         // next value is already the thread count.
         EXPECT_EQ(o.whichA22iDiag, 4);
         EXPECT_EQ(o.nMCrounds, 3000);
         EXPECT_EQ(o.a22idiag_threads, threads8);
       }},
      {"OPTION whichA22iDiag 5 3000 32 s\n",
       " * Method to calculate diagonals of A22i (default whichA22iDiag = 1): 5\n"
       "   Monte Carlo approximation (default nMCrounds = 2500): 3000\n"
       "   Multiple RHS (default nmRHS = 16): 32\n"
       "   Serial mode - no OpenMP-parallelization\n"
       "   The number of threads to be used for this purpose: 1\n",
       [](const GenomicOptions& o, const GenomicMatrices&) {
         EXPECT_EQ(o.whichA22iDiag, 5);
         EXPECT_EQ(o.nMCrounds, 3000);
         EXPECT_EQ(o.nmRHS, 32);
         // The count was 6 before the read, so the 1 comes from the serial word and is not a
         // leftover.
         EXPECT_EQ(o.a22idiag_threads, 1);
       },
       [] { genomic_options_state().a22idiag_threads = 6; }},
      // A thread count below one runs the diagonal on one thread.
      {"OPTION whichA22iDiag 1 -3\n",
       " * Method to calculate diagonals of A22i (default whichA22iDiag = 1): 1\n"
       "   The number of threads to be used for this purpose: 1\n",
       [](const GenomicOptions& o, const GenomicMatrices&) { EXPECT_EQ(o.a22idiag_threads, 1); },
       [] { genomic_options_state().a22idiag_threads = 4; }},
      // Zeros keep the published seeds.
      {"OPTION seedA22iDiag 0 0 7\n",
       " * Seeds for Monte Carlo simulation in noA22directinv: 123456789 362436069 7 88675123\n",
       [](const GenomicOptions& o, const GenomicMatrices&) {
         // Each position is judged by itself: only the third seed is replaced by the 7.
         EXPECT_EQ(o.mc_seeds, (std::array<int32_t, 4>{123456789, 362436069, 7, 88675123}));
       }},
      // lambda is read list-directed into double precision and forces one weight.
      {"OPTION lambda 0.3\n", "* weight lambda (default lambda=1):0.29999999999999999\n",
       [](const GenomicOptions& o, const GenomicMatrices&) {
         // The literal is the plain double 0.3. A value read in single precision would give
         // 0.30000001192092896 and fail here.
         EXPECT_EQ(o.wGimA22i, 0.3);
         EXPECT_TRUE(o.sameWeights);
       },
       [] { genomic_options_state().sameWeights = false; }},
      {"OPTION whichG 3\nOPTION whichGi 2\nOPTION GmA22_eigen\nOPTION no_tunedG_first\n",
       " * Which method to get G (default whichG=1): 3\n"
       " * Blend with A22 and ScaleG\n* No tunedG_snp_effects\n"
       "* Calculate eigenvalues for the GmA22 matrix (default .false): T\n"
       "* Which method to get G Inverse (whichGi=3):2\n",
       [](const GenomicOptions& o, const GenomicMatrices& m) {
         EXPECT_EQ(m.G.which, 3);
         EXPECT_EQ(m.Gi.which, 2);
         // Asking for the eigenvalues also asks for GmA22 to be made, since they are computed from
         // it.
         EXPECT_TRUE(o.gma22_eigen && m.GmA22.make);
         // One keyword, no_tunedG_first, accounts for two echo lines, and both switches must be
         // off afterwards.
         EXPECT_FALSE(o.tunedG_first || o.tunedG_snp_effects);
       }},
  });
}

TEST_F(GenomicOptionKeywordsTest, RelationshipMatrixMethodStops) {
  // A frequency of 0 after whichfreqScale 4 gets the same message as a missing one. AlphaBeta and
  // GammaDelta want exactly two values, so one is refused and so are three. The method line of
  // whichA22iDiag is printed before its number is checked, so it precedes each of its errors. The
  // last two cases show separate messages for a value that must be an integer and one that may be
  // any number.
  run_stop_table({
      {"OPTION whichfreq 4\n", "wrong input, two parameter are needed\n"},
      {"OPTION whichfreqScale 4 0\n", "wrong input, two parameter are needed\n"},
      {"OPTION AlphaBeta 0.9\n", "OPTION AlphaBeta: Two paremeters are need\n"},
      {"OPTION GammaDelta 1 2 3\n", "OPTION GammaDelta: Two paremeters are need\n"},
      {"OPTION whichA22iDiag 3\n",
       " * Method to calculate diagonals of A22i (default whichA22iDiag = 1): 3\n"
       "ERROR: This option \"whichA22iDiag 3\" is removed. Please use 4 instead of 3.\n"},
      {"OPTION whichA22iDiag 4 many\n",
       " * Method to calculate diagonals of A22i (default whichA22iDiag = 1): 4\n"
       "ERROR: The 2nd argument must be an integer (the number of iteration).\n"},
      {"OPTION whichA22iDiag 7\n",
       " * Method to calculate diagonals of A22i (default whichA22iDiag = 1): 7\n"
       " ERROR: illegal number for whichA22iDiag\n"},
      {"OPTION snp_svd\n",
       "OPTION snp_svd needs one more argument: stop, file, or memory\n"
       "stop = stop after the svd computation; file or memory = use temporary file or memory\n"},
      {"OPTION a22star\n", "This option should be combined with \"OPTION noA22directinv\".\n"},
      {"OPTION whichG x1\n", "OPTION whichG: the value \"x1\" is not an integer\n"},
      {"OPTION wGi abc\n", "OPTION wGi: the value \"abc\" is not a number\n"},
  });
}

TEST_F(GenomicOptionKeywordsTest, MarkerQualityControlAndExportKeywords) {
  // The keywords differ in when they print. A value of 2 leaves monomorphic unchanged but still
  // prints its state, whereas CreateG with 2 prints nothing. The echo is thus no proof that a
  // switch changed, and each case checks the record as well.
  run_echo_table({
      {"OPTION callrate\n", " * Use only SNP with call rate > callrate (default call rate = 0.9): 0.899999976\n",
       [](const GenomicOptions& o, const GenomicMatrices&) {
         // The keyword without a value turns the check on and leaves the threshold at 0.9.
         EXPECT_TRUE(o.use_callrate);
         EXPECT_EQ(o.callrate, kWidened09);
       }},
      {"OPTION callrate 0.95\n",
       " * Use only SNP with call rate > callrate (default call rate = 0.9): 0.949999988\n",
       [](const GenomicOptions& o, const GenomicMatrices&) { EXPECT_EQ(o.callrate, 0.949999988079071); }},
      // Two values turn the check on and keep the threshold.
      {"OPTION callrate 0.95 0.9\n",
       " * Use only SNP with call rate > callrate (default call rate = 0.9): 0.899999976\n",
       [](const GenomicOptions& o, const GenomicMatrices&) {
         EXPECT_TRUE(o.use_callrate);
         EXPECT_EQ(o.callrate, kWidened09);
       }},
      // Switched off, the echo still prints.
      {"OPTION outcallrate 0\n", " * print call rate information for Locus and Individuals\n",
       [](const GenomicOptions& o, const GenomicMatrices&) { EXPECT_FALSE(o.out_callrate); },
       [] { genomic_options_state().out_callrate = true; }},
      {"OPTION monomorphic 2\n", "* Clean monomorphic SNPs (default .true.): T\n",
       [](const GenomicOptions& o, const GenomicMatrices&) { EXPECT_TRUE(o.monomorphic); }},
      {"OPTION monomorphic 0\n", "* Clean monomorphic SNPs (default .true.): F\n",
       [](const GenomicOptions& o, const GenomicMatrices&) { EXPECT_FALSE(o.monomorphic); }},
      {"OPTION high_correlation 0.05\n",
       " * Verify high correlated SNPs (default .false.). \n"
       "   Allele freq range, % animals with other genotypes combinations:0.500000007E-1 0.995000005\n",
       [](const GenomicOptions& o, const GenomicMatrices&) {
         EXPECT_TRUE(o.high_correlation);
         EXPECT_EQ(o.highcorr_freq_range, static_cast<double>(0.05f));
         // With one value only the frequency range changes. The share of other genotype
         // combinations stays at 0.995, here in its widened single-precision form.
         EXPECT_EQ(o.highcorr_other_share, 0.9950000047683716);
       }},
      {"OPTION high_correlation 0.05 0.99\n",
       " * Verify high correlated SNPs (default .false.). \n"
       "   Allele freq range, % animals with other genotypes combinations:0.500000007E-1 0.990000010\n",
       [](const GenomicOptions& o, const GenomicMatrices&) {
         // The second value replaces the share, so the two cases together show which position sets
         // which number.
         EXPECT_EQ(o.highcorr_other_share, static_cast<double>(0.99f));
       }},
      // Percent divided in single precision, stored widened, echoed times 100.
      {"OPTION exclusion_threshold 2\n",
       " * Set the exclusion threshold (% conflicts) to determine parent-progeny conflict (default 1 %): "
       "2.00000000\n",
       [](const GenomicOptions& o, const GenomicMatrices&) {
         EXPECT_EQ(o.exclusion_threshold, 0.019999999552965164);
       }},
      {"OPTION fastread 1\n", "", [](const GenomicOptions&, const GenomicMatrices&) {}},
      {"OPTION plotpca noprint\nOPTION savePLINK no-clean\n",
       "* Plot principal components G (default .false): T\n* PCA plot will be saved but not printed in screen\n"
       "* Save clean data in PLINK format (default=.false.)\n"
       "* Save no-clean (raw) data in PLINK format (default=.false.)\n",
       [](const GenomicOptions& o, const GenomicMatrices&) {
         // The word noprint still turns the plot on and only keeps it off the screen. In the same
         // way no-clean still saves the PLINK data, just in raw form.
         EXPECT_TRUE(o.plotpca && o.save_plink);
         EXPECT_FALSE(o.plotpca_print || o.save_plink_clean);
       }},
      {"OPTION excludeCHR 1 29.7 30\nOPTION map_file m\nOPTION LD_by_pos 100000\nOPTION sex_chr 30\n",
       "* Map file: m\n * Exclude Chromosomes (default .false.): 1 29 30\n * Sex Chromosome(s) (default 0) >=30\n"
       " * Calculate LD within CHR by Position (default .false.) 100000\n",
       [](const GenomicOptions& o, const GenomicMatrices&) {
         EXPECT_TRUE(o.exclude_chr);
         // 29.7 loses its fraction and becomes 29, in the list as well as in the echo.
         EXPECT_EQ(o.exclude_chr_list, (std::vector<int32_t>{1, 29, 30}));
         // LD_by_pos alone turns on all three switches, because a distance in positions makes
         // sense only within a chromosome.
         EXPECT_TRUE(o.calculate_ld && o.ld_by_chr && o.ld_by_pos);
         EXPECT_EQ(o.ld_window_bp, 100000);
         EXPECT_EQ(o.sex_chr, 30);
       }},
      {"OPTION no_quality_control\nOPTION verify_parentage 1\n",
       "* No Quality Control Checks !!!!! (default .false.): T\n * Verify parent-progeny (default 3): 1\n",
       [](const GenomicOptions& o, const GenomicMatrices&) {
         // The final rules switch the whole quality control off.
         EXPECT_TRUE(o.no_quality_control);
         // The echo shows 1 and the record 0: the line is printed when the keyword is read, and
         // the final rules change the value afterwards.
         EXPECT_EQ(o.verify_parentage, 0);
         EXPECT_FALSE(o.monomorphic || o.use_callrate || o.use_callrate_anim);
       }},
  });
}

// Seeds from the clock without a value or with a first word that is not a
// number; more than twenty values keep the seeds.
TEST_F(GenomicOptionKeywordsTest, MonteCarloSeedsFromTheClock) {
  for (const char* line : {"OPTION seedA22iDiag\n", "OPTION seedA22iDiag x\n"}) {
    reset_state();
    parameters(std::string(kInput) + line);
    // The clock is read before the options so that there is something to compare the month with.
    // The faster fields can move on between the two readings, so they are checked by range and
    // against each other.
    const rt::DateTime before = rt::local_date_time();
    const std::string out = test::capture_stdout([] { read_genomic_options(); });
    const std::array<int32_t, 4> s = genomic_options_state().mc_seeds;
    // The seeds differ from run to run, so the expected line is built from the stored ones. This
    // ties the echo to what is really used later.
    EXPECT_EQ(out, std::string(kHeader) +
                       rt::fmt("(A,I0,3(1X,I0))", " * Seeds for Monte Carlo simulation in noA22directinv: ", s[0],
                               s[1], s[2], s[3]) +
                       "\n");
    EXPECT_TRUE(s[0] >= 0 && s[0] <= 59 && s[1] >= 0 && s[1] <= 60 && s[2] >= 0 && s[2] <= 999) << line;
    // The fourth seed is built from decimal fields, with the month in front and the first two
    // seeds at the end. With 307091542 the month is 3, the last two digits give 42 for s[1] and
    // the two before them 15 for s[0].
    EXPECT_EQ(s[3] / 100000000, before.month) << line;
    EXPECT_EQ(s[3] % 100, s[1]) << line;
    EXPECT_EQ(s[3] / 100 % 100, s[0]) << line;
  }
  std::string many = "OPTION seedA22iDiag";
  // 21 values are one more than the twenty allowed.
  for (int k = 1; k <= 21; ++k) many += " " + std::to_string(k);
  // The loop above left seeds from the clock in the record. Without this reset they could not be
  // told from a failure to keep the defaults.
  reset_state();
  parameters(std::string(kInput) + many + "\n");
  EXPECT_EQ(test::capture_stdout([] { read_genomic_options(); }),
            std::string(kHeader) +
                " too many seeds: default values will be used.\n"
                " * Seeds for Monte Carlo simulation in noA22directinv: 123456789 362436069 521288629 88675123\n");
}

// The marker file's name and the cross-reference name derived from it.
TEST_F(GenomicOptionKeywordsTest, MarkerAndCrossReferenceNames) {
  // The second word of SNP_file takes the place of the derived cross-reference name. PLINK_bfile
  // adds .bed to its value first, and the derived name is then built on that longer name.
  const struct {
    const char* lines;
    const char* snp_file;
    const char* xref_file;
  } cases[] = {
      {"OPTION SNP_file F\n", "F", "F_XrefID"},
      {"OPTION SNP_file F X\n", "F", "X"},
      {"OPTION PLINK_bfile S\n", "S.bed", "S.bed_XrefID"},
  };
  for (const auto& c : cases) {
    reset_state();
    // The text is used without kInput, unlike in the tables, so the marker keyword under test is
    // the whole parameter file.
    parameters(c.lines);
    test::capture_stdout([] { read_genomic_options(); });
    EXPECT_EQ(genomic_options_state().snp_file, c.snp_file) << c.lines;
    EXPECT_EQ(genomic_options_state().xref_file, c.xref_file) << c.lines;
  }
}

// More values than the reader's buffers hold: every sample is kept.
TEST_F(GenomicOptionKeywordsTest, LongSampleListKeepsEveryValue) {
  std::string line = "OPTION excludeSample";
  std::string listed;
  std::vector<int32_t> expected;
  // Each value adds a blank and four digits, so 400 of them after the 20 characters of the keyword
  // make a line of 2020 characters.
  for (int32_t k = 1; k <= 400; ++k) {
    line += " " + std::to_string(1000 + k);
    listed += (k == 1 ? "" : " ") + std::to_string(1000 + k);
    expected.push_back(1000 + k);
  }
  parameters(std::string(kInput) + line + "\n");
  EXPECT_EQ(test::capture_stdout([] { read_genomic_options(); }),
            std::string(kHeader) + " * Exclude Samples (default .false.): " + listed + "\n");
  // The echo and the list are checked separately, since either of them could be cut short while
  // the other is complete.
  EXPECT_EQ(genomic_options_state().exclude_sample_list, expected);
}

TEST_F(GenomicOptionKeywordsTest, MarkerQualityControlAndExportStops) {
  // The first case is the counterpart of fastread 1, which is accepted without a word in the table
  // above. plotpca needs its print word and has no default for it. The value 1e2 is a valid number
  // but not in integer form, so it is refused and not read as 100.
  run_stop_table({
      {"OPTION fastread\n", " This system does not support \"fastread\".\n"},
      {"OPTION plotpca\n", "Wrong option plotpca, missing parameter <print or noprint>\n"},
      {"OPTION plotpca_all show\n", "wrong option plotpca\n"},
      {"OPTION verify_parentage 1e2\n", "OPTION verify_parentage: the value \"1e2\" is not an integer\n"},
  });
}

// Keywords that set one switch: alone each prints exactly its line; given
// with a value, one that takes effect only alone prints nothing and leaves
// the option state and the matrix records as they were, and one that takes effect whenever present prints the same
// line. The texts were taken from the option tables by a script, not from the code.
TEST(GenomicOptionSwitches, EchoAloneAndWithAValue) {
  const struct {
    const char* keyword;
    // True means that any value makes the keyword do nothing at all; false means that it acts
    // whether or not a value follows.
    bool alone_only;
    const char* echo;
  } cases[] = {
      {"SaveFinalZ", true, "* Save the final Z-matrix (default=.false.)"},
      {"SaveA22", true, "* Save A22 matrix (default=.false.)"},
      {"SaveA22Inverse", true, "* Save A22 Inverse  matrix (default=.false.)"},
      {"SaveGInverse", true, "* Save G Inverse matrix (default=.false.)"},
      {"SaveGmA22Inverse", true, "* Save GmA22 Inverse matrix (default=.false.)"},
      {"skipGimA22i", true, "* Skip Save GmA22 Inverse matrix (default=.true.)"},
      {"SaveGmA22", true, "* Save GmA22 matrix (default=.false.)"},
      {"saveDiagG", true, "* Save Diagonal elements (binary) of G matrix (default=.false.)"},
      {"saveDiagGRen", true, "* Save Diagonal elements of G matrix with renumID (default=.false.)"},
      {"saveHinv", true, "* Save H Inverse matrix (default=.false.)"},
      {"saveHinvOrig", true, "* Save H Inverse matrix with original ID (default=.false.)"},
      {"saveDiagH", true, "* Save diag(H)  (default=.false.)"},
      {"saveDiagHOrig", true, "* Save diag(H) with original id  (default=.false.)"},
      {"SaveM_mat", true, "* Save M_matrix matrix (default=.false.)"},
      {"saveGimA22iOrig", true, "* Save GimA22i matrix with original ID (default=.false.)"},
      {"saveGimA22iRen", true, "* Save GimA22i matrix with renum ID (default=.false.)"},
      {"saveDiagApyG", true, "* Save Diag ApyG matrix (default=.false.)"},
      {"saveDiagApyGRen", true, "* Save Diag ApyG matrix with renum ID (default=.false.)"},
      {"saveDiagApyGiRen", true, "* Save Diag ApyGi matrix with renum ID (default=.false.)"},
      {"saveDiagA22iRen", true, "* Save Diag A22i matrix with renum ID (default=.false.)"},
      {"saveAinv", true, "* Save A Inverse matrix (default=.false.)"},
      {"saveAinvOrig", true, "* Save A Inverser matrix with origianl ID (default=.false.)"},
      {"saveGOrig", true, "* Save G matrix with original ID (default=.false.)"},
      {"saveRawGOrig", true, "* Save raw G matrix with original ID (default=.false.)"},
      {"saveA22Orig", true, "* Save A22 matrix with Original ID (default=.false.)"},
      {"saveGInverseOrig", true, "* Save G-Inverse matrix with original ID (default=.false.)"},
      {"saveA22InverseOrig", true, "* Save A22-Inverse matrix with Original ID (default=.false.)"},
      {"saveDiagGOrig", true, "* Save Diagonal of G matrix with original ID (default=.false.)"},
      {"saveDiagA22Orig", true, "* Save Diagonal of A22 matrix with original ID (default=.false.)"},
      {"readOrigId", true, "* read original ID from col #10 in murdexxx.ped (default=.false.)"},
      {"SaveGmA22stat", true, "* Save AvgOffdiag(G - A22) (default=.false.)"},
      {"CheckA22Inverse", true, "* CheckA22Inverse (default=.false.)"},
      {"CheckGInverse", true, "* CheckGInverse (default=.false.)"},
      {"saveAscii", true, "* Matrix in Ascii format(default=binary)"},
      {"new_format", true, "* New format (default=.false.)"},
      {"old_format", true, "* Set OLD format to read and save matrices"},
      {"full_binary", true, "* Full binary format (default=.false.)"},
      {"no_full_binary", true, "* Full binary format (default=.false.)"},
      {"save_stream", true, "* Full binary format stream"},
      {"no_save_stream", true, "* Full binary format sequential "},
      {"RegGonA", true, "* RegGonA (default=.false.)"},
      {"tunedG_first", false, " * Scale G and then blend with A22"},
      {"tunedG_snp_effects", false, "* tunedG_snp_effects"},
      {"saveRedped", false, "* save the reduced pedigree on whichA22==3 or 4"},
      {"simpleImputation", false, "* Performs a simple imputation based on allele frequency"},
      {"saveCleanSNPs", true, "* Save Clean SNP data to (SNP_file)_clean file (default .false.)"},
      {"h2_gene_content", true, "* Test Heretability of gene content (default .false.)"},
      {"trio", false, " * Verify parent-progeny using trio information: "},
      {"missingAIPL", false, " * Recode genotype file '3' and '4' codes treat as missing '5' "},
      {"output_high_correlation", false,
       " * Output high correlation resultsMethod to do highcorr (default .false.) "},
      {"calculate_LD", false, " * Calculate LD as Rsq (default .false.) "},
      {"check_diagonal_GimA22i", false,
       " * Remove individuals with diagonal of G Inverse < A22 Inverser (default .false.): "},
      {"out_snp_exclusion_error_rate", false, " * Generate statistics of SNP Mendelian error rate"},
      {"hete", false, "* hete output: "},
      {"saveCERVUS", false, "* Save data in Cervus format (default=.false.)"},
      {"saveGENSEL", false, "* Save data in GENSEL format (default=.false.)"},
      {"save_genotype_space", false, " * Save genotype in delimited with space (default=.false.)"},
      {"save_hsphase", false, " * Save genotype and map in hsphase format delimited with space (default=.false.)"},
      {"transpose_markers", true, "* Storage Marker in transpose format  (default=.false.)"},
      {"force_extract_pedigree", true,
       "* force_extract_pedigree (default=.false.): force run for the looped pedigree"},
  };
  for (const auto& c : cases) {
    // The keyword's function is looked up and called directly, so no parameter file is needed and
    // the output has neither a header nor lines from other options.
    const OptionEffect effect = input_method_qc_keyword_effect(c.keyword);
    // An unknown keyword yields a null pointer. The test has to end here, as calling it below
    // would crash the whole program.
    ASSERT_NE(effect, nullptr) << c.keyword;
    OptionLookup alone;
    alone.name1 = c.keyword;
    alone.n = 0;
    // These tests have no fixture that clears the records, so each call of an effect is preceded
    // by its own reset.
    reset_genomic_options_state();
    reset_genomic_matrices_state();
    EXPECT_EQ(test::capture_stdout([&] { effect(alone); }), std::string(c.echo) + "\n") << c.keyword;

    // The copy keeps the name, and the value is entered both as a number and as text so that the
    // two forms agree, whichever of them an effect looks at.
    OptionLookup valued = alone;
    valued.n = 1;
    valued.values[0] = 1.0f;
    valued.texts.set(0, "1");
    // The run without a value has just set switches. If they stayed, the comparison with fresh
    // records below would fail for a reason that has nothing to do with the value.
    reset_genomic_options_state();
    reset_genomic_matrices_state();
    const std::string out = test::capture_stdout([&] { effect(valued); });
    if (c.alone_only) {
      EXPECT_EQ(out, "") << c.keyword;
      // Comparing with a newly built record covers all that its equality looks at, so a keyword
      // that silently changed some other option would be noticed too. For keywords that act with a
      // value, only the printed line is checked.
      EXPECT_TRUE(genomic_options_state() == GenomicOptions{}) << c.keyword;
      EXPECT_TRUE(genomic_matrices_state() == GenomicMatrices{}) << c.keyword;
    } else {
      EXPECT_EQ(out, std::string(c.echo) + "\n") << c.keyword;
    }
  }
}

// The conversions that the keywords share, at their edges.
TEST(GenomicOptionValues, IntegerOfAValueAndI10) {
  // Fractions are cut toward zero, so 2.9 gives 2 and -2.9 gives -2. Values beyond the 32-bit
  // range stop at its nearest end, as 3e9 does at 2147483647, and a NaN becomes 0. A plain cast
  // would be undefined for these last ones, so the function has to sort them out first.
  const struct {
    float value;
    int32_t expected;
  } integers[] = {{2.9f, 2},
                  {-2.9f, -2},
                  {3e9f, INT32_MAX},
                  {-3e9f, INT32_MIN},
                  {std::numeric_limits<float>::infinity(), INT32_MAX},
                  {std::numeric_limits<float>::quiet_NaN(), 0}};
  for (const auto& c : integers) EXPECT_EQ(integer_of(c.value), c.expected) << c.value;
  // Only ten characters are read: the eleven digits of 12345678901 lose the last one and give
  // 1234567890. 9999999999 fits that width but not 32 bits, so it fails. A decimal point, an
  // exponent or letters fail as well.
  const struct {
    const char* text;
    bool ok;
    int32_t value;
  } texts[] = {{"12", true, 12},         {"-3", true, -3},  {"+5", true, 5},   {"12345678901", true, 1234567890},
               {"9999999999", false, 0}, {"1.5", false, 0}, {"abc", false, 0}, {"1e3", false, 0}};
  for (const auto& c : texts) {
    // No text in the table stands for -7, so finding it afterwards shows that a failed read left
    // the variable untouched.
    int32_t v = -7;
    EXPECT_EQ(try_read_i10(c.text, v), c.ok) << c.text;
    EXPECT_EQ(v, c.ok ? c.value : -7) << c.text;
  }
}

}  // namespace
}  // namespace orvex::genomic
