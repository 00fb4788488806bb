// The numeric factorization step of the solver: from the symbolic structure
// (status 20) and the values of one symmetric matrix to the supernodal factor
// (status 30), with its rank, flags, work size, times and, on request, the
// log-determinant.
#pragma once

#include <cstdint>

#include "supernodal/snll_factor.h"

namespace orvex::supernodal {

// status: 0, 3 (not analysed), 4 (n or the entry count differ from the
// symbolic step), 8 (a block that is not positive definite under user
// constraints), 10 (log-determinant), 91 (a malformed matrix or an entry the
// structure does not hold). The matrix is given in compressed rows, either
// triangle or both; a value given twice keeps the one met last.
void vurl_numeric(int32_t n, const int32_t* ia, const int32_t* ja, const double* a, int32_t& rank, int32_t& status,
                  double* logdet = nullptr, const int32_t* verbosity = nullptr);
void vurl_numeric_ia8(int32_t n, const int64_t* ia, const int32_t* ja, const double* a, int32_t& rank,
                      int32_t& status, double* logdet = nullptr, const int32_t* verbosity = nullptr);

// The load of the numeric step alone, on an analysed state of order n: the
// matrix into ELNZ in factor order. Entries are sorted first into runs of
// factor columns that hold about chunk_values stored values, each run stored
// by one thread of a team of `team` (chunk_values 0: in input order on the
// calling thread). Returns 0 or 91 as the step does.
int32_t vurl_load_values(int32_t n, const int32_t* ia, const int32_t* ja, const double* a, int64_t chunk_values,
                         int team);

}  // namespace orvex::supernodal
