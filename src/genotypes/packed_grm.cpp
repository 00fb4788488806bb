// Raw genomic relationships from packed genotypes through block tables: the
// four markers of a byte form a pair index for two animals, and one look-up
// replaces four centred products. Every pair sums its blocks in marker order,
// so the 32- and 64-bit forms, the column routines and any thread count give
// bitwise the same numbers.
#include "genotypes/packed_grm.h"

#include <omp.h>

#include <algorithm>
#include <cstring>

#include "genotypes/packed_bits.h"
#include "runtime/threads.h"

namespace orvex::genotypes {

namespace {

// The bit marks the genotype: code 10 is 0 copies, 11 is 1 and 01 is 2, as product_list assigns
// them. Because each genotype has its own bit, the OR of two animals' codes names the unordered
// pair, so (i, j) and (j, i) reach the same table entry.
constexpr uint32_t onehot_of_code(unsigned c) { return c == 2 ? 1u : c == 3 ? 2u : c == 1 ? 4u : 0u; }

// Spreads each 2-bit code of a byte to a 3-bit field, marker s at bits 3s. Byte 0xE4 holds codes
// 0, 1, 2, 3 from the low end: its one-hot entry is 0 + 32 + 64 + 1024 = 1120 and its called entry
// is 56 + 448 + 3584 = 4088.
constexpr std::array<uint32_t, 256> make_byte_table(bool called) {
  std::array<uint32_t, 256> t{};
  for (unsigned x = 0; x < 256; ++x) {
    uint32_t v = 0;
    for (unsigned s = 0; s < 4; ++s) {
      const unsigned c = (x >> (2 * s)) & 3u;
      v |= (called ? (c != 0 ? 7u : 0u) : onehot_of_code(c)) << (3 * s);
    }
    t[x] = v;
  }
  return t;
}

// Columns per block of the parallel loop: each block table is brought into
// cache once for this many columns.
constexpr int64_t kColumnBlock = 32;
// With kColumnBlock columns a tile covers 128 * 32 doubles of G, 32 KiB.
constexpr int64_t kGrmRowTile = 128;
// Eight tables of kPairTableRows doubles take about 220 KiB.
constexpr int64_t kBlockGroup = 8;

// Product list of marker m (0-based): weighted products of the centred
// genotypes for every pair field.
void product_list(double p, double w, double prod[8]) {
  // With p = 0.25 and w = 1, c is 0.5: pair 0-0 gives 0.25, pair 0-1 gives -0.25 and pair 2-2
  // gives 2.25. Field 0 means at least one animal is not called and adds nothing; field 7 cannot
  // arise from two one-hot codes.
  const double c = p * 2.0;
  const double h = w;
  prod[0] = 0.0;
  prod[1] = ((0.0 - c) * h) * (0.0 - c);
  prod[2] = ((1.0 - c) * h) * (1.0 - c);
  prod[3] = ((0.0 - c) * h) * (1.0 - c);
  prod[4] = ((2.0 - c) * h) * (2.0 - c);
  prod[5] = ((0.0 - c) * h) * (2.0 - c);
  prod[6] = ((1.0 - c) * h) * (2.0 - c);
  prod[7] = 0.0;
}

// Table of markers m0 .. m0+nb-1 into T (entries 0 .. mask(nb), T already zero).
void fill_block(int64_t m0, int64_t nb, std::span<const double> p, std::span<const double> w, double* T) {
  // Entries above the mask stay zero. With nb = 2 the mask is 54, so a pair gets its sum only if
  // the unused slots of the byte are 00 in at least one of the two animals; otherwise its index
  // lands above 54.
  const int32_t mask = pair_index_mask(nb);
  for (int64_t t = 0; t < nb; ++t) {
    double prod[8];
    product_list(p[static_cast<size_t>(m0 + t)], w[static_cast<size_t>(m0 + t)], prod);
    // Entries are added to, hence the need for a cleared T. Markers form the outer loop so that
    // every entry sums its products in marker order, which the bitwise agreement between routines
    // rests on.
    for (int32_t x = 0; x <= mask; ++x) T[x] += prod[(x >> (3 * t)) & 7];
  }
}

// Blocks of four markers that hold at least one marker and lie in the matrix.
int64_t used_blocks(int64_t nm, int64_t bytes_per_column) {
  // Rounds up, so 10 markers use 3 blocks. Markers beyond the end of the column are left out
  // rather than refused.
  const int64_t nb = (nm + 3) / 4;
  return std::min(nb, bytes_per_column);
}

template <class W>
const uint8_t* column_bytes(PackedView<const W> P, int64_t j) {
  // Byte b must hold markers 4b to 4b+3 whatever the word size, which is true of little-endian
  // words; this is what lets one block table serve both widths.
  return reinterpret_cast<const uint8_t*>(P.column(j));
}

// Fills the lower triangle by blocks of columns, scales it, then mirrors it. Each block writes
// only its own columns, so threads need no locking until the mirror step, which runs after they
// have joined.
template <class W>
int compute_raw(PackedView<const W> P, char layout, std::span<const double> p, std::span<const double> w,
                std::span<const double> s, runtime::MatrixRef<double> G, bool parallel) {
  if (layout != 'T' && layout != 't') return kGrmBadLayout;
  const int64_t nm = static_cast<int64_t>(p.size());
  const int64_t na = static_cast<int64_t>(s.size());
  // The unit row stride is required because the inner loops index a raw pointer to the top of a
  // column. An empty G passes whatever its strides.
  if (static_cast<int64_t>(w.size()) < nm || P.ncols < na || G.rows < na || G.cols < na ||
      (na > 0 && (G.row_stride != 1 || G.col_stride < na)))
    return kGrmBadSize;
  const int64_t bytes = P.nwords * static_cast<int64_t>(sizeof(W));
  const int64_t nblocks = used_blocks(nm, bytes);
  const std::vector<double> tables = build_block_tables(nblocks, p, w);
  const int64_t ncb = (na + kColumnBlock - 1) / kColumnBlock;
  // Tiles of kColumnBlock columns by kGrmRowTile rows hold their sums in cache
  // while a group of kBlockGroup block tables is applied; each pair still adds
  // its blocks in marker order.
  auto run_block = [&](int64_t cb) {
    const int64_t j0 = cb * kColumnBlock;
    const int64_t j1 = std::min(na, j0 + kColumnBlock);
    // Sums are accumulated in place, so old contents must go first. Only rows from the diagonal
    // down are cleared; the upper triangle is overwritten by the mirror step.
    for (int64_t j = j0; j < j1; ++j)
      for (int64_t i = j; i < na; ++i) G(i, j) = 0.0;
    // Four 3-bit fields need 12 bits, so 16 bits hold any table value.
    uint16_t cfv[kGrmRowTile], ohv[kGrmRowTile];
    for (int64_t g0 = 0; g0 < nblocks; g0 += kBlockGroup) {
      const int64_t g1 = std::min(nblocks, g0 + kBlockGroup);
      for (int64_t i0 = j0; i0 < na; i0 += kGrmRowTile) {
        const int64_t i1 = std::min(na, i0 + kGrmRowTile);
        for (int64_t b = g0; b < g1; ++b) {
          const double* T = tables.data() + b * kPairTableRows;
          // Row codes are looked up once per tile and block, then reused by all columns of the
          // column block.
          for (int64_t i = i0; i < i1; ++i) {
            const uint8_t bt = column_bytes(P, i)[b];
            cfv[i - i0] = static_cast<uint16_t>(called_field_table[bt]);
            ohv[i - i0] = static_cast<uint16_t>(onehot_code_table[bt]);
          }
          // The first tile starts at j0 and is longer than a column block, so i1 is never below j1
          // and the i1 tests below cut nothing unless the tile constants change.
          int64_t j = j0;
          // Two columns at a time share the row codes they read.
          for (; j + 1 < j1 && j + 1 < i1; j += 2) {
            const uint8_t a = column_bytes(P, j)[b], a2 = column_bytes(P, j + 1)[b];
            const uint32_t ca = called_field_table[a], oa = onehot_code_table[a];
            const uint32_t ca2 = called_field_table[a2], oa2 = onehot_code_table[a2];
            double* g = &G(0, j);
            double* g2 = &G(0, j + 1);
            int64_t i = std::max(i0, j);
            // On the diagonal row only column j has an entry to sum; column j + 1 starts one row
            // lower, so this row is done alone before the paired loop.
            if (i == j) {
              // The called fields must mask the OR: if one animal is missing, the OR still holds
              // the other's one-hot code and would pick that genotype's product with itself.
              // Masking turns the field to 0, whose product is 0.
              g[i] += T[ca & cfv[i - i0] & (oa | ohv[i - i0])];
              ++i;
            }
            for (; i < i1; ++i) {
              const uint32_t cf = cfv[i - i0], oh = ohv[i - i0];
              g[i] += T[ca & cf & (oa | oh)];
              g2[i] += T[ca2 & cf & (oa2 | oh)];
            }
          }
          // Takes the last column when the block has an odd number of them.
          for (; j < j1 && j < i1; ++j) {
            const uint8_t a = column_bytes(P, j)[b];
            const uint32_t ca = called_field_table[a], oa = onehot_code_table[a];
            double* g = &G(0, j);
            for (int64_t i = std::max(i0, j); i < i1; ++i) g[i] += T[ca & cfv[i - i0] & (oa | ohv[i - i0])];
          }
        }
      }
    }
    // The two scales are multiplied together first, as in the column routines; another grouping
    // could round differently and break the bitwise match.
    for (int64_t j = j0; j < j1; ++j)
      for (int64_t i = j; i < na; ++i) G(i, j) = G(i, j) * (s[static_cast<size_t>(i)] * s[static_cast<size_t>(j)]);
  };
  if (parallel) {
#pragma omp parallel
    {
      runtime::note_team("genomic relationships");
#pragma omp for schedule(dynamic, 1)
      // Early blocks have much longer columns below the diagonal than late ones, so blocks are
      // handed out one at a time.
      for (int64_t cb = 0; cb < ncb; ++cb) run_block(cb);
    }
  } else {
    for (int64_t cb = 0; cb < ncb; ++cb) run_block(cb);
  }
  // Must wait for all blocks, since row j of the upper triangle lies in columns that other blocks
  // own.
  for (int64_t j = 0; j < na; ++j)
    for (int64_t i = j + 1; i < na; ++i) G(j, i) = G(i, j);
  return 0;
}

// Weights and frequencies enter only through the tables, which must come from build_block_tables
// for the same markers. Bad sizes return silently with Gj unwritten, and entries above the
// diagonal are left as they were.
template <class W>
void kernel_column(int64_t j, PackedView<const W> P, std::span<const double> s, std::span<const double> tables,
                   std::span<double> Gj) {
  const int64_t na = static_cast<int64_t>(s.size());
  if (j < 1 || j > na || static_cast<int64_t>(Gj.size()) < na || P.ncols < na) return;
  --j;
  const int64_t bytes = P.nwords * static_cast<int64_t>(sizeof(W));
  // The block count comes from the table length, as no marker count is passed; an incomplete last
  // table is ignored.
  const int64_t nblocks = std::min(static_cast<int64_t>(tables.size()) / kPairTableRows, bytes);
  for (int64_t i = j; i < na; ++i) Gj[static_cast<size_t>(i)] = 0.0;
  const uint8_t* aj = column_bytes(P, j);
  for (int64_t b = 0; b < nblocks; ++b) {
    const double* T = tables.data() + b * kPairTableRows;
    const uint32_t ca = called_field_table[aj[b]], oa = onehot_code_table[aj[b]];
    for (int64_t i = j; i < na; ++i) {
      const uint8_t bb = column_bytes(P, i)[b];
      Gj[static_cast<size_t>(i)] += T[ca & called_field_table[bb] & (oa | onehot_code_table[bb])];
    }
  }
  for (int64_t i = j; i < na; ++i)
    Gj[static_cast<size_t>(i)] =
        Gj[static_cast<size_t>(i)] * (s[static_cast<size_t>(i)] * s[static_cast<size_t>(j)]);
}

// Trades time for memory: one table is refilled for each block instead of keeping them all. A
// column number out of range returns 0 before any size is checked.
template <class W>
int column_local(int64_t j, PackedView<const W> P, std::span<const double> p, std::span<const double> w,
                 std::span<const double> s, std::span<double> Gj) {
  const int64_t nm = static_cast<int64_t>(p.size());
  const int64_t na = static_cast<int64_t>(s.size());
  if (j < 1 || j > na) return 0;
  if (static_cast<int64_t>(w.size()) < nm || P.ncols < na || static_cast<int64_t>(Gj.size()) < na)
    return kGrmBadSize;
  const int64_t jj = j - 1;
  const int64_t bytes = P.nwords * static_cast<int64_t>(sizeof(W));
  const int64_t nblocks = used_blocks(nm, bytes);
  for (int64_t i = jj; i < na; ++i) Gj[static_cast<size_t>(i)] = 0.0;
  // 4096 is 8^4, every value four 3-bit fields can take.
  std::vector<double> T(4096);
  const uint8_t* aj = column_bytes(P, jj);
  for (int64_t b = 0; b < nblocks; ++b) {
    std::fill(T.begin(), T.end(), 0.0);
    // The last block may be short: with 10 markers, block 2 gets 10 - 8 = 2.
    fill_block(4 * b, std::min<int64_t>(4, nm - 4 * b), p, w, T.data());
    const uint32_t cj = called_field_table[aj[b]];
    // Masking each code by its own called field before the OR gives the same index as masking
    // afterwards in compute_raw.
    const uint32_t oj = onehot_code_table[aj[b]] & cj;
    for (int64_t i = jj; i < na; ++i) {
      const uint8_t bb = column_bytes(P, i)[b];
      const uint32_t ci = called_field_table[bb];
      Gj[static_cast<size_t>(i)] += T[ci & cj & ((onehot_code_table[bb] & ci) | oj)];
    }
  }
  for (int64_t i = jj; i < na; ++i)
    Gj[static_cast<size_t>(i)] =
        (s[static_cast<size_t>(i)] * s[static_cast<size_t>(jj)]) * Gj[static_cast<size_t>(i)];
  return 0;
}

template <class W>
int decode_centred(PackedView<const W> P, char layout, std::span<const double> p, std::span<const double> s,
                   runtime::MatrixRef<double> Z) {
  if (layout != 'T' && layout != 't') return kGrmBadLayout;
  constexpr int64_t k = static_cast<int64_t>(sizeof(W)) * 4;
  const int64_t nm = static_cast<int64_t>(p.size());
  const int64_t na = static_cast<int64_t>(s.size());
  // An empty request succeeds before the sizes of P and Z are looked at.
  if (nm == 0 || na == 0) return 0;
  // Unlike compute_raw, too few words for the markers is an error here.
  if (P.ncols < na || P.nwords * k < nm || Z.rows < nm || Z.cols < na || Z.row_stride != 1 || Z.col_stride < nm)
    return kGrmBadSize;
  for (int64_t i = 0; i < na; ++i) {
    const W* col = P.column(i);
    const double si = s[static_cast<size_t>(i)];
    for (int64_t m = 0; m < nm; ++m) {
      // With 32-bit words k is 16, so marker 20 is read from word 1 at shift 8.
      const int g = kDecodeTable[static_cast<size_t>((col[m / k] >> (2 * (m % k))) & 3)];
      if (g == 5) {
        Z(m, i) = 0.0;
      } else {
        // The centred value is rounded to single precision before scaling in double; dropping the
        // casts would change the results.
        const double d =
            static_cast<double>(static_cast<float>(static_cast<double>(g) - p[static_cast<size_t>(m)] * 2.0));
        Z(m, i) = d * si;
      }
    }
  }
  return 0;
}

template <class T>
void pair_code_byte(uint64_t word, int q, int nbytes, T& cfield, T& code) {
  cfield = 0;
  code = 0;
  // An out-of-range byte number leaves both outputs 0, the same as a byte with no called marker.
  if (q < 1 || q > nbytes) return;
  const unsigned raw = static_cast<unsigned>((word >> (8 * (q - 1))) & 0xFF);
  const unsigned called = static_cast<unsigned>((called_mask64(word) >> (8 * (q - 1))) & 0xFF);
  uint32_t cf = 0, cd = 0;
  for (unsigned t = 0; t < 4; ++t) {
    const unsigned cbits = (called >> (2 * t)) & 3u;
    const unsigned c = (raw >> (2 * t)) & 3u;
    const uint32_t field = cbits == 3 ? 7u : 0u;
    cf |= field << (3 * t);
    // Computes the one-hot code without a table: c = 1 gives 4, c = 2 gives 1 and c = 3 gives 2.
    // For c = 0 the expression gives 7, which the called field must clear.
    cd |= ((((c << 1) ^ c ^ 7u) & 7u) & field) << (3 * t);
  }
  cfield = static_cast<T>(cf);
  code = static_cast<T>(cd);
}

}  // namespace

const std::array<uint32_t, 256> onehot_code_table = make_byte_table(false);
const std::array<uint32_t, 256> called_field_table = make_byte_table(true);

// Block b starts at entry b * kPairTableRows and holds markers 4b to 4b+3. A negative count gives
// an empty result, and blocks past the shorter of p and w stay zero.
std::vector<double> build_block_tables(int64_t nblocks, std::span<const double> p, std::span<const double> w) {
  const int64_t nm = std::min(static_cast<int64_t>(p.size()), static_cast<int64_t>(w.size()));
  if (nblocks < 0) nblocks = 0;
  std::vector<double> tables(static_cast<size_t>(nblocks * kPairTableRows), 0.0);
  // Blocks are independent, so they may be built on several threads.
#pragma omp parallel
  {
    runtime::note_team("genomic relationships");
#pragma omp for schedule(static)
    for (int64_t b = 0; b < nblocks; ++b) {
      const int64_t m0 = 4 * b;
      if (m0 >= nm) continue;
      fill_block(m0, std::min<int64_t>(4, nm - m0), p, w, tables.data() + b * kPairTableRows);
    }
  }
  return tables;
}

int COMPUTE_RAW_GMATRIX_32(PackedView<const uint32_t> P, char layout, std::span<const double> p,
                           std::span<const double> w, std::span<const double> s, runtime::MatrixRef<double> G) {
  return compute_raw<uint32_t>(P, layout, p, w, s, G, true);
}

// Only the column loop stays on the calling thread; build_block_tables still opens its own
// parallel region.
int compute_raw_gmatrix_64(PackedView<const uint64_t> P, char layout, std::span<const double> p,
                           std::span<const double> w, std::span<const double> s, runtime::MatrixRef<double> G) {
  return compute_raw<uint64_t>(P, layout, p, w, s, G, false);
}

void raw_gmatrix_kernel32(int64_t j, PackedView<const uint32_t> P, std::span<const double> s,
                          std::span<const double> tables, std::span<double> Gj) {
  kernel_column<uint32_t>(j, P, s, tables, Gj);
}

void raw_gmatrix_kernel64(int64_t j, PackedView<const uint64_t> P, std::span<const double> s,
                          std::span<const double> tables, std::span<double> Gj) {
  kernel_column<uint64_t>(j, P, s, tables, Gj);
}

int build_pair_table(int64_t first, int64_t last, std::span<const double> p, std::span<const double> w,
                     std::span<double> T) {
  if (last < first) {
    std::fill(T.begin(), T.end(), 0.0);
    return 0;
  }
  const int32_t mask = pair_index_mask(last - first + 1);
  // The mask turns negative from 11 markers on. Ranges of 5 to 10 go through if T is long enough;
  // 5 markers need 28087 entries.
  if (mask < 0) {
    std::fill(T.begin(), T.end(), 0.0);
    return -1;
  }
  if (first < 1 || last > static_cast<int64_t>(p.size()) || last > static_cast<int64_t>(w.size()) ||
      static_cast<int64_t>(T.size()) < static_cast<int64_t>(mask) + 1)
    return -2;
  std::fill(T.begin(), T.end(), 0.0);
  fill_block(first - 1, last - first + 1, p, w, T.data());
  return 0;
}

int32_t pair_index_mask(int64_t n) {
  uint32_t m = 0;
  // For n = 2 this gives 6 + 48 = 54. Stopping at 11 loses nothing, as later terms lie wholly
  // above bit 31, and it keeps the shift below 64.
  for (int64_t t = 0; t < n && t < 11; ++t) m |= static_cast<uint32_t>(uint64_t{6} << (3 * t));
  return static_cast<int32_t>(m);
}

void pair_code_byte32(uint32_t word, int q, int32_t& cfield, int32_t& code) {
  pair_code_byte<int32_t>(word, q, 4, cfield, code);
}

void pair_code_byte64(uint64_t word, int q, int64_t& cfield, int64_t& code) {
  pair_code_byte<int64_t>(word, q, 8, cfield, code);
}

// Builds its tables anew on each call; for many columns, raw_gmatrix_kernel32 with shared tables
// avoids that work.
int raw_gmatrix_column32(int64_t j, PackedView<const uint32_t> P, std::span<const double> p,
                         std::span<const double> w, std::span<const double> s, std::span<double> Gj) {
  return column_local<uint32_t>(j, P, p, w, s, Gj);
}

int raw_gmatrix_column64(int64_t j, PackedView<const uint64_t> P, std::span<const double> p,
                         std::span<const double> w, std::span<const double> s, std::span<double> Gj) {
  return column_local<uint64_t>(j, P, p, w, s, Gj);
}

// Marker weights are not applied, so the sum of w(m) Z(m,i) Z(m,j) over markers gives G(i,j) only
// up to the single-precision rounding in Z.
int decode_centred_scaled32(PackedView<const uint32_t> P, char layout, std::span<const double> p,
                            std::span<const double> s, runtime::MatrixRef<double> Z) {
  return decode_centred<uint32_t>(P, layout, p, s, Z);
}

int decode_centred_scaled64(PackedView<const uint64_t> P, char layout, std::span<const double> p,
                            std::span<const double> s, runtime::MatrixRef<double> Z) {
  return decode_centred<uint64_t>(P, layout, p, s, Z);
}

}  // namespace orvex::genotypes
