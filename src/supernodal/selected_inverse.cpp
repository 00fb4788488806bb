// The selected inversion: work sizes, the supernode walk from the last
// supernode to the first (the supernodal Takahashi recurrences) and the
// solver entry with its checks, memory report and write-back.
#include "supernodal/selected_inverse.h"

#include <omp.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <exception>
#include <string>
#include <vector>

#include "runtime/clock.h"
#include "runtime/format.h"
#include "runtime/threads.h"
#include "runtime/units.h"
#include "supernodal/selected_inverse_blas.h"
#include "supernodal/selected_inverse_gather.h"
#include "supernodal/selected_inverse_kernels.h"
#include "supernodal/sx2_positions.h"
#include "supernodal/vurl_state.h"

namespace orvex::supernodal {

using namespace spinv_blas;

namespace {

// Output unit for the line per supernode; the totals go to standard output instead.
constexpr int kStepUnit = 100;

// The named steps of the walk, in the order of the timing report.
enum Step { tpanel, troot, tstep0, tstep1, tstep1a, tstep2, tstep3, tstep4, tstep5, kSteps };

// Indexed by Step, so the two must keep the same order. The level-3 branch runs tstep3 before
// tstep2, but each time still lands in its own slot.
constexpr std::array<const char*, kSteps> kStepLabels = {
    "tpanel  (root panel potri)   ", "troot   (root normal potri)  ", "tstep0  (preparations)       ",
    "tstep1  (Z2 <- C * T2)       ", "tstep1a (extract diag)       ", "tstep2  (adjust Z2)          ",
    "tstep3  (Z1 <- (Z2)**T * T2) ", "tstep4  (Z1 <- Z1 + inv(D))  ", "tstep5  (adjust Z1 )         "};

// Step times of the timed walk; every call is a no-op when not timing.
struct StepTimes {
  // Set only by the timed entry; it also controls the timing output of the walk.
  bool on = false;
  std::array<double, kSteps> total{};
  // Times of the current supernode, cleared at the start of each one, while total runs over the
  // whole walk.
  std::array<double, kSteps> here{};
  runtime::SystemClock mark{};
  void start() {
    if (on) mark = runtime::system_clock();
  }
  // Returns the time since the mark and moves the mark to now, so successive steps share out the
  // elapsed time without gaps or overlap.
  double lap() {
    if (!on) return 0.0;
    const runtime::SystemClock now = runtime::system_clock();
    const double t = runtime::clock_elapsed(mark, now);
    mark = now;
    return t;
  }
  void add(Step k) {
    if (!on) return;
    const double t = lap();
    here[k] += t;
    total[k] += t;
  }
};

// Replaces the factor in ELNZ by entries of the inverse, in place. The order from last to first is
// essential: the rows below a supernode belong to later ones, whose inverse entries must already
// be there to be gathered. info ends as 0 when done, 1 when the factor is not LDL, 2 when memory
// is short and 3 when a diagonal block cannot be inverted. After 1 or 2 ELNZ is unchanged; after 3
// it is partly overwritten.
void invert_walk(const Sx2Factor& l, double* ELNZ, const int32_t* iszero, bool is_ldl, const InvmfParameters& p,
                 int32_t& info, StepTimes& T) {
  if (!is_ldl) {
    info = 1;
    return;
  }
  info = 2;
  const int64_t P = l.b;
  std::vector<double> TMP, PW;
  std::vector<int32_t> rows;
  std::vector<int64_t> diagpos, cpos;
  try {
    // p.sizes must come from invmf_work_sizes with the same limC, blksz and spdopt as p, because
    // the walk places its blocks in TMP without checking its length.
    TMP.assign(static_cast<size_t>(std::max<int64_t>(p.sizes.maxTMP, 0)), 0.0);
    PW.assign(static_cast<size_t>(panel_work_length(l)), 0.0);
    rows.assign(static_cast<size_t>(std::max(p.sizes.maxnc, 0)), 0);
    diagpos.assign(static_cast<size_t>(std::max(l.n, 0)), 0);
    cpos.assign(static_cast<size_t>(std::max(p.sizes.maxnc, 0)), 0);
  } catch (const std::exception&) {  // bad_alloc, or a length beyond the vector's reach
    return;
  }
  runtime::TeamScope bt(p.threads);
  // This is the first step that may write to ELNZ, so it stays after the allocations; otherwise
  // info 2 could not promise an unchanged factor. Its counterpart with 0.0 closes the walk.
  mask_zeroed_equations(l, ELNZ, iszero, 1.0);
  find_diagonal_positions(l, diagpos);
  const auto* SN = l.snode;
  const auto* XB = l.XBSUB;
  const auto* BS = l.BSUB;
  const auto* EX = l.EXTLNZ;
  int32_t failed = 0;
  for (int32_t s = l.ns; s >= 1 && failed == 0; --s) {
    // f is the first column (1-based), w the number of columns and nb the number of rows below the
    // diagonal block.
    const int64_t f = SN[s - 1], w = SN[s] - f, nb = XB[s] - XB[s - 1];
    // EX is 1-based. Unless packed in panels, a supernode is a w by w block followed by an nb by w
    // block, both stored by columns.
    double* V = ELNZ + (EX[s - 1] - 1);
    T.here.fill(0.0);
    T.start();
    // With no rows below there is nothing to gather: the diagonal block is inverted alone, after
    // its LDL form is turned into a Cholesky factor for potri.
    if (nb <= 0) {
      bt.for_work(static_cast<double>(w) * w * w);
      if (w > P) {
        const int64_t K = ceil_div(w, P);
        ldl_to_chol_panel(w, K, P, V);
        failed = potri_sx2_panel(w, V, K, P, PW.data());
        T.add(tpanel);
      } else if (w == 1) {
        // A single column holds just its pivot, so the inverse is the reciprocal. A zero pivot is
        // left at zero rather than divided by.
        if (V[0] != 0.0) V[0] = 1.0 / V[0];
        T.add(troot);
      } else {
        ldl_to_chol_dense(w, V);
        failed = potri_l(w, V, w);
        T.add(troot);
      }
    } else {
      bt.for_work(2.0 * static_cast<double>(nb) * nb * w);
      // tstep0: the rows and T2 = -L_SJ.
      std::copy(BS + (XB[s - 1] - 1), BS + (XB[s] - 1), rows.begin());
      double* T2 = TMP.data();
      double* Z2 = V + w * w;
      // Z2 is the storage of L_SJ itself and is about to be overwritten, so the later products
      // need this negated copy.
      spinv_detail::negated_copy(w * nb, Z2, T2);
      T.add(tstep0);
      // tstep1: Z2 = C T2 over L_SJ.
      double* C = TMP.data() + w * nb;
      const int32_t nr = static_cast<int32_t>(nb), ww = static_cast<int32_t>(w);
      // Below limC the whole nb by nb block is gathered as one square. From limC on it is handled
      // in panels of blksz, and this choice must match the one behind maxTMP.
      if (nb < p.limC) {
        const runtime::SystemClock c0 = runtime::system_clock();
        gather_inverse_block(l, ELNZ, diagpos.data(), nr, rows.data(), C);
        const runtime::SystemClock c1 = runtime::system_clock();
        symm_ll(nb, w, 1.0, C, nb, T2, nb, 0.0, Z2, nb);
        if (T.on && nb > 5000)
          runtime::write_line(
              runtime::kStdoutUnit,
              runtime::fmt("(A,I6,2F10.2)", std::string("FullC "), s, runtime::clock_elapsed(c0, c1),
                           runtime::clock_elapsed(c1, runtime::system_clock())));
      } else {
        const int32_t Kc = static_cast<int32_t>(ceil_div(nb, p.blksz));
        // A positive spdopt gathers all panels of the symmetric block in packed form before
        // multiplying. Otherwise the gathering and the product are done panel by panel, which
        // needs room for far less of the block at once.
        if (p.spdopt > 0) {
          const runtime::SystemClock c0 = runtime::system_clock();
          panel_packed_diagonal_positions(nb, Kc, p.blksz, cpos.data());
          gather_inverse_block_packed(l, ELNZ, diagpos.data(), nr, rows.data(), C, cpos.data());
          const runtime::SystemClock c1 = runtime::system_clock();
          mult_c_t2_packed(nr, ww, Z2, nb, C, cpos.data(), Kc, p.blksz, T2);
          if (T.on && nb > 5000)
            runtime::write_line(
                runtime::kStdoutUnit,
                runtime::fmt("(A,I6,2F10.2)", std::string("PanelC"), s, runtime::clock_elapsed(c0, c1),
                             runtime::clock_elapsed(c1, runtime::system_clock())));
        } else {
          mult_c_t2_by_panels(l, ELNZ, ww, nr, rows.data(), C, Kc, p.blksz, Z2, T2);
        }
      }
      T.add(tstep1);
      // Z2 is complete, so the area of C is free again. It now takes a w by w block followed by
      // the w diagonal entries, which is why the work size includes w * w + w beyond T2.
      double* d = C + w * w;
      if (!p.level3) {
        // tstep1a: M = -L_JJ and the diagonal over the C area.
        double* M = C;
        // V still holds L_JJ and D, but the gemm below overwrites it, so both are saved first.
        // That gemm also needs Z2 after adjust_z2, not before.
        spinv_detail::negated_copy(w * w, V, M);
        copy_dense_diagonal(w, V, d);
        T.add(tstep1a);
        adjust_z2(nb, w, M, Z2);
        T.add(tstep2);
        gemm("T", "N", w, w, nb, 1.0, Z2, nb, T2, nb, 0.0, V, w);
        T.add(tstep3);
        add_inv_d(w, V, d);
        T.add(tstep4);
        adjust_z1(w, M, V);
        T.add(tstep5);
      } else {
        // The same blocks through G = L_SJ' Z_SS L_SJ + inv(D):
        // Z_SJ = Z2 inv(U) and Z_JJ = inv(U)' G inv(U), U = L_JJ with a unit diagonal.
        double* G = C;
        copy_dense_diagonal(w, V, d);
        T.add(tstep1a);
        // Must run before the trsm on Z2: G needs the plain product Z_SS L_SJ, and the two minus
        // signs, in T2 and in Z2, cancel here.
        gemm("T", "N", w, w, nb, 1.0, T2, nb, Z2, nb, 0.0, G, w);
        T.add(tstep3);
        trsm("R", "L", "N", "U", nb, w, 1.0, V, w, Z2, nb);
        T.add(tstep2);
        add_inv_d(w, G, d);
        T.add(tstep4);
        // V still serves as the triangular factor, so the result is built in G. The unit-diagonal
        // flag makes trsm ignore the D values stored on the diagonal of V.
        trsm("R", "L", "N", "U", w, w, 1.0, V, w, G, w);
        trsm("L", "L", "T", "U", w, w, 1.0, V, w, G, w);
        // Both halves of V are filled from the lower triangle of G, so the block is exactly
        // symmetric whatever rounding did to the upper one.
        for (int64_t j = 0; j < w; ++j)
          for (int64_t i = j; i < w; ++i) V[j * w + i] = V[i * w + j] = G[j * w + i];
        T.add(tstep5);
      }
    }
    if (T.on) {
      std::string line = runtime::fmt("(I10,2I7)", s, static_cast<int32_t>(w), static_cast<int32_t>(nb));
      for (double t : T.here) line += runtime::fmt("(F10.2)", t);
      runtime::write_line(kStepUnit, line);
    }
  }
  if (failed != 0) {
    info = 3;
    return;
  }
  // The work array is not needed any more and is freed before the closing steps.
  std::vector<double>().swap(TMP);
  if (T.on)
    for (int k = 0; k < kSteps; ++k)
      runtime::write_line(runtime::kStdoutUnit,
                          runtime::fmt("(A,F10.1)", std::string(kStepLabels[static_cast<size_t>(k)]),
                                       T.total[static_cast<size_t>(k)]));
  set_zeroed_diagonal(l, ELNZ, iszero, 0.0);
  info = 0;
}

}  // namespace

// Finds the largest TMP any supernode needs, together with the largest width and row count. The
// full, panel_spd and panel_mem sizes are worked out for all non-packed supernodes so they can be
// reported side by side; maxTMP follows the variant the walk will choose for each one.
void invmf_work_sizes(const Sx2Factor& l, bool is_ldl, int32_t limC, int32_t blksz, int32_t spdopt,
                      InvmfSizes& sizes, int32_t& info) {
  if (!is_ldl) {
    info = 1;
    return;
  }
  sizes = InvmfSizes{};
  info = 0;
  if (l.ns <= 0) return;
  const auto* SN = l.snode;
  const auto* XB = l.XBSUB;
  // Keeps the division below valid for callers that pass a block size under 1.
  const int64_t bs = std::max(blksz, 1);
  for (int32_t s = l.ns; s >= 1; --s) {
    const int64_t w = SN[s] - SN[s - 1], nb = XB[s] - XB[s - 1];
    sizes.maxnd = std::max(sizes.maxnd, static_cast<int32_t>(w));
    sizes.maxnc = std::max(sizes.maxnc, static_cast<int32_t>(nb));
    // Supernodes packed in panels add nothing to maxTMP but still count in maxnd and maxnc.
    if (panel_packed(w, nb, l.b)) continue;
    const int64_t K = nb <= 0 ? 0 : ceil_div(nb, bs);
    // B covers T2 and the w by w block. With w = 2, nb = 5 and bs = 2, B is 14 and K is 3, so full
    // = 14 + 25 = 39, spd = 14 + 4 * 6 = 38 and mem = 14 + 4 * 3 = 26.
    const int64_t B = w * (w + std::max<int64_t>(nb, 0));
    const int64_t full = B + std::max(w, nb * nb);
    const int64_t spd = B + std::max(w, bs * bs * (K * (K + 1) / 2));
    const int64_t mem = B + std::max(w, bs * bs * K);
    sizes.full = std::max(sizes.full, full);
    sizes.panel_spd = std::max(sizes.panel_spd, spd);
    sizes.panel_mem = std::max(sizes.panel_mem, mem);
    // Follows the branches of the walk. In the example above limC = 6 takes 39, while limC = 5
    // takes 38 or 26 depending on spdopt.
    const int64_t need = nb <= 0 ? B + w : nb < limC ? full : spdopt <= 0 ? mem : spd;
    sizes.maxTMP = std::max(sizes.maxTMP, need);
  }
}

void invmf(const Sx2Factor& l, double* ELNZ, const int32_t* iszero, bool is_ldl, const InvmfParameters& p,
           int32_t& info) {
  StepTimes T;
  invert_walk(l, ELNZ, iszero, is_ldl, p, info, T);
}

// Same computation as invmf with the step clock on; it writes a line per supernode to unit 100 and
// the totals to standard output.
void supernodal_sx2_invmf_omp(const Sx2Factor& l, double* ELNZ, const int32_t* iszero, bool is_ldl,
                              const InvmfParameters& p, int32_t& info) {
  runtime::write_line(runtime::kStdoutUnit, "start supernodal_sx2_invmf_omp()");
  StepTimes T;
  T.on = true;
  invert_walk(l, ELNZ, iszero, is_ldl, p, info, T);
}

namespace {

struct Printer {
  int32_t level = 0;
  bool at(int32_t l) const { return level >= l; }
  void line(int32_t l, const std::string& text) const {
    if (at(l)) runtime::write_line(runtime::kStdoutUnit, text);
  }
};

// A word is 8 bytes, so 131072 words make one MB and 262144 words give 2.0. The value is rounded
// to single precision.
double mb(int64_t words) { return static_cast<double>(static_cast<float>(words) * (1.0f / 131072.0f)); }

// Positions (1-based, in ELNZ) of the caller's entries in the factor;
// false at the first entry the factor does not store.
template <class IA>
bool pattern_positions(const VurlModuleState& s, const Sx2Factor& l, const IA* ia, const int32_t* ja,
                       std::vector<int64_t>& pos) {
  const int32_t n = l.n;
  const auto& SN = s.snode;
  const auto& XB = s.XBSUB;
  const auto& BS = s.BSUB;
  for (int32_t i = 1; i <= n; ++i)
    for (IA k = ia[i - 1]; k < ia[i]; ++k) {
      // The caller's indices are in the original order, the factor's in the new one. The larger
      // new index becomes the row, since only the lower part is looked up; entries (i, j) and (j,
      // i) therefore share one position.
      const int32_t p1 = s.iperm[static_cast<size_t>(i - 1)], p2 = s.iperm[static_cast<size_t>(ja[k - 1] - 1)];
      const int32_t r = std::max(p1, p2), c = std::min(p1, p2);
      const int32_t t = s.sol2snode[static_cast<size_t>(c - 1)];
      const int64_t f = SN[t - 1], w = SN[t] - f, nb = XB[t] - XB[t - 1];
      const int64_t ir = r - f, jc = c - f, base = s.EXTLNZ[t - 1];
      int64_t at = 0;
      // A packed supernode has no rows below its block, so a row outside it leaves at at 0 and
      // counts as not stored.
      if (panel_packed(w, nb, l.b)) {
        if (ir < w) at = base + panel_offset(ir, jc, ceil_div(w, l.b), l.b);
      } else if (ir < w) {
        // With base 10, w = 3, column offset 1 and row offset 2 the position is 10 + 3 + 2 = 15.
        at = base + jc * w + ir;
      } else {
        const auto first = BS.begin() + (XB[t - 1] - 1), last = BS.begin() + (XB[t] - 1);
        // The binary search relies on the row list of each supernode being ascending.
        const auto q = std::lower_bound(first, last, r);
        if (q != last && *q == r) at = base + w * w + jc * nb + (q - first);
      }
      // Real positions start at 1, so 0 is free to mean not found.
      if (at <= 0) return false;
      pos[static_cast<size_t>(k - 1)] = at;
    }
  return true;
}

template <class IA>
void spinv_entry(int32_t n, const IA* ia, const int32_t* ja, double* a, int32_t& status, const int32_t* verbosity) {
  VurlModuleState& s = vurl_module_state();
  const Printer out{verbosity != nullptr ? std::abs(*verbosity) : 0};
  // Exactly STAT_FAC is required. A second call after a successful inversion is refused, because
  // ELNZ then holds the inverse and no longer the factor.
  if (s.IPARM.status() != STAT_FAC) {
    out.line(3, runtime::fmt("(A,I10)", std::string("   ERR_STEP: status<STAT_ORD"), s.IPARM.status()));
    status = vurl_status::bad_step;
    return;
  }
  // The guard keeps ia from being read at a negative index before n itself is rejected.
  const int64_t nnz = n >= 0 ? static_cast<int64_t>(ia[n]) - 1 : 0;
  if (n < 0 || n != s.IPARM.order() || nnz != s.IPARM.stored_elements()) {
    out.line(3, runtime::fmt("(A,4I10)", std::string("   ERR_PARAM: n/=neq.or.nnz/=ia(n+1)-1"), n, s.IPARM.order(),
                             s.IPARM.stored_elements(), nnz));
    status = vurl_status::bad_arguments;
    return;
  }
  if (s.IPARM.factor_type() != type_LDL) {
    out.line(3, runtime::fmt("(A,2I10)", std::string("   ERR_FACTTYPE: type/=type_LDL"), s.IPARM.factor_type(),
                             type_LDL));
    status = vurl_status::bad_factor_type;
    return;
  }
  const double cpu0 = runtime::cpu_time();
  const runtime::SystemClock clock0 = runtime::system_clock();
  // Stays in force if the inversion fails, since the later returns on info do not set a status of
  // their own.
  status = vurl_status::numeric_trouble;
  const Sx2Factor l = state_factor(vurl_module_state());
  // The caller's pattern is checked before the factor is touched: every
  // pointer inside 1..nnz+1 (so no row reaches past the entries), every
  // column inside 1..n, every entry stored in the factor.
  if (ia[0] != 1) {
    status = vurl_status::bad_input;
    return;
  }
  for (int32_t i = 1; i <= n; ++i)
    if (ia[i] < 1 || static_cast<int64_t>(ia[i]) > nnz + 1) {
      status = vurl_status::bad_input;
      return;
    }
  for (int64_t k = 0; k < nnz; ++k)
    if (ja[k] < 1 || ja[k] > n) {
      status = vurl_status::bad_input;
      return;
    }
  // The pointers start at 1 and end at nnz + 1, so every entry falls in at least one row and no
  // position stays zero once the lookup succeeds.
  std::vector<int64_t> pos(static_cast<size_t>(nnz), 0);
  if (!pattern_positions(s, l, ia, ja, pos)) {
    status = vurl_status::size_mismatch;
    return;
  }
  InvmfParameters p;
  p.limC = static_cast<int32_t>(s.IPARM.inverse_block_limit());
  // A panel size below 1 would divide by zero: it counts as 1.
  p.blksz = static_cast<int32_t>(std::max<int64_t>(s.IPARM.inverse_block_size(), 1));
  p.spdopt = static_cast<int32_t>(s.IPARM.inverse_spd_option());
  // A count of zero or less means the caller's team size.
  p.threads =
      s.IPARM.inverse_threads() > 0 ? static_cast<int32_t>(s.IPARM.inverse_threads()) : runtime::caller_team();
  int32_t info = 0;
  // Takes the same limC, blksz and spdopt that the walk reads from p, which keeps TMP long enough.
  invmf_work_sizes(l, true, p.limC, p.blksz, p.spdopt, p.sizes, info);
  if (out.at(3)) {
    const InvmfSizes& z = p.sizes;
    out.line(3, runtime::fmt("(A,I11)", std::string("   maxnd    ="), z.maxnd));
    out.line(3, runtime::fmt("(A,I11)", std::string("   maxnc    ="), z.maxnc));
    out.line(3, runtime::fmt("(A,I11)", std::string("   maxTMP   ="), z.maxTMP));
    out.line(3, runtime::fmt("(A,F11.3)", std::string("       MB   ="), mb(z.maxTMP)));
    const float lx = static_cast<float>(s.IPARM.factor_entries());
    out.line(3, runtime::fmt("(A,F11.3)", std::string("maxTMP/|Lx|="),
                             lx != 0.0f ? static_cast<double>(static_cast<float>(z.maxTMP) / lx) : 0.0));
    out.line(3, runtime::fmt("(A,3I11)", std::string("size: full, panel-spd, panel-mem"), z.full, z.panel_spd,
                             z.panel_mem));
    out.line(3, runtime::fmt("(A,3F11.3)", std::string("MB  : full, panel-spd, panel-mem"), mb(z.full),
                             mb(z.panel_spd), mb(z.panel_mem)));
    out.line(3, runtime::fmt("(A,I11)", std::string("   limC     ="), p.limC));
    out.line(3, runtime::fmt("(A,I11)", std::string("   blksz    ="), p.blksz));
    out.line(3, runtime::fmt("(A,I11)", std::string("   spdopt   ="), p.spdopt));
    out.line(3, runtime::fmt("(A,I11)", std::string("nthreads  ="), s.IPARM.inverse_threads()));
  }
  invmf(l, s.ELNZ.data(), s.iszero.data(), true, p, info);
  if (info == 1 || info == 2) return;  // nothing touched: the factor stays
  if (info != 0) {
    vurl_clear_factor();  // a half-inverted factor is no factor: the next task refactorizes
    return;
  }
  s.IPARM.status() = STAT_INV;
  // The inversion works in place, so positions found in the factor now address the inverse. The
  // caller's values are overwritten only here, after success.
  for (int64_t k = 0; k < nnz; ++k) a[k] = s.ELNZ[static_cast<size_t>(pos[static_cast<size_t>(k)] - 1)];
  s.IPARM.inversion_work() = p.sizes.maxTMP;
  s.RPARM.inversion_cpu_seconds() = runtime::cpu_time() - cpu0;
  s.RPARM.inversion_wall_seconds() = runtime::clock_elapsed(clock0, runtime::system_clock());
  status = vurl_status::ok;
}

}  // namespace

void vurl_spinv(int32_t n, const int32_t* ia, const int32_t* ja, double* a, int32_t& status,
                const int32_t* verbosity) {
  spinv_entry(n, ia, ja, a, status, verbosity);
}

void vurl_spinv_ia8(int32_t n, const int64_t* ia, const int32_t* ja, double* a, int32_t& status,
                    const int32_t* verbosity) {
  spinv_entry(n, ia, ja, a, status, verbosity);
}

}  // namespace orvex::supernodal
