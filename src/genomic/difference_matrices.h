// The differences G - A22 and Gi - A22i (in general s·(a·X + b·Y) of two
// dense matrices of one order) in the three storages of the library: dense
// square, packed upper triangle, and the hash matrix indexed by pedigree codes.
#pragma once

#include <optional>
#include <string_view>

#include "sparse/storage_types.h"

namespace orvex::genomic {

// Optional factors of a difference: scale s (1.0), weight a of X (1.0) and
// weight b of Y (-1.0, so that no factor gives X - Y).
struct DifferenceFactors {
  std::optional<double> s;
  std::optional<double> a;
  std::optional<double> b;
};

// R := s·(a·X + b·Y), every element (i, j); R takes the order of X.
void create_gma22_densem(const sparse::densem& X, const sparse::densem& Y, sparse::densem& R,
                         const DifferenceFactors& f = {});
// The same from the upper triangles of X and Y, into a packed triangle.
void create_gma22_dense_symm(const sparse::densem& X, const sparse::densem& Y, sparse::dense_symm& R,
                             const DifferenceFactors& f = {});
// The upper triangles' elements into an upper hash matrix at the animals'
// pedigree codes (the genotype store's GenId): each pair of codes is stored
// once, with the smaller code as row, so no pair is lost when the codes do
// not increase with the position. Fewer codes than the order, or a code
// below 1, stops the run.
void create_gma22_sparse_hashm(const sparse::densem& X, const sparse::densem& Y, sparse::sparse_hashm& R,
                               const DifferenceFactors& f = {});

namespace difference_msg {
inline constexpr std::string_view kStartDensem = "Calculating GmA22/GimA22i Matrix Densem storage";
inline constexpr std::string_view kStartDenseSymm = "Calculating GmA22/GimA22i Matrix Dense_symm storage";
inline constexpr std::string_view kStartHashm = "Calculating GmA22/GimA22i Matrix Sparse_hashm storage";
inline constexpr std::string_view kElapsed = "Calculating GmA22/GimA22i Matrix...elapsed time";
inline constexpr std::string_view kNotMatch = "Dimension of G(i) and A22(i) not match !!!! ";
inline constexpr std::string_view kOrderX = " G(i)   N=";
inline constexpr std::string_view kOrderY = " A22(i) N=";
inline constexpr std::string_view kFewCodes =
    "create_gma22_sparse_hashm: fewer pedigree codes of genotyped animals than the order:";
inline constexpr std::string_view kBadCode = "create_gma22_sparse_hashm: genotyped animal without a pedigree code:";
inline constexpr std::string_view kShortArray = "create_gma22: the array of a matrix is smaller than its order:";
}  // namespace difference_msg

}  // namespace orvex::genomic
