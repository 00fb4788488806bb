// Genotypes held as 2-bit codes in 8-, 32- and 64-bit words: the packed matrix
// type, packing and unpacking of one animal's row, single-genotype access and
// the word primitives every packed kernel is built on.
//
// Code of a slot: 10 genotype 0, 11 genotype 1, 01 genotype 2, 00 missing
// (genotypes 3, 4, 5 and any value outside 0..5 pack as missing). Genotype i
// (1-based) of a row lies in word (i-1)/k at slot (i-1)%k (0-based), k = 4, 16
// or 32 slots per word; slots after the last genotype are 00.
#pragma once

#include <array>
#include <bit>
#include <cstdint>
#include <memory>
#include <span>
#include <type_traits>
#include <vector>

#include "runtime/matrix_ref.h"

namespace orvex::genotypes {

using runtime::VectorRef;

using PackedWord8 = uint8_t;
using PackedWord32 = uint32_t;
using PackedWord64 = uint64_t;

// Read-only or writable view of a packed matrix: `nwords` words per column,
// `ncols` columns (one per animal), column j (0-based) starting at data + j*ld.
template <class W>
struct PackedView {
  W* data = nullptr;
  int64_t nwords = 0;
  int64_t ncols = 0;
  int64_t ld = 0;

  PackedView() = default;
  PackedView(W* d, int64_t nw, int64_t nc, int64_t ldim) : data(d), nwords(nw), ncols(nc), ld(ldim) {}
  PackedView(W* d, int64_t nw, int64_t nc) : data(d), nwords(nw), ncols(nc), ld(nw) {}
  template <class U>
  requires(std::is_same_v<std::remove_const_t<W>, U>&& std::is_const_v<W>)
      PackedView(const PackedView<U>& o)  // NOLINT(google-explicit-constructor)
      : data(o.data), nwords(o.nwords), ncols(o.ncols), ld(o.ld) {}

  W* column(int64_t j) const { return data + j * ld; }
  std::span<W> col(int64_t j) const { return std::span<W>(column(j), static_cast<size_t>(nwords)); }
};

// Owned packed matrix, column-major, every word 0 at creation. With the
// run-time layer's ZeroedAllocator the zero words are the kernel's zero
// pages, first touched by whoever fills them.
template <class W, class Alloc = std::allocator<W>>
struct PackedMatrix {
  int64_t nwords = 0;  // words per column
  int64_t ncols = 0;   // columns (animals)
  std::vector<W, Alloc> words;

  PackedMatrix() = default;
  PackedMatrix(int64_t nw, int64_t nc) : nwords(nw < 0 ? 0 : nw), ncols(nc < 0 ? 0 : nc) {
    words.resize(static_cast<size_t>(nwords * ncols));
  }

  W* column(int64_t j) { return words.data() + j * nwords; }
  const W* column(int64_t j) const { return words.data() + j * nwords; }
  std::span<W> col(int64_t j) { return std::span<W>(column(j), static_cast<size_t>(nwords)); }
  std::span<const W> col(int64_t j) const { return std::span<const W>(column(j), static_cast<size_t>(nwords)); }
  W& operator()(int64_t k, int64_t j) { return words[static_cast<size_t>(k + j * nwords)]; }
  W operator()(int64_t k, int64_t j) const { return words[static_cast<size_t>(k + j * nwords)]; }

  PackedView<W> view() { return PackedView<W>(words.data(), nwords, ncols, nwords); }
  PackedView<const W> view() const { return PackedView<const W>(words.data(), nwords, ncols, nwords); }
  operator PackedView<W>() { return view(); }              // NOLINT(google-explicit-constructor)
  operator PackedView<const W>() const { return view(); }  // NOLINT(google-explicit-constructor)
};

using PackedMatrix8 = PackedMatrix<PackedWord8>;
using PackedMatrix32 = PackedMatrix<PackedWord32>;
using PackedMatrix64 = PackedMatrix<PackedWord64>;

// Read-only logical vector: a std::vector<bool>, or bytes that are true when
// their low bit is set.
class FlagsRef {
 public:
  FlagsRef(const std::vector<bool>& v)  // NOLINT(google-explicit-constructor)
      : bits_(&v), size_(static_cast<int64_t>(v.size())) {}
  FlagsRef(std::span<const uint8_t> v)  // NOLINT(google-explicit-constructor)
      : bytes_(v.data()), size_(static_cast<int64_t>(v.size())) {}
  FlagsRef(const std::vector<uint8_t>& v)  // NOLINT(google-explicit-constructor)
      : bytes_(v.data()), size_(static_cast<int64_t>(v.size())) {}
  int64_t size() const { return size_; }
  bool operator[](int64_t i) const {
    return bits_ != nullptr ? static_cast<bool>((*bits_)[static_cast<size_t>(i)]) : (bytes_[i] & 1) != 0;
  }

 private:
  const std::vector<bool>* bits_ = nullptr;
  const uint8_t* bytes_ = nullptr;
  int64_t size_ = 0;
};

// Code table (genotype 0..5 -> code) and decode table (code -> genotype).
inline constexpr std::array<int32_t, 6> kPackCodeTable = {2, 3, 1, 0, 0, 0};
inline constexpr std::array<int8_t, 4> kDecodeTable = {5, 2, 0, 1};

// Packed code of a genotype value; anything outside 0, 1, 2 is missing (00).
constexpr uint32_t genotype_code(int v) { return v == 0 ? 2u : v == 1 ? 3u : v == 2 ? 1u : 0u; }

// Genotype slots in one packed word of type W.
template <class W>
constexpr int64_t slots_per_word() {
  return static_cast<int64_t>(sizeof(W)) * 4;
}

// Words of type W for n genotypes (1 for n = 0, as n_words_packed).
template <class W>
constexpr int64_t words_for(int64_t n) {
  return (n - 1) / slots_per_word<W>() + 1;
}

// Words for n genotypes: (n-1)/4+1 for kind 1, (n-1)/16+1 for kind 4,
// (n-1)/32+1 for kind 8 (1 for n = 0), and n for any other kind.
int64_t n_words_packed(int64_t n, int kind);

// ---- packers -------------------------------------------------------------
// All write words 0 .. words(n)-1 of `packed`; `nwords` is the caller's row
// length and is not read. Return 0, or -1 (nothing written) when the genotype
// vector holds fewer than n values or `packed` fewer than words(n) words.
int pack_genotypes8_i1(int64_t n, std::span<const int8_t> genotypes, int64_t nwords, std::span<uint8_t> packed);
int pack_genotypes32(int64_t n, std::span<const int8_t> genotypes, int64_t nwords, std::span<uint32_t> packed);
int pack_genotypes64(int64_t n, std::span<const int8_t> genotypes, int64_t nwords, std::span<uint64_t> packed);

// The same for strided vectors (a genotype row or a packed row of a larger
// array); the results equal those of the unit-stride forms. The strided forms
// are templates only so that a vector or span, which converts to both, takes
// the unit-stride form.
int pack_genotypes8_strided(int64_t n, VectorRef<const int8_t> genotypes, VectorRef<uint8_t> packed);
int pack_genotypes32_strided(int64_t n, VectorRef<const int8_t> genotypes, VectorRef<uint32_t> packed);
int pack_genotypes64_strided(int64_t n, VectorRef<const int8_t> genotypes, VectorRef<uint64_t> packed);
template <class = void>
int pack_genotypes8_i1(int64_t n, VectorRef<const int8_t> genotypes, int64_t, VectorRef<uint8_t> packed) {
  return pack_genotypes8_strided(n, genotypes, packed);
}
template <class = void>
int pack_genotypes32(int64_t n, VectorRef<const int8_t> genotypes, int64_t, VectorRef<uint32_t> packed) {
  return pack_genotypes32_strided(n, genotypes, packed);
}
template <class = void>
int pack_genotypes64(int64_t n, VectorRef<const int8_t> genotypes, int64_t, VectorRef<uint64_t> packed) {
  return pack_genotypes64_strided(n, genotypes, packed);
}

// Through the caller's six codes (indexed by genotype 0..5; other values pack as 00).
int pack_genotypes8_table(int64_t n, std::span<const int8_t> genotypes, int64_t nwords, std::span<uint8_t> packed,
                          const std::array<int8_t, 6>& table);
int pack_genotypes32_table(int64_t n, std::span<const int8_t> genotypes, int64_t nwords, std::span<uint32_t> packed,
                           const std::array<int32_t, 6>& table);
int pack_genotypes64_table(int64_t n, std::span<const int8_t> genotypes, int64_t nwords, std::span<uint64_t> packed,
                           const std::array<int64_t, 6>& table);

// Recode the whole vector in place (0->2, 1->3, 2->1, anything else ->0), then
// pack its first n codes. n = 0 writes no word.
int pack_genotypes8_recode(int64_t n, std::span<int8_t> genotypes, int64_t nwords, std::span<uint8_t> packed);
int pack_genotypes32_recode(int64_t n, std::span<int8_t> genotypes, int64_t nwords, std::span<uint32_t> packed);
int pack_genotypes64_recode(int64_t n, std::span<int8_t> genotypes, int64_t nwords, std::span<uint64_t> packed);

// Recode the whole vector by four values (== v1 -> v3, else == v2 -> v4, else
// == v3 -> v2, else v1), then pack as the recoding packers do.
int pack_genotypes8_values(int64_t n, std::span<int8_t> genotypes, int64_t nwords, std::span<uint8_t> packed,
                           int8_t v1, int8_t v2, int8_t v3, int8_t v4);
int pack_genotypes32_values(int64_t n, std::span<int8_t> genotypes, int64_t nwords, std::span<uint32_t> packed,
                            int8_t v1, int8_t v2, int8_t v3, int8_t v4);
int pack_genotypes64_values(int64_t n, std::span<int8_t> genotypes, int64_t nwords, std::span<uint64_t> packed,
                            int8_t v1, int8_t v2, int8_t v3, int8_t v4);

// Slot masks from flags: exactly nwords words are written, slot 11 for a true
// flag among the first n, 00 otherwise. Return 0, or -1 (nothing written) when
// `mask` is shorter than nwords or `flags` shorter than min(n, slots of nwords words).
int pack_mask32(int64_t n, FlagsRef flags, int64_t nwords, std::span<uint32_t> mask);
int pack_mask64(int64_t n, FlagsRef flags, int64_t nwords, std::span<uint64_t> mask);

// ---- unpackers -----------------------------------------------------------
// Write genotypes 1..n (elements 0..n-1) decoded 5, 2, 0, 1 from codes 0..3
// (or through the caller's four values). Return 0, or -1 (nothing written)
// when a vector is too short.
int unpack_genotypes8(int64_t n, std::span<int8_t> genotypes, int64_t nwords, std::span<const uint8_t> packed);
int unpack_genotypes32(int64_t n, std::span<int8_t> genotypes, int64_t nwords, std::span<const uint32_t> packed);
int unpack_genotypes64(int64_t n, std::span<int8_t> genotypes, int64_t nwords, std::span<const uint64_t> packed);
int unpack_genotypes8_table(int64_t n, std::span<int8_t> genotypes, int64_t nwords, std::span<const uint8_t> packed,
                            const std::array<int8_t, 4>& decode);
int unpack_genotypes32_table(int64_t n, std::span<int8_t> genotypes, int64_t nwords,
                             std::span<const uint32_t> packed, const std::array<int8_t, 4>& decode);
int unpack_genotypes64_table(int64_t n, std::span<int8_t> genotypes, int64_t nwords,
                             std::span<const uint64_t> packed, const std::array<int8_t, 4>& decode);

// The same for strided vectors (templates for the reason given at the packers).
int unpack_genotypes8_strided(int64_t n, VectorRef<int8_t> genotypes, VectorRef<const uint8_t> packed);
int unpack_genotypes32_strided(int64_t n, VectorRef<int8_t> genotypes, VectorRef<const uint32_t> packed);
int unpack_genotypes64_strided(int64_t n, VectorRef<int8_t> genotypes, VectorRef<const uint64_t> packed);
template <class = void>
int unpack_genotypes8(int64_t n, VectorRef<int8_t> genotypes, int64_t, VectorRef<const uint8_t> packed) {
  return unpack_genotypes8_strided(n, genotypes, packed);
}
template <class = void>
int unpack_genotypes32(int64_t n, VectorRef<int8_t> genotypes, int64_t, VectorRef<const uint32_t> packed) {
  return unpack_genotypes32_strided(n, genotypes, packed);
}
template <class = void>
int unpack_genotypes64(int64_t n, VectorRef<int8_t> genotypes, int64_t, VectorRef<const uint64_t> packed) {
  return unpack_genotypes64_strided(n, genotypes, packed);
}

// Raw codes 0..3 of genotypes 1..n (slots beyond the given words read as 0).
std::vector<int32_t> unpack_codes8(int64_t n, int64_t nwords, std::span<const uint8_t> packed);
std::vector<int32_t> unpack_codes32(int64_t n, int64_t nwords, std::span<const uint32_t> packed);
std::vector<int32_t> unpack_codes64(int64_t n, int64_t nwords, std::span<const uint64_t> packed);
// Subroutine form: out[0..n-1] = raw codes (n limited to out's length).
void unpack_codes32_b(std::span<int32_t> out, int64_t n, int64_t nwords, std::span<const uint32_t> words);

// ---- single genotypes (i is 1-based; an i outside the row gives 5) ----------
int32_t get_genotype8(std::span<const uint8_t> packed, int64_t i);
int32_t get_genotype32(std::span<const uint32_t> packed, int64_t i);
int32_t get_genotype64(std::span<const uint64_t> packed, int64_t i);
// Through the caller's four values (an i outside the row gives decode[0]).
int32_t get_genotype8_table(std::span<const uint8_t> packed, int64_t i, const std::array<int8_t, 4>& decode);
int32_t get_genotype32_table(std::span<const uint32_t> packed, int64_t i, const std::array<int8_t, 4>& decode);
int32_t get_genotype64_table(std::span<const uint64_t> packed, int64_t i, const std::array<int8_t, 4>& decode);

// ---- word primitives ------------------------------------------------------
inline constexpr uint32_t kOdd32 = 0xAAAAAAAAu;   // A: high bit of every slot
inline constexpr uint32_t kEven32 = 0x55555555u;  // F: low bit of every slot
inline constexpr uint64_t kOdd64 = 0xAAAAAAAAAAAAAAAAull;
inline constexpr uint64_t kEven64 = 0x5555555555555555ull;

// Called mask: 11 in every slot holding a genotype, 00 where missing.
constexpr uint32_t called_mask32(uint32_t x) { return x | ((x & kOdd32) >> 1) | ((x & kEven32) << 1); }
constexpr uint64_t called_mask64(uint64_t x) { return x | ((x & kOdd64) >> 1) | ((x & kEven64) << 1); }
constexpr uint32_t missing_mask32(uint32_t x) { return ~called_mask32(x); }
constexpr uint64_t missing_mask64(uint64_t x) { return ~called_mask64(x); }
constexpr uint32_t both_called_mask32(uint32_t a, uint32_t b) { return called_mask32(a) & called_mask32(b); }
constexpr uint64_t both_called_mask64(uint64_t a, uint64_t b) { return called_mask64(a) & called_mask64(b); }
// Slot count: slots of m with both bits set.
constexpr int slot_count32(uint32_t m) { return std::popcount(((m & kOdd32) >> 1) & m); }
constexpr int slot_count64(uint64_t m) { return std::popcount(((m & kOdd64) >> 1) & m); }
// Slots holding 11 (heterozygotes).
constexpr int count_heterozygous32(uint32_t x) { return slot_count32(x); }
constexpr int count_heterozygous64(uint64_t x) { return slot_count64(x); }
// Population counts by pairwise sums (reference forms of the hardware count).
int popcount32_swar(uint32_t x);
int popcount64_swar(uint64_t x);
// Slot s of the result is slot k-1-s of x.
uint32_t reverse_slots32(uint32_t x);
uint64_t reverse_slots64(uint64_t x);

}  // namespace orvex::genotypes
