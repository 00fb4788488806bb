// The one pedigree of the genomic library's pedigree-based computations: the
// table of animal, sire, dam and genotype index per code, and the inbreeding
// coefficients. It lives for the process.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "runtime/matrix_ref.h"

namespace orvex::genomic {

struct GenomicPedigree {
  // n rows by 4 columns, row k-1 for animal code k: animal code as read (0
  // when no record defines it), sire, dam, genotype index (position among the
  // genotyped animals from 1, 0 without genotypes).
  runtime::Matrix<int32_t> ped;
  std::vector<double> f;  // inbreeding of codes 0..n; f[0] = 0 stands for an unknown parent
  int32_t maxcode = 0;    // largest code read, groups included
  std::vector<std::string> origid;  // codes 0..maxcode, with original identifiers only
  std::vector<int32_t> yob;
  std::vector<int32_t> parent_role;
};
GenomicPedigree& genomic_pedigree();
void reset_genomic_pedigree();

}  // namespace orvex::genomic
