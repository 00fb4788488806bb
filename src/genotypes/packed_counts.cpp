// Per-marker and per-animal counts on packed genotypes. The per-marker counts
// are vertical: every bit of a 64-bit chunk of 32 markers is a lane, and 255
// animals at a time are summed in byte counters (eight lanes per 64-bit word)
// before being added to the 32-bit totals, so an animal costs a dozen shifts,
// masks and adds per 32 markers and nothing is unpacked.
#include "genotypes/packed_counts.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#if defined(__x86_64__)
#include <immintrin.h>
#endif
#include <omp.h>

#include "genotypes/packed_bits.h"
#include "runtime/big_alloc.h"
#include "runtime/cpu_dispatch.h"
#include "runtime/threads.h"

namespace orvex::genotypes {

PackedCountsState& packed_counts_state() {
  static PackedCountsState state;
  return state;
}

void reset_packed_counts_state() { packed_counts_state() = PackedCountsState{}; }

int packed_counts_build() {
  const PackedCountsState& st = packed_counts_state();
#if defined(__x86_64__)
  static const runtime::CpuBuilds family =
      runtime::cpu_builds(runtime::kCpuAvx2 | runtime::kCpuAvx512f | runtime::kCpuAvx512bw, runtime::kCpuAvx2);
  return family.usable(st.plain_only ? 0 : st.avx2_only ? 1 : -1);
#else
  (void)st;
#endif
  return 0;
}

namespace {

constexpr uint64_t kByteOnes = 0x0101010101010101ull;
constexpr int64_t kTileChunks = 64;  // chunks per tile: the byte counters (6 KB) stay in L1, and each animal's
                                     // 512 bytes of a tile are long enough a run for the prefetchers
constexpr int kBatch = 255;          // animals per byte-counter batch
constexpr int64_t kAhead = 8;        // columns ahead whose tile words are prefetched

int letter_status(char layout) {
  if (layout == 'T' || layout == 't') return 0;
  if (layout == 'N' || layout == 'n') return kCountsLayoutN;
  return kCountsBadLetter;
}

// Lane totals of chunks [c0, c1): bits[64*(c-c0) + b] = animals with bit b of
// chunk c set, het[32*(c-c0) + s] = animals with slot s equal to 11.
struct LaneTotals {
  std::vector<int32_t> bits;
  std::vector<int32_t> het;
};

struct CountJob {
  bool want_bits = true;
  bool want_het = true;
  const uint64_t* mask = nullptr;  // keep mask per chunk, or none
};

// Lane totals of animals [a0, a1) added tile by tile.
template <class W>
[[gnu::always_inline]] inline void count_tiles(PackedView<const W> P, const std::vector<int64_t>* cols, int64_t a0,
                                               int64_t a1, int64_t c0, int64_t c1, const CountJob& job,
                                               int32_t* bits_out, int32_t* het_out) {
  uint64_t accb[8][kTileChunks];
  uint64_t acch[4][kTileChunks];
  uint64_t buf[kTileChunks];
  constexpr int64_t per_chunk = 8 / static_cast<int64_t>(sizeof(W));  // words of a chunk
  for (int64_t t0 = c0; t0 < c1; t0 += kTileChunks) {
    const int64_t nt = c1 - t0 < kTileChunks ? c1 - t0 : kTileChunks;
    int32_t* tb = bits_out + 64 * (t0 - c0);
    int32_t* th = het_out + 32 * (t0 - c0);
    auto flush = [&]() {
      for (int64_t c = 0; c < nt; ++c) {
        if (job.want_bits) {
          for (int b = 0; b < 8; ++b) {
            const uint64_t a = accb[b][c];
            for (int i = 0; i < 8; ++i) tb[64 * c + 8 * i + b] += static_cast<int32_t>((a >> (8 * i)) & 0xFF);
            accb[b][c] = 0;
          }
        }
        if (job.want_het) {
          for (int bb = 0; bb < 4; ++bb) {
            const uint64_t a = acch[bb][c];
            for (int i = 0; i < 8; ++i) th[32 * c + 4 * i + bb] += static_cast<int32_t>((a >> (8 * i)) & 0xFF);
            acch[bb][c] = 0;
          }
        }
      }
    };
    for (int b = 0; b < 8; ++b)
      for (int64_t c = 0; c < kTileChunks; ++c) accb[b][c] = 0;
    for (int b = 0; b < 4; ++b)
      for (int64_t c = 0; c < kTileChunks; ++c) acch[b][c] = 0;
    for (int64_t c = nt; c < kTileChunks; ++c) buf[c] = 0;
    int batch = 0;
    for (int64_t a = a0; a < a1; ++a) {
      const int64_t j = cols != nullptr ? (*cols)[static_cast<size_t>(a)] : a;
      if (a + kAhead < a1) {
        // The tile's words of an animal a few columns ahead, into cache: the
        // columns lie far apart, so nothing else fetches them early.
        const int64_t jn = cols != nullptr ? (*cols)[static_cast<size_t>(a + kAhead)] : a + kAhead;
        const char* at = reinterpret_cast<const char*>(P.column(jn) + t0 * static_cast<int64_t>(8 / sizeof(W)));
        const int64_t bytes = std::min<int64_t>(
            nt * 8, (P.nwords - t0 * static_cast<int64_t>(8 / sizeof(W))) * static_cast<int64_t>(sizeof(W)));
        for (int64_t k = 0; k < bytes; k += 64) __builtin_prefetch(at + k);
      }
      if (nt == kTileChunks && (t0 + kTileChunks) * per_chunk <= P.nwords) {
        // A whole tile inside the column: one fixed-size copy.
        std::memcpy(buf, P.column(j) + t0 * per_chunk, sizeof buf);
      } else {
        bits::load_chunks(P.column(j), t0, nt, P.nwords, buf);
      }
      if (job.mask != nullptr)
        for (int64_t c = 0; c < nt; ++c) buf[c] &= job.mask[t0 + c];
      // Whole tiles (the chunks past nt are zero), so the loops vectorize.
      if (job.want_bits) {
        for (int b = 0; b < 8; ++b) {
#pragma omp simd
          for (int64_t c = 0; c < kTileChunks; ++c) accb[b][c] += (buf[c] >> b) & kByteOnes;
        }
      }
      if (job.want_het) {
#pragma omp simd
        for (int64_t c = 0; c < kTileChunks; ++c) buf[c] = buf[c] & (buf[c] >> 1);
        for (int bb = 0; bb < 4; ++bb) {
#pragma omp simd
          for (int64_t c = 0; c < kTileChunks; ++c) acch[bb][c] += (buf[c] >> (2 * bb)) & kByteOnes;
        }
      }
      if (++batch == kBatch) {
        flush();
        batch = 0;
      }
    }
    if (batch > 0) flush();
  }
}

// The body of count_lanes, built once per instruction set below (the
// integer sums are the same in every build): one batch of animals at a time
// over all the tiles, so that the batch's columns stay in the address cache
// while their tiles are read one after the other.
template <class W>
[[gnu::always_inline]] inline void count_lanes_body(PackedView<const W> P, const std::vector<int64_t>* cols,
                                                    int64_t a0, int64_t a1, int64_t c0, int64_t c1,
                                                    const CountJob& job, int32_t* bits_out, int32_t* het_out) {
  for (int64_t b0 = a0; b0 < a1; b0 += kBatch) {
    count_tiles<W>(P, cols, b0, std::min<int64_t>(a1, b0 + kBatch), c0, c1, job, bits_out, het_out);
  }
}

template <class W>
void count_lanes_plain(PackedView<const W> P, const std::vector<int64_t>* cols, int64_t a0, int64_t a1, int64_t c0,
                       int64_t c1, const CountJob& job, int32_t* bits_out, int32_t* het_out) {
  count_lanes_body<W>(P, cols, a0, a1, c0, c1, job, bits_out, het_out);
}

#if defined(__x86_64__)
template <class W>
[[gnu::target("avx2")]] void count_lanes_avx2(PackedView<const W> P, const std::vector<int64_t>* cols, int64_t a0,
                                              int64_t a1, int64_t c0, int64_t c1, const CountJob& job,
                                              int32_t* bits_out, int32_t* het_out) {
  count_lanes_body<W>(P, cols, a0, a1, c0, c1, job, bits_out, het_out);
}

template <class W>
[[gnu::target("avx512f,avx512bw,prefer-vector-width=512")]] void count_lanes_avx512(
    PackedView<const W> P, const std::vector<int64_t>* cols, int64_t a0, int64_t a1, int64_t c0, int64_t c1,
    const CountJob& job, int32_t* bits_out, int32_t* het_out) {
  count_lanes_body<W>(P, cols, a0, a1, c0, c1, job, bits_out, het_out);
}
#endif

template <class W>
void count_lanes(PackedView<const W> P, const std::vector<int64_t>* cols, int64_t a0, int64_t a1, int64_t c0,
                 int64_t c1, const CountJob& job, int32_t* bits_out, int32_t* het_out) {
#if defined(__x86_64__)
  switch (packed_counts_build()) {
    case 2:
      return count_lanes_avx512<W>(P, cols, a0, a1, c0, c1, job, bits_out, het_out);
    case 1:
      return count_lanes_avx2<W>(P, cols, a0, a1, c0, c1, job, bits_out, het_out);
    default:
      break;
  }
#endif
  count_lanes_plain<W>(P, cols, a0, a1, c0, c1, job, bits_out, het_out);
}

// Lane totals over the columns `cols` (all columns when null), on one thread
// or, with nthreads >= 2, on that many threads: by ranges of animals with
// private totals, or by ranges of chunks when the animals are few and the
// chunks many.
template <class W>
LaneTotals lane_totals(PackedView<const W> P, const std::vector<int64_t>* cols, const CountJob& job, int nthreads) {
  const int64_t nchunks = bits::chunk_count<W>(P.nwords);
  const int64_t na = cols != nullptr ? static_cast<int64_t>(cols->size()) : P.ncols;
  LaneTotals t;
  t.bits.assign(static_cast<size_t>(64 * nchunks), 0);
  t.het.assign(static_cast<size_t>(32 * nchunks), 0);
  const int team = runtime::team_size(nthreads);
  if (team <= 1 || na == 0 || nchunks == 0) {
    count_lanes<W>(P, cols, 0, na, 0, nchunks, job, t.bits.data(), t.het.data());
    return t;
  }
  // Ranges of animals when each thread gets several batches of them: a
  // thread then reads whole columns batch by batch; else ranges of tiles.
  if (na < 4 * kBatch * static_cast<int64_t>(team) && nchunks >= 4 * static_cast<int64_t>(team)) {
    const int64_t ntiles = (nchunks + kTileChunks - 1) / kTileChunks;
#pragma omp parallel num_threads(team)
    {
      runtime::note_team("marker counts");
#pragma omp for schedule(dynamic, 1)
      for (int64_t tile = 0; tile < ntiles; ++tile) {
        const int64_t c0 = tile * kTileChunks;
        const int64_t c1 = c0 + kTileChunks < nchunks ? c0 + kTileChunks : nchunks;
        count_lanes<W>(P, cols, 0, na, c0, c1, job, t.bits.data() + 64 * c0, t.het.data() + 32 * c0);
      }
    }
    return t;
  }
#pragma omp parallel num_threads(team)
  {
    runtime::note_team("marker counts");
    LaneTotals mine;
    mine.bits.assign(t.bits.size(), 0);
    mine.het.assign(t.het.size(), 0);
    // Blocks of batches handed out as threads come free (a thread held up
    // by the machine does not hold up the others).
    const int64_t block = 2 * kBatch;
#pragma omp for schedule(dynamic, 1) nowait
    for (int64_t a0 = 0; a0 < na; a0 += block) {
      count_lanes<W>(P, cols, a0, std::min(na, a0 + block), 0, nchunks, job, mine.bits.data(), mine.het.data());
    }
#pragma omp critical(orvex_packed_counts)
    {
      for (size_t k = 0; k < t.bits.size(); ++k) t.bits[k] += mine.bits[k];
      for (size_t k = 0; k < t.het.size(); ++k) t.het[k] += mine.het[k];
    }
  }
  return t;
}

// Markers that can receive a count: those of the vector that have a slot.
template <class W>
int64_t counted_markers(int64_t m, int64_t nwords) {
  const int64_t slots = static_cast<int64_t>(sizeof(W)) * 4 * nwords;
  return m < slots ? m : slots;
}

template <class W>
void store_allele(const LaneTotals& t, int64_t mm, std::span<int32_t> called, std::span<int32_t> allele) {
  for (int64_t i = 0; i < mm; ++i) {
    const int64_t c = i / 32, s = i % 32;
    const int32_t lo = t.bits[static_cast<size_t>(64 * c + 2 * s)];
    const int32_t hi = t.bits[static_cast<size_t>(64 * c + 2 * s + 1)];
    const int32_t het = t.het[static_cast<size_t>(32 * c + s)];
    called[static_cast<size_t>(i)] = lo + hi - het;
    allele[static_cast<size_t>(i)] = 2 * lo - het;
  }
}

template <class W>
int allele_counts(PackedView<const W> P, char layout, std::span<int32_t> called, std::span<int32_t> allele,
                  int nthreads) {
  for (int32_t& v : called) v = 0;
  for (int32_t& v : allele) v = 0;
  if (P.ncols <= 0) return 0;
  const int st = letter_status(layout);
  if (st != 0) return st;
  const int64_t m = called.size() < allele.size() ? called.size() : allele.size();
  const int64_t mm = counted_markers<W>(m, P.nwords);
  if (mm <= 0) return 0;
  const LaneTotals t = lane_totals<W>(P, nullptr, CountJob{}, nthreads);
  store_allele<W>(t, mm, called, allele);
  return 0;
}

template <class W>
int allele_counts2(PackedView<const W> P, char layout, FlagsRef msel, FlagsRef asel, std::span<int32_t> called,
                   std::span<int32_t> allele, int nthreads) {
  for (int32_t& v : called) v = 0;
  for (int32_t& v : allele) v = 0;
  std::vector<int64_t> cols;
  for (int64_t j = 0; j < P.ncols && j < asel.size(); ++j)
    if (asel[j]) cols.push_back(j);
  if (cols.empty()) return 0;
  const int st = letter_status(layout);
  if (st != 0) return st;
  const int64_t m = called.size() < allele.size() ? called.size() : allele.size();
  const int64_t mm = counted_markers<W>(m, P.nwords);
  if (mm <= 0) return 0;
  // Keep mask: slot 11 for a selected marker; markers past the selection are out.
  const int64_t nchunks = bits::chunk_count<W>(P.nwords);
  std::vector<uint64_t> mask(static_cast<size_t>(nchunks), 0);
  const int64_t ns = msel.size() < 32 * nchunks ? msel.size() : 32 * nchunks;
  for (int64_t i = 0; i < ns; ++i)
    if (msel[i]) mask[static_cast<size_t>(i / 32)] |= uint64_t{3} << (2 * (i % 32));
  CountJob job;
  job.mask = mask.data();
  const LaneTotals t = lane_totals<W>(P, &cols, job, nthreads);
  store_allele<W>(t, mm, called, allele);
  return 0;
}

template <class W>
int het_counts(PackedView<const W> P, char layout, std::span<int32_t> het, int nthreads) {
  for (int32_t& v : het) v = 0;
  if (P.ncols <= 0) return 0;
  const int st = letter_status(layout);
  if (st != 0) return st;
  const int64_t mm = counted_markers<W>(static_cast<int64_t>(het.size()), P.nwords);
  if (mm <= 0) return 0;
  CountJob job;
  job.want_bits = false;
  const LaneTotals t = lane_totals<W>(P, nullptr, job, nthreads);
  for (int64_t i = 0; i < mm; ++i) het[static_cast<size_t>(i)] = t.het[static_cast<size_t>(32 * (i / 32) + i % 32)];
  return 0;
}

// Slot-by-slot column kernels: they add, and count only the slots that have an
// entry in the vectors.
template <class W>
int allele_kernel(std::span<const W> col, char layout, std::span<int32_t> called, std::span<int32_t> allele) {
  const int st = letter_status(layout);
  if (st != 0) return st;
  constexpr int64_t k = static_cast<int64_t>(sizeof(W)) * 4;
  const int64_t m = called.size() < allele.size() ? called.size() : allele.size();
  const int64_t nw = static_cast<int64_t>(col.size());
  for (int64_t j = 0; j < nw; ++j) {
    const W x = col[static_cast<size_t>(j)];
    for (int64_t s = 0; s < k; ++s) {
      const int64_t i = k * j + s;
      if (i >= m) return 0;
      const unsigned code = static_cast<unsigned>((x >> (2 * s)) & 3);
      if (code == 0) continue;
      called[static_cast<size_t>(i)] += 1;
      allele[static_cast<size_t>(i)] += code == 1 ? 2 : code == 3 ? 1 : 0;
    }
  }
  return 0;
}

template <class W>
int het_kernel(std::span<const W> col, char layout, std::span<int32_t> het) {
  const int st = letter_status(layout);
  if (st != 0) return st;
  constexpr int64_t k = static_cast<int64_t>(sizeof(W)) * 4;
  const int64_t m = static_cast<int64_t>(het.size());
  const int64_t nw = static_cast<int64_t>(col.size());
  for (int64_t j = 0; j < nw; ++j) {
    const W x = col[static_cast<size_t>(j)];
    for (int64_t s = 0; s < k; ++s) {
      const int64_t i = k * j + s;
      if (i >= m) return 0;
      if (((x >> (2 * s)) & 3) == 3) het[static_cast<size_t>(i)] += 1;
    }
  }
  return 0;
}

template <class W>
int called_per_row(PackedView<const W> P, char layout, std::span<int32_t> counts, int nthreads) {
  const int st = letter_status(layout);
  if (st != 0) return st;
  if (static_cast<int64_t>(counts.size()) < P.ncols) return kCountsTooShort;
  const int64_t nw = P.nwords > 0 ? P.nwords : 0;
  const int64_t nchunks = bits::chunk_count<W>(nw);
#pragma omp parallel num_threads(runtime::team_size(nthreads))
  {
    runtime::note_team("marker counts");
#pragma omp for schedule(static)
    for (int64_t j = 0; j < P.ncols; ++j) {
      const W* col = P.column(j);
      int64_t n = 0;
      for (int64_t c = 0; c < nchunks; ++c) n += std::popcount(bits::called_low(bits::load_chunk(col, c, nw)));
      counts[static_cast<size_t>(j)] = static_cast<int32_t>(n);
    }
  }
  return 0;
}

template <class W>
double weights_of_row(const W* v, int64_t nw, std::span<const double> w) {
  constexpr int64_t k = static_cast<int64_t>(sizeof(W)) * 4;
  const int64_t nm = static_cast<int64_t>(w.size());
  double total = 0.0;
  if (nw <= 0) return total;
  for (int64_t kk = 0; kk + 1 < nw; ++kk) {
    const W cl = static_cast<W>(bits::called_low(v[kk]));
    for (int64_t t = 0; t < k; ++t) {
      const int64_t m = k * kk + t;
      if (m >= nm) return total;
      total += w[static_cast<size_t>(m)] * static_cast<double>((cl >> (2 * t)) & 1);
    }
  }
  const int64_t base = k * (nw - 1);
  if (nm >= base + 1) {
    const W cl = static_cast<W>(bits::called_low(v[nw - 1]));
    for (int64_t t = 0; t < nm - base; ++t) {
      const double c = t < k ? static_cast<double>((cl >> (2 * t)) & 1) : 0.0;
      total += w[static_cast<size_t>(base + t)] * c;
    }
  }
  return total;
}

template <class W>
int sum_weights_row(std::span<const W> v, char layout, std::span<const double> w, double& total) {
  const int st = letter_status(layout);
  if (st != 0) return st;
  total = weights_of_row<W>(v.data(), static_cast<int64_t>(v.size()), w);
  return 0;
}

// Eight columns' sums side by side, lane i summing column i exactly as
// weights_of_row does (w(m) times 1.0 or 0.0, added in marker order), so the
// lanes are the same bits as the one-row form in every build.
typedef double lanes8_double __attribute__((vector_size(64)));
typedef uint64_t lanes8_u64 __attribute__((vector_size(64)));
constexpr int kWeightLanes = 8;

template <class W>
[[gnu::always_inline]] inline void weights_of_8_rows_body(const W* const* cols, int64_t nw, const double* w,
                                                          int64_t nm, double* out) {
  constexpr int64_t k = static_cast<int64_t>(sizeof(W)) * 4;
  lanes8_double acc = {};
  lanes8_u64 one;
  for (int i = 0; i < kWeightLanes; ++i) one[i] = 0x3FF0000000000000ull;  // the bits of 1.0
  for (int64_t kk = 0; kk < nw; ++kk) {
    const int64_t base = k * kk;
    const int64_t slots = nm - base < k ? nm - base : k;
    if (slots <= 0) break;
    lanes8_u64 cl;
    for (int i = 0; i < kWeightLanes; ++i) cl[i] = static_cast<uint64_t>(bits::called_low(cols[i][kk]));
    for (int64_t t = 0; t < slots; ++t) {
      const lanes8_u64 bit = (cl >> static_cast<uint64_t>(2 * t)) & 1u;
      const lanes8_double called = reinterpret_cast<lanes8_double>((-bit) & one);
      acc += w[base + t] * called;
    }
  }
  // Weights past the words count with a factor 0.0, as in the one-row form.
  for (int64_t m = nw > 0 ? k * nw : nm; m < nm; ++m) acc += w[m] * 0.0;
  for (int i = 0; i < kWeightLanes; ++i) out[i] = acc[i];
}

template <class W>
void weights_of_8_rows_plain(const W* const* cols, int64_t nw, const double* w, int64_t nm, double* out) {
  weights_of_8_rows_body<W>(cols, nw, w, nm, out);
}
#if defined(__x86_64__)
template <class W>
[[gnu::target("avx2")]] void weights_of_8_rows_avx2(const W* const* cols, int64_t nw, const double* w, int64_t nm,
                                                    double* out) {
  weights_of_8_rows_body<W>(cols, nw, w, nm, out);
}
template <class W>
[[gnu::target("avx512f,avx512bw,prefer-vector-width=512")]] void weights_of_8_rows_avx512(const W* const* cols,
                                                                                          int64_t nw,
                                                                                          const double* w,
                                                                                          int64_t nm, double* out) {
  weights_of_8_rows_body<W>(cols, nw, w, nm, out);
}
#endif

template <class W>
void weights_of_8_rows(const W* const* cols, int64_t nw, const double* w, int64_t nm, double* out) {
#if defined(__x86_64__)
  switch (packed_counts_build()) {
    case 2:
      return weights_of_8_rows_avx512<W>(cols, nw, w, nm, out);
    case 1:
      return weights_of_8_rows_avx2<W>(cols, nw, w, nm, out);
    default:
      break;
  }
#endif
  weights_of_8_rows_plain<W>(cols, nw, w, nm, out);
}

// Several groups of eight columns at once: their sums are independent, so
// the additions of one group run while another's are in flight. With finite
// weights a slot that is not called leaves its lane as it is, which is what
// adding w(m) times 0.0 does, so the lanes keep the one-row form's bits; the
// called slots are counted from the same words.
constexpr int kWeightGroups = 4;
constexpr int kWeightColumns = kWeightLanes * kWeightGroups;

template <class W, int G>
[[gnu::always_inline]] inline void called_weights_body(const W* const* cols, int64_t nw, const double* w,
                                                       int64_t nm, double* out, int32_t* counts) {
  constexpr int64_t k = static_cast<int64_t>(sizeof(W)) * 4;
  constexpr int64_t line = 64 / static_cast<int64_t>(sizeof(W));  // words of a cache line
  lanes8_double acc[G];
#pragma GCC unroll 8
  for (int g = 0; g < G; ++g) acc[g] = lanes8_double{};
  int64_t n[G * kWeightLanes] = {};
  for (int64_t kk = 0; kk < nw; ++kk) {
    if (kk % line == 0 && kk + 4 * line < nw)
      for (int i = 0; i < G * kWeightLanes; ++i) __builtin_prefetch(cols[i] + kk + 4 * line);
    lanes8_u64 cl[G];
#pragma GCC unroll 8
    for (int g = 0; g < G; ++g)
      for (int i = 0; i < kWeightLanes; ++i) {
        const uint64_t c = static_cast<uint64_t>(bits::called_low(cols[g * kWeightLanes + i][kk]));
        cl[g][i] = c;
        n[g * kWeightLanes + i] += std::popcount(c);
      }
    const int64_t base = k * kk;
    const int64_t slots = nm - base < k ? nm - base : k;
    for (int64_t t = 0; t < slots; ++t) {
      const uint64_t bit = uint64_t{1} << (2 * t);
      const double wt = w[base + t];
      const lanes8_u64 sel = {bit, bit, bit, bit, bit, bit, bit, bit};
      const lanes8_double wb = {wt, wt, wt, wt, wt, wt, wt, wt};
      // Unrolled so that the sums stay in registers.
#pragma GCC unroll 8
      for (int g = 0; g < G; ++g) acc[g] = (cl[g] & sel) != 0 ? acc[g] + wb : acc[g];
    }
  }
  for (int g = 0; g < G; ++g)
    for (int i = 0; i < kWeightLanes; ++i) out[g * kWeightLanes + i] = acc[g][i];
  if (counts != nullptr)
    for (int i = 0; i < G * kWeightLanes; ++i) counts[i] = static_cast<int32_t>(n[i]);
}

template <class W, int G>
void called_weights_plain(const W* const* cols, int64_t nw, const double* w, int64_t nm, double* out,
                          int32_t* counts) {
  called_weights_body<W, G>(cols, nw, w, nm, out, counts);
}
#if defined(__x86_64__)
template <class W, int G>
[[gnu::target("avx2")]] void called_weights_avx2(const W* const* cols, int64_t nw, const double* w, int64_t nm,
                                                 double* out, int32_t* counts) {
  called_weights_body<W, G>(cols, nw, w, nm, out, counts);
}
template <class W, int G>
[[gnu::target("avx512f,avx512bw,avx512vl,avx512dq,prefer-vector-width=512")]] void called_weights_avx512(
    const W* const* cols, int64_t nw, const double* w, int64_t nm, double* out, int32_t* counts) {
  called_weights_body<W, G>(cols, nw, w, nm, out, counts);
}
#endif

template <class W, int G>
void called_weights(const W* const* cols, int64_t nw, const double* w, int64_t nm, double* out, int32_t* counts) {
#if defined(__x86_64__)
  switch (packed_counts_build()) {
    case 2:
      return called_weights_avx512<W, G>(cols, nw, w, nm, out, counts);
    case 1:
      return called_weights_avx2<W, G>(cols, nw, w, nm, out, counts);
    default:
      break;
  }
#endif
  called_weights_plain<W, G>(cols, nw, w, nm, out, counts);
}

template <class W>
int32_t called_of_row(const W* v, int64_t nw) {
  int64_t n = 0;
  for (int64_t kk = 0; kk < nw; ++kk) n += std::popcount(static_cast<uint64_t>(bits::called_low(v[kk])));
  return static_cast<int32_t>(n);
}

// sums[j] as weights_of_row gives it and, when counts is given, counts[j] =
// called slots of column j, on `team` threads (every column on its own, so
// the team changes nothing).
template <class W>
void weights_and_called(PackedView<const W> P, std::span<const double> w, std::span<double> sums, int32_t* counts,
                        int team) {
  const int64_t nw = P.nwords > 0 ? P.nwords : 0;
  const int64_t nm = static_cast<int64_t>(w.size());
  bool finite = true;
  for (const double x : w) finite = finite && std::isfinite(x);
  // A weight that is not finite turns 0.0 times it into NaN: the plain
  // product form keeps that.
  const int64_t step = finite ? kWeightColumns : kWeightLanes;
  const int64_t groups = P.ncols / step;
#pragma omp parallel num_threads(team) if (team > 1)
  {
#pragma omp master
    runtime::note_team("called weight sums");
#pragma omp for schedule(dynamic, 4)
    for (int64_t g = 0; g < groups; ++g) {
      const W* cols[kWeightColumns];
      const int64_t j0 = g * step;
      for (int64_t i = 0; i < step; ++i) cols[i] = P.column(j0 + i);
      if (finite) {
        called_weights<W, kWeightGroups>(cols, nw, w.data(), nm, sums.data() + j0,
                                         counts != nullptr ? counts + j0 : nullptr);
      } else {
        weights_of_8_rows<W>(cols, nw, w.data(), nm, sums.data() + j0);
        if (counts != nullptr)
          for (int64_t i = 0; i < step; ++i) counts[j0 + i] = called_of_row<W>(cols[i], nw);
      }
    }
  }
  int64_t j = groups * step;
  if (finite)
    for (; j + kWeightLanes <= P.ncols; j += kWeightLanes) {
      const W* cols[kWeightLanes];
      for (int i = 0; i < kWeightLanes; ++i) cols[i] = P.column(j + i);
      called_weights<W, 1>(cols, nw, w.data(), nm, sums.data() + j, counts != nullptr ? counts + j : nullptr);
    }
  for (; j < P.ncols; ++j) {
    sums[static_cast<size_t>(j)] = weights_of_row<W>(P.column(j), P.nwords, w);
    if (counts != nullptr) counts[j] = called_of_row<W>(P.column(j), nw);
  }
}

template <class W>
int sum_weights_rows(PackedView<const W> P, char layout, std::span<const double> w, std::span<double> sums,
                     int nthreads) {
  for (double& v : sums) v = 0.0;
  const int st = letter_status(layout);
  if (st != 0) return st;
  if (static_cast<int64_t>(sums.size()) < P.ncols) return kCountsTooShort;
  weights_and_called<W>(P, w, sums, nullptr, runtime::team_size(nthreads));
  return 0;
}

template <class W>
int called_and_weights_rows(PackedView<const W> P, char layout, std::span<const double> w,
                            std::span<int32_t> counts, std::span<double> sums, int nthreads) {
  for (double& v : sums) v = 0.0;
  const int st = letter_status(layout);
  if (st != 0) return st;
  if (static_cast<int64_t>(sums.size()) < P.ncols || static_cast<int64_t>(counts.size()) < P.ncols)
    return kCountsTooShort;
  weights_and_called<W>(P, w, sums, counts.data(), runtime::team_size(nthreads));
  return 0;
}

// ---- counts and weighted sums from one read of the words --------------------
// The matrix is walked by blocks of markers. At step s every thread counts
// block s over its own columns and, from the same columns, continues their
// sums over block s-1, whose counts (and so weights) all threads finished at
// step s-1; one barrier ends a step. The counting reads a block from memory
// once and the sums find it in the cache a step later; both kinds of work run
// side by side on every core. Each column's sum goes on from block to block
// in marker order, so it is the one-pass sum's bits.
constexpr int64_t kFuseChunks = 16;   // chunks per block: 512 markers, 128 bytes of a column
constexpr int64_t kFuseColumns = 32;  // columns of a group: two sixteens counted, two sixteens summed
constexpr int64_t kFuseAhead = 2;     // groups of columns ahead whose block words are prefetched

// A thread's lane totals of one block (the layout of LaneTotals).
struct FuseTotals {
  int32_t bits[64 * kFuseChunks];
  int32_t het[32 * kFuseChunks];
};

// Byte counters of the columns counted since the last flush.
struct FuseCounters {
  uint64_t accb[8][kFuseChunks];
  uint64_t acch[4][kFuseChunks];
  int batch = 0;
};

[[gnu::always_inline]] inline void fuse_flush(FuseCounters& k, FuseTotals& out) {
  for (int64_t c = 0; c < kFuseChunks; ++c) {
    for (int b = 0; b < 8; ++b) {
      const uint64_t a = k.accb[b][c];
      for (int i = 0; i < 8; ++i) out.bits[64 * c + 8 * i + b] += static_cast<int32_t>((a >> (8 * i)) & 0xFF);
      k.accb[b][c] = 0;
    }
    for (int bb = 0; bb < 4; ++bb) {
      const uint64_t a = k.acch[bb][c];
      for (int i = 0; i < 8; ++i) out.het[32 * c + 4 * i + bb] += static_cast<int32_t>((a >> (8 * i)) & 0xFF);
      k.acch[bb][c] = 0;
    }
  }
  k.batch = 0;
}

// Adds chunks c0 .. c0+nc-1 of one column to the byte counters.
[[gnu::always_inline]] inline void fuse_count_column(const uint32_t* col, int64_t c0, int64_t nc, int64_t nwords,
                                                     FuseCounters& k, FuseTotals& out) {
  uint64_t buf[kFuseChunks];
  if (nc == kFuseChunks && 2 * (c0 + kFuseChunks) <= nwords) {
    std::memcpy(buf, col + 2 * c0, sizeof buf);
  } else {
    bits::load_chunks(col, c0, nc, nwords, buf);
    for (int64_t c = nc; c < kFuseChunks; ++c) buf[c] = 0;
  }
  for (int b = 0; b < 8; ++b) {
#pragma omp simd
    for (int64_t c = 0; c < kFuseChunks; ++c) k.accb[b][c] += (buf[c] >> b) & kByteOnes;
  }
#pragma omp simd
  for (int64_t c = 0; c < kFuseChunks; ++c) buf[c] = buf[c] & (buf[c] >> 1);
  for (int bb = 0; bb < 4; ++bb) {
#pragma omp simd
    for (int64_t c = 0; c < kFuseChunks; ++c) k.acch[bb][c] += (buf[c] >> (2 * bb)) & kByteOnes;
  }
  if (++k.batch == kBatch) fuse_flush(k, out);
}

// Sixteen columns at once by carry-save adders: the bits of the sixteen
// block vectors fold into ones, twos, fours and eights planes, and only the
// sixteens go to byte counters, with the weight 16. The heterozygote flags of
// chunk q and chunk q + 8 share one word (q's on the even bits).
constexpr int64_t kHetWords = kFuseChunks / 2;
struct FuseCsa {
  uint64_t bit_planes[4][kFuseChunks];  // ones, twos, fours, eights of the chunk bits
  uint64_t het_planes[4][kHetWords];    // the same of the paired heterozygote words
  uint64_t bits16[8][kFuseChunks];
  uint64_t het16[8][kHetWords];
  int n16 = 0;
};

// Four chunks side by side (two registers in the plain build).
typedef uint64_t lanes4_u64 __attribute__((vector_size(32)));

// (Vectors pass by reference: by value they would take the AVX calling
// convention in the plain build.)
[[gnu::always_inline]] inline void load4(lanes4_u64& v, const uint64_t* p) { std::memcpy(&v, p, sizeof v); }
[[gnu::always_inline]] inline void store4(uint64_t* p, const lanes4_u64& v) { std::memcpy(p, &v, sizeof v); }

[[gnu::always_inline]] inline void csa(lanes4_u64& h, lanes4_u64& l, const lanes4_u64& a, const lanes4_u64& b,
                                       const lanes4_u64& c) {
  const lanes4_u64 u = a ^ b;
  h = (a & b) | (u & c);
  l = u ^ c;
}

// The sixteens of sixteen vectors; what is left of them folds into the
// planes p[0..3] (ones, twos, fours, eights).
[[gnu::always_inline]] inline void csa16(const lanes4_u64* x, lanes4_u64* p, lanes4_u64& sixteens) {
  lanes4_u64 twosA, twosB, foursA, foursB, eightsA, eightsB;
  csa(twosA, p[0], p[0], x[0], x[1]);
  csa(twosB, p[0], p[0], x[2], x[3]);
  csa(foursA, p[1], p[1], twosA, twosB);
  csa(twosA, p[0], p[0], x[4], x[5]);
  csa(twosB, p[0], p[0], x[6], x[7]);
  csa(foursB, p[1], p[1], twosA, twosB);
  csa(eightsA, p[2], p[2], foursA, foursB);
  csa(twosA, p[0], p[0], x[8], x[9]);
  csa(twosB, p[0], p[0], x[10], x[11]);
  csa(foursA, p[1], p[1], twosA, twosB);
  csa(twosA, p[0], p[0], x[12], x[13]);
  csa(twosB, p[0], p[0], x[14], x[15]);
  csa(foursB, p[1], p[1], twosA, twosB);
  csa(eightsB, p[2], p[2], foursA, foursB);
  csa(sixteens, p[3], p[3], eightsA, eightsB);
}

// Bit p of paired het word q as a slot of the block's het totals.
inline int64_t het_slot_of(int64_t q, int64_t p) { return 32 * (q + kHetWords * (p & 1)) + p / 2; }

void fuse_flush16(FuseCsa& k, FuseTotals& out) {
  for (int64_t c = 0; c < kFuseChunks; ++c)
    for (int b = 0; b < 8; ++b) {
      const uint64_t a = k.bits16[b][c];
      for (int i = 0; i < 8; ++i) out.bits[64 * c + 8 * i + b] += 16 * static_cast<int32_t>((a >> (8 * i)) & 0xFF);
      k.bits16[b][c] = 0;
    }
  for (int64_t q = 0; q < kHetWords; ++q)
    for (int b = 0; b < 8; ++b) {
      const uint64_t a = k.het16[b][q];
      for (int i = 0; i < 8; ++i)
        out.het[het_slot_of(q, 8 * i + b)] += 16 * static_cast<int32_t>((a >> (8 * i)) & 0xFF);
      k.het16[b][q] = 0;
    }
  k.n16 = 0;
}

// The planes and the sixteens into the totals, all cleared.
void fuse_flush_planes(FuseCsa& k, FuseTotals& out) {
  if (k.n16 > 0) fuse_flush16(k, out);
  for (int level = 0; level < 4; ++level) {
    for (int64_t c = 0; c < kFuseChunks; ++c) {
      const uint64_t x = k.bit_planes[level][c];
      for (int p = 0; p < 64 && (x >> p) != 0; ++p)
        out.bits[64 * c + p] += static_cast<int32_t>(((x >> p) & 1u) << level);
      k.bit_planes[level][c] = 0;
    }
    for (int64_t q = 0; q < kHetWords; ++q) {
      const uint64_t x = k.het_planes[level][q];
      for (int p = 0; p < 64 && (x >> p) != 0; ++p)
        out.het[het_slot_of(q, p)] += static_cast<int32_t>(((x >> p) & 1u) << level);
      k.het_planes[level][q] = 0;
    }
  }
}

// Sixteen columns' chunks c0 .. c0+nc-1 into the planes.
// With keep, column i's chunks also go to keep[i][0 .. kFuseChunks-1] (zero
// past nc).
[[gnu::always_inline]] inline void fuse_count16(const uint32_t* const* cols, int64_t c0, int64_t nc, int64_t nwords,
                                                uint64_t* const* keep, FuseCsa& k, FuseTotals& out) {
  static_assert(kFuseChunks % 8 == 0);
  uint64_t xb[16][kFuseChunks];
  const uint64_t* x[16];
  if (nc == kFuseChunks && 2 * (c0 + kFuseChunks) <= nwords) {
    for (int i = 0; i < 16; ++i) x[i] = reinterpret_cast<const uint64_t*>(cols[i] + 2 * c0);
  } else {
    for (int i = 0; i < 16; ++i) {
      bits::load_chunks(cols[i], c0, nc, nwords, xb[i]);
      for (int64_t c = nc; c < kFuseChunks; ++c) xb[i][c] = 0;
      x[i] = xb[i];
    }
  }
  const lanes4_u64 ones = {kByteOnes, kByteOnes, kByteOnes, kByteOnes};
  const lanes4_u64 low = {bits::kLow<uint64_t>, bits::kLow<uint64_t>, bits::kLow<uint64_t>, bits::kLow<uint64_t>};
  for (int64_t c = 0; c < kFuseChunks; c += 4) {
    lanes4_u64 v[16], p[4], s16, acc;
    for (int i = 0; i < 16; ++i) load4(v[i], x[i] + c);
    if (keep != nullptr)
      for (int i = 0; i < 16; ++i) store4(keep[i] + c, v[i]);
    for (int l = 0; l < 4; ++l) load4(p[l], k.bit_planes[l] + c);
    csa16(v, p, s16);
    for (int l = 0; l < 4; ++l) store4(k.bit_planes[l] + c, p[l]);
    for (int b = 0; b < 8; ++b) {
      load4(acc, k.bits16[b] + c);
      store4(k.bits16[b] + c, acc + ((s16 >> b) & ones));
    }
  }
  for (int64_t q = 0; q < kHetWords; q += 4) {
    lanes4_u64 v[16], p[4], s16, acc;
    for (int i = 0; i < 16; ++i) {
      lanes4_u64 a, b;
      load4(a, x[i] + q);
      load4(b, x[i] + q + kHetWords);
      v[i] = (a & (a >> 1) & low) | ((b & (b >> 1) & low) << 1);
    }
    for (int l = 0; l < 4; ++l) load4(p[l], k.het_planes[l] + q);
    csa16(v, p, s16);
    for (int l = 0; l < 4; ++l) store4(k.het_planes[l] + q, p[l]);
    for (int b = 0; b < 8; ++b) {
      load4(acc, k.het16[b] + q);
      store4(k.het16[b] + q, acc + ((s16 >> b) & ones));
    }
  }
  if (++k.n16 == kBatch) fuse_flush16(k, out);
}

// sums[j] += w(m) for every called marker m of column j in chunks c0 ..
// c0+nc-1, in marker order (w indexed from marker 32 c0, nm markers of the
// block): the lane-by-lane form for any build.
inline void fuse_sum_column(const uint32_t* col, int64_t c0, int64_t nc, int64_t nwords, const double* w,
                            int64_t nm, double& sum) {
  double acc = sum;
  for (int64_t c = 0; c < nc; ++c) {
    const uint64_t cl = bits::called_low(bits::load_chunk(col, c0 + c, nwords));
    const int64_t slots = nm - 32 * c < 32 ? nm - 32 * c : 32;
    for (int64_t t = 0; t < slots; ++t)
      if ((cl >> (2 * t)) & 1u) acc += w[32 * c + t];
  }
  sum = acc;
}

#if defined(__x86_64__)
// The same for 16 columns, four to a register (the sums and the called bits
// of the 16 stay in registers): the called bit of slot t is
// shifted into the sign, which picks w(m) or 0.0 for the lane. Adding +0.0
// leaves a sum as it is (a sum that starts at +0.0 and adds finite terms is
// never -0.0), so every lane keeps the lane-by-lane form's bits.
[[gnu::target("avx2")]] void fuse_sum_columns_avx2(const uint64_t* const* rows, int64_t nc, const double* w,
                                                   int64_t nm, double* sums) {
  constexpr int G = 4;
  __m256d acc[G];
  for (int g = 0; g < G; ++g) acc[g] = _mm256_loadu_pd(sums + 4 * g);
  const __m256i low = _mm256_set1_epi64x(static_cast<long long>(0x5555555555555555ull));
  // Hidden from the compiler, so that it keeps the one blend instead of a
  // compare and a mask.
  __m256d zero = _mm256_setzero_pd();
  asm("" : "+x"(zero));
  for (int64_t c = 0; c < nc; ++c) {
    __m256i v[G];
    auto chunk = [&](int i) { return static_cast<long long>(rows[i][c]); };
    for (int g = 0; g < G; ++g) {
      const __m256i x = _mm256_set_epi64x(chunk(4 * g + 3), chunk(4 * g + 2), chunk(4 * g + 1), chunk(4 * g));
      v[g] = _mm256_and_si256(_mm256_or_si256(x, _mm256_srli_epi64(x, 1)), low);
    }
    const double* wc = w + 32 * c;
    const int64_t slots = nm - 32 * c < 32 ? nm - 32 * c : 32;
    if (slots == 32) {
#pragma GCC unroll 32
      for (int t = 0; t < 32; ++t) {
        const __m256d wb = _mm256_broadcast_sd(wc + t);
#pragma GCC unroll 4
        for (int g = 0; g < G; ++g) {
          const __m256d m = _mm256_castsi256_pd(_mm256_slli_epi64(v[g], 63 - 2 * t));
          acc[g] = _mm256_add_pd(acc[g], _mm256_blendv_pd(zero, wb, m));
        }
      }
    } else {
      for (int64_t t = 0; t < slots; ++t) {
        const __m256d wb = _mm256_broadcast_sd(wc + t);
        const __m128i shift = _mm_cvtsi64_si128(63 - 2 * t);
        for (int g = 0; g < G; ++g) {
          const __m256d m = _mm256_castsi256_pd(_mm256_sll_epi64(v[g], shift));
          acc[g] = _mm256_add_pd(acc[g], _mm256_blendv_pd(zero, wb, m));
        }
      }
    }
  }
  for (int g = 0; g < G; ++g) _mm256_storeu_pd(sums + 4 * g, acc[g]);
}
#endif

// What one thread does at one step over its columns [j0, j1): count block
// `count_block` (when >= 0) and continue the sums of columns below nsum over
// block `sum_block` (when >= 0) with that block's weights wb.
struct FuseStep {
  PackedView<const uint32_t> P;
  int64_t nwords = 0, nchunks = 0, nmark = 0, nsum = 0;
  int64_t count_block = -1, sum_block = -1;
  const double* wb = nullptr;
  double* sums = nullptr;
  uint64_t* copy = nullptr;  // the thread's copy of its columns' last counted block (wide build)
};

template <bool kWide>
[[gnu::always_inline]] inline void fuse_step_body(const FuseStep& st, int64_t j0, int64_t j1, FuseCounters& k,
                                                  FuseCsa& planes, FuseTotals& out) {
  const int64_t cc0 = st.count_block * kFuseChunks, sc0 = st.sum_block * kFuseChunks;
  const int64_t cnc = st.count_block >= 0 ? std::min(kFuseChunks, st.nchunks - cc0) : 0;
  const int64_t snc = st.sum_block >= 0 ? std::min(kFuseChunks, st.nchunks - sc0) : 0;
  const int64_t snm = st.sum_block >= 0 ? std::min(32 * kFuseChunks, st.nmark - 32 * sc0) : 0;
  for (int64_t j = j0; j < j1; j += kFuseColumns) {
    const int64_t n = std::min(kFuseColumns, j1 - j);
    const int64_t ns = snc > 0 && j < st.nsum ? std::min(n, st.nsum - j) : 0;
    // Whole groups in the wide build keep a copy of the block they count in
    // the thread's own memory, and their sums read it a step later: one pass
    // over the store, and no walk of far-apart columns for the sums.
    const bool copied = kWide && n == kFuseColumns && st.copy != nullptr;
    // The block words of the columns a few groups ahead, into cache.
    const int64_t ja = j + kFuseAhead * kFuseColumns;
    if (ja < j1) {
      const int64_t na = std::min(kFuseColumns, j1 - ja);
      for (int64_t i = 0; i < na; ++i) {
        const char* col = reinterpret_cast<const char*>(st.P.column(ja + i));
        if (cnc > 0) {
          const char* at = col + 8 * cc0;
          __builtin_prefetch(at);
          __builtin_prefetch(at + 64);
          __builtin_prefetch(at + 8 * cnc - 1);
        }
        if (!copied && snc > 0 && ja + i < st.nsum) {
          const char* at = col + 8 * sc0;
          __builtin_prefetch(at);
          __builtin_prefetch(at + 64);
          __builtin_prefetch(at + 8 * snc - 1);
        }
      }
    }
    uint64_t* rows[kFuseColumns];
    if (copied)
      for (int64_t i = 0; i < kFuseColumns; ++i) rows[i] = st.copy + (j - j0 + i) * kFuseChunks;
#if defined(__x86_64__)
    if constexpr (kWide) {
      // The sums first: the copy holds the block before the one counted now.
      if (copied && ns == kFuseColumns) {
        for (int64_t h = 0; h < kFuseColumns; h += 16)
          fuse_sum_columns_avx2(rows + h, snc, st.wb, snm, st.sums + j + h);
      }
    }
#endif
    if (!(copied && ns == kFuseColumns))
      for (int64_t i = 0; i < ns; ++i)
        fuse_sum_column(st.P.column(j + i), sc0, snc, st.nwords, st.wb, snm, st.sums[j + i]);
    if (cnc > 0) {
      if (n == kFuseColumns) {
        for (int64_t h = 0; h < kFuseColumns; h += 16) {
          const uint32_t* cols[16];
          for (int i = 0; i < 16; ++i) cols[i] = st.P.column(j + h + i);
          fuse_count16(cols, cc0, cnc, st.nwords, copied ? rows + h : nullptr, planes, out);
        }
      } else {
        for (int64_t i = 0; i < n; ++i) fuse_count_column(st.P.column(j + i), cc0, cnc, st.nwords, k, out);
      }
    }
  }
}

void fuse_step_plain(const FuseStep& st, int64_t j0, int64_t j1, FuseCounters& k, FuseCsa& planes,
                     FuseTotals& out) {
  fuse_step_body<false>(st, j0, j1, k, planes, out);
}
#if defined(__x86_64__)
[[gnu::target("avx2")]] void fuse_step_avx2(const FuseStep& st, int64_t j0, int64_t j1, FuseCounters& k,
                                            FuseCsa& planes, FuseTotals& out) {
  fuse_step_body<true>(st, j0, j1, k, planes, out);
}
#endif

void fuse_step(const FuseStep& st, int64_t j0, int64_t j1, FuseCounters& k, FuseCsa& planes, FuseTotals& out) {
#if defined(__x86_64__)
  if (packed_counts_build() >= 1) return fuse_step_avx2(st, j0, j1, k, planes, out);
#endif
  fuse_step_plain(st, j0, j1, k, planes, out);
}

int counts_and_weight_sums(PackedView<const uint32_t> P, char layout, MarkerWeight weight,
                           std::span<int32_t> called, std::span<int32_t> allele, std::span<double> w,
                           std::span<double> sums, int nthreads) {
  const int64_t m = static_cast<int64_t>(called.size());
  const int64_t nsum = static_cast<int64_t>(sums.size());
  const int64_t need = m > 0 ? (m - 1) / 16 + 1 : 0;
  if (static_cast<int64_t>(allele.size()) != m || static_cast<int64_t>(w.size()) != m || weight == nullptr)
    return kCountsTooShort;
  const int st = letter_status(layout);
  if (st != 0) return st;
  const int64_t ncols = P.ncols > 0 ? P.ncols : 0;
  if (nsum > ncols || (ncols > 0 && P.nwords < need)) return kCountsTooShort;
  if (ncols == 0 || m == 0) {
    for (int32_t& v : called) v = 0;
    for (int32_t& v : allele) v = 0;
    for (double& v : sums) v = 0.0;
    for (int64_t i = 0; i < m; ++i) w[static_cast<size_t>(i)] = weight(0, 0);
    return 0;
  }
  FuseStep step;
  step.P = PackedView<const uint32_t>(P.data, need, ncols, P.ld);
  step.nwords = need;
  step.nchunks = bits::chunk_count<uint32_t>(need);
  step.nmark = m;
  step.nsum = nsum;
  step.sums = sums.data();
  const int64_t nblocks = (step.nchunks + kFuseChunks - 1) / kFuseChunks;
  const int team = runtime::team_size(nthreads);
  // Whole groups of columns per thread, the same share for each.
  const int64_t groups = (ncols + kFuseColumns - 1) / kFuseColumns;
  const int64_t share = (groups + team - 1) / team * kFuseColumns;
  // Everything the threads use is made here, where a failure can still be
  // told: the totals, the counters, the weights of a block and, in the wide
  // build, the copies of the counted blocks (left unset: each thread's part
  // is first touched by that thread).
  std::vector<FuseTotals> totals;
  std::vector<FuseCsa> planes;
  std::vector<double> block_weights;
  runtime::UnsetVector<uint64_t> copies;
  try {
    totals.resize(static_cast<size_t>(2 * team));
    planes.resize(static_cast<size_t>(team));
    block_weights.resize(static_cast<size_t>(team * 32 * kFuseChunks));
  } catch (const std::bad_alloc&) {
    return kCountsNoMemory;
  }
  if (packed_counts_build() >= 1) {
    try {
      copies.resize(static_cast<size_t>(ncols * kFuseChunks));
    } catch (const std::bad_alloc&) {
      copies.clear();  // the sums then read the store again
    }
  }
#pragma omp parallel num_threads(team) if (team > 1)
  {
#pragma omp master
    runtime::note_team("marker counts and weighted sums");
    const int tid = team > 1 ? omp_get_thread_num() : 0;
    const int64_t j0 = std::min(ncols, tid * share), j1 = std::min(ncols, j0 + share);
    FuseCounters k{};
    double* wb = block_weights.data() + static_cast<size_t>(tid) * 32 * kFuseChunks;
    FuseStep mine = step;
    mine.wb = wb;
    if (!copies.empty()) mine.copy = copies.data() + j0 * kFuseChunks;
    // Every output is written by the team, so that fresh pages of the
    // caller's vectors are touched by many threads, not one.
    for (int64_t j = j0; j < std::min(j1, nsum); ++j) sums[static_cast<size_t>(j)] = 0.0;
    for (int64_t s = 0; s <= nblocks; ++s) {
      if (s >= 1) {
        // Block s-1's counts over every thread, and its weights.
        const int64_t m0 = 32 * kFuseChunks * (s - 1), m1 = std::min(m, m0 + 32 * kFuseChunks);
        const FuseTotals* done = totals.data() + static_cast<size_t>(((s - 1) & 1) * team);
        for (int64_t i = m0; i < m1; ++i) {
          const int64_t c = (i - m0) / 32, sl = i % 32;
          int32_t lo = 0, hi = 0, het = 0;
          for (int t = 0; t < team; ++t) {
            lo += done[t].bits[64 * c + 2 * sl];
            hi += done[t].bits[64 * c + 2 * sl + 1];
            het += done[t].het[32 * c + sl];
          }
          const int32_t nc = lo + hi - het, na = 2 * lo - het;
          const double wi = weight(nc, na);
          wb[i - m0] = wi;
          if (tid == (s - 1) % team) {
            called[static_cast<size_t>(i)] = nc;
            allele[static_cast<size_t>(i)] = na;
            w[static_cast<size_t>(i)] = wi;
          }
        }
      }
      FuseTotals& out = totals[static_cast<size_t>((s & 1) * team + tid)];
      if (s < nblocks) out = FuseTotals{};
      mine.count_block = s < nblocks ? s : -1;
      mine.sum_block = s - 1;
      FuseCsa& mine_planes = planes[static_cast<size_t>(tid)];
      fuse_step(mine, j0, j1, k, mine_planes, out);
      if (s < nblocks) {
        if (k.batch > 0) fuse_flush(k, out);
        fuse_flush_planes(mine_planes, out);
      }
#pragma omp barrier
    }
  }
  return 0;
}

template <class W>
int make_mask(int64_t m, FlagsRef drop, int64_t w, std::span<W> mask) {
  constexpr int64_t k = static_cast<int64_t>(sizeof(W)) * 4;
  if (w < 0 || static_cast<int64_t>(mask.size()) < w || drop.size() < m) return -1;
  const int64_t mm = m < k * w ? m : k * w;
  for (int64_t i = 0; i < w; ++i) mask[static_cast<size_t>(i)] = 0;
  for (int64_t i = 0; i < mm; ++i)
    if (!drop[i]) mask[static_cast<size_t>(i / k)] |= static_cast<W>(3) << (2 * (i % k));
  return 0;
}

template <class W>
int apply_mask(PackedView<W> P, char layout, std::span<const W> mask, int nthreads) {
  if (layout != 'T' && layout != 't') return -1;
  if (static_cast<int64_t>(mask.size()) < P.nwords) return -1;
  // Only the words that drop a slot are written.
  int64_t first = 0;
  int64_t last = P.nwords;
  while (first < last && mask[static_cast<size_t>(first)] == static_cast<W>(~W{0})) ++first;
  while (last > first && mask[static_cast<size_t>(last - 1)] == static_cast<W>(~W{0})) --last;
  if (first == last || P.ncols <= 0) return 0;
  const int team = runtime::team_size(nthreads);
#pragma omp parallel num_threads(team) if (team > 1)
  {
#pragma omp master
    runtime::note_team("marker mask");
#pragma omp for schedule(static)
    for (int64_t j = 0; j < P.ncols; ++j) {
      W* col = P.column(j);
      for (int64_t i = first; i < last; ++i) col[i] &= mask[static_cast<size_t>(i)];
    }
  }
  return 0;
}

}  // namespace

int ALLELE_COUNTS_32(PackedView<const uint32_t> P, char layout, std::span<int32_t> called,
                     std::span<int32_t> allele, int nthreads) {
  return allele_counts<uint32_t>(P, layout, called, allele, nthreads);
}
int ALLELE_COUNTS_64(PackedView<const uint64_t> P, char layout, std::span<int32_t> called,
                     std::span<int32_t> allele, int nthreads) {
  return allele_counts<uint64_t>(P, layout, called, allele, nthreads);
}
int ALLELE_COUNTS2_32(PackedView<const uint32_t> P, char layout, FlagsRef marker_selection,
                      FlagsRef animal_selection, std::span<int32_t> called, std::span<int32_t> allele,
                      int nthreads) {
  return allele_counts2<uint32_t>(P, layout, marker_selection, animal_selection, called, allele, nthreads);
}
int ALLELE_COUNTS2_64(PackedView<const uint64_t> P, char layout, FlagsRef marker_selection,
                      FlagsRef animal_selection, std::span<int32_t> called, std::span<int32_t> allele,
                      int nthreads) {
  return allele_counts2<uint64_t>(P, layout, marker_selection, animal_selection, called, allele, nthreads);
}
int HETEROZYGOSITY_COUNTS_32(PackedView<const uint32_t> P, char layout, std::span<int32_t> het, int nthreads) {
  return het_counts<uint32_t>(P, layout, het, nthreads);
}
int HETEROZYGOSITY_COUNTS_64(PackedView<const uint64_t> P, char layout, std::span<int32_t> het, int nthreads) {
  return het_counts<uint64_t>(P, layout, het, nthreads);
}

int allele_counts_kernel32(std::span<const uint32_t> column, char layout, std::span<int32_t> called,
                           std::span<int32_t> allele) {
  return allele_kernel<uint32_t>(column, layout, called, allele);
}
int allele_counts_kernel64(std::span<const uint64_t> column, char layout, std::span<int32_t> called,
                           std::span<int32_t> allele) {
  return allele_kernel<uint64_t>(column, layout, called, allele);
}
int heterozygosity_counts_kernel32(std::span<const uint32_t> column, char layout, std::span<int32_t> het) {
  return het_kernel<uint32_t>(column, layout, het);
}
int heterozygosity_counts_kernel64(std::span<const uint64_t> column, char layout, std::span<int32_t> het) {
  return het_kernel<uint64_t>(column, layout, het);
}

int count_called_per_row32(PackedView<const uint32_t> P, char layout, std::span<int32_t> counts, int nthreads) {
  return called_per_row<uint32_t>(P, layout, counts, nthreads);
}
int count_called_per_row64(PackedView<const uint64_t> P, char layout, std::span<int32_t> counts, int nthreads) {
  return called_per_row<uint64_t>(P, layout, counts, nthreads);
}

int sum_weights_called32(std::span<const uint32_t> v, char layout, std::span<const double> w, double& total) {
  return sum_weights_row<uint32_t>(v, layout, w, total);
}
int sum_weights_called64(std::span<const uint64_t> v, char layout, std::span<const double> w, double& total) {
  return sum_weights_row<uint64_t>(v, layout, w, total);
}
int sum_weights_called_per_row32(PackedView<const uint32_t> P, char layout, std::span<const double> w,
                                 std::span<double> sums, int nthreads) {
  return sum_weights_rows<uint32_t>(P, layout, w, sums, nthreads);
}
int sum_weights_called_per_row64(PackedView<const uint64_t> P, char layout, std::span<const double> w,
                                 std::span<double> sums, int nthreads) {
  return sum_weights_rows<uint64_t>(P, layout, w, sums, nthreads);
}
int count_called_and_weights_per_row32(PackedView<const uint32_t> P, char layout, std::span<const double> w,
                                       std::span<int32_t> counts, std::span<double> sums, int nthreads) {
  return called_and_weights_rows<uint32_t>(P, layout, w, counts, sums, nthreads);
}
int count_called_and_weights_per_row64(PackedView<const uint64_t> P, char layout, std::span<const double> w,
                                       std::span<int32_t> counts, std::span<double> sums, int nthreads) {
  return called_and_weights_rows<uint64_t>(P, layout, w, counts, sums, nthreads);
}
int allele_counts_and_weight_sums32(PackedView<const uint32_t> P, char layout, MarkerWeight weight,
                                    std::span<int32_t> called, std::span<int32_t> allele, std::span<double> w,
                                    std::span<double> sums, int nthreads) {
  return counts_and_weight_sums(P, layout, weight, called, allele, w, sums, nthreads);
}

void inv_sqrt_floor(std::span<double> v, std::optional<double> tol) {
  const double t = tol.has_value() ? *tol : static_cast<double>(1e-5f);
  for (double& x : v) {
    if (x < t) x = t;
    x = std::sqrt(1.0 / x);
  }
}

int make_packed_mask32(int64_t m, FlagsRef drop, int64_t w, std::span<uint32_t> mask) {
  return make_mask<uint32_t>(m, drop, w, mask);
}
int make_packed_mask64(int64_t m, FlagsRef drop, int64_t w, std::span<uint64_t> mask) {
  return make_mask<uint64_t>(m, drop, w, mask);
}
int apply_packed_mask32(PackedView<uint32_t> P, char layout, std::span<const uint32_t> mask, int nthreads) {
  return apply_mask<uint32_t>(P, layout, mask, nthreads);
}
int apply_packed_mask64(PackedView<uint64_t> P, char layout, std::span<const uint64_t> mask, int nthreads) {
  return apply_mask<uint64_t>(P, layout, mask, nthreads);
}

}  // namespace orvex::genotypes
