// A22, the pedigree relationships among genotyped animals, and its APY blocks
// (App, Apy and the diagonal of Ayy) from Colleau columns of A over the whole
// pedigree, on a team of threads, with the mean diagonal and off-diagonal
// elements of A22 on request. The unit-writing variants live in
// a22_block_units.h and share the column plan declared here.
//
// Pedigree tables: column k (code k) at ped[2(k-1)] (sire), ped[2(k-1)+1]
// (dam), n = ped.size() / 2; inbreeding holds code k at [k]; gamma is the
// metafounders' relationship matrix. Codes, positions and orders are 1-based
// as the callers hold them.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include "pedigree/colleau_products.h"
#include "runtime/matrix_ref.h"

namespace orvex::singlestep {

using pedigree::PedigreeTable;

// Column j of A into x[0..n-1] (and x[n..n+n_mf-1] with metafounders), y
// scratch of n + n_mf: standard configuration (parents outside 1..n unknown).
inline int colleau_a_times_columns_v2(int32_t n, PedigreeTable ped, std::span<const double> d, int32_t j,
                                      std::span<double> x, std::span<double> y, int32_t n_mf,
                                      std::span<const double> gamma) {
  return pedigree::colleau_a_column(n, ped, d, j, x, y, n_mf, gamma);
}
// The same with metafounders n+1..n+n_mf related by gamma (n_mf x n_mf).
inline int colleau_a_times_columns(int32_t n, PedigreeTable ped, std::span<const double> d, int32_t j,
                                   std::span<double> x, std::span<double> y, int32_t n_mf,
                                   std::span<const double> gamma) {
  return pedigree::colleau_a_column_mf(n, ped, d, j, x, y, n_mf, gamma);
}

// Mendelian sampling factors d[0..n-1]: standard (w - F(s) - F(m)) / 4, w = 2
// plus one per parent outside 1..n, F read at the codes as stored; with
// metafounders 1/2 - (F(s) + F(m)) / 4. Returns a pedigree::kColleau* status.
inline int compute_mendelian_variance(int32_t n, PedigreeTable ped, std::span<const double> inbreeding,
                                      bool metafounders, std::span<double> d) {
  return pedigree::colleau_mendelian_variances(n, ped, inbreeding, d, metafounders);
}

// Dense A22: a22(k, l) = A(genotyped_codes(k), genotyped_codes(l)), both
// triangles, the rest of a22 zero. status 0 done; 1 refused with nothing
// touched: inbreeding not longer than n + n_mf, gamma not square (or, with
// metafounders, not n_mf x n_mf), n_mf or n_gen negative, a code outside 1..n,
// a parent after its progeny or outside the inbreeding vector, a22 too small.
// The means are 0 where there is nothing to average. num_threads below 1 is 1;
// verbosity 0 silent, 1 configuration and thread lines, 2 also progress.
void COMPUTE_DENSE_A22_EX(int32_t n_gen, std::span<const int32_t> genotyped_codes, PedigreeTable ped,
                          std::span<const double> inbreeding, int32_t n_mf, runtime::MatrixRef<const double> gamma,
                          runtime::MatrixRef<double> a22, int32_t& status, double* mean_diag = nullptr,
                          double* mean_offdiag = nullptr, int32_t num_threads = 1, int32_t verbosity = 1);

// App (n_core x n_core), Apy (n_core x (n_gen - n_core)) and the diagonal of
// Ayy, rows and columns in APY order: APY position k holds the animal
// genotyped_codes(apy_order(k)). Refusals as above, also for n_core outside
// 0..n_gen and an apy_order that is not a permutation of 1..n_gen.
void COMPUTE_APYBLOCK_A22_EX(int32_t n_gen, int32_t n_core, std::span<const int32_t> apy_order,
                             std::span<const int32_t> genotyped_codes, PedigreeTable ped,
                             std::span<const double> inbreeding, int32_t n_mf,
                             runtime::MatrixRef<const double> gamma, runtime::MatrixRef<double> a22pp,
                             std::span<double> a22yy_diag, runtime::MatrixRef<double> a22py, int32_t& status,
                             double* mean_diag = nullptr, double* mean_offdiag = nullptr, int32_t num_threads = 1,
                             int32_t verbosity = 1);

// Texts of the column computations, as printed.
inline constexpr const char* kA22ConfigStandard = " configuration = standard";
inline constexpr const char* kA22ConfigMetafounders = " configuration = metafounders";
inline constexpr const char* kA22WithFiles = " with files";
inline constexpr const char* kA22Threads = " Number of threads = ";
inline constexpr const char* kA22BuildingAppApy = " Building App and Apy";
inline constexpr const char* kA22Statistics = " Computing remaining elements just for statistics";

// What the column routines hold once their inputs are accepted: the kernel's
// table (standard form: unknown parents become code n + 1, related by 0) cut
// to the rows' animals and their ancestors in code order (the same bits as
// the whole table, once for all batches), the Mendelian sampling factors and
// gamma, and the codes of the rows in the pedigree and in that table.
struct A22ColumnPlan {
  int32_t n = 0;
  int32_t g = 1;
  bool metafounders = false;
  std::vector<int32_t> table;
  std::vector<double> mendelian_variance;  // d(i) of each animal
  std::vector<double> gamma;
  std::vector<int32_t> codes;  // pedigree code of each row, in the routine's order
  std::vector<int32_t> rows;   // the same rows' codes in `table`
};

// Accepts the common inputs into `plan` (rows in genotyped order) or returns 1.
int plan_a22_columns(int32_t n_gen, std::span<const int32_t> genotyped_codes, PedigreeTable ped,
                     std::span<const double> inbreeding, int32_t n_mf, runtime::MatrixRef<const double> gamma,
                     A22ColumnPlan& plan);
// Reorders the plan's rows into APY order, or returns 1 when n_core is outside
// 0..n_gen or apy_order is not a permutation of 1..n_gen.
int plan_apy_order(int32_t n_gen, int32_t n_core, std::span<const int32_t> apy_order, A22ColumnPlan& plan);

// Columns done and the progress line (verbosity 2 or more), measured from the
// start of the column loops; the line comes from the calling thread between
// batches of columns.
struct ColumnProgress {
  bool report = false;
  double start = 0.0;
  double last = 0.0;
  int64_t done = 0;
};
ColumnProgress start_column_progress(int32_t verbosity);

// Per-column statistics: the diagonal element and the column sum minus it.
// The means add them in column order, so they do not depend on the team.
struct ColumnSums {
  std::vector<double> diag, off;
  explicit ColumnSums(int32_t n_gen) : diag(static_cast<size_t>(n_gen), 0.0), off(diag.size(), 0.0) {}
  // Column l (0-based, its diagonal at row l) of the rows in `col`.
  void add(int64_t l, const double* col, int64_t rows);
  void set_means(int32_t n_gen, double* mean_diag, double* mean_offdiag) const;
};

// Columns of A at the plan's rows for the positions first..first+count-1 of
// the plan's codes, in batches of at most `batch` columns computed on `team`
// threads; each batch (rows x columns) goes to `consume(first, count, view)` on
// the calling thread, in column order, then the progress is updated.
void a22_column_batches(const A22ColumnPlan& plan, int64_t first, int64_t count, int team, int64_t batch,
                        ColumnProgress& progress,
                        const std::function<void(int64_t, int64_t, runtime::MatrixRef<const double>)>& consume);
// A batch width for `rows` rows on `team` threads: whole blocks of eight per
// thread, the buffer kept to about 256 MB.
int64_t a22_batch_columns(int64_t rows, int team);

}  // namespace orvex::singlestep
