// The block of an effect is premultiplied by H (x) I_t without forming the
// Kronecker matrix: the block's rows are gathered trait by trait into an
// n x (t columns) work array, multiplied by H in one product and scattered
// back. A limited number of LHS columns goes through at a time, so the work
// arrays stay within the size of H whatever the number of equations. Every
// check runs before the first line is written or the first element changed.
#include "singlestep/premultiplied_equations.h"

#include <omp.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "dense/cross_products.h"
#include "genomic/a22i_builder.h"
#include "genomic/genomic_options.h"
#include "genomic/genomic_pedigree.h"
#include "genomic/genomic_version.h"
#include "genomic/genotype_store.h"
#include "model/model_parameters.h"
#include "runtime/big_alloc.h"
#include "runtime/matrix_ref.h"
#include "runtime/threads.h"
#include "runtime/units.h"
#include "singlestep/parallel_column_product.h"
#include "sparse/dense_fill.h"
#include "sparse/storage_print.h"

namespace orvex::singlestep {

namespace {

namespace rt = runtime;
using sparse::densem;

GenomicUnsymState g_unsym;

// LHS columns premultiplied per product at least: the work arrays hold
// about this many columns of n values whatever the number of traits (more
// when H is larger, below).
constexpr int64_t kPremultiplyWidth = 1024;

template <class... V>
[[noreturn]] void refuse(std::string_view routine, std::string_view text, const V&... values) {
  rt::stop_with_list(std::string(routine) + std::string(text), values...);
}

// A count for a refusal line, in the width of the other integers there.
int32_t as_count(int64_t v) { return static_cast<int32_t>(std::min<int64_t>(v, INT32_MAX)); }

int32_t checked_order(std::string_view routine, const densem& m) {
  if (m.n < 0 || m.a.rows() != m.n || m.a.cols() != m.n) refuse(routine, kRefuseStorage, m.n);
  return m.n;
}

// The effects of the random group that begins at animal_effect, with the
// first equation of each block (from 1); empty when the group size is below 1.
struct EffectGroup {
  int32_t size = 0;    // random_count(animal_effect)
  int32_t traits = 0;  // ntrait, 0 when not positive
  std::vector<int64_t> first;
};

EffectGroup plan_group(std::string_view routine, const densem& LHS, size_t rhs_length, int32_t n) {
  const model::model_parameters& m = model::model_state();
  const int32_t neff = m.neff;
  if (neff < 0 || m.nlev.size() < neff || m.random_count.size() < neff) refuse(routine, kRefuseModel, neff);
  const int32_t k = genomic_unsym_state().animal_effect;
  if (k < 1 || k > neff) refuse(routine, kRefuseAnimalEffect, k, neff);
  EffectGroup g;
  g.size = m.random_count(k);
  g.traits = std::max(m.ntrait, 0);
  if (g.size < 1) return g;
  if (static_cast<int64_t>(k) + g.size - 1 > neff) refuse(routine, kRefuseGroup, k, g.size, neff);
  const int64_t lhs_order = checked_order(routine, LHS);
  const auto rhs_len = static_cast<int64_t>(rhs_length);
  int64_t s = 0;
  for (int32_t e = 1; e < k; ++e) s += m.nlev(e);
  for (int32_t e = k; e < k + g.size; ++e) {
    if (m.nlev(e) != n) refuse(routine, kRefuseLevels, e, m.nlev(e), n);
    const int64_t first = s * g.traits + 1;
    const int64_t last = (s + n) * g.traits;
    if (first < 1 || last > lhs_order || last > rhs_len)
      refuse(routine, kRefuseEquations, e, last, lhs_order, rhs_len);
    g.first.push_back(first);
    s += n;
  }
  return g;
}

// The genotyped animals (ng codes) and the nu = animals - ng others, every
// code checked against the order n of A.
struct AnimalCodes {
  std::span<const int32_t> genotyped;
  std::span<const int32_t> others;
};

AnimalCodes checked_codes(std::string_view routine, int32_t n, bool with_others) {
  const genomic::GenotypeStore& store = genomic::genomic_genotype_store();
  const int64_t ng = std::max(store.n_genotyped, 0);
  const int64_t animals = genomic::genomic_pedigree().n();
  // Without the pedigree the blocks of the animals without genotypes would
  // silently keep the values of A.
  if (with_others && animals < ng) refuse(routine, kRefusePedigree, as_count(animals), as_count(ng));
  const int64_t nu = with_others ? animals - ng : 0;
  const auto ngc = static_cast<int64_t>(store.GenId.size());
  const auto nuc = static_cast<int64_t>(store.NonGenId.size());
  if (ngc < ng || nuc < nu)
    refuse(routine, kRefuseCodeCount, as_count(ngc), as_count(ng), as_count(nuc), as_count(nu));
  AnimalCodes c{std::span<const int32_t>(store.GenId.data(), static_cast<size_t>(ng)),
                std::span<const int32_t>(store.NonGenId.data(), static_cast<size_t>(nu))};
  for (const auto& list : {c.genotyped, c.others})
    for (const int32_t code : list)
      if (code < 1 || code > n) refuse(routine, kRefuseCode, code, n);
  // An animal listed twice would have its row and column of H written by two
  // threads at once.
  std::vector<uint8_t> seen(static_cast<size_t>(n) + 1, 0);
  for (const auto& list : {c.genotyped, c.others})
    for (const int32_t code : list) {
      if (seen[static_cast<size_t>(code)] != 0) refuse(routine, kRefuseRepeatedCode, code);
      seen[static_cast<size_t>(code)] = 1;
    }
  return c;
}

int32_t message_level() { return genomic::genomic_options_state().msg; }

void print_index_vectors() {
  const genomic::GenotypeStore& store = genomic::genomic_genotype_store();
  const auto ng = static_cast<size_t>(std::clamp<int64_t>(store.n_genotyped, 0, store.GenId.size()));
  rt::write_list(rt::kStdoutUnit, kLabelGenotyped);
  rt::write_list(rt::kStdoutUnit, std::span<const int32_t>(store.GenId.data(), ng));
  rt::write_list(rt::kStdoutUnit, kLabelUngenotyped);
  rt::write_list(rt::kStdoutUnit, std::span<const int32_t>(store.NonGenId));
}

void print_matrix(std::string_view label, const densem& m) {
  rt::write_list(rt::kStdoutUnit, label);
  sparse::print_densem_fmt(m);
}

enum class Kernel { blas, columns };

// R := H W' for H of order n and Wt = W' (columns of W as rows, leading
// dimension Wt.col_stride).
void multiply(Kernel kernel, int team, const densem& H, rt::MatrixRef<const double> Wt, rt::MatrixRef<double> R) {
  const int64_t n = H.n, width = Wt.rows;
  if (n == 0 || width == 0) return;
  if (kernel == Kernel::blas) {
    dense::INTERFACE_BLAS_DGEMM('N', 'T', static_cast<int32_t>(n), static_cast<int32_t>(width),
                                static_cast<int32_t>(n), 1.0, H.a.data(), static_cast<int32_t>(n), Wt.data,
                                static_cast<int32_t>(Wt.col_stride), 0.0, R.data,
                                static_cast<int32_t>(R.col_stride));
    return;
  }
  // One-thread DGEMM calls on runs of rows cut at whole grains: the same
  // bits on any team, and each thread packs only its rows of H.
  blas_row_product(H.a.ref(), rt::MatrixRef<const double>(Wt.data, n, width, Wt.col_stride, 1), R, team);
}

// LHS columns premultiplied per pass, of `cols`. With the column kernel
// every pass packs the whole of H into the kernel's panels once more (about
// as long as 25 multiply-adds per element on one thread), so a pass takes as
// many columns as keep its work array within the size of H itself (n^2
// values), the passes as even as they go in whole grains, whatever the team.
int64_t pass_columns(Kernel kernel, int team, int32_t t, int64_t n, int64_t cols) {
  const int64_t chosen = genomic_unsym_state().pass_columns;
  if (chosen > 0) return chosen;
  if (kernel == Kernel::blas) return std::max<int64_t>(1, std::max<int64_t>(kPremultiplyWidth, 256 * team) / t);
  const int64_t most = std::max<int64_t>(1, std::max(kPremultiplyWidth, n) / t);
  const int64_t passes = std::max<int64_t>(1, (cols + most - 1) / most);
  const int64_t even = (cols + passes - 1) / passes;
  return std::max<int64_t>(1, (even + kBlasColumnGrain - 1) / kBlasColumnGrain * kBlasColumnGrain);
}

// Stops unless `values` doubles of work arrays fit in the memory the process can use.
void check_memory(std::string_view routine, double values) {
  const int64_t available = rt::memory_available_bytes();
  const double bytes = values * sizeof(double);
  if (available >= 0 && bytes > static_cast<double>(available))
    refuse(routine, kRefuseMemory, static_cast<int64_t>(std::min(bytes, 9e18)), available);
}

// The work arrays of the effect loop and `more` values besides.
void check_loop_memory(std::string_view routine, const EffectGroup& g, const densem& LHS, int32_t n, Kernel kernel,
                       int team, double more) {
  double loop = 0.0;
  if (g.size >= 1 && g.traits >= 1)
    loop = 2.0 * n * static_cast<double>(std::min<int64_t>(pass_columns(kernel, team, g.traits, n, LHS.n), LHS.n)) *
           g.traits;
  check_memory(routine, loop + more);
}

// The column kernel's tiles on a team of more than one: runs of about this
// many rows of H by chunks of at most this many columns of the block (whole
// grains), and at most this many chunks' products held at once.
constexpr int64_t kTileRows = 512;
constexpr int64_t kTileColumns = 21 * kBlasColumnGrain;
constexpr int64_t kHeldChunks = 4;

// block := H block with one trait by the column kernel: a product of a run of
// H's rows with a chunk of the block's columns is one one-thread DGEMM call
// (the same bits on any team), the tiles handed out one at a time in chunk
// order to whichever thread is free, so that a slow core holds up no
// other. Each chunk's products go into one of a few rooms of R, and the
// thread that forms a chunk's last tile puts the chunk back into the block
// while the others go on with the next chunks; a room is used again once
// its chunk is back. One thread takes each pass whole.
void premultiply_by_tiles(int team, const densem& H, rt::MatrixRef<double> block, int64_t per_pass,
                          rt::Matrix<double>& R) {
  const int64_t n = H.n, cols = block.cols;
  const int64_t grains = (n + kBlasColumnGrain - 1) / kBlasColumnGrain;
  const int64_t row_tiles = team == 1 ? 1 : std::max(std::min<int64_t>(grains, 2), (n + kTileRows - 1) / kTileRows);
  // At least two chunks, so that one goes back while the next is formed.
  const int64_t half = ((cols + 1) / 2 + kBlasColumnGrain - 1) / kBlasColumnGrain * kBlasColumnGrain;
  const int64_t width = team == 1 ? per_pass : std::min({per_pass, kTileColumns, half});
  const int64_t chunks = (cols + width - 1) / width;
  const int64_t held = team == 1 ? 1 : std::min(chunks, kHeldChunks);
  // The products write every element of R: its room starts unset.
  R.assign_unset(n, std::min(width, cols) * held);
  const int64_t room_values = n * std::min(width, cols);
  std::vector<std::atomic<int64_t>> tiles_left(static_cast<size_t>(chunks));
  std::vector<std::atomic<bool>> back(static_cast<size_t>(chunks));
  for (auto& left : tiles_left) left.store(row_tiles, std::memory_order_relaxed);
  for_each_blas_tile(chunks * row_tiles, team, "premultiplied rows", [&](int64_t tile, int) {
    const int64_t c = tile / row_tiles;
    const int64_t c0 = c * width, cc = std::min(width, cols - c0);
    // The chunk that held this room before must be back in the block.
    if (c >= held)
      while (!back[static_cast<size_t>(c - held)].load(std::memory_order_acquire)) std::this_thread::yield();
    const rt::MatrixRef<double> r(R.data() + (c % held) * room_values, n, cc);
    const auto [i0, i1] = blas_column_run(n, static_cast<int>(row_tiles), static_cast<int>(tile % row_tiles));
    if (i1 > i0) blas_row_run(H.a.ref(), block.block(0, c0, n, cc), r, i0, i1);
    if (tiles_left[static_cast<size_t>(c)].fetch_sub(1, std::memory_order_acq_rel) == 1) {
      for (int64_t col = 0; col < cc; ++col) {
        const double* from = &r(0, col);
        double* to = &block(0, c0 + col);
        for (int64_t a = 0; a < n; ++a) to[a * block.row_stride] = from[a];
      }
      back[static_cast<size_t>(c)].store(true, std::memory_order_release);
    }
  });
}

// With one trait the block's rows are the work array itself: each pass
// multiplies H by a run of the block's columns in place in LHS, into R, and R
// goes back over the team (plain copies, whatever the product's team).
void premultiply_one_trait(Kernel kernel, int team, const densem& H, rt::MatrixRef<double> block, int64_t per_pass,
                           rt::Matrix<double>& R) {
  if (kernel == Kernel::columns) {
    premultiply_by_tiles(team, H, block, per_pass, R);
    return;
  }
  const int64_t n = H.n;
  const int movers = rt::caller_team();
  // The product writes every element of R: its room starts unset.
  R.assign_unset(n, std::min(per_pass, block.cols));
  for (int64_t c0 = 0; c0 < block.cols; c0 += per_pass) {
    const int64_t cc = std::min(per_pass, block.cols - c0);
    const rt::MatrixRef<const double> rows = block.block(0, c0, n, cc);
    dense::INTERFACE_BLAS_DGEMM('N', 'N', static_cast<int32_t>(n), static_cast<int32_t>(cc),
                                static_cast<int32_t>(n), 1.0, H.a.data(), static_cast<int32_t>(n), rows.data,
                                static_cast<int32_t>(rows.col_stride), 0.0, R.data(), static_cast<int32_t>(n));
#pragma omp parallel num_threads(movers)
    {
#pragma omp master
      rt::note_team("premultiplied rows back");
#pragma omp for schedule(static)
      for (int64_t col = 0; col < cc; ++col) {
        double* r = &R(0, col);
        double* b = &block(0, c0 + col);
        for (int64_t a = 0; a < n; ++a) b[a * block.row_stride] = r[a];
      }
    }
  }
}

// block (n t rows, trait fastest within a level) := (H (x) I_t) block.
void premultiply_block(Kernel kernel, int team, const densem& H, rt::MatrixRef<double> block, int32_t t,
                       PremultiplyRoom& room) {
  const int64_t n = H.n;
  if (t < 1 || n == 0 || block.cols == 0) return;
  // The column kernel's passes do not depend on the team: a column's place
  // in its DGEMM call then does not either.
  const int64_t per_pass = pass_columns(kernel, kernel == Kernel::blas ? team : 1, t, n, block.cols);
  if (t == 1) {
    premultiply_one_trait(kernel, team, H, block, per_pass, room.R);
    return;
  }
  const int64_t width = std::min(per_pass, block.cols) * t;
  // Wt holds a column of the work array W per row: W(b, col t + m) =
  // block(b t + m, col), copied in tiles so that both sides stay in cache.
  constexpr int64_t kTile = 32;
  rt::Matrix<double> Wt(width, n), R(n, width);
  for (int64_t c0 = 0; c0 < block.cols; c0 += per_pass) {
    const int64_t cc = std::min(per_pass, block.cols - c0);
    for (int64_t b0 = 0; b0 < n; b0 += kTile)
      for (int64_t col = 0; col < cc; ++col)
        for (int64_t b = b0; b < std::min(n, b0 + kTile); ++b)
          for (int32_t m = 0; m < t; ++m) Wt(col * t + m, b) = block(b * t + m, c0 + col);
    multiply(kernel, team, H, rt::MatrixRef<const double>(Wt.data(), cc * t, n, 1, width),
             rt::MatrixRef<double>(R.data(), n, cc * t));
    for (int64_t col = 0; col < cc; ++col)
      for (int32_t m = 0; m < t; ++m) {
        const double* r = &R(0, col * t + m);
        for (int64_t a = 0; a < n; ++a) block(a * t + m, c0 + col) = r[a];
      }
  }
}

struct LoopStyle {
  Kernel kernel = Kernel::blas;
  int team = 1;                     // the column product's team, or the BLAS calls' (it sets the pass width)
  int32_t print_from = 6;           // message level from which LHS is printed
  std::string_view lhs_label = {};  // written after "Calculating H*LHS ..." when not empty
  PremultiplyRoom* room = nullptr;  // the work arrays' room
};

void effect_loop(const EffectGroup& g, densem& LHS, std::span<double> RHS, const densem& H,
                 const LoopStyle& style) {
  const int64_t tn = static_cast<int64_t>(g.traits) * H.n;
  for (const int64_t first : g.first) {
    rt::write_list(rt::kStdoutUnit, kLabelBlock, static_cast<int32_t>(first), static_cast<int32_t>(first + tn - 1));
    if (message_level() >= style.print_from) print_matrix(kLabelMme, LHS);
    rt::write_list(rt::kStdoutUnit, kLabelLhs);
    const float t0 = genomic::genomic_cpu_seconds();
    if (!style.lhs_label.empty()) rt::write_list(rt::kStdoutUnit, style.lhs_label);
    premultiply_block(style.kernel, style.team, H, LHS.a.ref().block(first - 1, 0, tn, LHS.n), g.traits,
                      *style.room);
    if (message_level() >= style.print_from) print_matrix(kLabelMmeModified, LHS);
    rt::write_list(rt::kStdoutUnit, kLabelLhsTime, genomic::genomic_cpu_seconds() - t0);
    const float t1 = genomic::genomic_cpu_seconds();
    rt::write_list(rt::kStdoutUnit, kLabelRhs);
    premultiply_block(style.kernel, style.team, H, rt::MatrixRef<double>(RHS.data() + first - 1, tn, 1), g.traits,
                      *style.room);
    rt::write_list(rt::kStdoutUnit, kLabelRhsTime, genomic::genomic_cpu_seconds() - t1);
    rt::write_list(rt::kStdoutUnit, kLabelEnd);
  }
}

// The moves of H's blocks below go over the team: each element is written
// by one thread, and the values are copies and single sums, the same on any
// team.
constexpr const char* kBlockMoves = "premultiplied equations: H blocks";

// Runs body(j) for j in [0, ncol) over the team, one column per thread.
template <class Body>
void for_each_block_column(int64_t ncol, int team, Body body) {
#pragma omp parallel num_threads(team)
  {
#pragma omp master
    rt::note_team(kBlockMoves);
#pragma omp for schedule(static)
    for (int64_t j = 0; j < ncol; ++j) body(j);
  }
}

// H(g(i), g(j)) += D(i, j). The codes are distinct, so each sum reads only
// the element it replaces: in place, column by column over the team.
void raise_genotyped_block(densem& H, std::span<const int32_t> g, rt::MatrixRef<const double> D, int team) {
  const auto ng = static_cast<int64_t>(g.size());
  for_each_block_column(ng, team, [&](int64_t j) {
    double* h = &H.at(1, g[static_cast<size_t>(j)]);
    for (int64_t i = 0; i < ng; ++i) h[g[static_cast<size_t>(i)] - 1] += D(i, j);
  });
}

// Rows of the animals without genotypes per tile of the block products
// below on a team of more than one (whole grains, so that an element's sums
// are the kernel's whatever the split); one thread forms each product whole
// but for the rows at the diagonal of the block of the others.
constexpr int64_t kOffDiagonalTileRows = 5 * kBlasColumnGrain;
constexpr int64_t kOthersTileRows = 10 * kBlasColumnGrain;

int64_t tiles_of(int64_t rows, int64_t per_tile, int team) {
  return rt::team_size(team) == 1 ? 1 : (rows + per_tile - 1) / per_tile;
}

// The conditioned H's off-diagonal blocks, a tile of rows of the animals
// without genotypes u at a time, each tile on its own from its rows of A12
// (gathered from A into work.second) to H: work.first := A12 A22^-1 (kept
// for the block of the others), work.second := work.first D, then
// H(u(i), g(j)) += work.second(i, j) and its mirror H(g(j), u(i)). Both work
// arrays are written whole when there are blocks, and not read otherwise.
void add_off_diagonal_blocks(densem& H, const densem& A, const AnimalCodes& c, rt::MatrixRef<const double> A22i,
                             rt::MatrixRef<const double> D, int team, PremultiplyRoom& work) {
  const auto nu = static_cast<int64_t>(c.others.size()), ng = static_cast<int64_t>(c.genotyped.size());
  rt::Matrix<double>& first = work.first;
  rt::Matrix<double>& second = work.second;
  first.assign_unset(nu, ng);
  second.assign_unset(nu, ng);
  if (nu == 0 || ng == 0) return;
  const int64_t tiles = tiles_of(nu, kOffDiagonalTileRows, team);
  for_each_blas_tile(tiles, team, kBlockMoves, [&](int64_t tile, int) {
    const auto [i0, i1] = blas_column_run(nu, static_cast<int>(tiles), static_cast<int>(tile));
    if (i1 <= i0) return;
    for (int64_t j = 0; j < ng; ++j) {
      const double* a = &A.a(0, c.genotyped[static_cast<size_t>(j)] - 1);
      for (int64_t i = i0; i < i1; ++i) second(i, j) = a[c.others[static_cast<size_t>(i)] - 1];
    }
    blas_row_run(second.ref(), A22i, first.ref(), i0, i1);
    blas_row_run(first.ref(), D, second.ref(), i0, i1);
    for (int64_t j = 0; j < ng; ++j) {
      double* h = &H.at(1, c.genotyped[static_cast<size_t>(j)]);
      for (int64_t i = i0; i < i1; ++i) h[c.others[static_cast<size_t>(i)] - 1] += second(i, j);
    }
    // The mirrors, eight rows (columns of H) at a time, so that the column
    // of H read above is read a cache line at a time.
    constexpr int64_t kRows = 8;
    for (int64_t b0 = i0; b0 < i1; b0 += kRows) {
      const int64_t b1 = std::min(i1, b0 + kRows);
      for (int64_t j = 0; j < ng; ++j) {
        const int32_t g = c.genotyped[static_cast<size_t>(j)];
        for (int64_t i = b0; i < b1; ++i) {
          const int32_t u = c.others[static_cast<size_t>(i)];
          H.at(g, u) = H.at(u, g);
        }
      }
    }
  });
}

// The block of the animals without genotypes is formed a run of columns at
// a time, each run in tiles of rows whose rooms are used again: no nu x nu
// work array (nu may be most of the animals). About this many values a run.
constexpr int64_t kPremultiplyRunValues = int64_t{2} << 20;

int64_t others_run_columns(int64_t nu) {
  return std::min(std::max<int64_t>(nu, 1),
                  std::max<int64_t>(256, kPremultiplyRunValues / std::max<int64_t>(nu, 1)));
}

// The values of the rooms of the block of the others: one tile for each thread.
double others_room_values(int64_t nu, int team) {
  const int64_t rows = rt::team_size(team) == 1 ? nu : std::min(nu, kOthersTileRows);
  return static_cast<double>(rt::team_size(team)) * static_cast<double>(rows) *
         static_cast<double>(others_run_columns(nu));
}

// H(1,1) += X Y' for the animals without genotypes u (nu of them), a
// symmetric matrix: a run of its columns at a time is formed from the run's
// first column down, in tiles of rows (one-thread DGEMM calls on whole
// grains: the same bits on any team), handed out to
// whichever thread is free, and each thread adds the tile it has just formed
// to H at its place and, above the diagonal, at its mirror: a row i of a run
// owns the places H(u(i), u(l)) below the diagonal and the mirrors
// H(u(l), u(i)) in column u(i), so no two tiles write one element. A little
// over half the multiplications of the whole block, the block of H comes out
// exactly symmetric, and the values are those of one DGEMM over the block up
// to rounding.
void add_others_block(densem& H, std::span<const int32_t> u, rt::MatrixRef<const double> X,
                      rt::MatrixRef<const double> Y, rt::Matrix<double>& P, int team) {
  const auto nu = static_cast<int64_t>(u.size());
  const int64_t ng = X.cols;
  const int64_t run = others_run_columns(nu);
  // Each tile's run (its first column) and rows [i0, i1) from the run's first.
  struct Tile {
    int64_t l0, i0, i1;
  };
  std::vector<Tile> tiles;
  int64_t most = 0;  // rows of the tallest tile
  for (int64_t l0 = 0; l0 < nu; l0 += run) {
    const int64_t m = nu - l0, count = tiles_of(m, kOthersTileRows, team);
    if (count == 1) {
      // A run not cut for a team: the rows that meet its diagonal square go
      // in tiles of their own, which form only the columns up to their last
      // row (below), and the rest in one.
      const int64_t w = std::min(run, m);
      for (int64_t i0 = 0, i1 = 0; i0 < m; i0 = i1) {
        i1 = i0 + kOthersTileRows < w ? i0 + kOthersTileRows : m;
        tiles.push_back({l0, i0, i1});
        most = std::max(most, i1 - i0);
      }
      continue;
    }
    for (int64_t k = 0; k < count; ++k) {
      const auto [i0, i1] = blas_column_run(m, static_cast<int>(count), static_cast<int>(k));
      tiles.push_back({l0, i0, i1});
      most = std::max(most, i1 - i0);
    }
  }
  // One tile's room for each thread.
  P.assign_unset(most * run, rt::team_size(team));
  const rt::MatrixRef<const double> y_transposed(Y.data, ng, nu, Y.col_stride, 1);
  for_each_blas_tile(static_cast<int64_t>(tiles.size()), team, kBlockMoves, [&](int64_t tile, int thread) {
    const auto [l0, i0, i1] = tiles[static_cast<size_t>(tile)];
    // The run's columns from the tile's last row on lie above the diagonal
    // in every row of the tile: they are not formed.
    const int64_t w = std::min({run, nu - l0, i1});
    if (i1 <= i0) return;
    const std::span<const int32_t> v = u.subspan(static_cast<size_t>(l0));
    // p(i - i0, l): row i of the run's block.
    const rt::MatrixRef<double> p(&P(0, thread), i1 - i0, w, 1, i1 - i0);
    blas_row_run(X.block(l0 + i0, 0, i1 - i0, ng), y_transposed.block(0, l0, ng, w), p, 0, i1 - i0);
    for (int64_t l = 0; l < w; ++l) {
      double* h = &H.at(1, v[static_cast<size_t>(l)]);
      const double* q = &p(0, l);
      for (int64_t i = std::max(i0, l); i < i1; ++i) h[v[static_cast<size_t>(i)] - 1] += q[i - i0];
    }
    // The mirrors, eight rows of the tile (columns of H) at a time, so that
    // a row of the tile is read a cache line at a time.
    constexpr int64_t kRows = 8;
    for (int64_t b0 = i0; b0 < i1; b0 += kRows) {
      const int64_t b1 = std::min(i1, b0 + kRows);
      for (int64_t l = 0; l < std::min(w, b1 - 1); ++l) {
        const int32_t row = v[static_cast<size_t>(l)];
        for (int64_t i = std::max(b0, l + 1); i < b1; ++i) H.at(row, v[static_cast<size_t>(i)]) += p(i - i0, l);
      }
    }
  });
}

void write_group_size(const EffectGroup& g) { rt::write_list(rt::kStdoutUnit, g.size); }

}  // namespace

GenomicUnsymState& genomic_unsym_state() { return g_unsym; }
void reset_genomic_unsym_state() { g_unsym = GenomicUnsymState{}; }

void modMMEGmA22_densem(densem& LHS, std::span<double> RHS, densem& A, const densem& GmA22, PremultiplyRoom* room) {
  PremultiplyRoom local;
  PremultiplyRoom& work = room ? *room : local;
  constexpr std::string_view routine = "modMMEGmA22_densem";
  const int32_t n = checked_order(routine, A);
  const AnimalCodes codes = checked_codes(routine, n, false);
  const auto ng = static_cast<int32_t>(codes.genotyped.size());
  if (checked_order(routine, GmA22) != ng) refuse(routine, kRefuseGmA22, GmA22.n, ng);
  const EffectGroup group = plan_group(routine, LHS, RHS.size(), n);
  check_loop_memory(routine, group, LHS, n, Kernel::blas, rt::caller_team(), static_cast<double>(ng) * ng);

  rt::write_list(rt::kStdoutUnit, kTitleGmA22);
  raise_genotyped_block(A, codes.genotyped, GmA22.a.ref(), rt::caller_team());
  if (message_level() > 5) {
    print_index_vectors();
    print_matrix(kLabelH, A);
  }
  effect_loop(group, LHS, RHS, A, LoopStyle{Kernel::blas, rt::caller_team(), 6, {}, &work});
}

void modMME_C_GmA22_densem(densem& LHS, std::span<double> RHS, const densem& A, const densem& GmA22,
                           const densem& A22i, PremultiplyRoom* room) {
  PremultiplyRoom local;
  PremultiplyRoom& work = room ? *room : local;
  constexpr std::string_view routine = "modMME_C_GmA22_densem";
  // The team the BLAS calls run on moves H's blocks too; the three block
  // products and the products with the equations split their rows over it,
  // one one-thread DGEMM per run (H and the results then have the same bits
  // on any team).
  const int movers = rt::caller_team();
  const int32_t n = checked_order(routine, A);
  const AnimalCodes codes = checked_codes(routine, n, true);
  const auto ng = static_cast<int32_t>(codes.genotyped.size());
  const auto nu = static_cast<int32_t>(codes.others.size());
  if (checked_order(routine, GmA22) != ng) refuse(routine, kRefuseGmA22, GmA22.n, ng);
  if (checked_order(routine, A22i) != ng) refuse(routine, kRefuseA22i, A22i.n, ng);
  const EffectGroup group = plan_group(routine, LHS, RHS.size(), n);
  check_loop_memory(routine, group, LHS, n, Kernel::columns, movers,
                    static_cast<double>(n) * n + 3.0 * nu * ng + others_room_values(nu, movers));

  rt::write_list(rt::kStdoutUnit, kTitleConditioned);
  const bool blocks = nu > 0 && ng > 0;
  if (message_level() > 5) print_matrix(kLabelA22i, A22i);
  // The steps' lines come in their order; the products of A12 A22^-1 and X
  // go tile by tile with the moves of the off-diagonal blocks, into a copy
  // of A with its genotyped block raised.
  rt::write_list(rt::kStdoutUnit, kStepA12A22i);
  rt::write_list(rt::kStdoutUnit, kStepHA);
  densem& H = work.H;  // init_densem_like is copy_densem here
  sparse::copy_densem(H, A);
  rt::write_list(rt::kStdoutUnit, kStepH22);
  raise_genotyped_block(H, codes.genotyped, GmA22.a.ref(), movers);
  rt::write_list(rt::kStdoutUnit, kStepX);
  rt::write_list(rt::kStdoutUnit, kStepH12);
  rt::write_list(rt::kStdoutUnit, kStepH21);
  add_off_diagonal_blocks(H, A, codes, A22i.a.ref(), GmA22.a.ref(), movers, work);
  rt::write_list(rt::kStdoutUnit, kStepH11);
  if (blocks) {
    // H(1,1) += X A12A22i' = A12 A22^-1 (G - A22) A22^-1 A21.
    add_others_block(H, codes.others, work.second.ref(), work.first.ref(), work.runs, movers);
  }
  if (message_level() > 5) {
    print_index_vectors();
    print_matrix(kLabelH, H);
  }
  write_group_size(group);
  effect_loop(group, LHS, RHS, H, LoopStyle{Kernel::columns, movers, 6, kLabelDgemm, &work});
}

void modMME_C_GmA22_no_genotypes(densem& LHS, std::span<double> RHS, const densem& A, PremultiplyRoom* room) {
  PremultiplyRoom local;
  PremultiplyRoom& work = room ? *room : local;
  constexpr std::string_view routine = "modMME_C_GmA22_no_genotypes";
  const int32_t n = checked_order(routine, A);
  const EffectGroup group = plan_group(routine, LHS, RHS.size(), n);
  check_loop_memory(routine, group, LHS, n, Kernel::blas, rt::caller_team(), 0.0);
  rt::write_list(rt::kStdoutUnit, kTitleNoGenotypes);
  write_group_size(group);
  effect_loop(group, LHS, RHS, A, LoopStyle{Kernel::blas, rt::caller_team(), 6, kLabelDgemmLhs, &work});
}

void modMME_C_GmA22_dense_symm(densem& LHS, std::span<double> RHS, const densem& A, const sparse::dense_symm& GmA22,
                               std::optional<int32_t> threads, PremultiplyRoom* room) {
  PremultiplyRoom local;
  PremultiplyRoom& work = room ? *room : local;
  constexpr std::string_view routine = "modMME_C_GmA22_dense_symm";
  const int team = threads ? rt::team_size(*threads) : rt::caller_team();
  const int32_t n = checked_order(routine, A);
  const AnimalCodes codes = checked_codes(routine, n, true);
  const auto ng = static_cast<int32_t>(codes.genotyped.size());
  const auto nu = static_cast<int32_t>(codes.others.size());
  const int64_t packed = static_cast<int64_t>(GmA22.n) * (GmA22.n + 1) / 2;
  if (GmA22.n != ng || static_cast<int64_t>(GmA22.a.size()) < packed) refuse(routine, kRefuseGmA22, GmA22.n, ng);
  const rt::Matrix<double>& A22i = genomic::dense_a22i_state().dense_A22i;
  if (A22i.rows() != ng || A22i.cols() != ng) refuse(routine, kRefuseA22i, as_count(A22i.rows()), ng);
  const EffectGroup group = plan_group(routine, LHS, RHS.size(), n);
  check_loop_memory(
      routine, group, LHS, n, Kernel::columns, team,
      static_cast<double>(n) * n + static_cast<double>(ng) * ng + 3.0 * nu * ng + others_room_values(nu, team));

  densem Dm;
  sparse::convert_dense_symm_densem(Dm, GmA22);
  rt::write_list(rt::kStdoutUnit, kTitleConditioned);
  if (message_level() >= 16) {
    densem shown;
    shown.n = ng;
    shown.a = A22i;
    print_matrix(kLabelA22i, shown);
  }
  const bool blocks = nu > 0 && ng > 0;
  densem& H = work.H;  // init_densem_like is copy_densem here
  {
    // The copy takes the default team: this routine's own.
    rt::TeamScope scope;
    scope.set(team);
    sparse::copy_densem(H, A);
  }
  raise_genotyped_block(H, codes.genotyped, Dm.a.ref(), team);
  // AA = A12 A22^-1 into work.first and B = AA Dm into work.second, tile by
  // tile with the off-diagonal blocks, as for the dense G-A22.
  add_off_diagonal_blocks(H, A, codes, A22i.ref(), Dm.a.ref(), team, work);
  if (blocks) {
    // The un-genotyped block D = B AA' = AA Dm AA', by the same tiles as for
    // the dense G-A22 (the same bits on any team).
    add_others_block(H, codes.others, work.second.ref(), work.first.ref(), work.runs, team);
  }
  if (message_level() >= 15) {
    print_index_vectors();
    print_matrix(kLabelH, H);
  }
  write_group_size(group);
  effect_loop(group, LHS, RHS, H, LoopStyle{Kernel::columns, team, 15, {}, &work});
}

void modMMEGmA22_sparse_hashm() { rt::stop_with_list("modMMEGmA22_sparse_hashm: not yet implemented"); }
void modMMEGmA22_dense_symm() { rt::stop_with_list("modMMEGmA22_dense_symm: not yet implemented"); }
void modMMEGmA22_dense_symm_hash() { rt::stop_with_list("modMMEGmA22_dense_symm_hash: not yet implemented"); }
void modMMEGmA22_sparse_hashmB() { rt::stop_with_list("modMMEGmA22_sparse_hashmB: not yet implemented"); }
void modMME_C_GmA22_sparse_hashm() { rt::stop_with_list("modMME_C_GmA22_sparse_hashm: not yet implemented"); }
void modMME_C_GmA22_dense_symm_hashm() {
  rt::stop_with_list("modMME_C_GmA22_dense_symm_hashm: not yet implemented");
}
void modMME_C_GmA22_sparse_hashmB() { rt::stop_with_list("modMME_C_GmA22_sparse_hashmB: not yet implemented"); }

}  // namespace orvex::singlestep
