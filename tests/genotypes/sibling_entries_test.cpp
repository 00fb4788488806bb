// Per-width and strided siblings of the packed code and the .bed readers,
// each checked against its sibling or a slot-by-slot computation on one tiny
// case, so that an entry nothing else calls still answers for itself.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "genofiles_test_util.h"
#include "genotypes/genotype_chars.h"
#include "genotypes/genotype_matrix.h"
#include "genotypes/gzip_layer.h"
#include "genotypes/marker_file_lines.h"
#include "genotypes/marker_file_readers.h"
#include "genotypes/marker_file_scan.h"
#include "genotypes/packed_bits.h"
#include "genotypes/packed_code.h"
#include "genotypes/packed_compare.h"
#include "genotypes/packed_counts.h"
#include "genotypes/packed_grm.h"
#include "genotypes/plink_bed.h"
#include "genotypes/stream_reader.h"
#include "genotypes/text_matrix.h"
#include "runtime/units.h"

namespace og = orvex::genotypes;
namespace rt = orvex::runtime;
using namespace genofiles_test;

namespace {

int open_for_stream(const std::string& file, rt::OpenAction action) {
  const int unit = og::plink_free_unit();
  rt::OpenOptions o;
  o.file = file;
  o.form = rt::OpenForm::unformatted;
  o.access = rt::OpenAccess::stream;
  o.action = action;
  if (action == rt::OpenAction::read) o.status = rt::OpenStatus::old;
  return rt::open_unit(unit, o) == 0 ? unit : -1;
}

// Genotype m (0-based) of one packed column of any width.
template <class W>
int genotype_of(std::span<const W> col, int m) {
  if constexpr (sizeof(W) == 1) return og::get_genotype8(col, m + 1);
  else if constexpr (sizeof(W) == 4) return og::get_genotype32(col, m + 1);
  else return og::get_genotype64(col, m + 1);
}

// The three block widths, plain and indexed, on one small file: every
// animal's genotypes come back whatever the word, and the indexed forms put
// file animal e in column index[e].
TEST(BedBlockReaders, ThreeWidthsAgreeOnOneFile) {
  TempDir dir;
  const int M = 37, A = 7;
  const auto g = random_marker_rows(M, A, 11);
  const std::string f = dir.file("b.bed");
  write_file(f, bed_bytes(g));
  const std::vector<int32_t> index = {4, 7, 1, 3, 2, 6, 5};

  auto run = [&]<class W>(auto reader, auto indexed_reader, W) {
    constexpr int k = static_cast<int>(sizeof(W) * 4);
    const int64_t nw = (M - 1) / k + 1;
    og::PackedMatrix<W> plain(nw, A), perm(nw, A);
    int unit = open_for_stream(f, rt::OpenAction::read);
    ASSERT_GE(unit, 0);
    ASSERT_EQ(og::read_bed_magic(unit), 0);
    ASSERT_EQ(reader(unit, A, M, plain.view()), 0) << k;
    rt::close_unit(unit);
    unit = open_for_stream(f, rt::OpenAction::read);
    ASSERT_EQ(og::read_bed_magic(unit), 0);
    ASSERT_EQ(indexed_reader(unit, A, M, perm.view(), index), 0) << k;
    rt::close_unit(unit);
    for (int a = 0; a < A; ++a)
      for (int m = 0; m < M; ++m) {
        EXPECT_EQ(genotype_of<W>(plain.col(a), m), g[m][a]) << k << " " << a << " " << m;
        EXPECT_EQ(genotype_of<W>(perm.col(index[a] - 1), m), g[m][a]) << k << " " << a << " " << m;
      }
    // Slots after the last marker stay 00.
    const int tail = static_cast<int>(M - (nw - 1) * k);
    if (tail < k) {
      for (int a = 0; a < A; ++a) EXPECT_EQ(static_cast<uint64_t>(plain(nw - 1, a)) >> (2 * tail), 0u) << k;
    }
    // Status table: bad counts, an index outside the matrix, too few
    // columns, and a file shorter than asked (rows read are kept).
    og::PackedMatrix<W> small(nw, A - 1), longer((M + 3 - 1) / k + 1, A);
    unit = open_for_stream(f, rt::OpenAction::read);
    ASSERT_EQ(og::read_bed_magic(unit), 0);
    EXPECT_EQ(reader(unit, 0, M, plain.view()), -2) << k;
    EXPECT_EQ(reader(unit, A, 0, plain.view()), -2) << k;
    const std::vector<int32_t> bad = {1, 2, 3, 4, 5, 6, 8};
    EXPECT_EQ(indexed_reader(unit, A, M, plain.view(), bad), -4) << k;
    EXPECT_EQ(indexed_reader(unit, A, M, plain.view(), std::span<const int32_t>(index.data(), 6)), -4) << k;
    EXPECT_EQ(reader(unit, A, M, small.view()), -4) << k;
    EXPECT_EQ(reader(unit, A, M + 3, longer.view()), og::kBedBlockTruncated) << k;
    rt::close_unit(unit);
    for (int a = 0; a < A; ++a)
      for (int m = 0; m < M; ++m) EXPECT_EQ(genotype_of<W>(longer.col(a), m), g[m][a]) << k;
  };
  run([](auto... x) { return og::read_bed_blocks_i1(x...); },
      [](auto... x) { return og::read_bed_blocks_i1_indexed(x...); }, uint8_t{});
  run([](auto... x) { return og::read_bed_blocks_i4(x...); },
      [](auto... x) { return og::read_bed_blocks_i4_indexed(x...); }, uint32_t{});
  run([](auto... x) { return og::read_bed_blocks_i8(x...); },
      [](auto... x) { return og::read_bed_blocks_i8_indexed(x...); }, uint64_t{});
}

// The recoded row reader against the decoding row reader; the header writer
// rewinds over whatever the unit holds; the numbered companions are the
// placeholder ones; the pair swap and byte pattern against slot arithmetic.
TEST(BedBlockReaders, RowsHeaderCompanionsAndWordConversions) {
  TempDir dir;
  const int M = 5, A = 9;
  const auto g = random_marker_rows(M, A, 12);
  const std::string f = dir.file("r.bed");
  write_file(f, bed_bytes(g));
  int unit = open_for_stream(f, rt::OpenAction::read);
  ASSERT_EQ(og::read_bed_magic(unit), 0);
  std::vector<uint8_t> row(3, 0xEE);
  for (int m = 0; m < M; ++m) {
    ASSERT_EQ(og::read_bed_row_recoded(unit, A, row), 0) << m;
    for (int a = 0; a < A; ++a) EXPECT_EQ(og::get_genotype8(row, a + 1), g[m][a]) << m << " " << a;
  }
  EXPECT_EQ(og::read_bed_row_recoded(unit, A, row), -1);  // end of file
  EXPECT_EQ(og::read_bed_row_recoded(unit, 0, row), -2);
  std::vector<uint8_t> short_row(2);
  EXPECT_EQ(og::read_bed_row_recoded(unit, A, short_row), -1);
  rt::close_unit(unit);

  const std::string h = dir.file("h.bed");
  for (bool snp_major : {true, false}) {
    unit = open_for_stream(h, rt::OpenAction::readwrite);
    ASSERT_GE(unit, 0);
    const char junk[5] = {'a', 'b', 'c', 'd', 'e'};
    ASSERT_EQ(rt::stream_write(unit, junk, 5), 0);
    ASSERT_EQ(og::write_bed_magic(unit, snp_major), 0);
    rt::close_unit(unit);
    EXPECT_EQ(read_file(h), (std::string{char(108), char(27), char(snp_major ? 1 : 0), 'd', 'e'}));
    bool snp = !snp_major;
    int64_t size = 0;
    EXPECT_EQ(og::check_plink_bed(h, snp, size), 0);
    EXPECT_EQ(snp, snp_major);
  }

  og::write_numbered_fam(3, dir.file("n.fam"));
  og::write_plink_fam(3, dir.file("p.fam"));
  og::write_numbered_bim(2, dir.file("n.bim"));
  og::write_plink_bim(2, dir.file("p.bim"));
  EXPECT_EQ(read_file(dir.file("n.fam")), read_file(dir.file("p.fam")));
  EXPECT_EQ(read_file(dir.file("n.bim")), "0 snp1 0 1 C A\n0 snp2 0 2 C A\n");

  static_assert(og::bed_byte_pattern<uint8_t>(0x5A) == 0x5A);
  static_assert(og::bed_byte_pattern<uint32_t>(0x5A) == 0x5A5A5A5Au);
  static_assert(og::bed_byte_pattern<uint64_t>(0xC3) == 0xC3C3C3C3C3C3C3C3ull);
  std::mt19937_64 rng(5);
  for (int t = 0; t < 50; ++t) {
    const uint64_t w = rng();
    uint64_t swapped = 0;
    for (int s = 0; s < 32; ++s) {
      const uint64_t slot = (w >> (2 * s)) & 3u;
      swapped |= (((slot & 1u) << 1) | (slot >> 1)) << (2 * s);
    }
    EXPECT_EQ(og::swap_pairs_value(w), swapped);
    EXPECT_EQ(og::swap_pairs_value(static_cast<uint32_t>(w)), static_cast<uint32_t>(swapped));
    EXPECT_EQ(og::swap_pairs_value(static_cast<uint8_t>(w)), static_cast<uint8_t>(swapped));
  }
}

// Strided packers and unpackers against the unit-stride forms, the 8- and
// 64-bit decode tables against the 32-bit one, and the 64-bit and two-word
// masks slot by slot.
TEST(PackedSiblings, StridedTablesAndMasks) {
  const int n = 41, lda = 3;
  std::mt19937 rng(8);
  // Genotypes of one animal stored every lda-th byte (row 1 of a 3-row array).
  std::vector<int8_t> dense(n), strided(static_cast<size_t>(n * lda), 9);
  const int8_t values[] = {0, 1, 2, 5, 3, 4, -1};
  for (int i = 0; i < n; ++i) dense[i] = strided[static_cast<size_t>(1 + i * lda)] = values[rng() % 7];
  const rt::VectorRef<const int8_t> gview(strided.data() + 1, n, lda);

  auto check = [&]<class W>(W, auto pack_unit, auto pack_strided, auto unpack_unit, auto unpack_strided) {
    constexpr int k = static_cast<int>(sizeof(W) * 4);
    const int64_t nw = (n - 1) / k + 1;
    std::vector<W> unit_words(static_cast<size_t>(nw));
    ASSERT_EQ(pack_unit(n, std::span<const int8_t>(dense), nw, std::span<W>(unit_words)), 0);
    // Packed row k of a 2-word-stride array.
    std::vector<W> words(static_cast<size_t>(2 * nw), W(0x5A));
    ASSERT_EQ(pack_strided(n, gview, rt::VectorRef<W>(words.data(), nw, 2)), 0) << k;
    for (int64_t w = 0; w < nw; ++w) {
      EXPECT_EQ(words[static_cast<size_t>(2 * w)], unit_words[static_cast<size_t>(w)]) << k << " " << w;
      EXPECT_EQ(words[static_cast<size_t>(2 * w + 1)], W(0x5A)) << k;  // the other row is untouched
    }
    std::vector<int8_t> back(static_cast<size_t>(n * 2), 7), unit_back(n);
    ASSERT_EQ(
        unpack_strided(n, rt::VectorRef<int8_t>(back.data(), n, 2), rt::VectorRef<const W>(words.data(), nw, 2)), 0)
        << k;
    ASSERT_EQ(unpack_unit(n, std::span<int8_t>(unit_back), nw, std::span<const W>(unit_words)), 0);
    for (int i = 0; i < n; ++i) {
      EXPECT_EQ(back[static_cast<size_t>(2 * i)], unit_back[i]) << k << " " << i;
      EXPECT_EQ(back[static_cast<size_t>(2 * i + 1)], 7) << k;
      const int v = dense[i];
      EXPECT_EQ(unit_back[i], v == 0 || v == 1 || v == 2 ? v : 5) << k << " " << i;
    }
    // Too short a target: -1.
    EXPECT_EQ(pack_strided(n, gview, rt::VectorRef<W>(words.data(), nw - 1, 2)), -1) << k;
    EXPECT_EQ(pack_strided(n, rt::VectorRef<const int8_t>(strided.data(), n - 1, lda),
                           rt::VectorRef<W>(words.data(), nw, 2)),
              -1)
        << k;
  };
  check(
      uint8_t{}, [](auto... x) { return og::pack_genotypes8_i1(x...); },
      [](auto... x) { return og::pack_genotypes8_strided(x...); },
      [](auto... x) { return og::unpack_genotypes8(x...); },
      [](auto... x) { return og::unpack_genotypes8_strided(x...); });
  check(
      uint32_t{}, [](auto... x) { return og::pack_genotypes32(x...); },
      [](auto... x) { return og::pack_genotypes32_strided(x...); },
      [](auto... x) { return og::unpack_genotypes32(x...); },
      [](auto... x) { return og::unpack_genotypes32_strided(x...); });
  check(
      uint64_t{}, [](auto... x) { return og::pack_genotypes64(x...); },
      [](auto... x) { return og::pack_genotypes64_strided(x...); },
      [](auto... x) { return og::unpack_genotypes64(x...); },
      [](auto... x) { return og::unpack_genotypes64_strided(x...); });

  // Decode tables: the three widths give the same values, in and out of range.
  const std::array<int8_t, 4> dec = {-9, 20, 10, 11};
  std::vector<uint8_t> w8((n - 1) / 4 + 1);
  std::vector<uint32_t> w32((n - 1) / 16 + 1);
  std::vector<uint64_t> w64((n - 1) / 32 + 1);
  ASSERT_EQ(og::pack_genotypes8_i1(n, std::span<const int8_t>(dense), 0, std::span<uint8_t>(w8)), 0);
  ASSERT_EQ(og::pack_genotypes32(n, std::span<const int8_t>(dense), 0, std::span<uint32_t>(w32)), 0);
  ASSERT_EQ(og::pack_genotypes64(n, std::span<const int8_t>(dense), 0, std::span<uint64_t>(w64)), 0);
  std::vector<int8_t> u8(n), u32(n), u64(n);
  ASSERT_EQ(og::unpack_genotypes8_table(n, u8, 0, w8, dec), 0);
  ASSERT_EQ(og::unpack_genotypes32_table(n, u32, 0, w32, dec), 0);
  ASSERT_EQ(og::unpack_genotypes64_table(n, u64, 0, w64, dec), 0);
  EXPECT_EQ(u8, u32);
  EXPECT_EQ(u64, u32);
  for (int i = 1; i <= n + 2; ++i) {
    const int32_t expect = og::get_genotype32_table(w32, i, dec);
    EXPECT_EQ(og::get_genotype8_table(w8, i, dec), expect) << i;
    EXPECT_EQ(og::get_genotype64_table(w64, i, dec), expect) << i;
  }
  EXPECT_EQ(og::get_genotype64_table(w64, n + 100, dec), -9);
  EXPECT_EQ(og::get_genotype8_table(w8, 0, dec), -9);
  std::vector<int8_t> too_short(n - 1);
  EXPECT_EQ(og::unpack_genotypes8_table(n, too_short, 0, w8, dec), -1);
  EXPECT_EQ(og::unpack_genotypes64_table(n, too_short, 0, w64, dec), -1);

  // Masks slot by slot: a slot is called unless it holds 00.
  std::mt19937_64 r64(3);
  for (int t = 0; t < 40; ++t) {
    const uint64_t a = r64(), b = r64();
    uint64_t miss = 0, both = 0;
    for (int s = 0; s < 32; ++s) {
      const bool ca = ((a >> (2 * s)) & 3u) != 0, cb = ((b >> (2 * s)) & 3u) != 0;
      if (!ca) miss |= 3ull << (2 * s);
      if (ca && cb) both |= 3ull << (2 * s);
    }
    EXPECT_EQ(og::missing_mask64(a), miss);
    EXPECT_EQ(og::both_called_mask64(a, b), both);
    EXPECT_EQ(og::both_called_mask32(static_cast<uint32_t>(a), static_cast<uint32_t>(b)),
              static_cast<uint32_t>(both));
  }
}

// Packed code of slot s of a word.
unsigned slot_of(uint64_t w, int s) { return static_cast<unsigned>((w >> (2 * s)) & 3u); }

// The one-word comparisons of 32-bit words against the 64-bit ones (the upper
// half of a widened word is missing, so it adds nothing) and both against a
// slot-by-slot count through the genotypes and the trio tables.
TEST(PackedSiblings, OneWordComparisonsAgainstSlots) {
  std::mt19937 rng(21);
  for (int t = 0; t < 300; ++t) {
    const uint32_t p = rng(), q = rng(), r = rng();
    uint32_t mask = 0;
    for (int s = 0; s < 16; ++s)
      if (rng() % 3 != 0) mask |= 3u << (2 * s);
    int both = 0, equal = 0, opposing = 0, opposing_masked = 0, trio_masked = 0, trio_both = 0,
        trio_both_masked = 0;
    for (int s = 0; s < 16; ++s) {
      const unsigned cp = slot_of(p, s), cq = slot_of(q, s), cr = slot_of(r, s);
      const bool in = slot_of(mask, s) == 3u;
      const int gp = og::kDecodeTable[cp], gq = og::kDecodeTable[cq];
      both += cp != 0 && cq != 0;
      equal += cp != 0 && cp == cq;
      const bool opp = (gp == 0 && gq == 2) || (gp == 2 && gq == 0);
      opposing += opp;
      opposing_masked += opp && in;
      const size_t cell = 16 * cp + 4 * cq + cr;
      trio_masked += in ? og::packed_trio_table[cell] : 0;
      trio_both += og::packed_trio_table_both_parents[cell];
      trio_both_masked += in ? og::packed_trio_table_both_parents[cell] : 0;
    }
    EXPECT_EQ(og::count_both_called32(p, q), both);
    EXPECT_EQ(og::count_both_called64(p, q), both);
    EXPECT_EQ(og::count_equal_called32(p, q), equal);
    EXPECT_EQ(og::count_equal_called64(p, q), equal);
    EXPECT_EQ(og::count_opposing_homozygotes32(p, q), opposing);
    EXPECT_EQ(og::count_opposing_homozygotes64(p, q), opposing);
    EXPECT_EQ(og::count_opposing_homozygotes_masked32(p, q, mask), opposing_masked);
    EXPECT_EQ(og::count_opposing_homozygotes_masked64(p, q, mask), opposing_masked);
    EXPECT_EQ(og::count_trio_conflicts_masked32(p, q, r, mask), trio_masked);
    EXPECT_EQ(og::count_trio_conflicts_masked64(p, q, r, mask), trio_masked);
    EXPECT_EQ(og::count_trio_conflicts_both_parents32(p, q, r), trio_both);
    EXPECT_EQ(og::count_trio_conflicts_both_parents64(p, q, r), trio_both);
    EXPECT_EQ(og::count_trio_conflicts_both_parents_masked32(p, q, r, mask), trio_both_masked);
    EXPECT_EQ(og::count_trio_conflicts_both_parents_masked64(p, q, r, mask), trio_both_masked);
  }
}

// Genotype-matrix entries on one tiny case: the one-byte and double scalar
// siblings agree on every value pair (and trio), the vector counts equal the
// sums of the scalars, the masked forms are the plain ones or 0, and the
// double centring in place and weighted calls equal the one-byte forms.
TEST(GenotypeMatrixSiblings, ScalarsVectorsAndDoubleForms) {
  const int8_t values[] = {0, 1, 2, 3, 4, 5, -1, 9};
  for (int8_t a : values)
    for (int8_t b : values) {
      const double x = a, y = b;
      EXPECT_EQ(og::equal_called_i1(a, b), og::both_called_i1(a, b) && a == b ? 1 : 0) << int(a) << " " << int(b);
      EXPECT_EQ(og::equal_called_r8(x, y), og::equal_called_i1(a, b));
      const int opp = (a == 0 && b == 2) || (a == 2 && b == 0);
      EXPECT_EQ(og::opposing_homozygotes_i1(a, b), opp);
      EXPECT_EQ(og::opposing_homozygotes_r8(x, y), opp);
      for (bool f : {false, true}) {
        EXPECT_EQ(og::opposing_homozygotes_masked_i1(a, b, f), f ? opp : 0);
        EXPECT_EQ(og::opposing_homozygotes_masked_r8(x, y, f), f ? opp : 0);
      }
      for (int8_t c : values) {
        const int32_t t = og::mendel_trio_lookup_i1(a, b, c);
        EXPECT_EQ(t, og::mendel_trio_table[og::mendel_code(a) + 6 * og::mendel_code(b) + 36 * og::mendel_code(c)]);
        for (bool f : {false, true}) {
          EXPECT_EQ(og::mendel_trio_lookup_masked_i1(a, b, c, f), f ? t : 0);
          EXPECT_EQ(og::mendel_trio_lookup_masked_r8(x, y, double(c), f), f ? t : 0);
        }
      }
    }
  // A real dosage: called, equal only to itself.
  EXPECT_EQ(og::equal_called_r8(1.5, 1.5), 1);
  EXPECT_EQ(og::equal_called_r8(1.5, 2.5), 0);

  std::mt19937 rng(31);
  const int n = 23;
  std::vector<int8_t> s(n), d(n), p(n);
  for (int i = 0; i < n; ++i) {
    s[i] = values[rng() % 8];
    d[i] = values[rng() % 8];
    p[i] = values[rng() % 8];
  }
  int32_t both = 0, equal = 0, opp = 0, trio = 0;
  for (int i = 0; i < n; ++i) {
    both += og::both_called_i1(s[i], d[i]);
    equal += og::equal_called_i1(s[i], d[i]);
    opp += og::opposing_homozygotes_i1(s[i], d[i]);
    trio += og::mendel_trio_lookup_i1(s[i], d[i], p[i]);
  }
  EXPECT_EQ(og::count_both_called_i1(s, d), both);
  EXPECT_EQ(og::count_equal_called_i1(s, d), equal);
  EXPECT_EQ(og::count_opposing_homozygotes_i1(s, d), opp);
  EXPECT_EQ(og::count_trio_conflicts_i1(s, d, p), trio);
  int32_t e2 = -1, c2 = -1;
  og::count_equal_genotypes_i1(s, d, e2, c2);
  EXPECT_EQ(e2, equal);
  EXPECT_EQ(c2, both);

  // 4 animals x 5 markers in layout 'N' (animals in rows) and the transpose in 'T'.
  og::Matrix<int8_t> g(4, 5), gt(5, 4);
  for (int a = 0; a < 4; ++a)
    for (int m = 0; m < 5; ++m) gt(m, a) = g(a, m) = values[rng() % 8];
  const std::vector<double> freq = {0.1, 0.35, 0.5, 0.72, 0.9}, scale = {1.0, 0.5, 2.0, 1.25};
  const std::vector<double> w = {1.0, 0.25, 2.0, 0.5, 4.0};
  for (char layout : {'N', 'T'}) {
    const og::Matrix<int8_t>& gi = layout == 'N' ? g : gt;
    og::Matrix<double> gr(gi.rows(), gi.cols()), z(gi.rows(), gi.cols(), -7.0);
    for (int64_t i = 0; i < gi.rows(); ++i)
      for (int64_t j = 0; j < gi.cols(); ++j) gr(i, j) = gi(i, j);
    std::vector<double> calls_i(4), calls_r(4);
    ASSERT_EQ(og::weighted_calls_i1(gi.ref(), layout, w, calls_i), 0);
    ASSERT_EQ(og::weighted_calls_r8(gr.ref(), layout, w, calls_r), 0);
    EXPECT_EQ(calls_r, calls_i) << layout;
    for (int a = 0; a < 4; ++a) {
      double expect = 0.0;
      for (int m = 0; m < 5; ++m) expect += og::genotype_called(g(a, m)) ? w[m] : 0.0;
      EXPECT_EQ(calls_i[a], expect) << layout << a;
    }
    ASSERT_EQ(og::center_genotypes_i1(gi.ref(), layout, freq, scale, z.ref()), 0);
    ASSERT_EQ(og::center_genotypes_r8(gr.ref(), layout, freq, scale), 0);
    for (int a = 0; a < 4; ++a)
      for (int m = 0; m < 5; ++m) {
        const int64_t i = layout == 'N' ? a : m, j = layout == 'N' ? m : a;
        const int8_t x = g(a, m);
        const double expect =
            og::genotype_called(x) ? double(static_cast<float>(x - 2.0 * freq[m])) * scale[a] : 0.0;
        EXPECT_EQ(z(i, j), expect) << layout << a << m;
        EXPECT_EQ(gr(i, j), expect) << layout << a << m;
      }
    EXPECT_EQ(og::center_genotypes_r8(gr.ref(), 'Q', freq, scale), og::kMatBadLayout);
    EXPECT_EQ(og::center_genotypes_r8(gr.ref(), layout, std::vector<double>(2), scale), og::kMatShortOutput);
    std::vector<double> three(3);
    EXPECT_EQ(og::weighted_calls_r8(gr.ref(), layout, w, three), og::kMatShortOutput);
  }
  // A real dosage is centred like any called value; outside 0..2 it is missing.
  og::Matrix<double> dose(1, 3);
  dose(0, 0) = 1.5;
  dose(0, 1) = 2.5;
  dose(0, 2) = -0.5;
  ASSERT_EQ(og::center_genotypes_r8(dose.ref(), 'N', std::vector<double>{0.25, 0.5, 0.5}, std::vector<double>{2.0}),
            0);
  EXPECT_EQ(dose(0, 0), 2.0);
  EXPECT_EQ(dose(0, 1), 0.0);
  EXPECT_EQ(dose(0, 2), 0.0);
}

// The one-line readers against the whole-file readers on the same lines
// (plain and gzip), the byte-code readers against the packed code, and the
// older names against the entries they stand for.
TEST(MarkerLineSiblings, LineReadersMatchWholeFileReaders) {
  TempDir dir;
  const int pw = 4, nm = 19;
  const std::string glines = "AB  0125x34210 21a01201\nCD  2222211110000053x12\nEF  " + std::string(nm, '0') + "\n";
  ASSERT_EQ(glines.size(), 3u * (pw + nm + 1));
  for (bool gz : {false, true}) {
    const std::string f = dir.file(gz ? "g.gz" : "g.txt");
    // Six copies of the lines: one per line reader.
    std::string all;
    for (int k = 0; k < 6; ++k) all += glines;
    if (gz) write_gzip(f, all);
    else write_file(f, all);
    const std::string one = dir.file(gz ? "one.gz" : "one.txt");
    if (gz) write_gzip(one, glines);
    else write_file(one, glines);
    og::Matrix<int8_t> gi(nm, 3);
    og::Matrix<double> gr(nm, 3);
    og::PackedMatrix32 p32(2, 3), by_id(2, 3), pair(2, 3);
    og::PackedMatrix64 p64(1, 3), p64i(1, 3);
    ASSERT_EQ(og::read_markers_i1(one, 'T', 'N', pw, nm, 3, gi.ref()), 0);
    ASSERT_EQ(og::read_markers_r8(one, 'T', 'N', pw, nm, 3, gr.ref()), 0);
    ASSERT_EQ(og::read_markers_pack32(one, 'T', 'N', pw, nm, 3, p32.view()), 0);
    ASSERT_EQ(og::read_markers_pack64(one, 'T', 'N', pw, nm, 3, p64.view()), 0);
    ASSERT_EQ(og::read_markers_by_id_int1(one, 'T', 'N', pw, nm, 3, by_id.view()), 0);
    EXPECT_EQ(by_id.words, p32.words);
    const std::vector<int32_t> index = {2, 3, 1};
    ASSERT_EQ(og::read_markers_by_id_pair(one, 'T', 'N', pw, nm, 3, index, pair.view()), 0);
    ASSERT_EQ(og::read_markers_pack64_indexed(one, 'T', 'N', pw, nm, 3, index, p64i.view()), 0);
    for (int l = 0; l < 3; ++l) {
      EXPECT_EQ(pair(0, index[l] - 1), p32(0, l));
      EXPECT_EQ(pair(1, index[l] - 1), p32(1, l));
      EXPECT_EQ(p64i(0, index[l] - 1), p64(0, l));
    }
    const std::vector<int32_t> bad = {2, 4, 1};
    EXPECT_EQ(og::read_markers_pack64_indexed(one, 'T', 'N', pw, nm, 3, bad, p64i.view()), og::kReadBadIndex);

    int64_t h = 0;
    ASSERT_EQ(og::gz_open_read(h, f), 0);
    for (int l = 0; l < 3; ++l) {
      std::vector<char> chars(nm);
      ASSERT_EQ(og::gz_line_chars(h, pw, nm, chars), 0);
      EXPECT_EQ(std::string(chars.begin(), chars.end()),
                glines.substr(static_cast<size_t>(l * (pw + nm + 1) + pw), nm));
    }
    for (int l = 0; l < 3; ++l) {
      std::vector<int8_t> codes(nm, 9);
      ASSERT_EQ(og::gz_line_codes_i1(h, pw, nm, codes), 0);
      for (int m = 0; m < nm; ++m) EXPECT_EQ(codes[m], gi(m, l)) << gz << l << m;
    }
    for (int l = 0; l < 3; ++l) {
      std::vector<double> codes(nm, 9.0);
      ASSERT_EQ(og::gz_line_codes_r8(h, pw, nm, codes), 0);
      for (int m = 0; m < nm; ++m) EXPECT_EQ(codes[m], gr(m, l)) << gz << l << m;
    }
    for (int l = 0; l < 3; ++l) {
      std::vector<uint32_t> w(2, 0xFFFFFFFFu);
      ASSERT_EQ(og::gz_line_pack32(h, pw, nm, w), 0);
      EXPECT_EQ(w[0], p32(0, l)) << gz << l;
      EXPECT_EQ(w[1], p32(1, l)) << gz << l;
    }
    for (int l = 0; l < 3; ++l) {
      std::vector<uint64_t> w(1, ~0ull);
      ASSERT_EQ(og::gz_line_pack64(h, pw, nm, w), 0);
      EXPECT_EQ(w[0], p64(0, l)) << gz << l;
    }
    // The older record name reads what the record reader reads.
    {
      std::string id;
      std::vector<int8_t> codes(nm);
      int status = 0;
      og::gz_read_genotype_block(h, pw, nm, id, 6, codes, status);
      EXPECT_EQ(status, 0);
      EXPECT_EQ(id, "AB    ");
      for (int m = 0; m < nm; ++m) EXPECT_EQ(codes[m], gi(m, 0)) << m;
    }
    // Byte codes: after a line's prefix, each byte's packed code.
    ASSERT_EQ(og::gz_skip_chars(h, pw), 0);
    const std::string second = glines.substr(pw + nm + 1 + pw, nm);
    for (int m = 0; m < nm; ++m) {
      int status = 0;
      const int8_t c = og::gz_read_packed_code(h, status);
      EXPECT_EQ(status, 1);
      EXPECT_EQ(static_cast<uint32_t>(c), og::genotype_code(second[m] - '0')) << m;
    }
    og::gz_skip_line(h);
    ASSERT_EQ(og::gz_skip_chars(h, pw), 0);
    for (int m = 0; m < nm; ++m) {
      int status = 0;
      EXPECT_EQ(og::gz_read_packed_code_phased(h, status), 2) << m;
    }
    og::gz_skip_line(h);
    // Nothing left: every line reader says so.
    std::vector<int8_t> codes(nm);
    EXPECT_EQ(og::gz_line_codes_i1(h, pw, nm, codes), -1);
    int status = 7;
    EXPECT_EQ(og::gz_read_packed_code(h, status), 0);
    EXPECT_LE(status, 0);
    og::gz_close(h);

    // The phased byte code keeps '3' and '4' as heterozygotes.
    const std::string ph = dir.file(gz ? "ph.gz" : "ph.txt");
    if (gz) write_gzip(ph, "0123459");
    else write_file(ph, "0123459");
    ASSERT_EQ(og::gz_open_read(h, ph), 0);
    const int8_t phased[] = {2, 3, 1, 3, 3, 0, 0};
    for (int8_t e : phased) {
      status = 0;
      EXPECT_EQ(og::gz_read_packed_code_phased(h, status), e);
      EXPECT_EQ(status, 1);
    }
    og::gz_close(h);
  }
}

TEST(MarkerLineSiblings, RealLinesAndIdentifierLines) {
  TempDir dir;
  const std::string text = "A1 -0.5001.25\nB2 01.2510.00\nC3 1 .0001.00\n";
  const std::string f = dir.file("r.txt");
  write_file(f, text);
  og::Matrix<double> whole(2, 2), subset(2, 2);
  ASSERT_EQ(og::read_real_markers_r8(f, 'T', 'N', 3, 5, 2, 2, 2, whole.ref()), 0);
  ASSERT_EQ(og::read_markers_subset_r8(f, 'T', 'N', 3, 5, 2, 2, 2, subset.ref()), 0);
  EXPECT_EQ(subset.values(), whole.values());
  int64_t h = 0;
  ASSERT_EQ(og::gz_open_read(h, f), 0);
  for (int l = 0; l < 2; ++l) {
    std::vector<double> v(2, 9.0);
    ASSERT_EQ(og::gz_line_real_r8(h, 3, 5, 2, 2, v), 0);
    EXPECT_EQ(v[0], whole(0, l));
    EXPECT_EQ(v[1], whole(1, l));
  }
  std::vector<double> v(2, 9.0);
  EXPECT_EQ(og::gz_line_real_r8(h, 3, 5, 2, 2, v), -4);  // a blank inside a field
  EXPECT_EQ(og::gz_line_real_r8(h, 3, 5, 2, 2, v), -1);
  og::gz_close(h);
  // The character converter on the same fields laid end to end.
  const std::string fields = "-0.5001.25+1.2510.00";
  const std::vector<double> place = {1.0, 10.0}, decimal = {0.1, 0.01};
  std::vector<double> out(4, 9.0);
  og::convert_real_fields(std::span<const char>(fields.data(), fields.size()), place, decimal, 2, 2, 4, out);
  EXPECT_EQ(out, (std::vector<double>{-0.5, 1.25, 1.25, 10.0}));
  EXPECT_EQ(out[0], whole(0, 0));
  EXPECT_EQ(out[3], whole(1, 1));

  // The line-identifier name reads identifiers as gz_read_id does; a skipped line is gone whole.
  const std::string ids = dir.file("ids.txt");
  write_file(ids, "ID1 0125\nID2 xx\nID3 22\n");
  ASSERT_EQ(og::gz_open_read(h, ids), 0);
  std::string id;
  EXPECT_EQ(og::gz_read_line(h, 4, id, 5), 0);
  EXPECT_EQ(id, "ID1  ");
  og::gz_skip_line(h);
  EXPECT_EQ(og::gz_read_line(h, 4, id, 5), 0);
  EXPECT_EQ(id, "ID3  ");
  EXPECT_EQ(og::gz_read_line(h, 4, id, 5), og::kIdEnd);
  og::gz_close(h);
}

// Random genotypes 0, 1, 2, 5 of na animals at nm markers, packed both ways.
struct PackedCase {
  int nm, na;
  std::vector<std::vector<int8_t>> g;  // g[a][m]
  og::PackedMatrix32 p32;
  og::PackedMatrix64 p64;
  PackedCase(int markers, int animals, unsigned seed)
      : nm(markers),
        na(animals),
        g(animals, std::vector<int8_t>(markers)),
        p32((markers - 1) / 16 + 1, animals),
        p64((markers - 1) / 32 + 1, animals) {
    std::mt19937 rng(seed);
    const int8_t values[] = {0, 1, 2, 5};
    for (auto& row : g)
      for (auto& v : row) v = values[rng() % 4];
    for (int a = 0; a < na; ++a) {
      og::pack_genotypes32(nm, g[a], p32.nwords, p32.col(a));
      og::pack_genotypes64(nm, g[a], p64.nwords, p64.col(a));
    }
  }
};

// Slot planes, weighted call sums and keep masks of both widths against the
// genotypes they were packed from.
TEST(PackedSiblings, PlanesWeightsAndMasks) {
  const PackedCase c(45, 5, 41);
  for (int a = 0; a < c.na; ++a)
    for (int64_t k = 0; k < c.p64.nwords; ++k) {
      const uint64_t x = c.p64(k, a);
      const uint64_t z = og::bits::is0(x), o = og::bits::is1(x), t = og::bits::is2(x);
      for (int s = 0; s < 32; ++s) {
        const int m = static_cast<int>(k * 32 + s);
        const int gv = m < c.nm ? c.g[a][m] : 5;
        EXPECT_EQ((z >> (2 * s)) & 3u, gv == 0 ? 1u : 0u) << a << " " << m;
        EXPECT_EQ((o >> (2 * s)) & 3u, gv == 1 ? 1u : 0u) << a << " " << m;
        EXPECT_EQ((t >> (2 * s)) & 3u, gv == 2 ? 1u : 0u) << a << " " << m;
      }
      const uint32_t lo = static_cast<uint32_t>(x);
      EXPECT_EQ(og::bits::is0(lo), static_cast<uint32_t>(z));
      EXPECT_EQ(og::bits::is1(lo), static_cast<uint32_t>(o));
      EXPECT_EQ(og::bits::is2(lo), static_cast<uint32_t>(t));
    }

  // Weights for 40 of the 45 markers: the last five never count.
  std::vector<double> w(40);
  for (int m = 0; m < 40; ++m) w[m] = 0.125 * (m + 1);
  for (int a = 0; a < c.na; ++a) {
    double expect = 0.0;
    for (int m = 0; m < 40; ++m) expect += og::genotype_called(c.g[a][m]) ? w[m] : 0.0;
    double t32 = -1.0, t64 = -1.0;
    ASSERT_EQ(og::sum_weights_called32(c.p32.col(a), 'T', w, t32), 0);
    ASSERT_EQ(og::sum_weights_called64(c.p64.col(a), 'T', w, t64), 0);
    EXPECT_EQ(t32, expect) << a;
    EXPECT_EQ(t64, expect) << a;
  }
  double t = 0.0;
  EXPECT_EQ(og::sum_weights_called64(c.p64.col(0), 'Q', w, t), og::sum_weights_called32(c.p32.col(0), 'Q', w, t));
  EXPECT_NE(og::sum_weights_called64(c.p64.col(0), 'Q', w, t), 0);

  std::vector<uint8_t> drop(45, 0);
  for (int m : {0, 7, 16, 31, 32, 44}) drop[m] = 1;
  std::vector<uint32_t> m32(c.p32.nwords);
  std::vector<uint64_t> m64(c.p64.nwords);
  ASSERT_EQ(og::make_packed_mask32(45, drop, c.p32.nwords, m32), 0);
  ASSERT_EQ(og::make_packed_mask64(45, drop, c.p64.nwords, m64), 0);
  og::PackedMatrix32 q32 = c.p32;
  og::PackedMatrix64 q64 = c.p64;
  ASSERT_EQ(og::apply_packed_mask32(q32.view(), 'T', m32), 0);
  ASSERT_EQ(og::apply_packed_mask64(q64.view(), 't', m64, 3), 0);
  for (int a = 0; a < c.na; ++a)
    for (int m = 0; m < 45; ++m) {
      const int expect = drop[m] ? 5 : c.g[a][m];
      EXPECT_EQ(og::get_genotype32(q32.col(a), m + 1), expect);
      EXPECT_EQ(og::get_genotype64(q64.col(a), m + 1), expect);
    }
  og::PackedMatrix64 r64 = c.p64;
  EXPECT_EQ(og::apply_packed_mask64(r64.view(), 'N', m64), -1);
  EXPECT_EQ(og::apply_packed_mask64(r64.view(), 'T', std::span<const uint64_t>(m64.data(), 1)), -1);
  EXPECT_EQ(r64.words, c.p64.words);  // unchanged after a refusal
}

// Column kernels of both widths against the whole relationship matrix and a
// dense sum over markers called in both animals.
TEST(PackedSiblings, RelationshipColumnKernels) {
  const PackedCase c(45, 6, 43);
  std::vector<double> p(c.nm), w(c.nm), s(c.na);
  for (int m = 0; m < c.nm; ++m) {
    p[m] = 0.05 + 0.02 * m;
    w[m] = 1.0 + 0.01 * m;
  }
  for (int a = 0; a < c.na; ++a) s[a] = 1.0 / (1.0 + a);
  og::Matrix<double> G(c.na, c.na);
  ASSERT_EQ(og::compute_raw_gmatrix_64(c.p64.view(), 'T', p, w, s, G.ref()), 0);
  const std::vector<double> t32 = og::build_block_tables(c.p32.nwords * 4, p, w);
  const std::vector<double> t64 = og::build_block_tables(c.p64.nwords * 8, p, w);
  for (int j = 1; j <= c.na; ++j) {
    std::vector<double> g32(c.na, -1.0), g64(c.na, -1.0);
    og::raw_gmatrix_kernel32(j, c.p32.view(), s, t32, g32);
    og::raw_gmatrix_kernel64(j, c.p64.view(), s, t64, g64);
    for (int i = 0; i < j - 1; ++i) {
      EXPECT_EQ(g32[i], -1.0);  // above the diagonal: not written
      EXPECT_EQ(g64[i], -1.0);
    }
    for (int i = j - 1; i < c.na; ++i) {
      EXPECT_EQ(g32[i], g64[i]) << j << " " << i;
      EXPECT_EQ(g64[i], G(i, j - 1)) << j << " " << i;
      double dense = 0.0;
      for (int m = 0; m < c.nm; ++m) {
        const int x = c.g[i][m], y = c.g[j - 1][m];
        if (og::genotype_called(static_cast<int8_t>(x)) && og::genotype_called(static_cast<int8_t>(y)))
          dense += (y - 2 * p[m]) * w[m] * (x - 2 * p[m]);
      }
      dense *= s[i] * s[j - 1];
      EXPECT_NEAR(g64[i], dense, 1e-12 * (1.0 + std::abs(dense))) << j << " " << i;
    }
  }
  // j outside 1..na writes nothing.
  std::vector<double> none(c.na, -1.0);
  og::raw_gmatrix_kernel64(0, c.p64.view(), s, t64, none);
  og::raw_gmatrix_kernel32(c.na + 1, c.p32.view(), s, t32, none);
  EXPECT_EQ(none, std::vector<double>(c.na, -1.0));
}

// Character classes and the allele-string line readers on a unit against the
// in-memory parsers of the same lines.
TEST(GenotypeCharSiblings, ClassesAndUnitLineReaders) {
  for (int b = 0; b < 256; ++b) {
    const char c = static_cast<char>(b);
    EXPECT_EQ(og::is_digit_or_sign_char(c), og::is_digit_char(c) || og::is_sign_char(c)) << b;
    EXPECT_EQ(og::is_decimal_point_char(c), c == '.') << b;
    const int32_t i = og::genotype_char_to_int(c);
    EXPECT_EQ(og::genotype_char_to_real(c), static_cast<double>(i)) << b;
    EXPECT_EQ(i, c >= '0' && c <= '5' ? c - '0' : -1) << b;
  }
  TempDir dir;
  const std::string lines = "id1 AGGG00\nid2,AAGT0G\nid3 CAGG00\nx TTCTCC\nx AC0CGG\n";
  write_file(dir.file("a.txt"), lines);
  const int unit = og::plink_free_unit();
  rt::OpenOptions o;
  o.file = dir.file("a.txt");
  o.status = rt::OpenStatus::old;
  o.action = rt::OpenAction::read;
  ASSERT_EQ(rt::open_unit(unit, o), 0);
  std::string table(6, ' '), table2(6, ' ');
  std::vector<int8_t> g(3, 9), g2(3, 9);
  size_t at = 0;
  for (int l = 0; l < 5; ++l) {
    const size_t end = lines.find('\n', at);
    const std::string line = lines.substr(at, end - at);
    at = end + 1;
    if (l < 3) {
      const int st = og::parse_genotype_line(unit, 3, table, g);
      EXPECT_EQ(st, og::parse_genotype_text(line, 3, table2, g2)) << l;
      EXPECT_EQ(table, table2) << l;
    } else {
      const int st = og::parse_genotype_line_minor(unit, 3, g);
      EXPECT_EQ(st, og::parse_genotype_text_minor(line, 3, g2)) << l;
    }
    EXPECT_EQ(g, g2) << l;
  }
  EXPECT_EQ(og::parse_genotype_line(unit, 3, table, g), og::kAlleleEnd);
  EXPECT_EQ(og::parse_genotype_line_minor(unit, 3, g), og::kAlleleEnd);
  rt::close_unit(unit);
}

// The first-line scans with and without header lines and line counts agree
// with the layout scan; the line checks with header lines agree with their
// plain names; the raw measures of one line are worked by hand.
TEST(MarkerScanSiblings, FirstLineScansChecksAndMeasures) {
  TempDir dir;
  for (bool gz : {false, true}) {
    const std::string f = dir.file(gz ? "s.gz" : "s.txt");
    const std::string r = dir.file(gz ? "r.gz" : "r.txt");
    const std::string text = "# head\nANIMAL1   0125012\nANIMAL22  2101x12\nA3        0000000\n";
    const std::string real = "# head\nA1 -0.5001.25\nB2 01.2510.00\nC3 1 .0001.00\n";
    if (gz) {
      write_gzip(f, text);
      write_gzip(r, real);
    } else {
      write_file(f, text);
      write_file(r, real);
    }
    int32_t id = -1, pw = -1, nm = -1, w = -1, d = -1;
    int32_t id2 = -1, pw2 = -1, nm2 = -1, points2 = -1;
    int64_t nlines = -1;
    og::scan_marker_file(f, id, pw, w, d, nm, &nlines, 1);
    EXPECT_EQ(id, 10);
    EXPECT_EQ(pw, 10);
    EXPECT_EQ(nm, 7);
    EXPECT_EQ(nlines, 4);
    og::scan_first_line_skip(f, id2, pw2, nm2, points2, 1);
    EXPECT_EQ(std::vector<int32_t>({id2, pw2, nm2, points2}), std::vector<int32_t>({id, pw, nm, 0}));
    int64_t n2 = -1;
    og::scan_first_line_counted_skip(f, id2, pw2, nm2, points2, &n2, 1);
    EXPECT_EQ(std::vector<int32_t>({id2, pw2, nm2, points2}), std::vector<int32_t>({id, pw, nm, 0}));
    EXPECT_EQ(n2, 4);
    // Without skipping, the header line is the first line ("# head": prefix 2, token of 4).
    og::scan_marker_file(f, id, pw, w, d, nm, &nlines, 0);
    og::scan_first_line(f, id2, pw2, nm2, points2);
    EXPECT_EQ(std::vector<int32_t>({id2, pw2, nm2, points2}), std::vector<int32_t>({id, pw, nm, 0}));
    EXPECT_EQ(nm2, 4);
    og::scan_first_line_counted(f, id2, pw2, nm2, points2, &n2);
    EXPECT_EQ(std::vector<int32_t>({id2, pw2, nm2, points2}), std::vector<int32_t>({id, pw, nm, 0}));
    EXPECT_EQ(n2, 4);
    og::scan_first_line(dir.file("missing"), id2, pw2, nm2, points2);
    EXPECT_EQ(std::vector<int32_t>({id2, pw2, nm2, points2}), std::vector<int32_t>({0, 0, 0, 0}));

    // Line checks: the header-line names give the plain names' answers.
    for (int32_t header : {0, 1}) {
      int64_t a = -1, b = -1;
      const int plain = og::check_marker_lines(f, 10, 7, a, header);
      EXPECT_EQ(og::check_marker_lines_skip(f, 10, 7, b, header), plain) << header;
      EXPECT_EQ(a, b);
      const int rplain = og::check_real_marker_lines(r, 3, 5, 2, 2, a, header);
      EXPECT_EQ(og::check_real_marker_lines_skip(r, 3, 5, 2, 2, b, header), rplain) << header;
      EXPECT_EQ(a, b);
      EXPECT_NE(rplain, 0);  // a blank inside a field, or the header line
      EXPECT_EQ(og::check_real_marker_file(r, 3, 5, 2, 2, header), rplain == 0);
    }
    EXPECT_NE(og::check_marker_lines(f, 10, 7, nlines, 1), 0);  // 'x' in line 3
    const std::string good = dir.file(gz ? "good.gz" : "good.txt");
    const std::string rgood = "# head\nA1 -0.5001.25\nB2 01.2510.00\n";
    if (gz) write_gzip(good, rgood);
    else write_file(good, rgood);
    EXPECT_TRUE(og::check_real_marker_file(good, 3, 5, 2, 2, 1));
    EXPECT_EQ(og::check_real_marker_lines_skip(good, 3, 5, 2, 2, nlines, 1), 0);
    EXPECT_FALSE(og::check_real_marker_file(good, 3, 5, 2, 2, 0));
    EXPECT_FALSE(og::check_real_marker_file(dir.file("missing"), 3, 5, 2, 2, 0));

    // Raw measures: "  AB   0125 1.5  " has 2 leading blanks, an identifier
    // of 2, 8 bytes between it and the last token, a last token of 3 with one
    // point, 17 bytes and 3 tokens.
    const std::string m = dir.file(gz ? "m.gz" : "m.txt");
    if (gz) write_gzip(m, "  AB   0125 1.5  \nX\n");
    else write_file(m, "  AB   0125 1.5  \nX\n");
    int64_t h = 0;
    ASSERT_EQ(og::gz_open_read(h, m), 0);
    int32_t lead = -1, idl = -1, gap = -1, tl = -1, pts = -1, total = -1, tokens = -1;
    og::measure_first_line(h, lead, idl, gap, tl, pts, total, tokens);
    EXPECT_EQ(std::vector<int32_t>({lead, idl, gap, tl, pts, total, tokens}),
              std::vector<int32_t>({2, 2, 8, 3, 1, 17, 3}));
    og::measure_first_line(h, lead, idl, gap, tl, pts, total, tokens);
    EXPECT_EQ(std::vector<int32_t>({lead, idl, gap, tl, pts, total, tokens}),
              std::vector<int32_t>({0, 1, 0, 0, 0, 1, 1}));
    og::gz_close(h);
  }
}

// Opens `file` for formatted reading on a free unit.
int open_text(const std::string& file) {
  const int unit = og::plink_free_unit();
  rt::OpenOptions o;
  o.file = file;
  o.status = rt::OpenStatus::old;
  o.action = rt::OpenAction::read;
  return rt::open_unit(unit, o) == 0 ? unit : -1;
}

// The unit form of the first-line analysis against the in-memory one, the
// layout scan against the file scan and the line count, the second-word scan
// worked by hand, and the older word-count name against the current one.
TEST(TextMatrixSiblings, UnitAnalysisScansAndWordCounts) {
  TempDir dir;
  const std::string lines[] = {"  AN1   0120120 ", "B 0.1251.0002.500", "ONEWORD", "A\t012"};
  for (const std::string& first : lines) {
    const std::string f = dir.file("t.txt");
    write_file(f, first + "\nXX 1\n");
    const int unit = open_text(f);
    ASSERT_GE(unit, 0);
    std::string skip;
    rt::read_line(unit, skip);  // the analysis rewinds first
    og::TextLineLayout t;
    t.lead = 99;
    og::analyse_text_matrix_line(unit, t);
    const og::TextLineLayout e = og::analyse_text_line(first);
    EXPECT_EQ(std::vector<int32_t>({t.lead, t.first_end, t.gap, t.string_length, t.real_fields, t.trimmed_length}),
              std::vector<int32_t>({e.lead, e.first_end, e.gap, e.string_length, e.real_fields, e.trimmed_length}))
        << first;
    rt::close_unit(unit);

    int32_t pw = -1, len = -1, fields = -1, fpw = -1, w = -1, d = -1, n = -1;
    int64_t nl = -1;
    og::scan_text_matrix_layout(f, pw, len, fields, &nl);
    EXPECT_EQ(std::vector<int32_t>({pw, len, fields}),
              e.string_length == 0
                  ? std::vector<int32_t>({0, 0, 0})
                  : std::vector<int32_t>({e.lead + e.first_end + e.gap, e.string_length, e.real_fields}))
        << first;
    EXPECT_EQ(nl, e.string_length == 0 ? 0 : og::count_file_lines(f)) << first;
    og::scan_text_matrix_file(f, fpw, w, d, n);
    if (n > 0) {
      EXPECT_EQ(fpw, pw) << first;
      EXPECT_EQ(n, fields > 0 ? fields : len) << first;
    }
  }

  // Second word: 8 characters before it, 7 long; no second word gives zeros.
  const std::string f = dir.file("w.txt");
  write_file(f, "  AN1   0120120 9\r\nX 1\nY 2");
  int32_t before = -1, length = -1;
  int64_t nl = -1;
  og::scan_text_matrix_simple(f, before, length, &nl);
  EXPECT_EQ(before, 8);
  EXPECT_EQ(length, 7);
  EXPECT_EQ(nl, 3);
  write_file(f, "ONEWORD  \n");
  og::scan_text_matrix_simple(f, before, length, &nl);
  EXPECT_EQ(std::vector<int64_t>({before, length, nl}), std::vector<int64_t>({0, 0, 0}));
  og::scan_text_matrix_simple(dir.file("missing"), before, length, &nl);
  EXPECT_EQ(std::vector<int64_t>({before, length, nl}), std::vector<int64_t>({0, 0, 0}));

  // One file is connected to one unit at a time: the two names read it in two passes.
  write_file(f, "  ab cd  \n1 2 3\n\n");
  const int unit = open_text(f);
  ASSERT_GE(unit, 0);
  const int32_t expect_words[] = {2, 3, 0}, expect_chars[] = {9, 5, 0};
  for (int pass = 0; pass < 2; ++pass) {
    ASSERT_EQ(rt::rewind_unit(unit), 0);
    for (int l = 0; l < 3; ++l) {
      int32_t words = -1, chars = -1;
      const int32_t r =
          pass == 0 ? og::count_line_chars(unit, words, &chars) : og::count_line_words(unit, words, &chars);
      EXPECT_EQ(r, chars);
      EXPECT_EQ(words, expect_words[l]) << pass << l;
      EXPECT_EQ(chars, expect_chars[l]) << pass << l;
    }
  }
  rt::close_unit(unit);
}

// The explicit-buffer line reader against the record line reader on the same
// text (plain, gzip), the free-unit search above the units in use, and the
// chunk refill of the character reader worked by hand.
TEST(GzipSiblings, BufferLineReaderFreeUnitAndRefill) {
  TempDir dir;
  const std::string text = "first line\r\nsecond\nthis line is longer than twelve\n\nlast";
  for (bool gz : {false, true}) {
    const std::string f = dir.file(gz ? "l.gz" : "l.txt");
    if (gz) write_gzip(f, text);
    else write_file(f, text);
    og::GZIP_FILE g;
    int status = 0;
    const int32_t len = 5;
    og::gzip_open_for_reading(g, f, &status, &len);
    ASSERT_EQ(status, 0);
    const int64_t h = og::gz_open_stub(f, "r");
    ASSERT_GT(h, 0);
    std::vector<char> buffer(5);
    og::GzLineState st;
    for (int l = 0; l < 6; ++l) {
      std::string a, b;
      int32_t ca = -1, cb = -1;
      bool ea = false, eb = false;
      og::gzip_read_line(g, a, 12, &ca, &ea);
      og::gzip_read_line_buffer(h, buffer, 5, st, b, 12, cb, eb);
      EXPECT_EQ(b, a) << gz << l;
      EXPECT_EQ(cb, ca) << gz << l;
      EXPECT_EQ(eb, ea) << gz << l;
      EXPECT_EQ(eb, l == 5) << gz << l;
    }
    og::gz_close_stub(h);
    og::gzip_close(g, &status);
  }

  rt::reset_units_state();
  const int first = og::gzip_free_unit();
  EXPECT_EQ(first, 10);
  rt::OpenOptions o;
  o.file = dir.file("u.txt");
  ASSERT_EQ(rt::open_unit(10, o), 0);
  EXPECT_EQ(og::gzip_free_unit(), 11);
  rt::close_unit(10);
  EXPECT_EQ(og::gzip_free_unit(), 10);

  // Refill on a fresh reader loads the first chunk without taking a
  // character; later chunks come in as characters are taken; at the end of
  // the file there is nothing left to refill.
  write_file(dir.file("c.txt"), "abcdefghij");
  og::MARKER_FILE_POINTER r;
  ASSERT_EQ(og::stream_reader_open(r, dir.file("c.txt"), 4), 0);
  EXPECT_EQ(og::stream_reader_refill(r), 0);
  EXPECT_EQ(r.fill, 4);
  EXPECT_EQ(std::string(r.buffer.begin(), r.buffer.begin() + 4), "abcd");
  EXPECT_EQ(r.file_position, 0);
  std::string got;
  int st = 0;
  for (;;) {
    const int8_t c = og::stream_reader_get_char(r, st);
    if (st != 0) break;
    got += static_cast<char>(c);
  }
  EXPECT_EQ(got, "abcdefghij");
  EXPECT_EQ(st, -1);
  EXPECT_EQ(og::stream_reader_refill(r), -1);
  og::stream_reader_close(r);
}

}  // namespace
