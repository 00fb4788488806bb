// Option semantics: what each option does to the parameter record, applied
// in process from a command line and an options script.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "qc/qc_args.h"
#include "qc/qc_cmdline.h"
#include "qc/qc_parameters.h"
#include "qc_test_support.h"
#include "runtime/clock.h"
#include "runtime/stop.h"
#include "runtime/units.h"

namespace orvex::qc::testing {
namespace {

namespace rt = orvex::runtime;

// Puts the options behind a fixed program name, so the first real option sits at index 1. The argv
// array lives only until this function returns, so set_command_line has to take what it needs
// during the call.
void set_args(const std::vector<std::string>& args) {
  std::vector<const char*> argv{"orvex"};
  for (const auto& a : args) argv.push_back(a.c_str());
  rt::set_command_line(static_cast<int>(argv.size()), argv.data());
}

// Applies the options to a fresh record; returns the screen output.
std::string apply_options(QC_PARAMETERS& p, const std::vector<std::string>& args) {
  set_args(args);
  // With this switch on, a stop raised while options are processed arrives as StopCalled and is
  // caught below. Both ways out turn it off again, so the setting does not leak into later tests.
  rt::set_stop_throws(true);
  ::testing::internal::CaptureStdout();
  try {
    qc_process_command_line(p);
  } catch (const rt::StopCalled& s) {
    // Text still buffered in the units has to be flushed before the capture ends, or it would be
    // absent from the returned string. The capture must also be closed on this path, because gtest
    // allows only one stdout capture at a time.
    rt::flush_all_units();
    const std::string out = ::testing::internal::GetCapturedStdout();
    rt::set_stop_throws(false);
    // ADD_FAILURE marks the test as failed but does not leave it, so the caller carries on with a
    // record that may be only partly filled in.
    ADD_FAILURE() << "stopped with " << s.status << ": " << out;
    return out;
  }
  rt::flush_all_units();
  rt::set_stop_throws(false);
  return ::testing::internal::GetCapturedStdout();
}

// Widens a single-precision literal so that it can be compared exactly with a double field. The
// thresholds carry float rounding: f(0.8f) is about 0.800000012, and a plain 0.8 would not compare
// equal.
double f(float v) { return static_cast<double>(v); }

TEST(QcArgs, OptionEffectsOnTheRecord) {
  TempDir dir;
  const std::string file = dir.file("list.txt");
  write_file(file, "1\n");
  // One row of the table: the words typed after the program name, and a check that runs on the
  // record they produce.
  struct Case {
    std::vector<std::string> args;
    std::function<void(const QC_PARAMETERS&)> check;
  };
  const Case cases[] = {
      {{"--qc", "crm,maf"},
       [](const QC_PARAMETERS& p) {
         EXPECT_TRUE(p.lcrm && p.lmaf);
         EXPECT_FALSE(p.lcra || p.lmono || p.lhwe || p.lpar || p.lh2gc);
       }},
      {{"--qc", "all"},
       [](const QC_PARAMETERS& p) {
         EXPECT_TRUE(p.lcrm && p.lcra && p.lmaf && p.lmono && p.lhwe);
         // "all" does not reach lpar, which has to be asked for by name as in the "par" case
         // below.
         EXPECT_FALSE(p.lpar);
       }},
      {{"--qc", "halvo"},
       [](const QC_PARAMETERS& p) {
         EXPECT_TRUE(p.lcrm && p.lcra && p.lmaf && p.lmono);
         // Differs from "all" in leaving lhwe off.
         EXPECT_FALSE(p.lhwe || p.lpar);
       }},
      {{"--qc", "crm", "--qc", "maf"},
       [](const QC_PARAMETERS& p) {
         // When an option is repeated the first occurrence counts, so the second --qc with maf has
         // no effect.
         EXPECT_TRUE(p.lcrm);
         EXPECT_FALSE(p.lmaf);
       }},
      {{"--qc", "par", "h2gc,,hwe"},
       [](const QC_PARAMETERS& p) {
         // Values may be spread over several words and split by commas within a word. The empty
         // item between the two commas of "h2gc,,hwe" is passed over without a stop.
         EXPECT_TRUE(p.lpar && p.lh2gc && p.lhwe);
         EXPECT_FALSE(p.lcrm);
       }},
      {{"--no-qc", "--crm", "0.95"},
       [](const QC_PARAMETERS& p) {
         // Giving a threshold switches on its own check even next to --no-qc, while the other
         // checks stay off.
         EXPECT_TRUE(p.lcrm);
         EXPECT_FALSE(p.lcra || p.lmaf || p.lmono || p.lhwe || p.lpar || p.lh2gc);
         // This is 0.95 rounded to single precision and then widened to double.
         EXPECT_EQ(p.crm_threshold, 0.949999988079071);
       }},
      {{"--crm", "1"}, [](const QC_PARAMETERS& p) { EXPECT_EQ(p.crm_threshold, 1.0); }},
      {{"--maf", "0.5", "--cra", "0.8", "--hwe", "0.2", "--hwep", "1e-6"},
       [](const QC_PARAMETERS& p) {
         // 0.5 is exact in binary, so it needs no f() around it, unlike the values below.
         EXPECT_EQ(p.maf_threshold, 0.5);
         EXPECT_EQ(p.cra_threshold, f(0.8f));
         EXPECT_EQ(p.hwe_threshold, f(0.2f));
         EXPECT_EQ(p.hwe_pvalue, f(1e-6f));
         EXPECT_TRUE(p.lhwe);
       }},
      {{"--threshold-identity", "0"}, [](const QC_PARAMETERS& p) { EXPECT_EQ(p.threshold_identity, 0.0); }},
      {{"--threshold-identity", "1"}, [](const QC_PARAMETERS& p) { EXPECT_EQ(p.threshold_identity, 1.0); }},
      {{"--trio", "x", "--duo"}, [](const QC_PARAMETERS& p) { EXPECT_FALSE(p.trio); }},
      {{"--trio", "x"}, [](const QC_PARAMETERS& p) { EXPECT_TRUE(p.trio); }},
      {{"--bound-h2gc", "0.9"},
       [](const QC_PARAMETERS& p) {
         EXPECT_EQ(p.bound_h2gc[0], 0.8999999761581421);
         // A single value fills only the first bound and leaves the second at zero.
         EXPECT_EQ(p.bound_h2gc[1], 0.0);
       }},
      {{"--bound-h2gc", "0.97,0.98,0.99"},
       [](const QC_PARAMETERS& p) {
         EXPECT_EQ(p.bound_h2gc[0], f(0.97f));
         EXPECT_EQ(p.bound_h2gc[1], f(0.98f));
       }},
      {{"--ped-position", "3", "2", "1", "4"},
       [](const QC_PARAMETERS& p) {
         // The array has room for three positions, so the fourth word, 4, is dropped.
         EXPECT_EQ(p.ped_position, (std::array<int32_t, 3>{3, 2, 1}));
       }},
      {{"--gzip-level", "9", "--num-threads", "-2", "--ped-depth", "all", "--debug", "3"},
       [](const QC_PARAMETERS& p) {
         EXPECT_EQ(p.gzip_level, 9);
         EXPECT_EQ(p.num_threads, -2);
         // "all" is stored as the largest 32-bit signed integer, which acts as a depth without a
         // practical limit.
         EXPECT_EQ(p.ped_depth, 2147483647);
         EXPECT_EQ(p.debug, 3);
       }},
      {{"--num-threads", "max"}, [](const QC_PARAMETERS& p) { EXPECT_GE(p.num_threads, 1); }},
      {{"--ped-depth", "5"}, [](const QC_PARAMETERS& p) { EXPECT_EQ(p.ped_depth, 5); }},
      {{"--marker-storage", "int"}, [](const QC_PARAMETERS& p) { EXPECT_EQ(p.marker_storage, "int8"); }},
      {{"--marker-storage", "real"}, [](const QC_PARAMETERS& p) { EXPECT_EQ(p.marker_storage, "real64"); }},
      {{"--upg", "zero+negative"}, [](const QC_PARAMETERS& p) { EXPECT_EQ(p.upg, "zero+negat"); }},
      {{"--upg", "negative"}, [](const QC_PARAMETERS& p) { EXPECT_EQ(p.upg, "negative"); }},
      {{"--save-clean"},
       [](const QC_PARAMETERS& p) {
         EXPECT_TRUE(p.save_clean);
         // The suffix used when --save-clean has no value of its own.
         EXPECT_EQ(p.clean_suffix, "_clean");
       }},
      {{"--save-clean", "_qc"}, [](const QC_PARAMETERS& p) { EXPECT_EQ(p.clean_suffix, "_qc"); }},
      {{"--save-clean", "--no-save-clean"}, [](const QC_PARAMETERS& p) { EXPECT_FALSE(p.save_clean); }},
      {{"--cleanup-marker-flags", "1,3"},
       [](const QC_PARAMETERS& p) {
         // Flag numbers count from 1 and a selected flag is stored as -1, so "1,3" sets indexes 0
         // and 2 and leaves the others at 0.
         EXPECT_EQ(p.cleanup_marker_flags, (std::array<int32_t, 10>{-1, 0, -1, 0, 0, 0, 0, 0, 0, 0}));
       }},
      // "all" selects every flag, whatever is written before or after it.
      {{"--cleanup-marker-flags", "all"},
       [](const QC_PARAMETERS& p) {
         EXPECT_EQ(p.cleanup_marker_flags, (std::array<int32_t, 10>{-1, -1, -1, -1, -1, -1, -1, -1, -1, -1}));
       }},
      {{"--cleanup-animal-flags", "2", "all"},
       [](const QC_PARAMETERS& p) {
         EXPECT_EQ(p.cleanup_animal_flags, (std::array<int32_t, 4>{-1, -1, -1, -1}));
       }},
      {{"--cleanup-animal-flags", "4"},
       [](const QC_PARAMETERS& p) {
         EXPECT_EQ(p.cleanup_animal_flags, (std::array<int32_t, 4>{0, 0, 0, -1}));
       }},
      {{"--sex-chr", "30,31", "32"},
       [](const QC_PARAMETERS& p) {
         // Comma lists and separate words end up in one list, in the order typed.
         EXPECT_EQ(p.sex_chr, (std::vector<int32_t>{30, 31, 32}));
         EXPECT_EQ(p.nsex_chr, 3);
       }},
      {{"--skip-chr", "5", "--exclude-chr", "7,8"},
       [](const QC_PARAMETERS& p) {
         EXPECT_EQ(p.skip_chr, (std::vector<int32_t>{5}));
         EXPECT_EQ(p.exclude_chr, (std::vector<int32_t>{7, 8}));
         EXPECT_EQ(p.nexclude_chr, 2);
       }},
      {{"--snpfile-header", "0.5", "--random-markers-identity", "2.7", "--number_parent_progeny_evaluations",
        "50.9"},
       [](const QC_PARAMETERS& p) {
         // Fractions are cut off, not rounded: 0.5 gives 0, 2.7 gives 2 and 50.9 gives 50.
         // read_int4_word, by contrast, refuses a word such as 3.5.
         EXPECT_EQ(p.snpfile_header, 0);
         EXPECT_EQ(p.random_markers_identity, 2);
         EXPECT_EQ(p.number_parent_progeny_evaluations, 50);
       }},
      {{"--no-save-log", "--save-log", "x.log"}, [](const QC_PARAMETERS& p) { EXPECT_LT(p.log_unit, 1); }},
      {{"--dry-run"},
       [](const QC_PARAMETERS& p) {
         EXPECT_TRUE(p.dry_run);
         // The loop below presets log_unit to 10, so -1 here shows that --dry-run itself changed
         // it.
         EXPECT_EQ(p.log_unit, -1);
       }},
      {{"--no-remove-markers", "--remove-animals", "--no-check-format", "--fastread", "--halt-on-warning",
        "--outcallrate", "--outparent-progeny", "--out_snp_exclusion_error_rate", "--save-markers-identity",
        "--check-identity"},
       [](const QC_PARAMETERS& p) {
         EXPECT_FALSE(p.remove_markers);
         EXPECT_TRUE(p.remove_animals);
         EXPECT_FALSE(p.check_format);
         EXPECT_TRUE(p.fastread && p.halt_on_warning && p.outcallrate && p.outparent_progeny &&
                     p.out_snp_exclusion_error_rate && p.save_markers_identity && p.check_identity);
         EXPECT_EQ(p.snpfile_identity, "");
       }},
  };
  // Each case gets its own record, so no option carries over from one row to the next. The preset
  // log_unit is a positive starting value, which lets the cases that turn logging off show a real
  // change.
  for (const Case& c : cases) {
    QC_PARAMETERS p;
    p.log_unit = 10;
    apply_options(p, c.args);
    SCOPED_TRACE(c.args[0]);
    c.check(p);
  }
}

// Neighbouring options mostly alternate between files a and b, so a name stored in the wrong field
// tends to show up as a mismatch.
TEST(QcArgs, FileOptionsSetNamesAndSwitches) {
  TempDir dir;
  const std::string a = dir.file("a.txt");
  const std::string b = dir.file("b.txt");
  write_file(a, "1\n");
  write_file(b, "1\n");
  QC_PARAMETERS p;
  apply_options(
      p, {"--chrinfo", a, "--xrefid", b, "--freqfile", a, "--ped", b, "--marker", a, "--subset-file-identity", b,
          "--check-identity", a, "--exclude-animal-list", a, "--skip-animal-list", b});
  EXPECT_EQ(p.mapfile, a);
  EXPECT_TRUE(p.lmapfile);
  EXPECT_EQ(p.xrefid, b);
  // --xrefid sets integer_pedigree as well as its own switch.
  EXPECT_TRUE(p.lxrefid && p.integer_pedigree);
  EXPECT_EQ(p.maffile, a);
  EXPECT_TRUE(p.lmaffile);
  EXPECT_EQ(p.pedfile, b);
  EXPECT_TRUE(p.lpedfile);
  EXPECT_EQ(p.snpfile, a);
  EXPECT_TRUE(p.lsnpfile);
  // Naming a subset file also selects the "file" subset method.
  EXPECT_EQ(p.subset_method, "file");
  EXPECT_EQ(p.subset_file_id, b);
  EXPECT_EQ(p.snpfile_identity, a);
  EXPECT_TRUE(p.lexclude_animal_list && p.lskip_animal_list);
}

// --maf is typed first but --crm is printed first. Value words are echoed as typed and joined by
// blanks, so "2,3" stays one word here although --sex-chr splits it when storing the list.
TEST(QcArgs, EchoFollowsTheTableOrderNotTheTypedOrder) {
  QC_PARAMETERS p;
  const std::string out = apply_options(p, {"--maf", "0.01", "--crm", "0.95", "--sex-chr", "1", "2,3"});
  EXPECT_EQ(out,
            "Options from the command-line:\n    --crm 0.95\n    --maf 0.01\n"
            "    --sex-chr 1 2,3\n");
}

// Twenty words are given and the last four are dropped without a stop, since a stop would make
// apply_options record a failure.
TEST(QcArgs, OnlySixteenValueWordsAreUsed) {
  std::vector<std::string> args{"--sex-chr"};
  for (int i = 1; i <= 20; ++i) args.push_back(std::to_string(i));
  QC_PARAMETERS p;
  const std::string out = apply_options(p, args);
  ASSERT_EQ(p.sex_chr.size(), 16u);
  EXPECT_EQ(p.sex_chr.back(), 16);
  // The newline right after 16 in the searched text proves that the echo ends there too.
  EXPECT_NE(out.find("    --sex-chr 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16\n"), std::string::npos);
}

TEST(QcArgs, CommandLineOverridesScript) {
  TempDir dir;
  const std::string script = dir.file("opts.txt");
  const std::string a = dir.file("a.txt");
  const std::string b = dir.file("b.txt");
  write_file(a, "1\n");
  write_file(b, "1\n");
  // The first script line is indented on purpose: leading blanks must not hide an option.
  write_file(script, "  --snpfile " + a + "\n--crm 0.8\n--qc h2gc\n--sex-chr 1,2\n" +
                         "--number_parent_progeny_evaluations 7\n");
  QC_PARAMETERS p;
  apply_options(p, {"--script", script, "--snpfile", b, "--qc", "crm", "--sex-chr", "9"});
  EXPECT_EQ(p.snpfile, b);              // command line wins
  EXPECT_EQ(p.crm_threshold, f(0.8f));  // script only
  EXPECT_TRUE(p.lh2gc);                 // --qc never clears h2gc
  EXPECT_TRUE(p.lcrm);
  EXPECT_FALSE(p.lmaf);
  EXPECT_EQ(p.sex_chr, (std::vector<int32_t>{9}));    // list rebuilt
  EXPECT_EQ(p.number_parent_progeny_evaluations, 7);  // long option words work in a script too
}

// Covers three script rules at once: one option per line, lines starting with # are skipped, and
// the first of two repeated options counts.
TEST(QcArgs, ScriptValuesRunToTheEndOfTheLine) {
  TempDir dir;
  const std::string script = dir.file("opts.txt");
  const std::string g = dir.file("geno.txt");
  write_file(g, "1\n");
  write_file(script, "--snpfile " + g + " --mapfile map.txt\n#--crm 0.5\n--crm 0.7\n--crm 0.6\n");
  QC_PARAMETERS p;
  apply_options(p, {"--script", script});
  EXPECT_EQ(p.snpfile, g);
  // --mapfile stands on the same line as --snpfile, so it is taken as part of that option's values
  // and never acts as an option.
  EXPECT_FALSE(p.lmapfile);
  // The 0.5 line is commented out, and of the remaining two 0.7 comes before 0.6.
  EXPECT_EQ(p.crm_threshold, f(0.7f));
}

// The file to read and the file to write share the field status_file. When both are named the one
// to read keeps the field, while save_status still records the wish to write.
TEST(QcArgs, StatusFileReadIsNeverReplacedByTheStatusFileToWrite) {
  TempDir dir;
  const std::string old_status = dir.file("old.status");
  write_file(old_status, "#\n");
  const std::string script = dir.file("opts.txt");
  write_file(script, "--statfile " + old_status + "\n--save-status new.status\n");
  struct Case {
    std::vector<std::string> args;
    bool save_status;
  };
  // The pair is tried from the command line, from a script, and mixed, where the write name on the
  // command line must not displace the read name from the script.
  const Case cases[] = {
      {{"--statfile", old_status, "--save-status", "new.status"}, true},
      {{"--qcfile", old_status, "--no-save-status"}, false},
      {{"--script", script}, true},
      {{"--script", script, "--save-status", "other.status"}, true},
  };
  for (const Case& c : cases) {
    QC_PARAMETERS p;
    apply_options(p, c.args);
    EXPECT_TRUE(p.lstatfile);
    EXPECT_EQ(p.status_file, old_status) << c.args[0];
    EXPECT_EQ(p.save_status, c.save_status);
  }
  // With no file to read, the name given to --save-status does go into status_file.
  QC_PARAMETERS w;
  apply_options(w, {"--save-status", "new.status"});
  EXPECT_EQ(w.status_file, "new.status");
  QC_PARAMETERS n;
  apply_options(n, {"--no-save-status"});
  EXPECT_EQ(n.status_file, "");
  EXPECT_FALSE(n.save_status);
}

TEST(QcArgs, NumbersReadAsListDirectedInput) {
  struct Case {
    const char* word;
    bool ok;
    float value;
  };
  // Forms beyond plain decimals: d works as an exponent letter (1.5d2 is 150), a bare sign after
  // the digits starts an exponent (2.5-1 is 2.5 times 0.1, or 0.25), a comma ends the number, and
  // leading blanks are skipped. Hexadecimal, a lone sign and a second decimal point are refused.
  const Case cases[] = {{"0.95", true, 0.95f},  {"1", true, 1.0f},       {".5", true, 0.5f},
                        {"5.", true, 5.0f},     {"1e-3", true, 1e-3f},   {"1.5d2", true, 150.0f},
                        {"2.5-1", true, 0.25f}, {"0.3,0.4", true, 0.3f}, {"abc", false, 0},
                        {"1.2.3", false, 0},    {"", false, 0},          {"0x10", false, 0},
                        {"-", false, 0},        {"  7", true, 7.0f}};
  for (const Case& c : cases) {
    // The start value matches no expected result, so a reader that reports success without storing
    // anything is caught. After a refused word the variable is not checked.
    float v = -99.0f;
    EXPECT_EQ(read_real4_word(c.word, v), c.ok) << c.word;
    if (c.ok) {
      EXPECT_EQ(v, c.value) << c.word;
    }
  }
  struct IntCase {
    const char* word;
    bool ok;
    int32_t value;
  };
  // Both ends of the 32-bit range are accepted and one past the top is refused instead of
  // wrapping. A blank ends the number, so "4 5" gives 4. The lowest value is spelled as a
  // difference because 2147483648 itself does not fit in a 32-bit int.
  const IntCase ints[] = {{"12", true, 12},         {"-2", true, -2},
                          {"+3", true, 3},          {"3.5", false, 0},
                          {"x", false, 0},          {"2147483647", true, 2147483647},
                          {"2147483648", false, 0}, {"-2147483648", true, -2147483647 - 1},
                          {"4 5", true, 4}};
  for (const IntCase& c : ints) {
    int32_t v = -99;
    EXPECT_EQ(read_int4_word(c.word, v), c.ok) << c.word;
    if (c.ok) {
      EXPECT_EQ(v, c.value) << c.word;
    }
  }
}

TEST(QcArgs, RegistryHoldsTheFiftyFourOptions) {
  // The option list is shared state that earlier tests in the same process may have filled, so it
  // is emptied before registering and again at the end. reg refers to that shared list, so it must
  // be read before the last reset.
  reset_command_options_state();
  qc_register_options();
  const auto& reg = command_option_list();
  ASSERT_EQ(reg.words.size(), 54u);
  // Pins the position as well as the count: an option inserted or moved ahead of --debug changes
  // this index.
  EXPECT_EQ(reg.words[50], "--debug n");
  int long_only = 0;
  // Counts the help texts that start with '>', each comparison adding 0 or 1.
  for (const auto& h : reg.helps) long_only += h[0] == '>';
  EXPECT_EQ(long_only, 10);
  reset_command_options_state();
}

// The number is how many list entries to print: 2 prints both, 0 prints the message alone and
// ignores "a". The message is trimmed before the fixed four-blank indent, so "  --qc" and "--x"
// line up.
TEST(QcArgs, MessageWithListTrimsEveryPiece) {
  ::testing::internal::CaptureStdout();
  print_message_with_list("  --qc", 2, {" crm ", "maf"});
  print_message_with_list("--x", 0, {"a"});
  rt::flush_all_units();
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "    --qc crm maf\n    --x\n");
}

}  // namespace
}  // namespace orvex::qc::testing
