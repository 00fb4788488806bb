// The ordering step of the solver benchmarks with a cache of its method-1
// order: BENCH_ORDER_CACHE=DIR keeps each matrix's order in DIR (one file
// per matrix name, checked against the order n, a checksum of the matrix
// and being a whole permutation), and later runs give it to the caller's-
// order method instead of ordering again (the 1,000,000-animal matrices
// take over a minute to order). The caller's-order method takes the order
// as it stands, so the factor is the same either way.
#pragma once

#include <unistd.h>

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench_util.h"
#include "runtime/units.h"
#include "sparse/storage_types.h"
#include "supernodal/ordering_step.h"
#include "supernodal/vurl_state.h"
#include "supernodal/vurl_symbolic.h"

namespace orvex::bench {

// The cache file of the order of the matrix named spec, empty when no cache is set.
inline std::string order_cache_file(const std::string& spec) {
  const char* dir = std::getenv("BENCH_ORDER_CACHE");
  if (dir == nullptr || *dir == '\0') return {};
  std::string name;
  for (char c : spec) name += (std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-') ? c : '_';
  return std::string(dir) + "/order_" + name + ".bin";
}

// FNV-1a over the order, the pattern and the values.
inline uint64_t matrix_checksum(const orvex::sparse::ija& m) {
  uint64_t h = fnv1a(kFnvStart, &m.n, sizeof m.n);
  h = fnv1a(h, m.ia.data(), m.ia.size() * sizeof(m.ia[0]));
  h = fnv1a(h, m.ja.data(), m.ja.size() * sizeof(m.ja[0]));
  return fnv1a(h, m.a.data(), m.a.size() * sizeof(m.a[0]));
}

// The order cached in file for m, empty when there is none that matches.
inline std::vector<int32_t> cached_order(const std::string& file, const orvex::sparse::ija& m, uint64_t sum) {
  std::vector<int32_t> perm;
  if (file.empty()) return perm;
  std::FILE* f = std::fopen(file.c_str(), "rb");
  if (f == nullptr) return perm;
  int32_t n = 0;
  uint64_t got = 0;
  if (std::fread(&n, sizeof n, 1, f) == 1 && std::fread(&got, sizeof got, 1, f) == 1 && n == m.n && got == sum) {
    perm.resize(static_cast<size_t>(n));
    if (std::fread(perm.data(), sizeof(int32_t), perm.size(), f) != perm.size()) perm.clear();
    // a damaged file is not an order: every equation once
    std::vector<char> seen(perm.size(), 0);
    for (int32_t v : perm)
      if (v < 1 || v > n || seen[static_cast<size_t>(v - 1)]++) {
        perm.clear();
        break;
      }
  }
  std::fclose(f);
  return perm;
}

// The order written to file whole or not at all (a temporary name, then renamed).
inline void save_order(const std::string& file, const orvex::sparse::ija& m, uint64_t sum,
                       const std::vector<int32_t>& perm) {
  if (file.empty()) return;
  const std::string part = file + ".part" + std::to_string(getpid());
  std::FILE* f = std::fopen(part.c_str(), "wb");
  if (f == nullptr) return;
  const bool ok = std::fwrite(&m.n, sizeof m.n, 1, f) == 1 && std::fwrite(&sum, sizeof sum, 1, f) == 1 &&
                  std::fwrite(perm.data(), sizeof(int32_t), perm.size(), f) == perm.size();
  if (std::fclose(f) == 0 && ok) std::rename(part.c_str(), file.c_str());
  else std::remove(part.c_str());
}

// The ordering step (method) of m, the matrix named spec, on a fresh solver
// state: a method-1 order from the cache when one matches, else ordered and
// then cached. A failed step ends the benchmark with its status.
inline void order_with_cache(const std::string& spec, const orvex::sparse::ija& m, int32_t method) {
  namespace sn = orvex::supernodal;
  sn::reset_vurl_module_state();
  sn::vurl_first_call_reset();
  int32_t status = -1;
  const std::string file = method == 1 ? order_cache_file(spec) : std::string();
  const uint64_t sum = file.empty() ? 0 : matrix_checksum(m);
  std::vector<int32_t> perm = cached_order(file, m, sum);
  if (!perm.empty()) sn::vurl_order(m.n, m.ia.data(), m.ja.data(), 9, status, perm.data());
  if (perm.empty() || status != 0) {
    sn::reset_vurl_module_state();
    sn::vurl_first_call_reset();
    sn::vurl_order(m.n, m.ia.data(), m.ja.data(), method, status);
    if (!file.empty() && status == 0) save_order(file, m, sum, sn::vurl_module_state().perm);
  }
  if (status != 0) {
    orvex::runtime::write_list(orvex::runtime::kStdoutUnit, "ordering status", status);
    std::exit(1);
  }
}

// The symbolic step on the ordered state; a failure ends the benchmark with its status.
inline void symbolic_or_stop(const orvex::sparse::ija& m) {
  int32_t status = -1;
  orvex::supernodal::vurl_symbolic(m.n, m.ia.data(), m.ja.data(), status);
  if (status != 0) {
    orvex::runtime::write_list(orvex::runtime::kStdoutUnit, "symbolic status", status);
    std::exit(1);
  }
}

}  // namespace orvex::bench
