// The selected (sparse) inversion of the supernodal factor: an LDL' factor
// (status 30) is replaced by the inverse of the factorized matrix on the
// factor's pattern (status 40), and the inverse's entries on the caller's
// pattern are written into its values. Zeroed equations get zero rows and
// columns.
#pragma once

#include <cstdint>

#include "supernodal/snll_factor.h"
#include "supernodal/vurl_numeric.h"

namespace orvex::supernodal {

// Work sizes of one inversion, in 8-byte words where they count values.
struct InvmfSizes {
  int32_t maxnd = 0;      // widest supernode
  int32_t maxnc = 0;      // most rows below a diagonal block
  int64_t maxTMP = 0;     // length of the scratch vector for the forms chosen
  int64_t full = 0;       // largest per-supernode need with every C held full
  int64_t panel_spd = 0;  // ... with every C in packed panels
  int64_t panel_mem = 0;  // ... with C one panel-column at a time
};

// info 0, or 1 when the factor is not of LDL' type (sizes untouched).
void invmf_work_sizes(const Sx2Factor& l, bool is_ldl, int32_t limC, int32_t blksz, int32_t spdopt,
                      InvmfSizes& sizes, int32_t& info);

struct InvmfParameters {
  int32_t limC = 8192;  // rows from which C is not held full
  int32_t blksz = 256;  // panel size of C's panel forms
  int32_t spdopt = 0;   // above 0: C in packed panels; else one panel-column at a time
  InvmfSizes sizes;     // from invmf_work_sizes
  int32_t threads = 1;  // team of the BLAS calls (large calls only)
  // Triangular recurrences of a supernode as level-3 triangular solves
  // instead of column by column (the same inverse to rounding).
  bool level3 = false;
};

// The inversion in place of the factor values. info: 0 done; 1 the factor is
// not of LDL' type; 2 work storage not available (ELNZ unchanged in both);
// 3 a root block that LAPACK cannot invert (ELNZ partly inverted).
void invmf(const Sx2Factor& l, double* ELNZ, const int32_t* iszero, bool is_ldl, const InvmfParameters& p,
           int32_t& info);
// The same with the time of every step: a line per supernode on unit 100 and
// the summed times on standard output.
void supernodal_sx2_invmf_omp(const Sx2Factor& l, double* ELNZ, const int32_t* iszero, bool is_ldl,
                              const InvmfParameters& p, int32_t& info);

// The inversion of the state's factor and the write-back onto the caller's
// pattern (either triangle or both). status: 0; 3 (no factor); 4 (n or the
// entry count differ from the analysed matrix); 11 (not an LDL' factor); 91
// (a malformed ia or ja) and 5 (a pattern entry the factor does not store),
// both found before the factor is touched; 8 (the inversion failed: with its
// work storage missing the factor stays, after a failed root inversion the
// factor is cleared and the state returns to status 20). Messages and the
// memory report when |verbosity| >= 3.
void vurl_spinv(int32_t n, const int32_t* ia, const int32_t* ja, double* a, int32_t& status,
                const int32_t* verbosity = nullptr);
void vurl_spinv_ia8(int32_t n, const int64_t* ia, const int32_t* ja, double* a, int32_t& status,
                    const int32_t* verbosity = nullptr);

}  // namespace orvex::supernodal
