// Failure diagnosis of the quality-control steps: one table of explanations
// by step name and status, so that the steps only return statuses.
#include "qc/qc_diagnosis.h"

#include <initializer_list>
#include <string>

#include "qc/qc_messages.h"
#include "runtime/stop.h"
#include "runtime/text.h"
#include "runtime/units.h"

namespace orvex::qc {

namespace rt = orvex::runtime;

namespace {

// The explanation texts. Lines that end in blanks keep them here; the message
// routine drops trailing blanks when it writes them.

const std::initializer_list<std::string_view> kTextMapHeader = {
    "  Wrong file format. The NAVORIN programs accept the following format for a map with header.",
    "    * Each line should contain at least 3 columns (no specific order):",
    "      marker name, chromosome number, and physical location",
    "                                                                       ",
    "    * Columns positions are identified by keywords:    ",
    "      SNP_ID -> identification of the SNP (alphanumeric)  ",
    "      CHR    -> chromosome (numeric)   ",
    "      POS    -> position (numeric)  ",
    "                                                                       ",
    "    * Extra columns are accepted ",
    "    * The number of lines should be same to the number of markers.",
};

// Shown for genomic_read_map on every failure except -1; a map with a header has its own text,
// because its columns are found by keyword and not by place.
const std::initializer_list<std::string_view> kTextMap = {
    "  Wrong file format. The NAVORIN programs accept the following format for a map.",
    "    * Each line should contain at least 3 columns:",
    "      marker ID, chromosome number, and physical location",
    "    * All 3 columns should be integer numbers.",
    "    * The 4th column is optional and can contain comments.",
    "    * The number of lines should be same to the number of markers.",
};

// Used when the map was readable as a file but does not fit the markers; mismatch_map prints it
// whatever the non-zero status is.
const std::initializer_list<std::string_view> kTextMapMismatch = {
    "The map file is invalid for the marker file.",
    "The NAVORIN programs accept the following format.",
    "  * Each line must have 3 or 4 fields (columns).",
    "     1) marker ID",
    "     2) chromosome number",
    "     3) physical position",
    "     4) marker name (optional)",
    "  * The first 3 fields must be positive integer numbers.",
    "  * The number of lines must be the same to the number of markers.",
};

// Shared by statuses -2 and -3 of genomic_read_text_markers.
const std::initializer_list<std::string_view> kTextReadN = {
    "The number of genotyped animals is not correcly determined.",
    "This is mainly due to duplicated genotype ID; the duplications",
    "have already displayed. Or, there is a format problem and try",
    "--check-format if you didn't use it.",
    "If none of above diagnoses helps, it could be a bug and please",
    "report this issue to the developers.",
};

// The blanks inside these strings carry the meaning, so keep them when editing. In correct example
// 1 every ID ends in column 12 and every genotype string starts in column 15; in wrong example 1
// the genotypes start in columns 13, 12 and 14, which is the fault being shown.
const std::initializer_list<std::string_view> kTextGeno = {
    "  Wrong file format. The NAVORIN programs accept the following text format",
    "  for markers.",
    "    * Each line should contain at least 2 fields: animal ID and genotypes.",
    "      The animal ID should be the 1st field and the genotypes should be in",
    "      the last field. Any other fields will be accepted.",
    "    * The fields should be separated with at least 1 white space.",
    "    * The animal ID should be right-aligned.",
    "    * The width of genotypes must be fixed.",
    "    * The last field (genotypes) should start with the same position i.e. fixed format.",
    "    * Any characters will be allowed for IDs.",
    "    * For integer genotypes, only 0, 1, 2, 3, 4, and 5 will be allowed.",
    "    * For real genotypes, a floating-pint format (e.g. 2.00) will be allowed.",
    "    * You must not insert any spaces between genotypes.",
    "    * Empty line is not allowed.",
    "  Correct example 1)",
    "     AN001XX  02101251021100",
    "      AN002Y  12201215020115",
    "    AN003ZZZ  12201215020115",
    "  Correct example 2)",
    "     AN001XX   64 02101251021100",
    "      AN002Y  124 12201215020115",
    "    AN003ZZZ    7 12201215020115",
    "  Correct example 3)",
    "     AN001XX 1.000.002.001.00",
    "      AN002Y 0.001.002.001.00",
    "    AN003ZZZ 1.012.001.990.05",
    "  Wrong example 1) non-fixed format",
    "    AN001XX 02101251021100",
    "    AN002Y 12201215020115",
    "    AN003ZZZ 12201215020115",
    "  Wrong example 2) different length",
    "     AN001XX  021012510",
    "      AN002Y  12201215020115",
    "    AN003ZZZ  122012150201",
    "  Wrong example 3) unnecessary spaces",
    "     AN001XX 0 2 1 0 1 2 5 1 0 2 1 1 0 0",
    "      AN002Y 1 2 2 0 1 2 1 5 0 2 0 1 1 5",
    "    AN003ZZZ 1 2 2 0 1 2 1 5 0 2 0 1 1 5",
};

// Printed for status -2 of the two pedigree steps pedigree_parse_text_quick and pedigree_load,
// where the user's file is not to blame.
constexpr std::string_view kInternalError = "  Internal error. Please inform the author this problem.";
// Second line for output files of write_clean_files; the messages for input files that cannot be
// opened leave it out.
constexpr std::string_view kCheckPermission = "Check the permission or disk space.";

// Binds the screen setting and the log unit once, so that the branches of explain() pass text
// alone and each line goes to the same two places.
class Explainer {
 public:
  // The log unit is used only if it is open at this moment; a negative or closed unit becomes -1.
  // The sign is tested first, so unit_is_open is not asked about a negative number.
  explicit Explainer(const QC_PARAMETERS& p)
      : screen_(p.screen), unit_((p.log_unit >= 0 && rt::unit_is_open(p.log_unit)) ? p.log_unit : -1) {}
  void line(std::string_view text) const { qc_message(text, screen_, unit_); }
  void lines(std::initializer_list<std::string_view> texts) const {
    for (std::string_view t : texts) line(t);
  }

 private:
  int32_t screen_;
  int32_t unit_;
};

// Picks the text by step first and by status second, since the same number means different things
// in different steps: status 1 is an empty file for count_gzip_line but an unsupported container
// for genomic_read. Each step's branch returns on all its paths, so only steps without a branch
// reach the general ending. Names are compared exactly, and qc_diagnosis trims trailing blanks
// beforehand. A new step needs its branch above that ending.
void explain(const QC_PARAMETERS& p, std::string_view step, int32_t status) {
  const Explainer out(p);
  namespace s = step_name;
  // Statuses without a known meaning are sent to the bug report, a pattern most branches follow; a
  // step that gains a new status needs a line here or users are told to contact the developers.
  if (step == s::count_line) {
    if (status == -1) return qc_diag_cannot_open(p);
    return qc_diag_report_bug(p);
  }
  if (step == s::count_gzip_line) {
    if (status == -1) return qc_diag_cannot_open(p);
    if (status == 1) return out.line("  Invalid file: empty or non-existent.");
    return qc_diag_report_bug(p);
  }
  if (step == s::genomic_check_map) {
    if (status == -2) return out.lines(kTextMapHeader);
    if (status == -1) return qc_diag_cannot_open(p);
    if (status == 1) return out.line("  No effective information in map file.");
    return qc_diag_report_bug(p);
  }
  // Here everything other than -1 and -2 counts as a malformed line, so there is no bug-report
  // fallback.
  if (step == s::pedigree_parse_text_quick) {
    if (status == -1) return qc_diag_cannot_open(p);
    if (status == -2) return out.line(kInternalError);
    return out.lines({"  All the animal, sire, and dam IDs are not in this line.", "  It is a wrong file format."});
  }
  if (step == s::genomic_genotype_file_format) {
    if (status == 1) return out.line("  Gzipped genotype file is not supported in this system.");
    return qc_diag_report_bug(p);
  }
  // The three steps share one meaning for status 1, so a change to this text affects all of them.
  if (step == s::quick_checks || step == s::genomic_checks || step == s::genomic_read) {
    if (status == 1) return out.line("  This file container/format is not supported yet.");
    return qc_diag_report_bug(p);
  }
  // Negative values stand for bad arguments, while 252 to 254 concern the user's subset file; the
  // two negative texts differ only in the number they print.
  if (step == s::check_genomic_identity) {
    switch (status) {
      case -1:
        return out.line("  ErrorCode = -1: Invalid argments.");
      case -2:
        return out.line("  ErrorCode = -2: Invalid argments.");
      case 252:
        return out.lines(
            {"  All or zero markers in the user-supplied subset file.", "  Please check the subset-marker file."});
      case 253:
        return out.lines({"  The number of subset markers is incorrect.",
                          "  If using the use-supplied subset in file, please check ducplicated lines in the file.",
                          "  Otheriwse, please contact the developer about this message."});
      case 254:
        return out.lines({"  The user-supplied subset file seems to be incorrect.",
                          "  If you use a map file, the subset file must have the same format as the map file.",
                          "  Otherwise, the file should contain the position of marker per line."});
      default:
        return qc_diag_report_bug(p);
    }
  }
  if (step == s::pedigree_load) {
    if (status == -1) return qc_diag_cannot_open(p);
    if (status == -2) return out.line(kInternalError);
    return out.lines({"  The program connt find the target field (colum). Or, the animal",
                      "  is found repeatedly in this pedigree file."});
  }
  if (step == s::pedigree_load_integer) {
    if (status == -1) return qc_diag_cannot_open(p);
    return out.line("  Invalid animal, sire, or dam ID. The ID should be positive integer.");
  }
  // Prints no explanation. The heading is already out by now, and qc_diagnosis also returns early
  // for this step, so the run goes on.
  if (step == s::pedigree_check_missing) return;
  // The status is not examined: zero was filtered out by qc_diagnosis, and any other value gets
  // this one explanation. The loop, mismatch and sex-chromosome branches work the same way.
  if (step == s::pedigree_check_siredam) {
    return out.lines({"  Some parents appear in the both sire and dam field.",
                      "  A simple correction will be to force such animals apper",
                      "  in a particular filed (sire or dam)."});
  }
  if (step == s::pedigree_check_loops) {
    return out.lines({"  An animal is recongized as its ancestor. It means there is an loop",
                      "  in pedigree list. The option --dot-file produces a \"DOT\" file to draw",
                      "  pedigree image with GraphViz (https://graphviz.org)."});
  }
  if (step == s::genomic_read_map) {
    if (status == -1) return qc_diag_cannot_open(p);
    return out.lines(kTextMap);
  }
  // The plain and gzip parsers share these statuses. The whole range 1 to 15 gives the full format
  // guide, so a parser can tell its format errors apart without a new text; 16 or -4 would end in
  // the bug report.
  if (step == s::genomic_parse_text_quick || step == s::genomic_parse_text_all ||
      step == s::genomic_parse_gzip_text_quick) {
    if (status == -1) return qc_diag_cannot_open(p);
    if (status == -2) return out.line("  Wrong file format. The file may not be a text file.");
    if (status == -3) return out.line("  File is empty or it does not have genotypes.");
    if (status >= 1 && status <= 15) return out.lines(kTextGeno);
    return qc_diag_report_bug(p);
  }
  if (step == s::mismatch_xrefid) {
    return out.lines({"The XrefID file is not generated from the marker file.",
                      "You might specify an incorrect file. Or, either file may be broken."});
  }
  if (step == s::mismatch_map) return out.lines(kTextMapMismatch);
  if (step == s::mismatch_maf) {
    return out.lines(
        {"The MAF file must have 2 columns: marker number (integer) and allele frequency (real "
         "number).",
         "The number of lines must be the same to the number of markers."});
  }
  if (step == s::genomic_check_sex_chromosome) {
    return out.line("Specified sex-chromosome numbers are not included in the map file.");
  }
  if (step == s::genomic_read_xrefid) {
    if (status == -1) return qc_diag_cannot_open(p);
    return out.lines({"The XrefID file contains non-integer values in the first column.",
                      "It doesn't happen unless you edit the file. The file may be broken.",
                      "Or, you just specified wrong files."});
  }
  if (step == s::additional_file_checks) {
    // Statuses 1 and 2 differ in their first line only and share these two, which explain why a
    // number is expected when there is no map.
    constexpr std::string_view kPositionLines[] = {
        "The list must have an integer number corresponding to the position of marker",
        "because you do not use a map file."};
    switch (status) {
      case -4:
        return out.lines({"Illegal format in a list file.", "The list must have either",
                          "    1) the same format to the map file", "    2) one column with SNP names."});
      // Three statuses lead to the same message about a file that cannot be opened; 13 belongs
      // here although it is positive.
      case -2:
      case -1:
      case 13:
        return qc_diag_cannot_open(p);
      case 1:
        out.line("The marker list has an illegal format in the 1st column.");
        return out.lines({kPositionLines[0], kPositionLines[1]});
      case 2:
        out.line("The marker list has an illegal (non-positive) integer in the 1st column.");
        return out.lines({kPositionLines[0], kPositionLines[1]});
      case 3:
        return out.line("Illegal format in a map file.");
      case 4:
        return out.lines({"Illegal format in a list file.", "The list must have the same format to the map file."});
      case 5:
        return out.lines({"The animal list has an illegal format in the 1st column.",
                          "The list must have animal IDs used in marker and pedigree files."});
      case 6:
        return out.lines(
            {"Illegal format in a list file.", "The list must have the same format to the XrefID file."});
      case 7:
        return out.lines({"Illegal (zero or negative) number in a list file.",
                          "The list must have the same format to the XrefID file."});
      case 8:
        return out.lines(
            {"Map file not supplied.", "The map file is required to exclude markers on specific chromosomes."});
      case 11:
        return out.lines({"Some markers are defined both in \"exclude\" and \"skip\" lists.",
                          "Such a marker should be in either one of them."});
      case 12:
        return out.lines({"Some animals are defined both in \"exclude\" and \"skip\" lists.",
                          "Such an animal should be in either one of them."});
      default:
        return qc_diag_report_bug(p);
    }
  }
  // Negative statuses name causes outside a single line, such as opening, counting or memory. Any
  // value not listed, for instance 1, falls to the default and is explained as a format error in
  // one line of the file.
  if (step == s::genomic_read_text_markers) {
    switch (status) {
      case -1:
        return qc_diag_cannot_open(p);
      case -3:
      case -2:
        return out.lines(kTextReadN);
      case -4:
        return out.line("Programming error - no output is specified.");
      case -5:
        return out.line("Fast-read is effective only for packed storage.");
      case -6:
        return out.line("Error in stream reading.");
      case -255:
        return qc_diag_no_memory(p);
      default:
        return out.lines({"An illegal format was found. Try --check-format to find what is",
                          "the problem in this line. If you have already used it and got this",
                          "message, please report it to the developers - it may be a bug."});
    }
  }
  // Status 1 means a QC file that does not belong to these markers and must be made again; values
  // other than -1 and 1 are treated as a damaged file.
  if (step == s::read_quality_status) {
    if (status == -1) return qc_diag_cannot_open(p);
    if (status == 1) {
      return out.lines({"The QC file is not applicable to the current marker file.", "Recreate a QC file."});
    }
    // The number is put into the text because many statuses end here and it is the one clue to
    // which check failed; trailing blanks from the conversion are cut.
    return out.line("The QC file is broken. Invalid format. Status=" +
                    std::string(rt::trim_right(qc_i4_to_text(status))));
  }
  // These numbers belong to the step as a whole. -1, -2 and -11 equal the statuses of the clean
  // marker writers, but the map and XrefID copies use -1 and -2 for other failures. Their results
  // have to be translated before they get here: an untranslated kMapBadChrPos (-1) would be
  // explained as a clean marker file that cannot be opened.
  if (step == s::write_clean_files) {
    switch (status) {
      // Matches kCleanMarkerReread, the case where the marker file is read a second time and no
      // longer agrees with what was measured.
      case -11:
        out.line("The marker file " + rt::quoted(p.snpfile) + " cannot be read again as it was read before.");
        return out.line("The file may have been changed after the QC file was created.");
      // Covers both a read error and a wrong number of lines, because the map copy reports the two
      // with one status; hence the "or" in the text. The XrefID case below does the same.
      case -10:
        out.line("The map file " + rt::quoted(p.mapfile) + " cannot be read to its end,");
        return out.line("or its lines do not match the markers.");
      case -9:
        out.line("The XrefID file " + rt::quoted(p.xrefid) + " cannot be read to its end,");
        return out.line("or its lines do not match the genotyped animals.");
      // Comes from the content of the map and not from the disk, so the second line points to
      // chromosome and position and not to permissions.
      case -8:
        out.line("The map clean file " + rt::quoted(p.clean_mapfile) + " cannot be created.");
        return out.line("Illegal chromosome code or physical position were detected.");
      case -7:
        out.line("The map clean file " + rt::quoted(p.clean_mapfile) + " cannot be opened.");
        return out.line(kCheckPermission);
      case -6:
        return out.line("The map file " + rt::quoted(p.mapfile) + " cannot be opened.");
      case -5:
        out.line("The XrefID clean file " + rt::quoted(p.clean_xrefid) + " cannot be opened.");
        return out.line(kCheckPermission);
      case -4:
        return out.line("The XrefID file " + rt::quoted(p.xrefid) + " cannot be opened.");
      case -3:
        out.line("The removed-marker report file " + rt::quoted(p.snps_removed_file) + " cannot be opened.");
        return out.line(kCheckPermission);
      case -2:
        out.line("The removed-animal report file " + rt::quoted(p.animals_removed_file) + " cannot be opened.");
        return out.line(kCheckPermission);
      // The clean marker writers use this status for failed writes as well as a failed creation,
      // which is why disk space is mentioned beside the permission.
      case -1:
        out.line("The SNP clean file " + rt::quoted(p.clean_snpfile) + " cannot be opened.");
        return out.line(kCheckPermission);
      case 1:
        return out.line("The SNP file format is not supported for clean file.");
      default:
        return qc_diag_report_bug(p);
    }
  }
  // Status 1 is a difference in marker count or format, status 2 a difference in storage, which
  // the user can settle with the option named in the text.
  if (step == s::read_secondary_genomic_data) {
    if (status == 1) {
      out.line("The secondary marker file " + rt::quoted(p.snpfile_identity) +
               " has a different format from the primary marker file.");
      return out.line("Two files must have the same number of markers.");
    }
    if (status == 2) {
      out.line("The secondary marker file " + rt::quoted(p.snpfile_identity) +
               " has real genotypes while the primary marker file is kept as integer codes.");
      return out.line("Two files must be held in the same storage; use \"--marker-storage real\".");
    }
    return qc_diag_report_bug(p);
  }
  // General ending for steps that have no branch above. Only -1 and -255 have a common meaning
  // here; a step that uses either number differently needs its own branch.
  if (status == -1) return qc_diag_cannot_open(p);
  if (status == -255) return qc_diag_no_memory(p);
  qc_diag_report_bug(p);
}

}  // namespace

// This and the next two functions do not look at p.diagnosis and do not halt; called directly,
// they print their line even when diagnosis is switched off.
void qc_diag_no_memory(const QC_PARAMETERS& p) {
  Explainer(p).line("  Memory allocation error - no memory available.");
}

void qc_diag_cannot_open(const QC_PARAMETERS& p) {
  Explainer(p).line("  The file cannot be opened. Wrong file name or broken.");
}

void qc_diag_report_bug(const QC_PARAMETERS& p) {
  Explainer(p).line("  Something wrong. Please report the issue to the developers.");
}

// Prints the heading, then the explanation, then halts if the failure calls for it. With status 0
// or diagnosis switched off it returns at once without halting, so callers still have to act on
// the status themselves.
void qc_diagnosis(const QC_PARAMETERS& p, std::string_view step, int32_t status, bool warning) {
  if (status == 0 || !p.diagnosis) return;
  // A view into the caller's text, without trailing blanks, so that padded step names still match.
  const std::string_view name = rt::trim_right(step);
  const int32_t unit = (p.log_unit >= 0 && rt::unit_is_open(p.log_unit)) ? p.log_unit : -1;
  qc_message(">>> Diagnosis", p.screen, unit, 1);
  explain(p, name, status);
  // Missing parents don't stop the run, whatever `warning` and halt_on_warning say, so this test
  // must stay ahead of the halt.
  if (name == step_name::pedigree_check_missing) return;
  // The one other way to return after an explanation is warning true with halt_on_warning false.
  // An error halts regardless of halt_on_warning, and a warning halts when the user asked for it.
  if (!warning || p.halt_on_warning) {
    // Written before the stop so that the last line on screen and in the log shows the end was
    // deliberate.
    qc_message("Program halted.", p.screen, unit, 1, 1);
    rt::fatal_stop();
  }
}

}  // namespace orvex::qc
