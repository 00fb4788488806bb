// Products of the pedigree relationship matrix A with vectors and blocks of
// columns by Colleau's method (A = T D T'): a backward and a forward pass over
// a parents-first sire/dam table, without ever forming A.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include "dense/matrix_ref.h"
#include "pedigree/subpedigree.h"
#include "runtime/big_alloc.h"

namespace orvex::pedigree {

// Conventions of every routine here: the sire/dam table holds 2 codes per
// animal (column k at ped[2(k-1)], ped[2(k-1)+1]); x, y, work and D hold the
// value of code k at [k-1]; F holds code k at [k] (F[0] = 0 for code 0);
// Gamma is g x g column-major. Each routine checks its sizes and parent codes
// while it passes over the table and returns a status instead of reading or
// writing outside its arrays: with kColleauBadSize nothing is written, with
// kColleauBadParent the outputs are zero over the range they would receive.
inline constexpr int kColleauOk = 0;
inline constexpr int kColleauBadSize = 1;    // an array shorter than the pedigree needs
inline constexpr int kColleauBadParent = 2;  // a parent code out of range, or not before its progeny

// Standard configuration: parents outside 1..n are unknown, but F of a group
// code above n still enters the Mendelian sampling variance. y[0..n-1] = (A x),
// entries beyond n untouched; n <= 0 does nothing.
int colleau_a_times_vector(int32_t n, PedigreeTable ped, std::span<const double> F, std::span<double> y,
                           std::span<const double> x, std::span<double> work);

// The same product with the sire and dam codes in two columns (code k at
// [k-1]), as a pedigree file's records keep them, so a caller needs no
// table of pairs; here every parent is 0 or a code before its progeny, and
// anything else gives kColleauBadParent. F must hold at least n values.
int colleau_a_times_vector_columns(int32_t n, std::span<const int32_t> sire, std::span<const int32_t> dam,
                                   std::span<const double> F, std::span<double> y, std::span<const double> x,
                                   std::span<double> work);

// Metafounders coded n+1..n+g (every parent in 1..n+g): y cleared over its whole
// length, then y[0..n+g-1] = A x over animals and metafounders.
int colleau_a_times_vector_mf(int32_t n, PedigreeTable ped, std::span<const double> F, std::span<double> y,
                              std::span<const double> x, std::span<double> work, std::span<const double> gamma,
                              int32_t g);

// Metafounders coded first, 1..g, animals g+1..N (N = columns of the table),
// each animal with two known parents. Scratch is allocated here.
int colleau_a_times_vector_mf_first(PedigreeTable ped, std::span<const double> F, std::span<double> y,
                                    std::span<const double> x, std::span<const double> gamma, int32_t g);

// Partial backward passes over the codes hi down to lo of v (v[k-1] = code k):
// with `c`, v(i) + c is passed on (the pass of a vector constant over the range);
// without, zero entries are skipped. The `_mf` forms pass to any parent code
// inside v, the others only to parents in 1..n.
int backward_pass_range_const_mf(PedigreeTable ped, int32_t lo, int32_t hi, double c, std::span<double> v);
int backward_pass_range_mf(PedigreeTable ped, int32_t lo, int32_t hi, std::span<double> v);
int backward_pass_range_const(int32_t n, PedigreeTable ped, int32_t lo, int32_t hi, double c, std::span<double> v);
int backward_pass_range(int32_t n, PedigreeTable ped, int32_t lo, int32_t hi, std::span<double> v);

// Mendelian sampling variances D[0..n-1] for the column routines: the
// standard form ((w - F(s)) - F(d))/4 with w = 2 + parents outside 1..n, or,
// with metafounders, 0.5 - (F(s) + F(d))/4.
int colleau_mendelian_variances(int32_t n, PedigreeTable ped, std::span<const double> F, std::span<double> D,
                                bool metafounders);
// The rules by name: the two above, and the standard form with F taken as 0
// at every parent outside 1..n (F is then read only at known parents).
enum class MendelianRule { standard, metafounders, unknown_parents_zero };
int colleau_mendelian_variances(int32_t n, PedigreeTable ped, std::span<const double> F, std::span<double> D,
                                MendelianRule rule);

// Column k (1..n+g) of A into y (y[0..n-1]; y[n..n+g-1] only when g >= 1),
// metafounders n+1..n+g related by Gamma. work: n+g scratch.
int colleau_a_column_mf(int32_t n, PedigreeTable ped, std::span<const double> D, int32_t k, std::span<double> y,
                        std::span<double> work, int32_t g, std::span<const double> gamma);
// The same in the standard configuration (parents outside 1..n unknown).
int colleau_a_column(int32_t n, PedigreeTable ped, std::span<const double> D, int32_t k, std::span<double> y,
                     std::span<double> work, int32_t g, std::span<const double> gamma);

// Blocks of vectors: X and Y hold vector c (0-based) of code k at
// [(k-1)*ld + c], ld >= ncol (0: ncol), so one animal's values are adjacent;
// the scratch W is compact, [(k-1)*ncol + c], at least (n+g)*ncol values.
// Columns of A for the codes list[0..ncol-1] into Y.
int colleau_a_columns_mf(int32_t n, PedigreeTable ped, std::span<const double> D, int32_t ncol,
                         std::span<const int32_t> list, std::span<double> Y, std::span<double> W,
                         std::span<const double> gamma, int32_t g, int64_t ld = 0);
// Y = A X for ncol vectors.
int colleau_a_times_matrix_mf(int32_t n, PedigreeTable ped, std::span<const double> D, int32_t ncol,
                              std::span<double> Y, std::span<const double> X, std::span<double> W,
                              std::span<const double> gamma, int32_t g, int64_t ld = 0);
// Y = A X (ld = ncol) with the vectors taken in blocks of 8 over `threads`
// threads (runtime::team_size: below 1 is one); each block is gathered into compact
// vectors whose passes stay in cache. The result equals colleau_a_times_matrix_mf
// to the bit, for any thread count.
int colleau_a_times_matrix_mf_parallel(int32_t n, PedigreeTable ped, std::span<const double> D, int32_t ncol,
                                       std::span<double> Y, std::span<const double> X,
                                       std::span<const double> gamma, int32_t g, int threads = 1);

// The part of a metafounder-form table (every parent an earlier animal or a
// code n+1..n+g) that columns of A at the codes of `cols` need when gathered
// at the codes of `rows`: their animals and all ancestors, kept in code
// order, so a pass over it does what a pass over the whole table does to
// them, in the same order. Codes 0 and above n in the lists bring no animal.
struct ColleauSubTable {
  int32_t n = 0;               // animals kept; code n+j is metafounder j
  std::vector<int32_t> table;  // their parents in the new codes
  std::vector<double> D;       // their Mendelian sampling variances
  std::vector<int32_t> code;   // new code of each old code 0..n+g (0: not kept)
};
// Fills `sub` from a table already checked (parents as above); false when
// every animal is kept, and then `sub` holds only the code map (the identity).
bool colleau_ancestor_table(int32_t n, PedigreeTable ped, std::span<const double> D, int32_t g,
                            std::span<const int32_t> cols, std::span<const int32_t> rows, ColleauSubTable& sub);

// Columns a pass of colleau_a_list_columns takes (8, 4, 2 or 1): the widest
// whose work arrays (animals x width values per thread) fit with those of the
// whole team and the table in the shared cache of `cache_bytes` (the private
// caches take the rest); 8 when even one column does not fit, where every pass goes
// to memory anyway and whole cache lines serve eight columns. The width
// changes no column's operations, only how many share a pass.
int32_t colleau_list_width(int64_t animals, int team, int64_t cache_bytes);

// Process-wide override of the pass width for tests and benchmarks: a width
// of 1, 2, 4 or 8 is taken as it is, 0 chooses by the machine's shared cache.
// The layout: 0 or 1 gives each thread its own work array and passes; 2 has
// the whole team work each pass in one shared array, a generation of the
// pedigree at a time (the same bits; kept for tests and benchmarks: on the
// benchmarks' herd pedigrees it was measured slower than the own arrays).
struct ColleauListState {
  int32_t width = 0;
  int32_t layout = 0;
};
ColleauListState& colleau_list_state();
void reset_colleau_list_state();

// Work room of colleau_a_list_columns that a caller making many calls (chunks
// or batches of columns) keeps for their length: the calls grow it as they
// need and leave it ready for the next; it is released with the object. A
// call given none makes and releases its own.
struct ColleauListRoom {
  std::vector<runtime::UnsetVector<double>> values;  // work arrays (one a thread, or one for the team)
  std::vector<std::vector<uint8_t>> marks;           // their reached marks, clear between calls
};

// Columns of A at the codes cols[0..nc-1], gathered at the codes
// rows[0..nr-1]: out(j, c) = A(rows[j], cols[c]) (out at least nr x nc). A
// code of 0 in either list gives zeros there; other list codes lie in 1..n+g.
// The table is the metafounder form of colleau_a_columns_mf (every parent an
// earlier animal or a code n+1..n+g related by gamma); the standard form maps
// its unknown parents to one extra code whose relationship is 0. The columns
// go up to eight to a pass (colleau_list_width), the passes handed out one at
// a time among exactly `threads` threads (a thread slowed by others on the
// machine takes fewer), each column with the same operations
// whatever its pass holds: the same bits on any team and any width. The passes run over the ancestors of both lists
// only (colleau_ancestor_table), with the bits of passes over the whole
// table. `label` names the region for the thread record.
// Returns a status as above; nothing is written unless it is kColleauOk.
// With a team of one, `after_block` (when given) is called after each pass
// with the number of columns finished, for progress reports. `room`, when
// given, is the caller's kept work room (the same bits with or without).
// `each_pass` (when given) is called on any team by the thread that finished
// out's columns first..first+count-1, once for each pass, at once: work on
// those columns then reads them from the cache, not from memory. Calls for
// different passes run at the same time on different threads.
int colleau_a_list_columns(int32_t n, PedigreeTable ped, std::span<const double> D, std::span<const int32_t> cols,
                           std::span<const int32_t> rows, std::span<const double> gamma, int32_t g,
                           dense::MatrixRef<double> out, int threads = 1, const char* label = "dense A22",
                           const std::function<void(int64_t)>& after_block = {}, ColleauListRoom* room = nullptr,
                           const std::function<void(int64_t first, int64_t count)>& each_pass = {});

}  // namespace orvex::pedigree
