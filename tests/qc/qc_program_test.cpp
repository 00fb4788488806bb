// The orvex program run as a user runs it: golden screen texts, the option
// errors with their exact lines, exit statuses, the log file, the dry run,
// the precedence of the command line over the options script.
#include <gtest/gtest.h>
#include <zlib.h>

#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "qc_test_support.h"

namespace orvex::qc::testing {
namespace {

// Starts the program with chosen arguments and judges it by the text it printed, its exit status
// and the files it left behind. The fixture owns a directory, SetUp puts two small inputs there,
// run() hands the arguments and that directory to run_orvex, and exists() looks for outputs in the
// same place. Expected texts come from golden files under ORVEX_TEST_DATA or stand in the tests as
// whole lines and fragments. googletest builds a new fixture, and with it a new TempDir, for each
// test, while runs inside one test share the directory and see one another's files.
std::string golden(const std::string& name) { return read_file(std::string(ORVEX_TEST_DATA) + "/qc/" + name); }

// Files are written through dir.file() but named to the program by bare names such as ped.txt. The
// expected echoes and error lines hold those bare names too, so they do not depend on where the
// directory lies.
class ProgramTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Two founders, a and b, and their offspring c: a pedigree with which a run ends with status
    // 0.
    write_file(dir.file("ped.txt"), "a 0 0\nb 0 0\nc a b\n");
    // Serves where an option only needs a file that is there, so that the error under test is a
    // later one and not "file not found".
    write_file(dir.file("exists.txt"), "1\n");
  }
  // `args` holds the options only. The program's own path is not among them, although the log
  // shows it in front of them as ORVEX_BINARY.
  RunResult run(const std::vector<std::string>& args) { return run_orvex(args, dir.path()); }
  bool exists(const std::string& name) const { return std::filesystem::exists(dir.file(name)); }
  TempDir dir;
};

// A marker file whose genotypes are reals with an identifier of letters and
// digits runs through every check alike, plain and compressed.
TEST_F(ProgramTest, PlainAndGzipMarkerFilesPassTheSameChecks) {
  // Both runs get the same bytes, once plain and once through zlib, so a difference in the result
  // can only come from the way the file is read.
  const std::string text = "A1 0.5\nA2 1.5\nA3 2.0\n";
  write_file(dir.file("m.txt"), text);
  gzFile gz = gzopen(dir.file("m.txt.gz").c_str(), "wb");
  ASSERT_NE(gz, nullptr);
  gzwrite(gz, text.data(), static_cast<unsigned>(text.size()));
  // Must come before the runs: gzclose writes out what zlib still buffers and adds the gzip
  // trailer, without which the packed file would be incomplete.
  gzclose(gz);
  const RunResult plain = run({"--snpfile", "m.txt", "--no-save-log"});
  const RunResult packed = run({"--snpfile", "m.txt.gz", "--no-save-log"});
  EXPECT_EQ(plain.status, 0) << plain.out;
  EXPECT_EQ(packed.status, 0) << packed.out;
  // Only the last lines are compared, because the packed run is expected to print a zlib line of
  // its own further up.
  EXPECT_EQ(last_line(packed.out), last_line(plain.out));
  EXPECT_NE(packed.out.find("* Checking the format of whole marker file with zlib"), std::string::npos);
  EXPECT_EQ(packed.out.find("[Error]"), std::string::npos) << packed.out;
}

TEST_F(ProgramTest, GoldenScreenTexts) {
  std::string zlib_text = zlibVersion();
  // The expected text pads a short zlib version with blanks to ten characters, so "1.2.13" gets
  // four of them. A version of ten or more characters stays whole.
  if (zlib_text.size() < 10) zlib_text.resize(10, ' ');
  std::string version = golden("version.txt");
  // 14 is the length of the mark "@ZLIB_VERSION@". The golden file must contain it, since
  // replace() throws std::out_of_range when find() returns npos.
  version.replace(version.find("@ZLIB_VERSION@"), 14, zlib_text);
  struct Case {
    std::vector<std::string> args;
    std::string expected;
    int status;
  };
  // A run without arguments prints its text but counts as a failure, status 1, while the help and
  // version requests end with 0. In the fifth row the value 7 for --crm is out of range, and
  // status 0 with the plain help text shows that it raises no error there. The last row puts
  // --long-help before --version.
  const Case cases[] = {
      {{}, golden("no_arguments.txt"), 1},
      {{"--help"}, golden("help.txt"), 0},
      {{"--long-help"}, golden("long_help.txt"), 0},
      {{"--version"}, version, 0},
      // --help wins over everything else and prints only the short usage.
      {{"--version", "--help", "--crm", "7"}, golden("help.txt"), 0},
      {{"--long-help", "--version"}, golden("long_help.txt"), 0},
  };
  for (const Case& c : cases) {
    const RunResult r = run(c.args);
    // The label needs the test for empty arguments because the first row has none, and args[0] of
    // an empty vector is undefined.
    EXPECT_EQ(r.out, c.expected) << (c.args.empty() ? "(no arguments)" : c.args[0]);
    EXPECT_EQ(r.status, c.status) << (c.args.empty() ? "(no arguments)" : c.args[0]);
  }
  // One check after the loop covers all rows, as the runs share the directory and a log left by
  // any of them would still be there.
  EXPECT_FALSE(exists("orvex.log"));
  EXPECT_FALSE(exists("orvex.status"));
}

TEST_F(ProgramTest, BannerOpensEveryRun) {
  const RunResult r = run({"--pedfile", "ped.txt", "--no-save-log"});
  EXPECT_EQ(r.status, 0);
  // Compares only as many characters as the banner has. Should the output be shorter, substr
  // returns what there is and the comparison fails without an exception.
  EXPECT_EQ(r.out.substr(0, golden("banner.txt").size()), golden("banner.txt"));
}

TEST_F(ProgramTest, OptionErrorsStopWithTheirLine) {
  // `line` is the whole last line of the screen. The option appears in it as it was typed, so
  // --callrate abc is echoed as --callrate although the range text speaks of crm.
  struct Case {
    std::vector<std::string> args;
    std::string line;
  };
  // Several values sit on or just past a limit: 0.51 where maf may reach 0.5, 1 where hwep must
  // stay below 1, 11 where marker flags end at 10. For some lists only the bad element is named (x
  // of "0.5,x"), for others the whole list ("0.5,1.5"). An option word is not taken as the value
  // of the one before it, so --snpfile --crm 0.9 lacks a file, while -1 after --hwe is a value.
  // The rows on input combinations use options that are accepted singly and fail only together.
  const Case cases[] = {
      {{"--snpfile"}, "ERROR: --snpfile : No marker file supplied."},
      {{"--snpfile", "--crm", "0.9"}, "ERROR: --snpfile : No marker file supplied."},
      {{"--marker", "nofile"}, "ERROR: --marker nofile : Marker file not found."},
      {{"--xrefid", "nofile"}, "ERROR: --xrefid nofile : XrefID file not found."},
      {{"--chrinfo"}, "ERROR: --chrinfo : No map file supplied."},
      {{"--freqfile", "nofile"}, "ERROR: --freqfile nofile : MAF file not found."},
      {{"--ped", "nofile"}, "ERROR: --ped nofile : Pedigree file not found."},
      {{"--statusfile"}, "ERROR: --statusfile : No QC file supplied."},
      {{"--snpfile-header", "0"}, "ERROR: --snpfile-header 0 : invalid value or out of range; header<1"},
      {{"--qc"}, "ERROR: --qc : No QC-items supplied."},
      {{"--qc", "crm,Crm"}, "ERROR: --qc Crm : unknown QC item"},
      {{"--crm", "1.5"}, "ERROR: --crm 1.5 : invalid value or out of range; 0<crm<=1"},
      {{"--crm", "0"}, "ERROR: --crm 0 : invalid value or out of range; 0<crm<=1"},
      {{"--callrate", "abc"}, "ERROR: --callrate abc : invalid value or out of range; 0<crm<=1"},
      {{"--cra", "1.01"}, "ERROR: --cra 1.01 : invalid value or out of range; 0<cra<=1"},
      {{"--maf", "0.51"}, "ERROR: --maf 0.51 : invalid value or out of range; 0<maf<=0.5"},
      {{"--hwe", "-1"}, "ERROR: --hwe -1 : invalid value or out of range; 0<hwe"},
      {{"--hwep", "1"}, "ERROR: --hwep 1 : invalid value or out of range; 0<hwep<1.0"},
      {{"--bound-h2gc", "0.5,x"}, "ERROR: --bound-h2gc x : invalid values for heritability"},
      {{"--bound-h2gc", "0.5,1.5"}, "ERROR: --bound-h2gc 0.5,1.5 : invalid value or out of range; 0<h2gc<1.0"},
      {{"--exclude-marker-list", "nofile"}, "ERROR: --exclude-marker-list nofile : Marker-list file not found."},
      {{"--skip-animal-list"}, "ERROR: --skip-animal-list : No animal-list file supplied."},
      {{"--exclude-marker-list", "exists.txt", "--skip-marker-list", "exists.txt"},
       "ERROR: --skip-marker-list exists.txt : Same as the \"excluded marker\" file."},
      {{"--exclude-animal-list", "exists.txt", "--skip-animal-list", "exists.txt"},
       "ERROR: --skip-animal-list exists.txt : Same as the \"excluded animal\" file."},
      {{"--check-identity", "nofile"}, "ERROR: --check-identity nofile : Marker file not found."},
      {{"--threshold-identity", "1.1"},
       "ERROR: --threshold-identity 1.1 : invalid value or out of range; 0<threshold<1"},
      {{"--random-markers-identity", "0"},
       "ERROR: --random-markers-identity 0 : invalid value or out of range; 0<=N"},
      {{"--fixed-markers-identity"}, "ERROR: --fixed-markers-identity : No file name supplied."},
      {{"--number-parent-progeny-evaluations", "0"},
       "ERROR: --number-parent-progeny-evaluations 0 : invalid value or out of range; "
       "0<number_parent_progeny_evaluations"},
      {{"--exclusion_threshold", "1"},
       "ERROR: --exclusion_threshold 1 : invalid value or out of range; 0<exclusion_threashold<1.0"},
      {{"--exclusion-threshold-snp", "0"},
       "ERROR: --exclusion-threshold-snp 0 : invalid value or out of range; "
       "0<exclusion_threashold_snp<1.0"},
      {{"--sex-chr"}, "ERROR: --sex-chr : No chromosome numbers supplied."},
      {{"--sex-chr", "30", "31,X"}, "ERROR: --sex-chr 31,X : Invalid chromosome number. Integer value only."},
      {{"--marker-storage", "pack32"}, "ERROR: pack32 : Illegal stotage type."},
      {{"--num-threads", "x"}, "ERROR: --num-threads x : the number of threads invalid."},
      {{"--gzip-level", "10"}, "ERROR: --gzip-level 10 : the invalid level."},
      {{"--gzip-level", "-1"}, "ERROR: --gzip-level -1 : the invalid level."},
      {{"--ped-depth", "3.5"}, "ERROR: --ped-depth 3.5 : Pedigree depth invalid."},
      {{"--ped-position", "2,1"}, "ERROR: --ped-position : three positions must be specified."},
      {{"--ped-position", "1,2,2"}, "ERROR: --ped-position : all positions should be different."},
      {{"--ped-position", "1,x,3"}, "ERROR: --ped-position x : invalid position specification."},
      {{"--upg", "none"}, "ERROR: none : invalid keyword for UPG definition."},
      {{"--save-log"}, "ERROR: --save-log : No name of log file supplied."},
      {{"--save-status"}, "ERROR: --save-status : No name of status file supplied."},
      {{"--save-clean", "  "}, "ERROR: --save-clean \"  \" : empty suffix not allowed."},
      {{"--cleanup-marker-flags", "11"},
       "ERROR: --cleanup-marker-flags 11 : Invalid flag code. The value should be >=1 and <=10"},
      {{"--cleanup-animal-flags", "1,5"},
       "ERROR: --cleanup-animal-flags 1,5 : Invalid flag code. The value should be >=1 and <=4"},
      {{"--cleanup-marker-flags", "x"},
       "ERROR: --cleanup-marker-flags x : Invalid flag code. Integer values or \"all\" only."},
      {{"--debug", "x"}, "ERROR: --debug x : invalid debug level."},
      {{"--script"}, "ERROR: --script : No script file supplied."},
      {{"--script", "nofile"}, "ERROR: --script nofile : Script file not found."},
      // Input combinations.
      {{"--crm", "0.9"}, "ERROR: No pedigree nor marker files are specified."},
      {{"--no-such-option"}, "ERROR: No pedigree nor marker files are specified."},
      {{"--pedfile", "ped.txt", "--statfile", "exists.txt"}, "ERROR: No marker files is specified."},
      {{"--pedfile", "ped.txt", "--exclude-chr", "1"},
       "ERROR: Map file is not supplied but it is required to exclude the markers on specific "
       "chromosomes."},
      {{"--snpfile", "exists.txt", "--qc", "h2gc"},
       "ERROR: No pedigree files is specified for testing heritability of gene content (h2gc)."},
      {{"--pedfile", "ped.txt", "--fixed-markers-identity", "exists.txt", "--random-markers-identity", "5"},
       "ERROR: The subset of markers should be defined either by file or by random sampling. "
       "Must not use both."},
  };
  for (const Case& c : cases) {
    const RunResult r = run(c.args);
    // The error has to be the last thing printed. args[0] needs no guard here, since each row has
    // at least one argument.
    EXPECT_EQ(last_line(r.out), c.line) << c.args[0];
    EXPECT_EQ(r.status, 1) << c.args[0];
  }
  // No row asks for the log to be left out, so the missing default log shows that these errors
  // stop the run before a log is opened.
  EXPECT_FALSE(exists("orvex.log"));
}

TEST_F(ProgramTest, OptionsAppliedBeforeAnErrorAreEchoed) {
  // --maf stands first on the command line, yet --pedfile and --no-qc are echoed before its error
  // and --trio is not echoed. The options are thus handled in an order of the program's own, not
  // in the order typed.
  const RunResult r = run({"--maf", "7", "--pedfile", "ped.txt", "--no-qc", "--trio"});
  const auto lines = split_lines(r.out);
  // Fatal, because lines.end() - 4 below would point before the start of a shorter vector.
  ASSERT_GE(lines.size(), 4u);
  const std::vector<std::string> tail(lines.end() - 4, lines.end());
  // An option without a value is echoed with a blank after its name, so the blank at the end of
  // "--no-qc " is part of the expected text.
  const std::vector<std::string> expected = {"Options from the command-line:", "    --pedfile ped.txt",
                                             "    --no-qc ",
                                             "ERROR: --maf 7 : invalid value or out of range; 0<maf<=0.5"};
  EXPECT_EQ(tail, expected);
}

TEST_F(ProgramTest, LogFirstAndLastLines) {
  const RunResult r = run({"--pedfile", "ped.txt", "--save-log", "run.log"});
  ASSERT_EQ(r.status, 0);
  ASSERT_TRUE(exists("run.log"));
  // A name given with --save-log takes the place of the default orvex.log; there are not two logs.
  EXPECT_FALSE(exists("orvex.log"));
  const auto log = split_lines(read_file(dir.file("run.log")));
  // Covers the indexes used below, 0 to 5 from the front and four lines from the back, so none of
  // them can run out of the vector.
  ASSERT_GE(log.size(), 8u);
  EXPECT_EQ(log[0], "ORVEX version 1.3.2");
  EXPECT_EQ(log[1], "");
  // The date and time change from run to run, so they are matched by shape. regex_match needs the
  // whole line to fit, so text before or after the stamp fails too.
  const std::regex start(
      "Start saving logs to a file = \"run\\.log\" on "
      "(Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec) [1-9][0-9]?, [0-9]{4} "
      "[0-2][0-9]:[0-5][0-9]:[0-6][0-9]");
  EXPECT_TRUE(std::regex_match(log[2], start)) << log[2];
  EXPECT_EQ(log[3], "");
  EXPECT_EQ(log[4], "Command line option:");
  EXPECT_EQ(log[5], std::string(ORVEX_BINARY) + " --pedfile ped.txt --save-log run.log");
  // Differs from the start pattern in the date: here no blank follows the comma before the year,
  // so the two patterns cannot share one date part.
  const std::regex end(
      "End logs on (Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec) [1-9][0-9]?,[0-9]{4} "
      "[0-2][0-9]:[0-5][0-9]:[0-6][0-9]");
  EXPECT_TRUE(std::regex_match(log.back(), end)) << log.back();
  EXPECT_EQ(log[log.size() - 2], "");
  EXPECT_EQ(log[log.size() - 3], "Done.");
  EXPECT_EQ(log[log.size() - 4], "Finalizing the program.");
  // The screen ends the same way.
  const auto screen = split_lines(r.out);
  // Compares the full closing line, time stamp included, so screen and log must show the same
  // time.
  EXPECT_EQ(screen.back(), log.back());
  EXPECT_EQ(screen[screen.size() - 3], "Done.");
}

TEST_F(ProgramTest, LogNeverOverwritesAnInput) {
  const std::string before = read_file(dir.file("ped.txt"));
  // "./ped.txt" and "ped.txt" are different strings for one file, so comparing the names as typed
  // would not be enough to pass this test.
  const RunResult r = run({"--pedfile", "ped.txt", "--save-log", "./ped.txt"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(last_line(r.out), "ERROR: The log file \"./ped.txt\" is an input file of this run.");
  // The content is compared as well as the message, because opening the file for writing would
  // already have emptied it before any error was printed.
  EXPECT_EQ(read_file(dir.file("ped.txt")), before);
  const RunResult no_dir = run({"--pedfile", "ped.txt", "--save-log", "no_dir/run.log"});
  EXPECT_EQ(no_dir.status, 1);
  // rfind with position 0 is a test for a prefix. The rest of the line may say more about the
  // cause and is left open.
  EXPECT_EQ(last_line(no_dir.out).rfind("ERROR: The log file \"no_dir/run.log\" cannot be opened.", 0), 0u)
      << no_dir.out;
}

TEST_F(ProgramTest, ScriptIsEchoedIntoTheLog) {
  // The comment line and the blanks after 0.95 are there on purpose: the log keeps the comment but
  // drops the blanks, while the screen lists the options alone.
  write_file(dir.file("opts.txt"), "--pedfile ped.txt\n# a comment\n--crm 0.95   \n");
  const RunResult r = run({"--script", "opts.txt"});
  ASSERT_EQ(r.status, 0);
  // Neither the script nor the command line names a log, so the text goes to the default
  // orvex.log.
  const std::string log = read_file(dir.file("orvex.log"));
  EXPECT_NE(log.find("\nOptions in script file: opts.txt\n  --pedfile ped.txt\n  # a comment\n"
                     "  --crm 0.95\nThe above options may be overwritten by the command-line "
                     "options.\n"),
            std::string::npos)
      << log;
  // The screen shows the script pass, then the empty command-line pass.
  EXPECT_NE(r.out.find("Options from the script file: opts.txt\n    --pedfile ped.txt\n"
                       "    --crm 0.95\nThe above options may be overwritten by the command-line "
                       "options.\nOptions from the command-line:\n    No options specified.\n"),
            std::string::npos)
      << r.out;
}

TEST_F(ProgramTest, CommandLineOverridesScript) {
  write_file(dir.file("opts.txt"), "--pedfile ped.txt\n--save-log script.log\n");
  const RunResult r = run({"--script", "opts.txt", "--save-log", "line.log"});
  ASSERT_EQ(r.status, 0);
  EXPECT_TRUE(exists("line.log"));
  // script.log must not even be created, which holds only if the log is opened after both option
  // passes are done.
  EXPECT_FALSE(exists("script.log"));
  // Each pass echoes what it read, so the name that loses still appears under the script and the
  // one that wins under the command line.
  EXPECT_NE(r.out.find("Options from the script file: opts.txt\n    --pedfile ped.txt\n"
                       "    --save-log script.log\n"),
            std::string::npos);
  EXPECT_NE(r.out.find("Options from the command-line:\n    --save-log line.log\n"), std::string::npos);
}

TEST_F(ProgramTest, DryRunDescribesAndWritesNothing) {
  const RunResult r = run({"--pedfile", "ped.txt", "--dry-run"});
  EXPECT_EQ(r.status, 0);
  EXPECT_FALSE(exists("orvex.log"));
  EXPECT_FALSE(exists("orvex.status"));
  EXPECT_NE(r.out.find("Options from the command-line:\n    --pedfile ped.txt\n    --dry-run \n"),
            std::string::npos);
  const auto lines = split_lines(r.out);
  const std::vector<std::string> tail(lines.end() - 3, lines.end());
  // The closing word of a dry run differs from the plain "Done." of other runs, and no "End logs
  // on" line follows it, as no log is open.
  const std::vector<std::string> expected = {"", "Finalizing the program.", "  (Dry run) Done."};
  EXPECT_EQ(tail, expected);
}

TEST_F(ProgramTest, NoLogRunReportsOnTheScreenOnly) {
  const RunResult r = run({"--pedfile", "ped.txt", "--no-save-log"});
  EXPECT_EQ(r.status, 0);
  EXPECT_FALSE(exists("orvex.log"));
  EXPECT_EQ(r.out.find("Start saving logs"), std::string::npos);
  EXPECT_EQ(r.out.find("End logs on"), std::string::npos);
  EXPECT_NE(r.out.find("\n   Memory usage:\n"), std::string::npos);
  const auto lines = split_lines(r.out);
  const std::vector<std::string> tail(lines.end() - 4, lines.end());
  // Without a log nothing follows "Done.", whereas a logged run adds an empty line and the closing
  // time. Other tests here therefore look for "Done." as the last line only with --no-save-log.
  const std::vector<std::string> expected = {"      Total memory usage       = .0 MB", "",
                                             "Finalizing the program.", "Done."};
  EXPECT_EQ(tail, expected);
}

TEST_F(ProgramTest, UnknownOptionWordsAreNamedAndTheRunGoesOn) {
  // The script holds one valid option, one misspelt option and one commented option with no blank
  // after the #. The valid --pedfile is needed: without any input the run would stop, as the
  // --no-such-option row of the error table does.
  write_file(dir.file("opts.txt"), "--pedfile ped.txt\n--pedfiel other.txt\n#--crm 0.5\n");
  const RunResult r = run({"--script", "opts.txt", "--mafx", "0.1", "--no-save-log"});
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.out.find("Warning: unknown option --pedfiel is ignored.\n"), std::string::npos);
  EXPECT_NE(r.out.find("Warning: unknown option --mafx is ignored.\n"), std::string::npos);
  EXPECT_EQ(r.out.find("#--crm"), std::string::npos);
  EXPECT_EQ(split_lines(r.out).back(), "Done.");
  // A word before any option word is no value of an option either.
  const RunResult stray = run({"-pedfile", "ped.txt", "--pedfile", "ped.txt", "--trio", "x"});
  EXPECT_EQ(stray.status, 0);
  // "-pedfile" has one dash only, so it is no option word and the ped.txt after it belongs to
  // nothing: both are named. The x after --trio counts as that option's value and is echoed with
  // it, so it gets no warning.
  EXPECT_NE(stray.out.find("    --trio x\nWarning: unknown option -pedfile is ignored.\n"
                           "Warning: unknown option ped.txt is ignored.\n\n"),
            std::string::npos)
      << stray.out;
  EXPECT_EQ(stray.out.find("Warning: unknown option x"), std::string::npos);
}

TEST_F(ProgramTest, LongFileNamesAreKeptWhole) {
  // A path of more than 250 characters, in a script line and on the command line.
  std::string sub = dir.path();
  // Each level adds 71 characters, a slash and 70 letters, so four add 284 and pass 250 whatever
  // the length of the temporary path. Four levels are used because common file systems limit a
  // single name to 255 bytes.
  for (int i = 0; i < 4; ++i) sub += "/" + std::string(70, static_cast<char>('a' + i));
  std::filesystem::create_directories(sub);
  const std::string ped = sub + "/pedigree_with_a_long_name.txt";
  ASSERT_GT(ped.size(), 250u);
  write_file(ped, "a 0 0\n");
  const std::string log = sub + "/a_log_file_with_a_long_name.log";
  write_file(dir.file("opts.txt"), "--pedfile " + ped + "\n");
  const RunResult r = run({"--script", "opts.txt", "--save-log", log});
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find("    --pedfile " + ped + "\n"), std::string::npos);
  EXPECT_TRUE(std::filesystem::exists(log));
  // The added x makes a name that does not exist, and the error line must repeat all of it, which
  // shows that the message does not shorten it either.
  const RunResult missing = run({"--pedfile", ped + "x"});
  EXPECT_EQ(last_line(missing.out), "ERROR: --pedfile " + ped + "x : Pedigree file not found.");
  EXPECT_EQ(missing.status, 1);
}

TEST_F(ProgramTest, StatusFileRunIsAnnounced) {
  // The counts agree with the marker file written below: one animal, AN01, with the three
  // genotypes 012. Each marker and animal has its own row.
  const std::string status =
      "# earlier run\nNUMBER_OF_MARKERS   3\nNUMBER_OF_GENOTYPES 1\nMARKER_STATUS\n      1  0 OK\n"
      "      2  0 OK\n      3  0 OK\nANIMAL_STATUS\n      1  0 AN01 OK\n";
  write_file(dir.file("old.status"), status);
  write_file(dir.file("markers.txt"), "AN01 012\n");
  const RunResult r = run({"--snpfile", "markers.txt", "--statfile", "old.status", "--save-status", "new.status"});
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.out.find("\nNOTE: The option --qcfile is specified. All quality-control will be "
                       "skipped.\n      Just read the QC file and write clean files.\n"),
            std::string::npos);
  // The status file that was read stays as it was, and although --save-status names new.status,
  // none is written, because a run that skips the checks has no new results to save.
  EXPECT_EQ(read_file(dir.file("old.status")), status);
  EXPECT_FALSE(exists("new.status"));
}

}  // namespace
}  // namespace orvex::qc::testing
