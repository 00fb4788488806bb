// SNP map files: whether the first line is a header of column names, the
// number of marker lines, and two word utilities.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace orvex::genotypes {

inline constexpr std::string_view kMapHeaderWords[] = {"SNPID", "SNP_ID",   "NAME", "POS",
                                                       "BPPOS", "LOCATION", "CHR"};

// Status: 0 marker lines counted; 1 no marker line; -1 the file does not
// exist; -2 it cannot be opened.
int detect_map_header(std::string_view file, int32_t& marker_lines, bool& header);
// Blank-separated words (after replacing `separator`, when not 0, by blanks)
// into words[0..], each cut or padded to word_length; at most words.size()
// words; elements after the last word keep their contents.
void split_words(std::string_view line, int32_t& count, std::vector<std::string>& words, size_t word_length,
                 char separator = 0);
// Letters a-z in capitals within the text's length without trailing blanks.
std::string upper_case(std::string_view text);

}  // namespace orvex::genotypes
