// Export text straight from the 2-bit packed copy of a whole-number store:
// every genotype spelled by a fixed-width text of its slot code, the four
// slots of a packed byte at once through a table. Writers of the exports
// read a column of 32-SNP words here instead of eight bytes of real per
// genotype.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "genomic/genotype_store.h"

namespace orvex::genomic {

// The texts of one export, `width` characters (1 to 4) per genotype.
struct PackedCodeText {
  int width = 0;
  // Text of each slot code: 00 missing, 01 genotype 2, 10 genotype 0, 11 genotype 1.
  std::array<std::array<char, 4>, 4> slot{};
  // The texts of the four slots of every byte, 4 * width characters each.
  std::vector<char> quad;
  // When set, a missing slot of SNP j (from 0) is spelled by the `width`
  // characters at missing_fill + width * j instead of slot[0].
  const char* missing_fill = nullptr;
};

// The table of an export from the texts of genotypes 0, 1, 2 and of a
// missing one, all of one width between 1 and 4.
PackedCodeText packed_code_text(std::string_view zero, std::string_view one, std::string_view two,
                                std::string_view missing);

// Slot masks (11 in each slot) of the SNPs `use` (from 0, ascending, below
// n_snp), one word per 32 SNPs.
std::vector<uint64_t> packed_keep_mask(std::span<const int32_t> use, int64_t n_snp);

// Writes the texts of the slots of `column` set in `keep`, words w0 to
// w1 - 1 (w1 at most the words of `keep`), in SNP order, from `out` on;
// returns the end. Exactly width characters per kept slot are written,
// nothing beyond them.
char* packed_line_text(const uint64_t* column, std::span<const uint64_t> keep, int64_t w0, int64_t w1,
                       const PackedCodeText& t, char* out);
// kept[w] = the kept slots of words 0 .. w - 1, w = 0 .. the words of `keep`.
std::vector<int64_t> packed_kept_before(std::span<const uint64_t> keep);

// called[i] = the genotypes of SNP i (from 0, i < pack.n_snp) that are not
// missing over every column of the copy, counted on a team of `team`.
void packed_called_counts(const ParentagePack& pack, std::vector<int64_t>& called, int team);

}  // namespace orvex::genomic
