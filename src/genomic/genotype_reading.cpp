// The genotype store's reader. SNP text input is checked and read in the
// same pass over the file (the check's byte ranges, each line stored as it
// is checked); the results and messages are those of a check of every line
// followed by a read of every line, in file order.
#include "genomic/genotype_reading.h"

#include <emmintrin.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <charconv>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "genomic/apy_structure.h"
#include "genomic/genomic_options.h"
#include "genomic/genomic_version.h"
#include "genomic/genotype_store.h"
#include "genomic/parentage_checks.h"
#include "genotypes/digit_pack.h"
#include "genotypes/genotype_chars.h"
#include "genotypes/packed_words.h"
#include "genotypes/plink_bed.h"
#include "model/file_utilities.h"
#include "runtime/big_alloc.h"
#include "runtime/clock.h"
#include "runtime/format.h"
#include "runtime/stop.h"
#include "runtime/text.h"
#include "runtime/threads.h"
#include "runtime/units.h"

namespace orvex::genomic {

namespace rt = orvex::runtime;
namespace gt = orvex::genotypes;

namespace {

// A line beyond the cross-reference file's count.
constexpr int kReadBeyond = 4;

// Named apart from the shared check of grm_files.h, which takes any name:
// in a unity batch with the relationship-matrix readers this one would
// capture their calls.
[[noreturn]] void open_failed_stop(const std::string& file) {
  rt::stop_with_list("Error in open \"" + file + "\" file not exist");
}

// Stops unless `bytes` fit the memory the run can use.
void require_store_memory(double bytes) {
  const int64_t have = rt::memory_available_bytes();
  if (have >= 0 && bytes > static_cast<double>(have)) {
    rt::stop_with_lines(
        {rt::fmt("(A,I0,A,I0)", kStoreTooLarge, static_cast<int64_t>(bytes), kBytesAvailable, have)});
  }
}

void say_reading(std::string_view text) { rt::write_line(rt::kStdoutUnit, text); }

// The marker count of a PLINK companion file; stops on a file that cannot be
// opened or holds no line.
int32_t plink_marker_count(const std::string& base, std::string_view suffix) {
  const std::string name = base + std::string(suffix);
  const int32_t n = model::count_lines_text(name);
  if (n < 0) open_failed_stop(name);
  if (n < 1) rt::stop_with_list("Map file \"" + name + "\" is empty.");
  rt::write_fmt(rt::kStdoutUnit, "(A,I0)", "    Number of SNPs: ", n);
  return n;
}

// Sets, with one atomic or, the bits of `bits` (low bit first) from bit
// `start` of the mask on; two words at most.
void or_bits(uint64_t* mask, int64_t start, uint64_t bits, int nbits) {
  if (bits == 0) return;
  const int64_t word = start >> 6;
  const int shift = static_cast<int>(start & 63);
  std::atomic_ref<uint64_t>(mask[word]).fetch_or(bits << shift, std::memory_order_relaxed);
  if (shift != 0 && shift + nbits > 64)
    std::atomic_ref<uint64_t>(mask[word + 1]).fetch_or(bits >> (64 - shift), std::memory_order_relaxed);
}

// The value of an integer genotype character after the recodes: 0..2 and 5,
// kBad for another digit, kUnreadable for a character that is no digit.
constexpr int8_t kBad = -2;
constexpr int8_t kUnreadable = -1;
std::array<int8_t, 256> code_table(bool qmsim, bool missing_aipl) {
  std::array<int8_t, 256> t;
  t.fill(kUnreadable);
  for (char c = '0'; c <= '9'; ++c) t[static_cast<unsigned char>(c)] = kBad;
  t['0'] = 0;
  t['1'] = 1;
  t['2'] = 2;
  t['5'] = 5;
  const int8_t three_four = qmsim ? 1 : missing_aipl ? 5 : kBad;
  t['3'] = three_four;
  t['4'] = three_four;
  return t;
}

// One real field of width w read as an F(w).2 edit reads it: blanks
// ignored, all blanks 0, without a point the last two digits decimals.
bool real_field(const char* f, int32_t w, double& v) {
  char text[96];
  int32_t n = 0;
  for (int32_t k = 0; k < w; ++k)
    if (f[k] != ' ' && n < 90) text[n++] = f[k];
  if (n == 0) {
    v = 0.0;
    return true;
  }
  int32_t i = 0;
  std::string mantissa;
  if (text[i] == '+' || text[i] == '-') mantissa += text[i++];
  bool point = false;
  bool digits = false;
  for (; i < n; ++i) {
    const char c = text[i];
    if (c >= '0' && c <= '9') {
      mantissa += c;
      digits = true;
    } else if (c == '.' && !point) {
      mantissa += c;
      point = true;
    } else {
      break;
    }
  }
  if (!digits) return false;
  int64_t exponent = 0;
  if (i < n) {
    if (text[i] == 'e' || text[i] == 'E' || text[i] == 'd' || text[i] == 'D') ++i;
    if (i >= n) return false;
    const char* end = text + n;
    const char* from = text + i;
    if (*from == '+') ++from;
    const auto r = std::from_chars(from, end, exponent);
    if (r.ec != std::errc() || r.ptr != end) return false;
  }
  if (!point) exponent -= 2;
  mantissa += "e" + std::to_string(exponent);
  const char* b = mantissa.data();
  if (*b == '+') ++b;
  const auto r = std::from_chars(b, mantissa.data() + mantissa.size(), v);
  return r.ec == std::errc() || r.ec == std::errc::result_out_of_range;
}

// Whether the n characters at s are all '0', '1', '2' or '5'.
bool only_plain_codes(const char* s, int32_t n) {
  int32_t k = 0;
#if defined(__SSE2__)
  const __m128i c0 = _mm_set1_epi8('0'), c1 = _mm_set1_epi8('1'), c2 = _mm_set1_epi8('2'), c5 = _mm_set1_epi8('5');
  for (; k + 16 <= n; k += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + k));
    const __m128i ok = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, c0), _mm_cmpeq_epi8(v, c1)),
                                    _mm_or_si128(_mm_cmpeq_epi8(v, c2), _mm_cmpeq_epi8(v, c5)));
    if (_mm_movemask_epi8(ok) != 0xFFFF) return false;
  }
#endif
  for (; k < n; ++k)
    if (s[k] != '0' && s[k] != '1' && s[k] != '2' && s[k] != '5') return false;
  return true;
}

// Zeroes, on the team, the columns of Mp that `filled` (one byte a column)
// does not mark; every column when it is null. Each thread zeroes a share of
// whole columns, its pages' first touch.
void zero_packed_columns(apy_structure& apy, const uint8_t* filled, int team) {
  const int64_t words = apy.nWords;
  const int64_t columns = apy.Mp->cols();
  uint32_t* mp = reinterpret_cast<uint32_t*>(apy.Mp->data());
  const int n = rt::team_size(team);
#pragma omp parallel for num_threads(n) schedule(static) if (n > 1)
  for (int64_t j = 0; j < columns; ++j) {
    if (j == 0) rt::note_team("genotype store");
    if (filled == nullptr || filled[j] == 0) std::fill(mp + j * words, mp + (j + 1) * words, 0u);
  }
}

// ---- sinks of the SNP text pass -------------------------------------------------------------

// Packs each line into column perm(line) of Mp. The store starts unset: a
// line packed writes every word of its column (the first touch of its pages,
// on the thread that reads the line), and the columns no line filled are
// zeroed once the pass is over.
class PackSink : public SnpLineSink {
 public:
  PackSink(apy_structure& apy, int32_t n_gen, bool qmsim, bool missing_aipl)
      : apy_(apy), n_gen_(n_gen), table_(code_table(qmsim, missing_aipl)) {}

  bool start(const SnpLineShape& first, int team) override {
    if (first.real) return false;
    p_ = first.column;
    n_ = first.count;
    words_ = apy_.nWords;
    team_ = team;
    codes_.assign(static_cast<size_t>(team), std::vector<int32_t>());
    filled_.assign(static_cast<size_t>(n_gen_), 0);
    return true;
  }

  int line(int thread, int64_t L, std::string_view text) override {
    if (L > n_gen_) return kReadBeyond;
    const int64_t j = (*apy_.perm)[static_cast<size_t>(L - 1)] - 1;
    uint8_t& filled = filled_[static_cast<size_t>(j)];
    filled = 0;
    const int f = pack(thread, text, reinterpret_cast<uint32_t*>(apy_.Mp->data()) + j * words_);
    if (f == 0) filled = 1;
    return f;
  }

  void end_pass() override { zero_packed_columns(apy_, filled_.data(), team_); }

 private:
  int pack(int thread, std::string_view text, uint32_t* column) {
    if (static_cast<int64_t>(text.size()) < static_cast<int64_t>(p_) - 1 + n_) return kReadShort;
    const char* field = text.data() + (p_ - 1);
    // Codes 0, 1, 2 and 5 only: the digit packer serves.
    const bool plain = only_plain_codes(field, n_);
    if (plain && gt::pack_digit_codes(field, n_, column, words_)) return 0;
    std::vector<int32_t>& codes = codes_[static_cast<size_t>(thread)];
    codes.resize(static_cast<size_t>(n_));
    int fault = 0;
    for (int32_t k = 0; k < n_ && fault != kReadUnreadable; ++k) {
      const int8_t v = table_[static_cast<unsigned char>(field[k])];
      if (v == kUnreadable) fault = kReadUnreadable;
      if (v == kBad) fault = kReadBadCode;
      codes[static_cast<size_t>(k)] = v;
    }
    if (fault != 0) return fault;
    gt::pack_genotypes32_i4(rt::VectorRef<uint32_t>(column, words_), words_, rt::VectorRef<const int32_t>(codes),
                            n_);
    return 0;
  }

  apy_structure& apy_;
  int32_t n_gen_;
  std::array<int8_t, 256> table_;
  int32_t p_ = 0;
  int32_t n_ = 0;
  int32_t words_ = 0;
  int team_ = 1;
  std::vector<std::vector<int32_t>> codes_;
  std::vector<uint8_t> filled_;  // by column of Mp: a line packed it whole
};

// Stores each line as reals: a column of genotypes_t, or (through a block
// of consecutive lines, written a tile at a time) a row of genotypes. Given
// a packed copy, each line (one animal) is also packed into its column
// while it is still in the cache.
class RealSink : public SnpLineSink {
 public:
  RealSink(GenotypeStore& store, bool transposed, bool real, int32_t width, bool qmsim, bool missing_aipl,
           ParentagePack* packed = nullptr)
      : store_(store),
        transposed_(transposed),
        real_(real),
        width_(width),
        n_gen_(store.n_genotyped),
        table_(code_table(qmsim, missing_aipl)),
        packed_(packed) {}

  bool start(const SnpLineShape& first, int team) override {
    p_ = first.column;
    n_ = first.count;
    data_ = transposed_ ? store_.genotypes_t.data() : store_.genotypes.data();
    mask_ = store_.missing_mask.data();
    blocks_.assign(static_cast<size_t>(team), Block{});
    if (packed_ != nullptr && (packed_->n_snp != n_ || packed_->words.ncols != n_gen_)) packed_ = nullptr;
    return true;
  }

  int line(int thread, int64_t L, std::string_view text) override {
    if (L > n_gen_) return kReadBeyond;
    const int64_t need = static_cast<int64_t>(p_) - 1 + static_cast<int64_t>(n_) * (real_ ? width_ : 1);
    if (static_cast<int64_t>(text.size()) < need) return kReadShort;
    const char* field = text.data() + (p_ - 1);
    if (transposed_) {
      double* out = data_ + (L - 1) * static_cast<int64_t>(n_);
      const int f = decode(field, out);
      if (f != 0) return f;
      if (packed_ != nullptr) pack_parentage_line(out, n_, packed_->words.column(L - 1));
      // Bits (L - 1) n .. L n - 1 of the mask.
      const int64_t base = (L - 1) * static_cast<int64_t>(n_);
      for (int32_t k0 = 0; k0 < n_; k0 += 64) {
        const int nb = std::min<int32_t>(64, n_ - k0);
        uint64_t bits = 0;
        for (int b = 0; b < nb; ++b) bits |= static_cast<uint64_t>(out[k0 + b] == 5.0) << b;
        or_bits(mask_, base + k0, bits, nb);
      }
      return 0;
    }
    Block& blk = blocks_[static_cast<size_t>(thread)];
    const int32_t most = real_ ? kRealBlockLines : kCodeBlockLines;
    if (blk.lines > 0 && (L != blk.first + blk.lines || blk.lines == most)) flush(blk);
    if (blk.lines == 0) {
      blk.first = L;
      if (real_) {
        blk.values.resize(static_cast<size_t>(most) * static_cast<size_t>(n_));
      } else {
        blk.codes.resize(static_cast<size_t>(most) * static_cast<size_t>(n_));
      }
    }
    const size_t at = static_cast<size_t>(blk.lines) * static_cast<size_t>(n_);
    const int f = real_ ? decode(field, blk.values.data() + at) : decode_codes(field, blk.codes.data() + at);
    if (f != 0) return f;
    if (packed_ != nullptr) {
      uint64_t* column = packed_->words.column(L - 1);
      if (real_) pack_parentage_line(blk.values.data() + at, n_, column);
      else pack_parentage_line(blk.codes.data() + at, n_, column);
    }
    ++blk.lines;
    return 0;
  }

  void end_range(int thread) override { flush(blocks_[static_cast<size_t>(thread)]); }

 private:
  // Lines per block: a row of the store takes one element per column, so a
  // block of consecutive rows gives each column a run of adjacent elements.
  static constexpr int32_t kRealBlockLines = 32;
  static constexpr int32_t kCodeBlockLines = 128;
  struct Block {
    int64_t first = 0;  // line of the block's first row
    int32_t lines = 0;
    std::vector<double> values;  // real input: lines x n, one line after the other
    std::vector<int8_t> codes;   // integer input: the same as codes
  };

  int decode_codes(const char* field, int8_t* out) const {
    int8_t low = 0;
    for (int32_t k = 0; k < n_; ++k) {
      const int8_t v = table_[static_cast<unsigned char>(field[k])];
      low = std::min(low, v);
      out[k] = v;
    }
    return low == kUnreadable || (low < 0 && has_unreadable(out)) ? kReadUnreadable : low < 0 ? kReadBadCode : 0;
  }
  bool has_unreadable(const int8_t* codes) const {
    for (int32_t k = 0; k < n_; ++k)
      if (codes[k] == kUnreadable) return true;
    return false;
  }

  int decode(const char* field, double* out) const {
    if (real_) {
      for (int32_t k = 0; k < n_; ++k)
        if (!real_field(field + static_cast<int64_t>(k) * width_, width_, out[k])) return kReadUnreadable;
      return 0;
    }
    int fault = 0;
    for (int32_t k = 0; k < n_; ++k) {
      const int8_t v = table_[static_cast<unsigned char>(field[k])];
      if (v < 0) fault = std::max(fault, v == kUnreadable ? 2 : 1);
      out[k] = static_cast<double>(v);
    }
    return fault == 2 ? kReadUnreadable : fault == 1 ? kReadBadCode : 0;
  }

  // Rows first .. first + lines - 1 of genotypes, transposed a tile of
  // kTileColumns markers by up to 64 lines at a time: the tile's lines are
  // read a cache line each, and its columns written as runs that stay in
  // the cache (and the page tables' reach) until they are done.
  void flush(Block& blk) {
    if (blk.lines == 0) return;
    if (real_) {
      flush_tiles(blk.values.data(), blk.first - 1, blk.lines);
    } else {
      flush_tiles(blk.codes.data(), blk.first - 1, blk.lines);
    }
    blk.lines = 0;
  }
  static constexpr int32_t kTileColumns = 64;
  template <class T>
  void flush_tiles(const T* block, int64_t r0, int32_t lines) {
    const int64_t rows = n_gen_;
    for (int32_t k0 = 0; k0 < n_; k0 += kTileColumns) {
      const int32_t nk = std::min(kTileColumns, n_ - k0);
      double* out = data_ + static_cast<int64_t>(k0) * rows + r0;
      for (int32_t b0 = 0; b0 < lines; b0 += 64) {
        const int32_t b1 = std::min(lines, b0 + 64);
        std::array<uint64_t, kTileColumns> bits{};
        for (int32_t b = b0; b < b1; ++b) {
          const T* from = block + static_cast<int64_t>(b) * n_ + k0;
          for (int32_t c = 0; c < nk; ++c) {
            const double v = static_cast<double>(from[c]);
            out[static_cast<int64_t>(c) * rows + b] = v;
            bits[static_cast<size_t>(c)] |= static_cast<uint64_t>(v == 5.0) << (b - b0);
          }
        }
        for (int32_t c = 0; c < nk; ++c)
          or_bits(mask_, static_cast<int64_t>(k0 + c) * rows + r0 + b0, bits[static_cast<size_t>(c)], b1 - b0);
      }
    }
  }

  GenotypeStore& store_;
  bool transposed_;
  bool real_;
  int32_t width_;
  int32_t n_gen_;
  std::array<int8_t, 256> table_;
  int32_t p_ = 0;
  int32_t n_ = 0;
  double* data_ = nullptr;
  uint64_t* mask_ = nullptr;
  std::vector<Block> blocks_;
  ParentagePack* packed_;
};

// The real store and its mask, zero, checked against the memory first (with
// the parentage check's two-bit copy when it is asked for); the mask is
// zeroed on `team`. With `populate` the store's pages are mapped on the team
// before any is filled: for fillers that visit them scattered (one row at a
// time of animals in rows, or one thread).
void create_real_store(GenotypeStore& store, bool transposed, int team, bool populate) {
  const int64_t entries = static_cast<int64_t>(store.n_genotyped) * store.n_snp;
  const int64_t mask_words = (entries + 63) / 64;
  const double copy_bytes = genomic_options_state().verify_parentage > 0
                                ? static_cast<double>(genotypes::words_for<uint64_t>(std::max(store.n_snp, 0))) *
                                      static_cast<double>(std::max(store.n_genotyped, 0)) * 8.0
                                : 0.0;
  require_store_memory(static_cast<double>(entries) * 8.0 + static_cast<double>(mask_words) * 8.0 + copy_bytes);
  rt::ZeroedVector<double>().swap(store.genotypes);
  rt::ZeroedVector<double>().swap(store.genotypes_t);
  genotypes_changed();
  // Reserved as the other large stores are: huge pages where they pay (the
  // reservation weighs free memory and a host that takes free 2 MB blocks
  // back); the room comes zero from calloc, so nothing walks it before the
  // readers fill it.
  rt::ZeroedVector<double>& z = transposed ? store.genotypes_t : store.genotypes;
  rt::reserve_huge(z, static_cast<size_t>(entries));
  z.resize(static_cast<size_t>(entries));
  if (populate) rt::populate_on_team(z.data(), z.size() * sizeof(double), team, "genotype store");
  rt::UnsetVector<uint64_t>().swap(store.missing_mask);
  store.missing_mask.resize(static_cast<size_t>(mask_words));
  uint64_t* mask = store.missing_mask.data();
  const int n = rt::team_size(team);
#pragma omp parallel for num_threads(n) schedule(static) if (n > 1)
  for (int64_t w = 0; w < mask_words; ++w) {
    if (w == 0) rt::note_team("genotype store");
    mask[w] = 0;
  }
}

// The packed store of the APY record, nWords x n_genotyped, unset: nothing
// walks its gigabyte before the threads that fill it (the SNP text pass packs
// whole columns and zeroes those no line filled). `team` given: the store is
// zeroed on that team, for the readers that set single bits.
void create_packed_store(apy_structure& apy, int32_t n_snp, int32_t n_gen, std::optional<int> team = std::nullopt) {
  apy.nSNP = n_snp;
  apy.nWords = (n_snp - 1) / 16 + 1;
  require_store_memory(static_cast<double>(apy.nWords) * static_cast<double>(n_gen) * 4.0);
  apy.Mp.reset();
  apy.Mp.emplace(apy.nWords, n_gen, rt::kLeaveUnset);
  if (team.has_value()) zero_packed_columns(apy, nullptr, *team);
}

// Fewer genotype lines than cross-reference lines.
[[noreturn]] void stop_lines_short(int64_t lines, int32_t n_gen) {
  rt::write_list(rt::kStdoutUnit, kLinesMismatchSnp);
  rt::write_fmt(rt::kStdoutUnit, "(A,I0,A,I0)", kLinesReadSnp, lines, kLinesXref, n_gen);
  rt::fatal_stop();
}

// The stops after a pass that checked every line, in the order a read of
// every line meets them.
void stop_on_read_fault(const SnpPassResult& r, int32_t n_gen) {
  const int32_t i = static_cast<int32_t>(std::min<int64_t>(r.read_fault_line, std::numeric_limits<int32_t>::max()));
  switch (r.read_fault) {
    case 0:
      break;
    case kReadBeyond:
      rt::stop_with_list(kLinesMismatchSnp);
    case kReadUnreadable:
      rt::write_list(rt::kStdoutUnit, kLinesMismatchSnp);
      rt::write_fmt(rt::kStdoutUnit, "(A,I0)", kUnreadableRecord, i);
      rt::fatal_stop();
    case kReadShort:
      rt::stop_with_lines({rt::fmt("(A,I0)", kShortRecord, i)});
    default:
      rt::stop_with_list(kBadCodes);
  }
  if (r.lines < n_gen) {
    stop_lines_short(r.lines, n_gen);
  }
}

int reading_team(int threads) {
  if (threads > 0) return threads;
  const int32_t n = genomic_services_state().nthreads;
  return n > 0 ? n : rt::caller_team();
}

// One .ped line read from `unit`: six leading fields and then 2n allele
// characters (the first character of each blank- or comma-separated word),
// coded through the allele table as the genotype-line parser codes them.
// -1 at the end of the file, 1 when the line holds fewer words, 4 at a third
// allele of a marker, else 0. The line is read whole, however long.
int parse_ped_line(int unit, int32_t n, std::string& table, std::vector<int8_t>& codes) {
  std::string line;
  if (rt::read_line(unit, line) != rt::kIostatOk) return -1;
  std::string alleles = "x ";
  alleles.reserve(2 * static_cast<size_t>(n) + 2);
  int64_t words = 0;
  size_t i = 0;
  while (i < line.size() && words < 6 + 2 * static_cast<int64_t>(n)) {
    while (i < line.size() && (line[i] == ' ' || line[i] == ',' || line[i] == '\t')) ++i;
    if (i >= line.size()) break;
    if (++words > 6) alleles += line[i];
    while (i < line.size() && line[i] != ' ' && line[i] != ',' && line[i] != '\t') ++i;
  }
  if (words < 6 + 2 * static_cast<int64_t>(n)) return 1;
  if (n < 1) return 0;
  return gt::parse_genotype_text(alleles, n, table, rt::VectorRef<int8_t>(codes));
}

// The genotypes of a .ped file open on `unit`, line by line; each line's
// codes go to store(line, codes).
template <class Store>
void read_ped_lines(int unit, int32_t n_snp, int32_t n_gen, Store store) {
  std::string allele_pair_table(2 * static_cast<size_t>(n_snp), ' ');
  std::vector<int8_t> codes8(static_cast<size_t>(n_snp));
  std::vector<int32_t> codes(static_cast<size_t>(n_snp));
  int32_t line = 0;
  while (true) {
    const int status = parse_ped_line(unit, n_snp, allele_pair_table, codes8);
    if (status < 0) break;
    if (status > 0) {
      rt::stop_with_lines({rt::fmt("(A,I0,1X,I10)", kWrongPedLine, line + 1, status)});
    }
    for (int32_t k = 0; k < n_snp; ++k) codes[static_cast<size_t>(k)] = codes8[static_cast<size_t>(k)];
    if (++line > n_gen) rt::stop_with_list(kLinesMismatchSnp);
    check_genotype_codes(rt::VectorRef<const int32_t>(codes));
    store(line, codes);
  }
  if (line < n_gen) {
    stop_lines_short(line, n_gen);
  }
}

// Reopens SNP_file on the unit for formatted reading, as the set-up opened it.
void reopen_snp_unit(int unit, const std::string& file) {
  rt::close_unit(unit);
  if (rt::open_unit(unit, rt::OpenOptions::old_for_reading(file)) != 0) open_failed_stop(file);
}

// Stops when the .bed file holds a whole row more than the .bim lines.
void require_no_extra_bed_rows(const std::string& file, int32_t n_snp, int32_t n_gen) {
  const int64_t size = rt::file_size(file);
  const int64_t row = gt::bed_row_bytes64(n_snp, n_gen, true);
  if (size >= 3 + (static_cast<int64_t>(n_snp) + 1) * row) rt::stop_with_list(kLinesMismatchBed);
}

[[noreturn]] void stop_bed_rows(int64_t rows, int32_t n_snp) {
  rt::write_list(rt::kStdoutUnit, kLinesMismatchBed);
  rt::write_fmt(rt::kStdoutUnit, "(A,I0,A,I0)", kRowsReadBed, rows, kLinesBim, n_snp);
  rt::fatal_stop();
}

// The packed copy of the parentage check from the reals as read (for the
// readers that do not pack as they store).
void pack_store_after_reading(GenotypeStore& store, bool transposed, int team) {
  GenotypeMatrixView v;
  v.snp_rows = transposed;
  v.m = transposed ? store.genotypes_t_ref() : store.genotypes_ref();
  const std::vector<uint8_t> all(static_cast<size_t>(std::max(store.n_genotyped, 0)), 1);
  start_packed_copy() = pack_parentage_genotypes(v, all, team);
  adopt_packed_copy();
}

}  // namespace

void read_genotypes_to_real(int snp_unit, int32_t& n_snp, int32_t& column, int32_t& width, SnpReadLayouts& layouts,
                            int threads) {
  GenomicOptions& o = genomic_options_state();
  GenotypeStore& store = genomic_genotype_store();
  apy_structure& apy = genomic_apy_state();
  const bool packed = o.use_apy && apy.method == 2;
  const bool refuse_reals = o.use_apy && apy.method >= 2;
  const int32_t n_gen = store.n_genotyped;
  const int team = reading_team(threads);
  const std::string snp_file(rt::trim_right(o.snp_file));
  // The parentage check counts on a two-bit copy of the reals: the text
  // reading packs each line as it stores it, the others pack after.
  const bool want_packed = o.verify_parentage > 0 && !packed;
  bool packed_lines = false;

  // Step 1: the marker count and the layouts. The SNP text file is also read
  // in the same pass when its first line says how.
  SnpPassResult pass;
  // The text pass below also stores the genotypes when their shape allows:
  // the reading's processor and wall times then start here, not after it.
  const float pass_mark = genomic_cpu_seconds();
  const double pass_start = rt::wall_time();
  bool pass_stored = false;
  bool stored_reals = false;  // the pass stored the lines as real values
  std::unique_ptr<SnpLineSink> sink;
  if (o.plink_text_input) {
    column = 20;
    width = 0;
    store.real_genotypes = false;
    rt::write_list(rt::kStdoutUnit, "Reading \"" + o.plink_ped_name + ".map\" to find the number of markers.");
    n_snp = plink_marker_count(o.plink_ped_name, ".map");
  } else if (o.plink_binary_input) {
    column = 20;
    width = 0;
    store.real_genotypes = false;
    const std::string name = o.plink_bed_name + ".bim";
    const int32_t n = model::count_lines_text(name);
    if (n < 0) open_failed_stop(name);
    if (n < 1) rt::stop_with_list("Map file \"" + name + "\" is empty.");
    rt::write_fmt(rt::kStdoutUnit, "(A,I0)", "    Number of SNPs: ", n);
    n_snp = n;
  } else {
    // The store is made once the first line gives the marker count: the
    // sink's start does it before any line is handed.
    struct Starter : SnpLineSink {
      std::unique_ptr<SnpLineSink>* inner;
      std::function<std::unique_ptr<SnpLineSink>(const SnpLineShape&)> make;
      bool start(const SnpLineShape& first, int t) override {
        *inner = make(first);
        return *inner != nullptr && (*inner)->start(first, t);
      }
      int line(int thread, int64_t L, std::string_view text) override { return (*inner)->line(thread, L, text); }
      void end_range(int thread) override { (*inner)->end_range(thread); }
      void end_pass() override { (*inner)->end_pass(); }
    } starter;
    starter.inner = &sink;
    starter.make = [&](const SnpLineShape& first) -> std::unique_ptr<SnpLineSink> {
      if (first.count < 0) return nullptr;
      store.n_snp = first.count;
      if (first.real && refuse_reals) return nullptr;
      if (packed) {
        create_packed_store(apy, first.count, n_gen);
        return std::make_unique<PackSink>(apy, n_gen, o.qmsim, o.missing_aipl);
      }
      create_real_store(store, o.transpose_markers, team, !o.transpose_markers);
      stored_reals = first.real;
      packed_lines = want_packed;
      return std::make_unique<RealSink>(store, o.transpose_markers, first.real, first.width, o.qmsim,
                                        o.missing_aipl, want_packed ? &start_packed_copy() : nullptr);
    };
    check_snp_file_lines(snp_unit, n_snp, &column, &width, std::nullopt, std::nullopt, team, &starter, &pass);
    pass_stored = sink != nullptr;
    store.n_snp = n_snp;
    detect_snp_file_format(column, layouts, width);
  }
  store.n_snp = n_snp;

  // Step 2.
  rt::rewind_unit(snp_unit);
  store.reading_mark = pass_stored ? pass_mark : genomic_cpu_seconds();

  // Step 3.
  if (store.real_genotypes) {
    if (refuse_reals) rt::stop_with_list(kApy2NoReals);
    say_reading("    Format: whole double-precision");
    if (!pass_stored || !stored_reals) {
      // The first line held integers: the file is read again as reals.
      create_real_store(store, o.transpose_markers, team, !o.transpose_markers);
      packed_lines = want_packed;
      RealSink reals(store, o.transpose_markers, true, width, false, false,
                     want_packed ? &start_packed_copy() : nullptr);
      SnpLineShape shape;
      shape.column = column;
      shape.count = n_snp;
      shape.width = width;
      shape.real = true;
      int32_t n = 0;
      int32_t c = column;
      int32_t w = width;
      // A second check pass, silent: its lines passed the first one.
      struct Fixed : SnpLineSink {
        SnpLineSink* to;
        SnpLineShape shape;
        bool start(const SnpLineShape&, int t) override { return to->start(shape, t); }
        int line(int thread, int64_t L, std::string_view text) override { return to->line(thread, L, text); }
        void end_range(int thread) override { to->end_range(thread); }
        void end_pass() override { to->end_pass(); }
      } fixed;
      fixed.to = &reals;
      fixed.shape = shape;
      const float mark = store.reading_mark;
      check_snp_file_lines(snp_unit, n, &c, &w, std::nullopt, std::nullopt, team, &fixed, &pass);
      store.reading_mark = mark;
      store.real_genotypes = true;
    }
    stop_on_read_fault(pass, n_gen);
    if (packed_lines) adopt_packed_copy();
    return;
  }

  if (packed) {
    const double packed_pass_seconds = rt::wall_time() - pass_start;
    genomic_timer_start("start");
    if (o.plink_binary_input) {
      create_packed_store(apy, n_snp, n_gen, team);
      say_reading("    Format: PLINK binary (bed) to packed-integer array");
    } else if (o.plink_text_input) {
      create_packed_store(apy, n_snp, n_gen, team);
      say_reading("    Format: PLINK text (ped) to packed-integer array");
    } else {
      if (!apy.Mp.has_value()) create_packed_store(apy, n_snp, n_gen, team);  // a file without lines
      say_reading("    Format: integer genotypes (0 to 5) to packed-integer array");
    }
    rt::write_fmt(rt::kStdoutUnit, "(A,I0,A,I0)", "    array size: ", apy.nWords, " x ", n_gen);
    const int32_t words = apy.nWords;
    uint32_t* mp = reinterpret_cast<uint32_t*>(apy.Mp->data());
    if (o.plink_text_input) {
      read_ped_lines(snp_unit, n_snp, n_gen, [&](int32_t line, const std::vector<int32_t>& codes) {
        uint32_t* col = mp + static_cast<int64_t>((*apy.perm)[static_cast<size_t>(line - 1)] - 1) * words;
        gt::pack_genotypes32_i4(rt::VectorRef<uint32_t>(col, words), words, rt::VectorRef<const int32_t>(codes),
                                n_snp);
      });
    } else if (o.plink_binary_input) {
      rt::close_unit(snp_unit);
      // Straight into the APY columns: the reader takes perm as its column index.
      const int status =
          gt::read_plink_bed(snp_file, n_snp, n_gen, 'T', 'P', gt::PackedView<uint32_t>(mp, words, n_gen),
                             std::span<const int32_t>(*apy.perm));
      if (status == gt::kBedTruncated) {
        const int64_t size = rt::file_size(snp_file);
        const int64_t row = gt::bed_row_bytes64(n_snp, n_gen, true);
        stop_bed_rows(size > 3 ? (size - 3) / row : 0, n_snp);
      }
      if (status != 0) rt::stop_with_list(kFailedBed);
      require_no_extra_bed_rows(snp_file, n_snp, n_gen);
      reopen_snp_unit(snp_unit, snp_file);
    } else {
      stop_on_read_fault(pass, n_gen);
    }
    double seconds = 0.0;
    genomic_timer_stop("stop", &seconds);
    // Lines packed by the text pass were read before the timer started.
    if (pass_stored && !o.plink_text_input && !o.plink_binary_input) seconds += packed_pass_seconds;
    rt::write_fmt(rt::kStdoutUnit, "(A,F8.1)", "       elapsed time=", seconds);
    return;
  }

  // C: integer genotypes as reals.
  if (o.plink_text_input || o.plink_binary_input || !pass_stored)
    create_real_store(store, o.transpose_markers, team, true);
  rt::MatrixRef<double> g = o.transpose_markers ? store.genotypes_t_ref() : store.genotypes_ref();
  uint64_t* mask = store.missing_mask.data();
  // Bit of animal a (0-based), marker k (0-based).
  const auto bit = [&](int64_t a, int64_t k) {
    return o.transpose_markers ? k + a * static_cast<int64_t>(n_snp) : a + k * static_cast<int64_t>(n_gen);
  };
  const auto put = [&](int64_t a, int64_t k, double v) {
    if (o.transpose_markers) {
      g(k, a) = v;
    } else {
      g(a, k) = v;
    }
    if (v == 5.0) {
      const int64_t e = bit(a, k);
      mask[e >> 6] |= uint64_t{1} << (e & 63);
    }
  };
  if (o.plink_text_input) {
    say_reading("    Format: PLINK text (ped) to double-precision array");
    read_ped_lines(snp_unit, n_snp, n_gen, [&](int32_t line, const std::vector<int32_t>& codes) {
      for (int32_t k = 0; k < n_snp; ++k) put(line - 1, k, static_cast<double>(codes[static_cast<size_t>(k)]));
    });
    if (want_packed) pack_store_after_reading(store, o.transpose_markers, team);
    return;
  }
  if (o.plink_binary_input) {
    std::vector<int8_t> row(static_cast<size_t>(std::max(n_gen, 1)));
    rt::close_unit(snp_unit);
    bool snp_major = false;
    int64_t size = 0;
    if (gt::check_plink_bed(snp_file, snp_major, size) != 0 || !snp_major) rt::stop_with_list(kInvalidBed);
    if (rt::open_unit(snp_unit, rt::OpenOptions::old_for_reading(snp_file, rt::OpenForm::unformatted,
                                                                 rt::OpenAccess::stream)) != 0) {
      open_failed_stop(snp_file);
    }
    gt::read_bed_magic(snp_unit);
    say_reading("    Format: PLINK binary (bed) to double-precision array");
    int32_t marker = 0;
    while (gt::read_bed_packed_row(snp_unit, n_gen, rt::VectorRef<int8_t>(row)) >= 0) {
      if (++marker > n_snp) rt::stop_with_list(kLinesMismatchBed);
      for (int32_t a = 0; a < n_gen; ++a) put(a, marker - 1, static_cast<double>(row[static_cast<size_t>(a)]));
    }
    if (marker < n_snp) stop_bed_rows(marker, n_snp);
    reopen_snp_unit(snp_unit, snp_file);
    if (want_packed) pack_store_after_reading(store, o.transpose_markers, team);
    return;
  }
  say_reading("    Format: integer genotypes (0 to 5) to double-precision array");
  stop_on_read_fault(pass, n_gen);
  if (packed_lines && pass_stored) adopt_packed_copy();
}

}  // namespace orvex::genomic
