// The gene-content kernels with a factor built densely in the test, against
// the committed numpy REML results: every storage and layout, thread counts,
// removed markers, bad layouts and inconsistent inputs.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "genotypes/packed_code.h"
#include "pedigree/subpedigree.h"
#include "qc/qc_h2gc.h"
#include "qc/qc_h2gc_ainverse.h"
#include "qc/qc_h2gc_kernels.h"
#include "qc_h2gc_test_util.h"
#include "sparse/ija_factor_solve.h"

namespace orvex::qc {
namespace {

namespace gt = orvex::genotypes;
using testing::expect_close;

// Every storage of the reference genotypes.
struct Stores {
  int64_t n = 0, m = 0;
  std::vector<double> real_n, real_t;  // animals x markers, markers x animals (column-major)
  std::vector<int8_t> int8_n, int8_t_;
  gt::PackedMatrix32 p32;
  gt::PackedMatrix64 p64;
};

Stores make_stores(const std::vector<std::vector<int>>& g) {
  Stores s;
  s.n = static_cast<int64_t>(g.size());
  s.m = static_cast<int64_t>(g[0].size());
  s.real_n.resize(static_cast<size_t>(s.n * s.m));
  s.real_t.resize(s.real_n.size());
  s.int8_n.resize(s.real_n.size());
  s.int8_t_.resize(s.real_n.size());
  s.p32 = gt::PackedMatrix32(gt::n_words_packed(s.m, 4), s.n);
  s.p64 = gt::PackedMatrix64(gt::n_words_packed(s.m, 8), s.n);
  for (int64_t a = 0; a < s.n; ++a) {
    std::vector<int8_t> row(static_cast<size_t>(s.m));
    for (int64_t j = 0; j < s.m; ++j) {
      const int v = g[static_cast<size_t>(a)][static_cast<size_t>(j)];
      s.real_n[static_cast<size_t>(a + j * s.n)] = v;
      s.real_t[static_cast<size_t>(j + a * s.m)] = v;
      s.int8_n[static_cast<size_t>(a + j * s.n)] = static_cast<int8_t>(v);
      s.int8_t_[static_cast<size_t>(j + a * s.m)] = static_cast<int8_t>(v);
      row[static_cast<size_t>(j)] = static_cast<int8_t>(v);
    }
    gt::pack_genotypes32(s.m, row, s.p32.nwords, s.p32.col(a));
    gt::pack_genotypes64(s.m, row, s.p64.nwords, s.p64.col(a));
  }
  return s;
}

enum class Member { real_n, real_lower_n, real_t, int8_t, int8_n, pack32, pack64 };

struct Outputs {
  std::vector<double> mu, ve, va;
  int status = 0;
};

// Puts the sweep's test settings back to their defaults when it goes out of
// scope, so that a test stopped by a failed assertion leaves none set.
struct SweepSettingsReset {
  ~SweepSettingsReset() {
    qc_h2gc_set_top_panel_rows(0);
    qc_h2gc_set_sweep_lanes(0);
  }
};

class QcH2gcKernel : public ::testing::Test {
 protected:
  SweepSettingsReset reset_settings_;
  void SetUp() override {
    data = testing::load_h2gc_case();
    stores = make_stores(data.genotypes);
    list = qc_h2gc_animal_list(data.codes, data.animal_removed, 30);
    int status = -1;
    qc_h2gc_subpedigree_inbreeding(list, data.ped, subp, status);
    ASSERT_EQ(status, 0);
  }
  void TearDown() override { pedigree::subpedigree_reset(subp); }

  // Factor of the equations at h2 with the ordering `perm` (empty: reversed).
  void factor_at(double h2, std::vector<int32_t> perm = {}) {
    const int32_t n = subp.nsub + 1;
    sparse::sparse_hashm h;
    sparse::init_hashm(h, n);
    qc_ainverse_to_hashm(list, subp.iperm, subp.rped, subp.rf, (1.0 - h2) / h2, h);
    if (perm.empty()) {
      perm.resize(static_cast<size_t>(n));
      for (int32_t k = 0; k < n; ++k) perm[static_cast<size_t>(k)] = n - k;
    }
    factor = testing::dense_factor(testing::dense_of(h), n, perm, inv, logdet);
    model = H2gcModel{};
    model.marker_removed = data.marker_removed;
    model.animal_removed = data.animal_removed;
    model.pedigree_codes = data.codes;
    model.newid = subp.iperm;
    model.factor = &factor;
    model.inv = inv;
  }

  Outputs run(Member member, double lambda, int threads, double fill = 0.0) {
    Outputs o;
    const size_t m = static_cast<size_t>(stores.m);
    o.mu.assign(m, fill);
    o.ve.assign(m, fill);
    o.va.assign(m, fill);
    const int64_t n = stores.n, mm = stores.m;
    switch (member) {
      case Member::real_n:
        o.status =
            QC_H2GC_KERNEL_REAL64({stores.real_n.data(), n, mm}, 'N', lambda, model, o.mu, o.ve, o.va, threads);
        break;
      case Member::real_lower_n:
        o.status =
            QC_H2GC_KERNEL_REAL64({stores.real_n.data(), n, mm}, 'n', lambda, model, o.mu, o.ve, o.va, threads);
        break;
      case Member::real_t:
        o.status =
            QC_H2GC_KERNEL_REAL64({stores.real_t.data(), mm, n}, 'T', lambda, model, o.mu, o.ve, o.va, threads);
        break;
      case Member::int8_t:
        o.status =
            QC_H2GC_KERNEL_INT8({stores.int8_t_.data(), mm, n}, 't', lambda, model, o.mu, o.ve, o.va, threads);
        break;
      case Member::int8_n:
        o.status =
            QC_H2GC_KERNEL_INT8({stores.int8_n.data(), n, mm}, 'N', lambda, model, o.mu, o.ve, o.va, threads);
        break;
      case Member::pack32:
        o.status = QC_H2GC_KERNEL_32(stores.p32.view(), 'T', lambda, model, o.mu, o.ve, o.va, threads);
        break;
      case Member::pack64:
        o.status = QC_H2GC_KERNEL_64(stores.p64.view(), 't', lambda, model, o.mu, o.ve, o.va, threads);
        break;
    }
    return o;
  }

  // The body of ManyBlocksMatchOneMarkerSolvesOnEveryTeam for the fixture's codes.
  void expect_one_marker_results(bool shared);

  // kRandomMarkers markers of random genotypes for every animal into the
  // stores (about 1 in 20 missing, or 6 in 20 with `more_missing`), marker 3
  // all missing and marker 4 without variation; some markers removed.
  static constexpr int64_t kRandomMarkers = 157;
  std::vector<std::vector<int>> random_markers(bool more_missing) {
    std::mt19937_64 rng(77);
    std::vector<std::vector<int>> g(static_cast<size_t>(stores.n), std::vector<int>(kRandomMarkers));
    for (auto& row : g)
      for (int64_t j = 0; j < kRandomMarkers; ++j) {
        const uint64_t u = rng() % 20;
        row[static_cast<size_t>(j)] = j == 3                              ? 5
                                      : j == 4                            ? 1
                                      : u == 0 || (more_missing && u < 6) ? 5
                                                                          : static_cast<int>(u % 3);
      }
    stores = make_stores(g);
    random_removed.assign(kRandomMarkers, 0);
    for (const int64_t j : {0, 17, 18, 19, 100, 156}) random_removed[static_cast<size_t>(j)] = -1;
    model.marker_removed = random_removed;
    return g;
  }
  std::vector<int32_t> random_removed;

  testing::H2gcCase data;
  Stores stores;
  std::vector<int32_t> list;
  pedigree::SUBPEDIGREE subp;
  sparse::ija factor;
  std::vector<int32_t> inv;
  double logdet = 0.0;
  H2gcModel model;
};

TEST_F(QcH2gcKernel, EveryMemberMatchesDenseReml) {
  const Member members[] = {Member::real_n, Member::real_lower_n, Member::real_t, Member::int8_t,
                            Member::int8_n, Member::pack32,       Member::pack64};
  for (const auto& ref : data.passes) {
    factor_at(ref.h2);
    const double lambda = (1.0 - ref.h2) / ref.h2;
    expect_close(ref.logdet, logdet, 1e-10, "log|C| at h2 " + std::to_string(ref.h2));
    EXPECT_EQ(qc_h2gc_record_count(model), ref.records);
    for (const Member member : members) {
      const Outputs o = run(member, lambda, 1);
      ASSERT_EQ(o.status, kH2gcOk);
      for (size_t j = 0; j < ref.markers.size(); ++j) {
        const std::string what = "h2 " + std::to_string(ref.h2) + " member " +
                                 std::to_string(static_cast<int>(member)) + " marker " + std::to_string(j + 1);
        const auto& r = ref.markers[j];
        expect_close(r.mu, o.mu[j], 1e-9, what + " mu");
        expect_close(r.ve, o.ve[j], 1e-9, what + " ve");
        expect_close(r.va, o.va[j], 1e-9, what + " va");
        expect_close(r.logl, qc_h2gc_log_likelihood(ref.records, ref.q, logdet, o.ve[j], o.va[j]), 1e-8,
                     what + " logL");
      }
    }
  }
}

TEST_F(QcH2gcKernel, ThreadCountDoesNotChangeResultsAndRemovedMarkersKeepCallerValues) {
  // A scattered ordering, so the positions of the records are not monotone.
  const int32_t n = subp.nsub + 1;
  std::vector<int32_t> perm(static_cast<size_t>(n));
  for (int32_t k = 0; k < n; ++k) perm[static_cast<size_t>(k)] = (k * 11) % n + 1;
  ASSERT_EQ(std::gcd(11, n), 1);
  factor_at(0.97, perm);
  const double lambda = (1.0 - 0.97) / 0.97;
  for (const Member member : {Member::pack32, Member::real_n, Member::int8_t}) {
    const Outputs one = run(member, lambda, 1, 7.0);
    for (const int threads : {2, 3, 8}) {
      const Outputs many = run(member, lambda, threads, 7.0);
      EXPECT_EQ(one.mu, many.mu) << threads;
      EXPECT_EQ(one.ve, many.ve) << threads;
      EXPECT_EQ(one.va, many.va) << threads;
    }
    EXPECT_EQ(one.mu[8], 7.0);
    EXPECT_EQ(one.ve[8], 7.0);
    EXPECT_EQ(one.va[8], 7.0);
    expect_close(data.passes[1].markers[0].mu, one.mu[0], 1e-9, "scattered ordering");
  }
}

TEST_F(QcH2gcKernel, ManyBlocksMatchOneMarkerSolvesOnEveryTeam) {
  // Enough markers for several blocks, some removed, with missing genotypes,
  // one marker all missing and one without variation; each must agree with
  // the plain one-marker path (mean, right-hand side, full solve, residual)
  // to rounding, and give the same bits on any team. In a second round three
  // animals share one pedigree code, so their records add up on one equation
  // in genotype order. The ordering puts the mean equation first, so its
  // solution comes from a long path of the factor.
  for (const bool shared : {false, true}) {
    if (shared) {
      data.codes[1] = data.codes[0];
      data.codes[2] = data.codes[0];
      pedigree::subpedigree_reset(subp);
      list = qc_h2gc_animal_list(data.codes, data.animal_removed, 30);
      int status = -1;
      qc_h2gc_subpedigree_inbreeding(list, data.ped, subp, status);
      ASSERT_EQ(status, 0);
    }
    expect_one_marker_results(shared);
  }
}

void QcH2gcKernel::expect_one_marker_results(bool shared) {
  const int32_t n = subp.nsub + 1;
  std::vector<int32_t> perm(static_cast<size_t>(n));
  for (int32_t k = 0; k < n; ++k) perm[static_cast<size_t>(k)] = (k * 11) % n + 1;
  ASSERT_EQ(std::gcd(11, n), 1);
  factor_at(0.97, perm);
  const double lambda = (1.0 - 0.97) / 0.97;
  constexpr int64_t kMarkers = kRandomMarkers;
  const std::vector<std::vector<int>> g = random_markers(shared);
  const std::vector<int32_t>& removed = random_removed;
  for (const Member member : {Member::pack32, Member::pack64, Member::real_n, Member::int8_t}) {
    const Outputs one = run(member, lambda, 1, 7.0);
    ASSERT_EQ(one.status, kH2gcOk);
    for (int64_t j = 0; j < kMarkers; ++j) {
      const auto u = static_cast<size_t>(j);
      const std::string what = std::string(shared ? "shared codes, " : "") + "member " +
                               std::to_string(static_cast<int>(member)) + " marker " + std::to_string(j);
      if (removed[u] != 0) {
        EXPECT_EQ(one.mu[u], 7.0) << what;
        EXPECT_EQ(one.ve[u], 7.0) << what;
        continue;
      }
      std::vector<double> y(static_cast<size_t>(stores.n));
      for (int64_t i = 0; i < stores.n; ++i) y[static_cast<size_t>(i)] = g[static_cast<size_t>(i)][u];
      const double mean = qc_h2gc_mean_real64(y, model);
      std::vector<double> x(static_cast<size_t>(n));
      qc_h2gc_fill_rhs_real64(y, model, mean, x);
      sparse::solve_ija_factor(factor, dense::VectorRef<double>(x.data(), n), {}, inv);
      const double ref_ve = qc_h2gc_residual_variance_real64(y, model, mean, x);
      // The kernel takes the residual from the forward sweep alone, with
      // centred records: the same values, rounded otherwise.
      expect_close(x[0], one.mu[u], 1e-13, what + " mu");
      EXPECT_NEAR(ref_ve, one.ve[u], 1e-13 * std::fabs(ref_ve)) << what;
      EXPECT_EQ(one.ve[u] / lambda, one.va[u]) << what;
      if (j == 3 || j == 4) {
        EXPECT_EQ(one.ve[u], 0.0) << what;
        EXPECT_EQ(one.va[u], 0.0) << what;
      }
      if (j == 3) {
        EXPECT_EQ(one.mu[u], 0.0) << what;
      }
    }
    for (const int threads : {2, 8}) {
      const Outputs many = run(member, lambda, threads, 7.0);
      EXPECT_EQ(one.mu, many.mu) << threads;
      EXPECT_EQ(one.ve, many.ve) << threads;
      EXPECT_EQ(one.va, many.va) << threads;
    }
    // The sweeps' lanes taken at a time change no bit either.
    for (const int lanes : {2, 4, 8, 16}) {
      qc_h2gc_set_sweep_lanes(lanes);
      const Outputs grouped = run(member, lambda, lanes == 4 ? 3 : 1, 7.0);
      qc_h2gc_set_sweep_lanes(0);
      EXPECT_EQ(one.mu, grouped.mu) << lanes;
      EXPECT_EQ(one.ve, grouped.ve) << lanes;
      EXPECT_EQ(one.va, grouped.va) << lanes;
    }
  }
}

// Rows at the end of the factor whose multipliers reach every later row.
int64_t dense_top_rows(const sparse::ija& f) {
  int64_t rows = 0;
  for (int64_t i = f.n - 1; i >= 0; --i, ++rows)
    if (f.ia[static_cast<size_t>(i + 1)] - f.ia[static_cast<size_t>(i)] != f.n - i) break;
  return rows;
}

TEST_F(QcH2gcKernel, DenseTopInPanelsMatchesTheSweepOnEveryTeam) {
  // The factor's dense top through the panels' triangular solves against the
  // plain sweep, to rounding; the same bits on every team and with every
  // lane grouping, though the teams put other blocks beside a marker's in its
  // panel (151 markers: 10 blocks, so every panel has padding columns). The
  // mean last (its path inside the top) and first (a long path into it); then
  // a zero pivot in the top, which both leave undivided.
  const int32_t n = subp.nsub + 1;
  const double lambda = (1.0 - 0.97) / 0.97;
  std::vector<int32_t> mean_first(static_cast<size_t>(n));
  for (int32_t k = 0; k < n; ++k) mean_first[static_cast<size_t>(k)] = k + 1;
  for (const bool zero_pivot : {false, true}) {
    for (const std::vector<int32_t>& perm : {std::vector<int32_t>{}, mean_first}) {
      factor_at(0.97, perm);
      random_markers(true);
      const int64_t top = dense_top_rows(factor);
      ASSERT_GE(top, 4);
      if (zero_pivot) factor.a[static_cast<size_t>(factor.ia[static_cast<size_t>(n - top + 2)] - 1)] = 0.0;
      const std::string what =
          std::string(zero_pivot ? "zero pivot, " : "") + (perm.empty() ? "mean last" : "mean first");
      qc_h2gc_set_top_panel_rows(-1);
      const Outputs plain = run(Member::pack32, lambda, 1, 7.0);
      qc_h2gc_set_top_panel_rows(top);
      const Outputs panels = run(Member::pack32, lambda, 1, 7.0);
      ASSERT_EQ(panels.status, kH2gcOk);
      for (int64_t j = 0; j < kRandomMarkers; ++j) {
        const auto u = static_cast<size_t>(j);
        EXPECT_NEAR(plain.mu[u], panels.mu[u], 1e-12 * std::fabs(plain.mu[u])) << what << " marker " << j;
        EXPECT_NEAR(plain.ve[u], panels.ve[u], 1e-12 * std::fabs(plain.ve[u])) << what << " marker " << j;
      }
      for (const int threads : {2, 8}) {
        const Outputs many = run(Member::pack32, lambda, threads, 7.0);
        EXPECT_EQ(panels.mu, many.mu) << what << ", " << threads << " threads";
        EXPECT_EQ(panels.ve, many.ve) << what << ", " << threads << " threads";
        EXPECT_EQ(panels.va, many.va) << what << ", " << threads << " threads";
      }
      for (const int lanes : {2, 4, 8}) {
        qc_h2gc_set_sweep_lanes(lanes);
        const Outputs grouped = run(Member::pack32, lambda, 3, 7.0);
        qc_h2gc_set_sweep_lanes(0);
        EXPECT_EQ(panels.mu, grouped.mu) << what << ", " << lanes << " lanes";
        EXPECT_EQ(panels.ve, grouped.ve) << what << ", " << lanes << " lanes";
      }
      qc_h2gc_set_top_panel_rows(0);
    }
  }
}

TEST(QcH2gcTopPanels, TopLargerThanTheSolvesBlocksMatchesTheSweepOnEveryTeam) {
  const SweepSettingsReset reset_settings;
  // A factor made up for the sweep alone: 300 sparse rows, each reaching a
  // few random later rows, then a dense top of 301 rows (the default road's
  // panels, larger than the triangular solve's own blocks), pivots in [1, 2]
  // and, in a second round, one zero pivot in the top. The mean sits among
  // the sparse rows (a long path into the top); 600 animals with a record
  // each but a few removed or without a code; 151 markers in 10 blocks.
  constexpr int64_t kSparse = 300, kTop = 301, kN = kSparse + kTop, kAnimals = kN - 1, kMarkers = 157;
  std::mt19937_64 rng(11);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  std::vector<int32_t> position(static_cast<size_t>(kN));  // equation e at position position[e - 1]
  std::iota(position.begin(), position.end(), 1);
  std::shuffle(position.begin() + 1, position.end(), rng);
  std::swap(position[0], position[100]);
  sparse::ija f;
  f.n = static_cast<int32_t>(kN);
  f.ia.push_back(1);
  for (int64_t i = 0; i < kN; ++i) {
    f.ja.push_back(static_cast<int32_t>(i + 1));
    f.a.push_back(1.0 + unit(rng));
    std::vector<int32_t> cols;
    if (i < kSparse) {
      for (int k = 0; k < 4; ++k)
        cols.push_back(static_cast<int32_t>(i + 1 + rng() % static_cast<uint64_t>(kN - 1 - i)));
      std::sort(cols.begin(), cols.end());
      cols.erase(std::unique(cols.begin(), cols.end()), cols.end());
    } else {
      for (int64_t j = i + 1; j < kN; ++j) cols.push_back(static_cast<int32_t>(j));
    }
    const double scale = i < kSparse ? 0.3 : 0.5 / std::sqrt(static_cast<double>(kTop));
    for (const int32_t j : cols) {
      f.ja.push_back(j + 1);
      f.a.push_back(scale * (2.0 * unit(rng) - 1.0));
    }
    f.ia.push_back(static_cast<int32_t>(f.ja.size()) + 1);
  }
  f.nel = static_cast<int32_t>(f.ja.size());
  std::vector<int32_t> codes(static_cast<size_t>(kAnimals)), newid(static_cast<size_t>(kAnimals));
  std::vector<int32_t> animal_removed(static_cast<size_t>(kAnimals), 0), marker_removed(kMarkers, 0);
  for (int64_t k = 0; k < kAnimals; ++k) {
    codes[static_cast<size_t>(k)] = static_cast<int32_t>(k + 1);
    newid[static_cast<size_t>(k)] = static_cast<int32_t>(k + 1);
  }
  for (const int64_t k : {5, 77, 431}) animal_removed[static_cast<size_t>(k)] = -1;
  for (const int64_t k : {9, 300}) codes[static_cast<size_t>(k)] = 0;
  for (const int64_t j : {0, 17, 18, 19, 100, 156}) marker_removed[static_cast<size_t>(j)] = -1;
  std::vector<std::vector<int>> g(static_cast<size_t>(kAnimals), std::vector<int>(kMarkers));
  for (auto& row : g)
    for (int64_t j = 0; j < kMarkers; ++j) row[static_cast<size_t>(j)] = j == 4 ? 1 : static_cast<int>(rng() % 4);
  const Stores stores = make_stores(g);
  H2gcModel model;
  model.marker_removed = marker_removed;
  model.animal_removed = animal_removed;
  model.pedigree_codes = codes;
  model.newid = newid;
  model.factor = &f;
  model.inv = position;
  const double lambda = 0.5;
  auto run = [&](int threads) {
    Outputs o;
    o.mu.assign(kMarkers, 7.0);
    o.ve.assign(kMarkers, 7.0);
    o.va.assign(kMarkers, 7.0);
    o.status = QC_H2GC_KERNEL_32(stores.p32.view(), 'T', lambda, model, o.mu, o.ve, o.va, threads);
    return o;
  };
  for (const bool zero_pivot : {false, true}) {
    if (zero_pivot) f.a[static_cast<size_t>(f.ia[static_cast<size_t>(kSparse + 40)] - 1)] = 0.0;
    const std::string what = zero_pivot ? "zero pivot" : "pivots in [1, 2]";
    qc_h2gc_set_top_panel_rows(-1);
    const Outputs plain = run(1);
    qc_h2gc_set_top_panel_rows(0);
    const Outputs panels = run(1);
    ASSERT_EQ(panels.status, kH2gcOk);
    for (int64_t j = 0; j < kMarkers; ++j) {
      const auto u = static_cast<size_t>(j);
      EXPECT_NEAR(plain.mu[u], panels.mu[u], 1e-12 * std::fabs(plain.mu[u])) << what << " marker " << j;
      EXPECT_NEAR(plain.ve[u], panels.ve[u], 1e-12 * std::fabs(plain.ve[u])) << what << " marker " << j;
    }
    EXPECT_EQ(panels.ve[4], 0.0);
    EXPECT_EQ(panels.mu[17], 7.0);
    for (const int threads : {2, 3, 8}) {
      const Outputs many = run(threads);
      EXPECT_EQ(panels.mu, many.mu) << what << ", " << threads << " threads";
      EXPECT_EQ(panels.ve, many.ve) << what << ", " << threads << " threads";
      EXPECT_EQ(panels.va, many.va) << what << ", " << threads << " threads";
    }
  }
}

TEST_F(QcH2gcKernel, WithoutRecordsTheMeanStaysZero) {
  // Animals outside the pedigree still count for the marker's mean, but with
  // no record at all the equations give nothing: no constant may be taken
  // out of records and added back to the mean.
  factor_at(0.98);
  const std::vector<int32_t> no_codes(data.codes.size(), 0);
  model.pedigree_codes = no_codes;
  ASSERT_EQ(qc_h2gc_record_count(model), 0);
  const Outputs o = run(Member::pack32, (1.0 - 0.98) / 0.98, 1);
  ASSERT_EQ(o.status, kH2gcOk);
  for (size_t j = 0; j < o.mu.size(); ++j) {
    EXPECT_EQ(o.mu[j], 0.0) << j;
    EXPECT_EQ(o.ve[j], 0.0) << j;
  }
}

TEST(QcH2gcSweepLanes, SixteenUnlessFixedToTwoFourOrEight) {
  const SweepSettingsReset reset_settings;
  const int set[] = {0, 2, 4, 8, 16, 5, -1};
  const int64_t lanes[] = {16, 2, 4, 8, 16, 16, 16};
  for (size_t k = 0; k < std::size(set); ++k) {
    qc_h2gc_set_sweep_lanes(set[k]);
    EXPECT_EQ(qc_h2gc_sweep_lanes(), lanes[k]) << set[k];
  }
  qc_h2gc_set_sweep_lanes(0);
}

TEST_F(QcH2gcKernel, RefusesBadLayoutsSizesAndOrderings) {
  factor_at(0.98);
  const double lambda = 0.5;
  std::vector<double> mu(9), ve(9), va(9), shorter(8);
  const int64_t n = stores.n, m = stores.m;
  EXPECT_EQ(QC_H2GC_KERNEL_32(stores.p32.view(), 'N', lambda, model, mu, ve, va), kH2gcBadLayout);
  EXPECT_EQ(QC_H2GC_KERNEL_64(stores.p64.view(), 'n', lambda, model, mu, ve, va), kH2gcBadLayout);
  EXPECT_EQ(QC_H2GC_KERNEL_REAL64({stores.real_n.data(), n, m}, 'X', lambda, model, mu, ve, va), kH2gcBadLayout);
  EXPECT_EQ(QC_H2GC_KERNEL_INT8({stores.int8_n.data(), n, m}, ' ', lambda, model, mu, ve, va), kH2gcBadLayout);
  EXPECT_EQ(QC_H2GC_KERNEL_32(stores.p32.view(), 'T', lambda, model, shorter, ve, va), kH2gcBadSizes);
  // Fewer animals in the store than codes.
  EXPECT_EQ(QC_H2GC_KERNEL_REAL64({stores.real_n.data(), n - 1, m}, 'N', lambda, model, mu, ve, va), kH2gcBadSizes);
  // An inverse ordering that is not a permutation.
  std::vector<int32_t> bad = inv;
  bad[1] = bad[0];
  model.inv = bad;
  EXPECT_EQ(QC_H2GC_KERNEL_32(stores.p32.view(), 'T', lambda, model, mu, ve, va), kH2gcBadFactor);
  model.inv = inv;
  // A pedigree code beyond newid is no record, never an index.
  std::vector<int32_t> codes = data.codes;
  codes[0] = 1000000;
  model.pedigree_codes = codes;
  EXPECT_EQ(QC_H2GC_KERNEL_32(stores.p32.view(), 'T', lambda, model, mu, ve, va), kH2gcOk);
  EXPECT_EQ(qc_h2gc_record_count(model), data.passes[0].records - 1);
}

TEST(QcH2gcMarkerSteps, HandWorkedRecordsMeanAndResidual) {
  // Animal 1 (code 4) is sub-pedigree animal 1, animal 2 has no code, animal 3
  // is removed, animal 4 (code 3) is sub-pedigree animal 3.
  const std::vector<int32_t> codes = {4, 0, 2, 3};
  std::vector<int32_t> removed = {0, 0, -1, 0};
  const std::vector<int32_t> newid = {0, 2, 3, 1};
  H2gcModel model;
  model.animal_removed = removed;
  model.pedigree_codes = codes;
  model.newid = newid;
  const std::vector<int8_t> g8 = {5, 2, 0, 1};
  const std::vector<double> g = {5.0, 2.0, 0.0, 1.0};
  // Called among the animals not removed: 2 (no code) and 1.
  EXPECT_EQ(qc_h2gc_mean_int8(g8, model), 1.5);
  EXPECT_EQ(qc_h2gc_mean_real64(g, model), 1.5);
  EXPECT_EQ(qc_h2gc_record_count(model), 2);
  std::vector<double> b(4, 9.0);
  qc_h2gc_fill_rhs_int8(g8, model, 1.5, b);
  EXPECT_EQ(b, (std::vector<double>{2.5, 1.5, 0.0, 1.0}));
  qc_h2gc_fill_rhs_real64(g, model, 1.5, b);
  EXPECT_EQ(b, (std::vector<double>{2.5, 1.5, 0.0, 1.0}));
  // s = 1.5 ((1.5 - 0.5) - 0.25) + 1 ((1 - 0.5) + 0.5) over c - 1 = 1.
  const std::vector<double> x = {0.5, 0.25, 9.0, -0.5};
  EXPECT_DOUBLE_EQ(qc_h2gc_residual_variance_int8(g8, model, 1.5, x), 2.125);
  EXPECT_DOUBLE_EQ(qc_h2gc_residual_variance_real64(g, model, 1.5, x), 2.125);
  // One record leaves nothing to vary: no residual.
  removed[3] = -1;
  EXPECT_EQ(qc_h2gc_residual_variance_int8(g8, model, 1.5, x), 0.0);
  EXPECT_EQ(qc_h2gc_log_likelihood(1, 3, 0.0, 0.0, 0.0), 0.0);
  EXPECT_EQ(qc_h2gc_ratio(0.0, 0.0), 0.0);
}

}  // namespace
}  // namespace orvex::qc
