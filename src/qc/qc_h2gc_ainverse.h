// The mixed-model equations of the gene-content test: the sub-pedigree of the
// genotyped animals with its inbreeding, the coefficient matrix (mean, record
// incidences and the relationship inverse scaled by the variance ratio)
// assembled in a hash matrix, its factorization through the sparse package
// interface, and the per-marker solves of the kernel of the store's storage.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "genotypes/genotype_matrix.h"
#include "genotypes/packed_code.h"
#include "pedigree/subpedigree.h"
#include "sparse/storage_types.h"

namespace orvex::qc {

// Statuses of qc_h2gc_factor_ainverse besides the kernel's.
inline constexpr int kH2gcNoRecords = 1;     // no genotyped animal has a record: nothing to factorize
inline constexpr int kH2gcPedigreeLoop = 2;  // the sub-pedigree cannot be ordered (its ancestry loops)

// The marker store handed to the kernel: exactly one of the views is set (a
// non-null data pointer); real64 wins over int8, int8 over pack32.
struct H2gcStore {
  genotypes::PackedView<const uint32_t> pack32;
  genotypes::MatrixRef<const int8_t> int8;
  genotypes::MatrixRef<const double> real64;
  char layout = 'N';
};

// What one pass returns besides the per-marker vectors.
struct H2gcPass {
  double logdet = 0.0;          // log|C|: sum of the logarithms of the non-zero pivots
  int32_t q = 0;                // animals of the sub-pedigree
  int64_t records = 0;          // genotyped animals with a record in the model
  double kernel_seconds = 0.0;  // time of the per-marker solves
  int64_t factor_entries = 0;   // off-diagonal entries of the exported factor
  int status = 0;               // inbreeding status, then the kernel's, or one of the above
};

// The list for the sub-pedigree: pedigree codes of the genotyped animals that
// are not removed and lie in 1..nped (nothing else is ever used as an index).
std::vector<int32_t> qc_h2gc_animal_list(std::span<const int32_t> pedigree_codes,
                                         std::span<const int32_t> animal_removed, int32_t nped);

// Sub-pedigree of the listed animals (unknown parent groups become unknown
// parents) and its inbreeding in rf. status: the inbreeding driver's, or
// kH2gcPedigreeLoop when the extraction meets a loop.
void qc_h2gc_subpedigree_inbreeding(std::span<const int32_t> list, pedigree::PedigreeTable ped,
                                    pedigree::SUBPEDIGREE& subp, int& status);

// Adds to h (order nsub + 1, created by the caller) the mean equation, one
// record per listed animal of the sub-pedigree (incidences on row 1 and the
// animal's diagonal) and, when lambda != 0, lambda times the relationship
// inverse of the sub-pedigree. Returns the number of records added.
int64_t qc_ainverse_to_hashm(std::span<const int32_t> list, std::span<const int32_t> newid,
                             std::span<const int32_t> rped, std::span<const double> rf, double lambda,
                             sparse::sparse_hashm& h);

// Adds lambda times the relationship inverse of the sire/dam table (2 x n')
// with animal k at equation offset + k. A parent code above n' is a group:
// unknown with groups_unknown, else an equation offset + code with
// F = inbreeding[code]. inbreeding holds positions 0 .. n' + groups.
void qc_ainverse_groups_to_hashm(std::span<const int32_t> ped, std::span<const double> inbreeding, double lambda,
                                 int32_t offset, bool groups_unknown, sparse::sparse_hashm& h);

// The package that factorizes a pass's equations and how the kernel solves
// with the factor.
enum class H2gcSolver {
  // The supernodal package orders and factorizes them (its orderings and
  // level-3 factorization are the faster ones on a pedigree's equations);
  // the kernel sweeps its exported factor.
  supernodal_export,
  // The classic package does, the kernel sweeping its exported factor.
  classic_export,
  // The supernodal package does, and the kernel solves the markers in
  // batches through its block solves: the same results within rounding, but
  // slower on the narrow supernodes of a pedigree's equations, so kept for
  // comparisons.
  supernodal_blocks,
};

// One pass of the test at variance ratio lambda: builds, factorizes and
// measures the equations, then fills mu, ve and va (one per marker) through
// the kernel of the store, with the package and solves `solver` names. The
// supernodal package takes only a positive ratio (positive definite
// equations); any other goes to the classic one. The choice never depends on
// the thread count. The scratch ordering file of the classic package is
// removed before the routine returns. With keep_ordering the package keeps
// its ordering and symbolic factorization for a next pass on equations of
// the same structure (a pass on another structure orders again); a pass
// without it resets the package and leaves the classic one selected when it
// ends.
H2gcPass qc_h2gc_factor_ainverse(pedigree::PedigreeTable ped, std::span<const int32_t> marker_removed,
                                 std::span<const int32_t> animal_removed, std::span<const int32_t> pedigree_codes,
                                 double lambda, std::span<double> mu, std::span<double> ve, std::span<double> va,
                                 const H2gcStore& store, int threads = 1, bool keep_ordering = false,
                                 H2gcSolver solver = H2gcSolver::supernodal_export);

}  // namespace orvex::qc
