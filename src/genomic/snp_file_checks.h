// The genomic library's SNP text file before it is read: every line checked
// (identifier, separator, genotype field), the first-marker column, the
// marker count and real values found, the read layouts built and printed;
// and the checks and recodes of the genotype codes of each line read.
//
// The check reads the file in byte ranges on several threads; what it finds
// and prints is what a pass over the lines in order finds: the first faulty
// line stops the run. A reader can ride along the same pass (SnpLineSink),
// so that a large file is read once for the check and the genotypes.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "runtime/matrix_ref.h"

namespace orvex::genomic {

// The only missing code the code checks accept.
inline constexpr int32_t missing_genotype_code = 5;

// Messages of the line checks and the code checks.
inline constexpr std::string_view kNoAnimalId = "Error: no animal ID found at line";
inline constexpr std::string_view kEmptyLineHint =
    "The file may contain an empty line. Chack the file and remove it.";
inline constexpr std::string_view kNoDelimiter = "Error: no delimiter spaces found at line";
inline constexpr std::string_view kTwoFields =
    "The file must contain 2 fields and they are separated with at least one space.";
inline constexpr std::string_view kNoTabs = "Tab character is not allowed as a separator. Replace it with a space.";
inline constexpr std::string_view kNoGenotypes = "Error: no genotypes found at line";
inline constexpr std::string_view kDotNotReal = "Error reading SNP file. \".\" was found but not real SNPs at line";
inline constexpr std::string_view kBadCodes = " Genotypes should only contain 0, 1, 2 and 5";

// The six read layouts of a SNP text file, texts of 50 characters.
struct SnpReadLayouts {
  std::string fmt_int;      // integer genotypes without the identifier
  std::string fmt_id_int;   // identifier and integer genotypes
  std::string fmt_id;       // identifier only
  std::string fmt_real;     // real genotypes without the identifier
  std::string fmt_id_real;  // identifier and real genotypes
  std::string fmt_id_2;     // identifier only, same text as fmt_id
};

// What one line shows under the checks. Columns are counted from 1 in the
// line buffer of maxsnp characters.
struct SnpLineShape {
  int32_t fault = 0;   // 0, or one of kLine* below
  int32_t column = 0;  // first-marker column p
  int32_t count = 0;   // marker count n (-1 when the field reaches the buffer's end)
  int32_t width = 0;   // real field width w (0 for integer lines)
  int32_t dot = 0;     // column of the first "." of the genotype field (real lines)
  bool real = false;
};
inline constexpr int32_t kLineNoId = 1;
inline constexpr int32_t kLineNoDelimiter = 2;
inline constexpr int32_t kLineNoGenotypes = 3;
inline constexpr int32_t kLineDotNotReal = 4;

// Measures one line (without its line end). `basic` applies the rules of
// the twin check: no identifier, separator or field checks, and the real
// test on the whole buffer.
SnpLineShape measure_snp_line(std::string_view line, int32_t maxsnp, bool basic = false);

// What a reading pass does with each checked data line. line() runs on the
// pass's thread `thread` (0 .. team-1), for the lines of one range in order,
// and returns 0 or a read fault (kRead* below); end_range() follows the last
// line of each range on the same thread; end_pass() follows the whole pass on
// the calling thread, before the run stops on anything the pass found.
class SnpLineSink {
 public:
  virtual ~SnpLineSink() = default;
  // Called once, before the pass, with the first line's shape and the team;
  // false: no line is handed.
  virtual bool start(const SnpLineShape& first, int team) = 0;
  virtual int line(int thread, int64_t line_number, std::string_view text) = 0;
  virtual void end_range(int /*thread*/) {}
  virtual void end_pass() {}
};
inline constexpr int kReadUnreadable = 1;  // a field the layout cannot read
inline constexpr int kReadShort = 2;       // the record ends inside the layout
inline constexpr int kReadBadCode = 3;     // a code outside 0, 1, 2, 5 after the recodes

// What a pass found: the data lines, the first faulty line of the checks and
// the first line a sink refused (0 when none), with its fault.
struct SnpPassResult {
  int64_t lines = 0;
  int64_t read_fault_line = 0;
  int read_fault = 0;
};

// check_snp_file_lines: checks every line of the file open on `unit` (after
// `skip` header lines), sets n, the column and width outputs and the store's
// real_genotypes, prints the CAUTION block for real values, and stops the
// run on the first faulty line; the unit is left rewound. `accept` (given)
// lets lines differ from the first in column and count. `threads`: the team
// of the pass (the library's thread count when 0). A sink, when given, reads
// the lines in the same pass; `result` receives what the pass saw.
void check_snp_file_lines(int unit, int32_t& n, int32_t* column = nullptr, int32_t* width = nullptr,
                          std::optional<int32_t> skip = std::nullopt, std::optional<bool> accept = std::nullopt,
                          int threads = 0, SnpLineSink* sink = nullptr, SnpPassResult* result = nullptr);
// The twin without the identifier, separator and field checks and with the
// short wrong-format report.
void check_snp_file_lines_basic(int unit, int32_t& n, int32_t* column = nullptr, int32_t* width = nullptr,
                                std::optional<int32_t> skip = std::nullopt,
                                std::optional<bool> accept = std::nullopt, int threads = 0);

// detect_snp_file_format: the layouts for first-marker column p and real
// width w (the real ones only when `real_layouts`), and the three summary
// lines with the store's n_snp. A count of -1 stops with the maxsnp message.
void detect_snp_file_format(int32_t p, SnpReadLayouts& layouts, int32_t w, bool real_layouts = true);
// The same with the marker count taken from `count` when given.
void detect_snp_file_format_count(int32_t p, SnpReadLayouts& layouts, int32_t w, bool real_layouts = true,
                                  std::optional<int32_t> count = std::nullopt);

// ---- genotype codes (vectors of any stride) -------------------------------------------------
// Stops with kBadCodes when an element is not 0, 1, 2 or 5.
void check_genotype_codes(runtime::VectorRef<const int32_t> codes);
// Elements that are 0, 1, 2 or 5.
int64_t count_valid_genotype_codes(runtime::VectorRef<const int32_t> codes);
// As check_genotype_codes; `missing` (given) receives the number of 5s.
void check_genotype_codes_count_missing(runtime::VectorRef<const int32_t> codes, int64_t* missing = nullptr);
void check_genotype_codes_i1_count_missing(runtime::VectorRef<const int8_t> codes, int64_t* missing = nullptr);
// Every 3 or 4 becomes 5, or 1.
void recode_3_4_to_missing(runtime::VectorRef<int32_t> codes);
void recode_3_4_to_heterozygous(runtime::VectorRef<int32_t> codes);
void recode_3_4_to_missing_i1(runtime::VectorRef<int8_t> codes);

// The first-line states of the two checks (saved column and count), for the
// process; each call starts its own afresh.
struct SnpLineCheckState {
  bool first_line = true;
  int32_t column = 0;
  int32_t count = 0;
  bool basic_first_line = true;
  int32_t basic_column = 0;
  int32_t basic_count = 0;
};
SnpLineCheckState& snp_line_check_state();
void reset_snp_line_check_state();

}  // namespace orvex::genomic
