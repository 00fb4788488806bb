// The core rows are cut into strips and each task takes one strip of every
// column of a pass: the strip of Gpy, of the core columns of Q and of the
// core sums stay in the first-level cache while the column's dot products
// and sums are made, and the strips' dot products are added afterwards in
// row order. No element's order of additions depends on the team, on which
// thread takes a strip or on where a pass ends.
#include "genomic/apy_inverse_passes.h"

#include <omp.h>

#include <algorithm>
#include <vector>

#include "runtime/big_alloc.h"
#include "runtime/cpu_dispatch.h"
#include "runtime/lanes.h"
#include "runtime/threads.h"

namespace orvex::genomic {

namespace {

namespace lanes = runtime::lanes;
using lanes::v4;

// Partial dot products one pass keeps (doubles): the width of a pass is cut
// so that they stay within 2 MB.
constexpr int64_t kPartialDoubles = int64_t{1} << 18;
// Columns ahead whose strip is fetched while one column is worked on (the
// triangle of Gpp, strip by strip).
constexpr int64_t kFetchColumns = 2;
// Columns of Gpy a thread reads side by side.
constexpr int64_t kTile = 8;
// Chunks of columns a pass over Gpy is cut into, each with its own sums of
// the core rows (added afterwards in chunk order), and the fewest columns
// of a chunk: the count depends on the pass's width alone, never on the team.
constexpr int64_t kChunks = 16;
constexpr int64_t kChunkLeast = 16;
// The chunks' sums together stay within 128 MB (fewer chunks for a very
// large core with many columns).
constexpr int64_t kSumsDoubles = int64_t{1} << 24;

// The four lanes' sum, in one fixed order.
[[gnu::always_inline]] inline double lane_sum(const v4& a) { return (a[0] + a[1]) + (a[2] + a[3]); }

// One column's strip gj (rows values) against K columns of Q: dots[k] :=
// gj · qc(:, k) and pc(:, k) += gj · yq(k), the columns of Q ld apart and
// those of the sums ldp. Four
// lanes in every build (one register under AVX2, two on the plain build;
// wider vectors would leave registers for memory under AVX2), the vector
// operators rounding every product and sum on its own: every build gives
// the same bits.
template <int K>
[[gnu::always_inline]] inline void column_group(const double* gj, const double* pf, int64_t rows, const double* qc,
                                                const double* yq, double* pc, int64_t ld, int64_t ldp,
                                                double* dots) {
  v4 acc[K] = {};
  double scale[K];
#pragma GCC unroll 4
  for (int k = 0; k < K; ++k) scale[k] = yq[k * ld];
  int64_t i = 0;
  for (; i + 4 <= rows; i += 4) {
    if ((i & 7) == 0) __builtin_prefetch(pf + i);
    v4 g;
    lanes::load(g, gj + i);
#pragma GCC unroll 4
    for (int k = 0; k < K; ++k) {
      v4 qv, pv;
      lanes::load(qv, qc + k * ld + i);
      acc[k] += g * qv;
      lanes::load(pv, pc + k * ldp + i);
      pv += g * scale[k];
      lanes::store(pc + k * ldp + i, pv);
    }
  }
  if (i < rows) {
    const int n = static_cast<int>(rows - i);
    v4 g;
    lanes::load_first(g, gj + i, n);
#pragma GCC unroll 4
    for (int k = 0; k < K; ++k) {
      v4 qv, pv;
      lanes::load_first(qv, qc + k * ld + i, n);
      acc[k] += g * qv;
      lanes::load_first(pv, pc + k * ldp + i, n);
      pv += g * scale[k];
      lanes::store_first(pc + k * ldp + i, pv, n);
    }
  }
#pragma GCC unroll 4
  for (int k = 0; k < K; ++k) dots[k] = lane_sum(acc[k]);
}

// column_group for the columns a .. a+3 (fewer at the end) of na.
[[gnu::always_inline]] inline void column_groups(const double* gj, const double* pf, int64_t rows, const double* qc,
                                                 const double* yq, double* pc, int64_t ld, int64_t ldp, int32_t na,
                                                 double* dots) {
  for (int32_t a = 0; a < na; a += 4) {
    const double* qa = qc + a * ld;
    const double* ya = yq + a * ld;
    double* pa = pc + a * ldp;
    switch (std::min(na - a, 4)) {
      case 1:
        column_group<1>(gj, pf, rows, qa, ya, pa, ld, ldp, dots + a);
        break;
      case 2:
        column_group<2>(gj, pf, rows, qa, ya, pa, ld, ldp, dots + a);
        break;
      case 3:
        column_group<3>(gj, pf, rows, qa, ya, pa, ld, ldp, dots + a);
        break;
      default:
        column_group<4>(gj, pf, rows, qa, ya, pa, ld, ldp, dots + a);
        break;
    }
    pf = gj;  // fetched once, by the first group
  }
}

// Columns jc1..jc2-1 of Gpy (nc rows from g) whole, kTile at a time and the
// tile strip by strip (`rows` each): a thread reads kTile columns side by
// side from memory while the strips of Q and of the sums stay in its
// first-level cache. The products with Q's non-core values go to the
// chunk's own sums acc (leading dimension nc), the dot products to py
// (leading dimension ld) after the strips' sums are added in row order; d
// is room for strips · kTile · na values. `last` is Gpy's last column.
[[gnu::always_inline]] inline void chunk_body(const double* g, int64_t ldg, int64_t nc, int64_t rows, int64_t jc1,
                                              int64_t jc2, int64_t last, const double* q, int64_t ld, double* acc,
                                              double* py, int32_t na, double* d) {
  const int64_t strips = (nc + rows - 1) / rows;
  for (int64_t t1 = jc1; t1 < jc2; t1 += kTile) {
    const int64_t t2 = std::min(jc2, t1 + kTile);
    for (int64_t s = 0; s < strips; ++s) {
      const int64_t r0 = s * rows, n = std::min(rows, nc - r0);
      for (int64_t j = t1; j < t2; ++j) {
        const double* gj = g + j * ldg + r0;
        // Fetch the column's next strip, or after its last the next tile's column.
        const double* pf = s + 1 < strips ? gj + n : g + std::min(j + kTile, last) * ldg;
        column_groups(gj, pf, n, q + r0, q + nc + j, acc + r0, ld, nc, na, d + (s * kTile + (j - t1)) * na);
      }
    }
    for (int64_t j = t1; j < t2; ++j)
      for (int32_t a = 0; a < na; ++a) {
        const int64_t at = (j - t1) * na + a;
        double t = strips > 0 ? d[at] : 0.0;
        for (int64_t s = 1; s < strips; ++s) t += d[s * kTile * na + at];
        py[j + a * ld] = t;
      }
  }
}

// One strip (rows values from g, qc and pc, which point at its first row)
// over columns j1..j2-1 of the block: the dot products go to d((j - j1) * na
// + a), the products with the values of Q at row j (qy + j) into pc. With
// `lower` at 0 or above the block is the lower triangle of a symmetric one
// whose strip starts at row `lower`: column j takes only the strip's rows
// below j. `last` is the block's last column, the end of fetching ahead.
[[gnu::always_inline]] inline void strip_body(const double* g, int64_t ldg, int64_t rows, int64_t lower, int64_t j1,
                                              int64_t j2, int64_t last, const double* qc, const double* qy,
                                              double* pc, int64_t ld, int32_t na, double* d) {
  for (int64_t j = j1; j < j2; ++j) {
    const int64_t o = lower < 0 ? 0 : std::max<int64_t>(0, j + 1 - lower);
    double* dj = d + (j - j1) * na;
    if (o >= rows) {
      std::fill(dj, dj + na, 0.0);
      continue;
    }
    const double* gj = g + j * ldg + o;
    const double* pf = g + std::min(j + kFetchColumns, last) * ldg + o;
    column_groups(gj, pf, rows - o, qc + o, qy + j, pc + o, ld, ld, na, dj);
  }
}

using StripFn = void (*)(const double*, int64_t, int64_t, int64_t, int64_t, int64_t, int64_t, const double*,
                         const double*, double*, int64_t, int32_t, double*);

void strip_plain(const double* g, int64_t ldg, int64_t rows, int64_t lower, int64_t j1, int64_t j2, int64_t last,
                 const double* qc, const double* qy, double* pc, int64_t ld, int32_t na, double* d) {
  strip_body(g, ldg, rows, lower, j1, j2, last, qc, qy, pc, ld, na, d);
}
#if defined(__x86_64__)
[[gnu::target("avx2")]] void strip_avx2(const double* g, int64_t ldg, int64_t rows, int64_t lower, int64_t j1,
                                        int64_t j2, int64_t last, const double* qc, const double* qy, double* pc,
                                        int64_t ld, int32_t na, double* d) {
  strip_body(g, ldg, rows, lower, j1, j2, last, qc, qy, pc, ld, na, d);
}
const StripFn kBuilds[2] = {strip_plain, strip_avx2};
#else
const StripFn kBuilds[2] = {strip_plain, strip_plain};
#endif

using ChunkFn = void (*)(const double*, int64_t, int64_t, int64_t, int64_t, int64_t, int64_t, const double*,
                         int64_t, double*, double*, int32_t, double*);
void chunk_plain(const double* g, int64_t ldg, int64_t nc, int64_t rows, int64_t jc1, int64_t jc2, int64_t last,
                 const double* q, int64_t ld, double* acc, double* py, int32_t na, double* d) {
  chunk_body(g, ldg, nc, rows, jc1, jc2, last, q, ld, acc, py, na, d);
}
#if defined(__x86_64__)
[[gnu::target("avx2")]] void chunk_avx2(const double* g, int64_t ldg, int64_t nc, int64_t rows, int64_t jc1,
                                        int64_t jc2, int64_t last, const double* q, int64_t ld, double* acc,
                                        double* py, int32_t na, double* d) {
  chunk_body(g, ldg, nc, rows, jc1, jc2, last, q, ld, acc, py, na, d);
}
const ChunkFn kChunkBuilds[2] = {chunk_plain, chunk_avx2};
#else
const ChunkFn kChunkBuilds[2] = {chunk_plain, chunk_plain};
#endif

int usable_build(int build) {
  static const runtime::CpuBuilds cpu = runtime::cpu_builds(runtime::kCpuNever, runtime::kCpuAvx2);
  return cpu.usable(build);
}
StripFn pick(int build) { return kBuilds[usable_build(build)]; }

}  // namespace

int64_t gpy_strip_rows(int64_t nc) { return std::clamp<int64_t>(((nc + 31) / 32 + 7) / 8 * 8, 128, 512); }

void gpy_products(runtime::MatrixRef<const double> gpy, const double* q, double* p, int64_t ld, int32_t na,
                  int64_t width, int team, int build) {
  const int64_t nc = gpy.rows, ny = gpy.cols;
  if (ny <= 0 || na <= 0) return;
  const int64_t rows = gpy_strip_rows(nc);
  const int64_t strips = (nc + rows - 1) / rows;
  const int64_t w = std::clamp<int64_t>(width, 1, ny);
  const int64_t chunks =
      std::clamp<int64_t>(std::min(w / kChunkLeast, kSumsDoubles / std::max<int64_t>(nc * na, 1)), 1, kChunks);
  const int threads = runtime::team_size(team);
  runtime::UnsetVector<double> sums(static_cast<size_t>(chunks * nc * na));
  std::vector<double> room(static_cast<size_t>(threads * strips * kTile * na));
  const ChunkFn chunk = kChunkBuilds[usable_build(build)];
  const double* g = gpy.data;
  const int64_t ldg = gpy.col_stride;
#pragma omp parallel num_threads(threads)
  {
#pragma omp master
    runtime::note_team("APY inverse Gpy pass");
    double* d = room.data() + static_cast<int64_t>(omp_get_thread_num()) * strips * kTile * na;
    // Chunk c of every pass adds into the same sums: they are zeroed once
    // and added to P once, after the last pass.
#pragma omp for schedule(static)
    for (int64_t c = 0; c < chunks; ++c) std::fill(sums.data() + c * nc * na, sums.data() + (c + 1) * nc * na, 0.0);
    for (int64_t j1 = 0; j1 < ny; j1 += w) {
      const int64_t j2 = std::min(ny, j1 + w);
      const int64_t k = std::clamp<int64_t>((j2 - j1) / kChunkLeast, 1, chunks);
#pragma omp for schedule(dynamic, 1)
      for (int64_t c = 0; c < k; ++c)
        chunk(g, ldg, nc, rows, j1 + (j2 - j1) * c / k, j1 + (j2 - j1) * (c + 1) / k, ny - 1, q, ld,
              sums.data() + c * nc * na, p + nc, na, d);
    }
#pragma omp for schedule(static)
    for (int64_t i = 0; i < nc; ++i)
      for (int32_t a = 0; a < na; ++a) {
        double t = p[i + a * ld];
        for (int64_t c = 0; c < chunks; ++c) t += sums[static_cast<size_t>(c * nc * na + a * nc + i)];
        p[i + a * ld] = t;
      }
  }
}

void gpp_product(runtime::MatrixRef<const double> gpp, const double* q, double* p, int64_t ld, int32_t na, int team,
                 int build, int64_t width) {
  const int64_t nc = gpp.rows;
  if (nc <= 0 || na <= 0) return;
  const int64_t rows = gpy_strip_rows(nc);
  const int64_t strips = (nc + rows - 1) / rows;
  const int64_t w = std::clamp<int64_t>(width > 0 ? width : kPartialDoubles / (strips * na), 1, nc);
  std::vector<double> partial(static_cast<size_t>(strips * w * na));
  const StripFn strip = pick(build);
  const double* g = gpp.data;
  const int64_t ldg = gpp.col_stride;
  for (int32_t a = 0; a < na; ++a) std::fill(p + a * ld, p + a * ld + nc, 0.0);
#pragma omp parallel num_threads(runtime::team_size(team))
  {
#pragma omp master
    runtime::note_team("APY inverse Gpp pass");
    for (int64_t j1 = 0; j1 < nc; j1 += w) {
      const int64_t j2 = std::min(nc, j1 + w);
      // Strips above row j1 have nothing below these columns.
      const int64_t s0 = j1 / rows;
#pragma omp for schedule(dynamic, 1)
      for (int64_t s = s0; s < strips; ++s) {
        const int64_t r0 = s * rows;
        strip(g + r0, ldg, std::min(rows, nc - r0), r0, j1, j2, nc - 1, q + r0, q, p + r0, ld, na,
              partial.data() + s * w * na);
      }
      // Row j has now its products from the columns before j; the diagonal
      // and the column's dot products below it follow.
#pragma omp for schedule(static)
      for (int64_t j = j1; j < j2; ++j)
        for (int32_t a = 0; a < na; ++a) {
          const int64_t at = (j - j1) * na + a;
          const double diagonal = g[j * ldg + j] * q[j + a * ld];
          double t = p[j + a * ld] + diagonal;
          for (int64_t s = s0; s < strips; ++s) t += partial[static_cast<size_t>(s * w * na + at)];
          p[j + a * ld] = t;
        }
    }
  }
}

}  // namespace orvex::genomic
