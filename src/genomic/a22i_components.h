// The inverse of the pedigree relationship matrix among genotyped animals held
// as components of the sparse A-inverse of their sub-pedigree:
//   A22-inverse = Ai22 - Ai21 inv(Ai11) Ai21'
// with Ai11 (non-genotyped animals and groups) kept only as its exported
// factor. The builder (Henderson's rules with unknown parent groups or
// metafounders), the products with vectors and blocks, and the scaling.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "dense/matrix_ref.h"
#include "pedigree/subpedigree.h"
#include "sparse/storage_types.h"

namespace orvex::genomic {

struct A22INV_COMPONENTS {
  int32_t n22 = 0;   // genotyped animals: order of Ai22, rows of Ai21, length of A22iD
  int32_t n11 = 0;   // non-genotyped animals of the sub-pedigree (groups not counted)
  int32_t nupg = 0;  // unknown parent groups or metafounders (0 when groups are removed)
  bool mf = false;
  double omega = 1.0;
  sparse::ija Ai11f;           // exported factor of Ai11, in the factor's order
  sparse::ija Ai11;            // order n11 + nupg, upper triangle
  sparse::ija Ai22;            // order n22, upper triangle
  sparse::ija Ai21;            // n22 rows, m = n11 + nupg columns, columns sorted in each row
  std::vector<int32_t> iperm;  // n11 + nupg entries: factor position of each block-1 position
  std::vector<double> A22iD;   // diagonal of the A22-inverse (filled on request elsewhere)
  double logdetAinv = 0.0;
  double logdetAi11 = 0.0;
};

// The components the genomic library uses, for the process's lifetime.
struct GenomicA22iComponents {
  sparse::ija Ai22;
  sparse::ija Ai21;
  sparse::ija Ai11f;
  std::vector<int32_t> iperm;
  std::vector<double> A22iD;
  // Non-genotyped animals the components hold: those of the pedigree, or of
  // the reduced pedigree a components file was built on.
  int32_t n11 = 0;
};
GenomicA22iComponents& genomic_a22i_components();
void reset_genomic_a22i_components();

// Optional arguments of the builders. gamma_inv (groups x groups, or empty) is
// added to the group block; with mf every parent code is an animal or a
// metafounder; with remove_upg group parents count as unknown parents.
struct A22iBuildOptions {
  bool mf = false;
  dense::MatrixRef<const double> gamma_inv;
  bool remove_upg = false;
  bool include_all = false;  // handed to the sub-pedigree extraction
  int verbosity = 0;
};

// Builds the components for the genotyped animals `list` (pedigree codes) of
// the table ped (codes n+1..n+g groups); F holds the inbreeding of codes
// 0..n+g. Faults in the input (groups without inbreeding, list codes outside
// the table or repeated, pedigree loops) print a message and stop.
void get_a22_inverse_components(std::span<const int32_t> list, pedigree::PedigreeTable ped,
                                std::span<const double> F, A22INV_COMPONENTS& a22ic,
                                const A22iBuildOptions& options = {});
// Builds the record from a filled sub-pedigree; its previous content is released first.
void compute_a22_inverse_components(const pedigree::SUBPEDIGREE& subp, A22INV_COMPONENTS& a22ic,
                                    const A22iBuildOptions& options = {});
// Creates h11, h21 (order nsub + groups) and h22 (order n22) and fills them by
// Henderson's rules over the combined positions `order`; adds the Gamma-inverse
// to the group block and its log-determinant to logdetAinv.
void compute_sparse_ainverse_blocks(int32_t n22, std::span<const int32_t> rped, std::span<const int32_t> order,
                                    std::span<const double> rf, sparse::sparse_hashm& h11,
                                    sparse::sparse_hashm& h22, sparse::sparse_hashm& h21, double& logdetAinv,
                                    const A22iBuildOptions& options = {});
// Henderson's rules alone into three hash matrices the caller created.
void compute_sparse_ainverse(int32_t n22, std::span<const int32_t> rped, std::span<const int32_t> order,
                             std::span<const double> rf, sparse::sparse_hashm& h11, sparse::sparse_hashm& h21,
                             sparse::sparse_hashm& h22, double& logdetAinv, bool mf, bool remove_upg);
// Converts the blocks, factorizes Ai11 through the sparse package interface and
// exports its factor; the hash matrices are emptied. With block 1 empty,
// Ai11, Ai21 and Ai11f are empty and logdetAi11 is 0.
void factorize_a22i_components(int32_t n22, int32_t n11, int32_t nupg, sparse::sparse_hashm& h11,
                               sparse::sparse_hashm& h21, sparse::sparse_hashm& h22, sparse::ija& Ai11,
                               sparse::ija& Ai21, sparse::ija& Ai22, sparse::ija& Ai11f,
                               std::vector<int32_t>& iperm, double& logdetAi11, int verbosity = 0);
// Labels the block conversion writes when a range is wrong.
struct A22iBlockLabels {
  std::string_view ai11, ai21, ai22;
};
inline constexpr A22iBlockLabels kA22iRecordLabels{"On conversion of Ai11", "On conversion of Ai21",
                                                   "On conversion of Ai22"};
// Ai11 = positions n22+1..n22+m of h11 and Ai21 = rows 1..n22 by those
// columns of h21 when block1, Ai22 = 1..n22 of h22 (each empty otherwise);
// with block1 the columns of Ai21 and Ai22 are sorted in each row. The hash
// matrices are left as they are.
void convert_a22i_blocks(int32_t n22, int32_t m, bool block1, const sparse::sparse_hashm& h11,
                         const sparse::sparse_hashm& h21, const sparse::sparse_hashm& h22, sparse::ija& Ai11,
                         sparse::ija& Ai21, sparse::ija& Ai22, const A22iBlockLabels& labels, int verbosity = 0);
// Orders and factorizes Ai11 through the sparse package interface (its
// message level given) and fills iperm from the factor's ordering; the
// interface keeps the factorization until its "reset".
void factorize_ai11(sparse::ija& Ai11, std::vector<int32_t>& iperm, int32_t message_level);
// Releases the arrays, counts 0, mf false, omega 1; log-determinants kept.
void free_a22i_components(A22INV_COMPONENTS& a22ic);

// ---- products ----
// The first part of the components that does not fit the others, or an empty
// view: Ai22 of order n22; and when m (Ai11f's order, or iperm's length when
// Ai11f is null) is above 0, Ai21 of n22 rows and m columns, iperm an ordering
// of 1..m and every row of Ai11f headed by its pivot. Nothing else is read when
// m is 0.
std::string_view a22i_components_misfit(const sparse::ija* Ai11f, const sparse::ija& Ai21, const sparse::ija& Ai22,
                                        std::span<const int32_t> iperm);

// y := beta y + alpha A22-inverse x (x, y of n22 entries). beta = 0 sets y
// without reading it. Components that do not fit together, or vectors of
// another length, print a message and stop.
void a22i_times_vector(double alpha, const sparse::ija& Ai11f, const sparse::ija& Ai21, const sparse::ija& Ai22,
                       std::span<const int32_t> iperm, std::span<const double> x, double beta, std::span<double> y);
void a22ic_times_vector(double alpha, const A22INV_COMPONENTS& a22ic, std::span<const double> x, double beta,
                        std::span<double> y);
// Y := beta Y + alpha A22-inverse X for the columns of X and Y (n22 rows each),
// on exactly `threads` threads; every column gets the operations of the vector
// form, so the result does not depend on the thread count.
void A22I_TIMES_MATRIX(double alpha, const sparse::ija& Ai11f, const sparse::ija& Ai21, const sparse::ija& Ai22,
                       std::span<const int32_t> iperm, dense::MatrixRef<const double> X, double beta,
                       dense::MatrixRef<double> Y, int threads = 1);
void A22IC_TIMES_MATRIX(double alpha, const A22INV_COMPONENTS& a22ic, dense::MatrixRef<const double> X, double beta,
                        dense::MatrixRef<double> Y, int threads = 1);
// y := y + alpha A22-inverse x (output first).
void a22i_times_vector_add(std::span<double> y, double alpha, const sparse::ija& Ai11f, const sparse::ija& Ai21,
                           const sparse::ija& Ai22, std::span<const int32_t> iperm, std::span<const double> x);
void a22ic_times_vector_add(std::span<double> y, double alpha, const A22INV_COMPONENTS& a22ic,
                            std::span<const double> x);
void a22i_times_matrix_add(dense::MatrixRef<double> Y, double alpha, const sparse::ija& Ai11f,
                           const sparse::ija& Ai21, const sparse::ija& Ai22, std::span<const int32_t> iperm,
                           dense::MatrixRef<const double> X, int threads = 1);
void a22ic_times_matrix_add(dense::MatrixRef<double> Y, double alpha, const A22INV_COMPONENTS& a22ic,
                            dense::MatrixRef<const double> X, int threads = 1);
// Every later product becomes w times the former one: Ai22 times w, Ai21 times
// sqrt(w), omega times w; A22iD and the factor are unchanged.
void scale_a22i_components(double w, A22INV_COMPONENTS& a22ic);

// Messages of the builder and the products.
inline constexpr std::string_view kA22iMissingInbreeding =
    "ERROR: get_a22_inverse_components: missing inbreeding coefficients for UPG";
inline constexpr std::string_view kA22iMissingInbreedingCompute =
    "ERROR: compute_a22_inverse_components: missing inbreeding coefficients for UPG";
inline constexpr std::string_view kA22iAddInbreeding = "       Add inb for UPGs, or remove UPGs from pedigree.";
inline constexpr std::string_view kA22iMfRemoveUpg =
    "ERROR: compute_a22_inverse_components: mf and remove_upg specified jointly";
inline constexpr std::string_view kA22iMfRemoveUpgHenderson =
    "ERROR: compute_sparse_ainverse() mf and remove_upg are jointly specified.";
inline constexpr std::string_view kA22iUnknownParentMf =
    "ERROR: compute_sparse_ainverse() unknown parent with metafounders";
inline constexpr std::string_view kA22iGammaSize =
    "ERROR: compute_sparse_ainverse_blocks: Gamma-inverse does not match the number of groups";
inline constexpr std::string_view kA22iBadList =
    "ERROR: get_a22_inverse_components: genotyped animal outside the pedigree or listed twice";
inline constexpr std::string_view kA22iLoop = "ERROR: get_a22_inverse_components: pedigree loop";
inline constexpr std::string_view kA22iMismatch = "ERROR: A22-inverse product: components or vectors do not fit";

}  // namespace orvex::genomic
