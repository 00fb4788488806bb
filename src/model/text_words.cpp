// Splitters and line readers. Each splitter keeps its own small rules (what
// separates words, how a value is read, what is cleared first) because each
// caller relies on them; the overflow messages are the system's own texts.
#include "model/text_words.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#if defined(__SSE2__)
#include <immintrin.h>
#endif

#include "runtime/cpu_dispatch.h"
#include "runtime/format.h"
#include "runtime/stop.h"
#include "runtime/text.h"
#include "runtime/units.h"

namespace orvex::model {

namespace rt = orvex::runtime;

namespace {

// The three-line overflow message of a splitter, then the stop.
[[noreturn]] void overflow_stop(std::string_view splitter, std::string_view shown, int32_t room) {
  rt::write_list(rt::kStdoutUnit, "Error in " + std::string(splitter) + " splitting string starting: ");
  rt::write_list(rt::kStdoutUnit, shown);
  rt::stop_with_list("into m:", room, "items");
}

// Position of the first non-blank character, or text.size().
size_t first_non_blank(std::string_view text) {
  size_t i = 0;
  while (i < text.size() && text[i] == ' ') ++i;
  return i;
}

// leading_integer over the first `end` characters of `p`, in unsigned 32-bit
// arithmetic (the value modulo 2^32).
inline int32_t leading_digits(const char* p, size_t end) {
  size_t i = 0;
  const bool negative = end > 0 && p[0] == '-';
  if (negative) i = 1;
  uint32_t v = 0;
  for (; i < end; ++i) {
    const uint32_t d = static_cast<uint32_t>(static_cast<unsigned char>(p[i])) - '0';
    if (d > 9) break;
    v = v * 10u + d;
  }
  if (negative) v = 0u - v;
  return static_cast<int32_t>(v);
}

// leading_digits of a word of at most 10 characters that may be read 16
// characters on: eight characters are tested and converted at once.
inline int32_t short_leading_digits(const char* p, size_t len) {
  const bool negative = p[0] == '-';
  const size_t s = negative ? 1 : 0;
  const size_t dl = len - s;
  uint64_t x = 0;
  std::memcpy(&x, p + s, 8);
  x ^= 0x3030303030303030ull;  // digits become 0..9, nothing else does
  uint64_t other = (((x & 0x7F7F7F7F7F7F7F7Full) + 0x7676767676767676ull) | x) & 0x8080808080808080ull;
  if (dl < 8) other |= 0x8080808080808080ull << (8 * dl);
  const size_t k = other == 0 ? 8 : static_cast<size_t>(__builtin_ctzll(other)) / 8;
  uint64_t v = 0;
  if (k > 0) {
    // The k digits right-aligned behind leading zeros, then combined in pairs.
    uint64_t y = (x & 0x0F0F0F0F0F0F0F0Full) << (8 * (8 - k));
    y = (y * 2561) >> 8;
    y = ((y & 0x00FF00FF00FF00FFull) * 6553601) >> 16;
    v = ((y & 0x0000FFFF0000FFFFull) * 42949672960001ull) >> 32;
  }
  uint32_t r = static_cast<uint32_t>(v);
  if (k == 8) {
    for (size_t i = s + 8; i < len; ++i) {
      const uint32_t d = static_cast<uint32_t>(static_cast<unsigned char>(p[i])) - '0';
      if (d > 9) break;
      r = r * 10u + d;
    }
  }
  return static_cast<int32_t>(negative ? 0u - r : r);
}

// A copy of a text padded with blanks and, 64 characters to a word of bits,
// the positions where words start and where they end (the blank after a word's
// last character). The k-th start pairs with the k-th end, so that a reader
// walks both maps with one bit cleared per word and nothing else carried from
// one word to the next.
class WordScan {
 public:
  void load(std::string_view text) {
    n_ = text.size();
    chunks_ = n_ / 64 + 2;
    copy_.resize(chunks_ * 64);
    std::memcpy(copy_.data(), text.data(), n_);
    std::memset(copy_.data() + n_, ' ', copy_.size() - n_);
    starts_.resize(chunks_);
    ends_.resize(chunks_);
    uint64_t carry = 0;  // whether the character before the chunk is not blank
    for (size_t j = 0; j < chunks_; ++j) {
      const uint64_t blank = blank_bits(copy_.data() + 64 * j);
      const uint64_t word = ~blank;
      const uint64_t before = (word << 1) | carry;  // bit p: character p-1 not blank
      starts_[j] = word & ~before;
      ends_[j] = blank & before;
      carry = word >> 63;
    }
  }
  const char* text() const { return copy_.data(); }
  size_t chunks() const { return chunks_; }
  uint64_t starts(size_t j) const { return starts_[j]; }
  uint64_t ends(size_t j) const { return ends_[j]; }

 private:
  static uint64_t blank_bits(const char* p) {
#if defined(__SSE2__)
    const __m128i blank = _mm_set1_epi8(' ');
    uint64_t m = 0;
    for (int q = 0; q < 4; ++q) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * q));
      m |= static_cast<uint64_t>(static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, blank)))) << (16 * q);
    }
    return m;
#else
    uint64_t m = 0;
    for (int q = 0; q < 64; ++q) m |= static_cast<uint64_t>(p[q] == ' ') << q;
    return m;
#endif
  }

  size_t n_ = 0;
  size_t chunks_ = 0;
  std::string copy_;
  std::vector<uint64_t> starts_;
  std::vector<uint64_t> ends_;
};

// Copies a word of at most 16 characters into a blank slot of at least 16:
// the slot's first 16 characters become the word and blanks. `src` may be read
// 16 characters past the word's start.
inline void copy_short_word(char* slot, const char* src, size_t len) {
#if defined(__SSE2__)
  alignas(16) static constexpr char kKeep[33] = {-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, 0,
                                                 0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0};
  const __m128i keep = _mm_loadu_si128(reinterpret_cast<const __m128i*>(kKeep + 16 - len));
  const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src));
  const __m128i out = _mm_or_si128(_mm_and_si128(keep, v), _mm_andnot_si128(keep, _mm_set1_epi8(' ')));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(slot), out);
#else
  std::memcpy(slot, src, len);
#endif
}

// The words and values of a scanned text into words and values 0..; returns
// the count. `wide`: the list's width is at least 16.
template <bool wide>
size_t split_scanned(const WordScan& scan, std::string_view text, std::span<int32_t> values, WordList& words,
                     size_t fit) {
  const char* t = scan.text();
  const size_t chunks = scan.chunks();
  const size_t width = words.width();
  int32_t* v = values.data();
  size_t k = 0;
  size_t js = 0, je = 0;
  uint64_t sw = scan.starts(0), ew = scan.ends(0);
  for (;;) {
    while (sw == 0) {
      if (++js == chunks) {
        words.note_written(k);
        return k;
      }
      sw = scan.starts(js);
    }
    // Every start has its end: the padding is blank.
    while (ew == 0) ew = scan.ends(++je);
    const size_t b = js * 64 + static_cast<size_t>(__builtin_ctzll(sw));
    const size_t len = je * 64 + static_cast<size_t>(__builtin_ctzll(ew)) - b;
    sw &= sw - 1;
    ew &= ew - 1;
    if (k >= fit) {
      words.note_written(k);
      overflow_stop("nums", text.substr(0, 80), static_cast<int32_t>(fit));
    }
    // The word's slot is blank already: only its characters are copied.
    char* slot = words.unnoted_slot(k);
    if (wide && len <= 16) {
      copy_short_word(slot, t + b, len);
    } else {
      std::memcpy(slot, t + b, std::min(len, width));
      if (len > WordList::kShortWord) words.note_long_word();
    }
    // A word too long for a 32-bit value gives no number.
    v[k] = len <= 10 ? short_leading_digits(t + b, len) : 0;
    ++k;
  }
}

#if defined(__x86_64__)
// The same split for processors with AVX2: the text is scanned 32 characters
// at a time into the list of word starts, then each word of at most 15
// characters is loaded once and its end, its copy and its leading integer
// are taken from that one load.
//
// kKeepFirst + 16 - len: a mask of the first len of 16 characters.
alignas(16) constexpr char kKeepFirst[33] = {-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, 0,
                                             0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0};

// kDigitsRight[e]: the shuffle that moves characters 0..e-1 to the last e
// lanes (zero in front of them).
struct DigitShuffles {
  alignas(16) int8_t c[17][16];
  constexpr DigitShuffles() : c{} {
    for (int e = 0; e <= 16; ++e)
      for (int j = 0; j < 16; ++j) c[e][j] = static_cast<int8_t>(j >= 16 - e ? j - (16 - e) : -128);
  }
};
constexpr DigitShuffles kDigitsRight{};

// The constants of the word loop below, held in registers across it.
struct WordConstants {
  __m128i blanks, zeros, nines, dashes, ten_one, hundred_one, ten_thousand_one;
};

[[gnu::target("avx2,bmi,bmi2,popcnt")]] inline WordConstants word_constants() {
  WordConstants c{_mm_set1_epi8(' '),     _mm_set1_epi8('0'),         _mm_set1_epi8(9),          _mm_set1_epi8('-'),
                  _mm_set1_epi16(0x010A), _mm_set1_epi32(0x00010064), _mm_set1_epi32(0x00012710)};
  // Opaque to the compiler, which would otherwise build them again per word.
  asm("" : "+x"(c.blanks), "+x"(c.zeros), "+x"(c.nines), "+x"(c.dashes));
  return c;
}

// The leading integer of the word at the start of `v`, whose end lies within
// the 16 characters (leading_digits of the word).
[[gnu::target("avx2,bmi,bmi2,popcnt")]] inline int32_t leading_integer16(__m128i v, const WordConstants& c) {
  const __m128i d = _mm_sub_epi8(v, c.zeros);
  const __m128i is_digit = _mm_cmpeq_epi8(_mm_min_epu8(d, c.nines), d);
  const uint32_t digit_bits = static_cast<uint32_t>(_mm_movemask_epi8(is_digit));
  const uint32_t s = static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, c.dashes))) & 1u;
  const uint32_t e = s + _tzcnt_u32(~(digit_bits >> s));  // end of the digits
  // The digits moved to the last lanes, then combined in pairs, fours and eights.
  const __m128i digits = _mm_shuffle_epi8(_mm_and_si128(d, is_digit),
                                          _mm_load_si128(reinterpret_cast<const __m128i*>(kDigitsRight.c[e])));
  const __m128i pairs = _mm_maddubs_epi16(digits, c.ten_one);
  const __m128i fours = _mm_madd_epi16(pairs, c.hundred_one);
  const __m128i eights = _mm_madd_epi16(_mm_packus_epi32(fours, fours), c.ten_thousand_one);
  const uint64_t both = static_cast<uint64_t>(_mm_cvtsi128_si64(eights));
  const uint32_t r = static_cast<uint32_t>(both) * 100000000u + static_cast<uint32_t>(both >> 32);
  return static_cast<int32_t>((r ^ (0u - s)) + s);  // negated when s = 1
}

// Blanks over characters 16.. of a slot of `width` >= 16 characters (the
// first 16 may be written too).
[[gnu::target("avx2,bmi,bmi2,popcnt")]] inline void blank_tail(char* slot, size_t width, __m128i blank16) {
  if (width >= 32) {
    const __m256i blank32 = _mm256_broadcastsi128_si256(blank16);
    size_t p = 16;
    for (; p + 32 <= width; p += 32) _mm256_storeu_si256(reinterpret_cast<__m256i*>(slot + p), blank32);
    if (p < width) _mm256_storeu_si256(reinterpret_cast<__m256i*>(slot + width - 32), blank32);
  } else {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(slot + width - 16), blank16);
  }
}

// Stores a word of len < 16 characters, the first len of `v`, as the whole
// list slot of `width` >= 16 characters: the word and blanks.
[[gnu::target("avx2,bmi,bmi2,popcnt")]] inline void store_short_word(char* slot, __m128i v, size_t len,
                                                                     size_t width, __m128i blank16) {
  if (width >= 32) {
    // Blanks over characters 16.. of the slot, then the word, then blanks
    // over what followed it: all within the slot.
    const __m256i blank32 = _mm256_broadcastsi128_si256(blank16);
    size_t p = 16;
    for (; p + 32 <= width; p += 32) _mm256_storeu_si256(reinterpret_cast<__m256i*>(slot + p), blank32);
    if (p < width) _mm256_storeu_si256(reinterpret_cast<__m256i*>(slot + width - 32), blank32);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(slot), v);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(slot + len), blank16);
  } else {
    const __m128i keep = _mm_loadu_si128(reinterpret_cast<const __m128i*>(kKeepFirst + 16 - len));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(slot + width - 16), blank16);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(slot), _mm_blendv_epi8(blank16, v, keep));
  }
}

// Word at t + b into its slot of `width` characters, its value into *val. A
// wide list's slot is written whole; a narrow one's is blank already.
// Returns whether the word has more than 16 characters.
template <bool wide>
[[gnu::target("avx2,bmi,bmi2,popcnt")]] inline bool one_word(const char* t, size_t b, char* slot, size_t width,
                                                             int32_t* val, const WordConstants& c) {
  const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(t + b));
  const uint32_t blanks = static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, c.blanks)));
  if (wide && blanks != 0) {
    const size_t len = _tzcnt_u32(blanks);
    store_short_word(slot, v, len, width, c.blanks);
    *val = len <= 10 ? leading_integer16(v, c) : 0;
    return false;
  }
  size_t len = 0;
  while (t[b + len] != ' ') ++len;
  const size_t n = std::min(len, width);
  std::memcpy(slot, t + b, n);
  if (wide) std::memset(slot + n, ' ', width - n);
  *val = len <= 10 ? leading_digits(t + b, len) : 0;
  return len > WordList::kShortWord;
}

// The positions where the words of the first `chunks` 64-character chunks
// of `t` start, into `at` (room for 32 * chunks + 16); returns their number.
[[gnu::target("avx2,bmi,bmi2,popcnt")]] size_t word_starts_avx2(const char* t, size_t chunks, uint32_t* at) {
  const __m256i blank32 = _mm256_set1_epi8(' ');
  // The positions where words start, sixteen written per chunk whether or not
  // they are there, so that the number of words steers no branch.
  size_t n = 0;
  uint64_t carry = 0;  // whether the character before the chunk is not blank
  for (size_t j = 0; j < chunks; ++j) {
    const char* p = t + 64 * j;
    const uint64_t lo = static_cast<uint32_t>(
        _mm256_movemask_epi8(_mm256_cmpeq_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)), blank32)));
    const uint64_t hi = static_cast<uint32_t>(_mm256_movemask_epi8(
        _mm256_cmpeq_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 32)), blank32)));
    const uint64_t word = ~(lo | (hi << 32));
    uint64_t starts = word & ~((word << 1) | carry);
    carry = word >> 63;
    const uint32_t base = static_cast<uint32_t>(64 * j);
    const size_t cnt = static_cast<size_t>(_mm_popcnt_u64(starts));
    uint32_t* out = at + n;
#pragma GCC unroll 16
    for (int q = 0; q < 16; ++q) {
      out[q] = base + static_cast<uint32_t>(_tzcnt_u64(starts));
      starts = _blsr_u64(starts);
    }
    for (size_t q = 16; starts != 0; ++q) {
      out[q] = base + static_cast<uint32_t>(_tzcnt_u64(starts));
      starts = _blsr_u64(starts);
    }
    n += cnt;
  }
  return n;
}

// GCC 12's 512-bit widening and extraction trip its own uninitialised-value warning.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
struct Iota {
  alignas(64) uint8_t c[64];
  constexpr Iota() : c{} {
    for (int j = 0; j < 64; ++j) c[j] = static_cast<uint8_t>(j);
  }
};
constexpr Iota kIota{};

// The positions `base` + p of the bits p of `starts` into `out` (room for
// 32); returns their number. The positions are packed into the first bytes
// of one register by one instruction and widened sixteen at a time.
[[gnu::target("avx512f,avx512bw,avx512vbmi2,avx2,bmi,bmi2,popcnt")]] inline size_t store_starts(uint64_t starts,
                                                                                                size_t base,
                                                                                                uint32_t* out) {
  const __m512i pos = _mm512_maskz_compress_epi8(starts, _mm512_load_si512(kIota.c));
  const __m512i at = _mm512_set1_epi32(static_cast<int>(base));
  const size_t cnt = static_cast<size_t>(_mm_popcnt_u64(starts));
  _mm512_storeu_si512(out, _mm512_add_epi32(_mm512_cvtepu8_epi32(_mm512_castsi512_si128(pos)), at));
  // At most 32 words start in a chunk (a blank between each two).
  if (cnt > 16)
    _mm512_storeu_si512(out + 16, _mm512_add_epi32(_mm512_cvtepu8_epi32(_mm512_extracti32x4_epi32(pos, 1)), at));
  return cnt;
}

// The same for processors with AVX-512 VBMI2.
[[gnu::target("avx512f,avx512bw,avx512vbmi2,avx2,bmi,bmi2,popcnt")]] size_t word_starts_vbmi2(const char* t,
                                                                                              size_t chunks,
                                                                                              uint32_t* at) {
  const __m512i blank = _mm512_set1_epi8(' ');
  size_t n = 0;
  uint64_t carry = 0;  // whether the character before the chunk is not blank
  for (size_t j = 0; j < chunks; ++j) {
    const uint64_t word = ~static_cast<uint64_t>(_mm512_cmpeq_epi8_mask(_mm512_loadu_si512(t + 64 * j), blank));
    const uint64_t starts = word & ~((word << 1) | carry);
    carry = word >> 63;
    n += store_starts(starts, 64 * j, at + n);
  }
  return n;
}
#pragma GCC diagnostic pop

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
// Stores 128-bit lane L (1..3) of `v` at p. The store instruction picks
// the lane itself, which keeps the shuffle unit free (the compiler would
// extract the lane into a register first).
template <int L>
[[gnu::target("avx512f")]] inline void store_lane(char* p, __m512i v) {
  asm volatile("vextracti32x4 %2, %1, %0" : "=m"(*reinterpret_cast<__m128i_u*>(p)) : "v"(v), "i"(L));
}

// The inverses of 5^m modulo 2^32, m = 1..16, at index m modulo 16: a
// leading integer D of e digits, its digits read in place as a number of 16
// (or 8) digits, is D * 10^m with m = 16 - e (8 - e); a right shift by m
// leaves D * 5^m, and its product with the inverse D modulo 2^32.
struct FivePowerInverses {
  alignas(64) uint32_t c[16];
  constexpr FivePowerInverses() : c{} {
    uint32_t inv = 1;
    for (int m = 1; m <= 16; ++m) {
      inv *= 0xCCCCCCCDu;  // 5 * 0xCCCCCCCD = 1 modulo 2^32
      c[m & 15] = inv;
    }
  }
};
constexpr FivePowerInverses kFivePowerInverses{};

// Byte tables of the eight-word step: byte 8i + j of `spread` picks byte 4i
// (word i's offset), of `iota` is j.
struct EightLaneTables {
  alignas(64) uint8_t spread[64];
  alignas(64) uint8_t iota[64];
  constexpr EightLaneTables() : spread{}, iota{} {
    for (int b = 0; b < 64; ++b) {
      spread[b] = static_cast<uint8_t>(4 * (b / 8));
      iota[b] = static_cast<uint8_t>(b % 8);
    }
  }
};
constexpr EightLaneTables kEightLanes{};

// The constants of lane_leading_integers, held in registers by its caller.
struct LaneDigitConstants {
  __m512i zeros, nines, dashes, ten_one, hundred_one, ten_thousand_one, inverses, first_pairs;
  __m256i hundred_million, sixteen;
};

// The leading integers (modulo 2^32) of the words at the starts of the four
// 16-character lanes of `v`, as the four 64-bit lanes of the result. In
// each lane the run of digits from the start (a leading '-' counted in the
// run, its own digit zero) ends at its first other character, at the
// lane's 15th at the latest; the digits of the run, kept in place, read as
// one 16-digit number are the integer times 10^m, m = 16 - run length. A
// word of 11 or more characters gets no right value: the caller sets it to 0.
[[gnu::target("avx512f,avx512bw,avx512vl,avx512vbmi,avx512vbmi2,avx512bitalg,avx512cd,avx2,bmi,bmi2,popcnt"),
  gnu::always_inline]] inline __m256i
lane_leading_integers(__m512i v, const LaneDigitConstants& c) {
  constexpr uint64_t kLaneOnes = 0x0001000100010001ull;
  constexpr uint64_t kLaneTops = 0x8000800080008000ull;
  const __m512i d = _mm512_sub_epi8(v, c.zeros);
  const uint64_t digit_bits = _mm512_cmple_epu8_mask(d, c.nines);
  const uint64_t dash_bits = _mm512_cmpeq_epi8_mask(v, c.dashes) & kLaneOnes;
  // A lane's last character is left out, so that no run borrows from the next lane.
  const uint64_t led = (digit_bits | dash_bits) & ~kLaneTops;
  const uint64_t run = (~led - kLaneOnes) & led;
  const __m512i digits = _mm512_maskz_mov_epi8(run & digit_bits, d);
  const __m512i pairs = _mm512_maddubs_epi16(digits, c.ten_one);
  const __m512i fours = _mm512_madd_epi16(pairs, c.hundred_one);
  const __m512i eights = _mm512_madd_epi16(_mm512_packus_epi32(fours, fours), c.ten_thousand_one);
  // Lane q's first eight and last eight digits as qword q, then the whole.
  const __m256i halves = _mm512_castsi512_si256(_mm512_permutexvar_epi32(c.first_pairs, eights));
  const __m256i whole =
      _mm256_add_epi64(_mm256_mul_epu32(halves, c.hundred_million), _mm256_srli_epi64(halves, 32));
  const __m256i shift = _mm256_sub_epi64(
      c.sixteen, _mm256_cvtepu16_epi64(_mm_popcnt_epi16(_mm_cvtsi64_si128(static_cast<long long>(run)))));
  const __m256i inverse =
      _mm512_castsi512_si256(_mm512_permutexvar_epi32(_mm512_zextsi256_si512(shift), c.inverses));
  const __m256i x = _mm256_mul_epu32(_mm256_srlv_epi64(whole, shift), inverse);
  return _mm256_mask_sub_epi64(x, static_cast<__mmask8>(_pext_u64(dash_bits, kLaneOnes)), _mm256_setzero_si256(),
                               x);
}

// The constants of lane8_leading_integers, held in registers by its caller.
struct Lane8DigitConstants {
  __m512i zeros, nines, dashes, ten_one, hundred_one, ten_thousand, all_ones;
};

// The leading integers of the words at the starts of the eight 8-character
// lanes of `v`, as its eight 64-bit lanes; right for words of at most 7
// characters. In each lane the run of digits from the start (a leading '-'
// counted in the run, its own digit zero) is shifted up so that its last
// digit is the lane's last byte: the lane then reads as the 8-digit number
// that is the leading integer. The masks are worked in mask registers (x - 1
// per lane as x + minus_lane_ones), which keeps the shuffle unit free.
[[gnu::target("avx512f,avx512bw,avx512vl,avx512vbmi,avx512vbmi2,avx512bitalg,avx512cd,avx2,bmi,bmi2,popcnt"),
  gnu::always_inline]] inline __m512i
lane8_leading_integers(__m512i v, const Lane8DigitConstants& c) {
  constexpr uint64_t kByteLaneOnes = 0x0101010101010101ull;
  constexpr uint64_t kByteLaneTops = 0x8080808080808080ull;
  const __mmask64 lane_firsts = _cvtu64_mask64(kByteLaneOnes);
  const __mmask64 minus_lane_ones = _cvtu64_mask64(0 - kByteLaneOnes);
  const __mmask64 not_lane_tops = _cvtu64_mask64(~kByteLaneTops);
  const __m512i d = _mm512_sub_epi8(v, c.zeros);
  const __mmask64 digit_mask = _mm512_cmple_epu8_mask(d, c.nines);
  const __mmask64 dash_mask = _mm512_mask_cmpeq_epi8_mask(lane_firsts, v, c.dashes);
  // A lane's last byte is left out of the run, so that a lane of 8
  // digits cannot borrow from the next (a short word ends before it).
  const __mmask64 led = _kand_mask64(_kor_mask64(digit_mask, dash_mask), not_lane_tops);
  const __mmask64 run = _kand_mask64(_kadd_mask64(_knot_mask64(led), minus_lane_ones), led);
  // A run of r bytes: the lane mask of it has 64 - 8r leading zeros.
  const __m512i up = _mm512_lzcnt_epi64(_mm512_maskz_mov_epi8(run, c.all_ones));
  const __m512i digits = _mm512_sllv_epi64(_mm512_maskz_mov_epi8(_kand_mask64(run, digit_mask), d), up);
  const __m512i fours = _mm512_madd_epi16(_mm512_maddubs_epi16(digits, c.ten_one), c.hundred_one);
  const __m512i x = _mm512_add_epi64(_mm512_mul_epu32(fours, c.ten_thousand), _mm512_srli_epi64(fours, 32));
  return _mm512_mask_sub_epi64(x, static_cast<__mmask8>(_pext_u64(_cvtmask64_u64(dash_mask), kByteLaneOnes)),
                               _mm512_setzero_si512(), x);
}

// Words k.. of a wide list (width >= 16), eight at a time in the eight
// 8-character lanes of one register while the next eight words lie within
// 128 characters and at most two of them have more than 7 characters (those
// two are then stored again by the one-word step), else four at a time in
// the four 16-character lanes, as the two-word loop below takes them two;
// stops when fewer than four are left and returns where it stopped. Every
// word ends at a blank, and 128 characters from each word's start can be
// read. `tails_blank`: characters 16.. of every slot are blank, so a short
// word needs only its first 16 stored.
[[gnu::target(
    "avx512f,avx512bw,avx512vl,avx512vbmi,avx512vbmi2,avx512bitalg,avx512cd,avx2,bmi,bmi2,popcnt")]] size_t
words_avx512(const char* t, const uint32_t* at, size_t k, size_t m, char* slots, size_t width, int32_t* val,
             bool tails_blank, bool& long_word) {
  const WordConstants c = word_constants();
  __m512i blanks64 = _mm512_set1_epi8(' ');
  __m512i zeros = _mm512_set1_epi8('0');
  __m512i nines = _mm512_set1_epi8(9);
  __m512i dashes = _mm512_set1_epi8('-');
  const __m512i ten_one = _mm512_set1_epi16(0x010A);
  const __m512i hundred_one = _mm512_set1_epi32(0x00010064);
  const __m512i ten_thousand_one = _mm512_set1_epi32(0x00012710);
  const __m512i ten_thousand = _mm512_set1_epi64(10000);
  const __m256i hundred_million = _mm256_set1_epi64x(100000000);
  __m256i sixteen = _mm256_set1_epi64x(16);
  // Opaque to the compiler, which would otherwise build them again per step
  // from immediates (each a shuffle) instead of keeping them in registers.
  asm("" : "+v"(blanks64), "+v"(zeros), "+v"(nines), "+v"(dashes));
  asm("" : "+v"(sixteen));
  const __m512i inverses = _mm512_load_si512(kFivePowerInverses.c);
  const __m512i low_halves = _mm512_setr_epi32(0, 2, 4, 6, 8, 10, 12, 14, 0, 0, 0, 0, 0, 0, 0, 0);
  const __m512i spread = _mm512_load_si512(kEightLanes.spread);
  const __m512i lane_iota = _mm512_load_si512(kEightLanes.iota);
  const __m512i first_pairs = _mm512_setr_epi32(0, 1, 4, 5, 8, 9, 12, 13, 0, 0, 0, 0, 0, 0, 0, 0);
  constexpr uint64_t kLaneOnes = 0x0001000100010001ull;
  constexpr uint64_t kLaneTops = 0x8000800080008000ull;
  constexpr uint64_t kByteLaneOnes = 0x0101010101010101ull;
  constexpr uint64_t kByteLaneTops = 0x8080808080808080ull;
  constexpr uint64_t kFirstEleven = 0x07FF07FF07FF07FFull;
  const __mmask64 minus_lane_ones = _cvtu64_mask64(0 - kByteLaneOnes);
  const __mmask64 lane_tops = _cvtu64_mask64(kByteLaneTops);
  __m512i all_ones = _mm512_set1_epi8(-1);
  asm("" : "+v"(all_ones));
  constexpr uint64_t kLaneHalf = 0x7FFF7FFF7FFF7FFFull;
  const LaneDigitConstants lanes{zeros,    nines,       dashes,          ten_one, hundred_one, ten_thousand_one,
                                 inverses, first_pairs, hundred_million, sixteen};
  const Lane8DigitConstants lanes8{zeros, nines, dashes, ten_one, hundred_one, ten_thousand, all_ones};
  while (k + 3 < m) {
    if (k + 7 < m && at[k + 7] - at[k] <= 120) {
      // Word q's first 8 characters into lane q: the 128 characters from
      // word k's start hold them all.
      const uint32_t first = at[k];
      const __m256i offsets = _mm256_sub_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(at + k)),
                                               _mm256_set1_epi32(static_cast<int>(first)));
      const __m512i index =
          _mm512_add_epi8(_mm512_permutexvar_epi8(spread, _mm512_zextsi256_si512(offsets)), lane_iota);
      const __m512i v =
          _mm512_permutex2var_epi8(_mm512_loadu_si512(t + first), index, _mm512_loadu_si512(t + first + 64));
      const __mmask64 blank_mask = _mm512_cmpeq_epi8_mask(v, blanks64);
      const uint64_t blanks = _cvtmask64_u64(blank_mask);
      // The lanes of words of 8 or more characters (no blank among the 8):
      // one or two of them are stored again after the step, one by one.
      const uint64_t long_lanes =
          ~((((blanks & ~kByteLaneTops) + ~kByteLaneTops) | blanks) & kByteLaneTops) & kByteLaneTops;
      if (_mm_popcnt_u64(long_lanes) <= 2) {
        // Eight words, those of at most 7 characters as follows (the others
        // are done again below).
        const __m512i x = lane8_leading_integers(v, lanes8);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(val + k),
                            _mm512_castsi512_si256(_mm512_permutexvar_epi32(low_halves, x)));
        // Each lane's word followed by blanks, then 8 more blanks: the
        // first 16 characters of its slot (a lane's last byte taken as a
        // blank here).
        const __mmask64 ends = _kor_mask64(blank_mask, lane_tops);
        const __m512i w =
            _mm512_mask_blend_epi8(_kandn_mask64(ends, _kadd_mask64(ends, minus_lane_ones)), blanks64, v);
        const __m512i even = _mm512_unpacklo_epi64(w, blanks64);
        const __m512i odd = _mm512_unpackhi_epi64(w, blanks64);
        char* slot = slots + k * width;
        if (!tails_blank)
          for (size_t q = 0; q < 8; ++q) blank_tail(slot + q * width, width, c.blanks);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(slot), _mm512_castsi512_si128(even));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(slot + width), _mm512_castsi512_si128(odd));
        store_lane<1>(slot + 2 * width, even);
        store_lane<1>(slot + 3 * width, odd);
        store_lane<2>(slot + 4 * width, even);
        store_lane<2>(slot + 5 * width, odd);
        store_lane<3>(slot + 6 * width, even);
        store_lane<3>(slot + 7 * width, odd);
        // Words of 8 or more characters, stored whole over their lanes'.
        for (uint64_t l = long_lanes; l != 0; l &= l - 1) {
          const size_t q = k + static_cast<size_t>(_tzcnt_u64(l)) / 8;
          long_word |= one_word<true>(t, at[q], slots + q * width, width, val + q, c);
        }
        k += 8;
        continue;
      }
    }
    __m512i v = _mm512_castsi128_si512(_mm_loadu_si128(reinterpret_cast<const __m128i*>(t + at[k])));
    v = _mm512_inserti32x4(v, _mm_loadu_si128(reinterpret_cast<const __m128i*>(t + at[k + 1])), 1);
    v = _mm512_inserti32x4(v, _mm_loadu_si128(reinterpret_cast<const __m128i*>(t + at[k + 2])), 2);
    v = _mm512_inserti32x4(v, _mm_loadu_si128(reinterpret_cast<const __m128i*>(t + at[k + 3])), 3);
    const uint64_t blanks = _mm512_cmpeq_epi8_mask(v, blanks64);
    if (((blanks - kLaneOnes) & ~blanks & kLaneTops) != 0) {
      // A lane without a blank: a word of 16 or more characters among the four.
      for (size_t q = k; q < k + 4; ++q)
        long_word |= one_word<true>(t, at[q], slots + q * width, width, val + q, c);
      k += 4;
      continue;
    }
    const __m256i x = lane_leading_integers(v, lanes);
    // A word of 11 or more characters (no blank among the first 11 of its lane) gives 0.
    const uint64_t short_lanes = ((blanks & kFirstEleven) + kLaneHalf) & kLaneTops;
    _mm_storeu_si128(reinterpret_cast<__m128i*>(val + k),
                     _mm256_maskz_cvtepi64_epi32(static_cast<__mmask8>(_pext_u64(short_lanes, kLaneTops)), x));
    // Each lane's word followed by blanks: its slot's first 16 characters.
    const __m512i w = _mm512_mask_blend_epi8((blanks - kLaneOnes) & ~blanks, blanks64, v);
    char* slot = slots + k * width;
    if (!tails_blank)
      for (size_t q = 0; q < 4; ++q) blank_tail(slot + q * width, width, c.blanks);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(slot), _mm512_castsi512_si128(w));
    store_lane<1>(slot + width, w);
    store_lane<2>(slot + 2 * width, w);
    store_lane<3>(slot + 3 * width, w);
    k += 4;
  }
  return k;
}
#pragma GCC diagnostic pop

// Words k..m-1 of the text `t`, starting at at[k..m-1], into words and
// values k..m-1 of the list: every word ends at a blank, and 128 characters
// from each word's start can be read. `wide`: the list's width is at least
// 16. `long_word` is set when a word of more than 16 characters was stored.
template <bool wide, bool compress>
[[gnu::target("avx2,bmi,bmi2,popcnt")]] void split_words_avx2(const char* t, const uint32_t* at, size_t k, size_t m,
                                                              WordList& words, int32_t* val, bool& long_word) {
  const size_t width = words.width();
  char* const slots = words.unnoted_slot(0);
  const WordConstants c = word_constants();
  const __m128i blank16 = c.blanks;
  if constexpr (wide) {
    if constexpr (compress) k = words_avx512(t, at, k, m, slots, width, val, words.tails_blank(), long_word);
    // Two words at a time, one in each half of a 32-character register: the
    // tests and the conversion of both cost what one word's did.
    const __m256i blanks32 = _mm256_broadcastsi128_si256(c.blanks);
    const __m256i zeros = _mm256_broadcastsi128_si256(c.zeros);
    const __m256i nines = _mm256_broadcastsi128_si256(c.nines);
    const __m256i dashes = _mm256_broadcastsi128_si256(c.dashes);
    const __m256i ten_one = _mm256_broadcastsi128_si256(c.ten_one);
    const __m256i hundred_one = _mm256_broadcastsi128_si256(c.hundred_one);
    const __m256i ten_thousand_one = _mm256_broadcastsi128_si256(c.ten_thousand_one);
    const __m256i hundred_million = _mm256_set1_epi64x(100000000);
    for (; k + 1 < m; k += 2) {
      const char* p0 = t + at[k];
      const char* p1 = t + at[k + 1];
      const __m256i v =
          _mm256_inserti128_si256(_mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p0))),
                                  _mm_loadu_si128(reinterpret_cast<const __m128i*>(p1)), 1);
      const uint32_t blanks = static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(v, blanks32)));
      if ((blanks & 0xFFFFu) == 0 || (blanks >> 16) == 0) {
        // A word of 16 or more characters.
        long_word |= one_word<wide>(t, at[k], slots + k * width, width, val + k, c);
        long_word |= one_word<wide>(t, at[k + 1], slots + (k + 1) * width, width, val + k + 1, c);
        continue;
      }
      const size_t len0 = _tzcnt_u32(blanks);
      const size_t len1 = _tzcnt_u32(blanks >> 16);
      char* slot = slots + k * width;
      store_short_word(slot, _mm256_castsi256_si128(v), len0, width, blank16);
      store_short_word(slot + width, _mm256_extracti128_si256(v, 1), len1, width, blank16);
      // leading_integer16 of both halves.
      const __m256i d = _mm256_sub_epi8(v, zeros);
      const __m256i is_digit = _mm256_cmpeq_epi8(_mm256_min_epu8(d, nines), d);
      const uint32_t digit_bits = static_cast<uint32_t>(_mm256_movemask_epi8(is_digit));
      const __m256i is_dash = _mm256_cmpeq_epi8(v, dashes);
      const uint32_t dash_bits = static_cast<uint32_t>(_mm256_movemask_epi8(is_dash));
      // The end of the digits, a leading '-' taken as one of them (it was
      // zeroed with the other non-digits). Each half holds a blank, which ends
      // its digits within the half.
      const uint32_t led = digit_bits | (dash_bits & 0x10001u);
      const uint32_t e0 = _tzcnt_u32(~led);
      const uint32_t e1 = _tzcnt_u32(~(led >> 16));
      const __m256i shuffle = _mm256_inserti128_si256(
          _mm256_castsi128_si256(_mm_load_si128(reinterpret_cast<const __m128i*>(kDigitsRight.c[e0]))),
          _mm_load_si128(reinterpret_cast<const __m128i*>(kDigitsRight.c[e1])), 1);
      const __m256i digits = _mm256_shuffle_epi8(_mm256_and_si256(d, is_digit), shuffle);
      const __m256i pairs = _mm256_maddubs_epi16(digits, ten_one);
      const __m256i fours = _mm256_madd_epi16(pairs, hundred_one);
      const __m256i eights = _mm256_madd_epi16(_mm256_packus_epi32(fours, fours), ten_thousand_one);
      // Per half: the first eight digits times 10^8 plus the last eight
      // (modulo 2^32), negated when the word starts with '-'.
      const __m256i r = _mm256_add_epi32(_mm256_mul_epu32(eights, hundred_million), _mm256_srli_epi64(eights, 32));
      const __m256i negative = _mm256_shuffle_epi8(is_dash, _mm256_setzero_si256());
      const __m256i x = _mm256_sub_epi32(_mm256_xor_si256(r, negative), negative);
      const int32_t x0 = _mm256_cvtsi256_si32(x);
      const int32_t x1 = _mm_cvtsi128_si32(_mm256_extracti128_si256(x, 1));
      val[k] = len0 <= 10 ? x0 : 0;
      val[k + 1] = len1 <= 10 ? x1 : 0;
    }
  }
  for (; k < m; ++k) long_word |= one_word<wide>(t, at[k], slots + k * width, width, val + k, c);
}

// Splits the text in the first `chunks` 64-character chunks of its
// blank-padded copy `t` (followed by at least 128 blanks) into words and
// values 0..; returns the count, or fit + 1 when there are more words than
// `fit` (words 0..fit-1 are then stored). `at` has room for 32 * chunks + 16
// positions. `wide`: the list's width is at least 16. `long_word` is set
// when a word of more than 16 characters was stored.
template <bool wide, bool compress>
[[gnu::target("avx2,bmi,bmi2,popcnt")]] size_t split_padded_avx2(const char* t, size_t chunks, uint32_t* at,
                                                                 std::span<int32_t> values, WordList& words,
                                                                 size_t fit, bool& long_word) {
  const size_t n = compress ? word_starts_vbmi2(t, chunks, at) : word_starts_avx2(t, chunks, at);
  const size_t m = std::min(n, fit);
  split_words_avx2<wide, compress>(t, at, 0, m, words, values.data(), long_word);
  words.note_written(m);
  if (long_word) words.note_long_word();
  return n > fit ? fit + 1 : n;
}
#endif

}  // namespace

bool read_split_line(int unit, bool comments, std::string& line, std::string_view& text,
                     const std::function<void(std::string_view)>& inspect) {
  for (;;) {
    if (rt::read_line(unit, line) != rt::kIostatOk) return false;
    if (inspect) inspect(line);
    text = std::string_view(line).substr(first_non_blank(line));
    if (!comments) return true;
    const size_t hash = text.find('#');
    if (hash == 0) continue;
    if (hash != std::string_view::npos) text = text.substr(0, hash);
    return true;
  }
}

int32_t leading_integer(std::string_view text, int32_t k) {
  if (k <= 0) return 0;
  return leading_digits(text.data(), std::min(static_cast<size_t>(k), text.size()));
}

WordSplitState& word_split_state() {
  static WordSplitState state;
  return state;
}

void reset_word_split_state() { word_split_state() = WordSplitState{}; }

namespace {

#if defined(__x86_64__)
// The build of the fast split: 2 adds the AVX-512 steps to the AVX2 ones, 0
// is the portable path; the state's flags ask for a narrower one.
int split_build() {
  using namespace runtime;
  static const CpuBuilds family =
      cpu_builds(kCpuAvx2 | kCpuBmi | kCpuBmi2 | kCpuPopcnt | kCpuAvx512f | kCpuAvx512bw | kCpuAvx512vl |
                     kCpuAvx512vbmi | kCpuAvx512vbmi2 | kCpuAvx512bitalg | kCpuAvx512cd,
                 kCpuAvx2 | kCpuBmi | kCpuBmi2 | kCpuPopcnt);
  const WordSplitState& st = word_split_state();
  return family.usable(st.plain_only ? 0 : st.avx2_only ? 1 : -1);
}

bool avx2_split() { return split_build() >= 1; }
// Whether the fast split takes its AVX-512 steps.
bool vbmi2_split() { return split_build() == 2; }
#else
bool avx2_split() { return false; }
bool vbmi2_split() { return false; }
#endif

// The characters the fast split reads from the start of a text of n: whole
// chunks of 64 and two more chunks of blanks.
size_t padded_size(size_t n) { return ((n + 63) / 64 + 2) * 64; }

// nums by the fast split (avx2_split() true) after count = 0; `padded` is the
// text followed by blanks up to padded_size(text.size()) characters.
void nums_padded(std::string_view text, const char* padded, std::span<int32_t> values, WordList& words, size_t fit,
                 int32_t& count) {
#if defined(__x86_64__)
  thread_local std::vector<uint32_t> starts;
  const size_t chunks = (text.size() + 63) / 64;
  if (starts.size() < chunks * 32 + 16) starts.resize(chunks * 32 + 16);
  const bool vbmi2 = vbmi2_split();
  uint32_t* at = starts.data();
  // A list of 16 or more characters a word has the words' slots written
  // whole and the rest blanked after; a narrow one is blanked first.
  const bool wide = words.width() >= 16;
  if (!wide) words.blank(0, fit);
  bool long_word = false;
  const size_t k =
      vbmi2 ? (wide ? split_padded_avx2<true, true>(padded, chunks, at, values, words, fit, long_word)
                    : split_padded_avx2<false, true>(padded, chunks, at, values, words, fit, long_word))
            : (wide ? split_padded_avx2<true, false>(padded, chunks, at, values, words, fit, long_word)
                    : split_padded_avx2<false, false>(padded, chunks, at, values, words, fit, long_word));
  if (wide) {
    words.blank(std::min(k, fit), fit);
    // Every word stored was written whole or short onto a blank tail.
    if (!long_word) words.note_blank_tails(std::min(k, fit));
  }
  if (k > fit) overflow_stop("nums", text.substr(0, 80), static_cast<int32_t>(fit));
  count = static_cast<int32_t>(k);
#else
  (void)text, (void)padded, (void)values, (void)words, (void)fit, (void)count;
#endif
}

// The room of nums within the lists given: a room beyond them would write past them.
size_t nums_fit(int32_t room, std::span<int32_t> values, const WordList& words) {
  return std::min({static_cast<size_t>(std::max(room, 0)), values.size(), words.size()});
}

#if defined(__x86_64__)
// One record found in a unit's read-ahead bytes.
struct RecordScan {
  bool found = false;    // the bytes hold the record and its newline
  bool comment = false;  // with comment handling: its first non-blank is '#'
  size_t end = 0;        // end of its text: a '\r' before the newline, the '#' or the newline
  size_t next = 0;       // start of the next record
  size_t words = 0;      // words starting before `end`, their starts in `at`
};

// Where a record ends once its scan meets p[e], its first '#' (comment
// handling) or its newline: the end of its text (a '\r' before the newline
// left out) and the start of the next record; `no_words` says whether a
// '#' there makes it a comment line. False when the comment runs past the
// `avail` bytes read.
inline bool end_record(const char* p, size_t avail, size_t e, bool no_words, RecordScan& r) {
  if (p[e] == '#') {
    r.comment = no_words;
    r.end = e;
    const void* nl = std::memchr(p + e, '\n', avail - e);
    if (!nl) return false;
    r.next = static_cast<size_t>(static_cast<const char*>(nl) - p) + 1;
  } else {
    r.end = e > 0 && p[e - 1] == '\r' ? e - 1 : e;
    r.next = e + 1;
  }
  return true;
}

// The processor features of the in-place split.
#define ORVEX_IN_PLACE_TARGET \
  "avx512f,avx512bw,avx512vl,avx512vbmi,avx512vbmi2,avx512bitalg,avx512cd,avx2,bmi,bmi2,popcnt"

// Scans the record at the start of `p` (`avail` bytes, readable 64 past
// them) for its newline, with comment handling also for its first '#', and
// notes where its words start, 64 characters at a time in one pass.
template <bool comments>
[[gnu::target(ORVEX_IN_PLACE_TARGET), gnu::always_inline]] inline RecordScan scan_record(
    const char* p, size_t avail, std::vector<uint32_t>& at) {
  RecordScan r;
  __m512i blank = _mm512_set1_epi8(' ');
  __m512i newline = _mm512_set1_epi8('\n');
  __m512i hash = _mm512_set1_epi8('#');
  asm("" : "+v"(blank), "+v"(newline), "+v"(hash));
  uint32_t* out = at.data();
  size_t room = at.size();
  size_t n = 0;
  uint64_t carry = 0;  // whether the character before the chunk is not blank
  for (size_t base = 0; base < avail; base += 64) {
    if (room < n + 32) {
      at.resize(2 * room + 64);
      out = at.data();
      room = at.size();
    }
    const __m512i c = _mm512_loadu_si512(p + base);
    const uint64_t word = ~static_cast<uint64_t>(_mm512_cmpeq_epi8_mask(c, blank));
    uint64_t starts = word & ~((word << 1) | carry);
    carry = word >> 63;
    uint64_t stop = _mm512_cmpeq_epi8_mask(c, newline);
    if constexpr (comments) stop |= _mm512_cmpeq_epi8_mask(c, hash);
    const bool last = avail - base <= 64;
    if (last) stop &= _bzhi_u64(~uint64_t{0}, static_cast<unsigned>(avail - base));
    if (stop == 0) {
      if (last) return r;  // the record goes on past the bytes read
      n += store_starts(starts, base, out + n);
      continue;
    }
    n += store_starts(starts & _blsmsk_u64(stop) & ~stop, base, out + n);
    const size_t e = base + static_cast<size_t>(_tzcnt_u64(stop));
    if (!end_record(p, avail, e, n == 0, r)) return r;
    // A '\r' that started a word is no word.
    if (p[e] == '\n' && n > 0 && out[n - 1] >= r.end) --n;
    r.words = n;
    r.found = true;
    return r;
  }
  return r;
}

// nums of the text p[at[0]..end) with room `fit`, its `n` word starts in
// `at`, for a list of 16 or more characters a word. The text is followed by
// other characters, 128 of them readable; the first of them becomes a blank
// while the words are split (every word then ends at a blank) and is put back.
// The steps are those of split_words_avx2, whose AVX2 target cannot take the
// AVX-512 steps inline: hence written out here.
[[gnu::target(ORVEX_IN_PLACE_TARGET), gnu::always_inline]] inline void nums_in_place(char* p, size_t end,
                                                                                     const uint32_t* at, size_t n,
                                                                                     std::span<int32_t> values,
                                                                                     WordList& words, size_t fit,
                                                                                     int32_t& count) {
  const size_t m = std::min(n, fit);
  bool long_word = false;
  const char kept = p[end];
  p[end] = ' ';
  const size_t k = words_avx512(p, at, 0, m, words.unnoted_slot(0), words.width(), values.data(),
                                words.tails_blank(), long_word);
  // The last word or three, when the steps above left them.
  if (k < m) split_words_avx2<true, false>(p, at, k, m, words, values.data(), long_word);
  p[end] = kept;
  words.note_written(m);
  if (long_word) words.note_long_word();
  words.blank(m, fit);
  if (!long_word) words.note_blank_tails(m);
  if (n > fit)
    overflow_stop("nums", std::string_view(p + at[0], end - at[0]).substr(0, 80), static_cast<int32_t>(fit));
  count = static_cast<int32_t>(n);
}

// read_line_words on the unit's read-ahead bytes, where the record is:
// false when they do not hold the whole record (the caller reads it then).
// The record is found, marked read and split in one function.
[[gnu::target(ORVEX_IN_PLACE_TARGET)]] bool read_words_in_place(int unit, std::span<int32_t> values,
                                                                WordList& words, int32_t& count, bool comments) {
  thread_local std::vector<uint32_t> at;
  for (;;) {
    rt::ReadAhead ahead;
    if (rt::read_ahead(unit, ahead) != rt::kIostatOk || ahead.bytes.empty()) return false;
    char* const p = ahead.bytes.data();
    const RecordScan r =
        comments ? scan_record<true>(p, ahead.bytes.size(), at) : scan_record<false>(p, ahead.bytes.size(), at);
    if (!r.found) return false;
    ahead.consume(r.next);
    if (r.comment) continue;
    count = 0;
    nums_in_place(p, r.end, at.data(), r.words, values, words,
                  nums_fit(static_cast<int32_t>(values.size()), values, words), count);
    return true;
  }
}
// GCC 12's 512-bit widening and extraction trip its own uninitialised-value warning.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
// Byte b of `spread`: the index of lane b / 8, for moving word starts held
// as bytes into the eight 8-character lanes of a register.
struct ByteLaneSpread {
  alignas(64) uint8_t spread[64];
  constexpr ByteLaneSpread() : spread{} {
    for (int b = 0; b < 64; ++b) spread[b] = static_cast<uint8_t>(b / 8);
  }
};
constexpr ByteLaneSpread kByteLaneSpread{};

// The words of a record at the start of `p` (`avail` bytes, readable 128
// past them), found as scan_record finds the record (the newline, with
// comment handling also a '#', ends the record and its last word): their
// starts and ends (the separator after each) into `at` and `ends`, and
// their values into `views`, 64 characters at a time in one pass. The
// words that start in a chunk go eight at a time into the eight 8-character
// lanes of one register straight from the chunk and the next; a word of 8
// or more characters gets its value when finish_word_views knows its end.
// With `whole_text` the `avail` bytes are a text padded with blanks (128
// readable past them) and all of them are scanned.
template <bool comments, bool whole_text>
[[gnu::target(ORVEX_IN_PLACE_TARGET), gnu::always_inline]] inline RecordScan scan_word_views(const char* p,
                                                                                             size_t avail,
                                                                                             WordViews& views) {
  RecordScan r;
  std::vector<uint32_t>& at = views.starts;
  std::vector<uint32_t>& ends = views.ends;
  __m512i blank = _mm512_set1_epi8(' ');
  __m512i newline = _mm512_set1_epi8('\n');
  __m512i hash = _mm512_set1_epi8('#');
  asm("" : "+v"(blank), "+v"(newline), "+v"(hash));
  const Lane8DigitConstants lanes8{
      _mm512_set1_epi8('0'),         _mm512_set1_epi8(9),      _mm512_set1_epi8('-'), _mm512_set1_epi16(0x010A),
      _mm512_set1_epi32(0x00010064), _mm512_set1_epi64(10000), _mm512_set1_epi8(-1)};
  const __m512i spread = _mm512_load_si512(kByteLaneSpread.spread);
  const __m512i lane_iota = _mm512_load_si512(kEightLanes.iota);
  const __m512i iota = _mm512_load_si512(kIota.c);
  const __m512i low_halves = _mm512_setr_epi32(0, 2, 4, 6, 8, 10, 12, 14, 0, 0, 0, 0, 0, 0, 0, 0);
  size_t n = 0, ne = 0, nl = 0;
  uint64_t carry = 0;  // whether the character before the chunk belongs to a word
  for (size_t base = 0; base < avail; base += 64) {
    if (at.size() < n + 40 || ends.size() < ne + 40 || views.values.size() < n + 40 ||
        views.long_words.size() < nl + 40) {
      at.resize(2 * std::max(at.size(), ends.size()) + 64);
      ends.resize(at.size());
      views.values.resize(at.size());
      views.long_words.resize(at.size());
    }
    const __m512i c = _mm512_loadu_si512(p + base);
    uint64_t stop = 0;
    if constexpr (!whole_text) {
      stop = _mm512_cmpeq_epi8_mask(c, newline);
      if constexpr (comments) stop |= _mm512_cmpeq_epi8_mask(c, hash);
      if (avail - base <= 64) stop &= _bzhi_u64(~uint64_t{0}, static_cast<unsigned>(avail - base));
    }
    const uint64_t separator = _mm512_cmpeq_epi8_mask(c, blank) | stop;
    const uint64_t word = ~separator;
    const uint64_t after_word = (word << 1) | carry;  // bit q: character q-1 belongs to a word
    carry = word >> 63;
    uint64_t starts = word & ~after_word;
    uint64_t word_ends = separator & after_word;
    if (stop != 0) {
      // Only what comes before the record's end, which ends a word itself.
      const uint64_t keep = _blsmsk_u64(stop);
      starts &= keep;
      word_ends &= keep;
    }
    if (starts != 0) {
      const __m512i pos = _mm512_maskz_compress_epi8(starts, iota);
      const size_t count = static_cast<size_t>(_mm_popcnt_u64(starts));
      const __m512i chunk_base = _mm512_set1_epi32(static_cast<int>(base));
      _mm512_storeu_si512(at.data() + n,
                          _mm512_add_epi32(_mm512_cvtepu8_epi32(_mm512_castsi512_si128(pos)), chunk_base));
      if (count > 16)
        _mm512_storeu_si512(at.data() + n + 16,
                            _mm512_add_epi32(_mm512_cvtepu8_epi32(_mm512_extracti32x4_epi32(pos, 1)), chunk_base));
      const __m512i next = _mm512_loadu_si512(p + base + 64);
      // The words that may have 8 or more characters: those whose first
      // eight are no separator, the next chunk's separators read as this
      // chunk's (past the record's end they only add separators after one).
      uint64_t next_separator = _mm512_cmpeq_epi8_mask(next, blank);
      if constexpr (!whole_text) {
        next_separator |= _mm512_cmpeq_epi8_mask(next, newline);
        if constexpr (comments) next_separator |= _mm512_cmpeq_epi8_mask(next, hash);
      }
      uint64_t eight = word;  // bit q: characters q..q+7 belong to words
      for (unsigned k = 1; k < 8; ++k) eight &= (word >> k) | (~next_separator << (64 - k));
      uint32_t* const long_out = views.long_words.data();
      for (uint64_t l = starts & eight; l != 0; l &= l - 1)
        long_out[nl++] =
            static_cast<uint32_t>(n + static_cast<size_t>(_mm_popcnt_u64(starts & _blsmsk_u64(l) & ~(l & -l))));
      int32_t* const val = views.values.data() + n;
      for (size_t g = 0; g < count; g += 8) {
        const __m512i lane_starts =
            _mm512_permutexvar_epi8(_mm512_add_epi8(spread, _mm512_set1_epi8(static_cast<char>(g))), pos);
        const __m512i v = _mm512_permutex2var_epi8(c, _mm512_add_epi8(lane_starts, lane_iota), next);
        _mm256_storeu_si256(
            reinterpret_cast<__m256i*>(val + g),
            _mm512_castsi512_si256(_mm512_permutexvar_epi32(low_halves, lane8_leading_integers(v, lanes8))));
      }
      n += count;
    }
    ne += store_starts(word_ends, base, ends.data() + ne);
    if constexpr (whole_text) continue;
    if (stop == 0) {
      if (avail - base <= 64) return r;  // the record goes on past the bytes read
      continue;
    }
    const size_t e = base + static_cast<size_t>(_tzcnt_u64(stop));
    if (!end_record(p, avail, e, n == 0, r)) return r;
    // The '\r' before the newline belongs to no word; alone it is no word.
    if (p[e] == '\n' && r.end < e && n > 0 && ends[n - 1] == e) {
      if (at[n - 1] == r.end) --n;
      else ends[n - 1] = static_cast<uint32_t>(r.end);
    }
    r.words = n;
    r.found = true;
    views.long_count = nl;
    return r;
  }
  r.words = n;
  views.long_count = nl;
  return r;
}

// The views of the `n` words of `t` found by scan_word_views are
// positions from `origin`; a word of 8 to 10 characters gets its value
// here (one of 11 or more gets 0).
[[gnu::target(ORVEX_IN_PLACE_TARGET), gnu::always_inline]] inline void finish_word_views(const char* t,
                                                                                         const char* origin,
                                                                                         size_t n,
                                                                                         WordViews& views) {
  const uint32_t* const at = views.starts.data();
  const uint32_t* const ends = views.ends.data();
  int32_t* const val = views.values.data();
  // Only the words the scan found may be that long (a last word that lost
  // its '\r' may be shorter now, or gone).
  const uint32_t* const longer = views.long_words.data();
  for (size_t l = 0; l < views.long_count; ++l) {
    const size_t q = longer[l];
    if (q >= n) break;
    const size_t len = ends[q] - at[q];
    if (len >= 8) val[q] = len <= 10 ? short_leading_digits(t + at[q], len) : 0;
  }
  views.origin = origin;
  views.count = n;
}

// split_word_views by the scan above of `padded`, the text followed by
// blanks up to padded_size(text.size()) characters.
[[gnu::target(ORVEX_IN_PLACE_TARGET)]] void split_padded_views(std::string_view text, const char* padded,
                                                               size_t fit, WordViews& views) {
  // Every word ends within the chunk after the text's last.
  const RecordScan r = scan_word_views<false, true>(padded, 64 * ((text.size() + 63) / 64 + 1), views);
  if (r.words > fit) overflow_stop("nums", text.substr(0, 80), static_cast<int32_t>(fit));
  finish_word_views(padded, text.data(), r.words, views);
}

// The next record of `ahead` as next_record_word_views splits it.
[[gnu::target(ORVEX_IN_PLACE_TARGET)]] bool views_of_next_record(rt::ReadAhead& ahead, WordViews& views,
                                                                 int32_t room, int32_t& count, bool comments) {
  for (;;) {
    if (ahead.bytes.empty()) return false;
    const char* const p = ahead.bytes.data();
    const RecordScan r = comments ? scan_word_views<true, false>(p, ahead.bytes.size(), views)
                                  : scan_word_views<false, false>(p, ahead.bytes.size(), views);
    if (!r.found) return false;
    ahead.consume(r.next);
    if (r.comment) continue;
    if (r.words > static_cast<size_t>(std::max(room, 0)))
      overflow_stop("nums", std::string_view(p + views.starts[0], r.end - views.starts[0]).substr(0, 80),
                    std::max(room, 0));
    finish_word_views(p, p, r.words, views);
    count = static_cast<int32_t>(r.words);
    return true;
  }
}
#pragma GCC diagnostic pop
#undef ORVEX_IN_PLACE_TARGET
#endif

}  // namespace

void nums(std::string_view text, std::span<int32_t> values, WordList& words, int32_t room, int32_t& count) {
  count = 0;
  const size_t fit = nums_fit(room, values, words);
  // Word positions are kept in 32 bits.
  if (avx2_split() && text.size() < (size_t{1} << 31)) {
    thread_local std::string padded;
    const size_t bytes = padded_size(text.size());
    if (padded.size() < bytes) padded.resize(bytes);
    if (!text.empty()) std::memcpy(padded.data(), text.data(), text.size());
    std::memset(padded.data() + text.size(), ' ', bytes - text.size());
    nums_padded(text, padded.data(), values, words, fit, count);
    return;
  }
  words.blank(0, fit);
  // The text is scanned in a blank-padded copy through the maps of word starts
  // and ends, so that finding a word takes no branch per character.
  thread_local WordScan scan;
  scan.load(text);
  const size_t k = words.width() >= 16 ? split_scanned<true>(scan, text, values, words, fit)
                                       : split_scanned<false>(scan, text, values, words, fit);
  count = static_cast<int32_t>(k);
}

float fixed_point_value(std::string_view word) {
  float v = 0.0f;
  if (rt::read_fmt(word.substr(0, 12), "(F12.0)", v) != rt::kIostatOk) return 0.0f;
  return v;
}

void nums2(std::string_view text, int32_t& count, std::optional<std::span<float>> values, WordList* words) {
  count = 0;
  if (words) words->blank_all();
  if (values) std::fill(values->begin(), values->end(), 0.0f);
  for (std::string_view w : rt::split_words(text, false, false)) {
    ++count;
    const size_t k = static_cast<size_t>(count) - 1;
    if (words) {
      if (k >= words->size()) overflow_stop("nums2", text.substr(0, 80), static_cast<int32_t>(words->size()));
      words->set(k, w);
    }
    if (values) {
      if (k >= values->size()) overflow_stop("nums2", text.substr(0, 80), static_cast<int32_t>(values->size()));
      (*values)[k] = fixed_point_value(w);
    }
  }
}

void numsx(std::string_view text, std::span<int32_t> values, WordList& words, int32_t room, int32_t& count,
           bool stop_on_overflow, bool tabs_as_blanks, std::span<bool> is_number) {
  std::string copy(text);
  if (tabs_as_blanks) std::replace(copy.begin(), copy.end(), '\t', ' ');
  const size_t fit = std::min({static_cast<size_t>(std::max(room, 0)), values.size(), words.size()});
  words.blank(0, fit);
  std::fill(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(fit), 0);
  count = 0;
  for (std::string_view w : rt::split_words(copy, false, false)) {
    const size_t k = static_cast<size_t>(count);
    if (k >= fit) {
      if (!stop_on_overflow) return;
      overflow_stop("numsx", rt::trim_right(text), static_cast<int32_t>(fit));
    }
    words.set(k, w);
    values[k] = leading_integer(w, static_cast<int32_t>(std::min(w.size(), words.width())));
    if (k < is_number.size()) {
      double x = 0.0;
      is_number[k] = rt::list_read_str(words[k], x) == rt::kIostatOk;
    }
    ++count;
  }
}

void read_line_words(int unit, std::span<int32_t> values, WordList& words, int32_t& count, bool keep_comments) {
#if defined(__x86_64__)
  // The record is split in the unit's buffer where that holds it whole.
  if (vbmi2_split() && words.width() >= 16 && read_words_in_place(unit, values, words, count, !keep_comments))
    return;
#endif
  // The line buffer is kept from call to call: reading a file line by line
  // then allocates nothing.
  thread_local std::string line;
  std::string_view text;
  if (!read_split_line(unit, !keep_comments, line, text)) {
    count = -1;
    return;
  }
  if (avx2_split() && text.size() < (size_t{1} << 31)) {
    // The line is blank-padded where it is, over a remark that followed the text.
    const size_t at = static_cast<size_t>(text.data() - line.data());
    const size_t n = text.size();
    line.resize(at + n);
    line.resize(at + padded_size(n), ' ');
    text = std::string_view(line).substr(at, n);
    count = 0;
    const size_t fit = nums_fit(static_cast<int32_t>(values.size()), values, words);
    nums_padded(text, line.data() + at, values, words, fit, count);
    return;
  }
  nums(text, values, words, static_cast<int32_t>(values.size()), count);
}

void split_word_views(std::string_view text, WordViews& views, int32_t room, int32_t& count) {
  count = 0;
  views.count = 0;
  const size_t fit = static_cast<size_t>(std::max(room, 0));
#if defined(__x86_64__)
  // Word positions are kept in 32 bits.
  if (vbmi2_split() && text.size() < (size_t{1} << 31)) {
    thread_local std::string padded;
    const size_t bytes = padded_size(text.size());
    if (padded.size() < bytes) padded.resize(bytes);
    if (!text.empty()) std::memcpy(padded.data(), text.data(), text.size());
    std::memset(padded.data() + text.size(), ' ', bytes - text.size());
    split_padded_views(text, padded.data(), fit, views);
    count = static_cast<int32_t>(views.count);
    return;
  }
#endif
  // Word positions are kept in 32 bits.
  if (text.size() > UINT32_MAX)
    rt::stop_with_lines({"ERROR: a line of " + std::to_string(text.size()) + " characters is too long to split"});
  size_t n = 0;
  for (size_t p = 0; p < text.size();) {
    if (text[p] == ' ') {
      ++p;
      continue;
    }
    size_t e = p;
    while (e < text.size() && text[e] != ' ') ++e;
    if (n == fit) overflow_stop("nums", text.substr(0, 80), static_cast<int32_t>(fit));
    if (views.starts.size() <= n) {
      views.starts.resize(2 * n + 16);
      views.ends.resize(2 * n + 16);
      views.values.resize(2 * n + 16);
    }
    views.starts[n] = static_cast<uint32_t>(p);
    views.ends[n] = static_cast<uint32_t>(e);
    views.values[n] = e - p <= 10 ? leading_digits(text.data() + p, e - p) : 0;
    ++n;
    p = e;
  }
  views.origin = text.data();
  views.count = n;
  count = static_cast<int32_t>(n);
}

bool next_record_word_views(runtime::ReadAhead& ahead, WordViews& views, int32_t room, int32_t& count,
                            bool keep_comments) {
#if defined(__x86_64__)
  if (vbmi2_split()) return views_of_next_record(ahead, views, room, count, !keep_comments);
#endif
  (void)ahead, (void)views, (void)room, (void)count, (void)keep_comments;
  return false;
}

void read_line_word_views(int unit, WordViews& views, int32_t room, int32_t& count, bool keep_comments) {
#if defined(__x86_64__)
  if (vbmi2_split()) {
    rt::ReadAhead ahead;
    if (rt::read_ahead(unit, ahead) == rt::kIostatOk &&
        views_of_next_record(ahead, views, room, count, !keep_comments))
      return;
  }
#endif
  thread_local std::string line;
  std::string_view text;
  if (!read_split_line(unit, !keep_comments, line, text)) {
    count = -1;
    return;
  }
  split_word_views(text, views, room, count);
}

void read_line_values(int unit, std::span<int32_t> values, WordList& words, int32_t& count) {
  read_line_words(unit, values, words, count, true);
}

void read_line_nums2(int unit, std::optional<std::span<float>> values, WordList* words, int32_t& count) {
  thread_local std::string line;
  std::string_view text;
  if (!read_split_line(unit, false, line, text)) {
    count = -1;
    return;
  }
  nums2(text, count, values, words);
}

void read_line_numsx(int unit, std::span<int32_t> values, WordList& words, int32_t& count, bool keep_comments,
                     bool stop_on_overflow, bool tabs_as_blanks, std::span<bool> is_number) {
  thread_local std::string line;
  std::string_view text;
  if (!read_split_line(unit, !keep_comments, line, text)) {
    count = -1;
    return;
  }
  numsx(text, values, words, static_cast<int32_t>(values.size()), count, stop_on_overflow, tabs_as_blanks,
        is_number);
}

void read_line_numsx_keep_comments(int unit, std::span<int32_t> values, WordList& words, int32_t& count,
                                   bool stop_on_overflow, bool tabs_as_blanks, std::span<bool> is_number) {
  read_line_numsx(unit, values, words, count, true, stop_on_overflow, tabs_as_blanks, is_number);
}

void split_at_separator(std::string_view text, int32_t& count, WordList& words, char separator) {
  count = 0;
  size_t p = 0;
  const size_t n = text.size();
  for (size_t k = 0; k < words.size(); ++k) {
    while (p < n && text[p] == ' ') ++p;
    const size_t sep = text.find(separator, p);
    if (sep == std::string_view::npos) {
      words.set(k, text.substr(std::min(p, n)));
      p = n;
    } else {
      words.set(k, text.substr(p, sep - p));
      p = sep + 1;
    }
    ++count;
  }
}

}  // namespace orvex::model
