// The identity kernels. Large herds go through the block path below: keys of
// disjoint blocks of genotypes find, by a pigeonhole argument, every pair
// that can pass (plus a few that cannot), and only those are compared in
// full. Small herds, low thresholds and herds where the blocks would find
// too many pairs take the all-pairs path: the pairs are compared tile by
// tile (a block of first-store animals against a block of second-store
// animals small enough to stay in cache) after a quick sieve, tiles are
// shared among the threads dynamically. Both paths write the pairs found in
// ascending order of the first animal, then the second, so the output is the
// same for any path and any number of threads.
#include "qc/qc_identity_kernels.h"

#include <omp.h>
#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <cmath>
#include <memory>
#include <numeric>
#include <span>
#include <type_traits>
#include <vector>

#include "genotypes/packed_code.h"
#include "genotypes/packed_compare.h"
#include "runtime/big_alloc.h"
#include "runtime/clock.h"
#include "runtime/cpu_dispatch.h"
#include "runtime/format.h"
#include "runtime/threads.h"
#include "runtime/units.h"

namespace orvex::qc {

namespace rt = orvex::runtime;
namespace gt = orvex::genotypes;

namespace {

enum class ProgressForm { none, seconds, minutes };

struct Hit {
  int32_t i;  // 0-based index in the first store
  int32_t j;  // 0-based index in the second store
  int32_t matched;
  int32_t compared;
};

// Worst-case number of pairs held before they are written (a threshold of 0
// reports every pair): about 64 MB of pair records.
constexpr int64_t kMaxHeldPairs = int64_t{1} << 22;
// Bytes of second-store animals that one tile keeps in cache.
constexpr int64_t kTileBytes = int64_t{256} << 10;

// One animal's genotype vector.
template <class T>
struct AnimalVectors {
  const T* data;
  int64_t animal_stride;   // between animals
  int64_t element_stride;  // between genotypes of one animal
  int64_t length;
  int64_t animals;
  const T* at(int64_t a) const { return data + a * animal_stride; }
};

template <class T>
AnimalVectors<T> animal_vectors(IdentityStore<T> g, bool rows_are_animals) {
  AnimalVectors<T> v{};
  v.data = g.data;
  if (rows_are_animals) {
    v.animals = std::max<int64_t>(g.rows, 0);
    v.length = std::max<int64_t>(g.cols, 0);
    v.animal_stride = g.row_stride;
    v.element_stride = g.col_stride;
  } else {
    v.animals = std::max<int64_t>(g.cols, 0);
    v.length = std::max<int64_t>(g.rows, 0);
    v.animal_stride = g.col_stride;
    v.element_stride = g.row_stride;
  }
  if (v.data == nullptr) v.animals = 0;
  return v;
}

// Packed code of a one-byte genotype: 0 is 10, 1 is 11, 2 is 01, anything
// else (not called) 00.
uint64_t packed_code_of(int8_t g) { return g == 0 ? 2u : g == 1 ? 3u : g == 2 ? 1u : 0u; }
uint64_t real_code_of(double x) { return x == 0.0 ? 2u : x == 1.0 ? 3u : x == 2.0 ? 1u : 0u; }

// Packed codes of the genotypes 16 w .. 16 w + 15 of animal a of an unpacked
// store (00 past the end), and how many of them are not the missing value.
template <class V, class CodeOf>
uint32_t pack_word16(const AnimalVectors<V>& v, int64_t a, int64_t w, V missing, int32_t& called, CodeOf code_of) {
  const int64_t k0 = 16 * w, k1 = std::min(v.length, k0 + 16);
  const V* p = v.at(a);
  uint32_t x = 0;
  called = 0;
  for (int64_t k = k0; k < k1; ++k) {
    const V g = p[k * v.element_stride];
    called += g != missing;
    x |= static_cast<uint32_t>(code_of(g)) << (2 * (k - k0));
  }
  return x;
}

// Row comparisons over the elements k0..k1-1 (words of a packed store,
// genotypes otherwise) of two animals, with the number of genotype positions
// one element holds and the elements compared before the bound test below.
struct Packed32 {
  static constexpr double kPositions = 16.0;
  static constexpr int64_t kBlock = 128;
  static uint64_t code(const AnimalVectors<uint32_t>& v, int64_t a, int64_t pos) {
    return (v.at(a)[(pos / 16) * v.element_stride] >> (2 * (pos % 16))) & 3u;
  }
  static int64_t words16(const AnimalVectors<uint32_t>& v) { return v.length; }
  static uint32_t raw16(const AnimalVectors<uint32_t>& v, int64_t a, int64_t w) {
    return v.at(a)[w * v.element_stride];
  }
  static uint32_t word16(const AnimalVectors<uint32_t>& v, int64_t a, int64_t w, int32_t& called) {
    const uint32_t x = v.at(a)[w * v.element_stride];
    called = std::popcount((x | (x >> 1)) & 0x55555555u);
    return x;
  }
  void operator()(const AnimalVectors<uint32_t>& a, int64_t i, const AnimalVectors<uint32_t>& b, int64_t j,
                  int64_t k0, int64_t k1, int32_t& m, int32_t& c) const {
    gt::compare_rows32(std::span<const uint32_t>(a.at(i) + k0, static_cast<size_t>(k1 - k0)),
                       std::span<const uint32_t>(b.at(j) + k0, static_cast<size_t>(k1 - k0)), m, c);
  }
};
struct Packed64 {
  static constexpr double kPositions = 32.0;
  static constexpr int64_t kBlock = 64;
  static uint64_t code(const AnimalVectors<uint64_t>& v, int64_t a, int64_t pos) {
    return (v.at(a)[(pos / 32) * v.element_stride] >> (2 * (pos % 32))) & 3u;
  }
  static int64_t words16(const AnimalVectors<uint64_t>& v) { return 2 * v.length; }
  static uint32_t raw16(const AnimalVectors<uint64_t>& v, int64_t a, int64_t w) {
    return static_cast<uint32_t>(v.at(a)[(w / 2) * v.element_stride] >> (32 * (w % 2)));
  }
  static uint32_t word16(const AnimalVectors<uint64_t>& v, int64_t a, int64_t w, int32_t& called) {
    const uint32_t x = static_cast<uint32_t>(v.at(a)[(w / 2) * v.element_stride] >> (32 * (w % 2)));
    called = std::popcount((x | (x >> 1)) & 0x55555555u);
    return x;
  }
  void operator()(const AnimalVectors<uint64_t>& a, int64_t i, const AnimalVectors<uint64_t>& b, int64_t j,
                  int64_t k0, int64_t k1, int32_t& m, int32_t& c) const {
    gt::compare_rows64(std::span<const uint64_t>(a.at(i) + k0, static_cast<size_t>(k1 - k0)),
                       std::span<const uint64_t>(b.at(j) + k0, static_cast<size_t>(k1 - k0)), m, c);
  }
};
struct Bytes {
  static constexpr double kPositions = 1.0;
  static constexpr int64_t kBlock = 2048;
  static uint64_t code(const AnimalVectors<int8_t>& v, int64_t a, int64_t pos) {
    return packed_code_of(v.at(a)[pos * v.element_stride]);
  }
  static int64_t words16(const AnimalVectors<int8_t>& v) { return (v.length + 15) / 16; }
  static uint32_t word16(const AnimalVectors<int8_t>& v, int64_t a, int64_t w, int32_t& called) {
    return pack_word16(v, a, w, int8_t{5}, called, [](int8_t g) { return packed_code_of(g); });
  }
  void operator()(const AnimalVectors<int8_t>& a, int64_t i, const AnimalVectors<int8_t>& b, int64_t j, int64_t k0,
                  int64_t k1, int32_t& m, int32_t& c) const {
    gt::count_equal_genotypes_i1(
        gt::VectorRef<const int8_t>(a.at(i) + k0 * a.element_stride, k1 - k0, a.element_stride),
        gt::VectorRef<const int8_t>(b.at(j) + k0 * b.element_stride, k1 - k0, b.element_stride), m, c);
  }
};
struct Reals {
  static constexpr double kPositions = 1.0;
  static constexpr int64_t kBlock = 2048;
  static uint64_t code(const AnimalVectors<double>& v, int64_t a, int64_t pos) {
    // Called values other than 0, 1 and 2 have no code: left out of the sieve.
    return real_code_of(v.at(a)[pos * v.element_stride]);
  }
  static int64_t words16(const AnimalVectors<double>& v) { return (v.length + 15) / 16; }
  static uint32_t word16(const AnimalVectors<double>& v, int64_t a, int64_t w, int32_t& called) {
    return pack_word16(v, a, w, 5.0, called, [](double g) { return real_code_of(g); });
  }
  void operator()(const AnimalVectors<double>& a, int64_t i, const AnimalVectors<double>& b, int64_t j, int64_t k0,
                  int64_t k1, int32_t& m, int32_t& c) const {
    gt::count_equal_genotypes_r8(
        gt::VectorRef<const double>(a.at(i) + k0 * a.element_stride, k1 - k0, a.element_stride),
        gt::VectorRef<const double>(b.at(j) + k0 * b.element_stride, k1 - k0, b.element_stride), m, c);
  }
};

// A 16-genotype word as the keys read it (the called count is not needed).
template <class Compare, class V>
uint32_t key_word(const V& v, int64_t a, int64_t w) {
  if constexpr (requires { Compare::raw16(v, a, w); }) {
    return Compare::raw16(v, a, w);
  } else {
    int32_t called = 0;
    return Compare::word16(v, a, w, called);
  }
}

// Compares animal i with animal j block by block. Mismatches only grow, so
// after a block the final ratio is at most 1 - mismatches / (compared + the
// positions still to come); once that bound is below the threshold the pair
// cannot be reported and the rest of the row is skipped (false). A pair that
// may still pass is compared to the end, so its counts are exact.
template <class T, class Compare>
bool compare_pair(const Compare& compare, const AnimalVectors<T>& a, int64_t i, const AnimalVectors<T>& b,
                  int64_t j, double threshold, int32_t& matched, int32_t& compared) {
  int64_t m = 0, c = 0;
  const int64_t n = a.length;
  for (int64_t k0 = 0; k0 < n; k0 += Compare::kBlock) {
    const int64_t k1 = std::min(n, k0 + Compare::kBlock);
    int32_t mm = 0, cc = 0;
    compare(a, i, b, j, k0, k1, mm, cc);
    m += mm;
    c += cc;
    if (k1 < n && c > m) {
      const double still = static_cast<double>(n - k1) * Compare::kPositions;
      const double bound = 1.0 - static_cast<double>(c - m) / (static_cast<double>(c) + still);
      // The margin keeps rounding of the bound from ever dropping a pair.
      if (bound < threshold - 1e-9) return false;
    }
  }
  matched = static_cast<int32_t>(m);
  compared = static_cast<int32_t>(c);
  return true;
}

// The sieve. Two animals that are not duplicates differ on many of the
// markers that vary most, so every animal gets a short row holding the (at
// most 2,048) markers most likely to differ between two animals of a sample,
// in that order, as two bit planes (a pair's differences are counted 64
// markers to a word). A pair whose sieve rows differ on more genotypes than
// the whole comparison may lose cannot pass and is dropped; every other pair
// is compared in full, so the pairs written and their counts are those of the
// full comparison. A value with no packed code (not called, or a real other
// than 0, 1 and 2) is left out of the sieve row: the sieve only counts
// differences the full comparison counts too.
constexpr int64_t kSievePositions = 2048;
constexpr int64_t kSieveSample = 512;

template <class T, class Compare>
std::vector<int64_t> sieve_positions(const AnimalVectors<T>& a, int32_t threads) {
  const int64_t npos = a.length * static_cast<int64_t>(Compare::kPositions);
  std::vector<int64_t> pos(static_cast<size_t>(npos));
  std::iota(pos.begin(), pos.end(), int64_t{0});
  if (npos <= kSievePositions) return pos;
  // Chance that two animals of the sample are both called and differ.
  const int64_t sample = std::min(a.animals, kSieveSample);
  std::vector<double> score(static_cast<size_t>(npos), 0.0);
  constexpr int64_t kChunk = 4096;
  const int64_t nchunks = (npos + kChunk - 1) / kChunk;
#pragma omp parallel num_threads(threads) if (threads > 1)
  {
    rt::note_team("identity");
#pragma omp for schedule(dynamic, 1)
    for (int64_t ch = 0; ch < nchunks; ++ch) {
      const int64_t p0 = ch * kChunk;
      const int64_t p1 = std::min(npos, p0 + kChunk);
      std::vector<std::array<int32_t, 4>> n(static_cast<size_t>(p1 - p0), std::array<int32_t, 4>{0, 0, 0, 0});
      for (int64_t s = 0; s < sample; ++s)
        for (int64_t p = p0; p < p1; ++p) ++n[static_cast<size_t>(p - p0)][Compare::code(a, s, p)];
      for (int64_t p = p0; p < p1; ++p) {
        const std::array<int32_t, 4>& c = n[static_cast<size_t>(p - p0)];
        const double called = static_cast<double>(c[1]) + c[2] + c[3];
        if (called <= 0.0) continue;
        const double same = (static_cast<double>(c[1]) * c[1] + static_cast<double>(c[2]) * c[2] +
                             static_cast<double>(c[3]) * c[3]) /
                            (called * called);
        const double rate = called / static_cast<double>(sample);
        score[static_cast<size_t>(p)] = rate * rate * (1.0 - same);
      }
    }
  }
  std::stable_sort(pos.begin(), pos.end(), [&score](int64_t x, int64_t y) {
    return score[static_cast<size_t>(x)] > score[static_cast<size_t>(y)];
  });
  pos.resize(static_cast<size_t>(kSievePositions));
  return pos;
}

// Row r holds the sieve of animal order[r] (of animal r without an order).
template <class T, class Compare>
std::vector<uint64_t> sieve_rows(const AnimalVectors<T>& v, const std::vector<int64_t>& pos, int64_t words,
                                 int32_t threads, const int32_t* order = nullptr) {
  std::vector<uint64_t> rows;
  rt::reserve_huge(rows, static_cast<size_t>(v.animals * words));
  rows.assign(static_cast<size_t>(v.animals * words), 0);
#pragma omp parallel num_threads(threads) if (threads > 1)
  {
    rt::note_team("identity");
#pragma omp for schedule(static)
    for (int64_t r = 0; r < v.animals; ++r) {
      const int64_t a = order != nullptr ? order[r] : r;
      uint64_t* row = rows.data() + r * words;
      for (size_t q = 0; q < pos.size(); ++q)
        gt::set_plane_code(row, static_cast<int64_t>(q), Compare::code(v, a, pos[q]));
    }
  }
  return rows;
}

// Differences a pair may have on any part of the markers and still pass: a
// pair is written only when compared - matched < (1 - threshold) * compared,
// and compared is at most every position. One more covers rounding.
int64_t sieve_limit(double threshold, int64_t positions) {
  const double limit = (1.0 - threshold) * static_cast<double>(positions) + 1.0;
  if (!(limit < 9.0e18)) return INT64_MAX;  // not a number or no bound
  if (limit < 0.0) return -1;               // threshold above one: nothing passes
  return static_cast<int64_t>(std::floor(limit));
}

// The progress lines go to standard output only, one per interval passed; the
// times they print count the lines, one minute each.
class Progress {
 public:
  explicit Progress(ProgressForm form) : form_(form), last_(rt::wall_time()) {}
  void check(int64_t checked, int64_t pairs) {
    if (form_ == ProgressForm::none) return;
    const double now = rt::wall_time();
    if (now - last_ <= qc_identity_state().progress_interval) return;
    ++reports_;
    last_ = now;
    if (form_ == ProgressForm::seconds) {
      rt::write_line(rt::kStdoutUnit, "   Checked " + rt::fmt("(I0)", checked) + " individuals in " +
                                          rt::fmt("(I0)", 60 * reports_) + " seconds.");
    } else {
      rt::write_line(rt::kStdoutUnit, "   elapsed " + rt::fmt("(I0)", reports_) + " min. " +
                                          rt::fmt("(I0)", checked) + " checked, " + rt::fmt("(I0)", pairs) +
                                          " duplications found.");
    }
  }

 private:
  ProgressForm form_;
  double last_;
  int64_t reports_ = 0;
};

// ---------------------------------------------------------------- block path
//
// Candidate pairs that are exact by construction. Take a pair i, j with c
// genotype positions called in both, x of them unequal, and passing, i.e.
// fl((c - x) / c) > threshold. Let called_i be the positions called in i.
// Since c <= called_i, (c - x) / c <= (called_i - x) / called_i, and
// correctly rounded division keeps that order, so
//     x <= X_i = the largest x with fl((called_i - x) / called_i) > threshold
// (X_i = -1 when none: then no pair with i passes), and likewise x <= X_j.
//
// Cut a set of the genotype positions into B disjoint blocks (which
// positions are left out does not matter: leaving positions out only makes
// agreeing on a block easier). In a block, a genotype of an animal without a
// code 0, 1 or 2 (missing; for one-byte and real genotypes also any other
// called value) is a wildcard. An animal gets keys for block b only when it
// has at most K_i wildcards there: one key for each way of filling its
// wildcards with the three codes (3^w keys); U_i counts the blocks where it
// has more than K_i wildcards and so no key.
//
// Claim: if the pair passes and U_i + U_j + min(X_i, X_j) < B, then i and j
// share a key of some block. Proof: at most x <= min(X_i, X_j) blocks hold a
// position called in both animals with unequal genotypes, U_i blocks have no
// key of i and U_j none of j, so some block b has keys of both and no such
// position. Fill b as z: z = i's code where i has one, else j's code where j
// has one, else code 0. Where both have codes they are equal (a called
// value with a code is called, and the two are unequal nowhere in b), so z
// keeps every code of i and fills i's wildcards with codes, which makes z a
// key of i; the same holds for j. So both have the key z in block b.
//
// Hence grouping the animals by their keys, block by block, finds every
// passing pair with U_i + U_j + min(X_i, X_j) < B among the pairs that share
// a key (hash collisions only add pairs); every other pair that may pass is
// checked directly, and every pair found is compared in full exactly as the
// all-pairs path compares it. The pairs written are therefore the same, with
// the same counts, in the same order (ascending i, then j).
//
// Direct pairs. A poorly called animal (a failed sample called on half of
// the markers, say) has wildcards in nearly every block and so no keys:
// its partners are found by searches (see "poorly called animals" below),
// and where its codes are too few for those to pay, each of its pairs is
// direct. Before its full comparison a direct pair goes through a sieve row
// of the (at most 2,048) markers most likely to differ: the sieve counts
// positions where both animals have a code and the codes differ, which are
// unequal genotypes called in both, so a passing pair has at most
// x <= min(X_i, X_j) of them there, and a pair with more is dropped
// without changing the lines. The bound of a poorly called animal follows
// its own called count, so an unrelated partner is dropped after a few
// hundred sieve positions. The sieve rows of the partners are read tile by
// tile (in falling U order, the order that makes the partners of an animal
// a prefix) against every first animal of a batch that needs them.
//
// Blocks are built from 16-genotype words with enough information (from a
// sample of animals) that unrelated animals almost never share a key. The
// L words of a block lie a fixed part of the genome apart (block b takes
// used words b, b + B, ..., b + (L - 1) B): relatives share long segments
// of the genome, and on a large herd with many half-sibs the words of a
// block within one segment made the keys they share grow faster than the
// herd (at 1,000,000 animals the candidates outgrew what the path may
// hold); words on different chromosomes must each be shared, which
// relatives do far more rarely. Each animal chooses the least K_i in 0..3
// with U_i <= (B - 1 - X_i) / 2, so that two such animals always satisfy
// the claim's condition.
//
// The keys are made group by group of blocks: a group takes L runs of
// consecutive used words (word t of each of its blocks) that fill about
// 128 MB over all animals (but at least two blocks per thread), each thread
// makes the keys of its animals for every block of the group into lists by
// block and by the key's top bits (an animal's words of a run lie close
// together), then the lists of each block and top bits, about 128 K keys
// from all threads, are shared out and searched for keys held more than
// once. Equal keys have equal top bits, so splitting a block's keys this
// way finds the same repeated keys as searching them all at once; it keeps
// the search table of a part in a core's cache at any herd size. Extra
// memory: 12 bytes per animal, the key lists of one group (about 8 bytes
// for each of the 2-3 keys per animal and block: some 250-350 MB whatever
// the herd size), a table of 2 bits per slot and eight slots per key of one
// part for each thread, and the candidate pairs (8 bytes each, at most
// 2^25 + 32 per animal, see the cap below). About 330 MB beside the 2.5 GB
// store at 200,000 animals x 50,000 markers where candidates are few.

struct BlockAnimal {
  int32_t x = -1;  // most unequal genotypes a passing pair with this animal can have; -1: none can pass
  int32_t u = 0;   // blocks where the animal has no key
  int8_t k = 0;    // wildcards allowed in a block
};

int64_t most_mismatches(int64_t called, double threshold) {
  if (called <= 0) return -1;
  const double cd = static_cast<double>(called);
  const auto passes = [&](int64_t x) { return static_cast<double>(called - x) / cd > threshold; };
  if (!passes(0)) return -1;
  const double est = std::floor((1.0 - threshold) * cd);
  int64_t x = !(est > 0.0) ? 0 : est >= cd ? called : static_cast<int64_t>(est);
  while (x > 0 && !passes(x)) --x;
  while (x < called && passes(x + 1)) ++x;
  return x;
}

constexpr uint32_t kLowBits = 0x55555555u;
constexpr int kMaxWildcards = 3;

// Keys: a linear combination of the block's words with odd 64-bit
// multipliers (so filling a wildcard adds a known term), then a bijective
// mix. Unequal blocks may share a key only by a rare collision, which adds a
// pair that the full comparison then rejects.
constexpr int kMaxWordsPerBlock = 16;
constexpr std::array<uint64_t, kMaxWordsPerBlock> kWordMultipliers = [] {
  std::array<uint64_t, kMaxWordsPerBlock> m{};
  uint64_t x = 0x243F6A8885A308D3ull;
  for (auto& v : m) {
    x += 0x9E3779B97F4A7C15ull;
    uint64_t z = x;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    v = (z ^ (z >> 31)) | 1u;
  }
  return m;
}();

inline uint64_t mix64(uint64_t h) {
  h ^= h >> 33;
  h *= 0xFF51AFD7ED558CCDull;
  h ^= h >> 33;
  h *= 0xC4CEB9FE1A85EC53ull;
  h ^= h >> 33;
  return h;
}

struct BlockLayout {
  IdentityBlockPlan plan;
  int64_t words_per_block = 0;   // L
  int64_t blocks_per_group = 0;  // G (the last group may have fewer)
  double agreement = 0.0;        // share of the sample's pairs agreeing on a whole block (chosen L)
  double cost = 0.0;             // estimated work, nanoseconds of one thread
};

// Candidate pairs are held (8 bytes each, twice that while a thread's list
// waits for its next clean-up) until every block is searched. One costs
// 300 ns to 1 us to compare (most differ early in the row and stop there;
// the slower figure on a store far larger than the caches), against about
// 30 ns a pair on the all-pairs path: the path holds up to a tenth of all
// pairs, at most 2^25 + 32 per animal (some 256 MB and 256 bytes per
// animal), and at least 2^22 + 16 per animal.
int64_t candidate_cap(int64_t n_total, double pairs) {
  const QcIdentityState& st = qc_identity_state();
  if (st.max_candidates > 0) return st.max_candidates;
  return std::max<int64_t>(
      (int64_t{1} << 22) + 16 * n_total,
      static_cast<int64_t>(std::min(0.1 * pairs, static_cast<double>((int64_t{1} << 25) + 32 * n_total))));
}

// Shapes the blocks on a sample of the first store's animals.
// Lengths below min_words are not tried (a retry after too many candidates).
template <class T, class Compare>
BlockLayout block_layout(const AnimalVectors<T>& a, int64_t n_total, double pairs, int64_t max_x, double threshold,
                         int32_t threads, int64_t min_words) {
  BlockLayout lay;
  const QcIdentityState& st = qc_identity_state();
  const int64_t nw = Compare::words16(a);
  lay.plan.used.assign(static_cast<size_t>(nw), 0);
  const int64_t s = std::min<int64_t>(a.animals, std::max<int64_t>(st.sample_animals, 2));
  if (nw == 0 || s < 2) return lay;
  std::vector<int64_t> sample(static_cast<size_t>(s));
  for (int64_t q = 0; q < s; ++q) sample[static_cast<size_t>(q)] = q * a.animals / s;
  std::vector<double> info(static_cast<size_t>(nw), 0.0);
  std::vector<int64_t> wild_count(static_cast<size_t>(nw), 0);
  // The sample's words, word by word (each animal read once, in order).
  std::vector<uint32_t> sw(static_cast<size_t>(nw * s));
#pragma omp parallel num_threads(threads) if (threads > 1)
  {
    rt::note_team("identity");
#pragma omp for schedule(static)
    for (int64_t q = 0; q < s; ++q)
      for (int64_t w = 0; w < nw; ++w) {
        int32_t called = 0;
        sw[static_cast<size_t>(w * s + q)] = Compare::word16(a, sample[static_cast<size_t>(q)], w, called);
      }
  }
#pragma omp parallel num_threads(threads) if (threads > 1)
  {
    rt::note_team("identity");
    std::vector<uint32_t> vals(static_cast<size_t>(s));
#pragma omp for schedule(dynamic, 16)
    for (int64_t w = 0; w < nw; ++w) {
      int32_t count[16][4] = {};
      for (int64_t q = 0; q < s; ++q) {
        const uint32_t x = sw[static_cast<size_t>(w * s + q)];
        vals[static_cast<size_t>(q)] = x;
        for (int p = 0; p < 16; ++p) ++count[p][(x >> (2 * p)) & 3u];
      }
      uint32_t used = 0;
      double sum_info = 0.0;
      for (int p = 0; p < 16; ++p) {
        const double c1 = count[p][1], c2 = count[p][2], c3 = count[p][3];
        const double called = c1 + c2 + c3;
        const int kinds = (c1 > 0) + (c2 > 0) + (c3 > 0);
        if (called < 0.5 * static_cast<double>(s) || kinds < 2) continue;
        const double same = (c1 * c1 + c2 * c2 + c3 * c3) / (called * called);
        const double r = called / static_cast<double>(s);
        used |= 3u << (2 * p);
        sum_info += -std::log(1.0 - r * r * (1.0 - same));
      }
      double word_info = sum_info;
      if (used != 0) {
        // Sample animals called on every used position: their share of equal
        // words catches linkage between neighbouring markers.
        int64_t full = 0;
        for (int64_t q = 0; q < s; ++q) {
          const uint32_t x = vals[static_cast<size_t>(q)] & used;
          if ((~(x | (x >> 1)) & kLowBits & used) == 0) vals[static_cast<size_t>(full++)] = x;
        }
        if (full >= 32) {
          std::sort(vals.begin(), vals.begin() + full);
          double agree = 0.0;
          for (int64_t q = 0; q < full;) {
            int64_t e = q;
            while (e < full && vals[static_cast<size_t>(e)] == vals[static_cast<size_t>(q)]) ++e;
            agree += static_cast<double>(e - q) * static_cast<double>(e - q - 1);
            q = e;
          }
          const double fp = static_cast<double>(full) * static_cast<double>(full - 1);
          const double empirical = agree > 0.0 ? -std::log(agree / fp) : std::log(fp / 2.0);
          word_info = std::min(word_info, empirical);
        }
      }
      if (word_info < 0.05) used = 0;
      int64_t wild = 0;
      for (int p = 0; p < 16; ++p)
        if ((used >> (2 * p)) & 1u) wild += count[p][0];
      wild_count[static_cast<size_t>(w)] = wild;
      lay.plan.used[static_cast<size_t>(w)] = used;
      info[static_cast<size_t>(w)] = used != 0 ? word_info : 0.0;
    }
  }
  std::vector<int64_t> words;
  double total = 0.0, wild = 0.0, positions = 0.0;
  for (int64_t w = 0; w < nw; ++w)
    if (lay.plan.used[static_cast<size_t>(w)] != 0) {
      words.push_back(w);
      total += info[static_cast<size_t>(w)];
      wild += static_cast<double>(wild_count[static_cast<size_t>(w)]);
      positions += std::popcount(lay.plan.used[static_cast<size_t>(w)]) / 2;
    }
  const int64_t nu = static_cast<int64_t>(words.size());
  if (nu == 0) return lay;
  const double mean = total / static_cast<double>(nu);
  int64_t len = st.words_per_block;
  if (len <= 0) {
    // Words per block by an estimate of the work: keys made (about 20 ns
    // an animal and block for reading its words and 12 ns a key, the keys
    // counted on the sample) against pairs sharing a key: unrelated animals
    // agreeing on a block by chance, or the share of the sample's pairs
    // found agreeing on whole blocks of L words where that is larger
    // (relatives agree far more often than chance, the more so in herds of
    // few sires). A length is possible when an animal with the sample's
    // rate of wildcards (taken as Poisson) can allow few enough of them to
    // keep its keyless blocks within half the slack.
    const double rate = wild / (positions * static_cast<double>(s));
    // Keys a sample animal makes per block with blocks of l words: it
    // allows the wildcards each animal of the herd will allow (below), and
    // the sample shows how unevenly the missing genotypes fall on animals
    // and markers, which a single rate does not (few animals miss many).
    std::vector<int64_t> sample_x(static_cast<size_t>(s));
    for (int64_t q = 0; q < s; ++q) {
      int64_t called = 0;
      for (int64_t w = 0; w < nw; ++w) {
        const uint32_t x = sw[static_cast<size_t>(w * s + q)];
        called += std::popcount((x | (x >> 1)) & kLowBits);
      }
      sample_x[static_cast<size_t>(q)] = most_mismatches(called, threshold);
    }
    const auto sample_keys = [&](int64_t l) {
      const int64_t b = nu / l;
      double made = 0.0;
#pragma omp parallel num_threads(threads) if (threads > 1) reduction(+ : made)
      {
        rt::note_team("identity");
#pragma omp for schedule(static)
        for (int64_t q = 0; q < s; ++q) {
          const int64_t x = sample_x[static_cast<size_t>(q)];
          if (x < 0) continue;
          int64_t with[kMaxWildcards + 2] = {};
          for (int64_t r = 0; r < b; ++r) {
            int wc = 0;
            for (int64_t t = 0; t < l; ++t) {
              const int64_t w = words[static_cast<size_t>(t * b + r)];
              const uint32_t y = sw[static_cast<size_t>(w * s + q)];
              wc += std::popcount(~(y | (y >> 1)) & kLowBits & lay.plan.used[static_cast<size_t>(w)]);
            }
            ++with[std::min(wc, kMaxWildcards + 1)];
          }
          int64_t over = b - with[0];
          int k = 0;
          while (k < kMaxWildcards && 2 * over > b - 1 - x) over -= with[++k];
          double three = 1.0;
          for (int e = 0; e <= k; ++e, three *= 3.0) made += three * static_cast<double>(with[e]);
        }
      }
      return made / (static_cast<double>(s) * static_cast<double>(b));
    };
    const auto sample_agreement = [&](int64_t l) {
      const int64_t b = nu / l;
      double agree = 0.0, both = 0.0;
#pragma omp parallel num_threads(threads) if (threads > 1) reduction(+ : agree, both)
      {
        rt::note_team("identity");
        std::vector<uint64_t> keys;
#pragma omp for schedule(dynamic, 16)
        for (int64_t r = 0; r < b; ++r) {
          keys.clear();
          for (int64_t q = 0; q < s; ++q) {
            uint64_t h = 0;
            bool full = true;
            for (int64_t t = 0; t < l && full; ++t) {
              const int64_t w = words[static_cast<size_t>(t * b + r)];
              const uint32_t used = lay.plan.used[static_cast<size_t>(w)];
              const uint32_t x = sw[static_cast<size_t>(w * s + q)] & used;
              full = (~(x | (x >> 1)) & kLowBits & used) == 0;
              h += static_cast<uint64_t>(x) * kWordMultipliers[static_cast<size_t>(t)];
            }
            if (full) keys.push_back(mix64(h));
          }
          std::sort(keys.begin(), keys.end());
          const double c = static_cast<double>(keys.size());
          both += 0.5 * c * (c - 1.0);
          for (size_t q0 = 0; q0 < keys.size();) {
            size_t q1 = q0 + 1;
            while (q1 < keys.size() && keys[q1] == keys[q0]) ++q1;
            const double m = static_cast<double>(q1 - q0);
            agree += 0.5 * m * (m - 1.0);
            q0 = q1;
          }
        }
      }
      return both > 0.0 ? agree / both : 0.0;
    };
    // A length whose expected candidates pass what the path may hold would
    // have its work thrown away and be tried again with longer blocks, so
    // it is taken only when no length keeps them within half the cap. The
    // expectation counts a pair once for every block it agrees on (more
    // than the distinct pairs, which leaves room for the sample's error on
    // a few dozen agreements): on a generated herd of 1,000,000 animals with
    // the faults of national data, two words a block expect 94 million
    // where 66 million may be held. Each such pair costs about 500 ns: its
    // share of the full comparisons of the distinct candidates (about 1 us
    // each on a store far larger than the caches) and of listing and
    // sorting them.
    const double cap = 0.5 * static_cast<double>(candidate_cap(n_total, pairs));
    double best = HUGE_VAL, fewest = HUGE_VAL, fewest_cost = 0.0, fewest_agreement = 0.0;
    int64_t fewest_len = 0;
    len = 0;
    for (int64_t l = std::max<int64_t>(min_words, 1); l <= 16; ++l) {
      const int64_t b = nu / l;
      if (b < max_x + 2) break;
      const double lambda = rate * (positions / static_cast<double>(nu)) * static_cast<double>(l);
      const double budget = 0.5 * static_cast<double>(b - 1 - max_x) / static_cast<double>(b);
      double p = std::exp(-lambda), below = 0.0;
      int k = 0;
      for (; k <= kMaxWildcards; ++k) {
        below += p;
        if (1.0 - below <= budget) break;
        p *= lambda / static_cast<double>(k + 1);
      }
      if (k > kMaxWildcards) continue;
      const double key_cost =
          static_cast<double>(n_total) * static_cast<double>(b) * (20.0 + 12.0 * sample_keys(l));
      if (key_cost >= best) continue;
      const double agreement = sample_agreement(l);
      const double chance =
          pairs * static_cast<double>(b) * std::max(std::exp(-static_cast<double>(l) * mean), agreement);
      const double cost = key_cost + chance * 500.0;
      if (st.layout_sees_cap && chance > cap) {
        if (chance < fewest) {
          fewest = chance;
          fewest_len = l;
          fewest_cost = cost;
          fewest_agreement = agreement;
        }
        continue;
      }
      if (cost < best) {
        best = cost;
        len = l;
        lay.agreement = agreement;
      }
    }
    if (len == 0 && fewest_len > 0) {
      best = fewest_cost;
      len = fewest_len;
      lay.agreement = fewest_agreement;
    }
    if (len == 0 && min_words > 1) {
      // A retry: no longer length looked worth it, take the shortest allowed.
      len = std::min<int64_t>(min_words, 16);
      best = 0.0;
    }
    if (len == 0) return lay;
    lay.cost = best;
  }
  len = std::min<int64_t>(len, 16);  // the key multipliers cover 16 words
  const int64_t nb = nu / len;
  if (nb < 1) return lay;
  lay.words_per_block = len;
  // Word t of block b is used word t nb + b: the words of a block lie a
  // part of the genome apart (on different chromosomes as a rule), so that
  // relatives sharing one long segment rarely agree on a whole block. A
  // group of blocks reads L runs of consecutive used words, one per part.
  const int64_t tile_words =
      std::max<int64_t>(2 * threads * len, (int64_t{128} << 20) / (4 * std::max<int64_t>(n_total, 1)));
  lay.blocks_per_group =
      std::clamp<int64_t>(st.blocks_per_group > 0 ? st.blocks_per_group : tile_words / len, 1, nb);
  lay.plan.blocks = nb;
  lay.plan.first.assign(1, 0);
  for (int64_t r = 0; r < nb; ++r) {
    for (int64_t t = 0; t < len; ++t) lay.plan.words.push_back(words[static_cast<size_t>(t * nb + r)]);
    lay.plan.first.push_back(static_cast<int64_t>(lay.plan.words.size()));
  }
  lay.plan.usable = nb >= max_x + 2;
  return lay;
}

// Per animal: called positions, wildcards per block, the chosen K, U and X.
// The called count reads the animal's words in order; the wildcards are
// counted block by block over the words of each block (the animal's row
// stays in cache). The counts go through popcnt where the processor has it.
template <class T, class Compare>
[[gnu::always_inline]] inline void block_animal_body(const AnimalVectors<T>& v, const BlockLayout& lay,
                                                     double threshold, int64_t a, BlockAnimal& r) {
  const int64_t nb = lay.plan.blocks;
  const int64_t nw = Compare::words16(v);
  int64_t called = 0;
  for (int64_t w = 0; w < nw; ++w) {
    int32_t c = 0;
    (void)Compare::word16(v, a, w, c);
    called += c;
  }
  // Blocks by their wildcards (0, 1, 2, 3, more), then the blocks with more
  // than K wildcards for each K.
  int64_t with[kMaxWildcards + 2] = {};
  const int64_t* first = lay.plan.first.data();
  const int64_t* words = lay.plan.words.data();
  const uint32_t* used = lay.plan.used.data();
  for (int64_t b = 0; b < nb; ++b) {
    int wc = 0;
    for (int64_t q = first[b]; q < first[b + 1]; ++q) {
      const int64_t w = words[q];
      const uint32_t x = key_word<Compare>(v, a, w);
      wc += std::popcount(~(x | (x >> 1)) & kLowBits & used[w]);
    }
    ++with[std::min(wc, kMaxWildcards + 1)];
  }
  int64_t over[kMaxWildcards + 1] = {};
  for (int k = kMaxWildcards; k >= 0; --k) over[k] = with[k + 1] + (k < kMaxWildcards ? over[k + 1] : 0);
  const int64_t x = most_mismatches(called, threshold);
  r.x = static_cast<int32_t>(std::min<int64_t>(x, INT32_MAX));
  int k = 0;
  while (k < kMaxWildcards && 2 * over[k] > nb - 1 - x) ++k;
  r.k = static_cast<int8_t>(k);
  r.u = static_cast<int32_t>(over[k]);
}

template <class T, class Compare>
void block_animal_plain(const AnimalVectors<T>& v, const BlockLayout& lay, double threshold, int64_t a,
                        BlockAnimal& r) {
  block_animal_body<T, Compare>(v, lay, threshold, a, r);
}

#if defined(__x86_64__)
template <class T, class Compare>
[[gnu::target("popcnt")]] void block_animal_popcnt(const AnimalVectors<T>& v, const BlockLayout& lay,
                                                   double threshold, int64_t a, BlockAnimal& r) {
  block_animal_body<T, Compare>(v, lay, threshold, a, r);
}
#endif

// The population-count build is this family's build 1; it has no build 2.
inline bool has_popcnt() {
#if defined(__x86_64__)
  static const runtime::CpuBuilds family = runtime::cpu_builds(runtime::kCpuNever, runtime::kCpuPopcnt);
  return family.usable(-1) == 1;
#else
  return false;
#endif
}

template <class T, class Compare>
void block_animals(const AnimalVectors<T>& v, const BlockLayout& lay, double threshold, int32_t threads,
                   BlockAnimal* out) {
  using Fn = void (*)(const AnimalVectors<T>&, const BlockLayout&, double, int64_t, BlockAnimal&);
  Fn fn = &block_animal_plain<T, Compare>;
#if defined(__x86_64__)
  if (has_popcnt()) fn = &block_animal_popcnt<T, Compare>;
#endif
#pragma omp parallel num_threads(threads) if (threads > 1)
  {
    rt::note_team("identity");
#pragma omp for schedule(dynamic, 64)
    for (int64_t a = 0; a < v.animals; ++a) fn(v, lay, threshold, a, out[a]);
  }
}

// Keeps only the keys (bits above id_bits) held more than once, sorted so
// that equal keys are adjacent. The keys come in several parts (one per
// thread that made them). A table of two bits per slot (seen, seen again),
// eight or more slots per key and indexed by the key's top bits below the
// part_bits that all keys of the parts share, finds them
// in two passes: equal keys share a slot, so every key held twice survives,
// with about one other key in eight. The survivors go through a second such
// table indexed by the next key bits, then are sorted and the keys held once
// among them dropped.
void repeated_keys(const std::vector<const rt::UnsetVector<uint64_t>*>& parts, int id_bits, int part_bits,
                   std::vector<uint64_t>& table, std::vector<uint64_t>& e) {
  e.clear();
  size_t n = 0;
  for (const auto* p : parts) n += p->size();
  if (n < 2) return;
  const int bits = std::clamp(static_cast<int>(std::bit_width(n)) + 3, 9, 64 - id_bits - part_bits);
  const int shift = 64 - part_bits - bits;
  const uint64_t low = (uint64_t{1} << bits) - 1;
  table.assign(size_t{2} << (bits - 6), 0);
  // A large herd's table outgrows the caches: the slot of a key a few
  // places ahead is fetched while this one is marked (the marks do not
  // depend on the order of the keys).
  constexpr size_t kAhead = 16;
  for (const auto* p : parts) {
    const uint64_t* d = p->data();
    const size_t n_part = p->size();
    for (size_t q = 0; q < n_part; ++q) {
      if (q + kAhead < n_part) __builtin_prefetch(table.data() + 2 * (((d[q + kAhead] >> shift) & low) >> 6), 1);
      const uint64_t slot = (d[q] >> shift) & low;
      uint64_t* t = table.data() + 2 * (slot >> 6);
      const uint64_t bit = uint64_t{1} << (slot & 63);
      t[1] |= t[0] & bit;
      t[0] |= bit;
    }
  }
  for (const auto* p : parts) {
    const uint64_t* d = p->data();
    const size_t n_part = p->size();
    for (size_t q = 0; q < n_part; ++q) {
      if (q + kAhead < n_part) __builtin_prefetch(table.data() + 2 * (((d[q + kAhead] >> shift) & low) >> 6) + 1);
      const uint64_t slot = (d[q] >> shift) & low;
      if ((table[2 * (slot >> 6) + 1] >> (slot & 63)) & 1u) e.push_back(d[q]);
    }
  }
  // The survivors again through a table indexed by the key bits below
  // those (where the id leaves room): few keys held once get through both.
  const int bits2 = std::min(static_cast<int>(std::bit_width(e.size())) + 3, 64 - id_bits - part_bits - bits);
  if (bits2 >= 9 && e.size() > 64) {
    const uint64_t low2 = (uint64_t{1} << bits2) - 1;
    const int shift2 = shift - bits2;
    table.assign(size_t{2} << (bits2 - 6), 0);
    for (const uint64_t k : e) {
      const uint64_t slot = (k >> shift2) & low2;
      uint64_t* t = table.data() + 2 * (slot >> 6);
      const uint64_t bit = uint64_t{1} << (slot & 63);
      t[1] |= t[0] & bit;
      t[0] |= bit;
    }
    size_t kept2 = 0;
    for (const uint64_t k : e) {
      const uint64_t slot = (k >> shift2) & low2;
      if ((table[2 * (slot >> 6) + 1] >> (slot & 63)) & 1u) e[kept2++] = k;
    }
    e.resize(kept2);
  }
  std::sort(e.begin(), e.end());
  // Drop keys held once that shared a slot with another key.
  const uint64_t id_mask = (uint64_t{1} << id_bits) - 1;
  size_t kept = 0;
  for (size_t s0 = 0; s0 < e.size();) {
    size_t s1 = s0 + 1;
    while (s1 < e.size() && (e[s1] & ~id_mask) == (e[s0] & ~id_mask)) ++s1;
    if (s1 - s0 > 1)
      for (size_t q = s0; q < s1; ++q) e[kept++] = e[q];
    s0 = s1;
  }
  e.resize(kept);
}

void sort_unique(std::vector<uint64_t>& v) {
  std::sort(v.begin(), v.end());
  v.erase(std::unique(v.begin(), v.end()), v.end());
}

// ------------------------------------------------ poorly called animals
//
// A poorly called animal (a failed sample called on half of the markers,
// say) has wildcards in nearly every block and so no keys; without more,
// each of its pairs would be compared directly, a share of all pairs that
// grows with the herd. Its partners are found by a search instead.
//
// Claim: take an animal i with X_i >= 0 and ANY X_i + 1 of the blocks. If
// a pair i, j passes, it has x <= min(X_i, X_j) <= X_i unequal genotypes
// called in both, so at most x of the chosen blocks hold one and some
// chosen block b holds none: at every position of b, i has no code, or j
// has no code, or their codes are equal ("compatible on b"; a called value
// without a code counts as no code, which only lets more animals through).
// So the animals compatible with i on each of its X_i + 1 chosen blocks
// include every passing partner of i. X_i is at most the bound of a fully
// called row and the layout has at least that bound plus two blocks, so
// every animal can choose its blocks.
//
// Which animals search: a pair that the keys cannot vouch for
// (U_i + U_j + min(X_i, X_j) >= B) has a poorly called side, one with
// 2 U > B - 1 - X: were both at most that, U_i + U_j <= B - 1 - (X_i +
// X_j) / 2 <= B - 1 - min(X_i, X_j). A poorly called animal takes the
// X + 1 blocks where its search looks cheapest (each of its wildcards
// among the positions a descent takes before its ranges get small triples
// the ranges below it; the fewer codes it has in a block, the more
// animals agree with it there by chance; ties by the wildcards of the
// whole block, then by block number) and searches them, unless those
// blocks hold so few of its codes that chance partners would cost more
// than comparing it with every animal: then it keeps its direct pairs. A
// pair is direct only when neither side searches.
//
// The search: for each block the other store's animals are sorted by the
// codes of the block's first two words (a 64-bit prefix read from the top
// bits down, two bits a position, no code first), only as far as ranges
// of more than kQueryLeaf animals, so the sorted array is a trie whose
// nodes are ranges. A search descends it with an explicit stack: where the
// searching animal has code v it keeps the animals with code v or none,
// where it has none it keeps all four; a range of at most kQueryLeaf
// animals is tested whole (prefix, then the block's further words) with
// masks (four or eight animals a step where the processor has AVX2 or
// AVX-512). The descent branches only where the data have animals: a
// search visits some tens to a few hundred ranges, a number that grows far
// slower than the herd. On a large herd each searched store's arrays take
// the prefix positions in an order of their own, fixed per block from the
// store's sample before sorting (positions that keep few animals
// compatible first, so that ranges get small within few levels, each
// wildcard above that depth multiplying the ranges less often); the
// searching animal's prefix is put in the same order. Compatibility holds
// position by position, so the animals found are the same in any order.
// A large array keeps an index of where each value of its first positions
// starts, so the top levels of a descent read their ranges there instead
// of searching arrays of up to the whole herd (the same ranges). The
// blocks are sorted group by group of consecutive blocks (an animal's
// words of a group lie close together) within a memory budget, each
// block's array once for all the searches on it; the arrays of a large
// herd are written past the caches, which they exceed. Every pair found is
// compared in full like any candidate (few are: the blocks are chosen so
// that few animals agree with the searching one by chance).
constexpr int64_t kQueryLeaf = 512;
constexpr int64_t kQueryBytes = int64_t{256} << 20;  // sorted arrays of one group

// One block's sorted animals of one store: prefixes, the codes of the
// block's third word (where it has one) and the animals' indexes in that
// store, side by side (the search reads the prefixes).
struct QueryArray {
  rt::UnsetVector<uint64_t> key;
  rt::UnsetVector<uint32_t> tail;
  rt::UnsetVector<int32_t> id;
  // Where the animals of each value of the first `depth` positions start
  // (4^depth + 1 entries; none when depth is 0): the top levels of every
  // descent read their ranges here instead of searching arrays of up to
  // the whole herd.
  std::vector<int32_t> index;
  int depth = 0;
};
struct QueryRecord {
  uint64_t key;
  uint32_t tail;
  int32_t id;
};

// No position where both have a code and the codes differ.
inline bool codes_compatible(uint64_t x, uint64_t y) {
  const uint64_t d = x ^ y;
  return ((d | (d >> 1)) & (x | (x >> 1)) & (y | (y >> 1)) & gt::kEven64) == 0;
}

// The codes of the first two words of block b (unused positions 00), the
// first word in the top half.
template <class Compare, class V>
uint64_t block_prefix(const V& v, int64_t a, const IdentityBlockPlan& plan, int64_t b) {
  const int64_t q0 = plan.first[static_cast<size_t>(b)], q1 = plan.first[static_cast<size_t>(b) + 1];
  uint64_t k = 0;
  for (int64_t t = 0; t < 2; ++t) {
    k <<= 32;
    if (q0 + t < q1) {
      const int64_t w = plan.words[static_cast<size_t>(q0 + t)];
      k |= key_word<Compare>(v, a, w) & plan.used[static_cast<size_t>(w)];
    }
  }
  return k;
}

// Positions of the index over a sorted array of n animals: 8 (a 256 KB
// index) once the arrays are large enough that their first two digits are
// sorted anyway, 4 (1 KB) for middling ones, none for small herds.
int query_index_depth(int64_t n) {
  const int forced = qc_identity_state().query_index_positions;
  if (forced >= 0) return forced;
  if (n >= 256 * kQueryLeaf) return 8;
  return n > kQueryLeaf ? 4 : 0;
}

// A thread's room for sorting: as many records as the arrays hold, and a
// buffer of a range's entries.
struct SortScratch {
  rt::UnsetVector<QueryRecord> records;
  rt::UnsetVector<uint64_t> key;
  rt::UnsetVector<uint32_t> tail;
  rt::UnsetVector<int32_t> id;
};

// Copies n values to `to`, past the caches where the processor and the
// alignment allow it (16 bytes a store; the rest as plain stores).
template <class V>
void write_past_caches(const V* from, V* to, int64_t n) {
  int64_t q = 0;
#if defined(__x86_64__)
  constexpr int64_t kPer = 16 / sizeof(V);
  if ((reinterpret_cast<uintptr_t>(to) & 15u) == 0 && (reinterpret_cast<uintptr_t>(from) & 15u) == 0) {
    for (; q + kPer <= n; q += kPer)
      _mm_stream_si128(reinterpret_cast<__m128i*>(to + q),
                       _mm_load_si128(reinterpret_cast<const __m128i*>(from + q)));
    _mm_sfence();
  }
#endif
  for (; q < n; ++q) to[q] = from[q];
}

// Moves the entries [0, n) of the arrays (their indexes: 0 .. n - 1) to
// the scratch, by the top byte of their keys, whose counts are given; for
// large arrays through a line of four entries a byte value, written whole
// past the caches.
void scatter_fresh(const uint64_t* key, const uint32_t* tail, int64_t n, const std::array<int64_t, 257>& at,
                   QueryRecord* sc) {
  std::array<int64_t, 256> put{};
  for (int d = 0; d < 256; ++d) put[static_cast<size_t>(d)] = at[static_cast<size_t>(d)];
  const auto rec = [&](int64_t q) {
    return QueryRecord{key[q], tail != nullptr ? tail[q] : 0u, static_cast<int32_t>(q)};
  };
#if defined(__x86_64__)
  static_assert(sizeof(QueryRecord) == 16);
  if (n >= qc_identity_state().query_stream_entries && (reinterpret_cast<uintptr_t>(sc) & 15u) == 0) {
    struct alignas(64) Line {
      QueryRecord r[4];
    };
    std::vector<Line> line(256);
    // Entry p of the scratch is entry slot(p) of its cache line.
    const auto slot = [&](int64_t p) { return static_cast<int>((reinterpret_cast<uintptr_t>(sc + p) >> 4) & 3u); };
    for (int64_t q = 0; q < n; ++q) {
      const size_t d = static_cast<size_t>(key[q] >> 56);
      const int64_t p = put[d]++;
      const int k = slot(p);
      line[d].r[k] = rec(q);
      if (k < 3) continue;
      const int64_t first = p - 3;  // entry of the line's first slot
      if (first >= at[d]) {
        for (int j = 0; j < 4; ++j)
          _mm_stream_si128(reinterpret_cast<__m128i*>(sc + first + j),
                           _mm_load_si128(reinterpret_cast<const __m128i*>(&line[d].r[j])));
      } else {
        for (int64_t j = at[d]; j <= p; ++j) sc[j] = line[d].r[j - first];
      }
    }
    // Lines the byte values did not fill.
    for (size_t d = 0; d < 256; ++d) {
      const int64_t end = put[d];
      if (end == at[d] || slot(end) == 0) continue;
      const int64_t first = std::max(at[d], end - slot(end));
      for (int64_t j = first; j < end; ++j) sc[j] = line[d].r[slot(j)];
    }
    _mm_sfence();
    return;
  }
#endif
  for (int64_t q = 0; q < n; ++q) sc[put[static_cast<size_t>(key[q] >> 56)]++] = rec(q);
}

// Orders the entries by key as far as the search needs: a range of at most
// kQueryLeaf entries sharing their top bits is left in any order, except
// that the first e.depth positions are always sorted (the index needs
// them). Most significant digit first, 8 bits a pass, each pass moving a
// range between the arrays and the scratch (as large as the arrays) so
// that no pass copies back; then builds the index. The entries come with
// keys and tails set (their indexes are their places) and with the counts
// of their keys' top bytes.
void sort_query_array(QueryArray& e, int64_t n, bool tails, const std::array<int64_t, 256>& top_counts,
                      SortScratch& scratch) {
  struct Range {
    int64_t lo, hi;
    int shift;
    bool in_scratch;  // the range's entries are in scratch[lo, hi), not in the arrays
  };
  uint64_t* key = e.key.data();
  uint32_t* tail = tails ? e.tail.data() : nullptr;
  int32_t* id = e.id.data();
  if (static_cast<int64_t>(scratch.records.size()) < n) scratch.records.resize(static_cast<size_t>(n));
  QueryRecord* sc = scratch.records.data();
  const auto set = [&](int64_t q, const QueryRecord& x) {
    key[q] = x.key;
    if (tails) tail[q] = x.tail;
    id[q] = x.id;
  };
  // Passes at shifts of at least `whole` sort every range of two or more.
  const int whole = 64 - 8 * ((e.depth + 3) / 4);
  const auto wanted = [&](int64_t m, int shift) {
    return shift >= 0 && (m > kQueryLeaf || (shift >= whole && m > 1));
  };
  std::array<int64_t, 257> at{};
  std::vector<Range> todo;
  if (!wanted(n, 56)) {
    std::iota(id, id + n, 0);
  } else {
    for (int d = 0; d < 256; ++d)
      at[static_cast<size_t>(d) + 1] = at[static_cast<size_t>(d)] + top_counts[static_cast<size_t>(d)];
    scatter_fresh(key, tail, n, at, sc);
    for (int d = 0; d < 256; ++d)
      if (at[d + 1] > at[d]) todo.push_back(Range{at[d], at[d + 1], 48, true});
  }
  // The index's counts: of more than four positions from the second
  // pass's counts (every entry lies in one of its ranges), of fewer from
  // the first byte's.
  const int top = 64 - 2 * e.depth;
  e.index.clear();
  if (e.depth > 0) e.index.assign((size_t{1} << (2 * e.depth)) + 1, 0);
  const bool index_from_passes = e.depth > 4 && wanted(n, 56);
  // Ranges of the second pass of a large array (of 16 entries up to
  // kPassLocal; from one entry where tests lower the streaming size) are
  // ordered in a buffer.
  constexpr int64_t kPassLocal = int64_t{1} << 14;
  const int64_t stream = qc_identity_state().query_stream_entries;
  const int64_t pass_stream = n >= stream ? std::min<int64_t>(16, stream) : kPassLocal + 1;
  if (pass_stream <= kPassLocal && scratch.key.size() < static_cast<size_t>(kPassLocal)) {
    scratch.key.resize(static_cast<size_t>(kPassLocal));
    scratch.tail.resize(static_cast<size_t>(kPassLocal));
    scratch.id.resize(static_cast<size_t>(kPassLocal));
  }
  uint64_t* local_key = scratch.key.data();
  uint32_t* local_tail = scratch.tail.data();
  int32_t* local_id = scratch.id.data();
  std::array<int64_t, 256> put{};
  while (!todo.empty()) {
    const Range r = todo.back();
    todo.pop_back();
    const int64_t m = r.hi - r.lo;
    const bool count = index_from_passes && r.shift == 48;
    if (!wanted(m, r.shift)) {
      if (count)
        for (int64_t q = r.lo; q < r.hi; ++q) ++e.index[static_cast<size_t>(sc[q].key >> top) + 1];
      if (r.in_scratch)
        for (int64_t q = r.lo; q < r.hi; ++q) set(q, sc[q]);
      continue;
    }
    at.fill(0);
    const auto digit = [&](uint64_t k) { return static_cast<size_t>((k >> r.shift) & 255u); };
    if (r.in_scratch) {
      for (int64_t q = r.lo; q < r.hi; ++q) ++at[digit(sc[q].key) + 1];
    } else {
      for (int64_t q = r.lo; q < r.hi; ++q) ++at[digit(key[q]) + 1];
    }
    if (count) {
      const uint64_t high = (sc[r.lo].key >> 56) << 8;  // the range's first byte
      for (uint64_t d = 0; d < 256; ++d)
        e.index[static_cast<size_t>(((high | d) >> (16 - 2 * e.depth)) + 1)] += static_cast<int32_t>(at[d + 1]);
    }
    for (int d = 0; d < 256; ++d) at[d + 1] += at[d];
    for (int d = 0; d < 256; ++d) put[static_cast<size_t>(d)] = r.lo + at[static_cast<size_t>(d)];
    if (r.in_scratch && m <= kPassLocal && m >= pass_stream) {
      // Ordered in cache, then written past it: the arrays' lines are not
      // read first.
      for (int64_t q = r.lo; q < r.hi; ++q) {
        const int64_t to = put[digit(sc[q].key)]++ - r.lo;
        local_key[to] = sc[q].key;
        local_tail[to] = sc[q].tail;
        local_id[to] = sc[q].id;
      }
      write_past_caches(local_key, key + r.lo, m);
      if (tails) write_past_caches(local_tail, tail + r.lo, m);
      write_past_caches(local_id, id + r.lo, m);
    } else if (r.in_scratch) {
      for (int64_t q = r.lo; q < r.hi; ++q) set(put[digit(sc[q].key)]++, sc[q]);
    } else {
      for (int64_t q = r.lo; q < r.hi; ++q)
        sc[put[digit(key[q])]++] = QueryRecord{key[q], tails ? tail[q] : 0u, id[q]};
    }
    for (int d = 0; d < 256; ++d)
      if (at[d + 1] > at[d]) todo.push_back(Range{r.lo + at[d], r.lo + at[d + 1], r.shift - 8, !r.in_scratch});
  }
  if (e.depth == 0) return;
  if (!index_from_passes) {
    if (wanted(n, 56) && e.depth <= 4) {
      for (size_t b = 0; b < 256; ++b) e.index[(b >> (8 - 2 * e.depth)) + 1] += static_cast<int32_t>(top_counts[b]);
    } else {
      for (int64_t q = 0; q < n; ++q) ++e.index[static_cast<size_t>(key[q] >> top) + 1];
    }
  }
  for (size_t c = 1; c < e.index.size(); ++c) e.index[c] += e.index[c - 1];
}

// Writes the indexes q < n whose key is compatible with kp (ascending) to
// out; returns how many. Four or eight keys a step where the processor has AVX2 or AVX-512.
inline int64_t scan_compatible_from(const uint64_t* key, int64_t q, int64_t n, uint64_t kp, int32_t* out) {
  int64_t cnt = 0;
  for (; q < n; ++q) {
    out[cnt] = static_cast<int32_t>(q);
    cnt += codes_compatible(kp, key[q]);
  }
  return cnt;
}
inline int64_t scan_compatible_plain(const uint64_t* key, int64_t n, uint64_t kp, int32_t* out) {
  return scan_compatible_from(key, 0, n, kp, out);
}

#if defined(__x86_64__)
// The wide builds' step: the mask of the kKeys keys from key that are
// compatible with kp (bit i for key i); kc marks the positions where kp has
// a code.
struct ScanAvx2 {
  static constexpr int64_t kKeys = 4;
  [[gnu::target("avx2")]] static inline unsigned compatible(const uint64_t* key, uint64_t kp, uint64_t kc) {
    const __m256i vp = _mm256_set1_epi64x(static_cast<long long>(kp));
    const __m256i vc = _mm256_set1_epi64x(static_cast<long long>(kc));
    const __m256i y = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(key));
    const __m256i d = _mm256_xor_si256(y, vp);
    const __m256i bad = _mm256_and_si256(
        _mm256_and_si256(_mm256_or_si256(d, _mm256_srli_epi64(d, 1)), _mm256_or_si256(y, _mm256_srli_epi64(y, 1))),
        vc);
    return static_cast<unsigned>(
        _mm256_movemask_pd(_mm256_castsi256_pd(_mm256_cmpeq_epi64(bad, _mm256_setzero_si256()))));
  }
};
struct ScanAvx512 {
  static constexpr int64_t kKeys = 8;
  [[gnu::target("avx512f")]] static inline unsigned compatible(const uint64_t* key, uint64_t kp, uint64_t kc) {
    const __m512i vp = _mm512_set1_epi64(static_cast<long long>(kp));
    const __m512i vc = _mm512_set1_epi64(static_cast<long long>(kc));
    const __m512i y = _mm512_loadu_si512(key);
    const __m512i d = _mm512_xor_si512(y, vp);
    const __m512i bad = _mm512_and_si512(_mm512_and_si512(_mm512_or_si512(d, _mm512_maskz_srli_epi64(0xFF, d, 1)),
                                                          _mm512_or_si512(y, _mm512_maskz_srli_epi64(0xFF, y, 1))),
                                         vc);
    return static_cast<unsigned>(_mm512_testn_epi64_mask(bad, bad));
  }
};

// The scan of a wide build, kKeys keys a step, the rest one by one.
template <class Build>
[[gnu::always_inline]] inline int64_t scan_compatible_wide(const uint64_t* key, int64_t n, uint64_t kp,
                                                           int32_t* out) {
  const uint64_t kc = (kp | (kp >> 1)) & gt::kEven64;
  int64_t cnt = 0, q = 0;
  for (; q + Build::kKeys <= n; q += Build::kKeys) {
    unsigned m = Build::compatible(key + q, kp, kc);
    while (m != 0) {
      out[cnt++] = static_cast<int32_t>(q + std::countr_zero(m));
      m &= m - 1;
    }
  }
  return cnt + scan_compatible_from(key, q, n, kp, out + cnt);
}
[[gnu::target("avx2")]] int64_t scan_compatible_avx2(const uint64_t* key, int64_t n, uint64_t kp, int32_t* out) {
  return scan_compatible_wide<ScanAvx2>(key, n, kp, out);
}
[[gnu::target("avx512f")]] int64_t scan_compatible_avx512(const uint64_t* key, int64_t n, uint64_t kp,
                                                          int32_t* out) {
  return scan_compatible_wide<ScanAvx512>(key, n, kp, out);
}

// The AVX-512 build is this family's build 2, the AVX2 build its build 1.
int scan_build() {
  static const runtime::CpuBuilds family = runtime::cpu_builds(runtime::kCpuAvx512f, runtime::kCpuAvx2);
  return family.usable(-1);
}
#endif

using ScanFn = int64_t (*)(const uint64_t*, int64_t, uint64_t, int32_t*);
inline ScanFn scan_compatible() {
#if defined(__x86_64__)
  if (scan_build() == 2) return &scan_compatible_avx512;
  if (scan_build() == 1) return &scan_compatible_avx2;
#endif
  return &scan_compatible_plain;
}

struct QueryNode {
  int64_t lo, hi;
  int level;  // positions of the prefix already decided
};

// Calls emit(index) for every entry whose prefix is compatible with kp on
// the used positions (used64: both bits of each); returns the ranges
// visited.
template <class Emit>
int64_t search_keys(const QueryArray& e, int64_t n, uint64_t kp, uint64_t used64, std::vector<QueryNode>& stack,
                    Emit&& emit) {
  const uint64_t* key = e.key.data();
  const int32_t* index = e.index.data();
  int64_t visits = 0;
  const ScanFn scan = scan_compatible();
  std::array<int32_t, kQueryLeaf> hit;
  stack.clear();
  if (n > 0) stack.push_back(QueryNode{0, n, 0});
  while (!stack.empty()) {
    const QueryNode nd = stack.back();
    stack.pop_back();
    ++visits;
    int level = nd.level;
    while (level < 32 && ((used64 >> (62 - 2 * level)) & 3u) == 0) ++level;
    if (nd.hi - nd.lo <= kQueryLeaf || level == 32) {
      for (int64_t c0 = nd.lo; c0 < nd.hi; c0 += kQueryLeaf) {
        const int64_t found = scan(key + c0, std::min(kQueryLeaf, nd.hi - c0), kp, hit.data());
        for (int64_t h = 0; h < found; ++h) emit(c0 + hit[static_cast<size_t>(h)]);
      }
      continue;
    }
    const int s = 62 - 2 * level;
    // First entry of [lo, hi) whose code here is at least c: the codes
    // ascend within a node.
    const auto first_at_least = [&](int64_t lo, int64_t hi, uint64_t c) {
      while (lo < hi) {
        const int64_t mid = lo + (hi - lo) / 2;
        if (((key[mid] >> s) & 3u) < c) {
          lo = mid + 1;
        } else {
          hi = mid;
        }
      }
      return lo;
    };
    // Above the index's depth a node's entries are exactly those of its
    // prefix, whose children start where the index says.
    const bool indexed = level < e.depth;
    const uint64_t pre = !indexed || level == 0 ? 0 : key[nd.lo] >> (64 - 2 * level);
    const int below = 2 * (e.depth - level - 1);
    const auto start_of = [&](uint64_t c) { return int64_t{index[((pre << 2) | c) << below]}; };
    const auto bound = [&](int64_t lo, uint64_t c) { return indexed ? start_of(c) : first_at_least(lo, nd.hi, c); };
    // The no-code child is small: found by galloping from the start.
    int64_t b1 = nd.lo;
    if (indexed) {
      b1 = start_of(1);
    } else {
      int64_t step = 1, hi = nd.lo;
      while (true) {
        hi = std::min(nd.hi, b1 + step);
        if (hi == b1 || ((key[hi - 1] >> s) & 3u) != 0) break;
        b1 = hi;
        step *= 2;
      }
      b1 = first_at_least(b1, hi, 1);
    }
    if (b1 > nd.lo) stack.push_back(QueryNode{nd.lo, b1, level + 1});
    const uint64_t v = (kp >> s) & 3u;
    if (v != 0) {
      const int64_t from = v == 1 ? b1 : bound(b1, v);
      const int64_t to = v == 3 ? nd.hi : bound(from, v + 1);
      if (to > from) stack.push_back(QueryNode{from, to, level + 1});
    } else {
      const int64_t b2 = bound(b1, 2), b3 = bound(b2, 3);
      if (b2 > b1) stack.push_back(QueryNode{b1, b2, level + 1});
      if (b3 > b2) stack.push_back(QueryNode{b2, b3, level + 1});
      if (nd.hi > b3) stack.push_back(QueryNode{b3, nd.hi, level + 1});
    }
  }
  return visits;
}

// The order in which the sorted arrays take the 32 positions of a block's
// prefix: slot k (the trie's level k, bits 63 - 2k and 62 - 2k of the
// ordered prefix) holds position src[k] = 16 t + p, genotype p of the
// block's word t (bits 2p and 2p + 1 of that word). In the words' own
// order slot k holds word k / 16, genotype 15 - k % 16.
struct PrefixOrder {
  std::array<uint8_t, 32> src;
};
constexpr PrefixOrder kWordsOrder = [] {
  PrefixOrder o{};
  for (int k = 0; k < 32; ++k) o.src[static_cast<size_t>(k)] = static_cast<uint8_t>(16 * (k / 16) + 15 - k % 16);
  return o;
}();

// Bit shift of position 16 t + p in the prefix as block_prefix makes it.
constexpr int prefix_shift(int src) { return (src < 16 ? 32 : 0) + 2 * (src % 16); }

// The slots of an order fall in three runs (0-7, 8-15, 16-31), each
// holding its positions in the words' order, so that three bit extractions
// make the ordered prefix where the processor has them.
constexpr std::array<int, 4> kOrderRuns = {0, 8, 16, 32};

#if defined(__x86_64__)
[[gnu::target("bmi2")]] inline uint64_t ordered_by_extraction(uint64_t k, const std::array<uint64_t, 3>& run) {
  return (_pext_u64(k, run[0]) << 48) | (_pext_u64(k, run[1]) << 32) | _pext_u64(k, run[2]);
}
// The bit extraction build is this family's build 1; it has no build 2.
int extraction_build() {
  static const runtime::CpuBuilds family = runtime::cpu_builds(runtime::kCpuNever, runtime::kCpuBmi2);
  return family.usable(-1);
}
#endif

// Puts the positions of a prefix (as block_prefix makes it) into an order:
// by bit extractions, or else one table a byte (four positions).
struct PrefixMap {
  std::array<std::array<uint64_t, 256>, 8> part;
  std::array<uint64_t, 3> run{};  // the prefix bits of each run's positions
  bool extract = false;
  explicit PrefixMap(const PrefixOrder& o) {
    std::array<int, 32> to{};  // shift in the ordered prefix of each position
    for (int k = 0; k < 32; ++k) to[o.src[static_cast<size_t>(k)]] = 62 - 2 * k;
    for (int g = 0; g < 3; ++g)
      for (int k = kOrderRuns[static_cast<size_t>(g)]; k < kOrderRuns[static_cast<size_t>(g) + 1]; ++k)
        run[static_cast<size_t>(g)] |= uint64_t{3} << prefix_shift(o.src[static_cast<size_t>(k)]);
#if defined(__x86_64__)
    extract = extraction_build() == 1;
#endif
    for (int j = 0; j < 8; ++j)
      for (uint32_t x = 0; x < 256; ++x) {
        uint64_t y = 0;
        for (int i = 0; i < 4; ++i) {
          const int sh = 8 * j + 2 * i;  // shift in the prefix
          const int src = sh >= 32 ? (sh - 32) / 2 : 16 + sh / 2;
          y |= static_cast<uint64_t>((x >> (2 * i)) & 3u) << to[static_cast<size_t>(src)];
        }
        part[static_cast<size_t>(j)][x] = y;
      }
  }
  uint64_t operator()(uint64_t k) const {
#if defined(__x86_64__)
    if (extract) return ordered_by_extraction(k, run);
#endif
    uint64_t y = 0;
    for (int j = 0; j < 8; ++j) y |= part[static_cast<size_t>(j)][(k >> (8 * j)) & 255u];
    return y;
  }
};

// Whether the arrays of a searched store of n animals take the prefix
// positions in the order below: on large herds, where a descent takes
// many positions before its ranges get small.
bool orders_prefix(int64_t n) {
  const int32_t forced = qc_identity_state().query_prefix_order;
  if (forced >= 0) return forced > 0;
  return n >= 256 * kQueryLeaf;
}

// The order of block b's prefix positions for a searched store whose
// sample code shares are `share`: the positions that keep the fewest
// animals compatible with a searching animal that has a code there come
// first (the expected share of code v or none, v drawn as the sample's
// codes fall), so that the ranges of a descent get small in few levels and
// the no-code ranges that every level adds beside a code's range stay
// small; positions rarely called (many no codes) come late. Unused
// positions last; ties in the words' order.
PrefixOrder prefix_order(const IdentityBlockPlan& plan, int64_t b, const float* share) {
  const int64_t q0 = plan.first[static_cast<size_t>(b)], q1 = plan.first[static_cast<size_t>(b) + 1];
  std::array<double, 32> kept{};
  for (int src = 0; src < 32; ++src) {
    const int64_t t = src / 16, p = src % 16;
    kept[static_cast<size_t>(src)] = 2.0;
    if (q0 + t >= q1) continue;
    const int64_t w = plan.words[static_cast<size_t>(q0 + t)];
    if (((plan.used[static_cast<size_t>(w)] >> (2 * p)) & 3u) == 0) continue;
    const float* f = share + 4 * (16 * w + p);
    const double f0 = f[0], called = static_cast<double>(f[1]) + f[2] + f[3];
    double k = 1.0;
    if (called > 0.0) {
      k = 0.0;
      for (int c = 1; c < 4; ++c) k += static_cast<double>(f[c]) * (static_cast<double>(f[c]) + f0);
      k /= called;
    }
    kept[static_cast<size_t>(src)] = k;
  }
  PrefixOrder o = kWordsOrder;
  std::stable_sort(o.src.begin(), o.src.end(), [&](uint8_t x, uint8_t y) { return kept[x] < kept[y]; });
  // Within each run the words' order (slot 16 t + 15 - p of position 16 t + p).
  const auto words_slot = [](uint8_t src) { return 16 * (src / 16) + 15 - src % 16; };
  for (int g = 0; g < 3; ++g)
    std::sort(o.src.begin() + kOrderRuns[static_cast<size_t>(g)],
              o.src.begin() + kOrderRuns[static_cast<size_t>(g) + 1],
              [&](uint8_t x, uint8_t y) { return words_slot(x) < words_slot(y); });
  return o;
}

// The animals that search and their blocks: block b's searches are those
// of animals who[start[b]] .. who[start[b + 1] - 1] (ids 0 .. ntot - 1, the
// second store's after the first's), in ascending id.
struct PoorQueries {
  std::vector<int64_t> start;
  std::vector<int32_t> who;
  std::vector<uint8_t> searches;  // per id
  int64_t animals = 0;            // animals that search
  int64_t direct = 0;             // poorly called animals that keep their direct pairs
  // Per searched store (0: the one the first store's animals search, 1:
  // the first store, searched by the second's in mode D), the order of
  // each block's prefix positions (empty: as they lie in the words).
  std::vector<PrefixOrder> order[2];
};

// Both bits of every used position of block b's first two words.
inline uint64_t block_used64(const IdentityBlockPlan& plan, int64_t b) {
  const int64_t q0 = plan.first[static_cast<size_t>(b)], q1 = plan.first[static_cast<size_t>(b) + 1];
  uint64_t u = 0;
  for (int64_t t = 0; t < 2; ++t) {
    u <<= 32;
    if (q0 + t < q1) u |= plan.used[static_cast<size_t>(plan.words[static_cast<size_t>(q0 + t)])];
  }
  return u;
}

// Positions a descent through n sorted animals takes before its ranges
// hold kQueryLeaf animals or fewer (about 2.5 kinds of code a position).
inline int64_t depth_of(int64_t n) {
  const double d = std::ceil(std::log(static_cast<double>(std::max<int64_t>(n, 1)) / kQueryLeaf) / std::log(2.5));
  return std::clamp<int64_t>(static_cast<int64_t>(d), 1, 32);
}

// The share of each code at each genotype position (16 w + p; entry
// 4 (16 w + p) + code) among a sample of a store's animals.
template <class T, class Compare>
std::vector<float> code_shares(const AnimalVectors<T>& v, int32_t threads) {
  const int64_t nw = Compare::words16(v);
  const int64_t s = std::min<int64_t>(v.animals, 512);
  std::vector<float> out(static_cast<size_t>(64 * nw), 0.0f);
  if (s == 0) return out;
#pragma omp parallel num_threads(threads) if (threads > 1)
  {
    rt::note_team("identity");
#pragma omp for schedule(static)
    for (int64_t w = 0; w < nw; ++w) {
      int32_t n[64] = {};
      for (int64_t q = 0; q < s; ++q) {
        const uint32_t x = key_word<Compare>(v, q * v.animals / s, w);
        for (int p = 0; p < 16; ++p) ++n[4 * p + ((x >> (2 * p)) & 3u)];
      }
      for (int e = 0; e < 64; ++e)
        out[static_cast<size_t>(64 * w + e)] = static_cast<float>(n[e]) / static_cast<float>(s);
    }
  }
  return out;
}

template <class T, class Compare>
PoorQueries choose_query_blocks(const AnimalVectors<T>& a, const AnimalVectors<T>& b, bool within, int64_t ntot,
                                const BlockLayout& lay, const std::vector<BlockAnimal>& animals, int32_t threads) {
  PoorQueries pq;
  const IdentityBlockPlan& plan = lay.plan;
  const int64_t B = plan.blocks, na = a.animals, nb = b.animals;
  pq.searches.assign(static_cast<size_t>(ntot), 0);
  std::vector<int32_t> poor;
  for (int64_t id = 0; id < ntot; ++id) {
    const BlockAnimal& an = animals[static_cast<size_t>(id)];
    if (an.x >= 0 && 2 * static_cast<int64_t>(an.u) > B - 1 - an.x) poor.push_back(static_cast<int32_t>(id));
  }
  const int64_t np = static_cast<int64_t>(poor.size());
  std::vector<std::vector<int32_t>> chosen(static_cast<size_t>(np));
  std::vector<float> shares_a, shares_b;
  if (np > 0) {
    shares_a = code_shares<T, Compare>(a, threads);
    shares_b = within ? shares_a : code_shares<T, Compare>(b, threads);
    for (int st = 0; st < (within ? 1 : 2); ++st) {
      if (!orders_prefix(st == 0 && !within ? nb : na)) continue;
      pq.order[st].resize(static_cast<size_t>(B));
      for (int64_t r = 0; r < B; ++r)
        pq.order[st][static_cast<size_t>(r)] = prefix_order(plan, r, (st == 0 ? shares_b : shares_a).data());
    }
  }
#pragma omp parallel num_threads(threads) if (threads > 1 && np > 1)
  {
    rt::note_team("identity");
    std::vector<std::pair<double, std::array<int64_t, 2>>> order(static_cast<size_t>(B));
    std::vector<double> cost(static_cast<size_t>(B));
#pragma omp for schedule(dynamic, 1)
    for (int64_t k = 0; k < np; ++k) {
      const int64_t id = poor[static_cast<size_t>(k)];
      const AnimalVectors<T>& v = id < na ? a : b;
      const int64_t av = id < na ? id : id - na;
      const bool to_first = !within && id >= na;  // searches the first store
      const double partners = static_cast<double>(to_first ? na : within ? na : nb);
      const float* share = (to_first ? shares_a : shares_b).data();
      const int64_t depth = depth_of(to_first ? na : within ? na : nb);
      const std::vector<PrefixOrder>& orders = pq.order[to_first ? 1 : 0];
      for (int64_t r = 0; r < B; ++r) {
        // Estimated nanoseconds of the search: ranges visited (each
        // wildcard above the depth where ranges get small triples the
        // branches below it), animals tested in those small ranges,
        // animals agreeing on the prefix (the block's further words are
        // tested for each) and on the whole block (a full comparison each).
        double mass = partners, visits = 0.0, branches = 1.0, scanned = -1.0, on_prefix = 0.0;
        int64_t wild = 0, seen = 0;
        const int64_t f0 = plan.first[static_cast<size_t>(r)], f1 = plan.first[static_cast<size_t>(r) + 1];
        const auto take = [&](int64_t w, uint32_t used, uint32_t x, int pos, bool in_prefix) {
          if (((used >> (2 * pos)) & 3u) == 0) return;
          const uint32_t c = (x >> (2 * pos)) & 3u;
          wild += c == 0;
          if (in_prefix && seen < depth) {
            if (c == 0) branches *= 3.0;
            visits += branches;
          }
          if (c != 0) {
            const float* f = share + 4 * (16 * w + pos);
            mass *= static_cast<double>(f[c]) + static_cast<double>(f[0]);
          }
          if (in_prefix && ++seen == depth) scanned = mass;
        };
        // The prefix in the order its array takes it, then the further words.
        const PrefixOrder& o = orders.empty() ? kWordsOrder : orders[static_cast<size_t>(r)];
        uint32_t xs[2] = {0, 0}, us[2] = {0, 0};
        int64_t ws[2] = {0, 0};
        for (int64_t t = 0; t < 2 && f0 + t < f1; ++t) {
          ws[t] = plan.words[static_cast<size_t>(f0 + t)];
          us[t] = plan.used[static_cast<size_t>(ws[t])];
          xs[t] = key_word<Compare>(v, av, ws[t]) & us[t];
        }
        for (int k = 0; k < 32; ++k) {
          const int src = o.src[static_cast<size_t>(k)], t = src / 16;
          take(ws[t], us[t], xs[t], src % 16, true);
        }
        on_prefix = mass;
        for (int64_t q = f0 + 2; q < f1; ++q) {
          const int64_t w = plan.words[static_cast<size_t>(q)];
          const uint32_t used = plan.used[static_cast<size_t>(w)];
          const uint32_t x = key_word<Compare>(v, av, w) & used;
          for (int pos = 15; pos >= 0; --pos) take(w, used, x, pos, false);
        }
        if (scanned < 0.0) scanned = on_prefix;
        const double c = 100.0 * visits + 1.5 * scanned + (f1 - f0 > 2 ? 3.0 * on_prefix : 0.0) + 250.0 * mass;
        cost[static_cast<size_t>(r)] = c;
        order[static_cast<size_t>(r)] = {c, {wild, r}};
      }
      const int64_t need = static_cast<int64_t>(animals[static_cast<size_t>(id)].x) + 1;
      if (need > B) continue;  // not enough blocks: direct pairs
      std::nth_element(order.begin(), order.begin() + (need - 1), order.end());
      // A direct pair costs about 35 ns.
      double total = 0.0;
      std::vector<int32_t>& mine = chosen[static_cast<size_t>(k)];
      for (int64_t q = 0; q < need; ++q) {
        const int64_t r = order[static_cast<size_t>(q)].second[1];
        total += cost[static_cast<size_t>(r)];
        mine.push_back(static_cast<int32_t>(r));
      }
      if (total > 35.0 * partners) mine.clear();
    }
  }
  pq.start.assign(static_cast<size_t>(B + 1), 0);
  for (int64_t k = 0; k < np; ++k) {
    if (chosen[static_cast<size_t>(k)].empty()) {
      ++pq.direct;
      continue;
    }
    ++pq.animals;
    pq.searches[static_cast<size_t>(poor[static_cast<size_t>(k)])] = 1;
    for (const int32_t r : chosen[static_cast<size_t>(k)]) ++pq.start[static_cast<size_t>(r) + 1];
  }
  for (int64_t r = 0; r < B; ++r) pq.start[static_cast<size_t>(r) + 1] += pq.start[static_cast<size_t>(r)];
  pq.who.resize(static_cast<size_t>(pq.start.back()));
  std::vector<int64_t> at(pq.start.begin(), pq.start.end() - 1);
  for (int64_t k = 0; k < np; ++k)
    for (const int32_t r : chosen[static_cast<size_t>(k)])
      pq.who[static_cast<size_t>(at[static_cast<size_t>(r)]++)] = poor[static_cast<size_t>(k)];
  return pq;
}

// The first three words of each block of a group and their used masks
// (0: the block has no such word).
struct GroupWords {
  int64_t word[3];
  uint32_t used[3];
};

// The prefixes (put into order by `order`, their top bytes counted) and
// tails of the animals q0 .. q1 - 1 for one block.
template <class Compare, class V, class Order>
[[gnu::always_inline]] inline void fill_tile_with(const V& v, int64_t q0, int64_t q1, const GroupWords& gw,
                                                  bool tails, const Order& order, uint64_t* tile_key,
                                                  uint32_t* tile_tail, std::array<int64_t, 256>& counts) {
  for (int64_t q = q0; q < q1; ++q) {
    uint64_t k = 0;
    for (int t = 0; t < 2; ++t)
      k = (k << 32) | (gw.used[t] != 0 ? key_word<Compare>(v, q, gw.word[t]) & gw.used[t] : 0u);
    const uint64_t key = order(k);
    tile_key[q - q0] = key;
    ++counts[key >> 56];
    tile_tail[q - q0] = tails ? key_word<Compare>(v, q, gw.word[2]) & gw.used[2] : 0u;
  }
}
// In `map`'s order where there is one.
template <class Compare, class V>
void fill_tile(const V& v, int64_t q0, int64_t q1, const GroupWords& gw, bool tails, const PrefixMap* map,
               uint64_t* tile_key, uint32_t* tile_tail, std::array<int64_t, 256>& counts) {
  const auto order = [map](uint64_t k) { return map != nullptr ? (*map)(k) : k; };
  fill_tile_with<Compare>(v, q0, q1, gw, tails, order, tile_key, tile_tail, counts);
}
#if defined(__x86_64__)
// The same, the order made by bit extractions inline.
struct OrderByExtraction {
  const PrefixMap* map;
  [[gnu::target("bmi2")]] uint64_t operator()(uint64_t k) const { return ordered_by_extraction(k, map->run); }
};
template <class Compare, class V>
[[gnu::target("bmi2")]] void fill_tile_extracted(const V& v, int64_t q0, int64_t q1, const GroupWords& gw,
                                                 bool tails, const PrefixMap& map, uint64_t* tile_key,
                                                 uint32_t* tile_tail, std::array<int64_t, 256>& counts) {
  fill_tile_with<Compare>(v, q0, q1, gw, tails, OrderByExtraction{&map}, tile_key, tile_tail, counts);
}
#endif

// Every pair (first-store index << 32 | second-store index) that a search
// finds and the keys do not vouch for, sorted and unique.
template <class T, class Compare, class Covered>
std::vector<uint64_t> search_poor_animals(const AnimalVectors<T>& a, const AnimalVectors<T>& b, bool within,
                                          const BlockLayout& lay, const std::vector<BlockAnimal>& animals,
                                          const PoorQueries& pq, int32_t threads, Covered covered) {
  QcIdentityState& st = qc_identity_state();
  const IdentityBlockPlan& plan = lay.plan;
  const int64_t B = plan.blocks, na = a.animals, nb = b.animals;
  const bool tails = lay.words_per_block > 2;
  // Store 0 is searched by the first store's animals (within one store by
  // all), store 1 by the second store's.
  bool need[2] = {false, false};
  for (const int32_t id : pq.who) need[within || id < na ? 0 : 1] = true;
  const AnimalVectors<T>* target[2] = {within ? &a : &b, &a};
  const int64_t tn[2] = {within ? na : nb, na};
  const int64_t tbase[2] = {within ? 0 : na, 0};  // id of a target's animal 0
  int64_t per_block = 0;
  for (int s = 0; s < 2; ++s)
    if (need[s]) per_block += tn[s] * static_cast<int64_t>(sizeof(uint64_t) + sizeof(int32_t) + (tails ? 4 : 0));
  std::vector<std::vector<uint64_t>> found(static_cast<size_t>(threads));
  if (per_block == 0) return {};
  const int64_t gq = std::clamp<int64_t>(kQueryBytes / per_block, 1, B);
  std::vector<QueryArray> entries(static_cast<size_t>(2 * gq));
  const int64_t left_out = st.left_out_query_block;
  std::atomic<int64_t> visits{0}, hits{0};
  std::vector<GroupWords> group_words;
  // The prefix tables of each block of a group and searched store, where
  // the store's arrays take the positions in an order of their own.
  std::vector<std::unique_ptr<PrefixMap>> maps(static_cast<size_t>(2 * gq));
  std::vector<SortScratch> scratches(static_cast<size_t>(threads));
  for (int64_t g0 = 0; g0 < B; g0 += gq) {
    const int64_t gb = std::min(gq, B - g0);
    const int64_t k0 = pq.start[static_cast<size_t>(g0)], k1 = pq.start[static_cast<size_t>(g0 + gb)];
    if (k0 == k1) continue;
    group_words.resize(static_cast<size_t>(gb));
    for (int64_t r = 0; r < gb; ++r) {
      const int64_t f0 = plan.first[static_cast<size_t>(g0 + r)], f1 = plan.first[static_cast<size_t>(g0 + r) + 1];
      GroupWords& gw = group_words[static_cast<size_t>(r)];
      for (int64_t t = 0; t < 3; ++t) {
        gw.word[t] = f0 + t < f1 ? plan.words[static_cast<size_t>(f0 + t)] : 0;
        gw.used[t] = f0 + t < f1 ? plan.used[static_cast<size_t>(gw.word[t])] : 0u;
      }
    }
    for (int s = 0; s < 2; ++s)
      if (need[s])
        for (int64_t r = 0; r < gb; ++r) {
          entries[static_cast<size_t>(s * gq + r)].key.resize(static_cast<size_t>(tn[s]));
          entries[static_cast<size_t>(s * gq + r)].id.resize(static_cast<size_t>(tn[s]));
          if (tails) entries[static_cast<size_t>(s * gq + r)].tail.resize(static_cast<size_t>(tn[s]));
          entries[static_cast<size_t>(s * gq + r)].depth = query_index_depth(tn[s]);
          auto& m = maps[static_cast<size_t>(s * gq + r)];
          if (pq.order[s].empty()) {
            m.reset();
          } else if (m) {
            *m = PrefixMap(pq.order[s][static_cast<size_t>(g0 + r)]);
          } else {
            m = std::make_unique<PrefixMap>(pq.order[s][static_cast<size_t>(g0 + r)]);
          }
        }
    // Counts of the keys' top bytes, block by block (entry s gb + r).
    std::vector<std::array<int64_t, 256>> top(static_cast<size_t>(2 * gb));
#pragma omp parallel num_threads(threads) if (threads > 1)
    {
      rt::note_team("identity");
      std::vector<std::array<int64_t, 256>> my_top(static_cast<size_t>(2 * gb));
      for (int s = 0; s < 2; ++s) {
        if (!need[s]) continue;
        const AnimalVectors<T>& v = *target[s];
        // Tiles of animals: their words of the group stay in cache while
        // each block's entries of the tile are written in one run.
        constexpr int64_t kFillTile = 256;
        const bool stream = tn[s] >= st.query_stream_entries;
        alignas(64) std::array<uint64_t, kFillTile> tile_key;
        alignas(64) std::array<uint32_t, kFillTile> tile_tail;
#pragma omp for schedule(dynamic, 1) nowait
        for (int64_t q0 = 0; q0 < tn[s]; q0 += kFillTile) {
          const int64_t q1 = std::min(tn[s], q0 + kFillTile);
          for (int64_t r = 0; r < gb; ++r) {
            QueryArray& e = entries[static_cast<size_t>(s * gq + r)];
            const GroupWords& gw = group_words[static_cast<size_t>(r)];
            const PrefixMap* map = maps[static_cast<size_t>(s * gq + r)].get();
            std::array<int64_t, 256>& counts = my_top[static_cast<size_t>(s * gb + r)];
            // The sort of a large array reads it long after: written past
            // the caches from the tile's buffers; a small one in place.
            uint64_t* to_key = stream ? tile_key.data() : e.key.data() + q0;
            uint32_t* to_tail = stream || !tails ? tile_tail.data() : e.tail.data() + q0;
#if defined(__x86_64__)
            if (map != nullptr && map->extract) {
              fill_tile_extracted<Compare>(v, q0, q1, gw, tails, *map, to_key, to_tail, counts);
            } else {
              fill_tile<Compare>(v, q0, q1, gw, tails, map, to_key, to_tail, counts);
            }
#else
            fill_tile<Compare>(v, q0, q1, gw, tails, map, to_key, to_tail, counts);
#endif
            if (stream) {
              write_past_caches(tile_key.data(), e.key.data() + q0, q1 - q0);
              if (tails) write_past_caches(tile_tail.data(), e.tail.data() + q0, q1 - q0);
            }
          }
        }
      }
#pragma omp critical(identity_query_top)
      for (size_t c = 0; c < my_top.size(); ++c)
        for (size_t d = 0; d < 256; ++d) top[c][d] += my_top[c][d];
#pragma omp barrier
      SortScratch& scratch = scratches[static_cast<size_t>(omp_get_thread_num())];
#pragma omp for schedule(dynamic, 1)
      for (int64_t item = 0; item < 2 * gb; ++item) {
        const int s = static_cast<int>(item / gb);
        if (!need[s]) continue;
        sort_query_array(entries[static_cast<size_t>(s * gq + item % gb)], tn[s], tails,
                         top[static_cast<size_t>(item)], scratch);
      }
      std::vector<QueryNode> stack;
      std::vector<uint64_t>& mine = found[static_cast<size_t>(omp_get_thread_num())];
      int64_t my_visits = 0, my_hits = 0;
      std::array<uint32_t, kMaxWordsPerBlock> rest{};
#pragma omp for schedule(dynamic, 16)
      for (int64_t k = k0; k < k1; ++k) {
        // The block of search k: the last whose first search is at most k.
        const int64_t blk =
            std::upper_bound(pq.start.begin() + g0, pq.start.begin() + g0 + gb + 1, k) - pq.start.begin() - 1;
        if (blk == left_out) continue;
        const int64_t p = pq.who[static_cast<size_t>(k)];
        const int s = within || p < na ? 0 : 1;
        const AnimalVectors<T>& vp = p < na ? a : b;
        const int64_t pv = p < na ? p : p - na;
        const AnimalVectors<T>& vt = *target[s];
        const int64_t f0 = plan.first[static_cast<size_t>(blk)];
        const int64_t nw = plan.first[static_cast<size_t>(blk) + 1] - f0;
        for (int64_t t = 2; t < nw; ++t) {
          const int64_t w = plan.words[static_cast<size_t>(f0 + t)];
          rest[static_cast<size_t>(t)] = key_word<Compare>(vp, pv, w) & plan.used[static_cast<size_t>(w)];
        }
        const PrefixMap* map = maps[static_cast<size_t>(s * gq + (blk - g0))].get();
        const uint64_t used64 = map != nullptr ? (*map)(block_used64(plan, blk)) : block_used64(plan, blk);
        const uint64_t raw = block_prefix<Compare>(vp, pv, plan, blk);
        const uint64_t kp = map != nullptr ? (*map)(raw) : raw;
        const BlockAnimal& ap = animals[static_cast<size_t>(p)];
        const QueryArray& e = entries[static_cast<size_t>(s * gq + (blk - g0))];
        my_visits += search_keys(e, tn[s], kp, used64, stack, [&](int64_t at) {
          // The third word lies beside the prefix: most chance agreements
          // end there, before the animal's own figures are looked up.
          if (nw > 2 && !codes_compatible(rest[2], e.tail[static_cast<size_t>(at)])) return;
          const int32_t q = e.id[static_cast<size_t>(at)];
          const int64_t qid = tbase[s] + q;
          if (qid == p) return;
          const BlockAnimal& aq = animals[static_cast<size_t>(qid)];
          if (aq.x < 0 || covered(ap, aq)) return;
          for (int64_t t = 3; t < nw; ++t) {
            const int64_t w = plan.words[static_cast<size_t>(f0 + t)];
            if (!codes_compatible(rest[static_cast<size_t>(t)],
                                  key_word<Compare>(vt, q, w) & plan.used[static_cast<size_t>(w)]))
              return;
          }
          ++my_hits;
          uint64_t i = static_cast<uint64_t>(p < na ? p : q), j = static_cast<uint64_t>(p < na ? q : p - na);
          if (within && i > j) std::swap(i, j);
          mine.push_back((i << 32) | j);
        });
      }
      visits.fetch_add(my_visits, std::memory_order_relaxed);
      hits.fetch_add(my_hits, std::memory_order_relaxed);
    }
  }
  std::vector<uint64_t> out;
  for (auto& f : found) {
    out.insert(out.end(), f.begin(), f.end());
    std::vector<uint64_t>().swap(f);
  }
  sort_unique(out);
  st.last_query_visits = visits.load();
  st.last_query_hits = hits.load();
  return out;
}

template <class T, class Compare>
struct BlockRun {
  const AnimalVectors<T>& a;
  const AnimalVectors<T>& b;
  bool within;
  double threshold;
  int32_t threads;
  Compare compare;
};

// One try of the block path with blocks of at least min_words words; false
// (nothing written) when it gives up: blocks not possible, or more candidate
// pairs than it may hold (then over_cap is set). words: the length tried.
template <class T, class Compare>
bool block_path_once(const AnimalVectors<T>& a, const AnimalVectors<T>& b, bool within, double threshold,
                     int32_t threads, Compare compare, Progress& progress, int64_t& npairs, int32_t unit,
                     bool& write_failed, int64_t min_words, bool& over_cap, int64_t& words) {
  over_cap = false;
  words = 0;
  QcIdentityState& st = qc_identity_state();
  const int64_t na = a.animals, nb = b.animals;
  const int64_t ntot = within ? na : na + nb;
  const double pairs = within ? 0.5 * static_cast<double>(na) * static_cast<double>(na - 1)
                              : static_cast<double>(na) * static_cast<double>(nb);
  if (st.method == IdentityMethod::all_pairs) return false;
  if (st.method == IdentityMethod::automatic && pairs < 5.0e7) return false;
  if (ntot >= (int64_t{1} << 31)) return false;
  // Within one store the keys are made once, from the first store: the
  // second must be the same.
  if (within && !(a.data == b.data && a.animals == b.animals && a.animal_stride == b.animal_stride &&
                  a.element_stride == b.element_stride))
    return false;
  const double clock0 = rt::wall_time();
  const int64_t positions = 16 * Compare::words16(a);
  const int64_t max_x = most_mismatches(positions, threshold);
  const BlockLayout lay = block_layout<T, Compare>(a, ntot, pairs, max_x, threshold, threads, min_words);
  const int64_t B = lay.plan.blocks;
  words = lay.words_per_block;
  if (!lay.plan.usable) {
    st.last_fallback = "no partition into enough blocks";
    return false;
  }
  // The all-pairs path costs about 30 ns a pair (most fall at its sieve).
  if (st.method == IdentityMethod::automatic && lay.cost > 30.0 * pairs) {
    st.last_fallback = "blocks estimated slower than all pairs";
    return false;
  }

  std::vector<BlockAnimal> animals(static_cast<size_t>(ntot));
  block_animals<T, Compare>(a, lay, threshold, threads, animals.data());
  if (!within) block_animals<T, Compare>(b, lay, threshold, threads, animals.data() + na);
  const BlockAnimal* oth = within ? animals.data() : animals.data() + na;
  const int64_t n_oth = within ? na : nb;
  const auto covered = [&](const BlockAnimal& p, const BlockAnimal& q) {
    return static_cast<int64_t>(p.u) + q.u + std::min(p.x, q.x) < B;
  };

  // Poorly called animals that search for their partners (below); a pair
  // is direct only when neither side searches.
  const PoorQueries pq = choose_query_blocks<T, Compare>(a, b, within, ntot, lay, animals, threads);
  const uint8_t* searches_oth = pq.searches.data() + (within ? 0 : na);
  // Pairs the blocks cannot vouch for: the other store's animals by falling
  // U, those that search last, so that those that may pair directly with
  // animal i form a prefix.
  std::vector<int32_t> by_u(static_cast<size_t>(n_oth));
  std::iota(by_u.begin(), by_u.end(), 0);
  const auto direct_u = [&](int32_t q) { return searches_oth[q] ? INT32_MIN : oth[q].u; };
  std::stable_sort(by_u.begin(), by_u.end(), [&](int32_t p, int32_t q) { return direct_u(p) > direct_u(q); });
  std::vector<int32_t> u_desc(static_cast<size_t>(n_oth));
  for (int64_t q = 0; q < n_oth; ++q) u_desc[static_cast<size_t>(q)] = direct_u(by_u[static_cast<size_t>(q)]);
  const auto direct_prefix = [&](int64_t i) -> int64_t {
    const BlockAnimal& p = animals[static_cast<size_t>(i)];
    if (p.x < 0 || pq.searches[static_cast<size_t>(i)]) return 0;
    const int64_t need = B - p.u - p.x;  // a direct partner has U >= need
    return std::upper_bound(u_desc.begin(), u_desc.end(), need, [](int64_t v, int32_t e) { return v > e; }) -
           u_desc.begin();
  };
  const int64_t cap = candidate_cap(ntot, pairs);
  // Direct pairs go through a sieve with a bound of their own (below): about
  // 35 ns each against the all-pairs path's 30.
  double direct_bound = 0.0;
  {
    for (int64_t i = 0; i < na; ++i) direct_bound += static_cast<double>(direct_prefix(i));
    if (st.method == IdentityMethod::automatic && 35.0 * direct_bound > 30.0 * pairs) {
      st.last_fallback = "too many pairs to compare directly";
      return false;
    }
  }

  const double clock1 = rt::wall_time();
  // Candidates, group by group of blocks.
  const int64_t L = lay.words_per_block;
  const int id_bits = std::max(1, static_cast<int>(std::bit_width(static_cast<uint64_t>(ntot))));
  const uint64_t id_mask = (uint64_t{1} << id_bits) - 1;
  std::vector<std::vector<uint64_t>> found(static_cast<size_t>(threads));
  // Pairs the threads hold after their last clean-ups (sorted, unique):
  // past the cap the path gives up at once.
  std::atomic<int64_t> held{0};
  std::vector<size_t> kept_after(static_cast<size_t>(threads), 0);
  std::atomic<bool> give_up{false}, key_run_too_long{false};
  // A block's keys are split by their top part_bits into parts of about
  // 128 K keys (about 2.5 keys per animal and block), so that the table that
  // finds the repeated keys of a part stays in a core's cache whatever the
  // herd size; the parts of all blocks of a group are shared out among the
  // threads.
  const int part_bits =
      std::min<int>(8, static_cast<int>(std::bit_width(static_cast<uint64_t>(ntot) * 5 / 2 /
                                                       static_cast<uint64_t>(std::max<int64_t>(st.part_keys, 1)))));
  const int64_t nparts = int64_t{1} << part_bits;
  // Keys per thread, block of a group and part, kept from group to group.
  std::vector<std::vector<rt::UnsetVector<uint64_t>>> bucket(
      static_cast<size_t>(threads),
      std::vector<rt::UnsetVector<uint64_t>>(static_cast<size_t>(lay.blocks_per_group * nparts)));
  const int64_t left_out = st.left_out_block;
  std::vector<int64_t> gword;
  std::vector<uint32_t> gused;
  std::atomic<int64_t> key_count{0}, survivor_count{0};
  std::atomic<double> make_cpu{0.0}, search_cpu{0.0};
  int64_t longest_run = 0;
  const auto add_seconds = [](std::atomic<double>& sum, double s) {
    double cur = sum.load(std::memory_order_relaxed);
    while (!sum.compare_exchange_weak(cur, cur + s, std::memory_order_relaxed)) {
    }
  };
  for (int64_t g0 = 0; g0 < B && !give_up.load(); g0 += lay.blocks_per_group) {
    progress.check(0, npairs);
    const int64_t gb = std::min(lay.blocks_per_group, B - g0);
    // Word t of block r of the group, listed block by block.
    gword.resize(static_cast<size_t>(gb * L));
    gused.resize(static_cast<size_t>(gb * L));
    for (int64_t r = 0; r < gb; ++r)
      for (int64_t t = 0; t < L; ++t) {
        const int64_t w = lay.plan.words[static_cast<size_t>(lay.plan.first[static_cast<size_t>(g0 + r)] + t)];
        gword[static_cast<size_t>(r * L + t)] = w;
        gused[static_cast<size_t>(r * L + t)] = lay.plan.used[static_cast<size_t>(w)];
      }
    for (auto& per_thread : bucket)
      for (auto& k : per_thread) k.clear();
    // The group reads L runs of words of each animal (word t of its blocks).
    std::vector<std::pair<int64_t, int64_t>> spans(static_cast<size_t>(L));
    for (int64_t t = 0; t < L; ++t) {
      int64_t lo = INT64_MAX, hi = -1;
      for (int64_t r = 0; r < gb; ++r) {
        lo = std::min(lo, gword[static_cast<size_t>(r * L + t)]);
        hi = std::max(hi, gword[static_cast<size_t>(r * L + t)]);
      }
      spans[static_cast<size_t>(t)] = {lo, hi};
    }
#pragma omp parallel num_threads(threads) if (threads > 1)
    {
      rt::note_team("identity");
      const int tid = omp_get_thread_num();
      double cpu_at = rt::thread_cpu_time();
      std::vector<rt::UnsetVector<uint64_t>>& mine_keys = bucket[static_cast<size_t>(tid)];
      // Keys written through a fill count per list; a full list grows (unset).
      std::vector<size_t> fill(static_cast<size_t>(gb * nparts), 0);
      // Each animal's keys for every block of the group: the animal's words of
      // the group lie close together.
#pragma omp for schedule(dynamic, 256) nowait
      for (int64_t id = 0; id < ntot; ++id) {
        if constexpr (std::is_same_v<Compare, Packed32>) {
          // The group's words of an animal a few places ahead, into cache.
          const int64_t ahead = id + 4;
          if (ahead < ntot) {
            const AnimalVectors<T>& va = ahead < na ? a : b;
            if (va.element_stride == 1) {
              const T* row = va.at(ahead < na ? ahead : ahead - na);
              for (const auto& [lo, hi] : spans) {
                for (int64_t w = lo; w <= hi; w += 16) __builtin_prefetch(row + w);
                __builtin_prefetch(row + hi);
              }
            }
          }
        }
        const BlockAnimal& an = animals[static_cast<size_t>(id)];
        if (an.x < 0) continue;
        const bool first = id < na;
        const AnimalVectors<T>& v = first ? a : b;
        const int64_t av = first ? id : id - na;
        const uint64_t tag = static_cast<uint64_t>(id);
        for (int64_t r = 0; r < gb; ++r) {
          if (g0 + r == left_out) continue;
          int nwild = 0;
          uint64_t base = 0;
          uint64_t step[kMaxWildcards];  // what code 1 at each wildcard adds
          for (int64_t t = 0; t < L; ++t) {
            const uint32_t used = gused[static_cast<size_t>(r * L + t)];
            const uint32_t x = key_word<Compare>(v, av, gword[static_cast<size_t>(r * L + t)]) & used;
            const uint64_t mul = kWordMultipliers[static_cast<size_t>(t)];
            base += static_cast<uint64_t>(x) * mul;
            uint32_t wild = ~(x | (x >> 1)) & kLowBits & used;
            while (wild != 0) {
              if (nwild >= an.k) {
                nwild = kMaxWildcards + 1;
                break;
              }
              step[nwild++] = (uint64_t{1} << std::countr_zero(wild)) * mul;
              wild &= wild - 1;
            }
            if (nwild > an.k) break;
          }
          if (nwild > an.k) continue;
          rt::UnsetVector<uint64_t>* lists = mine_keys.data() + r * nparts;
          size_t* at = fill.data() + r * nparts;
          const auto put = [&](uint64_t h) {
            const uint64_t key = (mix64(h) & ~id_mask) | tag;
            const size_t part = part_bits > 0 ? static_cast<size_t>(key >> (64 - part_bits)) : 0;
            rt::UnsetVector<uint64_t>& list = lists[part];
            if (at[part] == list.size()) list.resize(std::max({list.capacity(), 2 * list.size(), size_t{512}}));
            list.data()[at[part]++] = key;
          };
          if (nwild == 0) {
            put(base);
          } else if (nwild == 1) {
            for (uint64_t c0 = 1; c0 <= 3; ++c0) put(base + c0 * step[0]);
          } else if (nwild == 2) {
            for (uint64_t c0 = 1; c0 <= 3; ++c0)
              for (uint64_t c1 = 1; c1 <= 3; ++c1) put(base + c0 * step[0] + c1 * step[1]);
          } else {
            for (uint64_t c0 = 1; c0 <= 3; ++c0)
              for (uint64_t c1 = 1; c1 <= 3; ++c1)
                for (uint64_t c2 = 1; c2 <= 3; ++c2) put(base + c0 * step[0] + c1 * step[1] + c2 * step[2]);
          }
        }
      }
      for (int64_t q = 0; q < gb * nparts; ++q)
        mine_keys[static_cast<size_t>(q)].resize(fill[static_cast<size_t>(q)]);
      {
        const double now = rt::thread_cpu_time();
        add_seconds(make_cpu, now - cpu_at);
        cpu_at = now;
      }
#pragma omp barrier
      std::vector<uint64_t>& mine = found[static_cast<size_t>(tid)];
      size_t dedup_at = std::max<size_t>(size_t{1} << 20, 2 * mine.size());
      size_t kept = kept_after[static_cast<size_t>(tid)];  // this thread's pairs after its last clean-up
      std::vector<uint64_t> keys, table;
      std::vector<const rt::UnsetVector<uint64_t>*> parts(static_cast<size_t>(threads));
      int64_t longest = 0;
#pragma omp for schedule(dynamic, 1)
      for (int64_t q = 0; q < gb * nparts; ++q) {
        if (give_up.load(std::memory_order_relaxed)) continue;
        if (g0 + q / nparts == left_out) continue;
        for (int t = 0; t < threads; ++t)
          parts[static_cast<size_t>(t)] = &bucket[static_cast<size_t>(t)][static_cast<size_t>(q)];
        repeated_keys(parts, id_bits, part_bits, table, keys);
        {
          int64_t made = 0;
          for (const auto* q : parts) made += static_cast<int64_t>(q->size());
          key_count.fetch_add(made, std::memory_order_relaxed);
          survivor_count.fetch_add(static_cast<int64_t>(keys.size()), std::memory_order_relaxed);
        }
        for (size_t s0 = 0; s0 < keys.size() && !give_up.load(std::memory_order_relaxed);) {
          size_t s1 = s0 + 1;
          while (s1 < keys.size() && (keys[s1] & ~id_mask) == (keys[s0] & ~id_mask)) ++s1;
          if (s1 - s0 > 1) {
            longest = std::max(longest, static_cast<int64_t>(s1 - s0));
            // Ids ascend within a run: first-store animals come first.
            size_t split = s0;
            if (!within)
              while (split < s1 && static_cast<int64_t>(keys[split] & id_mask) < na) ++split;
            const double run_pairs = within ? 0.5 * static_cast<double>(s1 - s0) * static_cast<double>(s1 - s0 - 1)
                                            : static_cast<double>(split - s0) * static_cast<double>(s1 - split);
            if (run_pairs > static_cast<double>(cap)) {
              key_run_too_long.store(true);
              give_up.store(true);
              break;
            }
            for (size_t p = s0; p < (within ? s1 : split); ++p) {
              const int64_t i = static_cast<int64_t>(keys[p] & id_mask);
              for (size_t q = within ? p + 1 : split; q < s1; ++q) {
                const int64_t j = static_cast<int64_t>(keys[q] & id_mask);
                if (j == i) continue;
                if (!covered(animals[static_cast<size_t>(i)], animals[static_cast<size_t>(j)])) continue;
                mine.push_back((static_cast<uint64_t>(i) << 32) | static_cast<uint64_t>(within ? j : j - na));
              }
            }
            if (mine.size() >= dedup_at) {
              sort_unique(mine);
              held.fetch_add(static_cast<int64_t>(mine.size()) - static_cast<int64_t>(kept));
              kept = mine.size();
              dedup_at = std::max<size_t>(size_t{1} << 20, 2 * mine.size());
              if (held.load() > cap) give_up.store(true);
            }
          }
          s0 = s1;
        }
      }
      add_seconds(search_cpu, rt::thread_cpu_time() - cpu_at);
#pragma omp critical(identity_longest_run)
      longest_run = std::max(longest_run, longest);
      kept_after[static_cast<size_t>(tid)] = kept;
    }
    int64_t total = 0;
    for (auto& f : found) total += static_cast<int64_t>(f.size());
    if (total > cap) {
      total = 0;
      for (int t = 0; t < threads; ++t) {
        sort_unique(found[static_cast<size_t>(t)]);
        kept_after[static_cast<size_t>(t)] = found[static_cast<size_t>(t)].size();
        total += static_cast<int64_t>(found[static_cast<size_t>(t)].size());
      }
      held.store(total);
    }
    if (total > cap) give_up.store(true);
  }
  bucket.clear();
  st.last_key_cpu[0] = make_cpu.load();
  st.last_key_cpu[1] = search_cpu.load();
  st.last_keys = key_count.load();
  st.last_longest_run = longest_run;
  st.last_part_bits = part_bits;
  st.last_key_survivors = survivor_count.load();
  if (give_up.load()) {
    st.last_fallback = key_run_too_long.load() ? "a key shared by too many animals" : "too many candidate pairs";
    // One key's animals alone pairing past the cap are too many candidates
    // too: longer blocks split such runs (relatives of one sire agreeing on
    // a short block) as they thin out the candidates.
    over_cap = true;
    return false;
  }
  std::vector<uint64_t> cand;
  {
    size_t total = 0;
    for (auto& f : found) total += f.size();
    cand.reserve(total);
    for (auto& f : found) {
      cand.insert(cand.end(), f.begin(), f.end());
      std::vector<uint64_t>().swap(f);
    }
  }
  sort_unique(cand);
  // Sieve rows for the direct pairs (512 bytes per animal, only when there
  // are such pairs). A pair passes only with at most min(X_i, X_j) unequal
  // genotypes among the positions called in both, and the sieve counts
  // unequal codes on a subset of those positions (a value without a code is
  // left out), so a pair whose sieve rows differ on more than min(X_i, X_j)
  // positions cannot pass and is dropped; every other direct pair is
  // compared in full. The bound of a poorly called animal comes from its own
  // called count, well below that of the whole row, so its pairs with
  // unrelated animals fall after a few hundred sieve positions.
  // The partners' rows and records are laid in falling U order, so that a
  // tile reads them in sequence; within one store a first animal's row is
  // found through its rank in that order.
  std::vector<uint64_t> sieve_a_own, sieve_b;
  std::vector<BlockAnimal> oth_by_u;
  std::vector<int32_t> rank;
  int64_t sieve_words = 0;
  if (direct_bound > 0.0) {
    const std::vector<int64_t> positions = sieve_positions<T, Compare>(a, threads);
    sieve_words = gt::plane_row_words(static_cast<int64_t>(positions.size()));
    sieve_b = sieve_rows<T, Compare>(b, positions, sieve_words, threads, by_u.data());
    if (!within) sieve_a_own = sieve_rows<T, Compare>(a, positions, sieve_words, threads);
    oth_by_u.resize(static_cast<size_t>(n_oth));
    for (int64_t q = 0; q < n_oth; ++q) oth_by_u[static_cast<size_t>(q)] = oth[by_u[static_cast<size_t>(q)]];
    if (within) {
      rank.resize(static_cast<size_t>(n_oth));
      for (int64_t q = 0; q < n_oth; ++q)
        rank[static_cast<size_t>(by_u[static_cast<size_t>(q)])] = static_cast<int32_t>(q);
    }
  }
  const auto sieve_of = [sieve_words](const std::vector<uint64_t>& rows, int64_t k) {
    return std::span<const uint64_t>(rows.data() + k * sieve_words, static_cast<size_t>(sieve_words));
  };
  {
    const double q0 = rt::wall_time();
    std::vector<uint64_t> more = search_poor_animals<T, Compare>(a, b, within, lay, animals, pq, threads, covered);
    st.last_query_pairs = static_cast<int64_t>(more.size());
    if (!more.empty()) {
      const size_t mid = cand.size();
      cand.insert(cand.end(), more.begin(), more.end());
      std::inplace_merge(cand.begin(), cand.begin() + static_cast<std::ptrdiff_t>(mid), cand.end());
      cand.erase(std::unique(cand.begin(), cand.end()), cand.end());
    }
    st.last_query_animals = pq.animals;
    st.last_query_direct_animals = pq.direct;
    st.last_queries = static_cast<int64_t>(pq.who.size());
    st.last_query_seconds = rt::wall_time() - q0;
  }
  if (static_cast<int64_t>(cand.size()) > cap) {
    st.last_fallback = "too many candidate pairs";
    over_cap = true;
    return false;
  }
  st.last_used_blocks = true;
  st.last_blocks = B;
  st.last_words_per_block = L;
  st.last_agreement = lay.agreement;
  st.last_candidates = static_cast<int64_t>(cand.size());

  const double clock2 = rt::wall_time();
  // Every candidate and every direct pair compared in full, first animals in
  // order, in batches written in order.
  constexpr int64_t kChunk = 64;
  // Direct pairs are taken tile by tile of partners (in falling U order:
  // the sieve rows of a tile stay in cache while every first animal of the
  // batch that needs them goes through), slices of those first animals at a
  // time. Few of them pass the sieve, so a batch may hold many more of them
  // than of candidates.
  constexpr int64_t kDirectTile = 256;
  constexpr int64_t kDirectSlice = 64;
  constexpr int64_t kDirectWeight = 16;
  const int64_t batch = kChunk * 16 * threads;
  std::atomic<int64_t> direct{0}, direct_full{0};
  std::atomic<double> compare_cpu{0.0}, direct_cpu{0.0};
  size_t cand_at = 0;
  std::vector<int64_t> dlist, dpre;
  std::vector<Hit> all_hits;
  for (int64_t r0 = 0, r1 = 0; r0 < na && !write_failed; r0 = r1) {
    progress.check(r0, npairs);
    // A batch holds at most kMaxHeldPairs candidates to compare (and so pairs
    // found from them), kDirectWeight times as many direct pairs, and at
    // least one animal.
    int64_t work = 0;
    r1 = r0;
    while (r1 < na && r1 - r0 < batch) {
      size_t e = cand_at;
      while (e < cand.size() && static_cast<int64_t>(cand[e] >> 32) == r1) ++e;
      const int64_t row = static_cast<int64_t>(e - cand_at) + direct_prefix(r1) / kDirectWeight;
      if (r1 > r0 && work + row > kMaxHeldPairs) break;
      work += row;
      cand_at = e;
      ++r1;
    }
    const int64_t nchunks = (r1 - r0 + kChunk - 1) / kChunk;
    dlist.clear();
    dpre.clear();
    int64_t dmax = 0;
    for (int64_t i = r0; i < r1; ++i) {
      const int64_t pre = direct_prefix(i);
      if (pre == 0) continue;
      dlist.push_back(i);
      dpre.push_back(pre);
      dmax = std::max(dmax, pre);
    }
    const int64_t dslices = (static_cast<int64_t>(dlist.size()) + kDirectSlice - 1) / kDirectSlice;
    const int64_t dtiles = (dmax + kDirectTile - 1) / kDirectTile;
    const int64_t ditems = dslices * dtiles;
    std::vector<std::vector<Hit>> hits(static_cast<size_t>(nchunks + ditems));
    // A batch with few pairs takes fewer threads: waking the whole team
    // for a few milliseconds of work costs more than it saves on a busy
    // machine (the hits are sorted afterwards, so the order is the same).
    const int32_t team = static_cast<int32_t>(std::min<int64_t>(threads, 1 + work / 4096));
#pragma omp parallel num_threads(team) if (team > 1)
    {
      rt::note_team("identity");
      const double cpu_at = rt::thread_cpu_time();
#pragma omp for schedule(dynamic, 1) nowait
      for (int64_t ch = 0; ch < nchunks; ++ch) {
        const int64_t i0 = r0 + ch * kChunk, i1 = std::min(r1, i0 + kChunk);
        auto it = std::lower_bound(cand.begin(), cand.end(), static_cast<uint64_t>(i0) << 32);
        for (int64_t i = i0; i < i1; ++i) {
          for (; it != cand.end() && static_cast<int64_t>(*it >> 32) == i; ++it) {
            const int64_t j = static_cast<int64_t>(*it & 0xFFFFFFFFu);
            int32_t m = 0, c = 0;
            if (!compare_pair(compare, a, i, b, j, threshold, m, c)) continue;
            if (c <= 0) continue;
            if (static_cast<double>(m) / static_cast<double>(c) > threshold)
              hits[static_cast<size_t>(ch)].push_back(Hit{static_cast<int32_t>(i), static_cast<int32_t>(j), m, c});
          }
        }
      }
      const double cpu_mid = rt::thread_cpu_time();
      add_seconds(compare_cpu, cpu_mid - cpu_at);
#pragma omp for schedule(dynamic, 1)
      for (int64_t item = 0; item < ditems; ++item) {
        const int64_t q0 = (item / dslices) * kDirectTile, q1 = std::min(dmax, q0 + kDirectTile);
        const int64_t k0 = (item % dslices) * kDirectSlice;
        const int64_t k1 = std::min(static_cast<int64_t>(dlist.size()), k0 + kDirectSlice);
        std::vector<Hit>& out = hits[static_cast<size_t>(nchunks + item)];
        std::array<int32_t, kDirectTile> todo;
        int64_t seen = 0, full = 0;
        for (int64_t k = k0; k < k1; ++k) {
          const int64_t i = dlist[static_cast<size_t>(k)];
          const int64_t qe = std::min(q1, dpre[static_cast<size_t>(k)]);
          const BlockAnimal& p = animals[static_cast<size_t>(i)];
          const std::span<const uint64_t> si =
              within ? sieve_of(sieve_b, rank[static_cast<size_t>(i)]) : sieve_of(sieve_a_own, i);
          // The partners of the tile to check are listed first without
          // branches (within one store about half of them come before i in
          // the herd, in no order a branch could learn), then sieved.
          int32_t n_todo = 0;
          for (int64_t q = q0; q < qe; ++q) {
            const BlockAnimal& o = oth_by_u[static_cast<size_t>(q)];
            const bool take = (o.x >= 0) & !covered(p, o) & (!within | (by_u[static_cast<size_t>(q)] > i));
            todo[static_cast<size_t>(n_todo)] = static_cast<int32_t>(q - q0);
            n_todo += static_cast<int32_t>(take);
          }
          seen += n_todo;
          for (int32_t t = 0; t < n_todo; ++t) {
            const int64_t q = q0 + todo[static_cast<size_t>(t)];
            const BlockAnimal& o = oth_by_u[static_cast<size_t>(q)];
            const int64_t j = by_u[static_cast<size_t>(q)];
            if (gt::mismatches_exceed_planes(si, sieve_of(sieve_b, q), std::min(p.x, o.x))) continue;
            ++full;
            int32_t m = 0, c = 0;
            if (!compare_pair(compare, a, i, b, j, threshold, m, c)) continue;
            if (c <= 0) continue;
            if (static_cast<double>(m) / static_cast<double>(c) > threshold)
              out.push_back(Hit{static_cast<int32_t>(i), static_cast<int32_t>(j), m, c});
          }
        }
        direct.fetch_add(seen, std::memory_order_relaxed);
        direct_full.fetch_add(full, std::memory_order_relaxed);
      }
      add_seconds(direct_cpu, rt::thread_cpu_time() - cpu_mid);
    }
    all_hits.clear();
    for (auto& hs : hits) all_hits.insert(all_hits.end(), hs.begin(), hs.end());
    std::sort(all_hits.begin(), all_hits.end(),
              [](const Hit& x, const Hit& y) { return x.i != y.i ? x.i < y.i : x.j < y.j; });
    for (const Hit& h : all_hits) {
      const double ratio = static_cast<double>(h.matched) / static_cast<double>(h.compared);
      if (rt::write_fmt(unit, "(4I10,F8.5)", h.i + 1, h.j + 1, h.matched, h.compared, ratio) != 0) {
        write_failed = true;
        break;
      }
      ++npairs;
    }
  }
  st.last_compare_cpu[0] = compare_cpu.load();
  st.last_compare_cpu[1] = direct_cpu.load();
  st.last_direct_full = direct_full.load();
  st.last_direct_pairs = direct.load();
  st.last_seconds[0] = clock1 - clock0;
  st.last_seconds[1] = clock2 - clock1;
  st.last_seconds[2] = rt::wall_time() - clock2;
  return true;
}

// The block path. Longer blocks find fewer candidate pairs (relatives agree
// on fewer whole blocks), so when the chosen length finds more than the path
// may hold it tries longer blocks, a few times, before it gives way to the
// all-pairs path, which costs far more on a large herd. A length fixed by
// the caller is kept. The length is chosen so that the candidates a sample
// of the herd expects stay within half of what may be held (block_layout):
// a try given up, whose work is all thrown away, is the rare case of a
// sample that misjudges the herd.
template <class T, class Compare>
bool block_path(const AnimalVectors<T>& a, const AnimalVectors<T>& b, bool within, double threshold,
                int32_t threads, Compare compare, Progress& progress, int64_t& npairs, int32_t unit,
                bool& write_failed) {
  constexpr int kLongerTries = 3;
  QcIdentityState& st = qc_identity_state();
  int64_t min_words = 1;
  st.last_retry_seconds = 0.0;
  for (int attempt = 0;; ++attempt) {
    bool over_cap = false;
    int64_t words = 0;
    st.last_block_tries = attempt + 1;
    const double t0 = rt::wall_time();
    if (block_path_once<T, Compare>(a, b, within, threshold, threads, compare, progress, npairs, unit, write_failed,
                                    min_words, over_cap, words))
      return true;
    if (!over_cap || st.words_per_block > 0 || attempt == kLongerTries || words <= 0 || words >= kMaxWordsPerBlock)
      return false;
    st.last_retry_seconds += rt::wall_time() - t0;
    min_words = words + 1;
  }
}

template <class T, class Compare>
void identity_kernel(IdentityStore<T> g1, IdentityStore<T> g2, char layout, char mode, double threshold,
                     int64_t& npairs, int32_t unit, int32_t& status, int32_t num_threads, bool accepts_n,
                     ProgressForm form, Compare compare) {
  npairs = 0;
  bool within;
  if (mode == 'D' || mode == 'd') {
    within = false;
  } else if (mode == 'S' || mode == 's') {
    within = true;
  } else {
    status = kIdentityBadMode;
    return;
  }
  bool rows_are_animals;
  if (layout == 'T' || layout == 't') {
    rows_are_animals = false;
  } else if (accepts_n && (layout == 'N' || layout == 'n')) {
    rows_are_animals = true;
  } else {
    status = kIdentityBadLayout;
    return;
  }
  status = 0;
  const AnimalVectors<T> a = animal_vectors(g1, rows_are_animals);
  const AnimalVectors<T> b = animal_vectors(g2, rows_are_animals);
  const int64_t na = a.animals;
  const int64_t nb = b.animals;
  if (na == 0 || nb == 0) return;
  if (a.length != b.length) {
    status = kIdentityLengthMismatch;
    return;
  }

  // The share of equal genotypes never exceeds 1.
  if (!(1.0 > threshold)) return;
  const int32_t threads = std::max(num_threads, 1);
  QcIdentityState& st = qc_identity_state();
  st.last_used_blocks = false;
  st.last_blocks = st.last_candidates = st.last_direct_pairs = st.last_keys = st.last_key_survivors = 0;
  st.last_direct_full = 0;
  st.last_query_animals = st.last_query_direct_animals = st.last_queries = 0;
  st.last_query_visits = st.last_query_hits = st.last_query_pairs = 0;
  st.last_query_seconds = 0.0;
  st.last_longest_run = 0;
  st.last_part_bits = 0;
  st.last_words_per_block = 0;
  st.last_block_tries = 0;
  st.last_agreement = 0.0;
  st.last_compare_cpu[0] = st.last_compare_cpu[1] = 0.0;
  st.last_retry_seconds = 0.0;
  st.last_fallback = "";
  Progress progress(form);
  bool write_failed = false;
  if (block_path<T, Compare>(a, b, within, threshold, threads, compare, progress, npairs, unit, write_failed)) {
    if (write_failed) status = kIdentityWriteFailed;
    return;
  }
  if (st.method == IdentityMethod::blocks_only) return;
  // The sieve is built only when it can drop pairs: a sieve row cannot hold
  // more differences than it has positions.
  const int64_t all_positions = a.length * static_cast<int64_t>(Compare::kPositions);
  const int64_t limit = sieve_limit(threshold, all_positions);
  const bool use_sieve = limit < std::min(all_positions, kSievePositions);
  std::vector<int64_t> positions;
  if (use_sieve) positions = sieve_positions<T, Compare>(a, threads);
  const int64_t sieve_words = gt::plane_row_words(static_cast<int64_t>(positions.size()));
  const bool same_store = a.data == b.data && a.animals == b.animals && a.animal_stride == b.animal_stride &&
                          a.element_stride == b.element_stride;
  std::vector<uint64_t> sieve_a, sieve_b_own;
  if (use_sieve) sieve_a = sieve_rows<T, Compare>(a, positions, sieve_words, threads);
  if (use_sieve && !same_store) sieve_b_own = sieve_rows<T, Compare>(b, positions, sieve_words, threads);
  const std::vector<uint64_t>& sieve_b = same_store ? sieve_a : sieve_b_own;
  const auto sieve_of = [sieve_words](const std::vector<uint64_t>& rows, int64_t k) {
    return std::span<const uint64_t>(rows.data() + k * sieve_words, static_cast<size_t>(sieve_words));
  };

  // Tiles are sized on what the comparisons mostly read: the sieve rows, or
  // the whole rows when there is no sieve.
  const int64_t bytes_per_animal =
      use_sieve ? sieve_words * 8 : std::max<int64_t>(1, a.length * static_cast<int64_t>(sizeof(T)));
  const int64_t tile = std::clamp<int64_t>(kTileBytes / bytes_per_animal, 4, 64);
  const int64_t jblocks = (nb + tile - 1) / tile;
  int64_t batch_rows = std::min<int64_t>(kMaxHeldPairs / nb, 16 * tile * threads);
  batch_rows = std::max<int64_t>(tile, batch_rows / tile * tile);

  int64_t checked = 0;

  struct Tile {
    int64_t i0, i1, j0, j1;  // half-open ranges of animals
    std::vector<Hit> hits;
  };
  std::vector<Tile> tiles;
  for (int64_t r0 = 0; r0 < na && !write_failed; r0 += batch_rows) {
    const int64_t r1 = std::min(na, r0 + batch_rows);
    progress.check(checked, npairs);
    tiles.clear();
    for (int64_t i0 = r0; i0 < r1; i0 += tile) {
      const int64_t i1 = std::min(r1, i0 + tile);
      for (int64_t jb = 0; jb < jblocks; ++jb) {
        const int64_t j0 = jb * tile;
        const int64_t j1 = std::min(nb, j0 + tile);
        if (within && j1 <= i0 + 1) continue;  // no j > i in this tile
        tiles.push_back(Tile{i0, i1, j0, j1, {}});
      }
    }
    const int64_t ntiles = static_cast<int64_t>(tiles.size());
#pragma omp parallel num_threads(threads) if (threads > 1)
    {
      rt::note_team("identity");
#pragma omp for schedule(dynamic, 1)
      for (int64_t t = 0; t < ntiles; ++t) {
        Tile& w = tiles[static_cast<size_t>(t)];
        for (int64_t i = w.i0; i < w.i1; ++i) {
          const int64_t jstart = within ? std::max(w.j0, i + 1) : w.j0;
          for (int64_t j = jstart; j < w.j1; ++j) {
            if (use_sieve && gt::mismatches_exceed_planes(sieve_of(sieve_a, i), sieve_of(sieve_b, j), limit))
              continue;
            int32_t m = 0, c = 0;
            if (!compare_pair(compare, a, i, b, j, threshold, m, c)) continue;
            if (c <= 0) continue;  // nothing called in both: the ratio is not a number
            const double ratio = static_cast<double>(m) / static_cast<double>(c);
            if (ratio > threshold) {
              w.hits.push_back(Hit{static_cast<int32_t>(i), static_cast<int32_t>(j), m, c});
            }
          }
        }
      }
    }
    // Tiles of one row block are consecutive and ordered by their columns;
    // within a tile the hits are ordered by row, then column.
    size_t first = 0;
    while (first < tiles.size() && !write_failed) {
      size_t last = first;
      while (last < tiles.size() && tiles[last].i0 == tiles[first].i0) ++last;
      std::vector<size_t> cursor(last - first, 0);
      for (int64_t i = tiles[first].i0; i < tiles[first].i1 && !write_failed; ++i) {
        for (size_t k = first; k < last && !write_failed; ++k) {
          const std::vector<Hit>& hits = tiles[k].hits;
          size_t& cur = cursor[k - first];
          while (cur < hits.size() && hits[cur].i == i) {
            const Hit& h = hits[cur++];
            const double ratio = static_cast<double>(h.matched) / static_cast<double>(h.compared);
            if (rt::write_fmt(unit, "(4I10,F8.5)", h.i + 1, h.j + 1, h.matched, h.compared, ratio) != 0) {
              write_failed = true;
              break;
            }
            ++npairs;
          }
        }
      }
      first = last;
    }
    checked = r1;
  }
  if (write_failed) status = kIdentityWriteFailed;
}

}  // namespace

QcIdentityState& qc_identity_state() {
  static QcIdentityState state;
  return state;
}
void reset_qc_identity_state() { qc_identity_state() = QcIdentityState{}; }
void qc_identity_set_progress_interval(double seconds) { qc_identity_state().progress_interval = seconds; }
void qc_identity_reset_progress_interval() { reset_qc_identity_state(); }

void QC_CHECK_GENOMIC_IDENTITY_KERNEL_32(IdentityStore<uint32_t> g1, IdentityStore<uint32_t> g2, char layout,
                                         char mode, double threshold, int64_t& npairs, int32_t unit,
                                         int32_t& status, int32_t num_threads) {
  identity_kernel(g1, g2, layout, mode, threshold, npairs, unit, status, num_threads, false, ProgressForm::minutes,
                  Packed32{});
}

void QC_CHECK_GENOMIC_IDENTITY_KERNEL_INT8(IdentityStore<int8_t> g1, IdentityStore<int8_t> g2, char layout,
                                           char mode, double threshold, int64_t& npairs, int32_t unit,
                                           int32_t& status, int32_t num_threads) {
  identity_kernel(g1, g2, layout, mode, threshold, npairs, unit, status, num_threads, true, ProgressForm::seconds,
                  Bytes{});
}

void QC_CHECK_GENOMIC_IDENTITY_KERNEL_REAL64(IdentityStore<double> g1, IdentityStore<double> g2, char layout,
                                             char mode, double threshold, int64_t& npairs, int32_t unit,
                                             int32_t& status, int32_t num_threads) {
  identity_kernel(g1, g2, layout, mode, threshold, npairs, unit, status, num_threads, true, ProgressForm::seconds,
                  Reals{});
}

void QC_CHECK_GENOMIC_IDENTITY_KERNEL_64(IdentityStore<uint64_t> g1, IdentityStore<uint64_t> g2, char layout,
                                         char mode, double threshold, int64_t& npairs, int32_t unit,
                                         int32_t& status, int32_t num_threads) {
  identity_kernel(g1, g2, layout, mode, threshold, npairs, unit, status, num_threads, false, ProgressForm::none,
                  Packed64{});
}

void QC_CHECK_GENOMIC_IDENTITY_KERNEL_32_V1(IdentityStore<uint32_t> g1, IdentityStore<uint32_t> g2, char layout,
                                            char mode, double threshold, int64_t& npairs, int32_t unit,
                                            int32_t& status, int32_t num_threads) {
  identity_kernel(g1, g2, layout, mode, threshold, npairs, unit, status, num_threads, false, ProgressForm::none,
                  Packed32{});
}

}  // namespace orvex::qc

namespace orvex::qc {

IdentityBlockPlan qc_identity_block_plan(IdentityStore<uint32_t> g1, IdentityStore<uint32_t> g2, char mode,
                                         double threshold, int32_t num_threads) {
  const bool within = mode == 'S' || mode == 's';
  const AnimalVectors<uint32_t> a = animal_vectors(g1, false);
  const AnimalVectors<uint32_t> b = animal_vectors(g2, false);
  const int64_t ntot = within ? a.animals : a.animals + b.animals;
  const double pairs = within ? 0.5 * static_cast<double>(a.animals) * static_cast<double>(a.animals - 1)
                              : static_cast<double>(a.animals) * static_cast<double>(b.animals);
  const int64_t max_x = most_mismatches(16 * Packed32::words16(a), threshold);
  return block_layout<uint32_t, Packed32>(a, ntot, pairs, max_x, threshold, std::max(num_threads, 1), 1).plan;
}

}  // namespace orvex::qc
