// Element access, matrix load and export of the supernodal factor storage.
#include "supernodal/sx2_access.h"

#include <algorithm>
#include <limits>

#include "supernodal/sx2_positions.h"
#include "supernodal/vurl_state.h"

namespace orvex::supernodal {

namespace {

constexpr int64_t kLargestInt32 = 2147483647;

// Position of (i, j) in ELNZ, 0 when the storage does not hold it or it lies
// outside the values allocated.
int64_t position_of(const Sx2Factor& f, int64_t i, int64_t j, size_t nvalues) {
  // The range test runs on the 64-bit numbers, before the casts below could wrap a large index
  // into a valid one.
  if (i < 1 || j < 1 || i > f.n || j > f.n) return 0;
  const int64_t pos = sx2_element_position(f, static_cast<int32_t>(i), static_cast<int32_t>(j));
  return pos >= 1 && pos <= static_cast<int64_t>(nvalues) ? pos : 0;
}

// A position too large for 4 bytes is reported as -1, which stays distinct from 0 for "not
// stored"; 2147483648 is the first such value.
int32_t as_position4(int64_t pos) { return pos > kLargestInt32 ? -1 : static_cast<int32_t>(pos); }

// Scatters a compressed-row matrix into the factor storage in the solver's own numbering, ready
// for a factorization. It needs the symbolic step done on a matrix of the same order and number of
// entries.
template <class IA>
void load_matrix(int32_t n, const IA* ia, const int32_t* ja, const double* a, int32_t& status) {
  VurlModuleState& s = vurl_module_state();
  if (static_cast<int32_t>(s.IPARM.status()) < STAT_SYM) {
    status = vurl_status::bad_step;
    return;
  }
  // The order is compared first, so ia[n] is read only once n is known to match and to be
  // positive.
  if (n != static_cast<int32_t>(s.IPARM.order()) || n < 1 ||
      static_cast<int64_t>(ia[n]) - 1 != s.IPARM.stored_elements()) {
    status = vurl_status::bad_arguments;
    return;
  }
  const auto nn = static_cast<size_t>(n);
  if (s.iperm.size() < nn || s.iszero.size() < nn || s.sol2snode.size() < nn) {
    status = vurl_status::bad_step;
    return;
  }
  // The pattern is checked whole before the storage is touched.
  status = vurl_status::size_mismatch;
  // The status stays at size_mismatch through every early return from here on; the last line alone
  // sets it to ok.
  if (ia[0] != 1) return;
  // Pointers that start at 1 and do not decrease keep every row's range within 1 to nnz, so the
  // loops below stay inside ja and a.
  for (int32_t i = 1; i <= n; ++i) {
    if (ia[i] < ia[i - 1]) return;
  }
  const int64_t nnz = static_cast<int64_t>(ia[n]) - 1;
  for (int64_t k = 0; k < nnz; ++k) {
    if (ja[k] < 1 || ja[k] > n) return;
  }
  const auto ns = static_cast<size_t>(s.IPARM.supernodes());
  const int64_t used = ns < s.EXTLNZ.size() ? s.EXTLNZ[ns] - 1 : 0;
  // Positions that the matrix does not fill must read as zero, since they may still hold values of
  // an earlier load or factor.
  std::fill(s.ELNZ.begin(), s.ELNZ.begin() + std::clamp<int64_t>(used, 0, static_cast<int64_t>(s.ELNZ.size())),
            0.0);
  // The values are no factor, whatever the status word said before.
  s.IPARM.status() = STAT_SYM;
  const Sx2Factor f = state_factor(s);
  for (int32_t i = 1; i <= n; ++i) {
    for (int64_t k = ia[i - 1]; k < static_cast<int64_t>(ia[i]); ++k) {
      const int32_t r = s.iperm[static_cast<size_t>(i - 1)];
      const int32_t c = s.iperm[static_cast<size_t>(ja[k - 1] - 1)];
      double v = a[k - 1];
      // A row or column flagged in iszero is replaced by that of the identity: 1.0 on the diagonal
      // and 0.0 elsewhere, whatever value came in.
      if (is_true(s.iszero[static_cast<size_t>(r - 1)]) || is_true(s.iszero[static_cast<size_t>(c - 1)])) {
        v = r == c ? 1.0 : 0.0;
      }
      // The larger number becomes the row, so either triangle of the input lands in the lower one:
      // r = 2 and c = 5 go to (5, 2). Values are assigned, not added, so the last of several
      // duplicates stays.
      const int64_t pos = position_of(f, std::max(r, c), std::min(r, c), s.ELNZ.size());
      // An entry outside the symbolic structure ends the load with the storage partly filled; the
      // status word was already set back to STAT_SYM, so no factor is claimed.
      if (pos == 0) return;
      s.ELNZ[static_cast<size_t>(pos - 1)] = v;
    }
  }
  status = vurl_status::ok;
}

// Appends the columns of L in order; false (nothing written) when IA cannot
// count them or the structure is incomplete.
template <class IA, bool masked>
bool export_factor(const Sx2Factor& fac, IA* ia, int32_t* ja, double* a) {
  const int32_t n = fac.n;
  const int32_t p = static_cast<int32_t>(fac.b);
  const int32_t* sol2snode = fac.sol2snode;
  const int32_t* snode = fac.snode;
  const int64_t* XBSUB = fac.XBSUB;
  const int64_t* EXTLNZ = fac.EXTLNZ;
  const int32_t* BSUB = fac.BSUB;
  const double* ELNZ = fac.ELNZ;
  const Sx2Factor::Lengths& held = fac.held;
  if (n < 1) return true;
  // A structure that does not describe n columns is not read.
  if (held.sol2snode < static_cast<size_t>(n)) return false;
  const int32_t ns = sol2snode[static_cast<size_t>(n - 1)];
  // The boundary arrays are read at index ns as well, so they need ns + 1 entries; hence >= in
  // these tests.
  if (ns < 1 || static_cast<size_t>(ns) >= held.snode || static_cast<size_t>(ns) >= held.XBSUB ||
      static_cast<size_t>(ns) >= held.EXTLNZ || (masked && held.iszero < static_cast<size_t>(n))) {
    return false;
  }
  // The count first, so that a 4-byte form never writes a wrapped pointer.
  int64_t total = 0;
  for (int32_t s = 1; s <= ns; ++s) {
    const int64_t w = snode[static_cast<size_t>(s)] - snode[static_cast<size_t>(s - 1)];
    const int64_t nb = XBSUB[static_cast<size_t>(s)] - XBSUB[static_cast<size_t>(s - 1)];
    // A supernode of width 3 with 2 rows below counts 6 + 6 = 12 entries. A panel-packed one has
    // its triangle alone.
    total += w * (w + 1) / 2 + (panel_packed(w, nb, p) ? 0 : w * std::max<int64_t>(nb, 0));
  }
  // The final pointer is total + 1, so that value must fit the index type too.
  if (total + 1 > static_cast<int64_t>(std::numeric_limits<IA>::max())) return false;
  // A masked row yields 0.0 but its entry stays in the output, so masking changes values and not
  // the pattern. A position outside the values held also reads as 0.0.
  const auto value = [&](int32_t row, int64_t pos) {
    if (masked && is_true(fac.iszero[static_cast<size_t>(row - 1)])) return 0.0;
    return pos >= 1 && pos <= static_cast<int64_t>(held.ELNZ) ? ELNZ[static_cast<size_t>(pos - 1)] : 0.0;
  };
  int64_t m = 0;
  ia[0] = 1;
  for (int32_t s = 1; s <= ns; ++s) {
    const int32_t f = snode[static_cast<size_t>(s - 1)];
    const int32_t w = snode[static_cast<size_t>(s)] - f;
    const int64_t first = XBSUB[static_cast<size_t>(s - 1)];
    const int64_t nb = XBSUB[static_cast<size_t>(s)] - first;
    const int64_t base = EXTLNZ[static_cast<size_t>(s - 1)];
    const bool packed = panel_packed(w, nb, p);
    for (int32_t c = 0; c < w; ++c) {
      const int32_t j = f + c;
      for (int32_t r = c; r < w; ++r) {
        // base is a 1-based position and r and c count from 0, so the sum is again 1-based, as
        // value() expects.
        const int64_t pos = packed ? sx2_element_position(fac, f + r, j) : base + int64_t{c} * w + r;
        ja[m] = f + r;
        a[m] = value(f + r, pos);
        ++m;
      }
      if (!packed) {
        for (int64_t q = 0; q < nb; ++q) {
          const int32_t row = BSUB[static_cast<size_t>(first + q - 1)];
          ja[m] = row;
          a[m] = value(row, base + int64_t{w} * w + c * nb + q);
          ++m;
        }
      }
      // ia[j] is where column j + 1 starts. The width 3 supernode with 2 rows below, placed first,
      // gives ia = 1, 6, 10, 13.
      ia[j] = static_cast<IA>(m + 1);
    }
  }
  return true;
}

template <class IA>
void export_state_factor(IA* ia, int32_t* ja, double* a, std::optional<bool> mask_constrained) {
  vurl_first_call_reset();
  const VurlModuleState& s = vurl_module_state();
  const auto status = static_cast<int32_t>(s.IPARM.status());
  if (status < STAT_SYM) return;
  const Sx2Factor f = state_factor(s);
  // Masking is on unless the caller turns it off, and applies only once a factor exists; before
  // that the stored values go out unmasked.
  if (status >= STAT_FAC && mask_constrained.value_or(true)) {
    export_factor<IA, true>(f, ia, ja, a);
  } else {
    export_factor<IA, false>(f, ia, ja, a);
  }
}

}  // namespace

double get_sx2_factor_element(const Sx2Factor& f, int64_t i, int64_t j, int64_t& position) {
  position = position_of(f, i, j, f.held.ELNZ);
  return position > 0 ? f.ELNZ[static_cast<size_t>(position - 1)] : 0.0;
}

void set_sx2_factor_element(const Sx2Factor& f, std::span<double> ELNZ, int64_t i, int64_t j, int64_t& position,
                            double value) {
  // The limit is the size of the span that is written, not the length recorded in the factor view.
  position = position_of(f, i, j, ELNZ.size());
  if (position > 0) ELNZ[static_cast<size_t>(position - 1)] = value;
}

double vurl_get_factor_element(int64_t i, int64_t j, int32_t* position) {
  vurl_first_call_reset();
  // Cleared before the status test, so a call without a factor reports position 0 along with the
  // value 0.0.
  if (position != nullptr) *position = 0;
  const VurlModuleState& s = vurl_module_state();
  if (static_cast<int32_t>(s.IPARM.status()) < STAT_FAC) return 0.0;
  int64_t pos = 0;
  const double v = get_sx2_factor_element(state_factor(s), i, j, pos);
  if (position != nullptr) *position = as_position4(pos);
  return v;
}

void vurl_set_factor_element(int64_t i, int64_t j, double value, int32_t* position) {
  vurl_first_call_reset();
  if (position != nullptr) *position = 0;
  VurlModuleState& s = vurl_module_state();
  if (static_cast<int32_t>(s.IPARM.status()) < STAT_FAC) return;
  int64_t pos = 0;
  // The factor view supplies the structure while the writable values are passed separately from
  // the state.
  set_sx2_factor_element(state_factor(s), s.ELNZ, i, j, pos, value);
  if (position != nullptr) *position = as_position4(pos);
}

void load_matrix_to_sx2(int32_t n, const int32_t* ia, const int32_t* ja, const double* a, int32_t& status) {
  load_matrix(n, ia, ja, a, status);
}

void load_matrix_to_sx2_ia8(int32_t n, const int64_t* ia, const int32_t* ja, const double* a, int32_t& status) {
  load_matrix(n, ia, ja, a, status);
}

void export_sx2_factor(const Sx2Factor& f, int32_t* ia, int32_t* ja, double* a) {
  export_factor<int32_t, false>(f, ia, ja, a);
}

void export_sx2_factor_masked(const Sx2Factor& f, int32_t* ia, int32_t* ja, double* a) {
  export_factor<int32_t, true>(f, ia, ja, a);
}

void export_sx2_factor_ia8(const Sx2Factor& f, int64_t* ia, int32_t* ja, double* a) {
  export_factor<int64_t, false>(f, ia, ja, a);
}

void export_sx2_factor_masked_ia8(const Sx2Factor& f, int64_t* ia, int32_t* ja, double* a) {
  export_factor<int64_t, true>(f, ia, ja, a);
}

void vurl_export_factor(int32_t* ia, int32_t* ja, double* a, std::optional<bool> mask_constrained) {
  export_state_factor(ia, ja, a, mask_constrained);
}

void vurl_export_factor_ia8(int64_t* ia, int32_t* ja, double* a, std::optional<bool> mask_constrained) {
  // The type of ia selects the pointer width, and with it the limit that the entry count is tested
  // against.
  export_state_factor(ia, ja, a, mask_constrained);
}

}  // namespace orvex::supernodal
