// The library's own builder takes its pedigree without groups, so Henderson's
// rules need no group block and no log-determinant; every element goes
// straight to the block its two positions select. The sparse package keeps
// the factorization of Ai11 until the diagonals and the debug checks are done.
#include "genomic/a22i_builder.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "genomic/a22i_components.h"
#include "genomic/a22i_diagonals.h"
#include "genomic/a22i_file.h"
#include "genomic/dense_a22_q2.h"
#include "genomic/genomic_inbreeding.h"
#include "genomic/genomic_options.h"
#include "genomic/genomic_pedigree.h"
#include "genomic/genomic_version.h"
#include "genomic/genotype_store.h"
#include "genomic/parents_first.h"
#include "model/relationship_inverse.h"
#include "pedigree/subpedigree.h"
#include "runtime/stop.h"
#include "runtime/units.h"
#include "runtime/whole_file.h"
#include "sparse/classic_products.h"
#include "sparse/hash_matrix.h"
#include "sparse/ija_factor_solve.h"
#include "sparse/sparse_interface.h"

namespace orvex::genomic {

namespace {

namespace rt = orvex::runtime;

// One dense inverse shared by the whole process. This builder only reads it, for the debug
// comparisons; it is filled and cleared through the two accessors further down.
DenseA22iState g_dense_a22i;

// Labels of this builder's block conversion (its own spelling).
constexpr A22iBlockLabels kBuilderLabels{"On convertion of Ai11", "On convertion of Ai21", "On convertion of Ai22"};

void line(std::string_view text) { rt::write_fmt(rt::kStdoutUnit, "(A)", text); }

// Closes the interval opened by the last genomic_timer_start, so every call needs a start before
// it.
void elapsed() {
  double s = 0.0;
  genomic_timer_stop("stop", &s);
  rt::write_fmt(rt::kStdoutUnit, "(A,F8.1)", kBuilderElapsed, s);
}

// The whole genomic pedigree as a working pedigree; the genotyped list from
// the genotype column (code r of genotyped index g at [g-1]).
void whole_pedigree(reduced_pedigree& w, int32_t n22) {
  const GenomicPedigree& gp = genomic_pedigree();
  const int32_t n = gp.n();
  w.n = n;
  w.ped = gp.ped;
  w.oldid.assign(static_cast<size_t>(n), 0);
  w.genid.assign(static_cast<size_t>(n22), 0);
  // Inbreeding is indexed by code, with element 0 standing for an unknown parent, hence one
  // element more than there are animals.
  w.f.assign(static_cast<size_t>(n) + 1, 0.0);
  for (int32_t r = 1; r <= n; ++r) {
    w.oldid[static_cast<size_t>(r - 1)] = gp.ped(r - 1, 0);
    // Position 0 means not genotyped. Any other value is used as an index into the list, so it is
    // checked first. A position that no animal claims stays 0 in the list and is stopped later by
    // genotyped_first_positions.
    const int32_t g = gp.genotype_position(r);
    if (g < 0 || g > n22)
      rt::stop_with_list("compute_a22i_components: genotype index outside 0 ..", n22, "; animal, index:", r, g);
    if (g > 0) w.genid[static_cast<size_t>(g - 1)] = r;
  }
}

// Picks the animals first and their inbreeding second, since the inbreeding routines work on the
// pedigree chosen here. Choices 1 and 2 both take the whole pedigree. An external file takes
// precedence over any computation.
void working_pedigree(int32_t whichA22, int32_t n22, reduced_pedigree& w) {
  const GenomicOptions& o = genomic_options_state();
  if (whichA22 <= 2) {
    whole_pedigree(w, n22);
  } else if (whichA22 == 3) {
    get_ancestors_genotyped(w);
  } else {
    get_ancestors_force(w);
  }
  if (o.read_external_inbreeding) {
    line("    Read external inbreeding coefficients");
    read_inbreeding_file(w, o.inbreeding_file);
  } else if (whichA22 <= 2) {
    inbreeding_parents_first(w.f);
  } else if (o.save_redped) {
    inbreeding_ml_function(w);
  } else {
    // Henderson's rules read a parent's inbreeding only; "redped.ped" lists
    // every animal's.
    inbreeding_ml_of_parents(w);
  }
  // The border between the blocks is placed at n22 everywhere below, so a list of another length
  // would send elements to the wrong block.
  if (w.genid.size() != static_cast<size_t>(n22))
    rt::stop_with_list("compute_a22i_components: genotyped animals of the working pedigree:",
                       static_cast<int64_t>(w.genid.size()), "expected:", n22);
}

// The dense A22-inverse when it is there with the order of the genotyped animals.
const runtime::Matrix<double>* dense_a22i(int32_t n22) {
  const runtime::Matrix<double>& d = g_dense_a22i.dense_A22i;
  // The matrix may be empty or left from another set of animals; a wrong order skips the
  // comparison with a note instead of stopping the run.
  if (d.rows() != n22 || d.cols() != n22) {
    rt::write_list(rt::kStdoutUnit, kBuilderNoDenseA22i);
    return nullptr;
  }
  return &d;
}

void compare_diagonals(std::span<const double> A22iD, int32_t n22) {
  const runtime::Matrix<double>* d = dense_a22i(n22);
  if (d == nullptr) return;
  double sum = 0.0, maxabs = 0.0, maxrel = 0.0;
  for (int32_t i = 0; i < n22; ++i) {
    const double diff = std::abs(A22iD[static_cast<size_t>(i)] - (*d)(i, i));
    sum += diff;
    maxabs = std::max(maxabs, diff);
    // The relative difference is taken against the dense diagonal, which serves as the reference.
    maxrel = std::max(maxrel, diff / (*d)(i, i));
  }
  rt::write_fmt(rt::kStdoutUnit, "(A,ES12.4)", "DEBUG: avg absdiff (A22iD-A22i)", sum / n22);
  rt::write_fmt(rt::kStdoutUnit, "(A,ES12.4)", "DEBUG: max absdiff (A22iD-A22i)", maxabs);
  rt::write_fmt(rt::kStdoutUnit, "(A,ES12.4)", "DEBUG: max reldiff (A22iD-A22i)", maxrel);
}

// The components' product with a vector of tens against the dense inverse's.
void compare_products(const sparse::ija& Ai22, const sparse::ija& Ai21, const sparse::ija& Ai11f,
                      std::span<const int32_t> iperm, int32_t n22, int32_t n11) {
  const runtime::Matrix<double>* d = dense_a22i(n22);
  if (d == nullptr) return;
  const std::vector<double> x(static_cast<size_t>(n22), 10.0);
  // p starts as Ai22 x. The next steps form u = Ai21' x, solve Ai11 u' = u in place, and subtract
  // Ai21 u' from p, which yields the A22-inverse times x without forming the inverse.
  std::vector<double> p = sparse::ija_sym_times_vector(Ai22, x);
  std::vector<double> u(static_cast<size_t>(n11), 0.0);
  sparse::ija_times_vector_add(true, 1.0, Ai21, x, u);
  sparse::solve_ija_factor(Ai11f, u, {}, iperm);
  sparse::ija_times_vector_add(false, -1.0, Ai21, u, p);
  double maxabs = 0.0, sq = 0.0;
  for (int32_t i = 0; i < n22; ++i) {
    double q = 0.0;
    // All elements of x are 10, so q is ten times the row sum of the dense inverse.
    for (int32_t j = 0; j < n22; ++j) q += (*d)(i, j) * x[static_cast<size_t>(j)];
    const double diff = p[static_cast<size_t>(i)] - q;
    maxabs = std::max(maxabs, std::abs(diff));
    sq += diff * diff;
  }
  rt::write_fmt(rt::kStdoutUnit, "(A,ES12.4)", "DEBUG: max absdiff (p-q)", maxabs);
  rt::write_fmt(rt::kStdoutUnit, "(A,ES12.4)", "DEBUG: mse         (p-q)", sq / n22);
}

// Block-1 position of each non-genotyped position (n22+1..n22+n11, at
// [p-n22-1]) as the ancestor walk from the genotyped animals in list order
// meets it (the sire line, the dam line, then the animal); animals the walk
// never meets (other than ancestors, a placeholder) follow in code order.
std::vector<int32_t> walk_numbering(const reduced_pedigree& w, std::span<const int32_t> positions, int32_t n22,
                                    int32_t n11) {
  const int32_t n = w.n;
  // The walk looks parents up by animal code, while the rows of the working pedigree carry their
  // code in the first column, so the pairs are filed under that code.
  std::vector<int32_t> pairs(2 * static_cast<size_t>(n), 0);
  for (int32_t r = 1; r <= n; ++r) {
    const int32_t a = w.ped(r - 1, 0);
    if (a < 1 || a > n) continue;
    pairs[2 * static_cast<size_t>(a - 1)] = w.ped(r - 1, 1);
    pairs[2 * static_cast<size_t>(a - 1) + 1] = w.ped(r - 1, 2);
  }
  // `met` and `counter` carry over from one genotyped animal to the next, so an ancestor shared by
  // several of them keeps a single number.
  std::vector<int32_t> met(static_cast<size_t>(n), 0);
  int32_t counter = 0;
  for (const int32_t g : w.genid) pedigree::number_ancestors(g, pairs, n, met, counter);
  // Turns "animal to walk number" into "walk number to animal", so the animals can be visited in
  // the order they were met.
  std::vector<int32_t> by_walk(static_cast<size_t>(counter), 0);
  for (int32_t a = 1; a <= n; ++a) {
    const int32_t k = met[static_cast<size_t>(a - 1)];
    if (k >= 1) by_walk[static_cast<size_t>(k - 1)] = a;
  }
  std::vector<int32_t> to(static_cast<size_t>(n11), 0);
  int32_t next = 0;
  // Gives out the next number only to a block-1 position that has none yet; genotyped positions
  // pass without using one up. With n22 = 2 and n11 = 3, meeting positions 4, 1, 5, 2 numbers 4 as
  // 1 and 5 as 2.
  auto take = [&](int32_t p) {
    if (p > n22 && p <= n22 + n11 && to[static_cast<size_t>(p - n22 - 1)] == 0)
      to[static_cast<size_t>(p - n22 - 1)] = ++next;
  };
  for (const int32_t a : by_walk) take(positions[static_cast<size_t>(a - 1)]);
  // Whatever is left gets the remaining numbers, which makes `to` a full permutation of 1..n11. In
  // the example position 3 becomes 3, so `to` is {3, 1, 2}. The placeholder belongs to no animal
  // and is numbered only here.
  for (int32_t p = n22 + 1; p <= n22 + n11; ++p) take(p);
  return to;
}

// The upper triangle of A renumbered symmetrically (row and column i become
// to[i-1]), columns ascending in every row: entries are spread by column,
// then by row in that order.
sparse::ija renumbered_upper(const sparse::ija& A, std::span<const int32_t> to) {
  const int32_t n = A.n;
  // Row starts and column indices count from one, so the last start less one is the number of
  // entries.
  const int32_t nel = A.ia[static_cast<size_t>(n)] - 1;
  std::vector<int32_t> lo(static_cast<size_t>(nel)), hi(static_cast<size_t>(nel));
  std::vector<int32_t> start(static_cast<size_t>(n) + 2, 0);
  for (int32_t i = 1; i <= n; ++i) {
    for (int32_t k = A.ia[static_cast<size_t>(i - 1)]; k < A.ia[static_cast<size_t>(i)]; ++k) {
      const int32_t p = to[static_cast<size_t>(i - 1)];
      const int32_t q = to[static_cast<size_t>(A.ja[static_cast<size_t>(k - 1)] - 1)];
      // Renumbering can move an entry below the diagonal. Taking the smaller number as the row
      // mirrors it back: with `to` = {3, 1, 2}, entry (1, 2) becomes (3, 1) and is kept as row 1,
      // column 3.
      lo[static_cast<size_t>(k - 1)] = std::min(p, q);
      hi[static_cast<size_t>(k - 1)] = std::max(p, q);
      ++start[static_cast<size_t>(std::max(p, q))];
    }
  }
  // After the running sum, start[c-1] is the number of entries in columns before c, which is the
  // first free slot of column c counted from zero.
  for (int32_t c = 1; c <= n + 1; ++c) start[static_cast<size_t>(c)] += start[static_cast<size_t>(c - 1)];
  std::vector<int32_t> by_column(static_cast<size_t>(nel));
  // A counting sort: by_column lists the entry numbers by ascending new column, each placement
  // moving its column's slot one further.
  for (int32_t k = 0; k < nel; ++k) by_column[static_cast<size_t>(start[static_cast<size_t>(hi[k] - 1)]++)] = k;
  sparse::ija B;
  B.n = n;
  B.nel = nel;
  B.ia.assign(static_cast<size_t>(n) + 1, 0);
  B.ja.resize(static_cast<size_t>(nel));
  B.a.resize(static_cast<size_t>(nel));
  for (int32_t k = 0; k < nel; ++k) ++B.ia[static_cast<size_t>(lo[k])];
  B.ia[0] = 1;
  // Starting from 1 in element 0, the running sum turns the row counts into one-based row starts.
  for (int32_t r = 1; r <= n; ++r) B.ia[static_cast<size_t>(r)] += B.ia[static_cast<size_t>(r - 1)];
  // The fill positions advance as entries are placed, so they are a copy; B.ia itself has to keep
  // the row starts.
  std::vector<int32_t> fill(B.ia.begin(), B.ia.end() - 1);
  // Entries arrive in ascending column order and each goes to the next free place of its row, so
  // every row ends up sorted without a sort of its own. The rows_sorted flag set below rests on
  // this.
  for (const int32_t k : by_column) {
    const int32_t at = fill[static_cast<size_t>(lo[k] - 1)]++ - 1;
    B.ja[static_cast<size_t>(at)] = hi[k];
    B.a[static_cast<size_t>(at)] = A.a[static_cast<size_t>(k)];
  }
  B.rows_sorted = true;
  return B;
}

}  // namespace

DenseA22iState& dense_a22i_state() { return g_dense_a22i; }

void reset_dense_a22i_state() { g_dense_a22i = DenseA22iState{}; }

// Genotyped animals take positions 1..n22 in list order and the others follow in code order. With
// list {5, 2} and nA = 5, code 5 gets 1, code 2 gets 2, and codes 1, 3 and 4 get 3, 4 and 5.
void genotyped_first_positions(std::span<const int32_t> list, int32_t nA, int32_t n22,
                               std::span<int32_t> positions) {
  if (nA < 0 || positions.size() < static_cast<size_t>(nA) || list.size() < static_cast<size_t>(std::max(n22, 0)))
    rt::stop_with_list("genotyped_first_positions: arrays shorter than nA or n22:", nA, n22);
  // Zero means "no position yet". It serves both the test for a code listed twice and the final
  // loop that fills in the rest.
  std::fill(positions.begin(), positions.begin() + nA, 0);
  for (int32_t k = 1; k <= n22; ++k) {
    const int32_t c = list[static_cast<size_t>(k - 1)];
    if (c < 1 || c > nA || positions[static_cast<size_t>(c - 1)] != 0)
      rt::stop_with_list("genotyped_first_positions: genotyped code outside 1 ..", nA,
                         "or listed twice; position, code:", k, c);
    positions[static_cast<size_t>(c - 1)] = k;
  }
  int32_t next = n22;
  for (int32_t c = 1; c <= nA; ++c)
    if (positions[static_cast<size_t>(c - 1)] == 0) positions[static_cast<size_t>(c - 1)] = ++next;
}

// Adds each animal's contributions to the A-inverse under its own and its parents' positions,
// accumulating them in three hashes. Only the parents' inbreeding is read, never the animal's own
// as such, which is why the parents-only inbreeding routine is enough for this step.
void add_ainverse_henderson(runtime::MatrixRef<const int32_t> table, int32_t n, int32_t n22,
                            std::span<const int32_t> positions, std::span<const double> F,
                            sparse::sparse_hashm& h11, sparse::sparse_hashm& h21, sparse::sparse_hashm& h22) {
  if (table.rows < n || table.cols < 3 || positions.size() < static_cast<size_t>(n) ||
      F.size() < static_cast<size_t>(n) + 1)
    rt::stop_with_list("add_ainverse_henderson: table, positions or inbreeding shorter than the pedigree:", n);
  // Two positions up to n22 select Ai22, one selects Ai21 and none Ai11. With n22 = 100, the pair
  // 3 and 7 goes to h22, 3 and 105 to h21, 104 and 105 to h11. Positions are passed on unshifted,
  // so the conversion has to know n22.
  auto route = [&](double value, int32_t p, int32_t q) {
    const bool gp = p <= n22, gq = q <= n22;
    if (gp && gq) sparse::hashm_add(value, p, q, h22);
    else if (gp || gq) sparse::hashm_add(value, p, q, h21);
    else sparse::hashm_add(value, p, q, h11);
  };
  for (int32_t r = 1; r <= n; ++r) {
    const int32_t a = table(r - 1, 0);
    if (a < 1 || a > n)
      rt::stop_with_list("add_ainverse_henderson: animal code outside 1 ..", n, "; row, code:", r, a);
    int32_t pos[2] = {0, 0};
    double term[2] = {0.0, 0.0};
    for (int k = 0; k < 2; ++k) {
      const int32_t c = table(r - 1, k + 1);
      // A parent code of 0, below 0 or above n counts as unknown; it keeps position 0 and never
      // indexes the positions or F.
      const bool known = c >= 1 && c <= n;
      if (known) pos[k] = positions[static_cast<size_t>(c - 1)];
      term[k] = model::henderson_parent_term(known, known ? F[static_cast<size_t>(c)] : 0.0);
    }
    const double alpha = model::henderson_delta(term[0], term[1]);
    model::for_each_henderson_term(positions[static_cast<size_t>(a - 1)], pos[0], pos[1], alpha, route);
  }
}

// Writes one row per animal and takes the row number as its code, which is why code and row must
// agree throughout. The positions written are those of the blocks, so they have to be assigned
// before this is called.
void save_reduced_pedigree(const reduced_pedigree& w, std::span<const int32_t> positions) {
  rt::write_fmt(rt::kStdoutUnit, "(A,A)", "    Saving the extracted pedigree; file=", kRedpedFile);
  const int32_t n = w.n;
  if (w.ped.rows() < n || w.ped.cols() < 3 || w.oldid.size() < static_cast<size_t>(n) ||
      positions.size() < static_cast<size_t>(n) || w.f.size() < static_cast<size_t>(n) + 1)
    rt::stop_with_list("save_reduced_pedigree: working pedigree arrays shorter than its count:", n);
  // Every row is checked before the file is made, so a stop leaves no file.
  for (int32_t i = 1; i <= n; ++i)
    if (w.ped(i - 1, 0) != i) rt::stop_with_list(kRedpedInconsistent);
  // Counts how often each code is in the genotyped list, giving 0 for animals that are not
  // genotyped.
  std::vector<int32_t> listed(static_cast<size_t>(n) + 1, 0);
  for (const int32_t c : w.genid)
    if (c >= 1 && c <= n) ++listed[static_cast<size_t>(c)];
  rt::WholeFile out;
  int status = out.open(kRedpedFile, {}, kA22iUnit);
  for (int32_t i = 1; status == 0 && i <= n; ++i) {
    const int32_t s = w.ped(i - 1, 1), d = w.ped(i - 1, 2);
    // The file carries both the number of known parents and 3 less that number: 1 with both known,
    // 2 with one, 3 with none.
    const int32_t known = (s > 0 ? 1 : 0) + (d > 0 ? 1 : 0);
    // The outcome of each write is handed to out.note and the loop goes on; the status checked
    // after the loop comes from opening or committing the file.
    out.note(rt::write_fmt(out.unit(), "(3I10,3I4,3I3,2I10,I3,ES16.8)", i, s, d, 3 - known, 0, known, 0, 0, 0,
                           w.oldid[static_cast<size_t>(i - 1)], positions[static_cast<size_t>(i - 1)],
                           listed[static_cast<size_t>(i)], w.f[static_cast<size_t>(i)]));
  }
  if (status == 0) status = out.commit();
  if (status != 0) rt::stop_with_lines({std::string(kRedpedCannotWrite) + std::string(kRedpedFile), out.reason()});
}

// Splits the A-inverse of the chosen pedigree into its blocks and factors Ai11. Ai22 and Ai21
// return through the arguments, while the factor and its ordering are left in the shared
// components. Ai11 serves as working storage and comes back emptied.
void compute_a22i_components(int32_t whichA22, sparse::ija& Ai11, sparse::ija& Ai22, sparse::ija& Ai21,
                             std::optional<std::span<double>> A22iD) {
  if (whichA22 < 1 || whichA22 > 4) rt::stop_with_list(kBuilderWhichA22, whichA22);
  const GenomicOptions& o = genomic_options_state();
  const int32_t n22 = genomic_genotype_store().n_genotyped;
  if (n22 < 1) rt::stop_with_list(kBuilderNoGenotyped);
  GenomicA22iComponents& mod = genomic_a22i_components();

  line("    Extracting pedigree and computing inbreeding coefficients");
  genomic_timer_start("start");
  reduced_pedigree w;
  working_pedigree(whichA22, n22, w);
  const int32_t n = w.n;
  // Without non-genotyped animals Ai11 would have order 0, so one fictitious animal is added to
  // give the later steps a block to work on: 200 genotyped animals give nA = 201 and n11 = 1.
  const bool placeholder = n == n22;
  if (placeholder) {
    line(kBuilderAllGenotyped1);
    line(kBuilderAllGenotyped2);
    line(kBuilderAllGenotyped3);
  }
  const int32_t nA = placeholder ? n + 1 : n;
  const int32_t n11 = nA - n22;
  elapsed();

  sparse::sparse_hashm h11, h21, h22;
  // h11 and h21 receive positions up to nA, whereas h22 only sees genotyped positions, up to n22.
  sparse::init_hashm(h11, nA);
  sparse::init_hashm(h21, nA);
  sparse::init_hashm(h22, n22);
  mod.iperm.assign(static_cast<size_t>(std::max(n11, 0)), 0);
  mod.n11 = n11;
  std::vector<int32_t> positions(static_cast<size_t>(std::max(nA, 0)));
  genotyped_first_positions(w.genid, nA, n22, positions);
  if (placeholder) {
    // The placeholder sits at position n22 + 1 with zero values only, so it contributes nothing to
    // the A22-inverse.
    sparse::hashm_add(0.0, n22 + 1, n22 + 1, h11);
    sparse::hashm_add(0.0, 1, n22 + 1, h21);
  }
  if (o.save_redped) save_reduced_pedigree(w, positions);

  line("    Creating full A-inverse on memory");
  genomic_timer_start("start");
  // Runs over n and not nA, because the placeholder has no row in the pedigree.
  add_ainverse_henderson(w.ped.ref(), n, n22, positions, w.f, h11, h21, h22);
  elapsed();

  line("    Converting hash to ija");
  rt::write_fmt(rt::kStdoutUnit, "(A,4I10)", "Ai11", n22 + 1, nA, n22 + 1, nA);
  rt::write_fmt(rt::kStdoutUnit, "(A,4I10)", "Ai21", 1, n22, n22 + 1, nA);
  rt::write_fmt(rt::kStdoutUnit, "(A,4I10)", "Ai22", 1, n22, 1, n22);
  genomic_timer_start("start");
  convert_a22i_blocks(n22, n11, true, h11, h21, h22, Ai11, Ai21, Ai22, kBuilderLabels);
  if (o.debug_noA22directinv && n22 < 20 && n11 < 20) {
    rt::write_list(rt::kStdoutUnit, "A11s");
    print_ija_as_dense(Ai11, n11, n11);
    rt::write_list(rt::kStdoutUnit, "A21s");
    print_ija_as_dense(Ai21, n22, n11);
    rt::write_list(rt::kStdoutUnit, "A22s");
    print_ija_as_dense(Ai22, n22, n22);
  }
  // The converted blocks now hold everything, so the hashes are given back before the
  // factorization needs memory of its own.
  sparse::reset_hashm(h11);
  sparse::reset_hashm(h21);
  sparse::reset_hashm(h22);
  elapsed();

  const bool use_vurl = sparse::qordane_state().use_vurl;
  rt::write_fmt(rt::kStdoutUnit, "(A,I10)", "    Sparse factorization for Ai11; non-genotyped animals=", n11);
  line(use_vurl ? "    Sparse package: VURL" : "    Sparse package: QORDA");
  genomic_timer_start("start");
  // The classic package's minimum degree takes far longer on Ai11 in code
  // order than on the same matrix numbered as the ancestor walk meets the
  // animals, for the same fill. It orders and factors that numbering, and
  // iperm maps each block-1 position through it to its factor position, so
  // the factor serves Ai21 and every product as before. The supernodal
  // solver orders by its own means and its single-column diagonals check the
  // package's ordering against iperm: it gets Ai11 as built.
  sparse::ija walked;
  std::vector<int32_t> to;
  if (!use_vurl) {
    to = walk_numbering(w, positions, n22, n11);
    walked = renumbered_upper(Ai11, to);
  }
  // Every later call to the package must name the matrix that was factored, so one reference
  // stands for either choice. It may refer to `walked`, which therefore has to live until the
  // reset.
  sparse::ija& factored = use_vurl ? Ai11 : walked;
  factorize_ai11(factored, mod.iperm, 0);
  if (!use_vurl) {
    std::vector<int32_t> through(static_cast<size_t>(n11));
    // Chains two maps: block-1 position to walk number, then walk number to factor position. With
    // `to` = {3, 1, 2} and iperm = {2, 3, 1}, position 1 goes through 3 to 1, position 2 through 1
    // to 2, and position 3 through 2 to 3.
    for (int32_t j = 0; j < n11; ++j)
      through[static_cast<size_t>(j)] = mod.iperm[static_cast<size_t>(to[static_cast<size_t>(j)] - 1)];
    mod.iperm.swap(through);
  }
  double seconds = 0.0;
  genomic_timer_stop("stop", &seconds);
  rt::write_fmt(rt::kStdoutUnit, "(A,F8.1,/)", kBuilderElapsed, seconds);
  sparse::QORDANER4("stat", factored);

  line("    Exporting the factor of Ai11");
  genomic_timer_start("start");
  // Any factor left from an earlier build is cleared before the package exports the new one into
  // the same place.
  sparse::reset_ija(mod.Ai11f);
  sparse::QordaneArgs ea;
  ea.factija = &mod.Ai11f;
  sparse::QORDANER4("export", factored, ea);
  elapsed();

  if (A22iD) {
    rt::write_list(rt::kStdoutUnit);
    line(kBuilderDiagonals);
    genomic_timer_start("start");
    // Has to run before the reset below: it takes Ai11 as built and the exported factor, along
    // with the ordering already mapped back to block-1 positions.
    calculate_a22i_diagonals(*A22iD, Ai11, Ai21, Ai22, mod.Ai11f, mod.iperm, o.a22idiag_threads, o.nMCrounds,
                             o.nmRHS);
    elapsed();
    if (o.debug_noA22directinv) compare_diagonals(*A22iD, n22);
  }
  if (o.debug_noA22directinv) compare_products(Ai22, Ai21, mod.Ai11f, mod.iperm, n22, n11);

  sparse::QORDANER4("reset", factored);
  sparse::reset_ija(walked);
  // Later products need only the exported factor, its ordering, Ai21 and Ai22, so Ai11 is not
  // kept.
  sparse::reset_ija(Ai11);
  reset_inbreeding_array(0.0);
}

// Builds the same components from an extracted sub-pedigree with the inverse of Gamma, by way of a
// record of its own, and leaves them in the same arguments and shared components as the other
// builder. Here Ai11 comes back filled.
void compute_a22i_components_by_a22matrix(const pedigree::SUBPEDIGREE& subp,
                                          dense::MatrixRef<const double> gamma_inv, sparse::ija& Ai11,
                                          sparse::ija& Ai22, sparse::ija& Ai21,
                                          std::optional<std::span<double>> A22iD, std::optional<bool> mf) {
  const GenomicOptions& o = genomic_options_state();
  GenomicA22iComponents& mod = genomic_a22i_components();
  A22INV_COMPONENTS rec;
  free_a22i_components(rec);
  A22iBuildOptions opts;
  // Metafounders are taken as present unless the caller says otherwise.
  opts.mf = mf.value_or(true);
  opts.gamma_inv = gamma_inv;
  opts.verbosity = o.msg;
  compute_a22_inverse_components(subp, rec, opts);
  // The blocks are copied and not moved, because the diagonal step further down still works on the
  // complete record.
  sparse::copy_ija(Ai11, rec.Ai11);
  sparse::copy_ija(Ai22, rec.Ai22);
  sparse::copy_ija(Ai21, rec.Ai21);
  sparse::copy_ija(mod.Ai11f, rec.Ai11f);
  mod.iperm = rec.iperm;
  mod.n11 = rec.n11;
  if (A22iD) {
    rt::write_list(rt::kStdoutUnit);
    line(kBuilderDiagonals);
    genomic_timer_start("start");
    get_a22inverse_diagonal(rec, o.nMCrounds, o.mc_seeds, o.a22idiag_threads, 1);
    // Copies no more than both arrays hold: a shorter output gets the leading diagonals, and a
    // longer one keeps its old values past the end.
    const size_t k = std::min(A22iD->size(), rec.A22iD.size());
    std::copy(rec.A22iD.begin(), rec.A22iD.begin() + static_cast<std::ptrdiff_t>(k), A22iD->begin());
    elapsed();
  }
  free_a22i_components(rec);
}

}  // namespace orvex::genomic
