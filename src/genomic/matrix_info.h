// The records of the relationship matrices the genomic library can build,
// read or save: file names, header tag, storage kind, title, method number
// and the make, read, save and test switches the options set.
#pragma once

#include <cstdint>
#include <string>

namespace orvex::genomic {

struct matrix_info {
  std::string name;      // file name of the matrix (100 characters, no trailing blanks)
  std::string tag;       // header tag of dense binary files, exactly 10 characters
  std::string origfile;  // file of the matrix with original identifiers
  std::string storage;   // "densem", "r8", "spa22i" or "apy_info"
  std::string title;     // text printed with the record
  int32_t which = 0;     // method number
  bool make = false;
  bool read = false;
  bool save = false;
  bool test = false;

  bool operator==(const matrix_info&) const = default;
};

// The eleven records, for the process's lifetime, in their static order.
struct GenomicMatrices {
  matrix_info T{"T", "TMATRIX   ", "T_Mat.txt", "r8", "T factor for ssGTBLUP", 1};
  matrix_info M_mat{"M_mat", "MMATMatrix", "M_Mat_Orig.txt", "densem", "M=A22i * (G-A22) * A22i", 1};
  matrix_info spA22i{"spA22i", "SPARSEA22I", "spA22i.txt", "spa22i", "Inv. Sp A22 Components", 0};
  matrix_info ApyGi{"ApyGi", "APYGINV   ", "ApyGi.txt", "apy_info", "Inv. Apy Genomic Matrix", 2};
  matrix_info ApyG{"ApyG", "APYG      ", "ApyG.txt", "apy_info", "Apy Genomic Matrix", 2};
  matrix_info GimA22i{"GimA22i", "GIMA22I   ", "GimA22i_Orig.txt", "densem", "Inv. Genomic - A22 Matrix", 0};
  matrix_info GmA22{"GmA22", "GMA22     ", "GmA22_Orig.txt", "densem", "Genomic - A22 Matrix", 0};
  matrix_info A22i{"A22i", "A22INVERSE", "A22i_Orig.txt", "densem", "Inv. Rel. Matrix A22", 9};
  matrix_info A22{"A22", "A22MATRIX ", "A22_Orig.txt", "densem", "Rel. Matrix A22", 3};
  matrix_info Gi{"Gi", "GINVERSE  ", "Gi_Orig.txt", "densem", "Inv. Genomic Matrix", 9};
  matrix_info G{"G", "GMATRIX   ", "G_Orig.txt", "densem", "Genomic Matrix", 1};

  bool operator==(const GenomicMatrices&) const = default;
};
GenomicMatrices& genomic_matrices_state();
// Back to the static initial records.
void reset_genomic_matrices_state();

}  // namespace orvex::genomic
