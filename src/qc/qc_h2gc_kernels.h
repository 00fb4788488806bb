// The per-marker solves of the gene-content model: with one factorization of
// the mixed-model equations (mean plus the animals of the sub-pedigree), every
// marker's genotypes are the records, and the kernels return the mean, the
// residual variance and the additive variance of each marker.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "genotypes/genotype_matrix.h"
#include "genotypes/packed_code.h"
#include "sparse/storage_types.h"
#include "supernodal/sx2_factor.h"

namespace orvex::qc {

// Kernel statuses.
inline constexpr int kH2gcOk = 0;
inline constexpr int kH2gcBadLayout = -1;  // a layout letter the member does not take
inline constexpr int kH2gcBadSizes = -2;   // flags, codes, outputs or ordering shorter than the store needs
inline constexpr int kH2gcBadFactor = -3;  // factor order or its inverse ordering do not fit the equations
inline constexpr int kH2gcNoRoom = -4;     // the work storage of the block solves could not be allocated

// What every member shares: the model's records and the factorization.
// Flag vectors hold one value per item, non-zero meaning true. Equation 1 is
// the mean, equation k+1 the sub-pedigree animal k.
struct H2gcModel {
  std::span<const int32_t> marker_removed;  // one per marker
  std::span<const int32_t> animal_removed;  // one per genotyped animal (its length is N)
  std::span<const int32_t> pedigree_codes;  // one per genotyped animal; below 1: not in the pedigree
  std::span<const int32_t> newid;           // sub-pedigree number of pedigree animal k at [k-1]; 0 outside
  const sparse::ija* factor = nullptr;      // the exported factor of the equations (order q + 1)
  std::span<const int32_t> inv;             // inv[e-1]: position of equation e in the factor's order
  // In place of factor and inv: the supernodal factor of the equations, its
  // order (perm[k-1]: the equation at factor position k) and its form (LDL'
  // or Cholesky). The markers then go through its block solves, many at once.
  const supernodal::Sx2Factor* blocks = nullptr;
  std::span<const int32_t> blocks_perm;
  bool blocks_ldl = true;
};

// Equation (k + 1) of genotyped animal i (0-based), or 0 when the animal has no
// record in the model: removed, without a pedigree code, or outside the sub-pedigree.
int32_t qc_h2gc_equation(const H2gcModel& model, int64_t i);
// Number of genotyped animals with a record in the model.
int64_t qc_h2gc_record_count(const H2gcModel& model);

// Per-marker steps on one marker's genotype vector (one value per genotyped
// animal; 0, 1, 2 or a real dosage in [0, 2] are called, anything else is missing).
// Mean of the called genotypes of the animals not removed (with or without a
// pedigree code); 0 when there is none.
double qc_h2gc_mean_real64(std::span<const double> g, const H2gcModel& model);
double qc_h2gc_mean_int8(std::span<const int8_t> g, const H2gcModel& model);
// b (q + 1 values, equation order) := the records, missing genotypes replaced
// by the mean; b[0] = their sum.
void qc_h2gc_fill_rhs_real64(std::span<const double> g, const H2gcModel& model, double mean, std::span<double> b);
void qc_h2gc_fill_rhs_int8(std::span<const int8_t> g, const H2gcModel& model, double mean, std::span<double> b);
// Residual variance y'(y - 1 mu - Z a) / (c - 1) over the c records (undivided
// when c is 1) for the solution x (equation order).
double qc_h2gc_residual_variance_real64(std::span<const double> g, const H2gcModel& model, double mean,
                                        std::span<const double> x);
double qc_h2gc_residual_variance_int8(std::span<const int8_t> g, const H2gcModel& model, double mean,
                                      std::span<const double> x);

// Right-hand sides a sweep with the exported factor takes at a time: the
// whole block of 16 unless a benchmark fixes 2, 4 or 8 (anything else: 16).
// Fewer lanes keep a thread's rows in the caches but stream the factor more
// often; on a pedigree's equations none was faster. The choice changes no bit.
int64_t qc_h2gc_sweep_lanes();
void qc_h2gc_set_sweep_lanes(int lanes);

// The exported factor's dense top (its last rows, each reaching every later
// row) goes through one triangular solve for a panel of 256 markers at a
// time, in place of the sweep's row by row, when it has at least this many
// rows: 128 unless a test fixes another count (0: back to 128; below 0:
// never). The same values to rounding, and for any team.
inline constexpr int64_t kTopPanelRows = 128;
int64_t qc_h2gc_top_panel_rows();
void qc_h2gc_set_top_panel_rows(int64_t rows);

// The members, one per storage. Outputs mu, ve, va get one value per marker;
// a removed marker's entries are not written. `threads` below 2 runs on the
// calling thread; otherwise the markers are shared in contiguous blocks over
// that many threads, and the results do not depend on the count.
// Animals in rows ('N') or markers in rows ('T'), either case.
int QC_H2GC_KERNEL_REAL64(genotypes::MatrixRef<const double> store, char layout, double lambda,
                          const H2gcModel& model, std::span<double> mu, std::span<double> ve, std::span<double> va,
                          int threads = 1);
int QC_H2GC_KERNEL_INT8(genotypes::MatrixRef<const int8_t> store, char layout, double lambda,
                        const H2gcModel& model, std::span<double> mu, std::span<double> ve, std::span<double> va,
                        int threads = 1);
// Packed stores: one column of words per animal, layout 'T' only; the marker
// count is the length of marker_removed.
int QC_H2GC_KERNEL_32(genotypes::PackedView<const uint32_t> store, char layout, double lambda,
                      const H2gcModel& model, std::span<double> mu, std::span<double> ve, std::span<double> va,
                      int threads = 1);
int QC_H2GC_KERNEL_64(genotypes::PackedView<const uint64_t> store, char layout, double lambda,
                      const H2gcModel& model, std::span<double> mu, std::span<double> ve, std::span<double> va,
                      int threads = 1);

}  // namespace orvex::qc
