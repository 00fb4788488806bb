// Timed driver: factorization and selected inverse of the classic sparse
// package on the A-inverse of a large random pedigree and on a 3-D Laplacian,
// with the fill of the factor; CHOLMOD's factorization of the same matrices
// as the reference when the library is present.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "runtime/units.h"
#include "sparse/classic_driver.h"
#include "sparse/sparse_interface.h"

#include "bench_cholmod.h"

namespace {

using orvex::runtime::write_list;
using orvex::sparse::ija;

using triplet = std::tuple<int32_t, int32_t, double>;

// Upper triangle by rows, diagonal first, from (row, column, value) triplets.
ija from_triplets(int32_t n, std::vector<triplet>& t) {
  for (auto& [i, j, v] : t)
    if (i > j) std::swap(i, j);
  std::sort(t.begin(), t.end(), [](const triplet& x, const triplet& y) {
    const auto& [xi, xj, xv] = x;
    const auto& [yi, yj, yv] = y;
    return xi != yi ? xi < yi : xj < yj;
  });
  ija m;
  m.n = n;
  m.ia.assign(static_cast<size_t>(n) + 1, 0);
  for (size_t k = 0; k < t.size();) {
    auto [i, j, v] = t[k];
    size_t q = k + 1;
    while (q < t.size() && std::get<0>(t[q]) == i && std::get<1>(t[q]) == j) v += std::get<2>(t[q++]);
    m.ja.push_back(j);
    m.a.push_back(v);
    ++m.ia[i];
    k = q;
  }
  int32_t pos = 1;
  for (int32_t i = 0; i <= n; ++i) {
    const int32_t c = i < n ? m.ia[i + 1] : 0;
    m.ia[i] = pos;
    pos += c;
  }
  m.nel = static_cast<int32_t>(m.ja.size());
  return m;
}

// Henderson's rules without inbreeding on a herd-structured pedigree: dams
// from the recent animals of the same herd, sires mostly from a pool of
// widely used bulls, a fifth of the parents unknown.
ija pedigree_ainverse(int32_t n, unsigned seed) {
  std::mt19937 g(seed);
  std::vector<triplet> t;
  t.reserve(static_cast<size_t>(n) * 6);
  const int32_t herds = std::max(1, n / 400);
  std::vector<std::vector<int32_t>> recent(static_cast<size_t>(herds));
  std::vector<int32_t> bulls;
  for (int32_t i = 1; i <= n; ++i) {
    auto& herd = recent[g() % static_cast<unsigned>(herds)];
    int32_t s = 0, d = 0;
    if (!herd.empty() && g() % 5 != 0) d = herd[g() % herd.size()];
    if (!bulls.empty() && g() % 5 != 0) s = bulls[g() % bulls.size()];
    if (d == s) d = 0;
    const double alpha = (s && d) ? 2.0 : (s || d) ? 4.0 / 3.0 : 1.0;
    const int32_t idx[3] = {i, s, d};
    const double c[3] = {1.0, -0.5, -0.5};
    for (int x = 0; x < 3; ++x)
      for (int y = x; y < 3; ++y)
        if (idx[x] && idx[y]) t.emplace_back(idx[x], idx[y], alpha * c[x] * c[y]);
    herd.push_back(i);
    if (herd.size() > 60) herd.erase(herd.begin());
    if (g() % 400 == 0) {
      bulls.push_back(i);
      if (bulls.size() > 300) bulls.erase(bulls.begin());
    }
  }
  return from_triplets(n, t);
}

ija laplacian3d(int32_t m) {
  const int32_t n = m * m * m;
  std::vector<triplet> t;
  auto id = [m](int x, int y, int z) { return 1 + x + m * (y + m * z); };
  for (int z = 0; z < m; ++z)
    for (int y = 0; y < m; ++y)
      for (int x = 0; x < m; ++x) {
        const int32_t i = id(x, y, z);
        t.emplace_back(i, i, 6.0);
        if (x + 1 < m) t.emplace_back(i, id(x + 1, y, z), -1.0);
        if (y + 1 < m) t.emplace_back(i, id(x, y + 1, z), -1.0);
        if (z + 1 < m) t.emplace_back(i, id(x, y, z + 1), -1.0);
      }
  return from_triplets(n, t);
}

double seconds_since(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

void run_classic(const std::string& name, ija m) {
  using namespace orvex::sparse;
  reset_qordane_state();
  auto t0 = std::chrono::steady_clock::now();
  QORDANER4("factorization", m);
  const double tf = seconds_since(t0);
  const int64_t fill = qorda_state().maxlnz();
  double ldet = 0.0;
  qordane_args a;
  a.det = &ldet;
  QORDANER4("ldet", m, a);
  t0 = std::chrono::steady_clock::now();
  QORDANER4("invert", m);
  const double ti = seconds_since(t0);
  write_list(6, "classic " + name + ": n=", m.n, " stored=", m.nel, " factor off-diagonal=", fill,
             " factorize s=", tf, " selected inverse s=", ti, " logdet=", ldet);
  write_list(6, "  cpu seconds: ordering", qorda_state().cpu_ordering(), " symbolic",
             qorda_state().cpu_symbolic(), " numeric", qorda_state().cpu_numeric(), " inverse",
             qorda_state().cpu_inverse());
  QORDANER4("reset", m);
  reset_qorda_state();
  orvex::runtime::flush_unit(6);
}

#ifdef ORVEX_HAVE_CHOLMOD
void run_cholmod(const std::string& name, const ija& m) {
  cholmod_common c;
  cholmod_start(&c);
  cholmod_sparse* A = orvex::bench::cholmod_from_upper_rows(m, &c);
  auto t0 = std::chrono::steady_clock::now();
  cholmod_factor* L = cholmod_analyze(A, &c);
  cholmod_factorize(A, L, &c);
  const double tf = seconds_since(t0);
  write_list(6, "cholmod " + name + ": n=", m.n, " factor nonzeros (with diagonal)=",
             static_cast<double>(c.lnz), " analyze+factorize s=", tf);
  cholmod_free_factor(&L, &c);
  cholmod_free_sparse(&A, &c);
  cholmod_finish(&c);
  orvex::runtime::flush_unit(6);
}
#endif

}  // namespace

int main(int argc, char** argv) {
  const int32_t animals = argc > 1 ? std::stoi(argv[1]) : 1000000;
  const int32_t side = argc > 2 ? std::stoi(argv[2]) : 50;
  const ija ped = pedigree_ainverse(animals, 7);
  const ija lap = laplacian3d(side);
  run_classic("pedigree A-inverse", ped);
#ifdef ORVEX_HAVE_CHOLMOD
  run_cholmod("pedigree A-inverse", ped);
#endif
  run_classic("laplacian 3-D", lap);
#ifdef ORVEX_HAVE_CHOLMOD
  run_cholmod("laplacian 3-D", lap);
#else
  write_list(6, "CHOLMOD not available: reference skipped");
#endif
  orvex::runtime::flush_unit(6);
  return 0;
}
