// Single-precision Cholesky: every product, sum, root and division in float.
#include "sparse/classic_cholesky_r4.h"

#include <cmath>

namespace orvex::sparse {

void cholesky_compressed_r4(int32_t n, const int32_t* xlnz0, float* lnz0, const int32_t* xnzsub0,
                            const int32_t* nzsub0, float* diag0, int32_t* link0, int32_t* first0, float* temp0,
                            int32_t& iflag) {
  if (n <= 0) return;
  const int32_t* xlnz = xlnz0 - 1;
  const int32_t* xnzsub = xnzsub0 - 1;
  const int32_t* nzsub = nzsub0 - 1;
  float* lnz = lnz0 - 1;
  float* diag = diag0 - 1;
  int32_t* link = link0 - 1;
  int32_t* first = first0 - 1;
  float* temp = temp0 - 1;
  for (int32_t i = 1; i <= n; ++i) {
    link[i] = 0;
    temp[i] = 0.0f;
  }
  // link[j] starts the list of finished columns k whose next unused element lies in row j, and
  // first[k] is that element's position, so column j visits just the columns that update it.
  for (int32_t j = 1; j <= n; ++j) {
    float s = 0.0f;
    int32_t k = link[j];
    while (k != 0) {
      // link[k] is rewritten below when k moves to the list of its next row.
      const int32_t next = link[k];
      const int32_t p = first[k];
      const float l = lnz[p];
      s += l * l;
      const int32_t kend = xlnz[k + 1] - 1;
      if (p + 1 <= kend) {
        first[k] = p + 1;
        const int32_t r = nzsub[xnzsub[k] + p + 1 - xlnz[k]];
        link[k] = link[r];
        link[r] = k;
        for (int32_t q = p + 1; q <= kend; ++q) temp[nzsub[xnzsub[k] + q - xlnz[k]]] += lnz[q] * l;
      }
      k = next;
    }
    float d = diag[j] - s;
    // On this return the columns before j are already factored; the rest still hold A.
    if (d <= 0.0f) {
      iflag = 1;
      return;
    }
    d = std::sqrt(d);
    diag[j] = d;
    const int32_t js = xlnz[j];
    const int32_t je = xlnz[j + 1] - 1;
    if (js <= je) {
      first[j] = js;
      const int32_t r = nzsub[xnzsub[j]];
      link[j] = link[r];
      link[r] = j;
      for (int32_t q = js; q <= je; ++q) {
        const int32_t rr = nzsub[xnzsub[j] + q - xlnz[j]];
        lnz[q] = (lnz[q] - temp[rr]) / d;
        // Clearing the entry as it is used leaves temp all zero for the next column, as long as
        // the structure of column j holds every row the updates reached.
        temp[rr] = 0.0f;
      }
    }
  }
}

}  // namespace orvex::sparse
