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

// Turns packed two-bit genotypes into per-marker counts, per-animal counts and weight sums, and
// clears dropped markers in place. Apart from inv_sqrt_floor, the exported functions at the end
// just fix the word type and call the templates above them. Per-marker counts go through
// lane_totals, which shares out the work, to count_lanes and count_tiles; store_allele then turns
// lane totals into allele counts. Weight sums over a matrix go through weights_and_called, which
// picks its kernel by whether the weights are finite. Both paths choose an instruction set from
// the one state held here, also from inside parallel regions, so it must not change during a
// count.
PackedCountsState& packed_counts_state() {
  static PackedCountsState state;
  return state;
}

// Only the switches go back to their defaults. The processor family found by packed_counts_build
// is a separate static and is not looked up again.
void reset_packed_counts_state() { packed_counts_state() = PackedCountsState{}; }

// Gives the build that the dispatchers below switch on: 2 for the 512-bit one, 1 for AVX2,
// anything else for plain code. The state is read at each call, so a changed switch acts from the
// next dispatch on.
int packed_counts_build() {
  const PackedCountsState& st = packed_counts_state();
#if defined(__x86_64__)
  // A function-local static, so the processor is queried once and its initialization is
  // thread-safe even when the first call comes from several threads at once.
  static const runtime::CpuBuilds family =
      runtime::cpu_builds(runtime::kCpuAvx2 | runtime::kCpuAvx512f | runtime::kCpuAvx512bw, runtime::kCpuAvx2);
  // plain_only wins when both switches are set, because it is tested first; with neither set, -1
  // is passed.
  return family.usable(st.plain_only ? 0 : st.avx2_only ? 1 : -1);
#else
  (void)st;
#endif
  return 0;
}

namespace {

// The lowest bit of each of the eight bytes. Masking with it leaves at most 1 per byte, which is
// what makes byte counters add up without carrying into each other.
constexpr uint64_t kByteOnes = 0x0101010101010101ull;
constexpr int64_t kTileChunks = 64;  // chunks per tile: the byte counters (6 KB) stay in L1, and each animal's
                                     // 512 bytes of a tile are long enough a run for the prefetchers
constexpr int kBatch = 255;          // animals per byte-counter batch
constexpr int64_t kAhead = 8;        // columns ahead whose tile words are prefetched

// Returns 0 for the one layout the counts handle, T in either case. N has its own status, so a
// caller can tell a known but unsupported layout from a wrong letter.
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

// What one pass has to sum. A part that is switched off stays 0 in the totals. The mask is
// borrowed, must outlive the pass, and is indexed by the absolute chunk number, not relative to
// the range being counted.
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
  // accb[b] holds the counters of bits b, b+8, b+16 and so on of each chunk; acch[bb] those of
  // slots bb, bb+4, bb+8 and so on. Four arrays are enough for the slots because each has one flag
  // for 11, not two bits.
  uint64_t accb[8][kTileChunks];
  uint64_t acch[4][kTileChunks];
  uint64_t buf[kTileChunks];
  // A chunk is always 64 bits: two 32-bit words or one 64-bit word. Chunk numbers must be
  // multiplied by this before they index a column.
  constexpr int64_t per_chunk = 8 / static_cast<int64_t>(sizeof(W));  // words of a chunk
  for (int64_t t0 = c0; t0 < c1; t0 += kTileChunks) {
    const int64_t nt = c1 - t0 < kTileChunks ? c1 - t0 : kTileChunks;
    // The outputs are relative to c0, so a caller that counts a later range passes pointers
    // already moved to that range.
    int32_t* tb = bits_out + 64 * (t0 - c0);
    int32_t* th = het_out + 32 * (t0 - c0);
    // Empties the byte counters into the 32-bit totals and sets them to 0 for the next batch. It
    // adds to the totals, so successive batches and calls accumulate.
    auto flush = [&]() {
      for (int64_t c = 0; c < nt; ++c) {
        if (job.want_bits) {
          for (int b = 0; b < 8; ++b) {
            const uint64_t a = accb[b][c];
            // Byte i of accb[b] belongs to bit 8*i + b. For example b = 3 and i = 2 give bit 19,
            // the high bit of slot 9.
            for (int i = 0; i < 8; ++i) tb[64 * c + 8 * i + b] += static_cast<int32_t>((a >> (8 * i)) & 0xFF);
            accb[b][c] = 0;
          }
        }
        if (job.want_het) {
          for (int bb = 0; bb < 4; ++bb) {
            const uint64_t a = acch[bb][c];
            // Byte i of acch[bb] belongs to slot 4*i + bb, so bb = 1 and i = 2 give slot 9.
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
    // Once per tile is enough: the steps per animal fill and mask only the first nt chunks, and
    // the heterozygote step turns a zero chunk into zero again.
    for (int64_t c = nt; c < kTileChunks; ++c) buf[c] = 0;
    int batch = 0;
    for (int64_t a = a0; a < a1; ++a) {
      // With a column list, a0 and a1 are positions in that list and not column numbers; the
      // look-ahead below goes through the list in the same way.
      const int64_t j = cols != nullptr ? (*cols)[static_cast<size_t>(a)] : a;
      if (a + kAhead < a1) {
        // The tile's words of an animal a few columns ahead, into cache: the
        // columns lie far apart, so nothing else fetches them early.
        const int64_t jn = cols != nullptr ? (*cols)[static_cast<size_t>(a + kAhead)] : a + kAhead;
        const char* at = reinterpret_cast<const char*>(P.column(jn) + t0 * static_cast<int64_t>(8 / sizeof(W)));
        // The last chunk of a column with an odd number of 32-bit words is only half there, so the
        // length is cut to what the column still holds.
        const int64_t bytes = std::min<int64_t>(
            nt * 8, (P.nwords - t0 * static_cast<int64_t>(8 / sizeof(W))) * static_cast<int64_t>(sizeof(W)));
        for (int64_t k = 0; k < bytes; k += 64) __builtin_prefetch(at + k);
      }
      if (nt == kTileChunks && (t0 + kTileChunks) * per_chunk <= P.nwords) {
        // A whole tile inside the column: one fixed-size copy.
        std::memcpy(buf, P.column(j) + t0 * per_chunk, sizeof buf);
      } else {
        // The last tile may be short or end in half a chunk, so the loader gets the column's word
        // count and the fixed-size copy above is not used.
        bits::load_chunks(P.column(j), t0, nt, P.nwords, buf);
      }
      if (job.mask != nullptr)
        for (int64_t c = 0; c < nt; ++c) buf[c] &= job.mask[t0 + c];
      // Whole tiles (the chunks past nt are zero), so the loops vectorize.
      if (job.want_bits) {
        // Shifting by b brings bits b, b+8, ..., b+56 to the bottom of their bytes, so eight
        // passes cover all 64 bits and each adds at most 1 to a byte. This has to come before the
        // heterozygote step, which overwrites buf.
        for (int b = 0; b < 8; ++b) {
#pragma omp simd
          for (int64_t c = 0; c < kTileChunks; ++c) accb[b][c] += (buf[c] >> b) & kByteOnes;
        }
      }
      if (job.want_het) {
#pragma omp simd
        // Bit 2s is now set exactly when both bits of slot s were, code 11. The odd bits mix
        // neighbouring slots and mean nothing; the even shifts below never pick them.
        for (int64_t c = 0; c < kTileChunks; ++c) buf[c] = buf[c] & (buf[c] >> 1);
        for (int bb = 0; bb < 4; ++bb) {
#pragma omp simd
          for (int64_t c = 0; c < kTileChunks; ++c) acch[bb][c] += (buf[c] >> (2 * bb)) & kByteOnes;
        }
      }
      // A byte holds at most 255, and each animal adds up to 1, so the counters must be emptied no
      // later than here. One more animal could carry into the next byte and spoil two lanes.
      if (++batch == kBatch) {
        flush();
        batch = 0;
      }
    }
    // The animals left after the last full batch; without this the totals would miss them.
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
  // Each call covers at most 255 animals, so count_tiles empties its counters once per tile and
  // call. With 600 animals the calls take 255, 255 and 90.
  for (int64_t b0 = a0; b0 < a1; b0 += kBatch) {
    count_tiles<W>(P, cols, b0, std::min<int64_t>(a1, b0 + kBatch), c0, c1, job, bits_out, het_out);
  }
}

// The three wrappers hold the same inlined body and differ only in the instruction set the
// compiler may use for it. A change to the counting belongs in the shared body, so that the builds
// stay equal.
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

// Picks the wrapper for this machine. It adds to bits_out and het_out without clearing them, so
// the caller must start from zeros.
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
  // Chunks, not words, are the unit from here on, which lets one body serve 32-bit and 64-bit
  // words.
  const int64_t nchunks = bits::chunk_count<W>(P.nwords);
  const int64_t na = cols != nullptr ? static_cast<int64_t>(cols->size()) : P.ncols;
  LaneTotals t;
  t.bits.assign(static_cast<size_t>(64 * nchunks), 0);
  t.het.assign(static_cast<size_t>(32 * nchunks), 0);
  const int team = runtime::team_size(nthreads);
  // One thread, or nothing to count: the totals are filled directly, or returned as zeros or
  // empty.
  if (team <= 1 || na == 0 || nchunks == 0) {
    count_lanes<W>(P, cols, 0, na, 0, nchunks, job, t.bits.data(), t.het.data());
    return t;
  }
  // Ranges of animals when each thread gets several batches of them: a
  // thread then reads whole columns batch by batch; else ranges of tiles.
  if (na < 4 * kBatch * static_cast<int64_t>(team) && nchunks >= 4 * static_cast<int64_t>(team)) {
    // Example with a team of 8: this way is taken below 8160 animals when there are at least 32
    // chunks, that is 1024 slots.
    const int64_t ntiles = (nchunks + kTileChunks - 1) / kTileChunks;
#pragma omp parallel num_threads(team)
    {
      runtime::note_team("marker counts");
#pragma omp for schedule(dynamic, 1)
      for (int64_t tile = 0; tile < ntiles; ++tile) {
        const int64_t c0 = tile * kTileChunks;
        const int64_t c1 = c0 + kTileChunks < nchunks ? c0 + kTileChunks : nchunks;
        // Tiles do not overlap, so each thread writes its own stretch of the shared totals and
        // neither private copies nor a lock is needed. The pointers are moved by c0 because the
        // counts are stored relative to it.
        count_lanes<W>(P, cols, 0, na, c0, c1, job, t.bits.data() + 64 * c0, t.het.data() + 32 * c0);
      }
    }
    return t;
  }
#pragma omp parallel num_threads(team)
  {
    runtime::note_team("marker counts");
    // Here every thread touches every marker, so each needs totals of its own, at the cost of one
    // full copy per thread.
    LaneTotals mine;
    mine.bits.assign(t.bits.size(), 0);
    mine.het.assign(t.het.size(), 0);
    // Blocks of batches handed out as threads come free (a thread held up
    // by the machine does not hold up the others).
    const int64_t block = 2 * kBatch;
#pragma omp for schedule(dynamic, 1) nowait
    // A block is 510 animals, two full batches, so only the final block can end in a partial one.
    // The loop has no barrier at its end: a thread that finds no more blocks goes straight on to
    // add its totals.
    for (int64_t a0 = 0; a0 < na; a0 += block) {
      count_lanes<W>(P, cols, a0, std::min(na, a0 + block), 0, nchunks, job, mine.bits.data(), mine.het.data());
    }
#pragma omp critical(orvex_packed_counts)
    {
      // One thread at a time adds its part. These are integer sums, so the order in which threads
      // arrive does not matter, and the barrier at the end of the parallel region makes sure all
      // parts are in before t is returned.
      for (size_t k = 0; k < t.bits.size(); ++k) t.bits[k] += mine.bits[k];
      for (size_t k = 0; k < t.het.size(); ++k) t.het[k] += mine.het[k];
    }
  }
  return t;
}

// Markers that can receive a count: those of the vector that have a slot.
template <class W>
int64_t counted_markers(int64_t m, int64_t nwords) {
  // Four slots per byte of a word. With 100 markers and two 64-bit words only 64 can be counted;
  // the entries past that keep the 0 the callers put there.
  const int64_t slots = static_cast<int64_t>(sizeof(W)) * 4 * nwords;
  return m < slots ? m : slots;
}

// Turns lanes into counts without looking at genotypes again. Code 01 sets the low bit, 10 the
// high bit and 11 both, so a heterozygote is in lo and in hi and must be taken off once. With
// three animals 01, one 10 and two 11: lo = 5, hi = 3, het = 2, giving called = 6 and allele = 2*5
// - 2 = 8, which is 3*2 + 2*1.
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

// The outputs are cleared before any check, so they are 0 also when the letter is refused. A
// matrix without columns returns 0 before its letter is looked at.
template <class W>
int allele_counts(PackedView<const W> P, char layout, std::span<int32_t> called, std::span<int32_t> allele,
                  int nthreads) {
  for (int32_t& v : called) v = 0;
  for (int32_t& v : allele) v = 0;
  if (P.ncols <= 0) return 0;
  const int st = letter_status(layout);
  if (st != 0) return st;
  const int64_t m = called.size() < allele.size() ? called.size() : allele.size();
  // Bounds the later loop by both vectors and by the slots in the matrix, so a vector longer than
  // the columns is not read past the lane totals.
  const int64_t mm = counted_markers<W>(m, P.nwords);
  if (mm <= 0) return 0;
  const LaneTotals t = lane_totals<W>(P, nullptr, CountJob{}, nthreads);
  store_allele<W>(t, mm, called, allele);
  return 0;
}

// Runs the same single pass as allele_counts and also copies out the heterozygote lanes, so asking
// for them costs no second pass over the genotypes.
template <class W>
int allele_and_het_counts(PackedView<const W> P, char layout, std::span<int32_t> called, std::span<int32_t> allele,
                          std::span<int32_t> het, int nthreads) {
  for (auto* v : {&called, &allele, &het})
    for (int32_t& x : *v) x = 0;
  if (P.ncols <= 0) return 0;
  const int st = letter_status(layout);
  if (st != 0) return st;
  const int64_t m = std::min({called.size(), allele.size(), het.size()});
  const int64_t mm = counted_markers<W>(m, P.nwords);
  if (mm <= 0) return 0;
  // The allele counts take the heterozygotes' lanes anyway.
  const LaneTotals t = lane_totals<W>(P, nullptr, CountJob{}, nthreads);
  store_allele<W>(t, mm, called, allele);
  // The heterozygote lanes lie one per slot in marker order, so the marker number is the index.
  for (int64_t i = 0; i < mm; ++i) het[static_cast<size_t>(i)] = t.het[static_cast<size_t>(i)];
  return 0;
}

// Counts the selected markers over the selected animals. An unselected marker is masked to 00 and
// so gets 0 called and 0 alleles; it keeps its place, and the outputs are not compacted.
template <class W>
int allele_counts2(PackedView<const W> P, char layout, FlagsRef msel, FlagsRef asel, std::span<int32_t> called,
                   std::span<int32_t> allele, int nthreads) {
  for (int32_t& v : called) v = 0;
  for (int32_t& v : allele) v = 0;
  std::vector<int64_t> cols;
  // Animals past the end of the selection are left out. An empty list returns 0 at once, before
  // the letter is checked.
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
  // Starts with every slot dropped, so markers that the selection does not reach stay out without
  // a test of their own.
  std::vector<uint64_t> mask(static_cast<size_t>(nchunks), 0);
  // The selection may be longer than the matrix; this keeps the writes below inside the mask.
  const int64_t ns = msel.size() < 32 * nchunks ? msel.size() : 32 * nchunks;
  for (int64_t i = 0; i < ns; ++i)
    if (msel[i]) mask[static_cast<size_t>(i / 32)] |= uint64_t{3} << (2 * (i % 32));
  CountJob job;
  job.mask = mask.data();
  const LaneTotals t = lane_totals<W>(P, &cols, job, nthreads);
  store_allele<W>(t, mm, called, allele);
  return 0;
}

// Only the slots equal to 11 are summed, which skips the eight bit-lane additions per animal. The
// bit totals are still allocated and stay 0.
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
  // 32*(i/32) + i%32 is i again: it spells out the chunk and the slot within it.
  for (int64_t i = 0; i < mm; ++i) het[static_cast<size_t>(i)] = t.het[static_cast<size_t>(32 * (i / 32) + i % 32)];
  return 0;
}

// Slot-by-slot column kernels: they add, and count only the slots that have an
// entry in the vectors.
template <class W>
int allele_kernel(std::span<const W> col, char layout, std::span<int32_t> called, std::span<int32_t> allele) {
  // A refused letter returns before anything is added, so the caller's running counts stay as they
  // were.
  const int st = letter_status(layout);
  if (st != 0) return st;
  constexpr int64_t k = static_cast<int64_t>(sizeof(W)) * 4;
  const int64_t m = called.size() < allele.size() ? called.size() : allele.size();
  const int64_t nw = static_cast<int64_t>(col.size());
  for (int64_t j = 0; j < nw; ++j) {
    const W x = col[static_cast<size_t>(j)];
    for (int64_t s = 0; s < k; ++s) {
      const int64_t i = k * j + s;
      // Markers run upward through the words, so the first one without an entry ends the whole
      // column and not just this word.
      if (i >= m) return 0;
      const unsigned code = static_cast<unsigned>((x >> (2 * s)) & 3);
      if (code == 0) continue;
      called[static_cast<size_t>(i)] += 1;
      // Code 01 carries two copies of the counted allele, 11 one and 10 none. Code 10 has already
      // been counted as called above, which is why it must not be skipped like 00. These are the
      // values store_allele gets from its lanes.
      allele[static_cast<size_t>(i)] += code == 1 ? 2 : code == 3 ? 1 : 0;
    }
  }
  return 0;
}

// Adds 1 for each slot equal to 11 and, like allele_kernel, clears nothing, so calls for several
// columns accumulate.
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

// Called slots of each column. No marker count is passed, so all slots of the words are counted,
// also those behind the last marker; those must hold 00 for the result to be a count of markers.
template <class W>
int called_per_row(PackedView<const W> P, char layout, std::span<int32_t> counts, int nthreads) {
  const int st = letter_status(layout);
  if (st != 0) return st;
  // Checked before the parallel loop, since every column writes an entry. On this status nothing
  // has been written.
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

// The reference form that the wide kernels must match bit for bit. The weights are added in marker
// order, because floating-point sums depend on the order.
template <class W>
double weights_of_row(const W* v, int64_t nw, std::span<const double> w) {
  constexpr int64_t k = static_cast<int64_t>(sizeof(W)) * 4;
  const int64_t nm = static_cast<int64_t>(w.size());
  double total = 0.0;
  if (nw <= 0) return total;
  // All words but the last, which is handled below because weights beyond the words are added
  // there too.
  for (int64_t kk = 0; kk + 1 < nw; ++kk) {
    const W cl = static_cast<W>(bits::called_low(v[kk]));
    for (int64_t t = 0; t < k; ++t) {
      const int64_t m = k * kk + t;
      if (m >= nm) return total;
      // The product is taken for missing slots as well, so an infinite or NaN weight turns the
      // total into NaN even where the animal is not called.
      total += w[static_cast<size_t>(m)] * static_cast<double>((cl >> (2 * t)) & 1);
    }
  }
  const int64_t base = k * (nw - 1);
  if (nm >= base + 1) {
    const W cl = static_cast<W>(bits::called_low(v[nw - 1]));
    // Runs to the end of the weights and not of the word. With one 64-bit word and 40 weights, t
    // goes from 0 to 39, and 32 to 39 take the factor 0.0.
    for (int64_t t = 0; t < nm - base; ++t) {
      // The test on t comes before the shift, since shifting by the width of the word or more is
      // undefined.
      const double c = t < k ? static_cast<double>((cl >> (2 * t)) & 1) : 0.0;
      total += w[static_cast<size_t>(base + t)] * c;
    }
  }
  return total;
}

// total is written only when the letter is accepted; after an error it keeps its old value.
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
  // These bits let an AND choose between 1.0 and 0.0 with no conversion from integer to double.
  for (int i = 0; i < kWeightLanes; ++i) one[i] = 0x3FF0000000000000ull;  // the bits of 1.0
  for (int64_t kk = 0; kk < nw; ++kk) {
    const int64_t base = k * kk;
    const int64_t slots = nm - base < k ? nm - base : k;
    // The weights end at or before this word, so no later word can add anything.
    if (slots <= 0) break;
    lanes8_u64 cl;
    for (int i = 0; i < kWeightLanes; ++i) cl[i] = static_cast<uint64_t>(bits::called_low(cols[i][kk]));
    for (int64_t t = 0; t < slots; ++t) {
      // bit is 0 or 1 per lane. Negated, 1 becomes all ones and lets the pattern of 1.0 through,
      // while 0 leaves 0.0. Products with these factors are exact, so the sums are the same
      // whether or not the compiler fuses the multiplication with the addition.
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

// cols must hold eight column pointers and out room for eight sums. This form multiplies at every
// slot, so it also serves weights that are not finite.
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
// The largest number of columns handled in one call, 32; it also sizes the pointer array in
// weights_and_called.
constexpr int kWeightColumns = kWeightLanes * kWeightGroups;

// Leaving out the slots that are not called is exact for finite weights: their product is a zero
// of either sign, and a sum that starts at +0.0 is not changed by adding it. With an infinite or
// NaN weight it would differ from weights_of_row, so callers must check first.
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
    // Once per cache line, each column's words four lines ahead are fetched: 32 words ahead for
    // 64-bit words, 64 for 32-bit ones. The second test stops this where the column would end.
    if (kk % line == 0 && kk + 4 * line < nw)
      for (int i = 0; i < G * kWeightLanes; ++i) __builtin_prefetch(cols[i] + kk + 4 * line);
    lanes8_u64 cl[G];
#pragma GCC unroll 8
    for (int g = 0; g < G; ++g)
      for (int i = 0; i < kWeightLanes; ++i) {
        const uint64_t c = static_cast<uint64_t>(bits::called_low(cols[g * kWeightLanes + i][kk]));
        cl[g][i] = c;
        // Counted for whole words, also where the weights have already ended, so the counts do not
        // depend on the number of weights.
        n[g * kWeightLanes + i] += std::popcount(c);
      }
    const int64_t base = k * kk;
    // May be zero or negative once the weights have run out. The loop over slots then does
    // nothing, but the words must still be visited for the counts, so there is no early exit here.
    const int64_t slots = nm - base < k ? nm - base : k;
    for (int64_t t = 0; t < slots; ++t) {
      const uint64_t bit = uint64_t{1} << (2 * t);
      const double wt = w[base + t];
      // The comparison below gives a mask of all ones or zeros per lane, which keeps either the
      // sum with the weight added or the old sum. One weight thus goes to all columns at once
      // without a branch.
      const lanes8_u64 sel = {bit, bit, bit, bit, bit, bit, bit, bit};
      const lanes8_double wb = {wt, wt, wt, wt, wt, wt, wt, wt};
      // Unrolled so that the sums stay in registers.
#pragma GCC unroll 8
      for (int g = 0; g < G; ++g) acc[g] = (cl[g] & sel) != 0 ? acc[g] + wb : acc[g];
    }
  }
  for (int g = 0; g < G; ++g)
    for (int i = 0; i < kWeightLanes; ++i) out[g * kWeightLanes + i] = acc[g][i];
  // counts may be null when only the sums are wanted.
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

// Handles G groups of eight columns; cols, out and, when given, counts must have room for 8*G
// entries.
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

// Called slots of one column, for the paths whose kernel gives sums only. Like the grouped kernel
// it covers all slots of the words.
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
  // Tested once over all weights, since a single one that is not finite rules out the faster
  // kernel for every column.
  bool finite = true;
  for (const double x : w) finite = finite && std::isfinite(x);
  // A weight that is not finite turns 0.0 times it into NaN: the plain
  // product form keeps that.
  const int64_t step = finite ? kWeightColumns : kWeightLanes;
  // Example with 77 columns and finite weights: two groups of 32 run in parallel, then one group
  // of 8, and the last 5 one by one. With a weight that is not finite it is nine groups of 8 and
  // then 5 single columns.
  const int64_t groups = P.ncols / step;
#pragma omp parallel num_threads(team) if (team > 1)
  {
#pragma omp master
    runtime::note_team("called weight sums");
#pragma omp for schedule(dynamic, 4)
    // Each group writes its own stretch of sums and counts, so the threads share no output and the
    // result does not depend on which thread takes which group.
    for (int64_t g = 0; g < groups; ++g) {
      const W* cols[kWeightColumns];
      const int64_t j0 = g * step;
      for (int64_t i = 0; i < step; ++i) cols[i] = P.column(j0 + i);
      if (finite) {
        called_weights<W, kWeightGroups>(cols, nw, w.data(), nm, sums.data() + j0,
                                         counts != nullptr ? counts + j0 : nullptr);
      } else {
        // This kernel does not count, so the called slots take a second walk over the eight
        // columns.
        weights_of_8_rows<W>(cols, nw, w.data(), nm, sums.data() + j0);
        if (counts != nullptr)
          for (int64_t i = 0; i < step; ++i) counts[j0 + i] = called_of_row<W>(cols[i], nw);
      }
    }
  }
  // The columns left over are done by the calling thread after the parallel region.
  int64_t j = groups * step;
  if (finite)
    for (; j + kWeightLanes <= P.ncols; j += kWeightLanes) {
      const W* cols[kWeightLanes];
      for (int i = 0; i < kWeightLanes; ++i) cols[i] = P.column(j + i);
      called_weights<W, 1>(cols, nw, w.data(), nm, sums.data() + j, counts != nullptr ? counts + j : nullptr);
    }
  // At most seven columns get here, whichever step was used. They go through the one-row form,
  // whose bits the wide kernels reproduce, so a column's sum does not depend on its position.
  for (; j < P.ncols; ++j) {
    sums[static_cast<size_t>(j)] = weights_of_row<W>(P.column(j), P.nwords, w);
    if (counts != nullptr) counts[j] = called_of_row<W>(P.column(j), nw);
  }
}

// The whole sums vector is cleared first, so entries past the last column end as 0, and all of it
// is 0 when an error status is returned.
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

// Same as sum_weights_rows with the counts taken from the same words. Only sums is cleared: after
// an error, and past the last column, counts keeps what it held.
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

// Writes 11 for each marker to keep and 00 elsewhere. With m = 5 and only marker 2 dropped, the
// first word is 0x3CF: slots 0, 1, 3 and 4 are set, slot 2 is clear.
template <class W>
int make_mask(int64_t m, FlagsRef drop, int64_t w, std::span<W> mask) {
  constexpr int64_t k = static_cast<int64_t>(sizeof(W)) * 4;
  // On failure the mask is untouched. The selection must cover all m markers, but the mask may be
  // longer than w; words from w on are not written.
  if (w < 0 || static_cast<int64_t>(mask.size()) < w || drop.size() < m) return -1;
  // Slots from m on stay 00, so applying the mask also clears whatever the columns hold behind the
  // last marker.
  const int64_t mm = m < k * w ? m : k * w;
  for (int64_t i = 0; i < w; ++i) mask[static_cast<size_t>(i)] = 0;
  for (int64_t i = 0; i < mm; ++i)
    if (!drop[i]) mask[static_cast<size_t>(i / k)] |= static_cast<W>(3) << (2 * (i % k));
  return 0;
}

// Clears the dropped slots in place, which makes them missing for every later count. Dropped
// genotypes cannot be recovered from the matrix. Every letter but T gives -1, N included, unlike
// in the counts.
template <class W>
int apply_mask(PackedView<W> P, char layout, std::span<const W> mask, int nthreads) {
  if (layout != 'T' && layout != 't') return -1;
  if (static_cast<int64_t>(mask.size()) < P.nwords) return -1;
  // Only the words that drop a slot are written.
  int64_t first = 0;
  // The range [first, last) is trimmed from both ends to the words that are not all ones. Words of
  // all ones inside it are still written, but with the value they had.
  int64_t last = P.nwords;
  while (first < last && mask[static_cast<size_t>(first)] == static_cast<W>(~W{0})) ++first;
  while (last > first && mask[static_cast<size_t>(last - 1)] == static_cast<W>(~W{0})) --last;
  // A mask that drops nothing returns here, before any thread is started or any column touched.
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

// Masks like apply_mask and, in the same pass, counts the called slots that are left and also lie
// in keep. The two masks are independent: keep restricts the count only and changes nothing in the
// matrix.
template <class W>
int apply_mask_and_count(PackedView<W> P, char layout, std::span<const W> mask, std::span<const W> keep,
                         std::span<int32_t> counts, int nthreads, const char* count_label) {
  if (layout != 'T' && layout != 't') return -1;
  const int64_t nw = P.nwords > 0 ? P.nwords : 0;
  if (static_cast<int64_t>(mask.size()) < nw || static_cast<int64_t>(keep.size()) < nw) return -1;
  // All checks come before the first write, so after an error neither the matrix nor counts has
  // changed.
  if (static_cast<int64_t>(counts.size()) < P.ncols) return kCountsTooShort;
  // Only the words that drop a slot are written, as apply_mask does.
  int64_t first = 0;
  // Unlike apply_mask, an empty range does not return early, because the columns must be counted
  // all the same.
  int64_t last = nw;
  while (first < last && mask[static_cast<size_t>(first)] == static_cast<W>(~W{0})) ++first;
  while (last > first && mask[static_cast<size_t>(last - 1)] == static_cast<W>(~W{0})) --last;
  const W* mk = mask.data();
  const W* kp = keep.data();
  const int team = runtime::team_size(nthreads);
#pragma omp parallel num_threads(team) if (team > 1)
  {
#pragma omp master
    {
      runtime::note_team("marker mask");
      // A second name for the same team, since one region does both jobs; null leaves it out.
      if (count_label != nullptr) runtime::note_team(count_label);
    }
#pragma omp for schedule(static)
    for (int64_t j = 0; j < P.ncols; ++j) {
      W* col = P.column(j);
      int64_t n = 0;
      // Words in front of the first dropped slot are only read. The called flags use one bit per
      // slot, so a keep mask with 11 per slot still counts each slot once.
      for (int64_t i = 0; i < first; ++i) n += std::popcount(static_cast<W>(bits::called_low(col[i]) & kp[i]));
      for (int64_t i = first; i < last; ++i) {
        // The count takes the masked value, so a slot dropped here is never counted, even if keep
        // includes it.
        const W x = col[i] & mk[i];
        col[i] = x;
        n += std::popcount(static_cast<W>(bits::called_low(x) & kp[i]));
      }
      // Words behind the last dropped slot, again only read.
      for (int64_t i = last; i < nw; ++i) n += std::popcount(static_cast<W>(bits::called_low(col[i]) & kp[i]));
      counts[static_cast<size_t>(j)] = static_cast<int32_t>(n);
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
int allele_and_het_counts32(PackedView<const uint32_t> P, char layout, std::span<int32_t> called,
                            std::span<int32_t> allele, std::span<int32_t> het, int nthreads) {
  return allele_and_het_counts<uint32_t>(P, layout, called, allele, het, nthreads);
}
int HETEROZYGOSITY_COUNTS_32(PackedView<const uint32_t> P, char layout, std::span<int32_t> het, int nthreads) {
  return het_counts<uint32_t>(P, layout, het, nthreads);
}
int HETEROZYGOSITY_COUNTS_64(PackedView<const uint64_t> P, char layout, std::span<int32_t> het, int nthreads) {
  return het_counts<uint64_t>(P, layout, het, nthreads);
}

// The kernels take one column and add to the caller's vectors, whereas the matrix forms above
// clear theirs first. To count several columns, clear the vectors once and then call this for
// each.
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

// For one row; total is replaced and not added to.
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

// Replaces each x by 1/sqrt(x), after raising x to the floor. With the default floor, 4 becomes
// 0.5 and 0 or a negative value becomes about 316.2.
void inv_sqrt_floor(std::span<double> v, std::optional<double> tol) {
  // The default is the float nearest to 1e-5 widened to double, which is not the same number as
  // the double 1e-5. Changing it would alter the results of floored entries in their last digits.
  // A given tol is used as it is, so with 0 an entry of 0 becomes infinity.
  const double t = tol.has_value() ? *tol : static_cast<double>(1e-5f);
  for (double& x : v) {
    // A NaN fails this comparison, so it is not floored and stays NaN.
    if (x < t) x = t;
    x = std::sqrt(1.0 / x);
  }
}

// The result has the form that the apply functions expect: 11 keeps a slot, 00 clears it.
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
int apply_packed_mask_and_count32(PackedView<uint32_t> P, char layout, std::span<const uint32_t> mask,
                                  std::span<const uint32_t> keep, std::span<int32_t> counts, int nthreads,
                                  const char* count_label) {
  return apply_mask_and_count<uint32_t>(P, layout, mask, keep, counts, nthreads, count_label);
}

}  // namespace orvex::genotypes
