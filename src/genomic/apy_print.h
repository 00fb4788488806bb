// Console printers of the APY routines: the report on an APY record (counts,
// the blocks of a small problem, exact block sums and averages) and the
// general matrix, vector and packed-genotype printers of their debug dumps.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "genomic/apy_structure.h"
#include "runtime/matrix_ref.h"

namespace orvex::genomic {

// The printers' format when the caller gives none; a caller's format is cut
// or blank-padded to kApyPrintFormatWidth characters.
inline constexpr std::string_view kApyDefaultPrintFormat = "(100ES12.4)";
inline constexpr int kApyPrintFormatWidth = 32;
// The blocks of a report are dumped only below this many genotyped animals.
inline constexpr int32_t kApyDumpLimit = 100;

// The optional title (trailing blanks removed), then one record per row of `a`
// under the format. A format that does not parse or suit reals stops with an
// "ERROR: " line.
void print_real_matrix_fmt(runtime::MatrixRef<const double> a, std::optional<std::string_view> title = {},
                           std::optional<std::string_view> format = {});
// The optional title, then the values: all in one output statement when
// `one_record` is true (an empty vector then gives one empty line), otherwise
// each value on its own line.
void print_real_vector_fmt(runtime::VectorRef<const double> v, std::optional<std::string_view> title = {},
                           std::optional<std::string_view> format = {}, std::optional<bool> one_record = {});
// The first n genotypes of 2-bit packed words (16 a word, lowest bits first;
// codes 0..3 stand for 5, 2, 0 and 1) as a blank and n digits; n is cut to
// what the words hold.
void print_packed_genotypes32(std::span<const int32_t> words, int32_t n);

// The counts of `apy`; its allocated blocks when nGen is below kApyDumpLimit;
// and, when Gpp, Gpy and Gyy are all present, the sums and averages of the
// five blocks of G (the non-core off-diagonal sum from sum_all_G). Only the
// lower triangle of Gpp is read for the sums.
void print_apy_statistics(const apy_structure& apy, std::optional<std::string_view> title = {});

}  // namespace orvex::genomic
