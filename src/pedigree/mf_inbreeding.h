// Inbreeding of renumbered pedigrees whose founders are metafounders related by
// a matrix Gamma (Meuwissen and Luo with the metafounder part, Colleau columns
// per sire, the hybrid parallel solver), and the reader of "inb_mf.txt".
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace orvex::pedigree {

// Layout shared by the methods: the table has g + n columns (2 codes each,
// column k at [2(k-1)]); codes 1..g are the metafounders (parents 0), g+1..g+n
// the animals, every parent 0, a metafounder or an earlier animal. Gamma is
// g x g column-major. F holds positions 0..g+n: F[j] = Gamma(j,j) - 1 for a
// metafounder, the inbreeding of an animal, F[0] = 0 on return.

inline constexpr std::string_view kInbMfFileName = "inb_mf.txt";

// Failure flags of the methods (0 is success).
inline constexpr int kMfBadTable = 1;  // a parent code out of range or not before its progeny
inline constexpr int kMfBadGamma = 2;  // Gamma too small, or a clearly negative pivot

// Lower Cholesky factor L (g x g column-major) of Gamma with L L' = Gamma; a
// pivot of magnitude below 1e-10 (a metafounder dependent on earlier ones)
// zeroes its column from the diagonal down. Returns 0, or kMfBadGamma for a
// pivot at or below -1e-10 (Gamma not positive semi-definite).
int gamma_cholesky_factor(std::span<const double> gamma, int32_t g, std::vector<double>& L);

// Inbreeding of animal i by tracing its ancestors; writes d[i]. The parents of
// every traced code are stored larger first. F[0] must be -1 while it runs;
// link and x (g+n+1 entries, by code) are zero on entry and on return; t is
// scratch of g values.
double ml_inbreeding_mf_animal(int32_t i, std::span<const int32_t> ped, std::span<const double> F, int32_t g,
                               std::span<const double> L, std::span<int32_t> link, std::span<double> x,
                               std::span<double> d, std::span<double> t);

// Meuwissen and Luo with metafounders; reorders each parent pair larger first.
void subped_inbreeding_ml_mf(int32_t n, std::span<int32_t> ped, std::span<double> F, std::span<const double> gamma,
                             int32_t g, int& status);

// Colleau's method, one relationship column per sire (cost: sires x (g+n)).
// lap, verbosity, threads and lapthr are accepted for a common signature.
void subped_inbreeding_colleau_mf(int32_t n, std::span<int32_t> ped, std::span<const int32_t> lap,
                                  std::span<double> F, std::span<const double> gamma, int32_t g, int& status,
                                  int verbosity = 0, int threads = 1, int lapthr = 8);

// The hybrid parallel solver with metafounders: codes with lap <= lapthr by the
// tabular rules, later generations by the tracing, in parallel within each
// generation. threads: runtime::team_size of it. Same bits for any thread count.
void hybrid_inbreeding_solver_metafounders(int32_t n, std::span<int32_t> ped, std::span<const int32_t> lap,
                                           std::span<double> F, std::span<const double> gamma, int32_t g,
                                           int& status, int verbosity = 0, int threads = 1, int lapthr = 8);

// Relationship between codes a and b of a metafounders-first table.
double tabular_relationship_mf(int32_t a, int32_t b, std::span<const int32_t> ped, int32_t g,
                               std::span<const double> gamma);

// Statuses of read_inb_mf_file.
inline constexpr int kInbFileOk = 0;
inline constexpr int kInbFileBadCode = 1;     // code below 0 or beyond the vector
inline constexpr int kInbFileBadValue = 2;    // value outside [-1, 1]
inline constexpr int kInbFileUnreadable = 3;  // a record that is not a code and a number
inline constexpr int kInbFileMissing = -1;    // the file cannot be opened

// Reads code/value records (a third item and anything after is skipped; blank
// lines are skipped) from an open unit into F[code]; stops at the first bad
// record with its status, keeping the values stored before it. The unit is
// rewound before and after.
void read_inb_mf_file(int unit, std::span<double> F, int& status);

}  // namespace orvex::pedigree
