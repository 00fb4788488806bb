// The adders are written once over the target's element operation: a hash
// target goes through hashm_add, a dense one through add_densem. Everything a
// call reaches is checked first, so that a refused call leaves the target as
// it was.
#include "genomic/equation_adders.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "genomic/equation_groups.h"
#include "genomic/genomic_options.h"
#include "genomic/genotype_store.h"
#include "model/model_parameters.h"
#include "runtime/units.h"
#include "sparse/hash_matrix.h"

namespace orvex::genomic {

namespace {

using sparse::dense_symm;
using sparse::densem;
using sparse::sparse_hashm;

// Doubles of the block held row-major at a time by add_gima22i (8 MB).
constexpr int64_t kAdderTileDoubles = int64_t{1} << 20;

struct HashAdder {
  sparse_hashm& h;
  int64_t size() const { return h.n; }
  void operator()(double v, int64_t r, int64_t c) const {
    sparse::hashm_add(v, static_cast<int32_t>(r), static_cast<int32_t>(c), h);
  }
};

struct DenseAdder {
  densem& d;
  int64_t size() const { return d.n; }
  void operator()(double v, int64_t r, int64_t c) const {
    sparse::add_densem(v, static_cast<int32_t>(r), static_cast<int32_t>(c), d);
  }
};

int32_t genotyped_code(int64_t position) {
  return genomic_genotype_store().GenId[static_cast<size_t>(position - 1)];
}

template <class Add>
void add_gima22i(const char* routine, const densem& block, double w, std::optional<bool> skip_zero, Add add) {
  const int32_t n = block.n;
  int64_t lo = 0, hi = 0;
  genotyped_code_range(routine, n, lo, hi);
  check_equation_range(routine, lo, hi, add.size());
  const bool skip = skip_zero.value_or(false);
  const int32_t* codes = genomic_genotype_store().GenId.data();
  if (n <= 0) return;
  // The elements go in row by row, the order that fixes where a hash target
  // puts them. The block is held by columns, so a tile of its rows is first
  // moved into a buffer by whole columns: the adds then read it in sequence
  // instead of touching a new cache line (and page) for every element.
  const int64_t order = n;
  const int64_t tile = std::clamp<int64_t>(kAdderTileDoubles / order, 1, 64);
  std::vector<double> rows(static_cast<size_t>(tile * order));
  for (int32_t i0 = 1; i0 <= n; i0 += static_cast<int32_t>(tile)) {
    const int64_t nt = std::min<int64_t>(tile, n - i0 + 1);
    for (int32_t j = 1; j <= n; ++j) {
      const double* col = &block.a(i0 - 1, j - 1);
      for (int64_t t = 0; t < nt; ++t) rows[static_cast<size_t>(t * order + j - 1)] = col[t];
    }
    for (int64_t t = 0; t < nt; ++t) {
      const int32_t row = codes[i0 - 1 + t];
      const double* r = &rows[static_cast<size_t>(t * order)];
      for (int32_t j = 1; j <= n; ++j) {
        const double v = w * r[j - 1];
        if (skip && v == 0.0) continue;
        add(v, row, codes[j - 1]);
      }
    }
  }
}

// Whether effect ieff+e is present for any trait 1..ntr: only such effects
// have equations that the adders reach.
bool group_effect_reached(const model::model_parameters& m, int32_t ieff, int32_t e, int32_t ntr) {
  for (int32_t t = 1; t <= ntr; ++t)
    if (effect_present(m, ieff + e, t)) return true;
  return false;
}

// Checks that levels lo..hi of every reached effect of the group have their
// equations inside the target.
void check_group_levels(const char* routine, const model::model_parameters& m, int32_t ieff, int32_t ne,
                        int32_t ntr, std::span<const int32_t> offsets, int64_t lo, int64_t hi, int64_t size) {
  if (lo > hi) return;
  for (int32_t e = 0; e < ne; ++e) {
    if (!group_effect_reached(m, ieff, e, ntr)) continue;
    const int64_t off = offsets[static_cast<size_t>(ieff + e - 1)];
    check_equation_range(routine, equation_number(ntr, off, lo, 1), equation_number(ntr, off, hi, ntr), size);
  }
}

// Calls body(c, offj, offk, mt, g) for each pair of effects j, k of the group
// and traits mt, g where both are present, c being their covariance and offj,
// offk the effects' offsets; the order is j, k, mt, g, the last fastest.
template <class Body>
void for_each_group_term(const model::model_parameters& m, int32_t ieff, int32_t ne, int32_t ntr,
                         std::span<const int32_t> offsets, Body body) {
  for (int32_t j = 0; j < ne; ++j)
    for (int32_t k = 0; k < ne; ++k)
      for (int32_t mt = 1; mt <= ntr; ++mt)
        for (int32_t g = 1; g <= ntr; ++g) {
          if (!effect_present(m, ieff + j, mt) || !effect_present(m, ieff + k, g)) continue;
          const double c = group_covariance(m, ieff, j, mt, k, g);
          const int64_t offj = offsets[static_cast<size_t>(ieff + j - 1)];
          const int64_t offk = offsets[static_cast<size_t>(ieff + k - 1)];
          body(c, offj, offk, mt, g);
        }
}

template <class Add>
int64_t add_group_block(const char* routine, Add add, int32_t ieff, std::span<const int32_t> offsets, int32_t ne,
                        int32_t ntr, const densem& block, double w, bool skip, double threshold) {
  const auto& m = model::model_state();
  check_effect_group(routine, m, ieff, ne, ntr, offsets);
  const int32_t n = block.n;
  int64_t lo = 0, hi = 0;
  genotyped_code_range(routine, n, lo, hi);
  if (ne < 1 || ntr < 1 || n < 1) return 0;
  check_group_levels(routine, m, ieff, ne, ntr, offsets, lo, hi, add.size());
  int64_t skipped = 0;
  for_each_group_term(m, ieff, ne, ntr, offsets, [&](double c, int64_t offj, int64_t offk, int32_t mt, int32_t g) {
    for (int32_t C = 1; C <= n; ++C) {
      const int64_t row = equation_number(ntr, offj, genotyped_code(C), mt);
      for (int32_t D = 1; D <= n; ++D) {
        const double E = block.at(C, D);
        if (skip && (std::fabs(E) <= threshold || std::isnan(E))) {
          ++skipped;
          continue;
        }
        add(w * E * c, row, equation_number(ntr, offk, genotyped_code(D), g));
      }
    }
  });
  return skipped;
}

template <class Add>
void add_extra(const char* routine, Add add, int32_t ieff, std::span<const int32_t> offsets, int32_t ne,
               int32_t ntr, int32_t nlev, runtime::MatrixRef<const double> T, runtime::MatrixRef<const double> S,
               double w) {
  const auto& m = model::model_state();
  check_effect_group(routine, m, ieff, ne, ntr, offsets);
  const int64_t p = std::max<int64_t>(T.rows, 0);
  const int64_t q = std::max<int64_t>(T.cols, 0);
  if (q < 1 || ne < 1 || ntr < 1) return;
  if (nlev < q) runtime::stop_with_list(std::string(routine) + ": fewer levels than extra equations", nlev, q);
  if (S.rows < q || S.cols < q)
    runtime::stop_with_list(std::string(routine) + ": extra block smaller than the extra equations", S.rows,
                            S.cols);
  int64_t lo = 0, hi = 0;
  genotyped_code_range(routine, p, lo, hi);
  const int64_t L0 = nlev - q;
  check_group_levels(routine, m, ieff, ne, ntr, offsets, L0 + 1, L0 + q, add.size());
  check_group_levels(routine, m, ieff, ne, ntr, offsets, lo, hi, add.size());
  for_each_group_term(m, ieff, ne, ntr, offsets, [&](double c, int64_t offj, int64_t offk, int32_t mt, int32_t g) {
    for (int64_t v = 1; v <= q; ++v) {
      const int64_t col = equation_number(ntr, offk, L0 + v, g);
      for (int64_t a = 1; a <= p; ++a) {
        const double value = -w * T(a - 1, v - 1) * c;
        const int64_t row = equation_number(ntr, offj, genotyped_code(a), mt);
        add(value, row, col);
        // The coupling is symmetric: its transpose belongs to the
        // equations too, and an upper hash keeps whichever lies above.
        if (row != col) add(value, col, row);
      }
      for (int64_t a = 1; a <= q; ++a) add(w * S(a - 1, v - 1) * c, equation_number(ntr, offj, L0 + a, mt), col);
    }
  });
}

void check_position(const char* routine, int64_t i, int64_t j, int64_t n) {
  if (i < 1 || i > n || j < 1 || j > n)
    runtime::stop_with_list(std::string(routine) + ": element outside the matrix", i, j);
}

}  // namespace

void add_gima22i_ainv_sparse_hashm(const densem& block, double w, sparse_hashm& target,
                                   std::optional<bool> skip_zero) {
  add_gima22i("add_gima22i_ainv_sparse_hashm", block, w, skip_zero, HashAdder{target});
}

void add_gima22i_ainv_densem(const densem& block, double w, densem& target, std::optional<bool> skip_zero) {
  add_gima22i("add_gima22i_ainv_densem", block, w, skip_zero, DenseAdder{target});
}

void AddGimA22i_ainv_dense_symm() { runtime::stop_with_list("AddGimA22i_ainv_dense_symm: not implemented"); }

void add_g_usr_gs_hash_densem(sparse_hashm& target, int32_t ieff, std::span<const int32_t> offsets, int32_t ne,
                              int32_t ntr, const densem& block, double w, std::optional<bool> skip,
                              std::optional<double> threshold, std::optional<int32_t> msg) {
  if (msg) genomic_options_state().msg = *msg;
  const bool skipping = skip.value_or(false);
  const int64_t skipped = add_group_block("add_g_usr_gs_hash_densem", HashAdder{target}, ieff, offsets, ne, ntr,
                                          block, w, skipping, threshold.value_or(0.0));
  if (skipping && msg.value_or(0) >= 1) {
    if (skipped <= INT32_MAX)
      runtime::write_list(runtime::kStdoutUnit, "add_g_usr_gs_hash_densem: total", static_cast<int32_t>(skipped),
                          " elements skipped.");
    else
      runtime::write_list(runtime::kStdoutUnit, "add_g_usr_gs_hash_densem: total", skipped, " elements skipped.");
  }
}

void add_g_usr_densem_densem(densem& target, int32_t ieff, std::span<const int32_t> offsets, int32_t ne,
                             int32_t ntr, const densem& block, double w) {
  add_group_block("add_g_usr_densem_densem", DenseAdder{target}, ieff, offsets, ne, ntr, block, w, false, 0.0);
}

void add_g_usr_gs_densem_densem() { runtime::stop_with_list("add_g_usr_gs_densem_densem: not implemented"); }

void add_g_usr_gs_densem_dense_symm() {
  runtime::stop_with_list("add_g_usr_gs_densem_dense_symm: not implemented");
}

void add_g_usr_extra_hash(sparse_hashm& target, int32_t ieff, std::span<const int32_t> offsets, int32_t ne,
                          int32_t ntr, int32_t nlev, runtime::MatrixRef<const double> T,
                          runtime::MatrixRef<const double> S, double w) {
  add_extra("add_g_usr_extra_hash", HashAdder{target}, ieff, offsets, ne, ntr, nlev, T, S, w);
}

void add_g_usr_extra_densem(densem& target, int32_t ieff, std::span<const int32_t> offsets, int32_t ne, int32_t ntr,
                            int32_t nlev, runtime::MatrixRef<const double> T, runtime::MatrixRef<const double> S,
                            double w) {
  add_extra("add_g_usr_extra_densem", DenseAdder{target}, ieff, offsets, ne, ntr, nlev, T, S, w);
}

void add_g_elem_densem(double value, int32_t i, int32_t j, densem& target) {
  check_position("add_g_elem_densem", i, j, target.n);
  sparse::add_densem(value, i, j, target);
}

void add_g_elem_dense_symm(double value, int32_t i, int32_t j, dense_symm& target) {
  if (i > j) return;
  check_position("add_g_elem_dense_symm", i, j, target.n);
  sparse::add_dense_symm(value, i, j, target);
}

void add_g_elem_hashm(double value, int32_t i, int32_t j, sparse_hashm& target) {
  constexpr const char* routine = "add_g_elem_hashm";
  const int64_t ngen = static_cast<int64_t>(genomic_genotype_store().GenId.size());
  check_position(routine, i, j, ngen);
  const int32_t ci = genotyped_code(i), cj = genotyped_code(j);
  check_position(routine, ci, cj, target.n);
  sparse::hashm_add(value, ci, cj, target);
}

}  // namespace orvex::genomic
