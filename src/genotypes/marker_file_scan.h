// Marker-file layout learnt from the first data line (identifier width,
// prefix width, markers, real-field width and precision), and the line checks
// that hold every line of a marker file against that layout. Plain and gzip
// files alike.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace orvex::genotypes {

// Layout of the first data line after `header_lines` lines; all zero when
// the line is unusable (no file, empty, nothing after the identifier, a
// control byte, real fields that cannot be measured). nlines, when given,
// receives the number of text lines of the file.
void scan_marker_file(std::string_view file, int32_t& id_width, int32_t& pw, int32_t& w, int32_t& d, int32_t& nm,
                      int64_t* nlines = nullptr, int32_t header_lines = 0);
// First-line pass: identifier width, prefix width, markers (length of the
// last token) and the points in the last token.
void scan_first_line(std::string_view file, int32_t& id_width, int32_t& pw, int32_t& nm, int32_t& points);
void scan_first_line_skip(std::string_view file, int32_t& id_width, int32_t& pw, int32_t& nm, int32_t& points,
                          int32_t header_lines);
void scan_first_line_counted(std::string_view file, int32_t& id_width, int32_t& pw, int32_t& nm, int32_t& points,
                             int64_t* nlines);
void scan_first_line_counted_skip(std::string_view file, int32_t& id_width, int32_t& pw, int32_t& nm,
                                  int32_t& points, int64_t* nlines, int32_t header_lines = 0);
// Second pass for real genotypes: field width w, precision d, markers = fields.
void scan_real_fields(std::string_view file, int32_t& id_width, int32_t& pw, int32_t& w, int32_t& d, int32_t& nm,
                      int64_t* nlines = nullptr, int32_t header_lines = 0);
// Raw measures of the current line of an open handle; total 0 marks it unusable.
void measure_first_line(int64_t handle, int32_t& lead, int32_t& id_length, int32_t& gap, int32_t& token_length,
                        int32_t& points, int32_t& total, int32_t& tokens);

// Line status of the line checks.
inline constexpr int kLineEof = -255;        // no line left; the end-of-file flag is set
inline constexpr int kLineShortPrefix = -1;  // the line ends inside the prefix
inline constexpr int kLineNoWord = 1;        // pw below 1, or a prefix of blanks only
inline constexpr int kLineNoBlank = 2;       // the prefix does not end with a blank
inline constexpr int kLineNoField = 3;       // no genotype byte left (end of data)
inline constexpr int kLineBadCode = 4;       // a genotype byte other than '0'..'5' (a short line included)
inline constexpr int kLineBadReal = 5;       // a real field without the real layout
inline constexpr int kLineTruncated = 6;     // the data ends inside the genotype field

// Reads and checks one line; every call consumes exactly one line. extra =
// non-blank bytes after the genotype field of a good line (a CR counts).
int gz_read_genotype_line(int64_t handle, int32_t pw, int32_t nm, int32_t& nwords, int32_t& extra, bool& eof);
int gz_read_real_genotype_line(int64_t handle, int32_t pw, int32_t w, int32_t d, int32_t nm, int32_t& nwords,
                               int32_t& extra, bool& eof);
inline int gz_read_genotype_line_fixed(int64_t handle, int32_t pw, int32_t w, int32_t d, int32_t nm,
                                       int32_t& nwords, int32_t& extra, bool& eof) {
  return gz_read_real_genotype_line(handle, pw, w, d, nm, nwords, extra, eof);
}

// Whole-file checks: -1 cannot open, else the status of the last failing
// line (0 when all pass); nlines counts every line read.
int check_marker_lines(std::string_view file, int32_t pw, int32_t nm, int64_t& nlines, int32_t header_lines = 0);
int check_marker_lines_skip(std::string_view file, int32_t pw, int32_t nm, int64_t& nlines, int32_t header_lines);
int check_real_marker_lines(std::string_view file, int32_t pw, int32_t w, int32_t d, int32_t nm, int64_t& nlines,
                            int32_t header_lines = 0);
int check_real_marker_lines_skip(std::string_view file, int32_t pw, int32_t w, int32_t d, int32_t nm,
                                 int64_t& nlines, int32_t header_lines);
bool check_marker_file(std::string_view file, int32_t pw, int32_t nm, int32_t header_lines = 0);
bool check_real_marker_file(std::string_view file, int32_t pw, int32_t w, int32_t d, int32_t nm,
                            int32_t header_lines = 0);

}  // namespace orvex::genotypes
