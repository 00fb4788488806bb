// Comparison and trio rules on packed words. The trio rule is evaluated on
// whole words from the per-slot genotype bit planes; the 64-entry tables state
// the same rule per slot and are kept for callers that look codes up.
#include "genotypes/packed_compare.h"

#include <bit>
#include <cstring>

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#endif

#include "genotypes/packed_bits.h"
#include "genotypes/packed_code.h"
#include "runtime/cpu_dispatch.h"

namespace orvex::genotypes {

namespace {

// Counts agreements, mismatches and inheritance conflicts slot by slot between packed rows or
// single words. Row functions stop at the shorter of the two rows, and a slot missing in either
// row adds nothing to their counts. The counting forms walk the whole row, while the limit tests
// stop as soon as the running count settles the answer. Those tests choose a build from the
// processor's abilities at run time, and the builds must agree. Word functions reduce a slot to
// one flag or to the pair 11 before counting, so that a slot counts once.
constexpr std::array<int32_t, 64> make_trio_table(bool both_parents) {
  std::array<int32_t, 64> t{};
  for (int cp = 0; cp < 4; ++cp)
    for (int cq = 0; cq < 4; ++cq)
      for (int cr = 0; cr < 4; ++cr) {
        const int gp = kDecodeTable[static_cast<size_t>(cp)];
        const int gq = kDecodeTable[static_cast<size_t>(cq)];
        const int gr = kDecodeTable[static_cast<size_t>(cr)];
        bool c = false;
        // A missing r can contradict nobody, so its entries stay 0 whatever the parents are.
        if (gr != 5) {
          // A homozygous r conflicts with one opposite homozygous parent alone, so the other
          // parent may be missing here.
          if (gr == 0) c = gp == 2 || gq == 2;
          if (gr == 2) c = gp == 0 || gq == 0;
          // A heterozygous r needs two known parents, both homozygous for the same allele, before
          // it conflicts.
          if (gr == 1) c = (gp == 0 && gq == 0) || (gp == 2 && gq == 2);
          // Only the homozygous cases can change here, since the heterozygous one already needs
          // both parents. With p = 2, q missing and r = 0 the index is 16*1 + 4*0 + 2 = 18: the
          // plain table holds 1 there, this one 0.
          if (both_parents && (gp == 5 || gq == 5)) c = false;
        }
        // The index is built from the raw codes, not from the decoded genotypes: p = 0, q = 0, r =
        // 1 have codes 2, 2, 3 and give entry 32 + 8 + 3 = 43, a conflict.
        t[static_cast<size_t>(16 * cp + 4 * cq + cr)] = c ? 1 : 0;
      }
  return t;
}

// Copies the entries into another element type, so that both widths of a table come from one
// statement of the rule.
template <class T>
constexpr std::array<T, 64> widen(const std::array<int32_t, 64>& t) {
  std::array<T, 64> o{};
  for (size_t i = 0; i < 64; ++i) o[i] = t[i];
  return o;
}

// Whole-row comparison: both-called and equal (or opposing) slot counts.
template <class W>
void compare_rows(std::span<const W> a, std::span<const W> b, int32_t& n_same, int32_t& n_both, bool opposing) {
  // Words past the end of the shorter row are ignored, so rows of unequal length are allowed.
  const size_t nw = a.size() < b.size() ? a.size() : b.size();
  int64_t same = 0, both = 0;
  size_t k = 0;
  if constexpr (sizeof(W) == 4) {
    // Two 32-bit words at a time: the slot rules do not see word boundaries.
    for (; k + 2 <= nw; k += 2) {
      // Both rows are joined in the same order, later word on top, which keeps slot s of one row
      // opposite slot s of the other.
      const uint64_t x = (static_cast<uint64_t>(a[k + 1]) << 32) | a[k];
      const uint64_t y = (static_cast<uint64_t>(b[k + 1]) << 32) | b[k];
      // Population counts are taken as slot counts below, which holds only while these helpers set
      // at most one bit per slot.
      const uint64_t bc = bits::called_low(x) & bits::called_low(y);
      both += std::popcount(bc);
      same += std::popcount(bc & (opposing ? bits::opposing_low(x, y) : bits::equal_low(x, y)));
    }
  }
  // Takes every word of a 64-bit row, or the odd last word of a 32-bit one. That word is
  // zero-extended, and its empty upper half reads as missing slots that add to neither count.
  for (; k < nw; ++k) {
    const uint64_t x = a[k], y = b[k];
    const uint64_t bc = bits::called_low(x) & bits::called_low(y);
    both += std::popcount(bc);
    same += std::popcount(bc & (opposing ? bits::opposing_low(x, y) : bits::equal_low(x, y)));
  }
  n_same = static_cast<int32_t>(same);
  n_both = static_cast<int32_t>(both);
}

}  // namespace

// The initialisers are constant expressions, so the tables are filled before any run-time
// initialisation and can be read from other static initialisers.
const std::array<int32_t, 64> packed_trio_table = make_trio_table(false);
const std::array<int64_t, 64> packed_trio_table64 = widen<int64_t>(make_trio_table(false));
const std::array<int32_t, 64> packed_trio_table_both_parents = make_trio_table(true);
const std::array<int64_t, 64> packed_trio_table_both_parents64 = widen<int64_t>(make_trio_table(true));

void compare_rows32(std::span<const uint32_t> a, std::span<const uint32_t> b, int32_t& n_equal, int32_t& n_both) {
  compare_rows<uint32_t>(a, b, n_equal, n_both, false);
}
void compare_rows64(std::span<const uint64_t> a, std::span<const uint64_t> b, int32_t& n_equal, int32_t& n_both) {
  compare_rows<uint64_t>(a, b, n_equal, n_both, false);
}
namespace {

// Forced inline so that the body is compiled anew inside each caller, under that caller's target
// options; a plain call would lose the population-count instruction.
[[gnu::always_inline]] inline bool mismatches_exceed64_body(const uint64_t* a, const uint64_t* b, size_t nw,
                                                            int64_t limit) {
  int64_t differ = 0;
  for (size_t k0 = 0; k0 < nw; k0 += 8) {
    // The last block may be short: 19 words are taken as 8, 8 and 3.
    const size_t k1 = k0 + 8 < nw ? k0 + 8 : nw;
    for (size_t k = k0; k < k1; ++k) {
      const uint64_t x = a[k], y = b[k];
      differ += std::popcount(bits::differ_flags(x, y));
    }
    // The count never falls, so once it passes the limit the remaining words cannot change the
    // answer. Testing once per block of 256 slots keeps the branch out of the inner loop.
    if (differ > limit) return true;
  }
  // Decides the case of no words at all, where 0 still exceeds a negative limit.
  return differ > limit;
}

#if defined(__x86_64__)
// The population-count instruction counts a word in one step where the
// plain build needs a dozen.
[[gnu::target("popcnt")]] bool mismatches_exceed64_popcnt(const uint64_t* a, const uint64_t* b, size_t nw,
                                                          int64_t limit) {
  return mismatches_exceed64_body(a, b, nw, limit);
}
#endif

}  // namespace

// Uses no processor detection, so it runs on any machine and gives the answer the faster builds
// have to match.
bool mismatches_exceed64_scalar(std::span<const uint64_t> a, std::span<const uint64_t> b, int64_t limit) {
  return mismatches_exceed64_body(a.data(), b.data(), a.size() < b.size() ? a.size() : b.size(), limit);
}

namespace {

#if defined(__x86_64__) && defined(__GNUC__)
// GCC 12's 512-bit reductions trip its own uninitialised-value warning.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
// Eight words per step on machines with 512-bit vectors and their population
// count: the same slots are counted, so the answer is the scalar one.
__attribute__((target("avx512f,avx512vpopcntdq"))) bool mismatches_exceed64_wide(const uint64_t* a,
                                                                                 const uint64_t* b, size_t nw,
                                                                                 int64_t limit) {
  const __m512i low = _mm512_set1_epi64(static_cast<long long>(bits::kLow<uint64_t>));
  __m512i acc = _mm512_setzero_si512();
  size_t k = 0;
  for (; k + 8 <= nw; k += 8) {
    const __m512i x = _mm512_loadu_si512(a + k);
    const __m512i y = _mm512_loadu_si512(b + k);
    const __m512i d = _mm512_xor_si512(x, y);
    // The shift also drags a neighbouring slot's bit into each high position, so only the low bit
    // of a slot is meaningful here. The AND with differ, already reduced to low bits, drops the
    // rest.
    const __m512i called =
        _mm512_and_si512(_mm512_or_si512(x, _mm512_srli_epi64(x, 1)), _mm512_or_si512(y, _mm512_srli_epi64(y, 1)));
    const __m512i differ = _mm512_and_si512(_mm512_or_si512(d, _mm512_srli_epi64(d, 1)), low);
    // Missing slots are removed before counting; otherwise a missing code against a called one
    // would count as a difference. A lane gains at most 32 per step.
    acc = _mm512_add_epi64(acc, _mm512_popcnt_epi64(_mm512_and_si512(called, differ)));
    if (_mm512_reduce_add_epi64(acc) > limit) return true;
  }
  int64_t total = _mm512_reduce_add_epi64(acc);
  // Up to seven words remain after the full steps. They are counted singly, because a full-width
  // load would read past the end of the row.
  for (; k < nw; ++k) {
    const uint64_t x = a[k], y = b[k];
    total += std::popcount(bits::differ_flags(x, y));
  }
  return total > limit;
}
#pragma GCC diagnostic pop

// The wide count is this family's build 2, the population-count one its
// build 1.
int mismatch_build() {
  // Built once, on the first call, and C++ makes that initialisation thread-safe. Both 512-bit
  // features are named because the wide build uses instructions from each.
  static const runtime::CpuBuilds family =
      runtime::cpu_builds(runtime::kCpuAvx512f | runtime::kCpuAvx512vpopcntdq, runtime::kCpuPopcnt);
  return family.usable(-1);
}
#endif

}  // namespace

bool mismatches_exceed64(std::span<const uint64_t> a, std::span<const uint64_t> b, int64_t limit) {
#if defined(__x86_64__) && defined(__GNUC__)
  const size_t nw = a.size() < b.size() ? a.size() : b.size();
  const int build = mismatch_build();
  if (build == 2) return mismatches_exceed64_wide(a.data(), b.data(), nw, limit);
  if (build == 1) return mismatches_exceed64_popcnt(a.data(), b.data(), nw, limit);
#endif
  return mismatches_exceed64_scalar(a, b, limit);
}
namespace {

[[gnu::always_inline]] inline bool mismatches_exceed_planes_body(const uint64_t* a, const uint64_t* b, size_t nw,
                                                                 int64_t limit) {
  int64_t differ = 0;
  // Rows here are laid out in blocks of eight words: four words of one bit plane, then the four
  // matching words of the other, 256 genotypes in all. Words after the last full block are not
  // read, so row lengths should be multiples of eight.
  for (size_t k = 0; k + 8 <= nw; k += 8) {
    for (size_t w = 0; w < 4; ++w) {
      const uint64_t a0 = a[k + w], a1 = a[k + 4 + w], b0 = b[k + w], b1 = b[k + 4 + w];
      // A genotype is called when either of its plane bits is set, and two differ when either
      // plane disagrees. Bits 1,0 against 1,1 are both called and differ in the second plane, so
      // they count one.
      differ += std::popcount((a0 | a1) & (b0 | b1) & ((a0 ^ b0) | (a1 ^ b1)));
    }
    if (differ > limit) return true;
  }
  return differ > limit;
}

bool mismatches_exceed_planes_plain(const uint64_t* a, const uint64_t* b, size_t nw, int64_t limit) {
  return mismatches_exceed_planes_body(a, b, nw, limit);
}

#if defined(__x86_64__) && defined(__GNUC__)
// A step is one 256-bit vector per plane and row; the slots to count are
// counted by nibbles through a byte table, summed per 64-bit lane.
__attribute__((target("avx2"))) bool mismatches_exceed_planes_avx2(const uint64_t* a, const uint64_t* b, size_t nw,
                                                                   int64_t limit) {
  // Entry v is the number of set bits in v, for 0 to 15. The sixteen entries appear twice because
  // the byte shuffle looks up within each 128-bit half separately.
  const __m256i table = _mm256_setr_epi8(0, 1, 1, 2, 1, 2, 2, 3, 1, 2, 2, 3, 2, 3, 3, 4, 0, 1, 1, 2, 1, 2, 2, 3, 1,
                                         2, 2, 3, 2, 3, 3, 4);
  const __m256i nibble = _mm256_set1_epi8(0x0f);
  __m256i acc = _mm256_setzero_si256();
  for (size_t k = 0; k + 8 <= nw; k += 8) {
    const __m256i a0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(a + k));
    const __m256i a1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(a + k + 4));
    const __m256i b0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(b + k));
    const __m256i b1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(b + k + 4));
    const __m256i both = _mm256_and_si256(_mm256_or_si256(a0, a1), _mm256_or_si256(b0, b1));
    const __m256i unequal = _mm256_or_si256(_mm256_xor_si256(a0, b0), _mm256_xor_si256(a1, b1));
    const __m256i d = _mm256_and_si256(both, unequal);
    const __m256i lo = _mm256_and_si256(d, nibble);
    // There is no shift by bytes, so 16-bit units are shifted and the mask clears the bits that
    // came in from the neighbouring byte.
    const __m256i hi = _mm256_and_si256(_mm256_srli_epi16(d, 4), nibble);
    // Byte 0xB3 splits into 3 and 11, which look up as 2 and 3 and add to 5. A byte sum is at most
    // 8, so it cannot overflow.
    const __m256i bytes = _mm256_add_epi8(_mm256_shuffle_epi8(table, lo), _mm256_shuffle_epi8(table, hi));
    // The sum of absolute differences against zero adds each group of eight bytes into its 64-bit
    // lane, which makes room for long rows.
    acc = _mm256_add_epi64(acc, _mm256_sad_epu8(bytes, _mm256_setzero_si256()));
    const __m128i half = _mm_add_epi64(_mm256_castsi256_si128(acc), _mm256_extracti128_si256(acc, 1));
    const int64_t total = _mm_cvtsi128_si64(half) + _mm_extract_epi64(half, 1);
    if (total > limit) return true;
  }
  // Correct only for a limit of 0 or more: with no full block the count is 0, which would exceed a
  // negative limit. The caller settles that case first.
  return false;
}

// The 256-bit build is this family's build 1; it has no build 2.
int plane_build() {
  static const runtime::CpuBuilds family = runtime::cpu_builds(runtime::kCpuNever, runtime::kCpuAvx2);
  return family.usable(-1);
}
#endif

}  // namespace

bool mismatches_exceed_planes(std::span<const uint64_t> a, std::span<const uint64_t> b, int64_t limit) {
  const size_t nw = a.size() < b.size() ? a.size() : b.size();
#if defined(__x86_64__) && defined(__GNUC__)
  // A negative limit is exceeded by any count, even that of an empty row, so it is answered before
  // the vector build, which would return false for a row without a full block.
  if (plane_build() == 1) return limit < 0 || mismatches_exceed_planes_avx2(a.data(), b.data(), nw, limit);
#endif
  return mismatches_exceed_planes_plain(a.data(), b.data(), nw, limit);
}

// Opposing means 10 against 01, genotype 0 against 2. n_both still counts all slots called in both
// rows, so it can serve as the denominator of a rate.
void compare_rows_opposing32(std::span<const uint32_t> a, std::span<const uint32_t> b, int32_t& n_opposing,
                             int32_t& n_both) {
  compare_rows<uint32_t>(a, b, n_opposing, n_both, true);
}
void compare_rows_opposing64(std::span<const uint64_t> a, std::span<const uint64_t> b, int32_t& n_opposing,
                             int32_t& n_both) {
  compare_rows<uint64_t>(a, b, n_opposing, n_both, true);
}

int count_both_called32(uint32_t a, uint32_t b) { return slot_count32(called_mask32(a) & called_mask32(b)); }
int count_both_called64(uint64_t a, uint64_t b) { return slot_count64(called_mask64(a) & called_mask64(b)); }
int count_equal_called32(uint32_t a, uint32_t b) {
  // The complement of the XOR is 11 only where both bits agree. For 11 against 10 it is 10, which
  // slot_count32 does not count. Two missing slots also agree, hence the called masks.
  return slot_count32(called_mask32(a) & called_mask32(b) & ~(a ^ b));
}
int count_equal_called64(uint64_t a, uint64_t b) {
  return slot_count64(called_mask64(a) & called_mask64(b) & ~(a ^ b));
}
int count_opposing_homozygotes32(uint32_t a, uint32_t b) {
  // Two called codes share no bit only when they are 10 and 01, and just then the complement of
  // the AND is 11. A missing slot shares no bit either, so the called masks must remove it.
  return slot_count32(called_mask32(a) & called_mask32(b) & ~(a & b));
}
int count_opposing_homozygotes64(uint64_t a, uint64_t b) {
  return slot_count64(called_mask64(a) & called_mask64(b) & ~(a & b));
}

uint32_t flag_opposing_homozygotes_masked32(uint32_t p, uint32_t q, uint32_t r) {
  // Here r is a slot mask: 00 turns the slot into missing in both words, 11 keeps it. Half-set
  // slots are not allowed, as 11 & 10 would turn a heterozygote into genotype 0.
  const uint32_t x = p & r, y = q & r;
  const uint32_t m = called_mask32(x) & called_mask32(y) & ~(x & y);
  // Folds the pair 11 into one flag on the slot's low bit, so the flags can be counted directly
  // with a population count.
  return ((m & kOdd32) >> 1) & m;
}
uint64_t flag_opposing_homozygotes_masked64(uint64_t p, uint64_t q, uint64_t r) {
  const uint64_t x = p & r, y = q & r;
  const uint64_t m = called_mask64(x) & called_mask64(y) & ~(x & y);
  return ((m & kOdd64) >> 1) & m;
}
int count_opposing_homozygotes_masked32(uint32_t p, uint32_t q, uint32_t r) {
  return std::popcount(flag_opposing_homozygotes_masked32(p, q, r));
}
int count_opposing_homozygotes_masked64(uint64_t p, uint64_t q, uint64_t r) {
  return std::popcount(flag_opposing_homozygotes_masked64(p, q, r));
}

uint32_t flag_trio_conflicts_masked32(uint32_t p, uint32_t q, uint32_t r, uint32_t mask) {
  // Masking r alone is enough, since a slot where r is missing never conflicts; the parents' words
  // stay whole. Mask slots must be 00 or 11, or the code of r would change.
  return static_cast<uint32_t>(bits::trio_flags(p, q, r & mask));
}
uint64_t flag_trio_conflicts_masked64(uint64_t p, uint64_t q, uint64_t r, uint64_t mask) {
  return bits::trio_flags(p, q, r & mask);
}
int count_trio_conflicts32(uint32_t p, uint32_t q, uint32_t r) { return std::popcount(bits::trio_flags(p, q, r)); }
int count_trio_conflicts64(uint64_t p, uint64_t q, uint64_t r) { return std::popcount(bits::trio_flags(p, q, r)); }
int count_trio_conflicts_masked32(uint32_t p, uint32_t q, uint32_t r, uint32_t mask) {
  return std::popcount(bits::trio_flags(p, q, r & mask));
}
int count_trio_conflicts_masked64(uint64_t p, uint64_t q, uint64_t r, uint64_t mask) {
  return std::popcount(bits::trio_flags(p, q, r & mask));
}
// Stricter than count_trio_conflicts32: a slot with either parent missing is left out. For p = 01,
// q = 00, r = 10 the plain form counts 1 and this one 0.
int count_trio_conflicts_both_parents32(uint32_t p, uint32_t q, uint32_t r) {
  return std::popcount(bits::trio_flags_both_parents(p, q, r));
}
int count_trio_conflicts_both_parents64(uint64_t p, uint64_t q, uint64_t r) {
  return std::popcount(bits::trio_flags_both_parents(p, q, r));
}
int count_trio_conflicts_both_parents_masked32(uint32_t p, uint32_t q, uint32_t r, uint32_t mask) {
  return std::popcount(bits::trio_flags_both_parents(p, q, r & mask));
}
int count_trio_conflicts_both_parents_masked64(uint64_t p, uint64_t q, uint64_t r, uint64_t mask) {
  return std::popcount(bits::trio_flags_both_parents(p, q, r & mask));
}
// Gives the flags themselves rather than their number, for callers that need to know which slots
// conflict.
uint64_t flag_trio_conflicts_both_parents_masked64(uint64_t p, uint64_t q, uint64_t r, uint64_t mask) {
  return bits::trio_flags_both_parents(p, q, r & mask);
}

}  // namespace orvex::genotypes
