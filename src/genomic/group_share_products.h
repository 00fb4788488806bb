// Unknown-parent-group shares of the genotyped animals (Q2: one row per listed
// animal, one column per group, group g = pedigree code n + g) and the products
// that carry the genomic block over to the groups: the APY G-inverse times a
// matrix, the A22-inverse applied through its sparse components, and
// GQ = alphaG Gi Q2 + alphaA A22-inverse Q2 with QGQ = Q2' GQ.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "dense/matrix_ref.h"
#include "genomic/apy_structure.h"
#include "pedigree/subpedigree.h"
#include "sparse/storage_types.h"

namespace orvex::genomic {

// Q2(i, g) = share of group g in list(i): half the sire's row plus half the
// dam's, a group parent passing its unit row. A listed code above n gives the
// unit row of its group, one below 1 a zero row. Q2 without columns is left
// untouched. With `parallel` true the rows are spread over `threads` threads
// (below 1: the caller's team); Q2 is the same on any team. A pedigree loop
// or a group beyond Q2's columns stops naming the animal or the code.
void CALCULATE_Q2(pedigree::PedigreeTable ped, std::span<const int32_t> list, dense::MatrixRef<double> Q2,
                  std::optional<bool> parallel = std::nullopt, int threads = 0);
// The same shares through the sub-pedigree of the listed animals (codes
// 1..n, each its own row), on the calling thread. Listed codes outside the
// animals, a pedigree loop, or a group beyond Q2's columns stop the run.
void subped_for_q2(pedigree::PedigreeTable ped, std::span<const int32_t> list, dense::MatrixRef<double> Q2);

// C := alpha [Gpp Gpy; Gpy' diag(Gyy)] T, the APY inverse held in `apy`,
// with T the rows of B put into APY order (row i = B's row iperm(i)) when
// `reorder`, else B itself. C's rows are in APY order. With `check` a missing
// Gpy stops with kApyGiNoGpy; blocks, counts or shapes that do not fit stop
// with kApyGiMisfit.
void ApyGi_times_Q(dense::MatrixRef<double> C, double alpha, const apy_structure& apy,
                   dense::MatrixRef<const double> B, std::optional<bool> reorder = std::nullopt,
                   std::optional<bool> check = std::nullopt);

// C := C + alpha A22-inverse Q through the components (one column at a time,
// the vector product's operations).
void a22ic_times_matrix_add(dense::MatrixRef<double> C, double alpha, const sparse::ija& Ai11f,
                            const sparse::ija& Ai21, const sparse::ija& Ai22, std::span<const int32_t> iperm,
                            dense::MatrixRef<const double> Q);
// Element (j, i) of the A22-inverse (1-based, both in 1..ng), from the given
// components or from the library's own; an index outside stops the run.
double get_a22inverse_element_from(int32_t i, int32_t j, const sparse::ija& Ai11f, const sparse::ija& Ai21,
                                   const sparse::ija& Ai22, std::span<const int32_t> iperm);
double get_a22inverse_element(int32_t i, int32_t j);

// The optional forms of apy_gi_products: dense Gi before the APY record,
// dense A22-inverse before the components (used only when all four are given).
struct GiProductForms {
  const sparse::densem* Gi = nullptr;
  const apy_structure* apy = nullptr;
  const sparse::densem* A22i = nullptr;
  const sparse::ija* Ai11f = nullptr;
  const sparse::ija* Ai21 = nullptr;
  const sparse::ija* Ai22 = nullptr;
  std::optional<std::span<const int32_t>> iperm = std::nullopt;
};

// GQ := alphaG Gi Q2 + alphaA A22-inverse Q2 (GQ first cleared unless `clear`
// is false; with no Gi form the caller's GQ stands for the Gi term) and
// QGQ := Q2' GQ. Rows follow the caller's order of genotyped animals: the APY
// term is put back from APY order. Print level above 0 with fewer than 10
// animals prints the labelled rows. Shapes that do not fit stop with
// kGiProductsMisfit.
void apy_gi_products(dense::MatrixRef<const double> Q2, dense::MatrixRef<double> GQ, dense::MatrixRef<double> QGQ,
                     double alphaG, double alphaA, const GiProductForms& forms = {},
                     std::optional<bool> clear = std::nullopt, std::optional<int32_t> print_level = std::nullopt);

inline constexpr std::string_view kApyGiNoGpy = "ERROR: ApyGi_times_Q() Gpy is not associated.";
inline constexpr std::string_view kApyGiMisfit = "ERROR: ApyGi_times_Q() APY blocks or matrices do not fit";
inline constexpr std::string_view kGiProductsMisfit = "ERROR: apy_gi_products: matrices do not fit";
inline constexpr std::string_view kSubpedQ2Loop = "ERROR: subped_for_q2: pedigree loop";
inline constexpr std::string_view kSubpedQ2BadCode = "ERROR: subped_for_q2: listed code outside the animals";
inline constexpr std::string_view kSubpedQ2GroupBeyond =
    "ERROR: subped_for_q2: group code outside the columns of Q2";
inline constexpr std::string_view kA22iElementIndex = "ERROR: get_a22inverse_element: index outside 1..ng";

}  // namespace orvex::genomic
