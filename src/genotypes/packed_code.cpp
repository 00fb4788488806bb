// Packing and unpacking of genotype rows into 2-bit codes, single-genotype
// access and the word primitives. Full words are assembled from table look-ups
// without tests; only the last word of a row is built slot by slot.
#include "genotypes/packed_code.h"

#include <cstring>

namespace orvex::genotypes {

namespace {

// Code of every byte value: 0, 1, 2 give 10, 11, 01; everything else (3, 4, 5,
// digits beyond the code table, negative values) is missing.
constexpr std::array<uint8_t, 256> make_code_lut() {
  std::array<uint8_t, 256> t{};
  // The index is the byte pattern, so a genotype of -1 is looked up at 255; users must cast int8_t
  // to uint8_t before indexing.
  for (int v = 0; v < 256; ++v) t[static_cast<size_t>(v)] = static_cast<uint8_t>(genotype_code(v));
  return t;
}
constexpr std::array<uint8_t, 256> kCodeLut = make_code_lut();

// The four decoded genotypes of a byte of codes, as four bytes in slot order.
constexpr std::array<std::array<int8_t, 4>, 256> make_unpack_lut() {
  // The lowest two bits are slot 0. Byte 0xD2 is 11 01 00 10, so its entry holds the decoded
  // values of codes 2, 0, 1 and 3 in that order.
  std::array<std::array<int8_t, 4>, 256> t{};
  for (int v = 0; v < 256; ++v)
    for (int s = 0; s < 4; ++s)
      t[static_cast<size_t>(v)][static_cast<size_t>(s)] = kDecodeTable[(v >> (2 * s)) & 3];
  return t;
}
constexpr std::array<std::array<int8_t, 4>, 256> kUnpackLut = make_unpack_lut();

// Two bits per genotype make four slots a byte: 4, 16 or 32 for the three word types.
template <class W>
constexpr int slots_of() {
  return static_cast<int>(sizeof(W)) * 4;
}

// Needs n of 0 or more. For n = 0 the division truncates -1 / k to 0, so the result is 1, matching
// the zero word that pack_row writes for an empty row. With 16 slots, n = 16 gives 1 and n = 17
// gives 2.
template <class W>
int64_t words_at_least_one(int64_t n) {
  return (n - 1) / slots_of<W>() + 1;
}

// Packs n genotypes through `code_of` (which must give codes 0..3); n <= 0
// writes one zero word.
template <class W, class CodeOf>
void pack_row(int64_t n, const int8_t* g, W* packed, CodeOf code_of) {
  constexpr int k = slots_of<W>();
  if (n < 0) n = 0;
  // The last word is left out even when it is full: with k = 16, n = 32 gives one full word and 16
  // genotypes for the tail loop, and n = 33 gives two and 1.
  const int64_t full = n > 0 ? (n - 1) / k : 0;
  for (int64_t w = 0; w < full; ++w) {
    const int8_t* gw = g + w * k;
    W x = 0;
    // The cast to W comes before the shift because slot 31 of a 64-bit word needs a shift of 62.
    // Codes are not masked here, so one above 3 would corrupt the neighbouring slots.
    for (int s = 0; s < k; ++s) x |= static_cast<W>(code_of(gw[s])) << (2 * s);
    packed[w] = x;
  }
  const int64_t r = n - full * k;
  W x = 0;
  for (int64_t s = 0; s < r; ++s) x |= static_cast<W>(code_of(g[full * k + s]) & 3u) << (2 * s);
  // Slots past n stay 00, the missing code. With n = 0 this writes the single zero word, so packed
  // must have room for one word in any case.
  packed[full] = x;
}

// Sizes are checked before the first write, so -1 leaves packed untouched. A negative n is treated
// as 0, which still needs one word of room.
template <class W>
int pack_code_table(int64_t n, std::span<const int8_t> g, std::span<W> packed) {
  const int64_t nn = n < 0 ? 0 : n;
  if (static_cast<int64_t>(g.size()) < nn || static_cast<int64_t>(packed.size()) < words_at_least_one<W>(nn))
    return -1;
  pack_row<W>(nn, g.data(), packed.data(), [](int8_t v) { return kCodeLut[static_cast<uint8_t>(v)]; });
  return 0;
}

// T is the cell type of the caller's table, which differs between the public versions; a cell is
// cut to its low two bits whatever its type.
template <class W, class T>
int pack_caller_table(int64_t n, std::span<const int8_t> g, std::span<W> packed, const std::array<T, 6>& table) {
  const int64_t nn = n < 0 ? 0 : n;
  if (static_cast<int64_t>(g.size()) < nn || static_cast<int64_t>(packed.size()) < words_at_least_one<W>(nn))
    return -1;
  pack_row<W>(nn, g.data(), packed.data(), [&table](int8_t v) -> uint32_t {
    // A code outside 0..3 would spill into the next slot, a value outside the
    // table has no code: both are taken as missing bits only.
    return (v >= 0 && v <= 5) ? static_cast<uint32_t>(table[static_cast<size_t>(v)]) & 3u : 0u;
  });
  return 0;
}

// Packs the first n elements, which hold codes; n <= 0 writes nothing.
template <class W>
int pack_codes(int64_t n, std::span<int8_t> g, std::span<W> packed) {
  if (n <= 0) return 0;
  if (static_cast<int64_t>(g.size()) < n || static_cast<int64_t>(packed.size()) < words_at_least_one<W>(n))
    return -1;
  // Masking keeps a stray value inside its slot: -1 becomes 3 and 4 becomes 0.
  pack_row<W>(n, g.data(), packed.data(), [](int8_t v) { return static_cast<uint32_t>(v) & 3u; });
  return 0;
}

// Works in place: afterwards g holds codes instead of genotypes. The size test comes first so that
// a failure leaves g as it was. A second call on the same g would recode the codes, for example
// genotype 0 to code 2 and then 2 to 1.
template <class W>
int pack_recode(int64_t n, std::span<int8_t> g, std::span<W> packed) {
  if (n > 0 &&
      (static_cast<int64_t>(g.size()) < n || static_cast<int64_t>(packed.size()) < words_at_least_one<W>(n)))
    return -1;
  // Runs over the whole span, so elements beyond n are recoded too, and so is all of g when n is 0
  // or less and nothing is packed.
  for (int8_t& v : g) v = static_cast<int8_t>(kCodeLut[static_cast<uint8_t>(v)]);
  return pack_codes<W>(n, g, packed);
}

template <class W>
int pack_values(int64_t n, std::span<int8_t> g, std::span<W> packed, int8_t v1, int8_t v2, int8_t v3, int8_t v4) {
  if (n > 0 &&
      (static_cast<int64_t>(g.size()) < n || static_cast<int64_t>(packed.size()) < words_at_least_one<W>(n)))
    return -1;
  // The tests run in order and the first match wins, which matters if the values repeat. With 0,
  // 1, 2, 3 for v1 to v4, the values 0, 1 and 2 become 2, 3 and 1, and the rest become 0. The
  // whole of g is overwritten, and pack_codes then keeps the low two bits.
  for (int8_t& v : g) v = v == v1 ? v3 : v == v2 ? v4 : v == v3 ? v2 : v1;
  return pack_codes<W>(n, g, packed);
}

// Builds a word mask with both bits of a slot set where its flag is set, so it lines up with
// packed rows: flags 1, 0, 1 give 0x33. It writes exactly nwords words.
template <class W>
int pack_mask(int64_t n, FlagsRef flags, int64_t nwords, std::span<W> mask) {
  constexpr int k = slots_of<W>();
  if (nwords <= 0) return 0;
  // Flags beyond the mask are ignored and slots beyond the flags stay zero. With n = 20 and one
  // 32-bit word only 16 flags are read; a negative n clears every word.
  const int64_t used = n < nwords * k ? n : nwords * k;
  if (static_cast<int64_t>(mask.size()) < nwords || (used > 0 && flags.size() < used)) return -1;
  for (int64_t w = 0; w < nwords; ++w) {
    W x = 0;
    for (int s = 0; s < k; ++s) {
      const int64_t idx = w * k + s;
      if (idx >= used) break;
      if (flags[idx]) x |= static_cast<W>(3) << (2 * s);
    }
    mask[static_cast<size_t>(w)] = x;
  }
  return 0;
}

template <class W>
int unpack_row(int64_t n, std::span<int8_t> g, std::span<const W> packed, const std::array<int8_t, 4>& decode) {
  constexpr int k = slots_of<W>();
  if (n <= 0) return 0;
  if (static_cast<int64_t>(g.size()) < n || static_cast<int64_t>(packed.size()) < words_at_least_one<W>(n))
    return -1;
  // Counts the words before the last one, as in pack_row, so the last word is decoded slot by slot
  // below.
  const int64_t full = (n - 1) / k;
  int8_t* out = g.data();
  // Compares the contents, so a caller's table equal to the standard one also takes the quicker
  // path. Any other table must go slot by slot, because kUnpackLut was built from kDecodeTable.
  const bool standard = decode == kDecodeTable;
  for (int64_t w = 0; w < full; ++w) {
    W x = packed[static_cast<size_t>(w)];
    if (standard) {
      for (int b = 0; b < static_cast<int>(sizeof(W)); ++b) {
        // Byte b is taken by shifting and holds slots 4b to 4b+3, so the result does not depend on
        // how the word lies in memory.
        std::memcpy(out + w * k + 4 * b, kUnpackLut[static_cast<size_t>((x >> (8 * b)) & 0xFF)].data(), 4);
      }
    } else {
      for (int s = 0; s < k; ++s) out[w * k + s] = decode[static_cast<size_t>((x >> (2 * s)) & 3)];
    }
  }
  const W x = packed[static_cast<size_t>(full)];
  // Writes only the n - full * k genotypes that remain. A four-byte copy could run past the end of
  // g: n = 18 with 16 slots leaves just 2.
  for (int64_t s = 0; s < n - full * k; ++s) out[full * k + s] = decode[static_cast<size_t>((x >> (2 * s)) & 3)];
  return 0;
}

// Gives the raw codes 0 to 3, not genotypes. If packed is too short there is no error: the codes
// past its last word stay 0.
template <class W>
std::vector<int32_t> codes_of(int64_t n, std::span<const W> packed) {
  constexpr int k = slots_of<W>();
  std::vector<int32_t> out(static_cast<size_t>(n > 0 ? n : 0), 0);
  const int64_t have = static_cast<int64_t>(packed.size());
  for (int64_t i = 0; i < n; ++i) {
    const int64_t w = i / k;
    if (w >= have) break;
    out[static_cast<size_t>(i)] = static_cast<int32_t>((packed[static_cast<size_t>(w)] >> (2 * (i % k))) & 3);
  }
  return out;
}

// The index i is 1-based: with 16 slots, i = 17 is slot 0 of word 1. An index below 1 or past the
// last word gives decode[0], the same answer as for a missing genotype. An index past the row but
// inside its last word reads the padding.
template <class W>
int32_t genotype_at(std::span<const W> packed, int64_t i, const std::array<int8_t, 4>& decode) {
  constexpr int k = slots_of<W>();
  if (i < 1 || (i - 1) / k >= static_cast<int64_t>(packed.size())) return decode[0];
  const W x = packed[static_cast<size_t>((i - 1) / k)];
  return decode[static_cast<size_t>((x >> (2 * ((i - 1) % k))) & 3)];
}

template <class W>
int pack_strided(int64_t n, VectorRef<const int8_t> g, VectorRef<W> packed) {
  constexpr int k = slots_of<W>();
  const int64_t nn = n < 0 ? 0 : n;
  const int64_t nw = words_at_least_one<W>(nn);
  if (g.size < nn || packed.size < nw) return -1;
  // Contiguous data goes through the plain row packer, which gives the same words; the loop below
  // addresses each element through its stride.
  if (g.stride == 1 && packed.stride == 1)
    return pack_code_table<W>(nn, std::span<const int8_t>(g.data, static_cast<size_t>(nn)),
                              std::span<W>(packed.data, static_cast<size_t>(nw)));
  for (int64_t w = 0; w < nw; ++w) {
    W x = 0;
    // The second bound stops at the last genotype and leaves the remaining slots 00. For nn = 0 it
    // fails at once and one zero word is written.
    for (int64_t s = 0; s < k && w * k + s < nn; ++s)
      x |= static_cast<W>(kCodeLut[static_cast<uint8_t>(g[w * k + s])]) << (2 * s);
    packed[w] = x;
  }
  return 0;
}

template <class W>
int unpack_strided(int64_t n, VectorRef<int8_t> g, VectorRef<const W> packed) {
  constexpr int k = slots_of<W>();
  if (n <= 0) return 0;
  if (g.size < n || packed.size < words_at_least_one<W>(n)) return -1;
  // With both strides 1 the byte look-up of unpack_row can be used; otherwise each genotype
  // fetches its own word and slot.
  if (g.stride == 1 && packed.stride == 1)
    return unpack_row<W>(n, std::span<int8_t>(g.data, static_cast<size_t>(n)),
                         std::span<const W>(packed.data, static_cast<size_t>(words_at_least_one<W>(n))),
                         kDecodeTable);
  for (int64_t i = 0; i < n; ++i) g[i] = kDecodeTable[static_cast<size_t>((packed[i / k] >> (2 * (i % k))) & 3)];
  return 0;
}

}  // namespace

// kind is the word size in bytes. The result agrees with the room the packers ask for, including 1
// word for n = 0; n = 17 gives 5, 2 and 1 words for kinds 1, 4 and 8. Another kind means one
// element per genotype.
int64_t n_words_packed(int64_t n, int kind) {
  switch (kind) {
    case 1:
      return (n - 1) / 4 + 1;
    case 4:
      return (n - 1) / 16 + 1;
    case 8:
      return (n - 1) / 32 + 1;
    default:
      return n;
  }
}

// The unnamed argument is ignored here and in the functions below; the room available is taken
// from the span itself.
int pack_genotypes8_i1(int64_t n, std::span<const int8_t> g, int64_t, std::span<uint8_t> packed) {
  return pack_code_table<uint8_t>(n, g, packed);
}
int pack_genotypes32(int64_t n, std::span<const int8_t> g, int64_t, std::span<uint32_t> packed) {
  return pack_code_table<uint32_t>(n, g, packed);
}
int pack_genotypes64(int64_t n, std::span<const int8_t> g, int64_t, std::span<uint64_t> packed) {
  return pack_code_table<uint64_t>(n, g, packed);
}

int pack_genotypes8_strided(int64_t n, VectorRef<const int8_t> g, VectorRef<uint8_t> packed) {
  return pack_strided<uint8_t>(n, g, packed);
}
int pack_genotypes32_strided(int64_t n, VectorRef<const int8_t> g, VectorRef<uint32_t> packed) {
  return pack_strided<uint32_t>(n, g, packed);
}
int pack_genotypes64_strided(int64_t n, VectorRef<const int8_t> g, VectorRef<uint64_t> packed) {
  return pack_strided<uint64_t>(n, g, packed);
}

// Entry v of the table is the code for genotype v, 0 to 5; values outside that range pack as 00.
int pack_genotypes8_table(int64_t n, std::span<const int8_t> g, int64_t, std::span<uint8_t> packed,
                          const std::array<int8_t, 6>& table) {
  return pack_caller_table<uint8_t>(n, g, packed, table);
}
int pack_genotypes32_table(int64_t n, std::span<const int8_t> g, int64_t, std::span<uint32_t> packed,
                           const std::array<int32_t, 6>& table) {
  return pack_caller_table<uint32_t>(n, g, packed, table);
}
int pack_genotypes64_table(int64_t n, std::span<const int8_t> g, int64_t, std::span<uint64_t> packed,
                           const std::array<int64_t, 6>& table) {
  return pack_caller_table<uint64_t>(n, g, packed, table);
}

// Overwrites g with its codes, so a caller that still needs the genotypes must keep a copy.
int pack_genotypes8_recode(int64_t n, std::span<int8_t> g, int64_t, std::span<uint8_t> packed) {
  return pack_recode<uint8_t>(n, g, packed);
}
int pack_genotypes32_recode(int64_t n, std::span<int8_t> g, int64_t, std::span<uint32_t> packed) {
  return pack_recode<uint32_t>(n, g, packed);
}
int pack_genotypes64_recode(int64_t n, std::span<int8_t> g, int64_t, std::span<uint64_t> packed) {
  return pack_recode<uint64_t>(n, g, packed);
}

int pack_genotypes8_values(int64_t n, std::span<int8_t> g, int64_t, std::span<uint8_t> packed, int8_t v1, int8_t v2,
                           int8_t v3, int8_t v4) {
  return pack_values<uint8_t>(n, g, packed, v1, v2, v3, v4);
}
int pack_genotypes32_values(int64_t n, std::span<int8_t> g, int64_t, std::span<uint32_t> packed, int8_t v1,
                            int8_t v2, int8_t v3, int8_t v4) {
  return pack_values<uint32_t>(n, g, packed, v1, v2, v3, v4);
}
int pack_genotypes64_values(int64_t n, std::span<int8_t> g, int64_t, std::span<uint64_t> packed, int8_t v1,
                            int8_t v2, int8_t v3, int8_t v4) {
  return pack_values<uint64_t>(n, g, packed, v1, v2, v3, v4);
}

int pack_mask32(int64_t n, FlagsRef flags, int64_t nwords, std::span<uint32_t> mask) {
  return pack_mask<uint32_t>(n, flags, nwords, mask);
}
int pack_mask64(int64_t n, FlagsRef flags, int64_t nwords, std::span<uint64_t> mask) {
  return pack_mask<uint64_t>(n, flags, nwords, mask);
}

int unpack_genotypes8(int64_t n, std::span<int8_t> g, int64_t, std::span<const uint8_t> packed) {
  return unpack_row<uint8_t>(n, g, packed, kDecodeTable);
}
int unpack_genotypes32(int64_t n, std::span<int8_t> g, int64_t, std::span<const uint32_t> packed) {
  return unpack_row<uint32_t>(n, g, packed, kDecodeTable);
}
int unpack_genotypes64(int64_t n, std::span<int8_t> g, int64_t, std::span<const uint64_t> packed) {
  return unpack_row<uint64_t>(n, g, packed, kDecodeTable);
}
int unpack_genotypes8_strided(int64_t n, VectorRef<int8_t> g, VectorRef<const uint8_t> packed) {
  return unpack_strided<uint8_t>(n, g, packed);
}
int unpack_genotypes32_strided(int64_t n, VectorRef<int8_t> g, VectorRef<const uint32_t> packed) {
  return unpack_strided<uint32_t>(n, g, packed);
}
int unpack_genotypes64_strided(int64_t n, VectorRef<int8_t> g, VectorRef<const uint64_t> packed) {
  return unpack_strided<uint64_t>(n, g, packed);
}
// decode is indexed by the code, so entry 0 is what missing slots and row padding turn into.
int unpack_genotypes8_table(int64_t n, std::span<int8_t> g, int64_t, std::span<const uint8_t> packed,
                            const std::array<int8_t, 4>& decode) {
  return unpack_row<uint8_t>(n, g, packed, decode);
}
int unpack_genotypes32_table(int64_t n, std::span<int8_t> g, int64_t, std::span<const uint32_t> packed,
                             const std::array<int8_t, 4>& decode) {
  return unpack_row<uint32_t>(n, g, packed, decode);
}
int unpack_genotypes64_table(int64_t n, std::span<int8_t> g, int64_t, std::span<const uint64_t> packed,
                             const std::array<int8_t, 4>& decode) {
  return unpack_row<uint64_t>(n, g, packed, decode);
}

std::vector<int32_t> unpack_codes8(int64_t n, int64_t, std::span<const uint8_t> packed) {
  return codes_of<uint8_t>(n, packed);
}
std::vector<int32_t> unpack_codes32(int64_t n, int64_t, std::span<const uint32_t> packed) {
  return codes_of<uint32_t>(n, packed);
}
std::vector<int32_t> unpack_codes64(int64_t n, int64_t, std::span<const uint64_t> packed) {
  return codes_of<uint64_t>(n, packed);
}

// Fills the caller's span instead of returning a vector. n is cut to the room in out, codes past
// the last word are written as 0, and elements of out beyond n keep their old values.
void unpack_codes32_b(std::span<int32_t> out, int64_t n, int64_t, std::span<const uint32_t> words) {
  if (n > static_cast<int64_t>(out.size())) n = static_cast<int64_t>(out.size());
  const int64_t have = static_cast<int64_t>(words.size());
  for (int64_t i = 0; i < n; ++i) {
    const int64_t w = i / 16;
    out[static_cast<size_t>(i)] =
        w < have ? static_cast<int32_t>((words[static_cast<size_t>(w)] >> (2 * (i % 16))) & 3u) : 0;
  }
}

int32_t get_genotype8(std::span<const uint8_t> packed, int64_t i) {
  return genotype_at<uint8_t>(packed, i, kDecodeTable);
}
int32_t get_genotype32(std::span<const uint32_t> packed, int64_t i) {
  return genotype_at<uint32_t>(packed, i, kDecodeTable);
}
int32_t get_genotype64(std::span<const uint64_t> packed, int64_t i) {
  return genotype_at<uint64_t>(packed, i, kDecodeTable);
}
int32_t get_genotype8_table(std::span<const uint8_t> packed, int64_t i, const std::array<int8_t, 4>& decode) {
  return genotype_at<uint8_t>(packed, i, decode);
}
int32_t get_genotype32_table(std::span<const uint32_t> packed, int64_t i, const std::array<int8_t, 4>& decode) {
  return genotype_at<uint32_t>(packed, i, decode);
}
int32_t get_genotype64_table(std::span<const uint64_t> packed, int64_t i, const std::array<int8_t, 4>& decode) {
  return genotype_at<uint64_t>(packed, i, decode);
}

// Adds neighbouring fields of 1, 2, 4, 8 and then 16 bits. Masking both sides before each sum
// keeps it inside its own field. For x = 0xB the first step gives 6, pair counts 1 and 2, and the
// second gives 3.
int popcount32_swar(uint32_t x) {
  x = (x & 0x55555555u) + ((x >> 1) & 0x55555555u);
  x = (x & 0x33333333u) + ((x >> 2) & 0x33333333u);
  x = (x & 0x0F0F0F0Fu) + ((x >> 4) & 0x0F0F0F0Fu);
  x = (x & 0x00FF00FFu) + ((x >> 8) & 0x00FF00FFu);
  return static_cast<int>((x & 0xFFFFu) + (x >> 16));
}

int popcount64_swar(uint64_t x) {
  x = (x & 0x5555555555555555ull) + ((x >> 1) & 0x5555555555555555ull);
  x = (x & 0x3333333333333333ull) + ((x >> 2) & 0x3333333333333333ull);
  x = (x & 0x0F0F0F0F0F0F0F0Full) + ((x >> 4) & 0x0F0F0F0F0F0F0F0Full);
  x = (x & 0x00FF00FF00FF00FFull) + ((x >> 8) & 0x00FF00FF00FF00FFull);
  // The extra step against the 32-bit version, leaving one count in each 32-bit half for the final
  // sum.
  x = (x & 0x0000FFFF0000FFFFull) + ((x >> 16) & 0x0000FFFF0000FFFFull);
  return static_cast<int>((x & 0xFFFFFFFFull) + (x >> 32));
}

// Slot s moves to slot 15 - s by swapping neighbouring slots, then 4-bit groups, bytes and halves.
// The smallest unit moved is two bits, so a code keeps its bit order: 0x1 becomes 0x4, 0x40,
// 0x4000 and at last 0x40000000.
uint32_t reverse_slots32(uint32_t x) {
  x = ((x >> 2) & 0x33333333u) | ((x & 0x33333333u) << 2);
  x = ((x >> 4) & 0x0F0F0F0Fu) | ((x & 0x0F0F0F0Fu) << 4);
  x = ((x >> 8) & 0x00FF00FFu) | ((x & 0x00FF00FFu) << 8);
  return (x >> 16) | (x << 16);
}

// Slot s moves to slot 31 - s. The whole word is reversed, so in the partly filled last word of a
// row the padding ends up in the low slots.
uint64_t reverse_slots64(uint64_t x) {
  x = ((x >> 2) & 0x3333333333333333ull) | ((x & 0x3333333333333333ull) << 2);
  x = ((x >> 4) & 0x0F0F0F0F0F0F0F0Full) | ((x & 0x0F0F0F0F0F0F0F0Full) << 4);
  x = ((x >> 8) & 0x00FF00FF00FF00FFull) | ((x & 0x00FF00FF00FF00FFull) << 8);
  x = ((x >> 16) & 0x0000FFFF0000FFFFull) | ((x & 0x0000FFFF0000FFFFull) << 16);
  return (x >> 32) | (x << 32);
}

}  // namespace orvex::genotypes
