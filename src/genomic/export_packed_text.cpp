// Export text from the packed copy: a table per export turns each packed
// byte into the texts of its four genotypes with one copy; bytes with removed
// SNPs, and the missing slots of an export whose fill depends on the SNP, go
// slot by slot.
#include "genomic/export_packed_text.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "genotypes/packed_code.h"
#include "genotypes/packed_counts.h"

namespace orvex::genomic {

namespace {

// Low bit of every slot holding 00 in the byte b.
constexpr unsigned missing_slots8(unsigned b) { return ~(b | (b >> 1)) & 0x55u; }

// The texts of the slots of byte `xb` set in `kb` (low bits of the kept
// slots), SNP of slot 0 `j0`.
template <int W>
[[gnu::always_inline]] inline char* byte_slots(unsigned xb, unsigned kb, int64_t j0, const PackedCodeText& t,
                                               char* p) {
  for (unsigned m = kb; m != 0; m &= m - 1) {
    const int s = std::countr_zero(m);  // 0, 2, 4 or 6
    const unsigned c = (xb >> s) & 3u;
    const char* src =
        c == 0 && t.missing_fill != nullptr ? t.missing_fill + int64_t{W} * (j0 + s / 2) : t.slot[c].data();
    std::memcpy(p, src, W);
    p += W;
  }
  return p;
}

// A byte of four kept slots: its table entry, then the missing slots' fills.
template <int W>
[[gnu::always_inline]] inline char* whole_byte(unsigned xb, int64_t j0, const PackedCodeText& t, char* p) {
  std::memcpy(p, t.quad.data() + static_cast<size_t>(xb) * (4 * W), 4 * W);
  if (t.missing_fill != nullptr) {
    for (unsigned m = missing_slots8(xb); m != 0; m &= m - 1) {
      const int s = std::countr_zero(m) / 2;
      std::memcpy(p + W * s, t.missing_fill + int64_t{W} * (j0 + s), W);
    }
  }
  return p + 4 * W;
}

template <int W>
char* line_text(const uint64_t* column, std::span<const uint64_t> keep, int64_t w0, int64_t w1,
                const PackedCodeText& t, char* p) {
  for (int64_t w = w0; w < w1; ++w) {
    const uint64_t k = keep[static_cast<size_t>(w)];
    if (k == 0) continue;
    const uint64_t x = column[w];
    const int64_t j0 = 32 * w;
    if (k == ~uint64_t{0}) {
      // A whole word: its eight table entries, then the fills of its
      // missing slots (few: one test per word rather than per byte).
      char* const start = p;
      for (int b = 0; b < 8; ++b) {
        std::memcpy(p, t.quad.data() + static_cast<size_t>((x >> (8 * b)) & 0xFFu) * (4 * W), 4 * W);
        p += 4 * W;
      }
      if (t.missing_fill != nullptr) {
        for (uint64_t m = ~(x | (x >> 1)) & genotypes::kEven64; m != 0; m &= m - 1) {
          const int s = std::countr_zero(m) / 2;
          std::memcpy(start + W * s, t.missing_fill + int64_t{W} * (j0 + s), W);
        }
      }
      continue;
    }
    for (int b = 0; b < 8; ++b) {
      const unsigned kb = static_cast<unsigned>(k >> (8 * b)) & 0xFFu;
      const unsigned xb = static_cast<unsigned>(x >> (8 * b)) & 0xFFu;
      if (kb == 0xFFu) p = whole_byte<W>(xb, j0 + 4 * b, t, p);
      else if (kb != 0) p = byte_slots<W>(xb, kb & 0x55u, j0 + 4 * b, t, p);
    }
  }
  return p;
}

}  // namespace

PackedCodeText packed_code_text(std::string_view zero, std::string_view one, std::string_view two,
                                std::string_view missing) {
  PackedCodeText t;
  t.width = static_cast<int>(std::clamp<size_t>(zero.size(), 1, 4));
  const size_t w = static_cast<size_t>(t.width);
  // Slot codes 00, 01, 10, 11 spell missing, 2, 0, 1.
  const std::array<std::string_view, 4> by_code{missing, two, zero, one};
  for (size_t c = 0; c < 4; ++c) std::copy_n(by_code[c].begin(), std::min(w, by_code[c].size()), t.slot[c].begin());
  t.quad.resize(256 * 4 * w);
  for (size_t b = 0; b < 256; ++b)
    for (size_t s = 0; s < 4; ++s)
      std::copy_n(t.slot[(b >> (2 * s)) & 3u].begin(), w,
                  t.quad.begin() + static_cast<std::ptrdiff_t>((4 * b + s) * w));
  return t;
}

std::vector<uint64_t> packed_keep_mask(std::span<const int32_t> use, int64_t n_snp) {
  std::vector<uint64_t> keep(static_cast<size_t>(genotypes::words_for<uint64_t>(std::max<int64_t>(n_snp, 0))), 0);
  for (const int32_t j : use)
    if (j >= 0 && j < n_snp) keep[static_cast<size_t>(j / 32)] |= uint64_t{3} << (2 * (j % 32));
  return keep;
}

char* packed_line_text(const uint64_t* column, std::span<const uint64_t> keep, int64_t w0, int64_t w1,
                       const PackedCodeText& t, char* out) {
  w0 = std::max<int64_t>(w0, 0);
  w1 = std::min(w1, static_cast<int64_t>(keep.size()));
  switch (t.width) {
    case 1:
      return line_text<1>(column, keep, w0, w1, t, out);
    case 2:
      return line_text<2>(column, keep, w0, w1, t, out);
    case 3:
      return line_text<3>(column, keep, w0, w1, t, out);
    default:
      return line_text<4>(column, keep, w0, w1, t, out);
  }
}

std::vector<int64_t> packed_kept_before(std::span<const uint64_t> keep) {
  std::vector<int64_t> kept(keep.size() + 1, 0);
  for (size_t w = 0; w < keep.size(); ++w) kept[w + 1] = kept[w] + std::popcount(keep[w] & genotypes::kEven64);
  return kept;
}

void packed_called_counts(const ParentagePack& pack, std::vector<int64_t>& called, int team) {
  // The library's per-marker counts over the copy's words (one column per
  // animal, markers along the words); the same counts on any team.
  const size_t ns = static_cast<size_t>(std::max<int64_t>(pack.n_snp, 0));
  std::vector<int32_t> calls(ns, 0), sums(ns, 0);
  genotypes::ALLELE_COUNTS_64(pack.words.view(), 'T', calls, sums, std::max(team, 1));
  called.assign(calls.begin(), calls.end());
}

}  // namespace orvex::genomic
