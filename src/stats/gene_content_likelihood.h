// The restricted log-likelihood of a marker's gene content under an animal
// model, shared by the gene-content test of the quality-control run and by the
// genomic library's own test; its critical value sits beside it.
#pragma once

#include <cmath>
#include <cstdint>

#include "stats/critical_values.h"

namespace orvex::stats {

// -0.5·((records − 1) + logdet + (records − q − 1)·ln ve + q·ln va): the
// restricted log-likelihood, without its constant and the log-determinant of
// the relationship matrix, of `records` records on q animals with log|C| =
// logdet of the mixed-model equations, residual variance ve and additive
// variance va. With one record per animal (records = q = n) it reads
// −0.5·(logdet − 1 − ln ve + n·ln va + n). No guard: a variance of 0 or
// below gives a value that is not finite, which callers judge themselves.
inline double gene_content_log_likelihood(int64_t records, int64_t q, double logdet, double ve, double va) {
  const double nr = static_cast<double>(records);
  const double nq = static_cast<double>(q);
  return -0.5 * ((nr - 1.0) + logdet + (nr - nq - 1.0) * std::log(ve) + nq * std::log(va));
}

}  // namespace orvex::stats
