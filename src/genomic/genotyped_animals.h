// The genotyped animals of the cross-reference file: each line's pedigree code
// tied to its line (column 4 of the genomic pedigree), repetitions refused, and
// the lists of genotyped and non-genotyped animals in the genotype store. One
// loader serves the main set-up and the set-up for estimating Gamma; each
// keeps its own texts.
#pragma once

#include <cstdint>
#include <string_view>

namespace orvex::genomic {

inline constexpr std::string_view kXrefIdTooLarge =
    " ERROR: ID in XrefID is bigger than the number of animals in pedigree.";
// The main set-up's spelling of the second line, and the Gamma set-up's.
inline constexpr std::string_view kXrefIdInconststent = "        Inconststent ID between pedigree and XrefID.";
inline constexpr std::string_view kXrefIdInconsistent = "        Inconsistent ID between pedigree and XrefID.";
inline constexpr std::string_view kGenotypeRepeated = " Genotype repeated - level: ";
inline constexpr std::string_view kGenotypeRepeatedCount = " - # of genotypes: ";
inline constexpr std::string_view kGenotypedCount = " Number of Genotyped Animals: ";
inline constexpr std::string_view kDuplicatedGenotypes = "duplicated genotypes";
inline constexpr std::string_view kNonGenotypedCount = "number of non genotyped animals";

// Whose texts the loader prints.
enum class GenotypedLoader {
  main_setup,  // "Inconststent", no count of non-genotyped animals
  gamma_setup  // "Inconsistent", then the count of non-genotyped animals
};

// Reads the first integer of each record of the cross-reference file open on
// `xref_unit` (to its end or an unreadable record), counting n_genotyped up
// from its current value, and sets the genotype position (column 4) of each
// code of the genomic pedigree. A code outside 1..n (n pedigree animals) stops
// at its line with the two ID lines; repeated codes are each reported, and the
// run stops after the count with "duplicated genotypes". Then sets
// n_non_genotyped and creates GenId, NonGenId and GenFlag (all 0); with
// `make_lists` fills GenId and NonGenId by list_genotyped_animals.
void load_genotyped_animals(int xref_unit, GenotypedLoader caller, bool make_lists = true);

// GenId(position) = code for every genotyped code, NonGenId the others in
// ascending order, from column 4 of the genomic pedigree.
void list_genotyped_animals();

}  // namespace orvex::genomic
