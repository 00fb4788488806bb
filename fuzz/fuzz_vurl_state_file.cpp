// The supernodal solver's state file. A refused file leaves the solver as it
// was; an accepted one goes through a snapshot in memory and back, and then
// every task that reads the state runs on it: the statistics, the solves and
// products, the log-determinant, the constraints, and a refactorization and
// sparse inverse of a matrix built on the loaded structure (so that an
// accepted factor layout is used, not only read).
#include <algorithm>
#include <utility>
#include <vector>

#include "fuzz_support.h"
#include "supernodal/vurl_snapshots.h"
#include "supernodal/vurl_state.h"
#include "supernodal/vurl_statistics.h"
#include "supernodal/vurlpak.h"

namespace {

namespace sn = orvex::supernodal;
namespace rt = orvex::runtime;
using orvex::fuzz::require;

constexpr int kStateUnit = 41;
// Orders above this would only make the runs slow; the file bounds the rest.
constexpr int64_t kLargestOrder = 4000;

// A diagonally dominant matrix on the pattern of the loaded factor (in the
// caller's numbering, upper triangle by rows), or the diagonal alone when
// the state has no supernodes.
struct StateMatrix {
  int32_t n = 0;
  std::vector<int32_t> ia, ja;
  std::vector<double> a;
};

StateMatrix matrix_on_structure(const sn::VurlModuleState& s, int32_t n) {
  std::vector<std::pair<int32_t, int32_t>> upper;
  for (int32_t i = 1; i <= n; ++i) upper.emplace_back(i, i);
  const bool mapped = s.perm.size() == static_cast<size_t>(n);
  auto caller = [&](int32_t k) { return mapped ? s.perm[static_cast<size_t>(k - 1)] : k; };
  const size_t ns = s.snode.empty() ? 0 : s.snode.size() - 1;
  for (size_t t = 0; t < ns && !s.XBSUB.empty(); ++t) {
    for (int32_t c = s.snode[t]; c < s.snode[t + 1]; ++c) {
      std::vector<int32_t> rows;
      for (int32_t r = c + 1; r < s.snode[t + 1]; ++r) rows.push_back(r);
      for (int64_t k = s.XBSUB[t]; k < s.XBSUB[t + 1]; ++k) rows.push_back(s.BSUB[static_cast<size_t>(k - 1)]);
      for (const int32_t r : rows) {
        const int32_t i = caller(r), j = caller(c);
        upper.emplace_back(std::min(i, j), std::max(i, j));
      }
    }
  }
  std::sort(upper.begin(), upper.end());
  upper.erase(std::unique(upper.begin(), upper.end()), upper.end());
  StateMatrix m;
  m.n = n;
  m.ia.assign(1, 1);
  std::vector<double> degree(static_cast<size_t>(n) + 1, 1.0);
  for (const auto& [i, j] : upper)
    if (i != j) degree[static_cast<size_t>(i)] += 1.0, degree[static_cast<size_t>(j)] += 1.0;
  size_t k = 0;
  for (int32_t i = 1; i <= n; ++i) {
    for (; k < upper.size() && upper[k].first == i; ++k) {
      m.ja.push_back(upper[k].second);
      m.a.push_back(upper[k].second == i ? degree[static_cast<size_t>(i)] : -0.5);
    }
    m.ia.push_back(static_cast<int32_t>(m.ja.size()) + 1);
  }
  return m;
}

void run_tasks(StateMatrix& m) {
  std::vector<double> rhs(static_cast<size_t>(m.n)), sol(rhs.size());
  for (int32_t i = 0; i < m.n; ++i) rhs[static_cast<size_t>(i)] = 1.0 + 0.25 * i;
  std::vector<int32_t> flags(rhs.size());
  double det = 0.0;
  int32_t status = 0;
  sn::VurlpakArgs g;
  g.n = &m.n;
  g.ia = m.ia;
  g.ja = m.ja;
  g.a = m.a;
  g.rhs = rhs;
  g.sol = sol;
  g.getc = flags;
  g.det = &det;
  g.status = &status;
  // On the state as loaded first, then after a refactorization and a sparse inverse.
  for (const int32_t task : {7, 50, 55, 90, 91, 95, 98, 100, 40, 50, 55, 97, 60, 50, 80}) sn::VURLPAK(task, g);
}

void use_state_file(std::string_view input) {
  const std::string file = orvex::fuzz::put_file("state.bin", input);
  sn::reset_vurl_module_state();
  sn::vurl_release_all();
  rt::OpenOptions o;
  o.file = file;
  o.status = rt::OpenStatus::old;
  o.form = rt::OpenForm::unformatted;
  if (rt::open_unit(kStateUnit, o) != 0) return;
  int32_t status = -1;
  sn::vurl_load_state_file(kStateUnit, status);
  rt::close_unit(kStateUnit);
  const sn::VurlModuleState& s = sn::vurl_module_state();
  if (status != 0) {
    require(status == 15, "a load that fails gives 15");
    require(s.IPARM.status() == sn::STAT_INIT && s.perm.empty() && s.ELNZ.empty() && s.snode.empty(),
            "a refused file changed the state");
    return;
  }
  // Through a snapshot and back: the same state.
  sn::vurl_state snap;
  sn::vurl_save_state_memory(snap, status);
  sn::vurl_load_state_memory(snap, status);
  require(
      s.perm == snap.perm && s.BSUB == snap.BSUB && s.ELNZ.size() == snap.ELNZ.size() && s.IPARM.w == snap.IPARM.w,
      "a snapshot round trip changed the state");
  require(s.EXIDIAG.size() == (s.snode.empty() ? 0 : s.sol2snode.size()), "EXIDIAG not rebuilt for every column");
  sn::vurl_statistics();
  const int64_t n = s.IPARM.order();
  if (n < 1 || n > kLargestOrder) return;
  StateMatrix m = matrix_on_structure(s, static_cast<int32_t>(n));
  run_tasks(m);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input = orvex::fuzz::start(data, size);
  orvex::fuzz::guarded([&] { use_state_file(input); });
  return 0;
}
