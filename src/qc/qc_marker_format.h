// Marker-file container and format detection, the layout of one marker line
// (identifier width, leading columns, markers, integer or real genotypes) and
// the first-line checks of plain and gzip marker files, with the line-error
// texts that every marker-file check prints.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace orvex::qc {

// The seven values measured on a marker line.
struct MarkerLayout {
  int32_t line_length = 0;
  int32_t id_width = 0;
  int32_t leading_columns = 0;
  int32_t n_markers = 0;
  bool real_genotypes = false;
  int32_t genotype_width = 0;
  int32_t genotype_precision = 0;
};

// "* Checking the snp-file format"; container "gzip" or "plain", format
// "text"; status always 0.
void qc_genomic_genotype_file_format(std::string_view file, std::string& container, std::string& format,
                                     int32_t screen, int32_t& status, int32_t log_unit = -1);

// Layout of the first n characters of `line` (characters beyond the line read
// as blanks). Status 0, or 1 blank line, 2 no blank after the identifier, 3 no
// genotypes, 4 a character outside "0123456789.+-" in the genotype string,
// 5 real fields that break the real layout. line_length is not touched.
void qc_classify_genotype_text(int32_t n, std::string_view line, MarkerLayout& layout, int32_t& status);
// Older rule for lines of only an identifier and a genotype string (no
// leading-columns output; the identifier field reaches up to the genotypes).
void qc_classify_two_column_text(int32_t n, std::string_view line, MarkerLayout& layout, int32_t& status);

// First-line check of a plain marker file: 0, or -1 cannot open / no data
// line, -2 a non-printable byte, 1..5 layout errors, 6 longer than counted.
void qc_genomic_parse_text_quick(std::string_view file, MarkerLayout& layout, int32_t screen, int32_t& status,
                                 int32_t log_unit = -1, int32_t header_lines = 0);
// First-line check of a gzip marker file through the genotype-file scanner:
// 0, or 1 no layout found ("Invalid format").
void qc_genomic_parse_gzip_text_quick(std::string_view file, MarkerLayout& layout, int32_t screen, int32_t& status,
                                      int32_t log_unit = -1, int32_t header_lines = 0);

// The line-error text of a status followed by the line number.
std::string qc_line_error_text(int32_t status, int64_t line);
void qc_first_line_error(int64_t line, int32_t screen, int32_t log_unit, int32_t status);

// The byte-stream pass of the first-line check on its own: length of the
// first data line up to its CR or LF; status 0, -1 cannot open, -2 a byte
// below 31, 127 or above. cr_ended: the line ended with a carriage return.
void qc_count_first_line_chars(std::string_view file, int32_t& length, int32_t& status, bool* cr_ended = nullptr,
                               int32_t header_lines = 0);

// Internal pieces shared with the whole-file check.
namespace detail {
// Byte-stream measure of a raw first line: length up to the first CR, and
// whether a non-printable byte comes before it.
void measure_raw_line(std::string_view raw, int32_t& length, bool& non_printable, bool& cr_ended);
// Status of a data line read as a record of length + 1 characters: 6 when the
// character after `length` is not blank, else the layout analysis.
void classify_record(int32_t length, std::string_view line, MarkerLayout& layout, int32_t& status);
}  // namespace detail

}  // namespace orvex::qc
