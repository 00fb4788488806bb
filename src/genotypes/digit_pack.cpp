/*
 * Packs runs of genotype digits into 2-bit codes and checks whole text lines for one fixed shape
 * in the same pass. The templates take a lane type P and work in steps of 64 characters, whatever
 * the register width, so one body serves the plain, AVX2 and AVX-512 builds. Each public function
 * asks digit_pack_build for the build and calls the matching wrapper, which instantiates the
 * template for its instruction set. Inside, a result of -1 means success and any other value is
 * the offset of the first bad character. The only shared state is the process-wide build choice,
 * read again on every call.
 */
#include "genotypes/digit_pack.h"

#include <algorithm>
#include <cstring>

#include "runtime/cpu_dispatch.h"
#include "runtime/lanes.h"

namespace orvex::genotypes {

namespace lanes = orvex::runtime::lanes;

// The state is created on first use, which the language makes thread-safe, but its fields are
// plain bools: change them only while no other thread is packing.
DigitPackState& digit_pack_state() {
  static DigitPackState state;
  return state;
}

void reset_digit_pack_state() { digit_pack_state() = DigitPackState{}; }

namespace {

// The bytes [0, k) of a run, k < 64, read without passing its end; the rest
// of the 64 filled with `fill`.
template <class P>
[[gnu::always_inline]] inline void load_short(typename P::bytes& v, const unsigned char* s, int64_t k,
                                              unsigned char fill) {
  // A full 64-byte load at the end of a run would read past the caller's text, so the tail goes
  // through this local buffer.
  unsigned char pad[64];
  std::memset(pad, fill, sizeof pad);
  std::memcpy(pad, s, static_cast<size_t>(k));
  P::load_bytes(v, pad);
}

// The four words of 64 digit values d (each at most 9): the genotype code's
// low bit is set for 1 and 2, its high bit for 0 and 1 (other digits: 0).
template <class P>
[[gnu::always_inline]] inline void pack_chunk(const typename P::bytes& d, uint32_t* w4) {
  // The subtraction wraps, so digit 0 becomes 255 and fails the test below 2; only digits 1 and 2
  // pass. For the digits 0, 1, 2, 5 lo is binary 0110 and hi is 0011, which interleave to the
  // codes 2, 3, 1, 0, that is the word 2 + 3*4 + 1*16 = 30.
  typename P::bytes d1;
  P::minus(d1, d, 1);
  const uint64_t lo = P::below(d1, 2);
  const uint64_t hi = P::below(d, 2);
  // Interleaving doubles the width: 32 characters give 64 bits, so each half of the masks fills
  // two of the four words.
  const uint64_t w0 = P::interleave(static_cast<uint32_t>(lo), static_cast<uint32_t>(hi));
  const uint64_t w1 = P::interleave(static_cast<uint32_t>(lo >> 32), static_cast<uint32_t>(hi >> 32));
  std::memcpy(w4, &w0, 8);
  std::memcpy(w4 + 2, &w1, 8);
}

// The n digits at s packed into column (words of it, the rest cleared):
// -1, or the place of the first character that is no digit below '0' +
// values (10: any digit).
template <class P>
[[gnu::always_inline]] inline int64_t pack_digits(const unsigned char* s, int64_t n, uint32_t* column,
                                                  int64_t words, unsigned char values = 10) {
  int64_t m = 0;
  for (; m + 64 <= n; m += 64) {
    typename P::bytes v, d;
    P::load_bytes(v, s + m);
    // Characters below '0' wrap to large values (a blank gives 240), so the single unsigned test
    // below rejects characters on both sides of the digit range.
    P::minus(d, v, '0');
    const uint64_t bad = ~P::below(d, values);
    // Bit i of the mask stands for character i, so the lowest set bit is the first bad character.
    // Chunks before it are already in column, which is why a failed column must not be used.
    if (bad != 0) return m + __builtin_ctzll(bad);
    pack_chunk<P>(d, column + m / 16);
  }
  if (m < n) {
    // A digit of code 0 fills the slots after the last character.
    typename P::bytes v, d;
    load_short<P>(v, s + m, n - m, '5');
    P::minus(d, v, '0');
    // Only the n - m real characters may raise a fault: with values at 5 or less the filler '5'
    // would itself be rejected. The shift is defined because n - m lies between 1 and 63 here.
    const uint64_t bad = ~P::below(d, values) & ((uint64_t{1} << (n - m)) - 1);
    if (bad != 0) return m + __builtin_ctzll(bad);
    uint32_t w[4];
    pack_chunk<P>(d, w);
    // Copies only the words the tail needs, since column may end there: 20 remaining characters
    // take two words, not four.
    std::memcpy(column + m / 16, w, static_cast<size_t>((n - m + 15) / 16) * 4);
  }
  // For n = 70 the digits occupy words 0 to 4, and clearing starts at word 5.
  for (int64_t k = (n + 15) / 16; k < words; ++k) column[k] = 0;
  return -1;
}

// The identifier field [0, len): -1 when it holds no control byte and some
// non-blank, else the first control byte's place (0 for blanks only).
template <class P>
[[gnu::always_inline]] inline int64_t check_field(const unsigned char* s, int64_t len) {
  bool word = false;
  for (int64_t i = 0; i < len; i += 64) {
    typename P::bytes v;
    if (len - i >= 64) {
      P::load_bytes(v, s + i);
    } else {
      load_short<P>(v, s + i, len - i, ' ');  // blanks: neither control bytes nor words
    }
    // Bytes are unsigned, so values of 128 and more pass as ordinary field characters.
    const uint64_t control = P::below(v, 32) | P::equal(v, 127);
    if (control != 0) return i + __builtin_ctzll(control);
    word |= ~P::equal(v, ' ') != 0;
  }
  return word ? -1 : 0;
}

// Tests run from left to right, so the first fault found is the leftmost one, except that a blank
// field reports 0. With q = 11 and n = 100 the field is at 0 to 9, the blank at 10, the digits at
// 11 to 110 and the line end starts at 111. A line that is too short shows its own line end as a
// control byte or a non-digit and is reported there.
template <class P>
[[gnu::always_inline]] inline int64_t shaped_line(const unsigned char* s, int32_t q, int64_t n, bool crlf,
                                                  uint32_t* column, int64_t words, unsigned char values = 10) {
  if (q < 2 || n < 1) return 0;
  const int64_t field = check_field<P>(s, q - 1);
  if (field >= 0) return field;
  if (s[q - 1] != ' ') return q - 1;
  const int64_t digit = pack_digits<P>(s + q, n, column, words, values);
  if (digit >= 0) return q + digit;
  const int64_t end = q + n;
  if (crlf && s[end] != '\r') return end;
  if (s[end + (crlf ? 1 : 0)] != '\n') return end + (crlf ? 1 : 0);
  return -1;
}

// Every record has the same length, so line i starts at i * record without searching for line
// ends. The identifier is copied only after the line has passed; a failing line may leave part of
// its digits in its store column, but its ids entry is untouched.
template <class P>
[[gnu::always_inline]] inline ShapeFault shaped_lines(const unsigned char* text, int64_t lines, int32_t q,
                                                      int64_t n, bool crlf, int32_t p, uint32_t* store,
                                                      int64_t words, char* ids, unsigned char values) {
  const int64_t record = q + n + (crlf ? 2 : 1);
  for (int64_t i = 0; i < lines; ++i) {
    const unsigned char* s = text + i * record;
    const int64_t fault = shaped_line<P>(s, q, n, crlf, store + i * words, words, values);
    if (fault >= 0) return ShapeFault{i, fault};
    std::memcpy(ids + i * p, s, static_cast<size_t>(p));
  }
  return ShapeFault{};
}

// Flattening pulls the whole template body into the wrapper, so the lane operations are compiled
// under the wrapper's own target attribute. The same holds for the AVX2 and AVX-512 wrappers.
[[gnu::flatten]] int64_t digits_plain(const unsigned char* s, int64_t n, uint32_t* column, int64_t words) {
  return pack_digits<lanes::Plain>(s, n, column, words);
}
[[gnu::flatten]] int64_t line_plain(const unsigned char* s, int32_t q, int64_t n, bool crlf, uint32_t* column,
                                    int64_t words) {
  return shaped_line<lanes::Plain>(s, q, n, crlf, column, words);
}
[[gnu::flatten]] ShapeFault lines_plain(const unsigned char* text, int64_t lines, int32_t q, int64_t n, bool crlf,
                                        int32_t p, uint32_t* store, int64_t words, char* ids,
                                        unsigned char values) {
  return shaped_lines<lanes::Plain>(text, lines, q, n, crlf, p, store, words, ids, values);
}

#if defined(__x86_64__)
// These targets must stay within the processor features that digit_pack_build asks for; adding one
// here without testing it there could run an unsupported instruction.
#define ORVEX_DIGITS_AVX2 gnu::flatten, gnu::target("avx2,bmi2")
#define ORVEX_DIGITS_AVX512 gnu::flatten, gnu::target("avx512f,avx512bw,bmi2")
[[ORVEX_DIGITS_AVX2]] int64_t digits_avx2(const unsigned char* s, int64_t n, uint32_t* column, int64_t words) {
  return pack_digits<lanes::Avx2>(s, n, column, words);
}
[[ORVEX_DIGITS_AVX2]] int64_t line_avx2(const unsigned char* s, int32_t q, int64_t n, bool crlf, uint32_t* column,
                                        int64_t words) {
  return shaped_line<lanes::Avx2>(s, q, n, crlf, column, words);
}
[[ORVEX_DIGITS_AVX2]] ShapeFault lines_avx2(const unsigned char* text, int64_t lines, int32_t q, int64_t n,
                                            bool crlf, int32_t p, uint32_t* store, int64_t words, char* ids,
                                            unsigned char values) {
  return shaped_lines<lanes::Avx2>(text, lines, q, n, crlf, p, store, words, ids, values);
}
[[ORVEX_DIGITS_AVX512]] int64_t digits_avx512(const unsigned char* s, int64_t n, uint32_t* column, int64_t words) {
  return pack_digits<lanes::Avx512>(s, n, column, words);
}
[[ORVEX_DIGITS_AVX512]] int64_t line_avx512(const unsigned char* s, int32_t q, int64_t n, bool crlf,
                                            uint32_t* column, int64_t words) {
  return shaped_line<lanes::Avx512>(s, q, n, crlf, column, words);
}
[[ORVEX_DIGITS_AVX512]] ShapeFault lines_avx512(const unsigned char* text, int64_t lines, int32_t q, int64_t n,
                                                bool crlf, int32_t p, uint32_t* store, int64_t words, char* ids,
                                                unsigned char values) {
  return shaped_lines<lanes::Avx512>(text, lines, q, n, crlf, p, store, words, ids, values);
}
#undef ORVEX_DIGITS_AVX2
#undef ORVEX_DIGITS_AVX512
#endif

const unsigned char* bytes_of(const char* s) { return reinterpret_cast<const unsigned char*>(s); }

}  // namespace

// The processor is examined once, in the static, while the state is read at each call, so a test
// can switch builds between calls. plain_only takes precedence over avx2_only; with neither set,
// -1 is passed as the limit.
int digit_pack_build() {
  const DigitPackState& st = digit_pack_state();
#if defined(__x86_64__)
  using namespace runtime;
  static const CpuBuilds family = cpu_builds(kCpuAvx2 | kCpuBmi2 | kCpuAvx512f | kCpuAvx512bw, kCpuAvx2 | kCpuBmi2);
  return family.usable(st.plain_only ? 0 : st.avx2_only ? 1 : -1);
#else
  (void)st;
#endif
  return 0;
}

// Empty input is settled here, before any build is chosen: it clears all the words and counts as
// success.
bool pack_digit_codes(const char* s, int64_t n, uint32_t* column, int64_t words) {
  if (n <= 0) {
    for (int64_t k = 0; k < words; ++k) column[k] = 0;
    return true;
  }
#if defined(__x86_64__)
  switch (digit_pack_build()) {
    case 2:
      return digits_avx512(bytes_of(s), n, column, words) < 0;
    case 1:
      return digits_avx2(bytes_of(s), n, column, words) < 0;
    default:
      break;
  }
#endif
  return digits_plain(bytes_of(s), n, column, words) < 0;
}

int64_t pack_shaped_line(const char* s, int32_t q, int64_t n, bool crlf, uint32_t* column, int64_t words) {
#if defined(__x86_64__)
  switch (digit_pack_build()) {
    case 2:
      return line_avx512(bytes_of(s), q, n, crlf, column, words);
    case 1:
      return line_avx2(bytes_of(s), q, n, crlf, column, words);
    default:
      break;
  }
#endif
  return line_plain(bytes_of(s), q, n, crlf, column, words);
}

// The accepted count is clamped to 1 to 10: '5' gives 6 and '9' gives 10, while a highest beyond
// '9' still admits digits only. With lines at 0 or less nothing is read and no fault is returned.
ShapeFault pack_shaped_lines(const char* text, int64_t lines, int32_t q, int64_t n, bool crlf, int32_t p,
                             uint32_t* store, int64_t words, char* ids, char highest) {
  // Digits accepted: '0' up to highest.
  const auto values = static_cast<unsigned char>(std::clamp(highest - '0' + 1, 1, 10));
#if defined(__x86_64__)
  switch (digit_pack_build()) {
    case 2:
      return lines_avx512(bytes_of(text), lines, q, n, crlf, p, store, words, ids, values);
    case 1:
      return lines_avx2(bytes_of(text), lines, q, n, crlf, p, store, words, ids, values);
    default:
      break;
  }
#endif
  return lines_plain(bytes_of(text), lines, q, n, crlf, p, store, words, ids, values);
}

}  // namespace orvex::genotypes
