// The map file: the quick check that finds a header line and counts the map
// lines, the reader of each marker's chromosome, and the sex-chromosome check
// that marks markers on sex chromosomes by negating their chromosome.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace orvex::qc {

// Header keywords among the first four words of the first line (SNPID, SNP_ID,
// NAME; POS, BPPOS, LOCATION; CHR) set the header flag and the columns.
// count: map lines without the header. Status 0; 1 no map lines; -2 a header
// without all three columns; -1 not opened.
void qc_genomic_check_map(std::string_view file, int32_t& count, bool& header, int32_t& chr_column,
                          int32_t& pos_column, int32_t& name_column, int32_t screen, int32_t& status,
                          int32_t log_unit = -1);

// Chromosome of every marker (chr.size() markers) from the word at chr_column;
// the position word must not hold a point. Status 0; the line of the first bad
// line; the number of markers when the file holds fewer map lines (an empty
// or header-only file included); -1 not opened. extra_columns (when given):
// some line holds more than three words.
void qc_genomic_read_map(std::string_view file, bool header, std::vector<int32_t>& chr, int32_t chr_column,
                         int32_t pos_column, int32_t screen, int32_t& status, int32_t log_unit = -1,
                         bool* extra_columns = nullptr);

// Negates the chromosome of every marker on a listed sex chromosome. Status
// 0, or the 1-based list position of the last code that no marker carries. A
// code listed again is not looked up a second time.
void qc_genomic_check_sex_chromosome(std::vector<int32_t>& chr, std::span<const int32_t> sex_chr, int32_t screen,
                                     int32_t& status, int32_t log_unit = -1);

}  // namespace orvex::qc
