// The tuned minimum-degree kernels against a frozen copy of the plain ones:
// on random patterns, grids and pedigree-like graphs whose sires have
// thousands of progeny, every exit array (positions, parents, supervariable
// sizes, element degrees, workspace peak, compressions) and every driver
// order must be the same.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "amd_frozen_kernel.h"
#include "ordering_test_util.h"
#include "supernodal/ordering_amd.h"
#include "supernodal/ordering_graph.h"

namespace orvex::supernodal {
namespace {

using testing::Pattern;

using testing::full_graph;
using testing::Graph;

// Pedigree-like pattern: founders first, then animals whose sire comes from a
// small pool (a few sires take most progeny) and whose dam from a large one;
// each animal links itself, its sire and its dam, and the sire its dam.
// With dense_block > 0 the last animals are linked all to all as well.
Pattern pedigree_like(int32_t n, int32_t sires, int32_t big_sires, uint32_t seed, int32_t dense_block = 0) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> u(0.0, 1.0);
  std::vector<std::vector<int32_t>> rows(static_cast<size_t>(n));
  auto link = [&rows](int32_t i, int32_t j) {
    rows[static_cast<size_t>(std::min(i, j)) - 1].push_back(std::max(i, j));
  };
  const int32_t founders = std::max(sires + 2, n / 20);
  for (int32_t a = 1; a <= n; ++a) {
    link(a, a);
    if (a <= founders) continue;
    int32_t s = 0;
    if (u(rng) < 0.95) {
      // Half the progeny go to the big sires, the rest to any sire up to a.
      if (u(rng) < 0.5) {
        s = 1 + static_cast<int32_t>(u(rng) * big_sires);
      } else {
        s = 1 + static_cast<int32_t>(u(rng) * std::min(a - 1, sires + (a - founders) / 4));
      }
    }
    int32_t d = u(rng) < 0.97 ? sires + 1 + static_cast<int32_t>(u(rng) * (a - 1 - sires)) : 0;
    if (d == s || d >= a) d = 0;
    if (s >= a) s = 0;
    if (s > 0) link(a, s);
    if (d > 0) link(a, d);
    if (s > 0 && d > 0) link(s, d);
  }
  for (int32_t i = std::max(1, n - dense_block + 1); dense_block > 0 && i <= n; ++i) {
    for (int32_t j = i + 1; j <= n; ++j) link(i, j);
  }
  return testing::from_rows(rows);
}

Pattern grid(int32_t nx, int32_t ny, int32_t nz) {
  const int32_t n = nx * ny * nz;
  std::vector<std::vector<int32_t>> rows(static_cast<size_t>(n));
  auto id = [&](int32_t x, int32_t y, int32_t z) { return 1 + x + nx * (y + ny * z); };
  for (int32_t z = 0; z < nz; ++z) {
    for (int32_t y = 0; y < ny; ++y) {
      for (int32_t x = 0; x < nx; ++x) {
        auto& r = rows[static_cast<size_t>(id(x, y, z)) - 1];
        r.push_back(id(x, y, z));
        if (x + 1 < nx) r.push_back(id(x + 1, y, z));
        if (y + 1 < ny) r.push_back(id(x, y + 1, z));
        if (z + 1 < nz) r.push_back(id(x, y, z + 1));
      }
    }
  }
  return testing::from_rows(rows);
}

struct Case {
  std::string name;
  Pattern p;
};

std::vector<Case> cases() {
  std::vector<Case> c;
  uint32_t seed = 11;
  for (const int32_t n : {1, 2, 5, 17, 60, 200, 700, 2000}) {
    for (const double d : {0.002, 0.02, 0.1}) {
      if (n >= 700 && d > 0.05) continue;  // dense and slow: n = 200 covers it
      for (const bool dense : {false, true}) {
        c.push_back({"random n=" + std::to_string(n) + " d=" + std::to_string(d) + (dense ? " dense" : ""),
                     testing::random_pattern(n, d, seed++, dense, seed % 2 == 0)});
      }
    }
  }
  c.push_back({"grid 40x40", grid(40, 40, 1)});
  c.push_back({"grid 12x12x12", grid(12, 12, 12)});
  c.push_back({"pedigree 3000", pedigree_like(3000, 40, 3, 5)});
  c.push_back({"pedigree 20000", pedigree_like(20000, 200, 4, 6)});
  c.push_back({"pedigree 30000 few sires", pedigree_like(12000, 20, 2, 7)});
  c.push_back({"pedigree 8000 dense block", pedigree_like(8000, 60, 3, 8, 300)});
  return c;
}

const std::vector<Case>& all_cases() {
  static const std::vector<Case> c = cases();
  return c;
}

// Exit arrays of one kernel run.
template <typename I>
struct KernelRun {
  std::vector<I> list_start, sv_size, elem_count, prev, element_degree;
  I pfree = 0;
  I compressions = 0;
  bool operator==(const KernelRun&) const = default;
};

// Runs the library kernel (frozen = false) or the frozen copy on graph g with
// iwlen = pfree + extra. Kind 0 is approximate minimum degree, 1 minimum fill,
// 2 quasi-dense in the plain mode; kind 3 is approximate minimum degree with
// every list of at least long_list entries kept outside the workspace (the
// frozen copy runs kind 0 for it).
template <typename I>
KernelRun<I> run_kernel(const Graph& g, I extra, int kind, bool frozen, I long_list = 0) {
  const I n = g.n;
  I pfree = g.xadj[static_cast<size_t>(n)];
  const I iwlen = pfree + extra;
  std::vector<I> pe(g.xadj.begin(), g.xadj.end() - 1), len(n), work(static_cast<size_t>(iwlen)), nv(n), elen(n),
      last(n), degree(n), head(kind == 1 ? 2 * n + 2 : n), next(n), mark(n), dense_count(n);
  std::vector<int64_t> fs(n);
  for (I i = 0; i < n; ++i) len[i] = g.xadj[i + 1] - g.xadj[i];
  std::copy(g.adjncy.begin(), g.adjncy.begin() + (pfree - 1), work.begin());
  I ncmpa = -1;
  if (kind == 2 && n > 0) nv[0] = -1;
  if (frozen) {
    using frozen::Priority;
    if (kind == 0 || kind == 3) {
      frozen::amd_kernel<I, Priority::degree>(n, iwlen, pe.data(), pfree, len.data(), work.data(), nv.data(),
                                              elen.data(), last.data(), ncmpa, degree.data(), head.data(),
                                              next.data(), mark.data());
    } else if (kind == 1) {
      frozen::amd_kernel<I, Priority::fill>(n, iwlen, pe.data(), pfree, len.data(), work.data(), nv.data(),
                                            elen.data(), last.data(), ncmpa, degree.data(), head.data(),
                                            next.data(), mark.data(), fs.data(), static_cast<I>(2 * n));
    } else {
      frozen::amd_kernel<I, Priority::quasi_dense>(
          n, iwlen, pe.data(), pfree, len.data(), work.data(), nv.data(), elen.data(), last.data(), ncmpa,
          degree.data(), head.data(), next.data(), mark.data(), nullptr, 0, dense_count.data(), 2, 1, n);
    }
  } else if (kind == 3) {
    if constexpr (sizeof(I) == 4) {
      amd4_kernel_long_lists(long_list, n, iwlen, pe.data(), pfree, len.data(), work.data(), nv.data(), elen.data(),
                             last.data(), ncmpa, degree.data(), head.data(), next.data(), mark.data());
    } else {
      amd8_kernel_long_lists(long_list, n, iwlen, pe.data(), pfree, len.data(), work.data(), nv.data(), elen.data(),
                             last.data(), ncmpa, degree.data(), head.data(), next.data(), mark.data());
    }
  } else if (kind == 0) {
    if constexpr (sizeof(I) == 4) {
      amd4_kernel(n, iwlen, pe.data(), pfree, len.data(), work.data(), nv.data(), elen.data(), last.data(), ncmpa,
                  degree.data(), head.data(), next.data(), mark.data());
    } else {
      amd8_kernel(n, iwlen, pe.data(), pfree, len.data(), work.data(), nv.data(), elen.data(), last.data(), ncmpa,
                  degree.data(), head.data(), next.data(), mark.data());
    }
  } else if (kind == 1) {
    if constexpr (sizeof(I) == 4) {
      amf4_kernel(n, 2 * n, iwlen, pe.data(), pfree, len.data(), work.data(), nv.data(), elen.data(), last.data(),
                  ncmpa, degree.data(), fs.data(), next.data(), mark.data(), head.data());
    } else {
      amf8_kernel(n, 2 * n, iwlen, pe.data(), pfree, len.data(), work.data(), nv.data(), elen.data(), last.data(),
                  ncmpa, degree.data(), fs.data(), next.data(), mark.data(), head.data());
    }
  } else {
    if constexpr (sizeof(I) == 4) {
      qamd4_kernel(n, 2, 1, dense_count.data(), n, iwlen, pe.data(), pfree, len.data(), work.data(), nv.data(),
                   elen.data(), last.data(), ncmpa, degree.data(), head.data(), next.data(), mark.data());
    } else {
      qamd8_kernel(n, 2, 1, dense_count.data(), n, iwlen, pe.data(), pfree, len.data(), work.data(), nv.data(),
                   elen.data(), last.data(), ncmpa, degree.data(), head.data(), next.data(), mark.data());
    }
  }
  KernelRun<I> r;
  r.list_start = pe;
  r.sv_size = nv;
  r.elem_count = elen;
  r.prev = last;
  r.pfree = pfree;
  r.compressions = ncmpa;
  // Degrees are defined on exit for elements (and isolated vertices) only.
  r.element_degree.assign(static_cast<size_t>(n), 0);
  for (I i = 0; i < n; ++i) {
    if (nv[i] > 0) r.element_degree[i] = degree[i];
  }
  return r;
}

template <typename I>
void expect_same_kernel_runs(const char* width) {
  int64_t compressions = 0;
  for (const Case& c : all_cases()) {
    const Graph g = full_graph(c.p);
    const I n = g.n;
    // A roomy workspace and, on the smaller graphs, the least that callers
    // give (it forces compressions).
    for (const I extra : {static_cast<I>(n / 2 + 2 * n + 10), static_cast<I>(2 * n)}) {
      if (extra == 2 * n && n > 3000) continue;
      for (int kind = 0; kind < 3; ++kind) {
        const KernelRun<I> fast = run_kernel<I>(g, extra, kind, false);
        const KernelRun<I> plain = run_kernel<I>(g, extra, kind, true);
        EXPECT_TRUE(fast == plain) << width << " kernel kind " << kind << " on " << c.name << " extra " << extra;
        EXPECT_EQ(fast.prev, plain.prev) << c.name;
        compressions += plain.compressions;
      }
    }
  }
  EXPECT_GT(compressions, 100);  // the walks that resume after a compression are covered
}

TEST(OrderingAmdFrozen, KernelsMatchTheFrozenCopy4) { expect_same_kernel_runs<int32_t>("4-byte"); }

TEST(OrderingAmdFrozen, KernelsMatchTheFrozenCopy8) { expect_same_kernel_runs<int64_t>("8-byte"); }

// Lists kept outside the workspace: from the very shortest (every vertex with
// a few neighbours, up to 64 of them, so that many long lists share
// elements) to the longest only, roomy and tight workspace.
template <typename I>
void expect_same_runs_with_long_lists(const char* width) {
  int64_t compressions = 0;
  for (const Case& c : all_cases()) {
    const Graph g = full_graph(c.p);
    const I n = g.n;
    for (const I extra : {static_cast<I>(n / 2 + 2 * n + 10), static_cast<I>(2 * n)}) {
      if (extra == 2 * n && n > 12000) continue;
      const KernelRun<I> plain = run_kernel<I>(g, extra, 0, true);
      compressions += plain.compressions;
      for (const I long_list : {I{1}, I{3}, I{8}, I{40}, I{300}}) {
        const KernelRun<I> fast = run_kernel<I>(g, extra, 3, false, long_list);
        EXPECT_TRUE(fast == plain) << width << " long lists from " << long_list << " on " << c.name << " extra "
                                   << extra;
        EXPECT_EQ(fast.prev, plain.prev) << c.name << " long lists from " << long_list;
      }
    }
  }
  EXPECT_GT(compressions, 30);
}

TEST(OrderingAmdFrozen, LongListsMatchTheFrozenCopy4) { expect_same_runs_with_long_lists<int32_t>("4-byte"); }

TEST(OrderingAmdFrozen, LongListsMatchTheFrozenCopy8) { expect_same_runs_with_long_lists<int64_t>("8-byte"); }

// The drivers: perm, iperm and the overwritten xadj.
TEST(OrderingAmdFrozen, DriversMatchTheFrozenCopy) {
  using Fn4 = bool (*)(int32_t, int32_t*, const int32_t*, int32_t*, int32_t*);
  using Fn8 = bool (*)(int32_t, int64_t*, const int32_t*, int32_t*, int32_t*);
  using frozen::Priority;
  struct Driver {
    const char* name;
    Fn4 fast4, plain4;
    Fn8 fast8, plain8;
  };
  const Driver drivers[] = {
      {"amd", order_amd4, frozen::order_min_degree<int32_t, Priority::degree, int32_t>, order_amd8,
       frozen::order_min_degree<int64_t, Priority::degree, int64_t>},
      {"amf", order_amf4, frozen::order_min_degree<int32_t, Priority::fill, int32_t>, order_amf8,
       frozen::order_min_degree<int64_t, Priority::fill, int64_t>},
      {"qamd", order_qamd4, frozen::order_min_degree<int32_t, Priority::quasi_dense, int32_t>, order_qamd8,
       frozen::order_min_degree<int64_t, Priority::quasi_dense, int64_t>},
  };
  for (const Case& c : all_cases()) {
    const Graph g = full_graph(c.p);
    const size_t n = static_cast<size_t>(g.n);
    for (const Driver& d : drivers) {
      std::vector<int32_t> x_fast = g.xadj, x_plain = g.xadj;
      std::vector<int32_t> pf(n), ipf(n), pp(n), ipp(n);
      ASSERT_TRUE(d.fast4(g.n, x_fast.data(), g.adjncy.data(), pf.data(), ipf.data()));
      ASSERT_TRUE(d.plain4(g.n, x_plain.data(), g.adjncy.data(), pp.data(), ipp.data()));
      EXPECT_EQ(pf, pp) << d.name << " 4-byte on " << c.name;
      EXPECT_EQ(ipf, ipp) << d.name << " 4-byte on " << c.name;
      EXPECT_EQ(x_fast, x_plain) << d.name << " 4-byte on " << c.name;
      std::vector<int64_t> y_fast(g.xadj.begin(), g.xadj.end()), y_plain = y_fast;
      ASSERT_TRUE(d.fast8(g.n, y_fast.data(), g.adjncy.data(), pf.data(), ipf.data()));
      ASSERT_TRUE(d.plain8(g.n, y_plain.data(), g.adjncy.data(), pp.data(), ipp.data()));
      EXPECT_EQ(pf, pp) << d.name << " 8-byte on " << c.name;
      EXPECT_EQ(ipf, ipp) << d.name << " 8-byte on " << c.name;
      EXPECT_EQ(y_fast, y_plain) << d.name << " 8-byte on " << c.name;
    }
  }
}

// The pedigree-like graphs really hold the heavy variables the tuning is
// about: a sire adjacent to thousands of vertices.
TEST(OrderingAmdFrozen, PedigreeCasesHoldSiresWithThousandsOfProgeny) {
  const Graph g = full_graph(pedigree_like(20000, 200, 4, 6));
  int32_t widest = 0;
  for (int32_t i = 0; i < g.n; ++i) widest = std::max(widest, g.xadj[i + 1] - g.xadj[i]);
  EXPECT_GT(widest, 3000);
}

}  // namespace
}  // namespace orvex::supernodal
