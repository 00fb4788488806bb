// The numeric factorization step, one body for 4- and 8-byte row pointers.
#include "supernodal/vurl_numeric.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "runtime/clock.h"
#include "runtime/format.h"
#include "runtime/threads.h"
#include "runtime/units.h"
#include "supernodal/snll_factor.h"
#include "supernodal/sx2_positions.h"
#include "supernodal/vurl_state.h"

namespace orvex::supernodal {

namespace {

constexpr int kStdout = 6;

struct printer {
  int32_t level = 0;
  bool at(int32_t l) const { return level >= l; }
  void line(int32_t l, const std::string& text) const {
    if (at(l)) runtime::write_line(kStdout, text);
  }
};

// Loads the matrix into ELNZ in factor order. Entries are taken supernode by
// supernode (each supernode's entries in input order, so a repeated element
// keeps the value met last) with the rows of the supernode's structure marked.
// Returns 0, or 91 for a malformed matrix (ELNZ unchanged) or an entry the
// structure does not hold (ELNZ partly loaded).
template <class IA>
int32_t load_matrix(vurl_module_state_t& s, const sx2_layout& l, const IA* ia, const int32_t* ja, const double* a) {
  const int32_t n = l.n;
  if (ia[0] != 1) return 91;
  for (int32_t i = 1; i <= n; ++i)
    if (ia[i] <= 0 || ia[i] < ia[i - 1]) return 91;
  const IA nnz = ia[n] - 1;
  for (IA k = 0; k < nnz; ++k)
    if (ja[k] < 1 || ja[k] > n) return 91;
  std::fill(s.ELNZ.begin(), s.ELNZ.end(), 0.0);
  const auto& SN = s.snode;
  const auto& XB = s.XBSUB;
  const auto& BS = s.BSUB;
  const auto& s2s = s.sol2snode;
  const auto& ip = s.iperm;
  const int32_t ns = l.ns;
  // Bucket the entries by the supernode of their column (counting sort, stable).
  std::vector<int64_t> start(static_cast<size_t>(ns) + 1, 0);
  std::vector<int32_t> row_of(static_cast<size_t>(nnz));
  for (int32_t i = 1; i <= n; ++i)
    for (IA k = ia[i - 1]; k < ia[i]; ++k) {
      row_of[static_cast<size_t>(k - 1)] = i;
      const int32_t c = std::min(ip[i - 1], ip[ja[k - 1] - 1]);
      ++start[static_cast<size_t>(s2s[c - 1])];
    }
  for (int32_t t = 1; t <= ns; ++t) start[t] += start[t - 1];
  std::vector<int64_t> order(static_cast<size_t>(nnz));
  {
    std::vector<int64_t> next(start.begin(), start.end() - 1);
    for (IA k = 0; k < nnz; ++k) {
      const int32_t i = row_of[static_cast<size_t>(k)];
      const int32_t c = std::min(ip[i - 1], ip[ja[k] - 1]);
      order[static_cast<size_t>(next[s2s[c - 1] - 1]++)] = static_cast<int64_t>(k);
    }
  }
  std::vector<int32_t> local(static_cast<size_t>(n), 0), owner(static_cast<size_t>(n), 0);
  int32_t status = 0;
  for (int32_t t = 1; t <= ns; ++t) {
    const int64_t f = SN[t - 1], w = SN[t] - f, r = XB[t] - XB[t - 1];
    const bool packed = panel_packed(w, r, l.b);
    const int64_t K = packed ? (w + l.b - 1) / l.b : 0;
    double* D = s.ELNZ.data() + (s.EXTLNZ[t - 1] - 1);
    for (int64_t i = 0; i < w; ++i) {
      local[static_cast<size_t>(f - 1 + i)] = static_cast<int32_t>(i);
      owner[static_cast<size_t>(f - 1 + i)] = t;
    }
    for (int64_t m = 0; m < r; ++m) {
      const size_t row = static_cast<size_t>(BS[static_cast<size_t>(XB[t - 1] - 1 + m)] - 1);
      local[row] = static_cast<int32_t>(w + m);
      owner[row] = t;
    }
    for (int64_t q = start[t - 1]; q < start[t]; ++q) {
      const int64_t k = order[static_cast<size_t>(q)];
      const int32_t i = row_of[static_cast<size_t>(k)];
      const int32_t p1 = ip[i - 1], p2 = ip[ja[k] - 1];
      const int32_t rr = std::max(p1, p2), cc = std::min(p1, p2);
      if (owner[static_cast<size_t>(rr - 1)] != t) {
        status = 91;
        continue;  // the rest of the matrix still loads; the step fails
      }
      double v = a[k];
      if (is_true(s.iszero[static_cast<size_t>(p1 - 1)]) || is_true(s.iszero[static_cast<size_t>(p2 - 1)]))
        v = p1 == p2 ? 1.0 : 0.0;
      const int64_t tr = local[static_cast<size_t>(rr - 1)], c = cc - f;
      const int64_t pos = packed ? panel_offset(tr, c, K, l.b) : (tr < w ? c * w + tr : w * w + c * r + (tr - w));
      D[pos] = v;
    }
    if (status != 0) return status;
  }
  // A constrained equation is a unit row and column, its diagonal stored or not.
  for (int32_t j = 1; j <= n; ++j)
    if (is_true(s.iszero[static_cast<size_t>(j - 1)])) {
      const int64_t pos = sx2_element_position(j, j, n, SN, s2s, XB, BS, s.EXTLNZ, l.b);
      if (pos > 0) s.ELNZ[static_cast<size_t>(pos - 1)] = 1.0;
    }
  return 0;
}

template <class IA>
void numeric_step(int32_t n, const IA* ia, const int32_t* ja, const double* a, int32_t& rank, int32_t& status,
                  double* logdet, const int32_t* verbosity) {
  vurl_module_state_t& s = vurl_module_state();
  const printer out{verbosity != nullptr ? std::abs(*verbosity) : 0};
  if (s.IPARM(1) < STAT_SYM) {
    out.line(3, runtime::fmt("(A,I10)", std::string("   ERR_STEP: status<STAT_ORD"), s.IPARM(1)));
    status = 3;
    return;
  }
  const IA nnz = n >= 0 ? static_cast<IA>(ia[n] - 1) : IA{0};
  if (n < 0 || n != s.IPARM(41) || static_cast<int64_t>(nnz) != s.IPARM(42)) {
    out.line(3, runtime::fmt("(A,4I10)", std::string("   ERR_PARAM: n/=neq.or.nnz/=ia(n+1)-1"), n, s.IPARM(41),
                             s.IPARM(42), static_cast<int64_t>(nnz)));
    status = 4;
    return;
  }
  const double cpu0 = runtime::cpu_time();
  const runtime::SystemClock clock0 = runtime::system_clock();
  if (s.iszero.size() < static_cast<size_t>(n)) s.iszero.assign(static_cast<size_t>(n), kFalse);
  if (s.IPARM(2) <= 0) std::fill(s.iszero.begin(), s.iszero.end(), kFalse);
  const sx2_layout l = vurl_state_layout();
  if (s.IPARM(22) <= 0) {
    const int32_t st = load_matrix(s, l, ia, ja, a);
    if (st != 0) {
      status = st;
      return;
    }
  } else {
    out.line(2, "NOTE: The sparse matrix is not loaded to the internal storage.");
  }
  out.line(3, "VURL_FAC_SNLL");
  const snll_memory mem = simulate_snll_memory(l);
  if (out.at(3)) {
    const float mb = 1.0f / 131072.0f;
    out.line(3, "simulation supernodal left-looking");
    out.line(3, runtime::fmt("(A,3I11)", std::string("size: maxMEM, TMP, LJ"), mem.maxMEM, mem.TMP, mem.LJ));
    out.line(3, runtime::fmt("(A,3F11.3)", std::string("MB  : maxMEM, TMP, LJ"),
                             static_cast<double>(static_cast<float>(mem.maxMEM) * mb),
                             static_cast<double>(static_cast<float>(mem.TMP) * mb),
                             static_cast<double>(static_cast<float>(mem.LJ) * mb)));
    out.line(3, runtime::fmt("(A,F11.3)", std::string("maxMEM/|Lx|="),
                             static_cast<double>(static_cast<float>(mem.maxMEM) / static_cast<float>(s.IPARM(44)))));
  }
  status = 8;
  rank = 0;
  const bool ldl = s.IPARM(19) == type_LDL;
  const bool kachman = s.IPARM(15) > 0 && s.IPARM(2) <= 0;
  snll_options opt;
  opt.ldl = ldl;
  opt.threads = runtime::max_threads();
  if (kachman) {
    // The absolute tolerance is word 10, the relative one word 11.
    snll_factor_kachman(l, s.ELNZ.data(), s.iszero.data(), opt, s.RPARM(10), s.RPARM(11),
                        static_cast<int32_t>(s.IPARM(11)), rank);
  } else {
    int32_t info = 0;
    snll_factor(l, s.ELNZ.data(), opt, rank, info);
    if (info != 0) return;
  }
  int64_t flagged = 0;
  for (int32_t z : s.iszero) flagged += is_true(z) ? 1 : 0;
  // Under user constraints the constrained equations are no part of the rank.
  if (!kachman) rank = static_cast<int32_t>(n - flagged);
  s.IPARM(1) = STAT_FAC;
  out.line(3, runtime::fmt("(A,I11)", std::string("   rank     ="), rank));
  out.line(3, runtime::fmt("(A,I11)", std::string("   lost     ="), n - rank));
  if (s.IPARM(14) > 0) {
    status = 10;
    const double ld = logdet_after_factor(l, s.ELNZ.data(), ldl);
    s.RPARM(41) = ld;
    if (logdet != nullptr) *logdet = ld;
  }
  const double cpu1 = runtime::cpu_time();
  const runtime::SystemClock clock1 = runtime::system_clock();
  s.IPARM(49) = mem.maxMEM;
  s.IPARM(51) = rank;
  s.IPARM(53) = flagged;
  s.RPARM(55) = cpu1 - cpu0;
  s.RPARM(56) = runtime::clock_elapsed(clock0, clock1);
  status = 0;
}

}  // namespace

sx2_layout vurl_state_layout() {
  const vurl_module_state_t& s = vurl_module_state();
  sx2_layout l;
  l.n = static_cast<int32_t>(s.IPARM(41));
  l.ns = static_cast<int32_t>(s.IPARM(43));
  l.b = s.IPARM(10);
  l.snode = &s.snode;
  l.sol2snode = &s.sol2snode;
  l.XBSUB = &s.XBSUB;
  l.BSUB = &s.BSUB;
  l.EXTLNZ = &s.EXTLNZ;
  return l;
}

void vurl_numeric(int32_t n, const int32_t* ia, const int32_t* ja, const double* a, int32_t& rank, int32_t& status,
                  double* logdet, const int32_t* verbosity) {
  numeric_step(n, ia, ja, a, rank, status, logdet, verbosity);
}

void vurl_numeric_ia8(int32_t n, const int64_t* ia, const int32_t* ja, const double* a, int32_t& rank,
                      int32_t& status, double* logdet, const int32_t* verbosity) {
  numeric_step(n, ia, ja, a, rank, status, logdet, verbosity);
}

}  // namespace orvex::supernodal
