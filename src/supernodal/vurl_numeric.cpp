// The numeric factorization step, one body for 4- and 8-byte row pointers.
#include "supernodal/vurl_numeric.h"

#include <omp.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <new>
#include <string>
#include <vector>

#include "runtime/big_alloc.h"
#include "runtime/clock.h"
#include "runtime/format.h"
#include "runtime/threads.h"
#include "runtime/units.h"
#include "supernodal/snll_factor.h"
#include "supernodal/sx2_positions.h"
#include "supernodal/vurl_state.h"

namespace orvex::supernodal {

namespace {

// Place of the entry in row tr and column c (0-based, rows of the diagonal
// block first) of a supernode w columns wide with r rows below: panel-packed
// (K panels of b columns) or the diagonal block then the rows below, by
// columns.
inline int64_t entry_offset(int64_t tr, int64_t c, int64_t w, int64_t r, bool packed, int64_t K, int64_t b) {
  return packed ? panel_offset(tr, c, K, b) : (tr < w ? c * w + tr : w * w + c * r + (tr - w));
}

// Stored values of a run of factor columns that the load sorts entries into
// (2 MB).
constexpr int64_t kLoadRunValues = int64_t{1} << 18;
// Fewest entries of an input row in one factor column that the load stores
// straight into that column instead of sorting them into its run.
constexpr int64_t kLoadDirectLeast = 32;

struct NumericPrinter {
  int32_t level = 0;
  bool at(int32_t l) const { return level >= l; }
  void line(int32_t l, const std::string& text) const {
    if (at(l)) runtime::write_line(runtime::kStdoutUnit, text);
  }
};

// Loads the matrix into ELNZ in factor order, entries in input order (a
// repeated element keeps the value met last). An entry's place in its
// column's supernode is direct inside the diagonal block and found by a
// binary search among the supernode's rows below it.
// With chunk_values > 0 the entries are first sorted by runs of consecutive
// factor columns that hold about chunk_values stored values, keeping input
// order inside a run, and each run is stored by one thread of the team, so
// that the stores of a run stay in the cache; an element always falls into
// the same run, so the value met last is kept as before. Inside a run the
// thread orders the entries by column (input order kept within a column) and
// finds rows below a diagonal block through a map of the supernode's rows,
// filled once per supernode and run, in place of the search.
// When the input gives one triangle only (every entry on or above its row's
// diagonal, or every entry on or below it), no element can come from two
// rows, so the entries of a row that fall into the row's own factor column
// (the dense rows of a genomic block) are stored straight into that column
// when there are at least kLoadDirectLeast of them, in input order, and only
// the others are sorted: the same values, without the sorted copy of the
// dense part.
// Returns 0, or 91 for a malformed matrix (ELNZ unchanged) or an entry the
// structure does not hold (the other entries loaded).
template <class IA>
int32_t load_matrix(VurlModuleState& s, const Sx2Factor& l, const IA* ia, const int32_t* ja, const double* a,
                    int64_t chunk_values, int team) {
  team = runtime::team_size(team);
  const int32_t n = l.n;
  if (ia[0] != 1) return vurl_status::bad_input;
  for (int32_t i = 1; i <= n; ++i)
    if (ia[i] <= 0 || ia[i] < ia[i - 1]) return vurl_status::bad_input;
  const IA nnz = ia[n] - 1;
  bool upper = true, lower = true;  // every entry on or above (below) its row's diagonal
  for (int32_t i = 1; i <= n; ++i)
    for (IA k = ia[i - 1] - 1; k < ia[i] - 1; ++k) {
      if (ja[k] < 1 || ja[k] > n) return vurl_status::bad_input;
      upper = upper && ja[k] >= i;
      lower = lower && ja[k] <= i;
    }
  const bool one_triangle = upper || lower;
  {
    // Cleared by the team in blocks; one thread maps the pages in a few
    // large requests instead of a fault a page, and a store just allocated
    // is not written over.
    double* v = s.ELNZ.data();
    const int64_t size = static_cast<int64_t>(s.ELNZ.size()), step = int64_t{1} << 16;
    if (team <= 1) {
      runtime::zero_pages(v, static_cast<size_t>(size) * sizeof(double));
    } else {
#pragma omp parallel for num_threads(team) schedule(static)
      for (int64_t from = 0; from < size; from += step) std::fill(v + from, v + std::min(size, from + step), 0.0);
    }
  }
  const int32_t* SN = s.snode.data();
  const int64_t* XB = s.XBSUB.data();
  const int32_t* BS = s.BSUB.data();
  const int64_t* EX = s.EXTLNZ.data();
  const int32_t* s2s = s.sol2snode.data();
  const int32_t* ip = s.iperm.data();
  const int32_t* zero = s.iszero.data();
  double* V = s.ELNZ.data();
  const int64_t b = l.b;
  // Factor column cc in its supernode t: its values from D, the rows below
  // the diagonal block, and the place of a row there.
  struct Column {
    int32_t t;
    int64_t f, w, r, c, K;
    bool packed;
    double* D;
    const int32_t* below;
    // Row tr (0-based, the diagonal block's rows first) of the column.
    double& at(int64_t tr, int64_t b) const { return D[entry_offset(tr, c, w, r, packed, K, b)]; }
    // The supernode's row of matrix row rr >= the column: -1 outside the
    // structure (a search among the rows below the diagonal block).
    int64_t row_of(int32_t rr) const {
      const int64_t tr = rr - f;
      if (tr < w) return tr;
      const int32_t* found = std::lower_bound(below, below + r, rr);
      return found == below + r || *found != rr ? -1 : w + (found - below);
    }
  };
  auto column = [&](int32_t cc) {
    const int32_t t = s2s[cc - 1];
    const int64_t f = SN[t - 1], w = SN[t] - f, r = XB[t] - XB[t - 1];
    const bool packed = panel_packed(w, r, b);
    return Column{
        t, f, w, r, cc - f, packed ? ceil_div(w, b) : 0, packed, V + (EX[t - 1] - 1), BS + (XB[t - 1] - 1)};
  };
  // The place of element (rr, cc), rr >= cc, in factor order: -1 outside
  // the structure.
  auto place = [&](int32_t rr, int32_t cc) -> int64_t {
    const Column col = column(cc);
    const int64_t tr = col.row_of(rr);
    return tr < 0 ? -1 : &col.at(tr, b) - V;
  };
  // The value of entry k between factor positions p1 and p2.
  auto value = [&](int32_t p1, int32_t p2, IA k) {
    if (is_true(zero[p1 - 1]) || is_true(zero[p2 - 1])) return p1 == p2 ? 1.0 : 0.0;
    return a[k - 1];
  };
  int32_t status = vurl_status::ok;
  // The sorted entries (first touched by the team).
  std::vector<int32_t> run_of;
  std::vector<int32_t> run_first;  // first column of each run, then n + 1
  std::vector<uint8_t> direct;     // rows stored straight into their own column
  std::vector<int32_t, runtime::NoInitAllocator<int32_t>> rows, cols;
  std::vector<double, runtime::NoInitAllocator<double>> vals;
  std::vector<IA> start, counts;
  if (chunk_values > 0 && n > 0) {
    try {
      // The run of each factor column: a column holds its entries from the
      // diagonal down.
      run_of.resize(static_cast<size_t>(n));
      run_first.push_back(1);
      int32_t run = 0;
      int64_t held = 0;
      for (int32_t j = 1; j <= n; ++j) {
        const int32_t t = s2s[j - 1];
        run_of[static_cast<size_t>(j - 1)] = run;
        held += (SN[t] - j) + (XB[t] - XB[t - 1]);
        if (held >= chunk_values) {
          ++run;
          held = 0;
          run_first.push_back(j + 1);
        }
      }
      run_first.resize(static_cast<size_t>(run) + 2, n + 1);
      start.assign(static_cast<size_t>(run) + 2, 0);
      counts.assign(static_cast<size_t>(team) * (static_cast<size_t>(run) + 1), 0);
      if (one_triangle) direct.assign(static_cast<size_t>(n), 0);
    } catch (const std::bad_alloc&) {
      // The plain load in input order, without what was already taken.
      chunk_values = 0;
      decltype(run_of)().swap(run_of);
      decltype(run_first)().swap(run_first);
      decltype(direct)().swap(direct);
      decltype(rows)().swap(rows);
      decltype(cols)().swap(cols);
      decltype(vals)().swap(vals);
      decltype(start)().swap(start);
      decltype(counts)().swap(counts);
    }
  }
  auto plain_load = [&]() {
    for (int32_t i = 1; i <= n; ++i) {
      const int32_t p1 = ip[i - 1];
      for (IA k = ia[i - 1]; k < ia[i]; ++k) {
        const int32_t p2 = ip[ja[k - 1] - 1];
        const int64_t pos = place(std::max(p1, p2), std::min(p1, p2));
        if (pos < 0) {
          status = vurl_status::bad_input;
          continue;
        }
        V[pos] = value(p1, p2, k);
      }
    }
  };
  if (chunk_values <= 0 || n == 0) {
    plain_load();
  } else {
    // Each entry's element and value go to its run, in input order: the
    // team splits the rows into blocks of about as many entries, counts each
    // block's entries per run, and stores them after those of the earlier
    // blocks.
    const int64_t runs = static_cast<int64_t>(start.size()) - 1;
    const int blocks = team;
    std::vector<int32_t> block_first(static_cast<size_t>(blocks) + 1, n + 1);
    for (int blk = 0; blk < blocks; ++blk) {
      const IA target = static_cast<IA>(static_cast<int64_t>(nnz) * blk / blocks);
      block_first[static_cast<size_t>(blk)] =
          static_cast<int32_t>(std::lower_bound(ia, ia + n + 1, target + 1) - ia) + 1;
    }
    auto rows_of_block = [&](int blk) {
      return std::pair<int32_t, int32_t>(block_first[static_cast<size_t>(blk)],
                                         block_first[static_cast<size_t>(blk) + 1]);
    };
    // A row's entries in its own factor column p1 (those with p2 >= p1).
    auto own_column = [&](int32_t i, int32_t p1) {
      int64_t d = 0;
      for (IA k = ia[i - 1]; k < ia[i]; ++k) d += ip[ja[k - 1] - 1] >= p1 ? 1 : 0;
      return d;
    };
#pragma omp parallel for num_threads(team) schedule(static, 1)
    for (int blk = 0; blk < blocks; ++blk) {
      IA* count = counts.data() + static_cast<size_t>(blk) * static_cast<size_t>(runs);
      const auto [i0, i1] = rows_of_block(blk);
      for (int32_t i = i0; i < i1; ++i) {
        const int32_t p1 = ip[i - 1];
        if (!direct.empty() && ia[i] - ia[i - 1] >= kLoadDirectLeast) {
          const int64_t d = own_column(i, p1);
          if (d >= kLoadDirectLeast) {
            direct[static_cast<size_t>(i - 1)] = 1;
            for (IA k = ia[i - 1]; k < ia[i]; ++k) {
              const int32_t p2 = ip[ja[k - 1] - 1];
              if (p2 < p1) ++count[run_of[static_cast<size_t>(p2 - 1)]];
            }
            continue;
          }
        }
        for (IA k = ia[i - 1]; k < ia[i]; ++k)
          ++count[run_of[static_cast<size_t>(std::min(p1, ip[ja[k - 1] - 1]) - 1)]];
      }
    }
    // Run by run, block by block: where each block's entries of a run start.
    IA at = 0;
    for (int64_t q = 0; q < runs; ++q) {
      start[static_cast<size_t>(q)] = at;
      for (int blk = 0; blk < blocks; ++blk) {
        IA& c = counts[static_cast<size_t>(blk) * static_cast<size_t>(runs) + static_cast<size_t>(q)];
        const IA here = c;
        c = at;
        at += here;
      }
    }
    start[static_cast<size_t>(runs)] = at;
    // Room of each thread for a run: its entries' column order, the column
    // starts and the map of a supernode's rows below its diagonal block
    // (row -> the supernode that set it and the place among its rows).
    int64_t most_entries = 0, most_columns = 0;
    for (int64_t q = 0; q < runs; ++q) {
      most_entries =
          std::max<int64_t>(most_entries, start[static_cast<size_t>(q) + 1] - start[static_cast<size_t>(q)]);
      most_columns = std::max<int64_t>(most_columns,
                                       run_first[static_cast<size_t>(q) + 1] - run_first[static_cast<size_t>(q)]);
    }
    std::vector<IA, runtime::NoInitAllocator<IA>> orders;
    std::vector<int64_t, runtime::NoInitAllocator<int64_t>> nexts;
    std::vector<int32_t, runtime::NoInitAllocator<int32_t>> maps;  // each thread clears its own
    bool by_runs = true;
    try {
      const auto sorted = static_cast<size_t>(at);
      rows.resize(sorted);
      cols.resize(sorted);
      vals.resize(sorted);
      if (team <= 1) {
        runtime::populate_pages(rows.data(), sorted * sizeof(int32_t));
        runtime::populate_pages(cols.data(), sorted * sizeof(int32_t));
        runtime::populate_pages(vals.data(), sorted * sizeof(double));
      }
      orders.resize(static_cast<size_t>(team) * static_cast<size_t>(most_entries));
      nexts.resize(static_cast<size_t>(team) * static_cast<size_t>(most_columns + 1));
      maps.resize(static_cast<size_t>(team) * 2 * static_cast<size_t>(n));
    } catch (const std::bad_alloc&) {
      decltype(rows)().swap(rows);
      decltype(cols)().swap(cols);
      decltype(vals)().swap(vals);
      decltype(orders)().swap(orders);
      decltype(nexts)().swap(nexts);
      plain_load();
      by_runs = false;
    }
    // The rows stored straight into their own column write that column
    // alone (no other row has its p1), the others their entries' runs.
#pragma omp parallel for num_threads(team) schedule(static, 1) if (by_runs) reduction(max : status)
    for (int blk = 0; blk < (by_runs ? blocks : 0); ++blk) {
      IA* next = counts.data() + static_cast<size_t>(blk) * static_cast<size_t>(runs);
      const auto [i0, i1] = rows_of_block(blk);
      for (int32_t i = i0; i < i1; ++i) {
        const int32_t p1 = ip[i - 1];
        if (!direct.empty() && direct[static_cast<size_t>(i - 1)] != 0) {
          const Column col = column(p1);
          for (IA k = ia[i - 1]; k < ia[i]; ++k) {
            const int32_t p2 = ip[ja[k - 1] - 1];
            if (p2 < p1) {
              const size_t e = static_cast<size_t>(next[run_of[static_cast<size_t>(p2 - 1)]]++);
              rows[e] = p1;
              cols[e] = p2;
              vals[e] = value(p1, p2, k);
              continue;
            }
            const int64_t tr = col.row_of(p2);
            if (tr < 0) {
              status = vurl_status::bad_input;
              continue;
            }
            col.at(tr, b) = value(p1, p2, k);
          }
          continue;
        }
        for (IA k = ia[i - 1]; k < ia[i]; ++k) {
          const int32_t p2 = ip[ja[k - 1] - 1];
          const int32_t cc = std::min(p1, p2);
          const size_t e = static_cast<size_t>(next[run_of[static_cast<size_t>(cc - 1)]]++);
          rows[e] = std::max(p1, p2);
          cols[e] = cc;
          vals[e] = value(p1, p2, k);
        }
      }
    }
#pragma omp parallel num_threads(team) reduction(max : status) if (by_runs)
    if (by_runs) {
      const auto tid = static_cast<size_t>(omp_get_thread_num());
      IA* order = orders.data() + tid * static_cast<size_t>(most_entries);
      int64_t* next = nexts.data() + tid * static_cast<size_t>(most_columns + 1);
      int32_t* map = maps.data() + tid * 2 * static_cast<size_t>(n);
      std::fill(map, map + 2 * static_cast<size_t>(n), 0);
#pragma omp for schedule(dynamic, 1)
      for (int64_t q = 0; q < runs; ++q) {
        const IA e0 = start[static_cast<size_t>(q)], e1 = start[static_cast<size_t>(q) + 1];
        const int32_t j0 = run_first[static_cast<size_t>(q)], j1 = run_first[static_cast<size_t>(q) + 1];
        std::fill(next, next + (j1 - j0) + 1, 0);
        for (IA e = e0; e < e1; ++e) ++next[static_cast<size_t>(cols[static_cast<size_t>(e)] - j0) + 1];
        for (int64_t c = 1; c <= j1 - j0; ++c) next[c] += next[c - 1];
        for (IA e = e0; e < e1; ++e)
          order[static_cast<size_t>(next[static_cast<size_t>(cols[static_cast<size_t>(e)] - j0)]++)] = e;
        int32_t mapped = 0;  // the supernode in the map (0: none)
        int64_t k = 0;
        for (int32_t cc = j0; cc < j1; ++cc) {
          const int64_t k1 = next[static_cast<size_t>(cc - j0)];
          if (k == k1) continue;
          const Column col = column(cc);
          const int32_t t = col.t;
          for (; k < k1; ++k) {
            const IA e = order[static_cast<size_t>(k)];
            const int32_t rr = rows[static_cast<size_t>(e)];
            int64_t tr = rr - col.f;
            if (tr >= col.w) {
              if (mapped != t) {
                for (int64_t i = 0; i < col.r; ++i) {
                  map[2 * static_cast<size_t>(col.below[i] - 1)] = t;
                  map[2 * static_cast<size_t>(col.below[i] - 1) + 1] = static_cast<int32_t>(i);
                }
                mapped = t;
              }
              if (map[2 * static_cast<size_t>(rr - 1)] != t) {
                status = vurl_status::bad_input;
                continue;
              }
              tr = col.w + map[2 * static_cast<size_t>(rr - 1) + 1];
            }
            col.at(tr, b) = vals[static_cast<size_t>(e)];
          }
        }
      }
    }
  }
  if (status != 0) return status;
  // A constrained equation is a unit row and column, its diagonal stored or not.
  for (int32_t j = 1; j <= n; ++j)
    if (is_true(s.iszero[static_cast<size_t>(j - 1)])) {
      const int64_t pos = sx2_element_position(j, j, n, s.snode, s.sol2snode, s.XBSUB, s.BSUB, s.EXTLNZ, l.b);
      if (pos > 0) s.ELNZ[static_cast<size_t>(pos - 1)] = 1.0;
    }
  return vurl_status::ok;
}

template <class IA>
void numeric_step(int32_t n, const IA* ia, const int32_t* ja, const double* a, int32_t& rank, int32_t& status,
                  double* logdet, const int32_t* verbosity) {
  VurlModuleState& s = vurl_module_state();
  const NumericPrinter out{verbosity != nullptr ? std::abs(*verbosity) : 0};
  if (s.IPARM.status() < STAT_SYM) {
    out.line(3, runtime::fmt("(A,I10)", std::string("   ERR_STEP: status<STAT_ORD"), s.IPARM.status()));
    status = vurl_status::bad_step;
    return;
  }
  const IA nnz = n >= 0 ? static_cast<IA>(ia[n] - 1) : IA{0};
  if (n < 0 || n != s.IPARM.order() || static_cast<int64_t>(nnz) != s.IPARM.stored_elements()) {
    out.line(3, runtime::fmt("(A,4I10)", std::string("   ERR_PARAM: n/=neq.or.nnz/=ia(n+1)-1"), n, s.IPARM.order(),
                             s.IPARM.stored_elements(), static_cast<int64_t>(nnz)));
    status = vurl_status::bad_arguments;
    return;
  }
  const double cpu0 = runtime::cpu_time();
  const runtime::SystemClock clock0 = runtime::system_clock();
  if (s.iszero.size() < static_cast<size_t>(n)) s.iszero.assign(static_cast<size_t>(n), kFalse);
  if (s.IPARM.user_constraints() <= 0) std::fill(s.iszero.begin(), s.iszero.end(), kFalse);
  const Sx2Factor l = state_factor(s);
  if (s.IPARM.values_preloaded() <= 0) {
    const int32_t st = load_matrix(s, l, ia, ja, a, kLoadRunValues, runtime::caller_team());
    if (st != 0) {
      status = st;
      return;
    }
  } else {
    out.line(2, "NOTE: The sparse matrix is not loaded to the internal storage.");
  }
  out.line(3, "VURL_FAC_SNLL");
  const SnllMemory mem = simulate_snll_memory(l);
  if (out.at(3)) {
    const float mb = 1.0f / 131072.0f;
    out.line(3, "simulation supernodal left-looking");
    out.line(3, runtime::fmt("(A,3I11)", std::string("size: maxMEM, TMP, LJ"), mem.maxMEM, mem.TMP, mem.LJ));
    out.line(3, runtime::fmt("(A,3F11.3)", std::string("MB  : maxMEM, TMP, LJ"),
                             static_cast<double>(static_cast<float>(mem.maxMEM) * mb),
                             static_cast<double>(static_cast<float>(mem.TMP) * mb),
                             static_cast<double>(static_cast<float>(mem.LJ) * mb)));
    out.line(3, runtime::fmt("(A,F11.3)", std::string("maxMEM/|Lx|="),
                             static_cast<double>(static_cast<float>(mem.maxMEM) /
                                                 static_cast<float>(s.IPARM.factor_entries()))));
  }
  status = vurl_status::numeric_trouble;
  rank = 0;
  const bool ldl = s.IPARM.factor_type() == type_LDL;
  const bool kachman = s.IPARM.use_kachman() > 0 && s.IPARM.user_constraints() <= 0;
  SnllOptions opt;
  opt.ldl = ldl;
  opt.threads = runtime::caller_team();
  // The kernels' work storage is allocated inside them: a lack of memory
  // there gives status 2 and leaves the state without a factor.
  try {
    if (kachman) {
      // The absolute tolerance is word 10, the relative one word 11.
      snll_factor_kachman(l, s.ELNZ.data(), s.iszero.data(), opt, s.RPARM.kachman_absolute_tolerance(),
                          s.RPARM.kachman_relative_tolerance(), static_cast<int32_t>(s.IPARM.numeric_block_size()),
                          rank);
    } else {
      int32_t info = 0;
      snll_factor(l, s.ELNZ.data(), opt, rank, info);
      if (info != 0) return;
    }
  } catch (const std::bad_alloc&) {
    status = vurl_status::no_factor_memory;
    rank = 0;
    return;
  }
  int64_t flagged = 0;
  for (int32_t z : s.iszero) flagged += is_true(z) ? 1 : 0;
  // Under user constraints the constrained equations are no part of the rank.
  if (!kachman) rank = static_cast<int32_t>(n - flagged);
  s.IPARM.status() = STAT_FAC;
  out.line(3, runtime::fmt("(A,I11)", std::string("   rank     ="), rank));
  out.line(3, runtime::fmt("(A,I11)", std::string("   lost     ="), n - rank));
  if (s.IPARM.want_log_determinant() > 0) {
    status = vurl_status::log_determinant_trouble;
    const double ld = logdet_after_factor(l, s.ELNZ.data(), ldl);
    s.RPARM.log_determinant() = ld;
    if (logdet != nullptr) *logdet = ld;
  }
  const double cpu1 = runtime::cpu_time();
  const runtime::SystemClock clock1 = runtime::system_clock();
  s.IPARM.factorization_work() = mem.maxMEM;
  s.IPARM.rank() = rank;
  s.IPARM.flagged_pivots() = flagged;
  s.RPARM.numeric_cpu_seconds() = cpu1 - cpu0;
  s.RPARM.numeric_wall_seconds() = runtime::clock_elapsed(clock0, clock1);
  status = vurl_status::ok;
}

}  // namespace

void vurl_numeric(int32_t n, const int32_t* ia, const int32_t* ja, const double* a, int32_t& rank, int32_t& status,
                  double* logdet, const int32_t* verbosity) {
  numeric_step(n, ia, ja, a, rank, status, logdet, verbosity);
}

int32_t vurl_load_values(int32_t n, const int32_t* ia, const int32_t* ja, const double* a, int64_t chunk_values,
                         int team) {
  VurlModuleState& s = vurl_module_state();
  if (s.iszero.size() < static_cast<size_t>(n)) s.iszero.assign(static_cast<size_t>(n), kFalse);
  return load_matrix(s, state_factor(s), ia, ja, a, chunk_values, team);
}

void vurl_numeric_ia8(int32_t n, const int64_t* ia, const int32_t* ja, const double* a, int32_t& rank,
                      int32_t& status, double* logdet, const int32_t* verbosity) {
  numeric_step(n, ia, ja, a, rank, status, logdet, verbosity);
}

}  // namespace orvex::supernodal
