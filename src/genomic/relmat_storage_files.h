// Relationship-matrix files of the packed-triangle (`dense_symm`, rows and
// columns are genotyped positions) and hash (`sparse_hashm`, rows and
// columns are pedigree codes) storages, in the older i j li lj value layout
// (text lines "(4i10,f20.12)" or binary records of four 32-bit integers and
// a double) or, for the writers, as whole text rows. Positions and codes
// meet through the genotype store's GenId and the genomic pedigree's
// genotype positions. Files are written whole or not at all; every refusal
// happens before a file is created.
#pragma once

#include <optional>
#include <string_view>

#include "sparse/storage_types.h"

namespace orvex::genomic {

// Writers. `file` empty stands for an absent name (refused). `mode`
// beginning with "int" writes one record per stored element; absent, whole
// text rows (binary refused); any other mode writes nothing (an absent file
// is created empty, an existing one is left as it is).
void print_relmat_dense_symm(const sparse::dense_symm& m, std::string_view file,
                             std::optional<std::string_view> mode = std::nullopt, bool binary = false);
void print_relmat_sparse_hashm(const sparse::sparse_hashm& m, std::string_view file,
                               std::optional<std::string_view> mode = std::nullopt, bool binary = false);
// The hash matrix as a `densem` over genotyped positions; upper storage is
// mirrored. A code without a genotyped position inside the order stops.
void hashm_to_densem_by_position(const sparse::sparse_hashm& hash, sparse::densem& dense);

// Readers: the matrix takes the order of the genotyped animals; each record's
// codes must be those of its positions. A record that cannot be read ends
// the reading. Repeated elements add up.
void read_gma22_dense_symm(sparse::dense_symm& m, std::string_view file, bool binary = false);
// A pair given with its larger code first is stored transposed.
void read_gma22_sparse_hashm(sparse::sparse_hashm& m, std::string_view file, bool binary = false);

// Messages beyond the shared ones of grm_files.h.
namespace relmat_msg {
inline constexpr std::string_view kNoPosition =
    "matrix file not written: pedigree code without a genotyped animal:";
inline constexpr std::string_view kNoPositionConvert =
    "hashm_to_densem_by_position: pedigree code without a genotyped animal:";
inline constexpr std::string_view kPositionOutside = "genotyped position outside the matrix of order";
inline constexpr std::string_view kCode = "code:";
inline constexpr std::string_view kFewCodes =
    "matrix file not written: fewer pedigree codes of genotyped animals than the order:";
inline constexpr std::string_view kRowsTooLarge =
    "matrix file not written: whole rows of the hash matrix need a dense matrix of order";
inline constexpr std::string_view kBytesAvailable = "bytes available:";
inline constexpr std::string_view kShortTriangle = "dense_symm holds fewer values than its order needs:";
}  // namespace relmat_msg

}  // namespace orvex::genomic
