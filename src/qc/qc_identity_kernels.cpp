// The identity kernels. The pairs are compared tile by tile (a block of
// first-store animals against a block of second-store animals small enough
// to stay in cache), tiles are shared among the threads dynamically, and the
// pairs found are written in a fixed order after each batch of rows, so the
// output is the same for any number of threads.
#include "qc/qc_identity_kernels.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <numeric>
#include <span>
#include <vector>

#include "genotypes/packed_compare.h"
#include "runtime/big_alloc.h"
#include "runtime/clock.h"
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
  int64_t animal_stride;  // between animals
  int64_t element_stride; // between genotypes of one animal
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

// Row comparisons over the elements k0..k1-1 (words of a packed store,
// genotypes otherwise) of two animals, with the number of genotype positions
// one element holds and the elements compared before the bound test below.
struct Packed32 {
  static constexpr double kPositions = 16.0;
  static constexpr int64_t kBlock = 128;
  static uint64_t code(const AnimalVectors<uint32_t>& v, int64_t a, int64_t pos) {
    return (v.at(a)[(pos / 16) * v.element_stride] >> (2 * (pos % 16))) & 3u;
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
    const double x = v.at(a)[pos * v.element_stride];
    // Called values other than 0, 1 and 2 have no code: left out of the sieve.
    return x == 0.0 ? 2u : x == 1.0 ? 3u : x == 2.0 ? 1u : 0u;
  }
  void operator()(const AnimalVectors<double>& a, int64_t i, const AnimalVectors<double>& b, int64_t j, int64_t k0,
                  int64_t k1, int32_t& m, int32_t& c) const {
    gt::count_equal_genotypes_r8(
        gt::VectorRef<const double>(a.at(i) + k0 * a.element_stride, k1 - k0, a.element_stride),
        gt::VectorRef<const double>(b.at(j) + k0 * b.element_stride, k1 - k0, b.element_stride), m, c);
  }
};

// Compares animal i with animal j block by block. Mismatches only grow, so
// after a block the final ratio is at most 1 - mismatches / (compared + the
// positions still to come); once that bound is below the threshold the pair
// cannot be reported and the rest of the row is skipped (false). A pair that
// may still pass is compared to the end, so its counts are exact.
template <class T, class Compare>
bool compare_pair(const Compare& compare, const AnimalVectors<T>& a, int64_t i, const AnimalVectors<T>& b, int64_t j,
                  double threshold, int32_t& matched, int32_t& compared) {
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
// markers that vary most, so every animal gets a short packed row holding the
// (at most 2,048) markers most likely to differ between two animals of a
// sample, in that order. A pair whose sieve rows differ on more genotypes than
// the whole comparison may lose cannot pass and is dropped; every other pair
// is compared in full, so the pairs written and their counts are those of the
// full comparison. A value with no packed code (not called, or a real other
// than 0, 1 and 2) is left out of the sieve row: the sieve only counts
// differences the full comparison counts too.
constexpr int64_t kSieveWords = 64;
constexpr int64_t kSievePositions = 32 * kSieveWords;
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

template <class T, class Compare>
std::vector<uint64_t> sieve_rows(const AnimalVectors<T>& v, const std::vector<int64_t>& pos, int64_t words,
                                 int32_t threads) {
  std::vector<uint64_t> rows;
  rt::reserve_huge(rows, static_cast<size_t>(v.animals * words));
  rows.assign(static_cast<size_t>(v.animals * words), 0);
#pragma omp parallel num_threads(threads) if (threads > 1)
  {
    rt::note_team("identity");
#pragma omp for schedule(static)
    for (int64_t a = 0; a < v.animals; ++a) {
      uint64_t* r = rows.data() + a * words;
      for (size_t q = 0; q < pos.size(); ++q) r[q / 32] |= Compare::code(v, a, pos[q]) << (2 * (q % 32));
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
  if (limit < 0.0) return -1;                // threshold above one: nothing passes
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
      rt::write_line(rt::kStdoutUnit, "   elapsed " + rt::fmt("(I0)", reports_) + " min. " + rt::fmt("(I0)", checked) +
                            " checked, " + rt::fmt("(I0)", pairs) + " duplications found.");
    }
  }

 private:
  ProgressForm form_;
  double last_;
  int64_t reports_ = 0;
};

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

  const int32_t threads = std::max(num_threads, 1);
  // The sieve is built only when it can drop pairs: a sieve row cannot hold
  // more differences than it has positions.
  const int64_t all_positions = a.length * static_cast<int64_t>(Compare::kPositions);
  const int64_t limit = sieve_limit(threshold, all_positions);
  const bool use_sieve = limit < std::min(all_positions, kSievePositions);
  std::vector<int64_t> positions;
  if (use_sieve) positions = sieve_positions<T, Compare>(a, threads);
  const int64_t sieve_words = (static_cast<int64_t>(positions.size()) + 31) / 32;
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

  Progress progress(form);
  int64_t checked = 0;
  bool write_failed = false;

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
            if (use_sieve && gt::mismatches_exceed64(sieve_of(sieve_a, i), sieve_of(sieve_b, j), limit)) continue;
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
void qc_identity_reset_state() { qc_identity_state() = QcIdentityState{}; }
void qc_identity_set_progress_interval(double seconds) { qc_identity_state().progress_interval = seconds; }
void qc_identity_reset_progress_interval() { qc_identity_reset_state(); }

void QC_CHECK_GENOMIC_IDENTITY_KERNEL_32(IdentityStore<uint32_t> g1, IdentityStore<uint32_t> g2, char layout,
                                         char mode, double threshold, int64_t& npairs, int32_t unit,
                                         int32_t& status, int32_t num_threads) {
  identity_kernel(g1, g2, layout, mode, threshold, npairs, unit, status, num_threads, false,
                  ProgressForm::minutes, Packed32{});
}

void QC_CHECK_GENOMIC_IDENTITY_KERNEL_INT8(IdentityStore<int8_t> g1, IdentityStore<int8_t> g2, char layout,
                                           char mode, double threshold, int64_t& npairs, int32_t unit,
                                           int32_t& status, int32_t num_threads) {
  identity_kernel(g1, g2, layout, mode, threshold, npairs, unit, status, num_threads, true,
                  ProgressForm::seconds, Bytes{});
}

void QC_CHECK_GENOMIC_IDENTITY_KERNEL_REAL64(IdentityStore<double> g1, IdentityStore<double> g2, char layout,
                                             char mode, double threshold, int64_t& npairs, int32_t unit,
                                             int32_t& status, int32_t num_threads) {
  identity_kernel(g1, g2, layout, mode, threshold, npairs, unit, status, num_threads, true,
                  ProgressForm::seconds, Reals{});
}

void QC_CHECK_GENOMIC_IDENTITY_KERNEL_64(IdentityStore<uint64_t> g1, IdentityStore<uint64_t> g2, char layout,
                                         char mode, double threshold, int64_t& npairs, int32_t unit,
                                         int32_t& status, int32_t num_threads) {
  identity_kernel(g1, g2, layout, mode, threshold, npairs, unit, status, num_threads, false,
                  ProgressForm::none, Packed64{});
}

void QC_CHECK_GENOMIC_IDENTITY_KERNEL_32_V1(IdentityStore<uint32_t> g1, IdentityStore<uint32_t> g2, char layout,
                                            char mode, double threshold, int64_t& npairs, int32_t unit,
                                            int32_t& status, int32_t num_threads) {
  identity_kernel(g1, g2, layout, mode, threshold, npairs, unit, status, num_threads, false,
                  ProgressForm::none, Packed32{});
}

}  // namespace orvex::qc
