// What the genomic option tests share: the marker input every parameter file
// starts with, and the lines the reader prints for it.
#pragma once

namespace orvex::genomic::testing {

inline constexpr const char* kInput = "OPTION SNP_file s\n";
inline constexpr const char* kHeader =
    "\n Options read from parameter file for genomic\n * SNP format: NAVORIN standard (text)\n"
    " * SNP file: s\n * SNP Xref file: s_XrefID\n";

}  // namespace orvex::genomic::testing
