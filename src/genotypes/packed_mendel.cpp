// Mendelian conflicts on packed genotypes. Each comparison is a flag word per
// 32 markers; conflicts are rare, so the per-marker counts walk only the set
// bits of the flag words instead of expanding every marker.
#include "genotypes/packed_mendel.h"

#include <bit>
#include <cstring>
#include <vector>

#include "genotypes/packed_bits.h"
#include "genotypes/packed_counts.h"
#include "runtime/threads.h"

namespace orvex::genotypes {

namespace {

struct MendelLoop {
  int64_t nwords;
  int64_t nchunks;
  int64_t nmarkers;  // markers that can receive counts
  bool trio;
};

// Adds the flags of one comparison to the per-marker counts; returns the count.
inline int64_t add_flags(uint64_t f, int64_t c, int64_t nmarkers, int32_t* counts) {
  const int64_t n = std::popcount(f);
  while (f != 0) {
    const int64_t marker = 32 * c + std::countr_zero(f) / 2;
    if (marker < nmarkers) ++counts[marker];
    f &= f - 1;
  }
  return n;
}

// Chunk c of a row whose words c * 8 / sizeof(W) on are all in the row.
template <class W>
inline uint64_t whole_chunk(const W* row, int64_t c) {
  uint64_t v = 0;
  std::memcpy(&v, row + c * static_cast<int64_t>(8 / sizeof(W)), 8);
  return v;
}

// Chunks whose words are all in the row (the rest go through load_chunk).
template <class W>
inline int64_t whole_chunks(const MendelLoop& L) {
  return sizeof(W) == 8 ? L.nchunks : L.nwords / 2;
}

constexpr int64_t kBlock = 8;     // chunks tested together before any flag is walked (a cache line)
constexpr int kAheadColumns = 2;  // columns of the next progeny's parents

// Conflicts of K comparisons of one progeny, the flag word of comparison k at
// chunk c being flags(k, c, whole), `whole` telling that the chunk's words all
// lie in the rows; comparison k's count is added to n[k]. Each block also
// prefetches its line of the columns in `ahead` (the next progeny's parents,
// which lie anywhere in the store), so that they are in cache when their
// turn comes.
template <class W, int K, class Flags>
[[gnu::always_inline]] inline void conflicts(const MendelLoop& L, Flags flags, const W* const* ahead, int64_t* n,
                                             int32_t* counts) {
  const int64_t whole = whole_chunks<W>(L);
  int64_t c = 0;
  // Blocks without a conflict (nearly all) cost a few loads and logic steps.
  for (; c + kBlock <= whole; c += kBlock) {
    for (int a = 0; a < kAheadColumns; ++a)
      if (ahead[a] != nullptr) __builtin_prefetch(reinterpret_cast<const char*>(ahead[a]) + 8 * c);
    uint64_t any = 0;
    for (int k = 0; k < K; ++k)
      for (int64_t q = c; q < c + kBlock; ++q) any |= flags(k, q, true);
    if (any == 0) continue;
    for (int k = 0; k < K; ++k)
      for (int64_t q = c; q < c + kBlock; ++q) {
        const uint64_t f = flags(k, q, true);
        if (f != 0) n[k] += add_flags(f, q, L.nmarkers, counts);
      }
  }
  for (; c < L.nchunks; ++c) {
    for (int k = 0; k < K; ++k) {
      const uint64_t f = flags(k, c, false);
      if (f != 0) n[k] += add_flags(f, c, L.nmarkers, counts);
    }
  }
}

// Chunk c of a row, loaded whole where its words all lie in the row.
template <class W>
[[gnu::always_inline]] inline uint64_t chunk_of(const MendelLoop& L, const W* row, int64_t c, bool whole) {
  return whole ? whole_chunk(row, c) : bits::load_chunk(row, c, L.nwords);
}

// Conflicts of progeny column `prog` with K parent columns one at a time
// (duos), in one pass over the progeny's words.
template <class W, int K>
[[gnu::always_inline]] inline void duo_conflicts(const MendelLoop& L, const std::vector<uint64_t>& mask,
                                                 const W* prog, const W* const* par, const W* const* ahead,
                                                 int64_t* n, int32_t* counts) {
  conflicts<W, K>(
      L,
      [&](int k, int64_t c, bool whole) __attribute__((always_inline)) {
        const uint64_t m = mask[static_cast<size_t>(c)];
        return bits::opposing_flags(chunk_of(L, prog, c, whole) & m, chunk_of(L, par[k], c, whole) & m);
      },
      ahead, n, counts);
}

// Conflicts of progeny column `prog` with both parents' columns.
template <class W>
[[gnu::always_inline]] inline int64_t trio_conflicts(const MendelLoop& L, const std::vector<uint64_t>& mask,
                                                     const W* prog, const W* sw, const W* dw, const W* const* ahead,
                                                     int32_t* counts) {
  int64_t n = 0;
  conflicts<W, 1>(
      L,
      [&](int, int64_t c, bool whole) __attribute__((always_inline)) {
        const uint64_t r = chunk_of(L, prog, c, whole) & mask[static_cast<size_t>(c)];
        return bits::trio_flags(chunk_of(L, sw, c, whole), chunk_of(L, dw, c, whole), r);
      },
      ahead, &n, counts);
  return n;
}

// Progeny i with sire s and dam d (1-based, 0 or below for none); ns and nd
// the parents of the progeny checked next, whose columns are prefetched.
template <class W>
[[gnu::always_inline]] inline void check_animal_body(const MendelLoop& L, PackedView<const W> G,
                                                     const std::vector<uint64_t>& mask, int64_t i, int32_t s,
                                                     int32_t d, int32_t ns, int32_t nd, int32_t* ac,
                                                     int32_t* counts, int64_t& comparisons) {
  const W* prog = G.column(i);
  const W* ahead[kAheadColumns] = {ns > 0 ? G.column(ns - 1) : nullptr, nd > 0 ? G.column(nd - 1) : nullptr};
  if (s > 0 && d > 0 && L.trio) {
    const int64_t n = trio_conflicts<W>(L, mask, prog, G.column(s - 1), G.column(d - 1), ahead, counts);
    ++comparisons;
    ac[0] += static_cast<int32_t>(n);
    ac[1] += static_cast<int32_t>(n);
    return;
  }
  if (s > 0 && d > 0) {
    const W* par[2] = {G.column(s - 1), G.column(d - 1)};
    int64_t n[2] = {0, 0};
    duo_conflicts<W, 2>(L, mask, prog, par, ahead, n, counts);
    ac[0] += static_cast<int32_t>(n[0]);
    ac[1] += static_cast<int32_t>(n[1]);
    comparisons += 2;
    return;
  }
  if (s > 0 || d > 0) {
    const W* par[1] = {G.column((s > 0 ? s : d) - 1)};
    int64_t n = 0;
    duo_conflicts<W, 1>(L, mask, prog, par, ahead, &n, counts);
    ac[s > 0 ? 0 : 1] += static_cast<int32_t>(n);
    ++comparisons;
  }
}

template <class W>
void check_animal_plain(const MendelLoop& L, PackedView<const W> G, const std::vector<uint64_t>& mask, int64_t i,
                        int32_t s, int32_t d, int32_t ns, int32_t nd, int32_t* ac, int32_t* counts,
                        int64_t& comparisons) {
  check_animal_body<W>(L, G, mask, i, s, d, ns, nd, ac, counts, comparisons);
}

#if defined(__x86_64__)
template <class W>
[[gnu::target("avx2")]] void check_animal_avx2(const MendelLoop& L, PackedView<const W> G,
                                               const std::vector<uint64_t>& mask, int64_t i, int32_t s, int32_t d,
                                               int32_t ns, int32_t nd, int32_t* ac, int32_t* counts,
                                               int64_t& comparisons) {
  check_animal_body<W>(L, G, mask, i, s, d, ns, nd, ac, counts, comparisons);
}

template <class W>
[[gnu::target("avx512f,avx512bw,prefer-vector-width=512")]] void check_animal_avx512(
    const MendelLoop& L, PackedView<const W> G, const std::vector<uint64_t>& mask, int64_t i, int32_t s, int32_t d,
    int32_t ns, int32_t nd, int32_t* ac, int32_t* counts, int64_t& comparisons) {
  check_animal_body<W>(L, G, mask, i, s, d, ns, nd, ac, counts, comparisons);
}
#endif

// One progeny's comparisons, in the build of packed_counts_build().
template <class W>
void check_animal(int build, const MendelLoop& L, PackedView<const W> G, const std::vector<uint64_t>& mask,
                  int64_t i, int32_t s, int32_t d, int32_t ns, int32_t nd, int32_t* ac, int32_t* counts,
                  int64_t& comparisons) {
#if defined(__x86_64__)
  if (build == 2) return check_animal_avx512<W>(L, G, mask, i, s, d, ns, nd, ac, counts, comparisons);
  if (build == 1) return check_animal_avx2<W>(L, G, mask, i, s, d, ns, nd, ac, counts, comparisons);
#else
  (void)build;
#endif
  check_animal_plain<W>(L, G, mask, i, s, d, ns, nd, ac, counts, comparisons);
}

template <class W>
int check_mendel(PackedView<const W> G, char layout, char mode, std::span<const int32_t> parents,
                 std::span<const W> marker_mask, std::span<int32_t> animal_conflicts,
                 std::span<int32_t> marker_conflicts, int32_t& comparisons, int nthreads) {
  if (layout != 'T' && layout != 't') return kMendelBadLayout;
  bool trio;
  if (mode == 'T' || mode == 't') {
    trio = true;
  } else if (mode == 'D' || mode == 'd') {
    trio = false;
  } else {
    return kMendelBadMode;
  }
  const int64_t nwords = G.nwords > 0 ? G.nwords : 0;
  const int64_t nanimals = G.ncols > 0 ? G.ncols : 0;
  if (static_cast<int64_t>(parents.size()) < 2 * nanimals ||
      static_cast<int64_t>(animal_conflicts.size()) < 2 * nanimals ||
      static_cast<int64_t>(marker_mask.size()) < nwords)
    return kMendelBadTable;
  for (int64_t k = 0; k < 2 * nanimals; ++k)
    if (parents[static_cast<size_t>(k)] > nanimals) return kMendelBadTable;

  constexpr int64_t slots = static_cast<int64_t>(sizeof(W)) * 4;
  const int64_t nm_all = static_cast<int64_t>(marker_conflicts.size());
  for (int32_t& v : marker_conflicts) v = 0;
  comparisons = 0;

  MendelLoop L{nwords, bits::chunk_count<W>(nwords), nm_all < slots * nwords ? nm_all : slots * nwords, trio};
  std::vector<uint64_t> mask(static_cast<size_t>(L.nchunks));
  for (int64_t c = 0; c < L.nchunks; ++c)
    mask[static_cast<size_t>(c)] = bits::load_chunk(marker_mask.data(), c, nwords);

  const int build = packed_counts_build();
  // Parent r (0 sire, 1 dam) of animal i; none past the last animal.
  auto parent = [&](int64_t i, int r) { return i < nanimals ? parents[static_cast<size_t>(2 * i + r)] : 0; };
  int64_t total = 0;
  if (nthreads <= 1) {
    for (int64_t i = 0; i < nanimals; ++i) {
      check_animal<W>(build, L, G, mask, i, parent(i, 0), parent(i, 1), parent(i + 1, 0), parent(i + 1, 1),
                      animal_conflicts.data() + 2 * i, marker_conflicts.data(), total);
    }
  } else {
#pragma omp parallel num_threads(nthreads)
    {
      runtime::note_team("Mendelian conflicts");
      std::vector<int32_t> local(static_cast<size_t>(L.nmarkers), 0);
      int64_t local_total = 0;
#pragma omp for schedule(static)
      for (int64_t i = 0; i < nanimals; ++i) {
        check_animal<W>(build, L, G, mask, i, parent(i, 0), parent(i, 1), parent(i + 1, 0), parent(i + 1, 1),
                        animal_conflicts.data() + 2 * i, local.data(), local_total);
      }
#pragma omp critical(orvex_packed_mendel)
      {
        for (int64_t k = 0; k < L.nmarkers; ++k)
          marker_conflicts[static_cast<size_t>(k)] += local[static_cast<size_t>(k)];
        total += local_total;
      }
    }
  }
  comparisons = static_cast<int32_t>(total);
  return 0;
}

}  // namespace

int CHECK_MENDEL_32(PackedView<const uint32_t> genotypes, char layout, char mode, std::span<const int32_t> parents,
                    std::span<const uint32_t> marker_mask, std::span<int32_t> animal_conflicts,
                    std::span<int32_t> marker_conflicts, int32_t& comparisons, int nthreads) {
  return check_mendel<uint32_t>(genotypes, layout, mode, parents, marker_mask, animal_conflicts, marker_conflicts,
                                comparisons, nthreads);
}

int CHECK_MENDEL_64(PackedView<const uint64_t> genotypes, char layout, char mode, std::span<const int32_t> parents,
                    std::span<const uint64_t> marker_mask, std::span<int32_t> animal_conflicts,
                    std::span<int32_t> marker_conflicts, int32_t& comparisons, int nthreads) {
  return check_mendel<uint64_t>(genotypes, layout, mode, parents, marker_mask, animal_conflicts, marker_conflicts,
                                comparisons, nthreads);
}

}  // namespace orvex::genotypes
