// Failure diagnosis: the explanation printed for a step name and a status,
// and whether the run halts.
#include <gtest/gtest.h>

#include <string>

#include "qc/qc_diagnosis.h"
#include "qc/qc_parameters.h"
#include "runtime/stop.h"
#include "runtime/units.h"

namespace orvex::qc {
namespace {

namespace rt = orvex::runtime;

// What one call left behind: the printed text, whether it asked to stop the program, and the exit
// status of that stop. The status stays 0 when there was no stop.
struct Outcome {
  std::string out;
  bool halted = false;
  int status = 0;
};

// Calls the diagnosis with stops turned into exceptions, so a halt ends the call and not the test
// program. The switch is set back at the end, as it applies beyond this call.
Outcome diagnose(const QC_PARAMETERS& p, std::string_view step, int32_t status, bool warning = false) {
  Outcome o;
  rt::set_stop_throws(true);
  ::testing::internal::CaptureStdout();
  try {
    qc_diagnosis(p, step, status, warning);
  } catch (const rt::StopCalled& s) {
    o.halted = true;
    o.status = s.status;
  }
  // Text may still be waiting in the units. It has to be flushed while standard output is
  // captured, or it would be missing from the result and turn up later.
  rt::flush_all_units();
  o.out = ::testing::internal::GetCapturedStdout();
  rt::set_stop_throws(false);
  return o;
}

// Head and halt text frame each explanation: the head opens any diagnosis that is printed, and the
// halt text follows only when the run stops.
const std::string kHead = "\n>>> Diagnosis\n";
const std::string kHalt = "\nProgram halted.\n\n";
const std::string kCannotOpen = "  The file cannot be opened. Wrong file name or broken.\n";
const std::string kBug = "  Something wrong. Please report the issue to the developers.\n";

TEST(QcDiagnosis, ExplanationAndHaltByStepAndStatus) {
  QC_PARAMETERS p;
  p.log_unit = -1;
  // These names are quoted in some of the expected messages, for example in the rows for a map
  // file that cannot be opened or read.
  p.mapfile = "map.txt";
  p.clean_mapfile = "map.txt_clean";
  p.snpfile_identity = "second.txt";
  struct Case {
    const char* step;
    int32_t status;
    std::string text;  // the lines between ">>> Diagnosis" and the decision
  };
  // The explanation depends on the step and the status together: status -1 of qc_count_line means
  // a file that cannot be opened, while 2 gives the general bug message. The texts are compared
  // character by character, so any change of wording or spelling in the program has to be made
  // here as well.
  const Case cases[] = {
      {"qc_count_line", -1, kCannotOpen},
      {"qc_count_line ", 2, kBug},
      {"qc_count_gzip_line", 1, "  Invalid file: empty or non-existent.\n"},
      {"qc_genomic_check_map", 1, "  No effective information in map file.\n"},
      {"qc_genomic_check_map", -2,
       "  Wrong file format. The NAVORIN programs accept the following format for a map with header.\n"
       "    * Each line should contain at least 3 columns (no specific order):\n"
       "      marker name, chromosome number, and physical location\n"
       "\n"
       "    * Columns positions are identified by keywords:\n"
       "      SNP_ID -> identification of the SNP (alphanumeric)\n"
       "      CHR    -> chromosome (numeric)\n"
       "      POS    -> position (numeric)\n"
       "\n"
       "    * Extra columns are accepted\n"
       "    * The number of lines should be same to the number of markers.\n"},
      {"qc_pedigree_parse_text_quick", 4,
       "  All the animal, sire, and dam IDs are not in this line.\n  It is a wrong file format.\n"},
      {"qc_genomic_genotype_file_format", 1, "  Gzipped genotype file is not supported in this system.\n"},
      {"qc_genomic_read", 1, "  This file container/format is not supported yet.\n"},
      {"qc_check_genomic_identity", 252,
       "  All or zero markers in the user-supplied subset file.\n  Please check the subset-marker file.\n"},
      {"qc_pedigree_load", 3,
       "  The program connt find the target field (colum). Or, the animal\n"
       "  is found repeatedly in this pedigree file.\n"},
      {"qc_pedigree_check_loops", 1,
       "  An animal is recongized as its ancestor. It means there is an loop\n"
       "  in pedigree list. The option --dot-file produces a \"DOT\" file to draw\n"
       "  pedigree image with GraphViz (https://graphviz.org).\n"},
      {"qc_genomic_read_map", 5,
       "  Wrong file format. The NAVORIN programs accept the following format for a map.\n"
       "    * Each line should contain at least 3 columns:\n"
       "      marker ID, chromosome number, and physical location\n"
       "    * All 3 columns should be integer numbers.\n"
       "    * The 4th column is optional and can contain comments.\n"
       "    * The number of lines should be same to the number of markers.\n"},
      {"qc_genomic_parse_text_all", 16, kBug},
      {"qc_genomic_parse_text_all", -3, "  File is empty or it does not have genotypes.\n"},
      {"qc_additional_file_checks", 13, kCannotOpen},
      {"qc_additional_file_checks", 9, kBug},
      {"qc_additional_file_checks", 2,
       "The marker list has an illegal (non-positive) integer in the 1st column.\n"
       "The list must have an integer number corresponding to the position of marker\n"
       "because you do not use a map file.\n"},
      {"qc_additional_file_checks", 11,
       "Some markers are defined both in \"exclude\" and \"skip\" lists.\n"
       "Such a marker should be in either one of them.\n"},
      {"qc_genomic_read_text_markers", -255, "  Memory allocation error - no memory available.\n"},
      {"qc_genomic_read_text_markers", -2,
       "The number of genotyped animals is not correcly determined.\n"
       "This is mainly due to duplicated genotype ID; the duplications\n"
       "have already displayed. Or, there is a format problem and try\n"
       "--check-format if you didn't use it.\n"
       "If none of above diagnoses helps, it could be a bug and please\n"
       "report this issue to the developers.\n"},
      {"qc_read_quality_status", 7, "The QC file is broken. Invalid format. Status=7\n"},
      {"qc_read_quality_status", -12, "The QC file is broken. Invalid format. Status=-12\n"},
      {"qc_write_clean_files", -6, "The map file \"map.txt\" cannot be opened.\n"},
      {"qc_write_clean_files", -7,
       "The map clean file \"map.txt_clean\" cannot be opened.\nCheck the permission or disk space.\n"},
      {"qc_write_clean_files", 2, kBug},
      {"qc_write_clean_files", -10,
       "The map file \"map.txt\" cannot be read to its end,\nor its lines do not match the markers.\n"},
      {"qc_read_secondary_genomic_data", 1,
       "The secondary marker file \"second.txt\" has a different format from the primary marker "
       "file.\nTwo files must have the same number of markers.\n"},
      {"qc_genomic_read_maf", -1, kCannotOpen},
      {"qc_genomic_read_maf", -255, "  Memory allocation error - no memory available.\n"},
      {"qc_unknown_step", 5, kBug},
  };
  for (const Case& c : cases) {
    const Outcome o = diagnose(p, c.step, c.status);
    // Called without the warning flag, each of these rows has to print its head, its text and the
    // halt message, with nothing between them.
    EXPECT_EQ(o.out, kHead + c.text + kHalt) << c.step << " " << c.status;
    EXPECT_TRUE(o.halted) << c.step;
    // The exit status is 1 whatever status the step reported, so -255 and 16 both end the run with
    // 1.
    EXPECT_EQ(o.status, 1);
  }
}

TEST(QcDiagnosis, GenotypeFormatTextHasItsThirtyEightLines) {
  QC_PARAMETERS p;
  p.log_unit = -1;
  const Outcome o = diagnose(p, "qc_genomic_parse_text_quick", 15);
  size_t lines = 0;
  for (char c : o.out) lines += c == '\n';
  // The head has 2 line ends and the halt text 3, which leaves 38 for the explanation, 43 in all.
  EXPECT_EQ(lines, 2 + 38 + 3u);
  // One sample line stands for the long text, which is otherwise only counted.
  EXPECT_NE(o.out.find("\n    AN003ZZZ 1 2 2 0 1 2 1 5 0 2 0 1 1 5\n"), std::string::npos);
}

TEST(QcDiagnosis, WarningsAndSilentCases) {
  QC_PARAMETERS p;
  p.log_unit = -1;
  // Shared by the three rows that run the same step with different warning settings.
  const std::string siredam =
      "  Some parents appear in the both sire and dam field.\n"
      "  A simple correction will be to force such animals apper\n"
      "  in a particular filed (sire or dam).\n";
  // Here warning says how the caller rates the problem, and halt_on_warning is the user's setting,
  // copied into the record before each call.
  struct Case {
    const char* step;
    int32_t status;
    bool warning;
    bool halt_on_warning;
    std::string out;
    bool halted;
  };
  // The three middle rows for one step show the rule: a warning lets the run go on, a warning with
  // halt_on_warning stops it, and the same status without the warning flag stops it too. Status 0
  // prints nothing at all. qc_pedigree_check_missing prints just the head and goes on, even though
  // it is not called as a warning.
  const Case cases[] = {
      {"qc_count_line", 0, false, false, "", false},
      {"qc_pedigree_check_siredam", 3, true, false, kHead + siredam, false},
      {"qc_pedigree_check_siredam", 3, true, true, kHead + siredam + kHalt, true},
      {"qc_pedigree_check_siredam", 3, false, false, kHead + siredam + kHalt, true},
      {"qc_pedigree_check_missing", 7, false, true, kHead, false},
      {"qc_genomic_check_sex_chromosome", 1, true, false,
       kHead + "Specified sex-chromosome numbers are not included in the map file.\n", false},
  };
  for (const Case& c : cases) {
    p.halt_on_warning = c.halt_on_warning;
    const Outcome o = diagnose(p, c.step, c.status, c.warning);
    EXPECT_EQ(o.out, c.out) << c.step;
    EXPECT_EQ(o.halted, c.halted) << c.step;
  }
  // With the diagnosis switched off, status -1, which halts the run in the first test, neither
  // prints nor stops. The caller then has to deal with the status itself.
  p.diagnosis = false;
  const Outcome off = diagnose(p, "qc_count_line", -1);
  EXPECT_EQ(off.out, "");
  EXPECT_FALSE(off.halted);
}

}  // namespace
}  // namespace orvex::qc
