// The genomic library's data for estimating Gamma, the relationship matrix of
// the metafounders, from genotypes: the genomic pedigree, the genotyped animals
// of the cross-reference file and the SNP text file read as reals.
#pragma once

#include <string_view>

namespace orvex::genomic {

inline constexpr std::string_view kGammaSetupTitle = "Setup of genotypes to estimate Gamma";
inline constexpr int kGammaSnpUnit = 5555;
inline constexpr int kGammaXrefUnit = 5556;

// Rewinds `pedigree_unit` (the open renumbered pedigree file) and reads it
// with GET_PED, loads the genotyped animals of XrefID and reads SNP_file into
// the genotype store (genotypes, or genotypes_t under transpose_markers) and
// creates allele_freq. SNP_file stays open on unit 5555 and XrefID on 5556.
// PLINK input and APY are not this entry's: it reads the SNP text file
// whatever those options say. Every fault prints its lines and stops.
void SETUP_GENOMIC_GAMMA(int first_argument, int pedigree_unit);

}  // namespace orvex::genomic
