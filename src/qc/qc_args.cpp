// The option module: registration and help texts, the two option getters
// (command line and options script) and the option kernel that applies the
// options, in one fixed order, to the parameter record.
#include "qc/qc_args.h"

#include <algorithm>
#include <filesystem>
#include <initializer_list>
#include <system_error>

#ifdef _OPENMP
#include <omp.h>
#endif

#include "qc/qc_cmdline.h"
#include "qc/qc_features.h"
#include "qc/qc_messages.h"
#include "runtime/clock.h"
#include "runtime/format.h"
#include "runtime/stop.h"
#include "runtime/text.h"
#include "runtime/units.h"

namespace orvex::qc {

namespace rt = orvex::runtime;

namespace {

using orvex::runtime::kStdoutUnit;
// Value words of one option and comma items of one value word that are used.
constexpr size_t kMaxValues = 16;
// Words of one script line that are looked at.
constexpr size_t kMaxScriptWords = 50;

// One row of the option table: the word as it is registered and the coded help string whose layout
// is described above the table. Both pointers refer to string literals, so a row owns nothing and
// can live in a constexpr array.
struct RegisteredOption {
  // Handed unchanged to register_cmd_option as the option's name.
  const char* word;
  // For example "2 n:  call rate for markers; default=0.90" belongs to section 2, has the
  // placeholder "n" and is not on by default, while ">2:  ..." is the same section but for the
  // long help only.
  const char* help;
};

// The registered options with their help texts, in registration order. The
// first character of a help text is its help section (or ">" for the long
// help only, the section following); the text up to the first colon is the
// argument placeholder; a "*" after the colon marks an option on by default.
constexpr RegisteredOption kRegisteredOptions[] = {
    {"--snpfile", "1 mfile:  marker file"},
    {"--snpfile-header", "1 n:  skip first n lines as header"},
    {"--mapfile", "1 cfile:  read map file"},
    {"--maffile", "1 ffile:  read MAF file"},
    {"--pedfile", "1 pfile:  pedigree file"},
    {"--xrefid", "1 xfile:  XrefID file; assumed renumbered pedigree"},
    {"--statfile", "1 qfile:  read QC status from a file instead of computing"},
    {"--qc", "2 {items}:* quality control; see --long-help for details"},
    {"--crm", "2 n:  call rate for markers; default=0.90"},
    {"--cra", "2 n:  call rate for animals; default=0.90"},
    {"--maf", "2 n:  minimum allele frequency; default=0.05"},
    {"--hwe", "2 n:  check for Hardy-Weinberg equilibrium"},
    {"--trio", ">2:  Mendelian check with sire-dam-progeny combination"},
    {"--skip-marker-list", "2 file:  marker positions to be skipped (temporarily excluded) in QC"},
    {"--skip-animal-list", "2 file:  animal ID (same as pedigree if supplied) to be skipped in QC"},
    {"--exclude-marker-list", "2 file:  marker positions to be removed immediately"},
    {"--exclude-animal-list", "2 file:  animal ID to be removed immediately"},
    {"--remove-markers", "2 :* remove unqualified markers in subsequent QC steps"},
    {"--remove-animals", "2 :* remove unqualified animals in subsequent QC steps"},
    {"--check-parentage", "2 :  check Mendelian inconsistency; equivalent to --qc par"},
    {"--check-format", "2 :* check file format precisely"},
    {"--outcallrate", ">2:  save detailed call rate for markers and animals"},
    {"--number_parent_progeny_evaluations", ">2n:  minimum pair of parent-progeny conflicts"},
    {"--exclusion_threshold", ">2n:  error rate for parent-progeny in parentage"},
    {"--exclusion_threshold_snp", ">2n:  error rate for markers in parentage"},
    {"--outparent_progeny", ">2:  save all parent-progeny comparisons"},
    {"--out_snp_exclusion_error_rate", ">2:  save all Mendelian conflicts for markers"},
    {"--check-identity", "3 [file]:  check identical genotypes; compare within snpfile if no [file] specified"},
    {"--threshold-identity", "3 n:  criteria of identity = #matched/#compared excluding missing"},
    {"--random-markers-identity", "3 n:  use random n markers for identity checks"},
    {"--fixed-markers-identity", "3 file:  use a subset of markers in the file for identity checks"},
    {"--save-markers-identity", ">3:  save the randomly sampled markers used in identity checks"},
    {"--sex-chr", "4 n..:  sex chromosome ID(s)"},
    {"--skip-chr", "4 n..:  chromosome ID(s) to be skipped in QC"},
    {"--exclude-chr", "4 n..:  chromosome ID(s) to be removed immediately"},
    {"--ped-position", "5 a,s,d:  position of animal, sire, and dam ID; default=1,2,3"},
    {"--upg", "5 type:  definition of unknown parents groups (default=\"zero+negative\")"},
    {"--script", "7 file:  read options from the file; overwritten with command-line options"},
    {"--halt-on-warning", "7 :  stop on warning (default: keep going with minor issues)"},
    {"--dry-run", "7 :  show tasks to be performed; no computations"},
    {"--fastread", "7 :  read marker files quickly"},
    {"--marker-storage", "7 {type}:  format on memory storage; type={pack,int,real} default=pack"},
    {"--gzip-level", ">7:  gzip compression level"},
    {"--num-threads", "7 n:  number of threads used for OpenMP; default=1"},
    {"--save-log", "8 [file]:* save log file; default=orvex.log"},
    {"--save-status", "8 [file]:* save QC status; default=orvex.status"},
    {"--save-dot", "8 [file]:* save dot file to visualize pedigree loops; default=pfile+\".dot\""},
    {"--save-clean", "8 [suffix]:  save qualified files with the suffix; default=\"_clean\""},
    {"--cleanup-marker-flags", "8 n..:  flags for markers being removed from clean files; default=all"},
    {"--cleanup-animal-flags", "8 n..:  flags for animals being removed from clean files; default=all"},
    {"--debug n", ">9:  set debug level to n (default=0)"},
    {"--version", "9 :  show version"},
    {"--help", "9 :  show help"},
    {"--long-help", "9 :  show help, all options, and details"},
};

// Pairs a section character with its heading. The character has to match the one coded in the help
// texts, since qc_show_usage hands it to show_doc to pick the options of that section.
struct SectionTitle {
  char section;
  const char* title;
};
// The array order is the print order of the usage text. There is no entry for '6', and no help
// text uses it; an option given a section character that is missing here would have no heading to
// be printed under.
constexpr SectionTitle kSections[] = {
    {'1', " Source file specification"}, {'2', " Marker quality-control (QC) options"},
    {'3', " Genomic identity checks"},   {'4', " Marker options"},
    {'5', " Pedigree options"},          {'7', " Job control and performance options"},
    {'8', " File output options"},       {'9', " Miscellaneous options"},
};

// Option words of the option table, in the kernel's order of lookup.
const std::vector<std::string>& table_option_words() {
  // Built on the first call and kept for the rest of the run, so the returned reference stays
  // valid. A new alias in Kernel::run needs an entry here too, or the unknown-word warnings will
  // report it as ignored although it was applied.
  static const std::vector<std::string> words = {"--marker",
                                                 "--snpfile",
                                                 "--snpfile-header",
                                                 "--xrefid",
                                                 "--map",
                                                 "--mapfile",
                                                 "--chrinfo",
                                                 "--ffile",
                                                 "--maffile",
                                                 "--freqfile",
                                                 "--ped",
                                                 "--pedfile",
                                                 "--qcfile",
                                                 "--statfile",
                                                 "--statusfile",
                                                 "--qc",
                                                 "--no-qc",
                                                 "--crm",
                                                 "--callrate",
                                                 "--cra",
                                                 "--callrateanim",
                                                 "--maf",
                                                 "--minfreq",
                                                 "--hwe",
                                                 "--hwep",
                                                 "--trio",
                                                 "--no-trio",
                                                 "--duo",
                                                 "--bound-h2gc",
                                                 "--exclude-marker-list",
                                                 "--exclude-animal-list",
                                                 "--skip-marker-list",
                                                 "--skip-animal-list",
                                                 "--remove-markers",
                                                 "--no-remove-markers",
                                                 "--remove-animals",
                                                 "--no-remove-animals",
                                                 "--check-identity",
                                                 "--threshold-identity",
                                                 "--num-markers-identity",
                                                 "--random-markers-identity",
                                                 "--subset-file-identity",
                                                 "--fixed-markers-identity",
                                                 "--save-markers-identity",
                                                 "--check-format",
                                                 "--no-check-format",
                                                 "--outcallrate",
                                                 "--number_parent_progeny_evaluations",
                                                 "--number-parent-progeny-evaluations",
                                                 "--exclusion_threshold",
                                                 "--exclusion-threshold",
                                                 "--exclusion_threshold_snp",
                                                 "--exclusion-threshold-snp",
                                                 "--outparent_progeny",
                                                 "--outparent-progeny",
                                                 "--out_snp_exclusion_error_rate",
                                                 "--out-snp-exclusion-error-rate",
                                                 "--sex-chr",
                                                 "--exclude-chr",
                                                 "--skip-chr",
                                                 "--halt-on-warning",
                                                 "--fastread",
                                                 "--marker-storage",
                                                 "--num-threads",
                                                 "--gzip-level",
                                                 "--ped-depth",
                                                 "--ped-position",
                                                 "--upg",
                                                 "--save-log",
                                                 "--no-save-log",
                                                 "--save-status",
                                                 "--no-save-status",
                                                 "--save-clean",
                                                 "--no-save-clean",
                                                 "--cleanup-marker-flags",
                                                 "--cleanup-animal-flags",
                                                 "--dry-run",
                                                 "--debug"};
  return words;
}

// Drops leading blanks only; tabs stay. The result is a view into the caller's characters, so it
// must not outlive the string it was made from.
std::string_view strip_leading(std::string_view s) {
  size_t b = 0;
  while (b < s.size() && s[b] == ' ') ++b;
  // When the whole text is blank, b equals s.size() and substr returns an empty view, which is
  // still a valid position.
  return s.substr(b);
}

// Tells whether a path exists, after cutting trailing blanks. It tests existence only: a directory
// passes as well, and whether the file can be read is not known until it is opened.
bool file_present(std::string_view name) {
  const std::string n(rt::trim_right(name));
  // A blank name counts as absent, so callers report it with their "not found" message.
  if (n.empty()) return false;
  // The error_code form of exists reports failures such as an unsearchable directory through ec
  // instead of throwing, and such a failure is treated as an absent file.
  std::error_code ec;
  return std::filesystem::exists(std::filesystem::path(n), ec) && !ec;
}

// The kernel's working state for one pass.
class Kernel {
 public:
  // Keeps a reference to the record, not a copy, so the record must outlive the kernel. Options
  // are written into it as they are found, on top of whatever an earlier pass left there.
  Kernel(QC_PARAMETERS& p, OptionGetter getter) : p_(p), getter_(getter) {}

  // Applies the options the getter can see and returns how many were applied.
  int32_t run();

 private:
  // Looks the option words up in order; true when one is present.
  bool lookup(std::initializer_list<const char*> names, bool with_numbers = false) {
    // The first alias that is present wins and the rest are not looked up. With both --crm and
    // --callrate given, only --crm takes effect, and found_ makes the messages show the spelling
    // that was used.
    for (const char* name : names) {
      // Each call overwrites count_ and words_, so values must be used before the next lookup.
      // numbers_ is refreshed only when with_numbers is set; after a plain lookup it may still
      // hold the numbers of an earlier option.
      getter_(name, count_, with_numbers ? &numbers_ : nullptr, &words_);
      // The count is -1 for an absent option, 0 for one given without values and otherwise the
      // number of value words. Zero therefore still means "present", which is what plain flags
      // rely on.
      if (count_ >= 0) {
        found_ = name;
        return true;
      }
    }
    return false;
  }
  // The count may exceed the 16 slots of words_, so loops over the value words must run to used()
  // and not to count_. With 20 values given, the first 16 are looked at.
  int32_t used() const { return std::min<int32_t>(count_, static_cast<int32_t>(kMaxValues)); }
  const std::string& word(size_t k) const { return words_[k]; }
  // The value word without trailing blanks, as an own copy that survives the next lookup.
  std::string value(size_t k) const { return std::string(rt::trim_right(words_[k])); }

  // Error for an option whose values are absent or unsuitable as a whole; the text starts with the
  // option word. Like bad and bad_keyword it does not return, so callers can go on without an else
  // branch, knowing the value was accepted.
  [[noreturn]] void missing(std::string_view text) const { qc_error_stop(found_ + " : " + std::string(text)); }
  // Error for one particular value: option word, value and reason, for example "--maf 0.7 :
  // invalid value or out of range; 0<maf<=0.5".
  [[noreturn]] void bad(std::string_view value_word, std::string_view text) const {
    qc_error_stop(found_ + " " + std::string(rt::trim_right(value_word)) + " : " + std::string(text));
  }
  // Same as bad but without the option word in front, so the message starts with the keyword that
  // was refused.
  [[noreturn]] void bad_keyword(std::string_view value_word, std::string_view text) const {
    qc_error_stop(std::string(rt::trim_right(value_word)) + " : " + std::string(text));
  }
  // Must follow a successful lookup and come before word(0) or number1() is used, because with a
  // count of 0 those slots hold nothing the user typed.
  void require_value(std::string_view missing_text) const {
    if (count_ == 0) missing(missing_text);
  }
  // Closes the handling of one option: echoes it and counts it. It is called after the checks, so
  // a refused value is not echoed as applied. Options that take a list pass echo_all to show each
  // used word instead of the first one only.
  void applied(bool echo_all = false) {
    const int32_t n = echo_all ? used() : 1;
    print_message_with_list(found_, n, words_);
    ++napplied_;
  }
  // Items of value word k split at blanks and commas.
  std::vector<std::string> items(size_t k) const {
    // The splitter fills slots that exist already, hence the vector is sized first and cut back to
    // the number of items found. The word "crm,maf" gives the two items "crm" and "maf".
    std::vector<std::string> out(kMaxValues);
    int32_t n = 0;
    qc_split_words(words_[k], n, out, ',');
    out.resize(static_cast<size_t>(n));
    return out;
  }
  // The first value as a number. It is meaningful only after a lookup made with with_numbers set.
  float number1() const { return numbers_[0]; }

  // Common path for options that name an input file: the name must be given and the file must
  // exist before the record is changed. flag, if not null, records that the file was supplied.
  void file_option(std::initializer_list<const char*> names, std::string_view missing_text,
                   std::string_view absent_text, std::string& field, bool* flag) {
    if (!lookup(names)) return;
    require_value(missing_text);
    if (!file_present(word(0))) bad(word(0), absent_text);
    field = value(0);
    if (flag) *flag = true;
    applied();
  }
  // Sets a switch to a fixed value and ignores any value words. A --x and --no-x pair is two calls
  // on the same field, so the one called later wins whatever order the user typed them in.
  void flag_option(const char* name, bool& field, bool v) {
    if (!lookup({name})) return;
    field = v;
    applied();
  }
  // A threshold read in single precision; `ok` decides the range.
  template <class Ok>
  bool threshold_option(std::initializer_list<const char*> names, std::string_view missing_text,
                        std::string_view range_text, Ok ok, double& field) {
    // The return value tells the caller that a value was stored, so it can switch on the related
    // check and then call applied(); this method does neither itself.
    if (!lookup(names, true)) return false;
    require_value(missing_text);
    const float v = number1();
    // The test is written as "not ok" so that a NaN, for which comparisons are false, is refused
    // together with values outside the range.
    if (!ok(v)) bad(word(0), range_text);
    // Widening keeps the single-precision rounding: 0.9 is stored as about 0.899999976, not as the
    // double nearest to 0.9. Comparisons against the field see that slightly smaller value.
    field = static_cast<double>(v);
    return true;
  }
  // An integer field given as a number: truncated toward zero.
  template <class Ok>
  bool truncated_option(std::initializer_list<const char*> names, std::string_view missing_text,
                        std::string_view range_text, Ok ok, int32_t& field) {
    // Works like threshold_option, with the value going through a float even though the field is
    // an integer. An input of 2.9 is stored as 2, and whole numbers are exact up to 16777216, the
    // limit of a float's 24-bit significand.
    if (!lookup(names, true)) return false;
    require_value(missing_text);
    const float v = number1();
    if (!ok(v)) bad(word(0), range_text);
    // Values beyond the 32-bit range are refused rather than wrapped.
    if (!(v < 2147483648.0f && v > -2147483649.0f)) bad(word(0), range_text);
    // The range test has to come first, since converting a float outside the int32_t range is
    // undefined behaviour in C++.
    field = static_cast<int32_t>(v);
    return true;
  }
  // Reads a list of chromosome numbers written with blanks, commas or both: "1,2 5" gives 1, 2 and
  // 5. Order and duplicates are kept as typed.
  void chromosome_list(const char* name, std::vector<int32_t>& list, int32_t& n) {
    if (!lookup({name})) return;
    require_value("No chromosome numbers supplied.");
    // Collected apart and moved in at the end, so the new list replaces the old one. A list on the
    // command line therefore overrides the script's list and does not extend it.
    std::vector<int32_t> values;
    for (int32_t k = 0; k < used(); ++k) {
      for (const std::string& item : items(static_cast<size_t>(k))) {
        int32_t c = 0;
        // The item decides, but the message shows the whole word it came from, so the user sees
        // the text as it was typed.
        if (!read_int4_word(item, c))
          bad(word(static_cast<size_t>(k)), "Invalid chromosome number. Integer value only.");
        values.push_back(c);
      }
    }
    list = std::move(values);
    // The separate count has to be kept equal to the list's size whenever the list changes.
    n = static_cast<int32_t>(list.size());
    applied(true);
  }
  // Turns a list of flag codes into an array of N switches, where -1 means selected and 0 not
  // selected. bound is only the text for the error message; the range check uses N, so the two
  // must be changed together.
  template <size_t N>
  void cleanup_flags(const char* name, std::array<int32_t, N>& flags, std::string_view bound) {
    if (!lookup({name})) return;
    require_value("No flags supplied.");
    // Clearing first makes the list a full replacement of the defaults or of an earlier pass, not
    // an addition to them.
    flags.fill(0);
    bool all = false;
    for (int32_t k = 0; k < used() && !all; ++k) {
      for (const std::string& item : items(static_cast<size_t>(k))) {
        // A prefix test, so a longer word that begins with "all" is accepted too. The break leaves
        // this word's items and the all flag ends the outer loop, which means that items after
        // "all" are neither read nor checked.
        if (item.starts_with("all")) {
          // "all" selects every flag code, whatever came before it.
          flags.fill(-1);
          all = true;
          break;
        }
        int32_t code = 0;
        if (!read_int4_word(item, code)) {
          bad(word(static_cast<size_t>(k)), "Invalid flag code. Integer values or \"all\" only.");
        }
        // This bound also protects the array index below, which is the code minus one.
        if (code < 1 || code > static_cast<int32_t>(N)) {
          bad(word(static_cast<size_t>(k)),
              "Invalid flag code. The value should be >=1 and <=" + std::string(bound));
        }
        // Codes are 1-based and slots 0-based: "1,3" sets flags[0] and flags[2] to -1 and leaves
        // the rest at 0. A repeated code has no further effect.
        flags[static_cast<size_t>(code - 1)] = -1;
      }
    }
    applied(true);
  }

  // Owned by the caller; the only state that passes from one kernel to the next.
  QC_PARAMETERS& p_;
  // Source of the options. The same kernel serves the script and the command line because both
  // getters follow the same count, numbers and words convention.
  OptionGetter getter_;
  // Count of the latest lookup; negative until an option has been found.
  int32_t count_ = -1;
  // Option word of the latest successful lookup, in the spelling the user chose; the error texts
  // and the echo are built from it.
  std::string found_;
  // Sized once to 16 slots. The getters store into existing slots and the script getter drops what
  // does not fit, so the vector must not be left empty.
  std::vector<std::string> words_ = std::vector<std::string>(kMaxValues);
  std::vector<float> numbers_ = std::vector<float>(kMaxValues, 0.0f);
  int32_t napplied_ = 0;
};

// Finds how many threads a parallel region gets by default; 1 when built without OpenMP.
int32_t default_thread_count() {
  int32_t n = 1;
#ifdef _OPENMP
#pragma omp parallel
  {
#pragma omp master
    // Asked inside a parallel region because outside of one omp_get_num_threads returns 1. Only
    // the master thread writes n, so the threads do not race on it.
    n = omp_get_num_threads();
  }
#endif
  return n;
}

// Looks up each option in the order written here, not in the order the user gave them. When two
// options touch the same field, the later block wins: --no-trio beats --trio in one pass. Several
// blocks depend on fields set by earlier ones, so moving a block can change results.
int32_t Kernel::run() {
  QC_PARAMETERS& p = p_;
  napplied_ = 0;

  // 1-7: input files.
  file_option({"--marker", "--snpfile"}, "No marker file supplied.", "Marker file not found.", p.snpfile,
              &p.lsnpfile);
  if (truncated_option(
          {"--snpfile-header"}, "No value supplied.", "invalid value or out of range; header<1",
          [](float v) { return v > 0.0f; }, p.snpfile_header)) {
    applied();
  }
  if (lookup({"--xrefid"})) {
    require_value("No XrefID file supplied.");
    if (!file_present(word(0))) bad(word(0), "XrefID file not found.");
    p.xrefid = value(0);
    p.lxrefid = true;
    // Supplying a cross-reference file also declares the pedigree to be integer-coded; there is no
    // separate option for that in this kernel.
    p.integer_pedigree = true;
    applied();
  }
  file_option({"--map", "--mapfile", "--chrinfo"}, "No map file supplied.", "Map file not found.", p.mapfile,
              &p.lmapfile);
  file_option({"--ffile", "--maffile", "--freqfile"}, "No maf file supplied.", "MAF file not found.", p.maffile,
              &p.lmaffile);
  file_option({"--ped", "--pedfile"}, "No pedigree file supplied.", "Pedigree file not found.", p.pedfile,
              &p.lpedfile);
  file_option({"--qcfile", "--statfile", "--statusfile"}, "No QC file supplied.", "QC file not found.",
              p.status_file, &p.lstatfile);

  // 8-9: quality-control items.
  if (lookup({"--qc"})) {
    require_value("No QC-items supplied.");
    // Naming items means "these and no others": the defaults of these six checks are dropped
    // before the list is read. "--qc crm,maf" thus leaves crm and maf on and cra, mono, hwe and
    // par off.
    p.lcrm = p.lcra = p.lmaf = p.lmono = p.lhwe = p.lpar = false;
    for (int32_t k = 0; k < used(); ++k) {
      for (const std::string& item : items(static_cast<size_t>(k))) {
        // Items add up, so repeats and overlaps do no harm. The two group words cover only part of
        // the checks: "all" sets crm, cra, maf, mono and hwe, whereas par and h2gc must be named
        // themselves. Matching is exact and case-sensitive.
        if (item == "crm") p.lcrm = true;
        else if (item == "cra") p.lcra = true;
        else if (item == "maf") p.lmaf = true;
        else if (item == "mono") p.lmono = true;
        else if (item == "hwe") p.lhwe = true;
        else if (item == "par") p.lpar = true;
        else if (item == "h2gc") p.lh2gc = true;
        else if (item == "halvo" || item == "halvotur") p.lcrm = p.lcra = p.lmaf = p.lmono = true;
        else if (item == "all") p.lcrm = p.lcra = p.lmaf = p.lmono = p.lhwe = true;
        else bad(item, "unknown QC item");
      }
    }
    applied(true);
  }
  // Comes after --qc and before the thresholds. Given with --qc it switches the items off again,
  // but "--no-qc --crm 0.95" ends with the call-rate check for markers on and the others off.
  if (lookup({"--no-qc"})) {
    p.lcrm = p.lcra = p.lmaf = p.lmono = p.lhwe = p.lpar = p.lh2gc = false;
    applied();
  }

  // 10-14: thresholds of the items.
  if (threshold_option(
          {"--crm", "--callrate"}, "No call rate supplied.", "invalid value or out of range; 0<crm<=1",
          [](float v) { return v > 0.0f && v <= 1.0f; }, p.crm_threshold)) {
    // Giving a threshold also requests its check, so "--qc maf --crm 0.95" runs both. This works
    // only because --qc, which clears the switches, has been handled already.
    p.lcrm = true;
    applied();
  }
  if (threshold_option(
          {"--cra", "--callrateanim"}, "No call rate supplied.", "invalid value or out of range; 0<cra<=1",
          [](float v) { return v > 0.0f && v <= 1.0f; }, p.cra_threshold)) {
    p.lcra = true;
    applied();
  }
  if (threshold_option(
          {"--maf", "--minfreq"}, "No value supplied.", "invalid value or out of range; 0<maf<=0.5",
          [](float v) { return v > 0.0f && v <= 0.5f; }, p.maf_threshold)) {
    p.lmaf = true;
    applied();
  }
  // --hwe and --hwep fill different fields but share the switch lhwe. Both may be given; neither
  // clears the other's value.
  if (threshold_option(
          {"--hwe"}, "No value supplied.", "invalid value or out of range; 0<hwe", [](float v) { return v > 0.0f; },
          p.hwe_threshold)) {
    p.lhwe = true;
    applied();
  }
  if (threshold_option(
          {"--hwep"}, "No value supplied.", "invalid value or out of range; 0<hwep<1.0",
          [](float v) { return v > 0.0f && v < 1.0f; }, p.hwe_pvalue)) {
    p.lhwe = true;
    applied();
  }

  // 15-17: trios or duos.
  flag_option("--trio", p.trio, true);
  flag_option("--no-trio", p.trio, false);
  flag_option("--duo", p.trio, false);

  // 18: heritabilities of the gene-content test.
  if (lookup({"--bound-h2gc"})) {
    require_value("No values supplied.");
    // Both values are reset, so with a single number given the second one stays 0.0 and nothing is
    // left from an earlier pass.
    p.bound_h2gc = {0.0, 0.0};
    int accepted = 0;
    // The values may come as one word or several: "0.1,0.4" and "0.1 0.4" both store 0.1 and 0.4.
    // Reading stops at the third accepted number.
    for (int32_t k = 0; k < used() && accepted < 3; ++k) {
      for (const std::string& item : items(static_cast<size_t>(k))) {
        float v = 0.0f;
        if (!read_real4_word(item, v)) bad(item, "invalid values for heritability");
        if (!(v > 0.0f && v < 1.0f)) bad(word(0), "invalid value or out of range; 0<h2gc<1.0");
        ++accepted;
        // A third number is still read and range-checked, but only the first two have a place in
        // the array.
        if (accepted <= 2) p.bound_h2gc[static_cast<size_t>(accepted - 1)] = static_cast<double>(v);
        if (accepted == 3) break;
      }
    }
    applied(true);
  }

  // 19-22: exclude and skip lists.
  file_option({"--exclude-marker-list"}, "No marker-list file supplied.", "Marker-list file not found.",
              p.exclude_marker_list, &p.lexclude_marker_list);
  file_option({"--exclude-animal-list"}, "No animal-list file supplied.", "Animal-list file not found.",
              p.exclude_animal_list, &p.lexclude_animal_list);
  if (lookup({"--skip-marker-list"})) {
    require_value("No marker-list file supplied.");
    if (!file_present(word(0))) bad(word(0), "Marker-list file not found.");
    p.lskip_marker_list = true;
    p.skip_marker_list = value(0);
    // One file cannot serve both purposes. The comparison is on the names as text, so two
    // spellings of the same path count as different. An exclude list taken from the script is seen
    // here as well, since it is already in the record.
    if (p.skip_marker_list == p.exclude_marker_list) {
      bad(p.skip_marker_list, "Same as the \"excluded marker\" file.");
    }
    applied();
  }
  if (lookup({"--skip-animal-list"})) {
    require_value("No animal-list file supplied.");
    if (!file_present(word(0))) bad(word(0), "Animal-list file not found.");
    p.lskip_animal_list = true;
    p.skip_animal_list = value(0);
    // Same rule as for the marker lists: the name must differ from that of the excluded animals.
    if (p.skip_animal_list == p.exclude_animal_list) {
      bad(p.skip_animal_list, "Same as the \"excluded animal\" file.");
    }
    applied();
  }

  // 23-26.
  flag_option("--remove-markers", p.remove_markers, true);
  flag_option("--no-remove-markers", p.remove_markers, false);
  flag_option("--remove-animals", p.remove_animals, true);
  flag_option("--no-remove-animals", p.remove_animals, false);

  // 27-31: identity check.
  if (lookup({"--check-identity"})) {
    // The file is optional. Without it snpfile_identity is left as it was and only the switch is
    // set; according to the help text the check then compares within the marker file.
    if (count_ > 0) {
      if (!file_present(word(0))) bad(word(0), "Marker file not found.");
      p.snpfile_identity = value(0);
    }
    p.check_identity = true;
    applied();
  }
  // Here both ends are accepted, so 1 can be given to demand full identity.
  if (threshold_option(
          {"--threshold-identity"}, "No value supplied.", "invalid value or out of range; 0<threshold<1",
          [](float v) { return v >= 0.0f && v <= 1.0f; }, p.threshold_identity)) {
    applied();
  }
  if (truncated_option(
          {"--num-markers-identity", "--random-markers-identity"}, "No value supplied.",
          "invalid value or out of range; 0<=N", [](float v) { return v > 0.0f; }, p.random_markers_identity)) {
    applied();
  }
  if (lookup({"--subset-file-identity", "--fixed-markers-identity"})) {
    require_value("No file name supplied.");
    if (!file_present(word(0))) bad(word(0), "Subset-marker file not found.");
    // The method is chosen by giving the file; the name and the method word have to be set
    // together.
    p.subset_method = "file";
    p.subset_file_id = value(0);
    applied();
  }
  flag_option("--save-markers-identity", p.save_markers_identity, true);

  // 32-39: format check and parentage reports.
  flag_option("--check-format", p.check_format, true);
  flag_option("--no-check-format", p.check_format, false);
  flag_option("--outcallrate", p.outcallrate, true);
  if (truncated_option(
          {"--number_parent_progeny_evaluations", "--number-parent-progeny-evaluations"}, "No value supplied.",
          "invalid value or out of range; 0<number_parent_progeny_evaluations", [](float v) { return v > 0.0f; },
          p.number_parent_progeny_evaluations)) {
    applied();
  }
  if (threshold_option(
          {"--exclusion_threshold", "--exclusion-threshold"}, "No value supplied.",
          "invalid value or out of range; 0<exclusion_threashold<1.0", [](float v) { return v > 0.0f && v < 1.0f; },
          p.exclusion_threshold)) {
    applied();
  }
  if (threshold_option(
          {"--exclusion_threshold_snp", "--exclusion-threshold-snp"}, "No value supplied.",
          "invalid value or out of range; 0<exclusion_threashold_snp<1.0",
          [](float v) { return v > 0.0f && v < 1.0f; }, p.exclusion_threshold_snp)) {
    applied();
  }
  if (lookup({"--outparent_progeny", "--outparent-progeny"})) {
    p.outparent_progeny = true;
    applied();
  }
  if (lookup({"--out_snp_exclusion_error_rate", "--out-snp-exclusion-error-rate"})) {
    p.out_snp_exclusion_error_rate = true;
    applied();
  }

  // 40-42: chromosome lists.
  chromosome_list("--sex-chr", p.sex_chr, p.nsex_chr);
  chromosome_list("--exclude-chr", p.exclude_chr, p.nexclude_chr);
  chromosome_list("--skip-chr", p.skip_chr, p.nskip_chr);

  // 43-48: run control.
  flag_option("--halt-on-warning", p.halt_on_warning, true);
  flag_option("--fastread", p.fastread, true);
  if (lookup({"--marker-storage"})) {
    require_value("No storage type specified.");
    const std::string v = value(0);
    // The user's short words are translated to the internal names "pack32", "int8" and "real64";
    // other parts of the program see only those.
    if (v == "pack") p.marker_storage = "pack32";
    else if (v == "int") p.marker_storage = "int8";
    else if (v == "real") p.marker_storage = "real64";
    else bad_keyword(word(0), "Illegal stotage type.");
    applied();
  }
  if (lookup({"--num-threads"})) {
    require_value("No threads supplied.");
    const std::string v = value(0);
    // "0" and words starting with "all" or "max" ask for the OpenMP default, which is worked out
    // at once, so the record holds a real count and not a marker value.
    if (v.starts_with("all") || v.starts_with("max") || v == "0") {
      p.num_threads = default_thread_count();
    } else if (!read_int4_word(word(0), p.num_threads)) {
      bad(word(0), "the number of threads invalid.");
    }
    applied();
  }
  if (lookup({"--gzip-level"})) {
    require_value("No level supplied.");
    int32_t level = 0;
    // The level goes through a local variable, so the record is changed only after the range 0 to
    // 9, both ends included, has been checked.
    if (!read_int4_word(word(0), level) || level < 0 || level > 9) bad(word(0), "the invalid level.");
    p.gzip_level = level;
    applied();
  }
  if (lookup({"--ped-depth"})) {
    require_value("No pedigree depth supplied.");
    const std::string v = value(0);
    // "all..." and "0" stand for no limit, expressed as the largest int32_t. Code that adds to
    // ped_depth would overflow with this value.
    if (v.starts_with("all") || v == "0") {
      p.ped_depth = 2147483647;
    } else if (!read_int4_word(word(0), p.ped_depth)) {
      bad(word(0), "Pedigree depth invalid.");
    }
    applied();
  }

  // 49-50: pedigree columns and unknown parents.
  if (lookup({"--ped-position"})) {
    require_value("No positions supplied.");
    // Counts the items across the value words, so "1,2,3", "1 2 3" and "1,2 3" mean the same:
    // animal, sire and dam columns in that order.
    int nitems = 0;
    for (int32_t k = 0; k < used(); ++k) {
      for (const std::string& item : items(static_cast<size_t>(k))) {
        int32_t pos = 0;
        if (!read_int4_word(item, pos)) bad(item, "invalid position specification.");
        // Items after the third must still be integers but are not stored.
        if (nitems < 3) p.ped_position[static_cast<size_t>(nitems)] = pos;
        ++nitems;
      }
    }
    // Fewer than three items stop the run, so a mix of new and old positions is never used.
    if (nitems < 3) missing("three positions must be specified.");
    // The three columns have to be distinct in pairs; "1,2,2" is refused because sire and dam
    // would be read from the same column.
    if (p.ped_position[0] == p.ped_position[1] || p.ped_position[0] == p.ped_position[2] ||
        p.ped_position[1] == p.ped_position[2]) {
      missing("all positions should be different.");
    }
    applied(true);
  }
  if (lookup({"--upg"})) {
    require_value("No UPG definition supplied.");
    // Only the first ten characters are kept, which turns the documented "zero+negative" into
    // "zero+negat". That is why the comparison below and code that reads upg must use the short
    // form.
    p.upg = std::string(rt::trim_right(std::string_view(word(0)).substr(0, 10)));
    if (p.upg != "zero" && p.upg != "zero+negat" && p.upg != "negative") {
      bad_keyword(word(0), "invalid keyword for UPG definition.");
    }
    applied();
  }

  // 51-56: output files. In a status-file run the status file named by
  // --statfile is the one read: the options that name the status file to
  // write leave it alone, so the earlier run's file is read and kept.
  if (lookup({"--save-log"})) {
    require_value("No name of log file supplied.");
    p.log_file = value(0);
    applied();
  }
  if (lookup({"--no-save-log"})) {
    // A negative unit means that no log is written: qc_print_message_with_list skips the log copy
    // for it.
    p.log_unit = -1;
    p.log_file.clear();
    applied();
  }
  if (lookup({"--save-status"})) {
    require_value("No name of status file supplied.");
    p.save_status = true;
    // lstatfile was settled by the input-file block above, or by the script pass, so this test
    // needs that block to come first.
    if (!p.lstatfile) p.status_file = value(0);
    applied();
  }
  if (lookup({"--save-dot"})) {
    // Without a name the graph keeps its fixed name.
    if (count_ > 0) p.dot_file = std::string(rt::trim(value(0)));
    applied();
  }
  // Placed after --save-status, so when both are given in one pass nothing is saved.
  if (lookup({"--no-save-status"})) {
    p.save_status = false;
    if (!p.lstatfile) p.status_file.clear();
    applied();
  }
  if (lookup({"--save-clean"})) {
    p.save_clean = true;
    if (count_ > 0) {
      // Blanks on both sides are cut because the suffix becomes part of file names. A suffix of
      // blanks only ends up empty and stops the run, since the clean files could then not be told
      // apart from their sources.
      const std::string suffix(rt::trim_right(strip_leading(word(0))));
      if (suffix.empty()) {
        qc_error_stop(found_ + " \"" + word(0) + "\" : empty suffix not allowed.");
      }
      p.clean_suffix = suffix;
    }
    applied();
  }
  // Turns saving off again but keeps the suffix, which has no effect while save_clean is false.
  flag_option("--no-save-clean", p.save_clean, false);

  // 57-58: flags removed from the clean files.
  cleanup_flags("--cleanup-marker-flags", p.cleanup_marker_flags, "10");
  cleanup_flags("--cleanup-animal-flags", p.cleanup_animal_flags, "4");

  // 59-60.
  if (lookup({"--dry-run"})) {
    p.dry_run = true;
    // A dry run writes no log, in the same way as --no-save-log, but the log file's name stays in
    // the record.
    p.log_unit = -1;
    applied();
  }
  if (lookup({"--debug"})) {
    require_value("No debug level supplied.");
    if (!read_int4_word(word(0), p.debug)) bad(word(0), "invalid debug level.");
    applied();
  }
  // The count is of applied options, with the aliases of one option counted once. The caller uses
  // it only to choose its messages.
  return napplied_;
}

// Compares the word, without surrounding blanks, with the full list. Only an exact match counts:
// abbreviations and other letter cases are unknown.
bool is_known_word(std::string_view w) {
  const std::string_view t = rt::trim_right(strip_leading(w));
  for (const std::string& k : qc_known_option_words()) {
    if (t == k) return true;
  }
  return false;
}

// Unknown words are only reported on standard output; the run goes on.
void warn_unknown(std::string_view w) {
  rt::write_line(kStdoutUnit, "Warning: unknown option " + std::string(rt::trim(w)) + " is ignored.");
}

// Option words on the command line that no option of the run knows, and
// words before the first option word, which are no option's values either
// (a mistyped "-snpfile", for instance).
void warn_unknown_command_line_words() {
  // Arguments are numbered from 1 to n. The kernel cannot find stray words itself, because it asks
  // for known options and never walks through the arguments.
  const int n = rt::command_argument_count();
  bool after_option = false;
  for (int i = 1; i <= n; ++i) {
    const std::string arg = rt::command_argument(i);
    const bool option_word = strip_leading(arg).starts_with("--");
    // With "-snpfile a.txt --maf 0.05" the first two words are reported and 0.05 is not, as it
    // follows an option word. With "--mafs 0.05" only --mafs is reported; a word after any option
    // word is taken to be a value.
    if ((option_word && !is_known_word(arg)) || (!option_word && !after_option)) warn_unknown(arg);
    after_option = after_option || option_word;
  }
}

// Lines of the script whose first word looks like an option word that no
// option of the run knows.
void warn_unknown_script_words(int32_t unit) {
  // The getter leaves the unit wherever its last search ended, so the scan has to start over. The
  // unit must still be open, which is why this runs before the script is closed.
  if (rt::rewind_unit(unit) != 0) return;
  std::string line;
  // One slot is enough, since only the first word of a line is examined. Lines that start with
  // something other than "--" pass without a warning and can serve as remarks.
  std::vector<std::string> first(1);
  while (rt::read_line(unit, line) == rt::kIostatOk) {
    int32_t n = 0;
    qc_split_words(line, n, first);
    if (n > 0 && first[0].starts_with("--") && !is_known_word(first[0])) warn_unknown(first[0]);
  }
}

void write_criterion(std::string_view label, std::string_view value) {
  rt::write_line(kStdoutUnit, std::string(label) + std::string(value));
}

}  // namespace

// The table words plus a few that are accepted but not listed there. Built once by the lambda; the
// reference stays valid for the whole run.
const std::vector<std::string>& qc_known_option_words() {
  static const std::vector<std::string> words = [] {
    std::vector<std::string> w = table_option_words();
    for (const char* extra :
         {"--help", "--long-help", "--version", "--script", "--save-dot", "--check-parentage"}) {
      w.emplace_back(extra);
    }
    return w;
  }();
  return words;
}

// Single shared state of the module. The script getter has a fixed signature with no room for a
// unit number, so it finds the open script here. As shared mutable state it is not meant for
// concurrent use.
QcArgsState& qc_args_state() {
  static QcArgsState state;
  return state;
}
// Puts the state back to its initial values. It does not close a script that is still open.
void reset_qc_args_state() { qc_args_state() = QcArgsState{}; }

// Positive while qc_process_command_line is reading a script, and set back to 0 afterwards.
int32_t qc_script_unit() { return qc_args_state().script_unit; }

// Has to run before qc_show_usage, which takes its number of options from the registered list and
// would print bare section titles otherwise.
void qc_register_options() {
  for (const RegisteredOption& o : kRegisteredOptions) register_cmd_option(o.word, o.help);
}

// Prints the short or the long help. For each section it goes through the registered options again
// and leaves the choice to show_doc, so a section shows its options in registration order.
void qc_show_usage(bool long_flag) {
  const int32_t w = long_flag ? 40 : 30;
  const int32_t nopt = static_cast<int32_t>(command_option_list().words.size());
  rt::write_line(kStdoutUnit, " usage: orvex [options]");
  rt::write_line(kStdoutUnit, "");
  rt::write_line(kStdoutUnit, " Options:");
  bool first = true;
  for (const SectionTitle& s : kSections) {
    if (!first) rt::write_line(kStdoutUnit, "");
    first = false;
    rt::write_line(kStdoutUnit, s.title);
    for (int32_t i = 0; i < nopt; ++i) show_doc(i, s.section, w, long_flag, 3);
  }
  if (long_flag) {
    rt::write_line(kStdoutUnit, "");
    rt::write_line(kStdoutUnit, " Quality control options: --qc {crm,maf,mono,hwe,cra,par,h2gc}");
    rt::write_line(kStdoutUnit, "    * crm     call rate for markers");
    rt::write_line(kStdoutUnit, "    * maf     minor allele frequency");
    rt::write_line(kStdoutUnit, "    * mono    monomorphic markers");
    rt::write_line(kStdoutUnit, "    * hwe     Hardy-Weinberg equilibrium");
    rt::write_line(kStdoutUnit, "    * cra     call rate for animals");
    rt::write_line(kStdoutUnit, "    * par     parentage (Mendelian inconsistency) for markers and animals");
  }
  rt::write_line(kStdoutUnit, "");
  rt::write_line(kStdoutUnit,
                 "  * Set by default. Turn off the option by putting --no- as a prefix instead of --.");
  rt::write_line(kStdoutUnit, "    For example, use --no-check-format to avoid checks for the file format.");
  if (long_flag) {
    // The defaults of a fresh record, not the options of this run.
    const QC_PARAMETERS d;
    rt::write_line(kStdoutUnit, "");
    rt::write_line(kStdoutUnit, " Default criteria/threshold for quality control:");
    write_criterion("    crm        call rate for markers:       ", rt::fmt("(F10.3)", d.crm_threshold));
    write_criterion("    maf        minor allele frequency:      ", rt::fmt("(F10.3)", d.maf_threshold));
    write_criterion("    mono       monomorphic markers:         ", "    0 or 1");
    write_criterion("    hwe        Hardy-Weinberg deviations    ", "");
    write_criterion("               abs(observed -  expected heterozygotes): ",
                    rt::fmt("(F10.3)", d.hwe_threshold));
    write_criterion("    cra        call rate for animals:       ", rt::fmt("(F10.3)", d.cra_threshold));
    write_criterion("    par        parentage for markers and animals", "");
    write_criterion("               # of markers needed:         ",
                    rt::fmt("(I10)", d.number_parent_progeny_evaluations));
    write_criterion("               error rate for animals:      ", rt::fmt("(F10.3)", d.exclusion_threshold));
    write_criterion("               error rate for markers:      ", rt::fmt("(F10.3)", d.exclusion_threshold_snp));
    write_criterion("    identity of genotypes:                  ", rt::fmt("(F10.3)", d.threshold_identity));
  }
}

// Answers --version: reports which optional features this build has.
void qc_show_features() {
  bool available = false;
  std::string version;
  // Fills both arguments; version is used only when available comes back true.
  qc_zlib_version(available, version);
  if (available) {
    rt::write_line(kStdoutUnit, " Supporting zlib version " + version);
  } else {
    rt::write_line(kStdoutUnit, " No zlib functions available.");
  }
  if (qc_openmp_supported()) {
    rt::write_line(kStdoutUnit, " Supporting multithreading with OpenMP.");
  } else {
    rt::write_line(kStdoutUnit, " No multithreading available.");
  }
}

// Writes the message to the given unit, if there is one, and then through the call without a unit.
// A negative unit means no log.
void qc_print_message_with_list(std::string_view message, int32_t n, const std::vector<std::string>& list,
                                int32_t unit) {
  if (unit >= 0) print_message_with_list(message, n, list, unit);
  print_message_with_list(message, n, list);
}

void qc_noop(QC_PARAMETERS&) {}

// One complete pass over one option source. A fresh kernel is made each time, so no words or
// counts leak from the script pass into the command-line pass; the results meet only in p.
void QC_GET_CMDARG_KERNEL(QC_PARAMETERS& p, OptionGetter getter, int32_t& napplied) {
  Kernel k(p, getter);
  napplied = k.run();
}

// Finds an option in the script by reading the file from its start on each call, so the order of
// the script's lines does not matter. If an option appears on several lines, the first one counts
// and later ones are not seen.
void qc_script_option_getter(std::string_view option, int32_t& count, std::vector<float>* numbers,
                             std::vector<std::string>* words) {
  // The outputs are cleared first, so an absent option, or a script with fewer values than last
  // time, does not leave old words behind.
  if (words) std::fill(words->begin(), words->end(), std::string());
  if (numbers) std::fill(numbers->begin(), numbers->end(), 0.0f);
  count = -1;
  // With no open script, or one that cannot be rewound, the option is reported as absent, not as
  // an error.
  if (qc_args_state().script_unit <= 0 || rt::rewind_unit(qc_args_state().script_unit) != 0) return;
  const std::string_view wanted = rt::trim_right(strip_leading(option));
  std::string line;
  std::vector<std::string> line_words(kMaxScriptWords);
  while (rt::read_line(qc_args_state().script_unit, line) == rt::kIostatOk) {
    int32_t m = 0;
    qc_split_words(line, m, line_words);
    // The first word must equal the option exactly. An option word further along a line is treated
    // as a value, so each option needs its own line.
    if (m < 1 || line_words[0] != wanted) continue;
    // The option word itself is not counted: "--maf 0.01" has two words and gives count 1,
    // words[0] = "0.01" and numbers[0] = 0.01.
    count = m - 1;
    for (int32_t k = 1; k < m; ++k) {
      const size_t i = static_cast<size_t>(k - 1);
      // Values beyond the caller's vector are dropped while count keeps the full number, which is
      // why callers limit their loops.
      if (words && i < words->size()) {
        (*words)[i] = line_words[static_cast<size_t>(k)];
        // Numbers are made from the stored words, so they are filled only when words is given too.
        // A word that is not a number becomes 0, which a range such as 0<maf<=0.5 then refuses.
        if (numbers && i < numbers->size()) {
          float v = 0.0f;
          (*numbers)[i] = read_real4_word((*words)[i], v) ? v : 0.0f;
        }
      }
    }
    return;
  }
}

// Passes straight on to the command-line getter under this module's name, with the same count
// convention.
void qc_get_cmdarg_values(std::string_view option, int32_t& count, std::vector<float>* numbers,
                          std::vector<std::string>* words) {
  get_cmdarg_values(option, count, numbers, words);
}

// Tries several spellings in turn and keeps the result of the first one present. If none is, or
// the alias list is empty, count is negative on return.
void get_cmdarg_first_alias(const std::vector<std::string>& aliases, int32_t& count, std::vector<float>* numbers,
                            std::vector<std::string>* words) {
  count = -1;
  // With nowhere to put values the search is skipped and the option is reported as absent.
  if (!numbers && !words) return;
  std::vector<std::string> scratch;
  for (const std::string& a : aliases) {
    // The getter reads numbers only together with words.
    if (!words) {
      // Gives the getter as many word slots as there are numbers wanted; the words themselves are
      // thrown away.
      scratch.assign(numbers->size(), std::string());
      get_cmdarg_values(a, count, numbers, &scratch);
    } else {
      get_cmdarg_values(a, count, numbers, words);
    }
    if (count >= 0) return;
  }
}

// Entry point for a run's options. The script is applied first and the command line second on the
// same record, so the command line overrides: "--maf 0.01" in the script and "--maf 0.05" as an
// argument leave 0.05.
void qc_process_command_line(QC_PARAMETERS& p) {
  int32_t count = -1;
  std::vector<std::string> words(kMaxValues);
  // The information options are answered before a script is opened or the record is touched, so
  // help is available even when the other arguments are wrong. With several given, --help goes
  // before --long-help and --version.
  get_cmdarg_values("--help", count, nullptr, &words);
  if (count >= 0) {
    qc_show_usage(false);
    rt::normal_stop();
  }
  get_cmdarg_values("--long-help", count, nullptr, &words);
  if (count >= 0) {
    qc_show_usage(true);
    rt::normal_stop();
  }
  get_cmdarg_values("--version", count, nullptr, &words);
  if (count >= 0) {
    qc_show_features();
    rt::normal_stop();
  }
  // The script can be named only on the command line. The kernel does not look --script up, so
  // such a line inside a script is not followed.
  get_cmdarg_values("--script", count, nullptr, &words);
  if (count == 0) qc_error_stop("--script : No script file supplied.");
  if (count > 0) {
    const std::string name(rt::trim_right(words[0]));
    if (!file_present(name)) qc_error_stop("--script " + name + " : Script file not found.");
    // The unit has to be in the shared state before the kernel starts, because the script getter
    // reads it from there.
    qc_args_state().script_unit = qc_free_unit();
    const rt::OpenOptions o = rt::OpenOptions::old_for_reading(name);
    // A negative unit means none was free; the test comes first so that opening is not tried with
    // it. The state goes back to 0 before the stop, so it never names a unit that failed to open.
    if (qc_args_state().script_unit < 0 || rt::open_unit(qc_args_state().script_unit, o) != 0) {
      qc_args_state().script_unit = 0;
      qc_error_stop("--script " + name + " : Script file not opened correctly.");
    }
    rt::write_line(kStdoutUnit, "Options from the script file: " + name);
    int32_t n = 0;
    QC_GET_CMDARG_KERNEL(p, qc_script_option_getter, n);
    // Runs between the kernel pass and the close, as it reads the same unit once more.
    warn_unknown_script_words(qc_args_state().script_unit);
    if (n > 0) rt::write_line(kStdoutUnit, "The above options may be overwritten by the command-line options.");
    rt::close_unit(qc_args_state().script_unit);
    // Marks the script as gone; from here on the script getter reports each option as absent.
    qc_args_state().script_unit = 0;
  }
  rt::write_line(kStdoutUnit, "Options from the command-line:");
  int32_t n = 0;
  // Same kernel, other source. Options not given on the command line keep the value from the
  // script or the record's default.
  QC_GET_CMDARG_KERNEL(p, get_cmdarg_values, n);
  if (n <= 0) rt::write_line(kStdoutUnit, "    No options specified.");
  // Comes last, so the warnings follow the echo of the applied options. This check covers the
  // arguments only; the script's words were checked while it was open.
  warn_unknown_command_line_words();
}

}  // namespace orvex::qc
