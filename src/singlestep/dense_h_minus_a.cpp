// Every block of Delta comes from DGEMM calls on runs of result columns that
// start at whole grains (the BLAS column product), whose sums the team does
// not change, and from copies; so Delta and every product with it are the
// same bits on any team. T D is formed once and serves both the off-diagonal
// block and the block of the animals without genotypes: a second product
// would give the same bits.
#include "singlestep/dense_h_minus_a.h"

#include <omp.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "dense/cross_products.h"
#include "genomic/a22i_builder.h"
#include "genomic/genomic_pedigree.h"
#include "genomic/genomic_setup.h"
#include "genomic/genotype_store.h"
#include "model/model_parameters.h"
#include "runtime/threads.h"
#include "runtime/units.h"
#include "singlestep/parallel_column_product.h"

namespace orvex::singlestep {

namespace {

namespace rt = orvex::runtime;

constexpr std::string_view kDenseHRoutine = "H_TIMES_X_DENSE";
constexpr const char* kDenseHAssembly = "dense H - A blocks";

template <class... A>
[[noreturn]] void dense_h_stop(std::string_view what, const A&... a) {
  rt::stop_with_list(std::string(kDenseHRoutine) + ": " + std::string(what), a...);
}

// The library's matrices and lists the build reads, checked once.
struct DenseHInputs {
  int32_t nanim = 0;
  const std::vector<int32_t>* gen = nullptr;
  const std::vector<int32_t>* ungen = nullptr;
  const sparse::densem* A = nullptr;
  rt::MatrixRef<const double> a22i;
  const sparse::densem* gma22 = nullptr;
};

DenseHInputs dense_h_inputs() {
  DenseHInputs in;
  const auto& store = genomic::genomic_genotype_store();
  in.nanim = genomic::genomic_pedigree().n();
  in.gen = &store.GenId;
  in.ungen = &store.NonGenId;
  in.A = &genomic::genomic_entry_state().dense_A;
  in.a22i = genomic::dense_a22i_state().dense_A22i.ref();
  in.gma22 = &genomic::genomic_entry_state().dense_GmA22;
  const int64_t ng = static_cast<int64_t>(in.gen->size());
  const int64_t nu = static_cast<int64_t>(in.ungen->size());
  if (ng + nu != in.nanim) dense_h_stop("genotyped and other animals do not make the pedigree", ng, nu, in.nanim);
  std::vector<char> seen(static_cast<size_t>(in.nanim), 0);
  for (const auto* list : {in.gen, in.ungen})
    for (const int32_t c : *list) {
      if (c < 1 || c > in.nanim) dense_h_stop("animal code outside the pedigree", c, in.nanim);
      if (seen[static_cast<size_t>(c - 1)]++) dense_h_stop("animal listed twice", c);
    }
  const sparse::densem& A = *in.A;
  if (A.n < in.nanim || A.a.rows() < A.n || A.a.cols() < A.n)
    dense_h_stop("A smaller than the pedigree", A.n, in.nanim);
  if (in.a22i.rows != ng || in.a22i.cols != ng)
    dense_h_stop("A22-inverse not of the genotyped animals' order", in.a22i.rows, ng);
  const sparse::densem& D = *in.gma22;
  if (D.n != ng || D.a.rows() < D.n || D.a.cols() < D.n)
    dense_h_stop("G-A22 not of the genotyped animals' order", D.n, ng);
  return in;
}

// A position of an equation in list-directed output: a default integer when it fits.
void write_block_line(int64_t first, int64_t last) {
  if (last <= INT32_MAX) {
    rt::write_list(rt::kStdoutUnit, kDenseHBlock, static_cast<int32_t>(first), static_cast<int32_t>(last));
  } else {
    rt::write_list(rt::kStdoutUnit, kDenseHBlock, first, last);
  }
}

// A12 = A(u(r), g(j)), nu x ng, gathered a column a thread.
void gather_a12(const sparse::densem& A, const std::vector<int32_t>& ungen, const std::vector<int32_t>& gen,
                int team, rt::Matrix<double>& a12) {
  const int64_t nu = static_cast<int64_t>(ungen.size()), ng = static_cast<int64_t>(gen.size());
  a12.assign_unset(nu, ng);
#pragma omp parallel num_threads(team)
  {
#pragma omp master
    rt::note_team(kDenseHAssembly);
#pragma omp for schedule(static)
    for (int64_t j = 0; j < ng; ++j) {
      const double* a = &A.a(0, gen[static_cast<size_t>(j)] - 1);
      double* out = &a12(0, j);
      for (int64_t r = 0; r < nu; ++r) out[r] = a[ungen[static_cast<size_t>(r)] - 1];
    }
  }
}

// Columns of M11 = Q T' a thread forms per DGEMM: enough that the call's
// packing of Q (nu x ng) is small beside its work, with a buffer of at most
// this many values besides.
constexpr int64_t kOthersRunValues = int64_t{2} << 20;
constexpr int64_t kOthersRunColumns = 480;

void build_dense_h_minus_a(const DenseHInputs& in, int threads, DenseHRoom& room) {
  rt::Matrix<double>& M = room.M;
  const std::vector<int32_t>& gen = *in.gen;
  const std::vector<int32_t>& ungen = *in.ungen;
  const int64_t ng = static_cast<int64_t>(gen.size());
  const int64_t nu = static_cast<int64_t>(ungen.size());
  const sparse::densem& A = *in.A;
  // A private copy of G - A22 (init_densem_like is copy_densem here).
  sparse::densem D;
  sparse::copy_densem(D, *in.gma22);
  const rt::MatrixRef<const double> d(D.a.data(), ng, ng, 1, D.a.rows());

  rt::write_line(rt::kStdoutUnit, kDenseHSetting);
  rt::write_list(rt::kStdoutUnit, in.nanim, kDenseHAnimals);
  if (A.n >= 1) {
    rt::write_list(rt::kStdoutUnit, A.n, A.a(0, 0), static_cast<int32_t>(in.a22i.cols));
  } else {
    rt::write_list(rt::kStdoutUnit, A.n, static_cast<int32_t>(in.a22i.cols));
  }
  const int team = rt::team_size(threads);
  const bool off_diagonal = ng >= 1 && nu >= 1;
  // T = A12 A22^-1 and Q = T D (in A12's room), M12 = Q, M21 = Q',
  // M11 = Q T'.
  rt::Matrix<double>& T = room.T;
  rt::Matrix<double>& Q = room.Q;
  if (off_diagonal) {
    T.assign_unset(nu, ng);
    gather_a12(A, ungen, gen, team, Q);
    blas_column_product(Q, in.a22i, T, team);
    blas_column_product(T, d, Q, team);
  }
  // Every element of M is written once, column by column over the team (the
  // first touch of M's room): each block's value is added to M's zero, as
  // the blocks' sums into a cleared M give it (a negative zero becomes a
  // positive one), and the blocks that have no product are zeros. The
  // columns of the animals without genotypes go with the runs of M11's
  // columns that DGEMM forms, a run into a thread's buffer at a time.
  M.assign_unset(in.nanim, in.nanim);
  if (room.runs.size() < static_cast<size_t>(team)) room.runs.resize(static_cast<size_t>(team));
  const int64_t nanim = in.nanim;
  const int64_t chunk =
      std::max<int64_t>(kBlasColumnGrain, std::min(kOthersRunColumns, kOthersRunValues / std::max<int64_t>(nu, 1)) /
                                              kBlasColumnGrain * kBlasColumnGrain);
  for_each_blas_column_run(nu, team, kDenseHAssembly, [&](int64_t l0, int64_t l1) {
    rt::Matrix<double>& Y = room.runs[static_cast<size_t>(omp_get_thread_num())];
    if (off_diagonal) Y.assign_unset(nu, std::min(chunk, l1 - l0));
    for (int64_t c0 = l0; c0 < l1; c0 += chunk) {
      const int64_t w = std::min(chunk, l1 - c0);
      if (off_diagonal)
        dense::INTERFACE_BLAS_DGEMM('N', 'T', static_cast<int32_t>(nu), static_cast<int32_t>(w),
                                    static_cast<int32_t>(ng), 1.0, Q.data(), static_cast<int32_t>(nu),
                                    T.data() + c0, static_cast<int32_t>(nu), 0.0, Y.data(),
                                    static_cast<int32_t>(nu));
      for (int64_t l = c0; l < c0 + w; ++l) {
        double* mc = &M(0, ungen[static_cast<size_t>(l)] - 1);
        if (!off_diagonal) {
          std::fill(mc, mc + nanim, 0.0);
          continue;
        }
        const double* y = &Y(0, l - c0);
        for (int64_t r = 0; r < nu; ++r) mc[ungen[static_cast<size_t>(r)] - 1] = 0.0 + y[r];
      }
      // M21 = Q': rows c0.. of Q across, a few of Q's columns at a time so
      // that their lines stay in cache from one row to the next.
      constexpr int64_t kAcross = 16;
      for (int64_t j0 = 0; off_diagonal && j0 < ng; j0 += kAcross)
        for (int64_t l = c0; l < c0 + w; ++l) {
          double* mc = &M(0, ungen[static_cast<size_t>(l)] - 1);
          for (int64_t j = j0; j < std::min(ng, j0 + kAcross); ++j)
            mc[gen[static_cast<size_t>(j)] - 1] = 0.0 + Q(l, j);
        }
    }
  });
#pragma omp parallel num_threads(team)
  {
#pragma omp master
    rt::note_team(kDenseHAssembly);
#pragma omp for schedule(static)
    for (int64_t j = 0; j < ng; ++j) {
      double* mc = &M(0, gen[static_cast<size_t>(j)] - 1);
      for (int64_t i = 0; i < ng; ++i) mc[gen[static_cast<size_t>(i)] - 1] = 0.0 + d(i, j);
      for (int64_t r = 0; r < nu; ++r) mc[ungen[static_cast<size_t>(r)] - 1] = off_diagonal ? 0.0 + Q(r, j) : 0.0;
    }
  }
}

}  // namespace

runtime::Matrix<double> dense_h_minus_a(int threads) {
  DenseHRoom room;
  build_dense_h_minus_a(dense_h_inputs(), threads, room);
  return std::move(room.M);
}

void dense_h_minus_a(int threads, DenseHRoom& room) { build_dense_h_minus_a(dense_h_inputs(), threads, room); }

void H_TIMES_X_DENSE(runtime::VectorRef<double> y, runtime::VectorRef<const double> x, int32_t ieff,
                     std::span<const int32_t> /*start*/, int32_t ne, int32_t ntr) {
  const DenseHInputs in = dense_h_inputs();
  const model::model_parameters& model = model::model_state();
  // Every block is checked before Delta is built.
  std::vector<std::pair<int64_t, int64_t>> blocks;
  if (ne >= 1) {
    if (ieff < 1 || static_cast<int64_t>(ieff) + ne - 1 > model.neff || model.nlev.size() < model.neff)
      dense_h_stop("effects outside the model", ieff, ne, model.neff);
    int64_t s = 0;
    for (int32_t e = 1; e < ieff; ++e) s += model.nlev(e);
    for (int32_t e = ieff; e < ieff + ne; ++e) {
      const int64_t first = s * ntr + 1;
      const int64_t last = (s + model.nlev(e)) * ntr;
      if (last - first + 1 != in.nanim)
        dense_h_stop("block of effect not one equation per animal", e, last - first + 1, in.nanim);
      if (first < 1 || last > x.size || last > y.size)
        dense_h_stop("block of effect outside x or y", e, first, last);
      blocks.emplace_back(first, last);
      s += model.nlev(e);
    }
  }
  const int team = rt::caller_team();
  DenseHRoom room;
  build_dense_h_minus_a(in, team, room);
  const rt::Matrix<double>& M = room.M;

  rt::write_list(rt::kStdoutUnit, ne);
  const int64_t n = in.nanim;
  std::vector<double> v(static_cast<size_t>(n));
  for (const auto& block : blocks) {
    // Plain names: the parallel region below cannot capture a structured
    // binding under every compiler.
    const auto first = block.first;
    const auto last = block.second;
    write_block_line(first, last);
    rt::write_line(rt::kStdoutUnit, kDenseHCalculating);
    // Rows split over the team; each v(i) still sums its columns in order.
#pragma omp parallel num_threads(team)
    {
#pragma omp master
      rt::note_team(kDenseHRoutine.data());
      const int nt = omp_get_num_threads(), id = omp_get_thread_num();
      const int64_t r0 = n * id / nt, r1 = n * (id + 1) / nt;
      for (int64_t i = r0; i < r1; ++i) v[static_cast<size_t>(i)] = 0.0;
      for (int64_t j = 0; j < n; ++j) {
        const double xj = x[first - 1 + j];
        const double* mj = &M(0, j);
        for (int64_t i = r0; i < r1; ++i) v[static_cast<size_t>(i)] += mj[i] * xj;
      }
    }
    for (int64_t r = 0; r < last - first + 1; ++r) y[first - 1 + r] = v[static_cast<size_t>(r)];
    rt::write_line(rt::kStdoutUnit, kDenseHEnd);
  }
}

}  // namespace orvex::singlestep
