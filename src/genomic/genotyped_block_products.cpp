// The gathered-columns form sends all active columns through one BLAS product
// (the symmetric one for the options that read the upper triangle), so that
// the dense block, which can be gigabytes, is read once per call and not once
// per column; the pairwise form keeps one product per pair, as its sums in y
// follow the order of the pairs.
#include "genomic/genotyped_block_products.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "dense/blas_frame.h"
#include "dense/cross_products.h"
#include "dense/matvec.h"
#include "genomic/equation_groups.h"
#include "genomic/genomic_options.h"
#include "genomic/genomic_pedigree.h"
#include "genomic/genotype_store.h"
#include "model/model_parameters.h"
#include "runtime/units.h"
#include "sparse/classic_products.h"
#include "sparse/krylov_solvers.h"

namespace orvex::genomic {

// Entry ieff + e - 1 of `off` gives the offset, so ieff = 3 and e = 1 read off[3], the fourth
// entry. With ntr = 2, an offset of 10, code 3 and t = 1 the equation is 2·(10 + 3 - 1) + 1 = 25.
// The index is not tested here: check_group_call has to come first.
int64_t GroupCall::equation(int64_t code, int32_t e, int32_t t) const {
  return equation_number(ntr, off[static_cast<size_t>(ieff + e - 1)], code, t);
}

// Effects count from 0 and traits from 1, so with ntr = 2 the block (1, 1) is position 3 of the
// covariance block. G is read from the shared model state at each call and is not held by the
// group.
double GroupCall::coefficient(int32_t ra, int32_t ta, int32_t rb, int32_t tb) const {
  return model::model_state().G(ieff, static_cast<int64_t>(ra) * ntr + ta, static_cast<int64_t>(rb) * ntr + tb);
}

int32_t count_nonzero_g_diagonal(int32_t ieff, int32_t ne, int32_t ntr, const model::Array<double>& G) {
  if (ne < 1 || ntr < 1) return 0;
  int32_t count = 0;
  for (int32_t e = 0; e < ne; ++e)
    for (int32_t t = 1; t <= ntr; ++t) {
      const int64_t k = static_cast<int64_t>(e) * ntr + t;
      // This is the test active_columns applies, so for the model's own G the count equals the
      // number of columns it hands out.
      if (G(ieff, k, k) != 0.0) ++count;
    }
  return count;
}

namespace {

// List-directed counts print as 4-byte integers, as the callers' own do.
void write_count_pair(std::string_view label, int64_t a, int64_t b) {
  // One value above INT32_MAX moves both to the 8-byte form, so a line never mixes the two widths.
  if (a <= INT32_MAX && b <= INT32_MAX)
    runtime::write_list(runtime::kStdoutUnit, label, static_cast<int32_t>(a), static_cast<int32_t>(b));
  else runtime::write_list(runtime::kStdoutUnit, label, a, b);
}
void write_counts(int64_t a, int64_t b) {
  if (a <= INT32_MAX && b <= INT32_MAX)
    runtime::write_list(runtime::kStdoutUnit, static_cast<int32_t>(a), static_cast<int32_t>(b));
  else runtime::write_list(runtime::kStdoutUnit, a, b);
}

}  // namespace

int32_t open_group_product(std::string_view label, int64_t shown, int64_t y_size, int64_t x_size,
                           std::optional<int32_t> msg, bool sizes_line) {
  auto& options = genomic_options_state();
  // The new level stays in the shared options after the call: later products called without a msg
  // run at it too.
  if (msg) options.msg = *msg;
  const int32_t level = options.msg;
  if (level > 2) {
    if (shown <= INT32_MAX) runtime::write_list(runtime::kStdoutUnit, label, static_cast<int32_t>(shown));
    else runtime::write_list(runtime::kStdoutUnit, label, shown);
  }
  if (sizes_line && level > 9) write_count_pair(kProductSizesLabel, y_size, x_size);
  return level;
}

void check_group_call(std::string_view routine, const GroupCall& g, int64_t lo, int64_t hi, int64_t room) {
  // An empty group passes unchecked; the loops over its effects and traits then do nothing.
  if (g.ne < 1 || g.ntr < 1) return;
  const std::string who(routine);
  const auto& G = model::model_state().G;
  // The last row and column that `coefficient` can ask for: ne = 2 effects of ntr = 3 traits reach
  // position 1·3 + 3 = 6.
  const int64_t corner = static_cast<int64_t>(g.ne) * g.ntr;
  if (g.ieff < 1 || !G.allocated() || G.extent(0) < g.ieff || corner > G.extent(1) || corner > G.extent(2))
    runtime::stop_with_list(who + ": covariance position outside the model description", g.ieff, corner);
  // The last effect reads off[ieff + ne - 2], so ieff + ne - 1 may equal the size but not pass it.
  // The sum is taken in 64 bits so that large arguments cannot wrap round.
  if (static_cast<int64_t>(g.ieff) + g.ne - 1 > static_cast<int64_t>(g.off.size()))
    runtime::stop_with_list(who + ": effect outside the level offsets", g.ieff, g.ne);
  for (int32_t e = 0; e < g.ne; ++e) {
    const int32_t o = g.off[static_cast<size_t>(g.ieff + e - 1)];
    if (o < 0) runtime::stop_with_list(who + ": negative level offset", o);
    // An equation number grows with both code and trait, so the lowest code with trait 1 and the
    // highest with trait ntr bound all the others of this effect.
    check_equation_range(routine, g.equation(lo, e, 1), g.equation(hi, e, g.ntr), room);
  }
}

std::span<const int32_t> genotyped_codes_of_order(std::string_view routine, int64_t n) {
  const auto& ids = genomic_genotype_store().GenId;
  if (n != static_cast<int64_t>(ids.size()))
    runtime::stop_with_list(std::string(routine) + ": order differs from the number of genotyped animals", n,
                            static_cast<int64_t>(ids.size()));
  // The range is not used afterwards; the call is made for the stop on a code below 1. The span
  // returned below looks into the store's own GenId, so it holds only until that vector is
  // refilled or resized.
  int64_t lo = 0, hi = 0;
  genotyped_code_range(routine, n, lo, hi);
  return std::span<const int32_t>(ids.data(), ids.size());
}

ActiveColumns active_columns(const GroupCall& g) {
  ActiveColumns a;
  a.map.assign(static_cast<size_t>(g.blocks()), 0);
  // Columns are numbered in the order the blocks are met. With ne = 2, ntr = 2 and a zero diagonal
  // only at (0, 2), the map becomes 1, 0, 2, 3 and nactive is 3.
  for (int32_t e = 0; e < g.ne && g.ntr > 0; ++e)
    for (int32_t t = 1; t <= g.ntr; ++t)
      if (g.coefficient(e, t, e, t) != 0.0) a.map[static_cast<size_t>(e * g.ntr + t - 1)] = ++a.nactive;
  return a;
}

void gather_active_columns(const GroupCall& g, const ActiveColumns& a, std::span<const int32_t> codes,
                           runtime::VectorRef<const double> x, runtime::MatrixRef<double> Z) {
  for (int32_t e = 0; e < g.ne; ++e)
    for (int32_t t = 1; t <= g.ntr; ++t) {
      const int32_t j = a.map[static_cast<size_t>(e * g.ntr + t - 1)];
      if (j == 0) continue;
      // Row k of Z belongs to codes[k], the same order as the rows of the dense block, so codes
      // must not be reordered between the gather and the combination. Equations count from 1 and x
      // from 0, hence the - 1.
      for (size_t k = 0; k < codes.size(); ++k)
        Z(static_cast<int64_t>(k), j - 1) = x[g.equation(codes[k], e, t) - 1];
    }
}

void combine_active_columns(const GroupCall& g, const ActiveColumns& a, std::span<const int32_t> codes,
                            runtime::MatrixRef<const double> Z, runtime::VectorRef<double> y) {
  const int64_t n = static_cast<int64_t>(codes.size());
  std::vector<double> acc(codes.size());
  for (int32_t ey = 0; ey < g.ne; ++ey)
    for (int32_t ty = 1; ty <= g.ntr; ++ty) {
      // The sum for one y block is built up apart and added to y once, so each y element takes a
      // single addition per block instead of one per active column.
      std::fill(acc.begin(), acc.end(), 0.0);
      for (int32_t ex = 0; ex < g.ne; ++ex)
        for (int32_t tx = 1; tx <= g.ntr; ++tx) {
          const double c = g.coefficient(ey, ty, ex, tx);
          const int32_t m = a.map[static_cast<size_t>(ex * g.ntr + tx - 1)];
          // A block with a zero diagonal has no column in Z, so its coefficients off the diagonal
          // are passed over as well, even where they are not zero.
          if (c == 0.0 || m <= 0) continue;
          const double cw = c * g.w;
          for (int64_t k = 0; k < n; ++k) acc[static_cast<size_t>(k)] += cw * Z(k, m - 1);
        }
      for (int64_t k = 0; k < n; ++k)
        y[g.equation(codes[static_cast<size_t>(k)], ey, ty) - 1] += acc[static_cast<size_t>(k)];
    }
}

namespace {

using runtime::MatrixRef;
using runtime::VectorRef;

[[noreturn]] void refuse_matvec_option(int32_t which) { runtime::stop_with_list(kMatVecOptionRefused, which); }

int32_t matvec_option() {
  const int32_t which = genomic_options_state().whichMatVecMult;
  if (which < 1 || which > 5) refuse_matvec_option(which);
  return which;
}

// out := B·in by the routine the option selects, with the message level as
// the routine's print switch.
void block_times_vector(int32_t which, const sparse::densem& B, std::span<const double> in, std::span<double> out,
                        int32_t level) {
  const MatrixRef<const double> a = B.a.ref();
  switch (which) {
    case 1: {
      // This routine returns a new vector and takes no print switch, so `level` has no effect
      // under option 1.
      const std::vector<double> r = sparse::dense_times_vector(B, in);
      std::copy(r.begin(), r.end(), out.begin());
      break;
    }
    case 2:
      dense::MYMULTSYMM(a, in, out, level);
      break;
    case 3:
      dense::MYMULT(a, in, out, level);
      break;
    case 4:
      dense::MYMULTSYMM_MV(a, in, out, level);
      break;
    // Only option 5 arrives here, since matvec_option has already stopped the run for a value
    // outside 1 to 5.
    default:
      dense::MYMULT_MV(a, in, out, level);
      break;
  }
}

// The matrix-vector entry point's counters that the option stands for: a call
// at message level 0 silences its timing line as a call of the entry point would.
dense::CountedTiming* matvec_cell(int32_t which) {
  auto& s = dense::dense_wrapper_state();
  switch (which) {
    case 2:
      return &s.mymultsymm;
    case 3:
      return &s.mymult;
    case 4:
      return &s.mymultsymm_mv;
    case 5:
      return &s.mymult_mv;
    // Option 1 has no such counters, and neither has the 0 that stands for a solve; callers must
    // be ready for the null pointer.
    default:
      return nullptr;
  }
}

// p := B⁻¹·b, started from zero whatever the solver's zero-start setting.
void solve_block(const sparse::densem& B, std::span<const double> b, std::span<double> p) {
  // Callers reuse p from one solve to the next, so it may still hold the solution of another
  // block.
  std::fill(p.begin(), p.end(), 0.0);
  sparse::solve_densem_pcg(B, b, p, std::nullopt, 1, std::nullopt);
}

// A negative zero counts as zero and a NaN does not, so a block with a NaN in it still goes to the
// solver.
int64_t count_zeros(std::span<const double> v) { return std::count(v.begin(), v.end(), 0.0); }

template <class T>
std::span<const T> first_twenty(const std::vector<T>& v) {
  // The result is a view and not a copy: it follows later changes of v and must not outlive it.
  return std::span<const T>(v.data(), std::min<size_t>(v.size(), 20));
}

// Entry k of both lists belongs to row and column k of the dense block. The two must have the same
// length, as pairwise_products sizes its work arrays from y_side alone.
struct PairwiseCodes {
  std::vector<int32_t> y_side, x_side;
  std::string_view selector;  // empty: no debug lines
};

// For each pair the x block is gathered, multiplied by B or solved against it, and scattered into
// y. The dense work is repeated for every pair with a nonzero coefficient, so ne = 2 and ntr = 2
// can cost up to 16 products, where the gathered form needs at most four columns.
void pairwise_products(const sparse::densem& B, VectorRef<double> y, VectorRef<const double> x, const GroupCall& g,
                       bool solve, int32_t level, const PairwiseCodes& codes) {
  const size_t n = codes.y_side.size();
  std::vector<int64_t> ix(n), iy(n);
  std::vector<double> xb(n), p(n);
  for (int32_t ex = 0; ex < g.ne; ++ex)
    for (int32_t ey = 0; ey < g.ne; ++ey)
      for (int32_t tx = 1; tx <= g.ntr; ++tx)
        for (int32_t ty = 1; ty <= g.ntr; ++ty) {
          // The row of G is the x-side block and its column the y-side block.
          // combine_active_columns takes them the other way round, which gives the same factors as
          // long as G is symmetric.
          const double c = g.coefficient(ex, tx, ey, ty);
          if (c == 0.0) continue;
          // The gather has to stay inside the innermost loop: the multiply branch scales xb in
          // place, so a block kept for the next ty would carry the previous factor as well.
          for (size_t k = 0; k < n; ++k) {
            ix[k] = g.equation(codes.x_side[k], ex, tx);
            iy[k] = g.equation(codes.y_side[k], ey, ty);
            xb[k] = x[ix[k] - 1];
          }
          if (solve) {
            const int64_t zeros = count_zeros(xb);
            if (zeros == static_cast<int64_t>(n)) {
              // Nothing to solve for this pair; the others still count.
              write_counts(static_cast<int64_t>(n), zeros);
              continue;
            }
            solve_block(B, xb, p);
            // In a solve the factor goes on the solution, so the solver and the zero count see x
            // as it was given. The multiply branch puts it on the input instead.
            for (double& v : p) v *= c * g.w;
          } else {
            for (double& v : xb) v *= c * g.w;
            // The option is looked up for each pair, so a value outside 1 to 5 stops the run only
            // once a pair with a nonzero coefficient is reached.
            block_times_vector(matvec_option(), B, xb, p, level);
          }
          for (size_t k = 0; k < n; ++k) y[iy[k] - 1] += p[k];
          if (!codes.selector.empty() && level > 9) {
            // Both calls of first_twenty look into the same vector, so their begin and end belong
            // together.
            std::vector<int64_t> ix20(first_twenty(ix).begin(), first_twenty(ix).end());
            std::vector<int64_t> iy20(first_twenty(iy).begin(), first_twenty(iy).end());
            runtime::write_list(runtime::kStdoutUnit, codes.selector, " genidx1: ", std::span<const int64_t>(ix20));
            runtime::write_list(runtime::kStdoutUnit, codes.selector, " genidx2: ", std::span<const int64_t>(iy20));
            // After a multiply these are the x values already scaled by c·w; after a solve they
            // are the unscaled ones.
            runtime::write_list(runtime::kStdoutUnit, codes.selector, " x: ", first_twenty(xb));
            runtime::write_list(runtime::kStdoutUnit, codes.selector, " ygenid: ", first_twenty(p));
          }
        }
}

// The common start of the three forms: message level, label, empty block,
// codes and the group's checks. Returns the level in force.
int32_t block_product_start(const sparse::densem& B, VectorRef<double> y, VectorRef<const double> x,
                            std::optional<int32_t> msg, bool sizes_line) {
  const int32_t level = open_group_product(kBlockProductLabel, B.n, y.size, x.size, msg, sizes_line);
  // The stop comes after the level has been set and the label printed, so the output still shows
  // which product was called.
  if (B.n == 0) runtime::stop_with_list(std::string(kBlockProductLabel) + ": n=0");
  return level;
}

void check_codes_in_vector(std::string_view routine, const GroupCall& g, std::span<const int32_t> codes,
                           int64_t room) {
  // With no codes minmax_element returns end iterators, which must not be dereferenced.
  if (codes.empty()) return;
  const auto [lo, hi] = std::minmax_element(codes.begin(), codes.end());
  check_group_call(routine, g, *lo, *hi, room);
}

}  // namespace

void Ax_g_usr_add_densem_mt(const sparse::densem& B, VectorRef<double> y, VectorRef<const double> x, int32_t ieff,
                            std::span<const int32_t> off, int32_t ne, int32_t ntr, double w,
                            std::optional<bool> solve, std::optional<int32_t> msg) {
  const GroupCall g{ieff, off, ne, ntr, w};
  const int32_t level = block_product_start(B, y, x, msg, true);
  const auto ids = genotyped_codes_of_order(kBlockProductLabel, B.n);
  // The same codes address y and x here, so the shorter of the two vectors sets the limit.
  check_codes_in_vector(kBlockProductLabel, g, ids, std::min(y.size, x.size));
  PairwiseCodes codes;
  codes.y_side.assign(ids.begin(), ids.end());
  codes.x_side = codes.y_side;
  pairwise_products(B, y, x, g, solve.value_or(false), level, codes);
}

void ax_g_usr_add_densem_mt_2(const sparse::densem& B, VectorRef<double> y, VectorRef<const double> x, int32_t ieff,
                              std::span<const int32_t> off, int32_t ne, int32_t ntr, double w,
                              std::optional<bool> solve, std::optional<int32_t> msg) {
  const GroupCall g{ieff, off, ne, ntr, w};
  const int32_t level = block_product_start(B, y, x, msg, true);
  const auto ids = genotyped_codes_of_order(kBlockProductLabel, B.n);
  check_codes_in_vector(kBlockProductLabel, g, ids, std::min(y.size, x.size));
  const bool solving = solve.value_or(false);
  // The option is tested before anything is gathered, even for a group with no active block. A
  // solve does not look at it, and its 0 matches none of the options.
  const int32_t which = solving ? 0 : matvec_option();
  const ActiveColumns active = active_columns(g);
  const int64_t n = B.n;
  runtime::Matrix<double> Z(n, active.nactive);
  gather_active_columns(g, active, ids, x, Z.ref());
  if (active.nactive > 0) {
    if (solving) {
      std::vector<double> p(static_cast<size_t>(n));
      for (int32_t j = 0; j < active.nactive; ++j) {
        // Z is stored by columns without gaps, so column j starts j·n values in and can be passed
        // on as a plain vector.
        const std::span<double> column(Z.data() + j * n, static_cast<size_t>(n));
        const int64_t zeros = count_zeros(column);
        if (zeros == n) {
          // The block's product is zero: its column stays as it is.
          write_counts(n, zeros);
          continue;
        }
        solve_block(B, column, p);
        // The solution replaces the x values in Z, so the combination below reads the same matrix
        // whichever branch was taken.
        std::copy(p.begin(), p.end(), column.begin());
      }
    } else if (which == 1) {
      for (int32_t j = 0; j < active.nactive; ++j) {
        const std::span<double> column(Z.data() + j * n, static_cast<size_t>(n));
        const std::vector<double> r = sparse::dense_times_vector(B, column);
        std::copy(r.begin(), r.end(), column.begin());
      }
    } else {
      // The BLAS wrappers are called directly here, so the entry point's flag has to be cleared by
      // hand. The pointer is not null, as `which` is 2 to 5 in this branch.
      if (level == 0) matvec_cell(which)->print_flag = false;
      // The product needs storage of its own, as BLAS does not allow the output to overlap an
      // input.
      runtime::Matrix<double> P(n, active.nactive);
      const int32_t nn = B.n;
      // Options 2 and 4 read only the upper triangle of B, so the lower one need not be filled;
      // options 3 and 5 read the whole block. Within each pair the product is the same and only
      // the counters chosen above differ.
      if (which == 2 || which == 4)
        dense::INTERFACE_BLAS_DSYMM('L', 'U', nn, active.nactive, 1.0, B.a.data(), nn, Z.data(), nn, 0.0, P.data(),
                                    nn);
      else
        dense::INTERFACE_BLAS_DGEMM('N', 'N', nn, active.nactive, nn, 1.0, B.a.data(), nn, Z.data(), nn, 0.0,
                                    P.data(), nn);
      Z = std::move(P);
    }
  } else if (!solving && level == 0 && matvec_cell(which) != nullptr) {
    matvec_cell(which)->print_flag = false;
  }
  combine_active_columns(g, active, ids, Z.ref(), y);
}

void ax_g_usr_add_densem_mt_4(const sparse::densem& B, VectorRef<double> y, VectorRef<const double> x, int32_t ieff,
                              std::span<const int32_t> off, int32_t ne, int32_t ntr, double w,
                              std::string_view selector, std::optional<bool> solve, std::optional<int32_t> msg) {
  const GroupCall g{ieff, off, ne, ntr, w};
  // The line with the vector lengths is switched off for this form, even above level 9.
  const int32_t level = block_product_start(B, y, x, msg, false);
  const auto ids = genotyped_codes_of_order(kBlockProductLabel, B.n);
  // Seven of the nine possible pairs are accepted: "AG" and "GA" are refused.
  static constexpr std::string_view kSelectors[] = {"AA", "GG", "0A", "A0", "0G", "G0", "00"};
  if (std::find(std::begin(kSelectors), std::end(kSelectors), selector) == std::end(kSelectors))
    runtime::stop_with_list("ax_g_usr_add_densem_mt_4: unknown block selector " + std::string(selector));
  const int64_t N = genomic_pedigree().n();
  const int64_t ngen = static_cast<int64_t>(ids.size());
  // With N = 1000 and ngen = 50, 'A' gives the codes 1001 to 1050 and 'G' 1051 to 1100, while '0'
  // keeps the genotyped animals' own codes. Entry k stands for the same animal under each letter,
  // which keeps it in line with row k of B.
  const auto side = [&](char letter) {
    std::vector<int32_t> codes(ids.begin(), ids.end());
    const int64_t base = letter == 'A' ? N : N + ngen;
    if (letter != '0') {
      // base + ngen is the largest code made below, so this one test covers every narrowing to 32
      // bits.
      if (base + ngen > INT32_MAX)
        runtime::stop_with_list("ax_g_usr_add_densem_mt_4: animal code outside 32 bits", base + ngen);
      for (int64_t k = 0; k < ngen; ++k) codes[static_cast<size_t>(k)] = static_cast<int32_t>(base + k + 1);
    }
    return codes;
  };
  PairwiseCodes codes;
  codes.y_side = side(selector[0]);
  codes.x_side = side(selector[1]);
  codes.selector = selector;
  // The two sides may use different codes, so each is checked against the length of its own
  // vector.
  check_codes_in_vector("ax_g_usr_add_densem_mt_4", g, codes.y_side, y.size);
  check_codes_in_vector("ax_g_usr_add_densem_mt_4", g, codes.x_side, x.size);
  pairwise_products(B, y, x, g, solve.value_or(false), level, codes);
}

}  // namespace orvex::genomic
