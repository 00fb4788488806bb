// Every column here comes from the pedigree area's list-of-columns kernel
// (eight columns a pass, each with the operations of one product), so a
// column's bits do not depend on the team. Batches of columns are handed to
// the caller in column order, and the means add per-column sums in column
// order: blocks, unit files and means are the same on any team.
#include "singlestep/a22_colleau_blocks.h"

#include <omp.h>

#include <algorithm>
#include <vector>

#include "runtime/big_alloc.h"
#include "runtime/threads.h"
#include "runtime/units.h"
#include "singlestep/a22_block_files.h"

namespace orvex::singlestep {

namespace {

namespace rt = orvex::runtime;

// Writing through m(i, j) respects the view's stride, which a flat fill of its memory would not.
void zero_view(rt::MatrixRef<double> m) {
  for (int64_t j = 0; j < m.cols; ++j)
    for (int64_t i = 0; i < m.rows; ++i) m(i, j) = 0.0;
}

// Zeroes the view outside its leading n x n block, which the kernel fills.
void zero_outside(rt::MatrixRef<double> m, int64_t n) {
  // With n = 3 and a 5 x 4 view, columns 0 to 2 are cleared in rows 3 and 4, and column 3 in all
  // rows.
  for (int64_t j = 0; j < m.cols; ++j)
    for (int64_t i = j < n ? n : 0; i < m.rows; ++i) m(i, j) = 0.0;
}

void configuration_line(const A22ColumnPlan& plan, const char* suffix) {
  rt::write_fmt(rt::kStdoutUnit, "(2a)", plan.metafounders ? kA22ConfigMetafounders : kA22ConfigStandard, suffix);
}

}  // namespace

// Runs all its refusals before the first write to plan, then copies the table, derives the
// variances, brings both configurations into one form for the kernel and cuts the table to the
// ancestors needed. Rows come out in genotyped order; plan_apy_order may reorder them afterwards.
int plan_a22_columns(int32_t n_gen, std::span<const int32_t> genotyped_codes, PedigreeTable ped,
                     std::span<const double> inbreeding, int32_t n_mf, runtime::MatrixRef<const double> gamma,
                     A22ColumnPlan& plan) {
  const int64_t n64 = static_cast<int64_t>(ped.size() / 2);
  // The size is tested in 64 bits before it is narrowed to int32_t on the next line.
  if (n64 > INT32_MAX || n_mf < 0 || n_gen < 0) return 1;
  const int32_t n = static_cast<int32_t>(n64);
  // Codes index inbreeding directly, from 1 up to n + n_mf, so it needs one element more than the
  // highest code. gamma must be square even without metafounders, which an empty 0 x 0 matrix
  // satisfies.
  if (static_cast<int64_t>(inbreeding.size()) <= n64 + n_mf || gamma.rows != gamma.cols) return 1;
  const bool mf = n_mf >= 1;
  if (mf && gamma.rows != n_mf) return 1;
  if (genotyped_codes.size() < static_cast<size_t>(n_gen)) return 1;
  for (int32_t k = 0; k < n_gen; ++k)
    if (genotyped_codes[static_cast<size_t>(k)] < 1 || genotyped_codes[static_cast<size_t>(k)] > n) return 1;
  const int64_t fsize = static_cast<int64_t>(inbreeding.size());
  for (int64_t i = 1; i <= n; ++i) {
    for (const int32_t p : {pedigree::sire_of(ped, i), pedigree::dam_of(ped, i)}) {
      // Every parent code is read in the inbreeding vector; known parents come first.
      if (p < 0 || p >= fsize) return 1;
      // A known parent must have a lower code than its progeny. Codes above n pass this test: they
      // stand for metafounders or, in the standard configuration, for unknown parents.
      if (p >= i && p <= n) return 1;
      // With metafounders there are no unknown parents: code 0 is refused, and so is a code beyond
      // the last metafounder.
      if (mf && (p < 1 || p > n64 + n_mf)) return 1;
    }
  }
  plan.n = n;
  plan.metafounders = mf;
  plan.table.assign(ped.begin(), ped.begin() + 2 * n64);
  plan.mendelian_variance.assign(static_cast<size_t>(n), 0.0);
  // The variances are computed from ped with the codes as the caller stored them, not from
  // plan.table, whose unknown parents are recoded below.
  compute_mendelian_variance(n, ped, inbreeding, mf, plan.mendelian_variance);
  if (mf) {
    plan.g = n_mf;
    // gamma is copied column by column into contiguous storage, so the plan does not depend on the
    // caller's view or its stride.
    plan.gamma.resize(static_cast<size_t>(n_mf) * static_cast<size_t>(n_mf));
    for (int32_t j = 0; j < n_mf; ++j)
      for (int32_t i = 0; i < n_mf; ++i) plan.gamma[static_cast<size_t>(j * n_mf + i)] = gamma(i, j);
  } else {
    // Unknown parents become one extra code related by 0: the kernel then
    // passes nothing through them, as a product that skips them would.
    plan.g = 1;
    plan.gamma.assign(1, 0.0);
    // With n = 5, parent codes 0 and 9 both become 6, the single extra code whose 1 x 1 gamma is
    // 0.
    for (int32_t& p : plan.table)
      if (p < 1 || p > n) p = n + 1;
  }
  plan.codes.assign(genotyped_codes.begin(), genotyped_codes.begin() + n_gen);
  pedigree::ColleauSubTable sub;
  // The cut replaces n, table and variances together, since all three must describe the same
  // numbering. From then on plan.n counts the animals kept, not the whole pedigree.
  if (pedigree::colleau_ancestor_table(n, plan.table, plan.mendelian_variance, plan.g, plan.codes, {}, sub)) {
    plan.n = sub.n;
    plan.table = std::move(sub.table);
    plan.mendelian_variance = std::move(sub.D);
  }
  plan.rows.resize(plan.codes.size());
  // Two numberings are kept side by side: codes still refers to the pedigree, for reading
  // inbreeding, while rows refers to the cut table, for the kernel. They must stay in the same
  // order.
  for (size_t k = 0; k < plan.codes.size(); ++k) plan.rows[k] = sub.code[static_cast<size_t>(plan.codes[k])];
  return 0;
}

// Position k takes the entry at apy_order(k): codes (10, 20, 30) with order (3, 1, 2) become (30,
// 10, 20). The plan is changed after the order has passed its checks, so a refusal leaves it as it
// was.
int plan_apy_order(int32_t n_gen, int32_t n_core, std::span<const int32_t> apy_order, A22ColumnPlan& plan) {
  if (n_core < 0 || n_core > n_gen || apy_order.size() < static_cast<size_t>(n_gen)) return 1;
  // n_gen values, each within 1..n_gen and none seen twice, must form a permutation, so no
  // separate check for missing positions is needed.
  std::vector<uint8_t> seen(static_cast<size_t>(n_gen), 0);
  for (int32_t k = 0; k < n_gen; ++k) {
    const int32_t p = apy_order[static_cast<size_t>(k)];
    if (p < 1 || p > n_gen || seen[static_cast<size_t>(p - 1)]) return 1;
    seen[static_cast<size_t>(p - 1)] = 1;
  }
  // New vectors are filled because permuting in place would overwrite entries that later positions
  // still have to read.
  std::vector<int32_t> codes(static_cast<size_t>(n_gen)), rows(codes.size());
  for (int32_t k = 0; k < n_gen; ++k) {
    const size_t from = static_cast<size_t>(apy_order[static_cast<size_t>(k)] - 1);
    codes[static_cast<size_t>(k)] = plan.codes[from];
    rows[static_cast<size_t>(k)] = plan.rows[from];
  }
  plan.codes = std::move(codes);
  plan.rows = std::move(rows);
  return 0;
}

ColumnProgress start_column_progress(int32_t verbosity) {
  ColumnProgress p;
  p.report = verbosity >= 2;
  // start and last begin equal, so progress is timed from this call; it belongs right before the
  // column loops.
  p.start = a22_blocks_clock();
  p.last = p.start;
  return p;
}

// l picks both the slot and the diagonal row, so the rows must be in the same order as the
// columns. For l = 0 and col = (1, 0.5, 0.25), the sum is 1.75, diag gets 1 and off 0.75.
// Different columns touch different slots, so threads may call this at once for different l.
void ColumnSums::add(int64_t l, const double* col, int64_t rows) {
  double s = 0.0;
  for (int64_t k = 0; k < rows; ++k) s += col[k];
  diag[static_cast<size_t>(l)] = col[l];
  off[static_cast<size_t>(l)] = s - col[l];
}

// Needs a slot filled for each of the n_gen columns. The off-diagonal mean divides by n(n - 1)
// because full columns count both triangles: 3 animals give 6 elements. One animal has no
// off-diagonal element and gives 0.
void ColumnSums::set_means(int32_t n_gen, double* mean_diag, double* mean_offdiag) const {
  double d = 0.0, o = 0.0;
  for (int32_t l = 0; l < n_gen; ++l) {
    d += diag[static_cast<size_t>(l)];
    o += off[static_cast<size_t>(l)];
  }
  // Nothing to average gives 0, never 0/0.
  if (mean_diag) *mean_diag = n_gen > 0 ? d / n_gen : 0.0;
  if (mean_offdiag)
    *mean_offdiag = n_gen > 1 ? o / (static_cast<double>(n_gen) * static_cast<double>(n_gen - 1)) : 0.0;
}

int64_t a22_batch_columns(int64_t rows, int team) {
  constexpr int64_t kBudget = int64_t{256} << 20;
  // Bytes of one block of eight columns of doubles; the max keeps the division below from having a
  // zero divisor when there are no rows.
  const int64_t per_block = std::max<int64_t>(rows, 1) * 8 * 8;
  // For 100000 rows and 8 threads, a block takes 6.4 MB and a round of 8 blocks 51.2 MB, so 5
  // rounds fit and the batch is 5 * 8 * 8 = 320 columns. At least one round is kept even when it
  // exceeds the budget, and at most 16.
  const int64_t blocks = std::clamp<int64_t>(kBudget / (per_block * team), 1, 16);
  return blocks * 8 * team;
}

// Computes each batch into one buffer that the next batch overwrites, so consume must copy or
// write out what it needs before it returns. The first argument it gets is a position in the plan,
// not an offset from first. A count of 0 or less calls nothing.
void a22_column_batches(const A22ColumnPlan& plan, int64_t first, int64_t count, int team, int64_t batch,
                        ColumnProgress& progress,
                        const std::function<void(int64_t, int64_t, runtime::MatrixRef<const double>)>& consume) {
  const int64_t rows = static_cast<int64_t>(plan.rows.size());
  const std::span<const int32_t> all(plan.rows);
  // Every element of a batch is written by the kernel's threads, which touch its pages first.
  rt::UnsetVector<double> buf(static_cast<size_t>(rows * std::min(batch, std::max<int64_t>(count, 0))));
  pedigree::ColleauListRoom room;  // the kernel's work room, for every batch
  for (int64_t c0 = first; c0 < first + count; c0 += batch) {
    // The last batch takes what is left: a count of 700 with batches of 320 gives 320, 320 and 60.
    const int64_t bw = std::min(batch, first + count - c0);
    rt::MatrixRef<double> out(buf.data(), rows, bw);
    const int st = pedigree::colleau_a_list_columns(plan.n, plan.table, plan.mendelian_variance,
                                                    all.subspan(static_cast<size_t>(c0), static_cast<size_t>(bw)),
                                                    all, plan.gamma, plan.g, out, team, "A22 columns", {}, &room);
    if (st != pedigree::kColleauOk) rt::stop_with_list("A22 columns: relationship products refused", st);
    consume(c0, bw, out);
    // done is added to, not reset, so successive calls with the same progress object report a
    // running total.
    progress.done += bw;
    if (progress.report) {
      double now = 0.0;
      report_column_progress(30.0, progress.start, progress.last, now,
                             static_cast<int32_t>(std::min<int64_t>(progress.done, INT32_MAX)));
    }
  }
}

void COMPUTE_DENSE_A22_EX(int32_t n_gen, std::span<const int32_t> genotyped_codes, PedigreeTable ped,
                          std::span<const double> inbreeding, int32_t n_mf, runtime::MatrixRef<const double> gamma,
                          runtime::MatrixRef<double> a22, int32_t& status, double* mean_diag, double* mean_offdiag,
                          int32_t num_threads, int32_t verbosity) {
  // Set before any check, so that each early return reports a refusal; the output is not touched
  // until all checks have passed.
  status = 1;
  A22ColumnPlan plan;
  if (plan_a22_columns(n_gen, genotyped_codes, ped, inbreeding, n_mf, gamma, plan) != 0) return;
  if (a22.rows < n_gen || a22.cols < n_gen) return;
  const int team = rt::team_size(num_threads);
  // The kernel writes every element of the leading n_gen x n_gen block.
  zero_outside(a22, n_gen);
  if (verbosity > 0) configuration_line(plan, "");
  ColumnProgress progress = start_column_progress(verbosity);
  if (verbosity > 0) rt::write_fmt(rt::kStdoutUnit, "(a,i0)", kA22Threads, team);
  const bool stats = mean_diag || mean_offdiag;
  ColumnSums sums(stats ? n_gen : 0);
  // The kernel writes straight into a22; batches only give the progress
  // lines a chance between them.
  const int64_t batch = progress.report ? int64_t{8} * 16 * team : std::max<int64_t>(n_gen, 1);
  const std::span<const int32_t> all(plan.rows);
  pedigree::ColleauListRoom room;  // the kernel's work room, for every batch
  // Contiguous columns are summed by the thread that wrote them, while they
  // are in its cache (the same sums: each column's own, in row order).
  const bool sum_in_passes = stats && a22.row_stride == 1;
  for (int64_t c0 = 0; c0 < n_gen; c0 += batch) {
    const int64_t bw = std::min<int64_t>(batch, n_gen - c0);
    // first counts from the start of the batch, so c0 is added to reach the column in a22 and its
    // slot in the sums.
    const auto sum_columns = [&](int64_t first, int64_t count) {
      for (int64_t l = c0 + first; l < c0 + first + count; ++l) sums.add(l, &a22(0, l), n_gen);
    };
    // The block view places each batch at its final columns of a22, so there is no buffer to copy
    // from. An empty function is passed when the sums have to wait until after the loop.
    const int st = pedigree::colleau_a_list_columns(
        plan.n, plan.table, plan.mendelian_variance, all.subspan(static_cast<size_t>(c0), static_cast<size_t>(bw)),
        all, plan.gamma, plan.g, a22.block(0, c0, n_gen, bw), team, "A22 columns", {}, &room,
        sum_in_passes ? std::function<void(int64_t, int64_t)>(sum_columns)
                      : std::function<void(int64_t, int64_t)>());
    if (st != pedigree::kColleauOk) rt::stop_with_list("A22 columns: relationship products refused", st);
    progress.done += bw;
    if (progress.report) {
      double now = 0.0;
      report_column_progress(30.0, progress.start, progress.last, now, static_cast<int32_t>(progress.done));
    }
  }
  if (stats) {
    if (!sum_in_passes) {
#pragma omp parallel for schedule(static) num_threads(team)
      // add reads a column through a plain pointer with step 1, so a strided column is first
      // gathered into a contiguous one. The buffer is declared inside the loop to give each
      // iteration its own.
      for (int64_t l = 0; l < n_gen; ++l) {
        std::vector<double> col(static_cast<size_t>(n_gen));
        for (int64_t k = 0; k < n_gen; ++k) col[static_cast<size_t>(k)] = a22(k, l);
        sums.add(l, col.data(), n_gen);
      }
    }
    sums.set_means(n_gen, mean_diag, mean_offdiag);
  }
  status = 0;
}

// Fills App and Apy from the core columns alone and the diagonal of Ayy from inbreeding. The
// non-core columns, which hold the rest of Ayy, are computed just when a mean is requested.
void COMPUTE_APYBLOCK_A22_EX(int32_t n_gen, int32_t n_core, std::span<const int32_t> apy_order,
                             std::span<const int32_t> genotyped_codes, PedigreeTable ped,
                             std::span<const double> inbreeding, int32_t n_mf,
                             runtime::MatrixRef<const double> gamma, runtime::MatrixRef<double> a22pp,
                             std::span<double> a22yy_diag, runtime::MatrixRef<double> a22py, int32_t& status,
                             double* mean_diag, double* mean_offdiag, int32_t num_threads, int32_t verbosity) {
  status = 1;
  A22ColumnPlan plan;
  if (plan_a22_columns(n_gen, genotyped_codes, ped, inbreeding, n_mf, gamma, plan) != 0) return;
  if (plan_apy_order(n_gen, n_core, apy_order, plan) != 0) return;
  const int32_t n_nc = n_gen - n_core;
  if (a22pp.rows < n_core || a22pp.cols < n_core || a22py.rows < n_core || a22py.cols < n_nc ||
      a22yy_diag.size() < static_cast<size_t>(n_nc))
    return;
  const int team = rt::team_size(num_threads);
  // The outputs may be larger than the blocks. Clearing them whole, after the size checks, leaves
  // zeros in the part that is not filled below.
  zero_view(a22pp);
  zero_view(a22py);
  std::fill(a22yy_diag.begin(), a22yy_diag.end(), 0.0);
  const bool stats = mean_diag || mean_offdiag;
  if (verbosity > 0) configuration_line(plan, "");
  // This relies on plan.codes being in APY order already, so that position n_core + m is non-core
  // animal m.
  for (int32_t m = 0; m < n_nc; ++m)
    a22yy_diag[static_cast<size_t>(m)] = 1.0 + inbreeding[static_cast<size_t>(plan.codes[n_core + m])];
  ColumnProgress progress = start_column_progress(verbosity);
  if (verbosity > 0) {
    rt::write_fmt(rt::kStdoutUnit, "(a,i0)", kA22Threads, team);
    rt::write_fmt(rt::kStdoutUnit, "(a)", kA22BuildingAppApy);
  }
  ColumnSums sums(stats ? n_gen : 0);
  const int64_t batch = a22_batch_columns(n_gen, team);
  a22_column_batches(plan, 0, n_core, team, batch, progress,
                     [&](int64_t c0, int64_t bw, rt::MatrixRef<const double> c) {
#pragma omp parallel for schedule(static) num_threads(team)
                       for (int64_t q = 0; q < bw; ++q) {
                         // With n_gen = 5 and n_core = 2, column l = 1 gives its rows 0 and 1 to
                         // column 1 of a22pp and its rows 2 to 4 to row 1 of a22py. Each thread
                         // has its own values of l, so no two write the same element.
                         const int64_t l = c0 + q;
                         for (int64_t k = 0; k < n_core; ++k) a22pp(k, l) = c(k, q);
                         for (int64_t m = 0; m < n_nc; ++m) a22py(l, m) = c(n_core + m, q);
                         if (stats) sums.add(l, &c(0, q), n_gen);
                       }
                     });
  if (stats) {
    if (verbosity > 0) rt::write_fmt(rt::kStdoutUnit, "(a)", kA22Statistics);
    // These columns are summed and dropped. Together with the core columns summed above they fill
    // all n_gen slots, which set_means needs.
    a22_column_batches(plan, n_core, n_nc, team, batch, progress,
                       [&](int64_t c0, int64_t bw, rt::MatrixRef<const double> c) {
#pragma omp parallel for schedule(static) num_threads(team)
                         for (int64_t q = 0; q < bw; ++q) sums.add(c0 + q, &c(0, q), n_gen);
                       });
    sums.set_means(n_gen, mean_diag, mean_offdiag);
  }
  status = 0;
}

}  // namespace orvex::singlestep
