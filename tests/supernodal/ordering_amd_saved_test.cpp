// The minimum-degree orderings against results saved from an earlier build:
// random patterns, grids, pedigree-like graphs with sires of thousands of
// progeny and dense rows, through every driver and kernel (plain, long
// lists, tight workspace). A change of the kernels' inner bookkeeping must
// leave every permutation and every exit word as it was.
//
// Each line of tests/data/supernodal/amd_orderings.txt holds the case, the
// routine and digests of its outputs. On a difference the computed lines are
// written to amd_orderings.new in the working directory.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "ordering_test_util.h"
#include "supernodal/ordering_amd.h"
#include "supernodal/ordering_graph.h"

namespace orvex::supernodal {
// Named, not anonymous: the cases share their helpers' names with the frozen
// orderings' test, and the two can be compiled in one unit.
namespace amd_saved {

using testing::Pattern;

// Integer draws only, so that the patterns do not depend on the library's
// distributions.
struct Draw {
  std::mt19937 rng;
  explicit Draw(uint32_t seed) : rng(seed) {}
  uint32_t below(uint32_t m) { return static_cast<uint32_t>(rng() % m); }
  bool chance(uint32_t per_mille) { return below(1000) < per_mille; }
};

Pattern random_sparse(int32_t n, uint32_t per_mille, uint32_t seed, int32_t dense_rows) {
  Draw d(seed);
  std::vector<std::vector<int32_t>> rows(static_cast<size_t>(n));
  for (int32_t i = 1; i <= n; ++i) {
    if (!d.chance(50)) rows[i - 1].push_back(i);
    for (int32_t j = i + 1; j <= n; ++j) {
      if (d.chance(per_mille)) rows[d.chance(300) ? j - 1 : i - 1].push_back(d.chance(300) ? i : j);
    }
  }
  // Dense rows: a few vertices linked to nearly all others.
  for (int32_t r = 0; r < dense_rows; ++r) {
    const int32_t v = 1 + static_cast<int32_t>(d.below(static_cast<uint32_t>(n)));
    for (int32_t j = 1; j <= n; ++j) {
      if (j != v && d.chance(900)) rows[std::min(v, j) - 1].push_back(std::max(v, j));
    }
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

// Animal, sire, dam and the sire-dam link, as in the inverse relationship
// matrix; a few big sires take a large share of the progeny, and with
// dense_block > 0 the last animals are linked all to all.
Pattern pedigree_like(int32_t n, int32_t sires, int32_t big_sires, uint32_t seed, int32_t dense_block) {
  Draw d(seed);
  std::vector<std::vector<int32_t>> rows(static_cast<size_t>(n));
  auto link = [&rows](int32_t i, int32_t j) {
    rows[static_cast<size_t>(std::min(i, j)) - 1].push_back(std::max(i, j));
  };
  const int32_t founders = std::max(sires + 2, n / 20);
  for (int32_t a = 1; a <= n; ++a) {
    link(a, a);
    if (a <= founders) continue;
    int32_t s = 0;
    if (d.chance(950)) {
      s = d.chance(500) ? 1 + static_cast<int32_t>(d.below(static_cast<uint32_t>(big_sires)))
                        : 1 + static_cast<int32_t>(
                                  d.below(static_cast<uint32_t>(std::min(a - 1, sires + (a - founders) / 4))));
    }
    int32_t dam =
        d.chance(970) ? sires + 1 + static_cast<int32_t>(d.below(static_cast<uint32_t>(a - 1 - sires))) : 0;
    if (dam == s || dam >= a) dam = 0;
    if (s >= a) s = 0;
    if (s > 0) link(a, s);
    if (dam > 0) link(a, dam);
    if (s > 0 && dam > 0) link(s, dam);
  }
  for (int32_t i = std::max(1, n - dense_block + 1); dense_block > 0 && i <= n; ++i) {
    for (int32_t j = i + 1; j <= n; ++j) link(i, j);
  }
  return testing::from_rows(rows);
}

struct Case {
  std::string name;
  Pattern p;
};

std::vector<Case> cases() {
  std::vector<Case> c;
  uint32_t seed = 101;
  for (const int32_t n : {1, 3, 9, 40, 150, 600, 2500}) {
    for (const uint32_t pm : {3u, 30u, 150u}) {
      if (n >= 600 && pm > 50) continue;
      for (const int32_t dense : {0, 2}) {
        c.push_back({"random-" + std::to_string(n) + "-" + std::to_string(pm) + "-" + std::to_string(dense),
                     random_sparse(n, pm, seed++, dense)});
      }
    }
  }
  c.push_back({"grid-30x30", grid(30, 30, 1)});
  c.push_back({"grid-9x9x9", grid(9, 9, 9)});
  c.push_back({"pedigree-4000", pedigree_like(4000, 50, 3, 7, 0)});
  c.push_back({"pedigree-15000-few-sires", pedigree_like(15000, 20, 2, 8, 0)});
  c.push_back({"pedigree-6000-dense-block", pedigree_like(6000, 60, 3, 9, 200)});
  return c;
}

using testing::full_graph;
using testing::Graph;

template <typename T>
uint64_t digest(const std::vector<T>& v) {
  uint64_t h = 1469598103934665603ULL;
  for (const T x : v) {
    h ^= static_cast<uint64_t>(static_cast<int64_t>(x));
    h *= 1099511628211ULL;
  }
  return h;
}

// One kernel run: kind 0 approximate minimum degree, 1 minimum fill,
// 2 quasi-dense (plain mode), 3 approximate minimum degree with lists of at
// least long_list entries kept outside the workspace.
template <typename I>
std::string kernel_line(const Graph& g, I extra, int kind, I long_list) {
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
  if constexpr (sizeof(I) == 4) {
    if (kind == 0) {
      amd4_kernel(n, iwlen, pe.data(), pfree, len.data(), work.data(), nv.data(), elen.data(), last.data(), ncmpa,
                  degree.data(), head.data(), next.data(), mark.data());
    } else if (kind == 1) {
      amf4_kernel(n, 2 * n, iwlen, pe.data(), pfree, len.data(), work.data(), nv.data(), elen.data(), last.data(),
                  ncmpa, degree.data(), fs.data(), next.data(), mark.data(), head.data());
    } else if (kind == 2) {
      qamd4_kernel(n, 2, 1, dense_count.data(), n, iwlen, pe.data(), pfree, len.data(), work.data(), nv.data(),
                   elen.data(), last.data(), ncmpa, degree.data(), head.data(), next.data(), mark.data());
    } else {
      amd4_kernel_long_lists(long_list, n, iwlen, pe.data(), pfree, len.data(), work.data(), nv.data(), elen.data(),
                             last.data(), ncmpa, degree.data(), head.data(), next.data(), mark.data());
    }
  } else {
    if (kind == 0) {
      amd8_kernel(n, iwlen, pe.data(), pfree, len.data(), work.data(), nv.data(), elen.data(), last.data(), ncmpa,
                  degree.data(), head.data(), next.data(), mark.data());
    } else if (kind == 1) {
      amf8_kernel(n, 2 * n, iwlen, pe.data(), pfree, len.data(), work.data(), nv.data(), elen.data(), last.data(),
                  ncmpa, degree.data(), fs.data(), next.data(), mark.data(), head.data());
    } else if (kind == 2) {
      qamd8_kernel(n, 2, 1, dense_count.data(), n, iwlen, pe.data(), pfree, len.data(), work.data(), nv.data(),
                   elen.data(), last.data(), ncmpa, degree.data(), head.data(), next.data(), mark.data());
    } else {
      amd8_kernel_long_lists(long_list, n, iwlen, pe.data(), pfree, len.data(), work.data(), nv.data(), elen.data(),
                             last.data(), ncmpa, degree.data(), head.data(), next.data(), mark.data());
    }
  }
  // Degrees are defined on exit for elements (and isolated vertices) only.
  std::vector<I> element_degree(static_cast<size_t>(n), 0);
  for (I i = 0; i < n; ++i) {
    if (nv[i] > 0) element_degree[i] = degree[i];
  }
  std::ostringstream s;
  s << std::hex << digest(last) << ' ' << digest(elen) << ' ' << digest(pe) << ' ' << digest(nv) << ' '
    << digest(element_degree) << std::dec << " pfree " << pfree << " compressions " << ncmpa;
  return s.str();
}

std::string computed_lines() {
  using Fn4 = bool (*)(int32_t, int32_t*, const int32_t*, int32_t*, int32_t*);
  using Fn8 = bool (*)(int32_t, int64_t*, const int32_t*, int32_t*, int32_t*);
  struct Driver {
    const char* name;
    Fn4 d4;
    Fn8 d8;
  };
  const Driver drivers[] = {
      {"amd", order_amd4, order_amd8}, {"amf", order_amf4, order_amf8}, {"qamd", order_qamd4, order_qamd8}};
  const char* kinds[] = {"amd", "amf", "qamd", "amd-long"};
  std::ostringstream out;
  for (const Case& c : cases()) {
    const Graph g = full_graph(c.p);
    const size_t n = static_cast<size_t>(g.n);
    for (const Driver& d : drivers) {
      std::vector<int32_t> x4 = g.xadj, perm(n), iperm(n);
      std::vector<int64_t> x8(g.xadj.begin(), g.xadj.end());
      EXPECT_TRUE(d.d4(g.n, x4.data(), g.adjncy.data(), perm.data(), iperm.data()));
      out << c.name << " order-" << d.name << "4 " << std::hex << digest(perm) << ' ' << digest(iperm) << ' '
          << digest(x4) << std::dec << '\n';
      std::vector<int32_t> perm8(n), iperm8(n);
      EXPECT_TRUE(d.d8(g.n, x8.data(), g.adjncy.data(), perm8.data(), iperm8.data()));
      out << c.name << " order-" << d.name << "8 " << std::hex << digest(perm8) << ' ' << digest(iperm8) << ' '
          << digest(x8) << std::dec << '\n';
      if (g.n <= 40) {
        out << c.name << " perm-" << d.name;
        for (const int32_t v : perm) out << ' ' << v;
        out << '\n';
      }
    }
    // A roomy workspace and the least that callers give (it forces
    // compressions).
    const int32_t nn = g.n;
    for (const int32_t extra : {nn / 2 + 2 * nn + 10, 2 * nn}) {
      for (int kind = 0; kind < 4; ++kind) {
        for (const int32_t long_list : {1, 8, 300}) {
          if (kind != 3 && long_list != 1) continue;
          const std::string tag = std::string(kinds[kind]) + (kind == 3 ? "-" + std::to_string(long_list) : "") +
                                  " extra " + std::to_string(extra);
          out << c.name << " kernel4-" << tag << ' ' << kernel_line<int32_t>(g, extra, kind, long_list) << '\n';
          out << c.name << " kernel8-" << tag << ' '
              << kernel_line<int64_t>(g, extra, kind, static_cast<int64_t>(long_list)) << '\n';
        }
      }
    }
  }
  return out.str();
}

TEST(OrderingAmdSaved, OrderingsAndExitWordsAreTheSavedOnes) {
  const std::string path = std::string(ORVEX_TEST_DATA) + "/supernodal/amd_orderings.txt";
  std::ifstream in(path, std::ios::binary);
  ASSERT_TRUE(in.good()) << path;
  std::stringstream saved;
  saved << in.rdbuf();
  const std::string now = computed_lines();
  if (now != saved.str()) {
    std::ofstream("amd_orderings.new", std::ios::binary) << now;
    std::istringstream a(saved.str()), b(now);
    std::string la, lb;
    int shown = 0;
    while (shown < 20 && (std::getline(a, la), std::getline(b, lb), a || b)) {
      if (la != lb) {
        ADD_FAILURE() << "saved:    " << la << "\ncomputed: " << lb;
        ++shown;
      }
    }
  }
  EXPECT_EQ(now.size(), saved.str().size());
  EXPECT_GT(now.size(), 10000u);
}

}  // namespace amd_saved
}  // namespace orvex::supernodal
