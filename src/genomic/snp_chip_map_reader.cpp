// Reading the SNP map with chip columns: header, chip checks, the two passes
// over the SNP lines, duplicate names and positions, and the choice of the
// SNPs in use from the lists, chromosomes and sex chromosomes.
#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "genomic/genomic_options.h"
#include "genomic/grm_checks.h"
#include "genomic/snp_chip_map.h"
#include "hashing/db_hash.h"
#include "model/model_parameters.h"
#include "model/text_words.h"
#include "model/word_list.h"
#include "runtime/big_alloc.h"
#include "runtime/cpu_dispatch.h"
#include "runtime/format.h"
#include "runtime/stop.h"
#include "runtime/text.h"
#include "runtime/units.h"
#include "runtime/whole_file.h"

namespace orvex::genomic {

namespace rt = orvex::runtime;

namespace {

constexpr int kChipMapMapUnit = 44;
constexpr int kChipMapListUnit = 45;
constexpr int kChipMapDuplicateUnit = 567;
constexpr int32_t kChipMapMapWords = 150;
constexpr size_t kChipMapMapWordWidth = 50;
constexpr int32_t kChipMapFirstTableSize = 10000;

void chipmap_say(std::string_view line) { rt::write_line(rt::kStdoutUnit, line); }

bool chipmap_is_name_word(std::string_view w) {
  return w == "SNP_ID" || w == "NAME" || w == "SNPNAME" || w == "SNPID";
}
bool chipmap_is_chr_word(std::string_view w) { return w == "CHR" || w == "CHROMOSOME" || w == "CHROME"; }
bool chipmap_is_pos_word(std::string_view w) {
  return w == "POS" || w == "POSITION" || w == "LOCATION" || w == "BPPOS";
}

// The splitter reads "X" or "chr1" as 0 and a word of 11 or more characters
// as 0: such chromosomes would silently join chromosome 0.
bool chipmap_is_integer_word(std::string_view w) {
  const size_t digits = (!w.empty() && w[0] == '-') ? 1 : 0;
  if (w.size() <= digits || w.size() > 10) return false;
  return std::all_of(w.begin() + static_cast<std::ptrdiff_t>(digits), w.end(), rt::is_ascii_digit);
}

struct ChipMapColumns {
  int32_t name = 0, chr = 0, pos = 0;  // 1-based, 0 when not found
  int32_t header_words = 0;
  std::vector<int32_t> chip;  // header column of each chip
};

// A list kind: its marks, its name table and what the report says of it.
struct ChipMapListKind {
  ChipMapListKind(const char* l, const char* t) : label(l), tail(t) {}
  const char* label;
  const char* tail;
  bool read = false;
  std::vector<int32_t> marks;
  hashing::db_hash names;
};

void chipmap_new_name_table(hashing::db_hash& t, std::string_view key) {
  hashing::init_db(t);
  hashing::add_fields(t, key, "char", 50);
  hashing::add_fields(t, "flag", "int");
  hashing::set_index(t, key);
  hashing::align_db(t, kChipMapFirstTableSize);
}

void read_snp_list_file(ChipMapListKind& kind, const std::string& file, int32_t nsnp) {
  kind.read = true;
  kind.marks.assign(static_cast<size_t>(nsnp), 0);
  const std::string name(rt::trim_right(file));
  check_file_or_stop(name);
  if (rt::unit_is_open(kChipMapListUnit)) rt::close_unit(kChipMapListUnit);
  std::string why;
  if (rt::open_unit(kChipMapListUnit, rt::OpenOptions::old_for_reading(name), &why) != 0)
    rt::stop_with_lines({"ERROR: cannot open SNP list file " + name, why});
  hashing::init_db(kind.names);
  hashing::add_fields(kind.names, "snpid", "char", 50);
  hashing::set_index(kind.names, "snpid");
  hashing::align_db(kind.names, kChipMapFirstTableSize);
  std::vector<int32_t> values(kChipMapMapWords);
  model::WordList words(kChipMapMapWords, kChipMapMapWordWidth);
  int32_t lines = 0;
  for (;;) {
    int32_t n = 0;
    model::read_line_words(kChipMapListUnit, values, words, n);
    if (n < 0) break;
    ++lines;
    hashing::insert_el_char(kind.names, "snpid", words[0]);
  }
  rt::close_unit(kChipMapListUnit);
  chipmap_say("");
  chipmap_say(std::string(kind.label) + "\"" + name + "\" - " + std::to_string(lines) + kind.tail);
}

void chipmap_count_key(hashing::db_hash& t, std::string_view field, std::string_view key, int32_t& repeated) {
  hashing::insert_el_char(t, field, key);
  int32_t f = 0;
  hashing::get_el_int(t, "flag", f);
  if (f == 1) ++repeated;
  hashing::insert_el_int(t, "flag", f + 1);
}

// The names and chromosome-position tables with the number of keys met more
// than once (each counted when it is met for the second time).
struct ChipMapDuplicateTables {
  hashing::db_hash names;
  hashing::db_hash positions;
  int32_t repeated_names = 0;
  int32_t repeated_positions = 0;
};

// Counts one SNP line; positions of 0 or less take no part in the check.
void find_duplicate_snps(ChipMapDuplicateTables& t, std::string_view name, int32_t chr, int32_t pos) {
  chipmap_count_key(t.names, "snpid", name, t.repeated_names);
  if (pos > 0)
    chipmap_count_key(t.positions, "chr_pos", std::to_string(chr) + "_" + std::to_string(pos),
                      t.repeated_positions);
}

// The keyed tables above, which count and list the repeats in their slot
// order, are filled only when some name or position comes twice: filling
// them for every map took most of the reader's time (two tables of 14-word
// records, cleared at 1.7 times the number of SNPs, and a key of 50
// characters per line). Whether one does is told by this set of line
// numbers, which the names' hashes (taken as the lines are read, see
// chipmap_store_name_plain) place once the lines are read, and which is then
// reused for the positions. A slot holds a line number (from 1) and 32
// bits of its key's hash, so that a slot of another key is passed over
// without reading that key.
class ChipMapNameSet {
 public:
  explicit ChipMapNameSet(size_t lines) {
    size_t size = 16;
    while (size < 2 * lines) size <<= 1;
    slots_.assign(size, 0);
    mask_ = size - 1;
  }
  // Whether a name comes twice among `names`, hash[i] the hash of name i.
  // Each name's slot is fetched some names before it is placed.
  bool any_name_repeat(const model::WordList& names, std::span<const uint64_t> hash) {
    constexpr size_t kAhead = 24;
    const size_t n = hash.size();
    for (size_t i = 0; i < std::min(kAhead, n); ++i) __builtin_prefetch(slots_.data() + (hash[i] & mask_), 1);
    for (size_t i = 0; i < n; ++i) {
      if (i + kAhead < n) __builtin_prefetch(slots_.data() + (hash[i + kAhead] & mask_), 1);
      if (!place(names, i, hash[i])) return true;
    }
    return false;
  }
  // Whether a chromosome and position above 0 comes twice, over the same slots.
  bool any_position_repeat(std::span<const int32_t> chr, std::span<const int32_t> pos) {
    auto key = [&](size_t i) {
      return (uint64_t{static_cast<uint32_t>(chr[i])} << 32) | static_cast<uint32_t>(pos[i]);
    };
    // A map in the usual order, by chromosome and then position, holds its
    // repeats side by side: while the keys rise, one pass over them settles
    // it; the slots take the keys only when some key comes after a larger.
    {
      uint64_t last = 0;
      bool any = false;
      size_t i = 0;
      for (; i < pos.size(); ++i) {
        if (pos[i] <= 0) continue;
        const uint64_t k = key(i);
        if (any && k <= last) {
          if (k == last) return true;
          break;
        }
        last = k;
        any = true;
      }
      if (i == pos.size()) return false;
    }
    std::fill(slots_.begin(), slots_.end(), 0);
    auto home = [&](uint64_t k) { return static_cast<size_t>((k * 0x9E3779B97F4A7C15ULL) >> 17) & mask_; };
    constexpr size_t kAhead = 16;
    const size_t n = pos.size();
    for (size_t i = 0; i < n; ++i) {
      if (i + kAhead < n) __builtin_prefetch(slots_.data() + home(key(i + kAhead)), 1);
      if (pos[i] <= 0) continue;
      const uint64_t k = key(i);
      size_t s = home(k);
      for (; slots_[s] != 0; s = (s + 1) & mask_)
        if (key(static_cast<size_t>(slots_[s] - 1)) == k) return true;
      slots_[s] = i + 1;
    }
    return false;
  }

 private:
  bool place(const model::WordList& names, size_t at, uint64_t h) {
    const uint64_t tag = h >> 32;
    const char* const name = names[at].data();
    for (size_t s = h & mask_;; s = (s + 1) & mask_) {
      const uint64_t v = slots_[s];
      if (v == 0) {
        slots_[s] = (tag << 32) | (at + 1);
        return true;
      }
      if ((v >> 32) == tag &&
          std::memcmp(names[static_cast<size_t>(v & 0xFFFFFFFFu) - 1].data(), name, kChipMapMapWordWidth) == 0)
        return false;
    }
  }
  std::vector<uint64_t> slots_;
  size_t mask_ = 0;
};

// The high and low halves of a 128-bit product, folded.
uint64_t chipmap_fold(uint64_t a, uint64_t b) {
  const unsigned __int128 r = static_cast<unsigned __int128>(a) * b;
  return static_cast<uint64_t>(r) ^ static_cast<uint64_t>(r >> 64);
}

// The hash of a name from the seven words w[0..6] of its 50 characters
// followed by zeros: the words rotated apart and combined into two, then
// one product folded and mixed once more. A repeat is confirmed by
// comparing the names, so the hash only has to spread them.
uint64_t chipmap_mix_name_words(const uint64_t* w) {
  const uint64_t a = w[0] ^ std::rotl(w[2], 21) ^ std::rotl(w[4], 42) ^ std::rotl(w[6], 11) ^ 0xA0761D6478BD642FULL;
  const uint64_t b = w[1] ^ std::rotl(w[3], 21) ^ std::rotl(w[5], 42) ^ 0xE7037ED1A0B428DBULL;
  return chipmap_fold(chipmap_fold(a, b), 0x8EBC6AF09C88C6E3ULL);
}
static_assert(kChipMapMapWordWidth == 50, "a name is seven words, the last of them cut to two characters");

// Stores a SNP line's name as word `at` of `names` (cut or padded with
// blanks) and gives its hash, taken while the line is at hand: read back
// from the list once every line is read, the names would come from memory
// again.
uint64_t chipmap_store_name_plain(model::WordList& names, size_t at, std::string_view name) {
  names.set(at, name);
  uint64_t w[7] = {};
  std::memcpy(w, names[at].data(), kChipMapMapWordWidth);
  return chipmap_mix_name_words(w);
}

#if defined(__x86_64__)
// The same in one register: a masked load of the name's characters (the
// bytes past them are neither read nor able to fault), blanks after them,
// one masked store of the 50 characters.
[[gnu::target("avx512f,avx512bw,bmi2")]] uint64_t chipmap_store_name_avx512(char* slot, std::string_view name) {
  const unsigned len = static_cast<unsigned>(std::min(name.size(), kChipMapMapWordWidth));
  const __mmask64 chars = _bzhi_u64(~uint64_t{0}, len);
  const __mmask64 word = _bzhi_u64(~uint64_t{0}, static_cast<unsigned>(kChipMapMapWordWidth));
  const __m512i v = _mm512_mask_loadu_epi8(_mm512_maskz_mov_epi8(word, _mm512_set1_epi8(' ')), chars, name.data());
  _mm512_mask_storeu_epi8(slot, word, v);
  alignas(64) uint64_t w[8];
  _mm512_store_si512(w, v);
  return chipmap_mix_name_words(w);
}
#endif

// The bits of the values of `v` (n of them) that are positive into
// bits[0 .. (n + 63) / 64), and the largest value (0 when none is larger).
int32_t chipmap_positive_bits_plain(const int32_t* v, size_t n, uint64_t* bits) {
  int32_t most = 0;
  for (size_t w = 0; w * 64 < n; ++w) {
    uint64_t word = 0;
    const size_t m = std::min<size_t>(64, n - 64 * w);
    for (size_t b = 0; b < m; ++b) {
      const int32_t x = v[64 * w + b];
      word |= static_cast<uint64_t>(x > 0) << b;
      most = std::max(most, x);
    }
    bits[w] = word;
  }
  return most;
}

#if defined(__x86_64__)
// GCC 12's 512-bit intrinsics trip its own uninitialised-value warnings.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#pragma GCC diagnostic ignored "-Wuninitialized"
[[gnu::target("avx512f,avx512bw,bmi2")]] int32_t chipmap_positive_bits_avx512(const int32_t* v, size_t n,
                                                                              uint64_t* bits) {
  const __m512i zero = _mm512_setzero_si512();
  __m512i most = zero;
  for (size_t w = 0; w * 64 < n; ++w) {
    uint64_t word = 0;
    for (size_t q = 0; q < 4; ++q) {
      const size_t at = 64 * w + 16 * q;
      if (at >= n) break;
      // A last block of fewer than 16 values reads only those.
      const __mmask16 in = n - at >= 16 ? __mmask16(0xFFFF)
                                        : static_cast<__mmask16>(_bzhi_u32(0xFFFF, static_cast<unsigned>(n - at)));
      const __m512i x = _mm512_maskz_loadu_epi32(in, v + at);
      word |= static_cast<uint64_t>(_mm512_cmpgt_epi32_mask(x, zero)) << (16 * q);
      most = _mm512_max_epi32(most, x);
    }
    bits[w] = word;
  }
  return _mm512_reduce_max_epi32(most);
}
#pragma GCC diagnostic pop

[[gnu::target("popcnt")]] int32_t chipmap_count_shared_popcnt(const uint64_t* a, const uint64_t* b, size_t nw) {
  int64_t shared = 0;
  for (size_t w = 0; w < nw; ++w) shared += _mm_popcnt_u64(a[w] & b[w]);
  return static_cast<int32_t>(shared);
}
#endif

int32_t chipmap_positive_bits(const int32_t* v, size_t n, uint64_t* bits) {
#if defined(__x86_64__)
  static const rt::CpuBuilds family =
      rt::cpu_builds(rt::kCpuAvx512f | rt::kCpuAvx512bw | rt::kCpuBmi2, rt::kCpuNever);
  if (family.usable(-1) == 2) return chipmap_positive_bits_avx512(v, n, bits);
#endif
  return chipmap_positive_bits_plain(v, n, bits);
}

// The lines whose bits are set in both a and b (nw words each).
int32_t chipmap_count_shared(const uint64_t* a, const uint64_t* b, size_t nw) {
#if defined(__x86_64__)
  static const rt::CpuBuilds family = rt::cpu_builds(rt::kCpuNever, rt::kCpuPopcnt);
  if (family.usable(-1) == 1) return chipmap_count_shared_popcnt(a, b, nw);
#endif
  int64_t shared = 0;
  for (size_t w = 0; w < nw; ++w) shared += std::popcount(a[w] & b[w]);
  return static_cast<int32_t>(shared);
}

// One line per key met more than once, in the table's slot order.
void chipmap_write_repeated(hashing::db_hash& t, std::string_view field, std::string_view file,
                            std::string_view label, bool trim_key) {
  rt::WholeFile out;
  int status = out.open(file, {}, kChipMapDuplicateUnit);
  if (status == 0) {
    std::string key;
    for (bool more = hashing::move_rec(t, "first"); more; more = hashing::move_rec(t, "next")) {
      int32_t f = 0;
      hashing::get_el_int(t, "flag", f);
      if (f <= 1) continue;
      hashing::get_el_char(t, field, key);
      const std::string_view k = trim_key ? rt::trim_right(key) : std::string_view(key);
      out.note(
          rt::write_line(kChipMapDuplicateUnit, std::string(label) + std::string(k) + " " + std::to_string(f)));
    }
    status = out.commit();
  }
  if (status != 0) rt::stop_with_lines({"ERROR: cannot write " + std::string(file), out.reason()});
}

int32_t chipmap_count_ones(const std::vector<int32_t>& v) {
  int32_t n = 0;
  for (int32_t x : v) n += x == 1 ? 1 : 0;
  return n;
}

void chipmap_print_row(std::string head, const std::vector<int32_t>& table, int32_t n, int32_t k) {
  // Rows are cut after 100 values; later values follow on lines of their own.
  for (int32_t j = 1; j <= n; ++j) {
    head +=
        rt::fmt("(I8)", table[static_cast<size_t>(k - 1) + static_cast<size_t>(j - 1) * static_cast<size_t>(n)]);
    if (j % 100 == 0 && j < n) {
      chipmap_say(head);
      head.clear();
    }
  }
  chipmap_say(head);
}

void select_snps_in_use(snp_map_info& info, ChipMapListKind& include, ChipMapListKind& exclude) {
  const size_t n = static_cast<size_t>(info.nsnp);
  auto chromosomes = [&](ChipMapListKind& kind, const std::vector<int32_t>& chrs, const char* heading) {
    if (!kind.read) kind.marks.assign(n, 0);
    chipmap_say("");
    chipmap_say(heading);
    for (int32_t c : chrs) {
      int32_t count = 0;
      for (size_t i = 0; i < n; ++i)
        if (info.snp_chr[i] == c) {
          kind.marks[i] = 1;
          ++count;
        }
      chipmap_say("   Chr:" + rt::fmt("(I4,I6)", c, count));
    }
    kind.read = true;
  };
  if (info.has_include_chr) {
    chromosomes(include, info.include_chr, " Include Chr(s)");
    info.has_include_snp = true;
  }
  if (info.has_exclude_chr) {
    chromosomes(exclude, info.exclude_chr, " Exclude Chr(s)");
    info.has_exclude_snp = true;
  }
  if (info.has_include_snp && info.has_exclude_snp) {
    int32_t both = 0;
    for (size_t i = 0; i < n; ++i) both += (include.marks[i] == 1 && exclude.marks[i] == 1) ? 1 : 0;
    if (both > 0) {
      auto overlap_lines = [&](int32_t common) {
        chipmap_say("");
        chipmap_say(" Include and Exclude files have SNP in common: " + std::to_string(common));
        chipmap_say("    Include : " + std::to_string(chipmap_count_ones(include.marks)));
        chipmap_say("    Exclude : " + std::to_string(chipmap_count_ones(exclude.marks)));
      };
      overlap_lines(both);
      chipmap_say("    Exclude list will overrides Include list !!!");
      for (size_t i = 0; i < n; ++i)
        if (include.marks[i] == 1 && exclude.marks[i] == 1) include.marks[i] = 0;
      overlap_lines(0);
    }
  }
  if (info.has_include_snp) info.snp_in_use = include.marks;
  else info.snp_in_use.assign(n, 1);
  if (info.common_snps_only) {
    for (int32_t i = 1; i <= info.nsnp; ++i) {
      int32_t all = 1;
      for (int32_t k = 1; k <= info.nchips; ++k)
        if (info.chip_index(i, k) == 0) all = 0;
      info.snp_in_all_chips[static_cast<size_t>(i - 1)] = all;
      if (all == 0) info.snp_in_use[static_cast<size_t>(i - 1)] = 0;
    }
  }
  if (info.has_exclude_snp)
    for (size_t i = 0; i < n; ++i)
      if (exclude.marks[i] == 1) info.snp_in_use[i] = 0;
  if (info.has_chr_x)
    for (size_t i = 0; i < n; ++i)
      if (info.snp_chr[i] >= info.chr_x) info.snp_in_use[i] = 0;
}

void chipmap_count_report(const snp_map_info& info, const ChipMapListKind& include, const ChipMapListKind& chrx,
                          const ChipMapListKind& chry, const ChipMapListKind& exclude) {
  auto count_if = [&](auto pred) {
    int32_t c = 0;
    for (int32_t v : info.snp_chr) c += pred(v) ? 1 : 0;
    return c;
  };
  auto line = [](std::string_view text, int32_t n) { chipmap_say(std::string(text) + std::to_string(n)); };
  if (info.has_chr_x) {
    line(" SNP in chr >= chrX: ", count_if([&](int32_t c) { return c >= info.chr_x; }));
    line(" SNP in chrX: ", count_if([&](int32_t c) { return c == info.chr_x; }));
  }
  if (info.has_include_snp_chr_x) line(" Include SNP chrX: ", chipmap_count_ones(chrx.marks));
  if (info.has_chr_y) line(" SNP in chrY: ", count_if([&](int32_t c) { return c == info.chr_y; }));
  if (info.has_include_snp_chr_y) line(" Include SNP chrY: ", chipmap_count_ones(chry.marks));
  if (info.has_include_snp) line(" Include SNP: ", chipmap_count_ones(include.marks));
  if (info.has_exclude_snp) line(" Exclude SNP: ", chipmap_count_ones(exclude.marks));
  if (info.common_snps_only) line(" SNP in common: ", chipmap_count_ones(info.snp_in_all_chips));
  line(" Maximum Available SNP for calculations: ", chipmap_count_ones(info.snp_in_use));
  chipmap_say(" ");
}

// X or Y marks: the list when one was read, else the SNPs on the chromosome.
void chipmap_sex_marks(const snp_map_info& info, std::vector<int32_t>& marks, const ChipMapListKind& list,
                       bool listed, int32_t chr) {
  marks.assign(static_cast<size_t>(info.nsnp), 0);
  if (listed) marks = list.marks;
  else
    for (size_t i = 0; i < marks.size(); ++i) marks[i] = info.snp_chr[i] == chr ? 1 : 0;
}

ChipMapColumns chipmap_read_header(model::WordList& words, int32_t count) {
  ChipMapColumns c;
  c.header_words = count < 0 ? 0 : count;
  for (int32_t w = 1; w <= c.header_words; ++w) {
    const std::string up = rt::to_upper(words.trimmed(static_cast<size_t>(w - 1)));
    words.set(static_cast<size_t>(w - 1), up);
    if (chipmap_is_name_word(up)) c.name = w;
    if (chipmap_is_chr_word(up)) c.chr = w;
    if (chipmap_is_pos_word(up)) c.pos = w;
    if (up.size() >= 4 && up.compare(0, 4, "CHIP") == 0) c.chip.push_back(w);
  }
  return c;
}

void chipmap_check_snp_line(std::string_view map_file, const ChipMapColumns& c, int64_t i, int32_t count,
                            const model::WordViews& words) {
  if (count < c.header_words)
    rt::stop_with_lines({"ERROR: map file " + std::string(map_file) + ", SNP line " + std::to_string(i) +
                         " after the header has " + std::to_string(count) + " words; the header has " +
                         std::to_string(c.header_words)});
  const std::string_view chr = words[static_cast<size_t>(c.chr - 1)];
  if (!chipmap_is_integer_word(chr))
    rt::stop_with_lines({"ERROR: map file " + std::string(map_file) + ", SNP line " + std::to_string(i) +
                         " after the header (SNP " +
                         std::string(words[static_cast<size_t>(c.name - 1)].substr(0, kChipMapMapWordWidth)) +
                         "): chromosome \"" + std::string(chr.substr(0, kChipMapMapWordWidth)) +
                         "\" is not an integer"});
}

}  // namespace

ChipMapState& chip_map_state() {
  static ChipMapState s;
  return s;
}

void reset_chip_map_state() { chip_map_state() = ChipMapState{}; }

void read_snp_map_info(snp_map_info& info, std::string_view map_file) {
  const std::string file(rt::trim_right(map_file));
  check_file_or_stop(file);
  if (rt::unit_is_open(kChipMapMapUnit)) rt::close_unit(kChipMapMapUnit);
  std::string why;
  if (rt::open_unit(kChipMapMapUnit, rt::OpenOptions::old_for_reading(file), &why) != 0)
    rt::stop_with_lines({"ERROR: cannot open map file " + file, why});
  // An empty file has no first line to check; it ends before a header.
  if (rt::file_size(file) != 0) model::check_tabs_and_cr(kChipMapMapUnit);

  std::vector<int32_t> values(kChipMapMapWords);
  model::WordList words(kChipMapMapWords, kChipMapMapWordWidth);
  int32_t count = 0;
  model::read_line_words(kChipMapMapUnit, values, words, count);
  ChipMapColumns col = chipmap_read_header(words, count);
  info.nchips = static_cast<int32_t>(col.chip.size());
  if (info.nchips > 0 && info.map_only)
    rt::stop_with_lines({"", " Chip Information present in mapfile. No valid with option --mapfile",
                         "    Use the option --chips "});
  if (info.nchips > 0) {
    info.chip_name.clear();
    for (int32_t w : col.chip) info.chip_name.push_back(std::string(words[static_cast<size_t>(w - 1)]));
  } else if (!info.map_only) {
    rt::stop_with_list("CHIP column not found");
  }
  if (col.name == 0 || col.chr == 0 || col.pos == 0) rt::stop_with_list("SNP_ID, CHR or POS  column not found");

  if (info.message_level > 0) {
    chipmap_say("  Columns");
    chipmap_say("    SNP_ID " + std::to_string(col.name));
    chipmap_say("    CHR    " + std::to_string(col.chr));
    chipmap_say("    POS    " + std::to_string(col.pos));
    for (int32_t k = 1; k <= info.nchips; ++k)
      chipmap_say("    Chip " + rt::fmt("(I6)", k) + " " + rt::fmt("(I6)", col.chip[static_cast<size_t>(k - 1)]) +
                  " ");
  }

  ChipMapDuplicateTables dup;
  hashing::db_hash& names = dup.names;
  hashing::db_hash& positions = dup.positions;
  auto new_tables = [&] {
    chipmap_new_name_table(names, "snpid");
    chipmap_new_name_table(positions, "chr_pos");
  };
  if (info.message_level > 0) {
    new_tables();
    hashing::print_db_status(names);
    hashing::print_db_status(positions);
  }

  // One pass over the SNP lines, before anything is printed: a line that
  // cannot be read soundly stops the run. The lines are kept in arrays made
  // for the most lines the file's bytes can hold (a SNP line has at least
  // as many words as the header, each a character and a separator), never
  // more than "maxsnp" allows: only the part written is touched. Past
  // "maxsnp" the lines are only checked. The chips' values are kept line by
  // line and turned into columns once the number of lines is known.
  // A file whose size is not known (a pipe) gives no bound; the memory
  // available bounds the room in any case, and a map that needs more stops.
  const int32_t maxsnp = genomic_options_state().maxsnp;
  const size_t nc = static_cast<size_t>(info.nchips);
  int64_t file_bound = INT64_MAX;
  {
    std::error_code error;
    const int64_t size = std::filesystem::is_regular_file(file, error) ? rt::file_size(file) : -1;
    const int64_t next = rt::unit_position(kChipMapMapUnit);
    if (size >= 0 && next >= 1)
      file_bound = (std::max<int64_t>(size - (next - 1), 0) + 1) / (2 * std::max(col.header_words, 1));
  }
  const int64_t line_bytes =
      static_cast<int64_t>(4 * nc + 2 * sizeof(int32_t) + sizeof(uint64_t) + kChipMapMapWordWidth);
  const int64_t available = rt::memory_available_bytes();
  const int64_t memory_bound = available >= 0 ? available / line_bytes : INT64_MAX;
  const size_t kept_max =
      static_cast<size_t>(std::min({static_cast<int64_t>(std::max(maxsnp, 0)), file_bound, memory_bound}));
  rt::UnsetVector<int32_t> line_chips(kept_max * nc);
  rt::UnsetVector<int32_t> snp_chr(kept_max);
  rt::UnsetVector<int32_t> snp_pos(kept_max);
  rt::UnsetVector<uint64_t> name_hash(kept_max);
  // Every name is written whole by the pass below.
  model::WordList snp_name(kept_max, kChipMapMapWordWidth, model::WordList::Unset{});
#if defined(__x86_64__)
  static const rt::CpuBuilds name_family =
      rt::cpu_builds(rt::kCpuAvx512f | rt::kCpuAvx512bw | rt::kCpuBmi2, rt::kCpuNever);
  const bool wide_names = name_family.usable(-1) == 2;
#endif
  std::vector<std::string> first_lines;  // the report of the first ten lines

  int64_t lines = 0;
  // Each SNP line's words are read where the line is, not copied. The
  // arrays are reached through pointers of their own, which the stores of
  // values cannot be taken to change.
  model::WordViews line_words;
  const size_t name_word = static_cast<size_t>(col.name - 1);
  const size_t chr_word = static_cast<size_t>(col.chr - 1);
  const size_t pos_word = static_cast<size_t>(col.pos - 1);
  std::vector<size_t> chip_word(nc);
  for (size_t k = 0; k < nc; ++k) chip_word[k] = static_cast<size_t>(col.chip[k] - 1);
  const size_t* const chip_words = chip_word.data();
  int32_t* const chr_out = snp_chr.data();
  int32_t* const pos_out = snp_pos.data();
  int32_t* const chips_out = line_chips.data();
  model::read_lines_word_views(
      kChipMapMapUnit, line_words, kChipMapMapWords, false, [&](const model::WordViews& line, int32_t count) {
        ++lines;
        chipmap_check_snp_line(file, col, lines, count, line);
        // More sound lines than the file's size allows: it grew while it was read.
        if (lines > file_bound) rt::stop_with_lines({"ERROR: map file " + file + " changed while it was read"});
        if (lines > static_cast<int64_t>(kept_max)) {
          // Past "maxsnp" the lines are only checked.
          if (lines <= maxsnp)
            rt::stop_with_lines({"ERROR: map file " + file + ": its SNP lines need more memory than is available"});
          return;
        }
        const size_t at = static_cast<size_t>(lines - 1);
        if (at < 10 && info.message_level > 0) {
          std::vector<std::string> shown;
          for (int32_t w = 0; w < std::min(count, 20); ++w)
            shown.push_back(rt::fixed_length(line[static_cast<size_t>(w)], kChipMapMapWordWidth));
          std::vector<rt::OutItem> items;
          for (const std::string& w : shown) items.push_back(rt::out_item(w));
          first_lines.push_back(rt::list_directed_string(items));
        }
        const std::string_view name = line[name_word];
#if defined(__x86_64__)
        name_hash[at] = wide_names ? chipmap_store_name_avx512(snp_name.unnoted_slot(at), name)
                                   : chipmap_store_name_plain(snp_name, at, name);
#else
        name_hash[at] = chipmap_store_name_plain(snp_name, at, name);
#endif
        const int32_t* const v = line.values.data();
        chr_out[at] = v[chr_word];
        pos_out[at] = v[pos_word];
        int32_t* const line_values = nc > 0 ? chips_out + at * nc : nullptr;  // a map without chips has none
        for (size_t k = 0; k < nc; ++k) line_values[k] = v[chip_words[k]];
        if (at < 10 && info.message_level > 0) {
          std::vector<rt::OutItem> items;
          for (size_t k = 0; k < nc; ++k) items.push_back(rt::out_item(line_values[k]));
          first_lines.push_back(rt::list_directed_string(items));
        }
      });
  if (lines > INT32_MAX) rt::stop_with_lines({"ERROR: map file " + file + " has too many SNP lines"});
  info.nsnp = static_cast<int32_t>(lines);
  const bool too_many = info.nsnp > maxsnp;
  const size_t n = too_many ? 0 : static_cast<size_t>(info.nsnp);
  if (!too_many) {
    info.nsnp_shared.assign(nc * nc, 0);
    info.snp_in_all_chips.assign(n, 0);
    info.snp_in_use.assign(n, 0);
    info.nsnp_pair.assign(nc * nc, 0);
    info.snp_chr.assign(snp_chr.begin(), snp_chr.begin() + static_cast<std::ptrdiff_t>(n));
    info.snp_chr_x.assign(n, 0);
    info.snp_chr_y.assign(n, 0);
    info.nsnp_triple.assign(nc * nc * nc, 0);
    snp_name.keep_first(n);
    info.snp_name = std::move(snp_name);
    snp_pos.resize(n);
    name_hash.resize(n);
    // The chips' columns from the lines, 64 lines at a time (their values
    // stay in cache while each column takes its run).
    info.chip_snp_index.resize(n * nc);
    int32_t* const columns = info.chip_snp_index.data();
    for (size_t first = 0; first < n; first += 64) {
      const size_t last = std::min(first + 64, n);
      for (size_t k = 0; k < nc; ++k) {
        int32_t* const column = columns + k * n;
        for (size_t at = first; at < last; ++at) column[at] = chips_out[at * nc + k];
      }
    }
  }
  ChipMapNameSet name_set(n);
  chipmap_say("");
  chipmap_say(" Number of SNP from snp_info file: " + std::to_string(info.nsnp));
  if (too_many) rt::stop_with_lines({"Number of SNPs greater than \"maxsnp\": " + std::to_string(maxsnp)});

  std::array<ChipMapListKind, 4> lists{
      ChipMapListKind{" Read include_snp file ", "  SNP to use in calculations"},
      ChipMapListKind{" Read include_snp_chr_x file ", "  SNP to use in calculations for CHR X"},
      ChipMapListKind{" Read include_snp_chr_y file ", "  SNP to use in calculations for CHR Y"},
      ChipMapListKind{" Read exclude_snp file ", "  SNP to use in calculations"}};
  const std::array<bool, 4> given{info.has_include_snp, info.has_include_snp_chr_x, info.has_include_snp_chr_y,
                                  info.has_exclude_snp};
  const std::array<const std::string*, 4> list_files{&info.include_snp_file, &info.include_snp_chr_x_file,
                                                     &info.include_snp_chr_y_file, &info.exclude_snp_file};
  for (size_t k = 0; k < 4; ++k)
    if (given[k]) read_snp_list_file(lists[k], *list_files[k], info.nsnp);
  for (const std::string& line : first_lines) chipmap_say(line);
  for (size_t k = 0; k < 4; ++k)
    if (lists[k].read)
      for (size_t s = 0; s < n; ++s)
        if (hashing::find_el_char(lists[k].names, info.snp_name[s])) lists[k].marks[s] = 1;

  if (name_set.any_name_repeat(info.snp_name, name_hash) || name_set.any_position_repeat(info.snp_chr, snp_pos)) {
    // The lines again, through the keyed tables, in the order they were read.
    if (info.message_level <= 0) new_tables();
    const int32_t table_size = static_cast<int32_t>(1.7f * static_cast<float>(info.nsnp));
    hashing::align_db(names, std::max(table_size, 1));
    hashing::align_db(positions, std::max(table_size, 1));
    for (size_t s = 0; s < n; ++s) find_duplicate_snps(dup, info.snp_name[s], info.snp_chr[s], snp_pos[s]);
  }
  if (dup.repeated_names > 0) {
    chipmap_say("");
    chipmap_say(" Number of duplicate SNP: " + std::to_string(dup.repeated_names));
    chipmap_write_repeated(names, "snpid", "duplicate_snp", "Duplicate SNP: ", false);
    rt::stop_with_lines({"List of duplicate SNP: \"duplicate_snp\""});
  }
  if (dup.repeated_positions > 0) {
    chipmap_say("");
    chipmap_say(" ***** WARNING *****  Number of duplicate SNP by chr_pos: " +
                std::to_string(dup.repeated_positions));
    chipmap_write_repeated(positions, "chr_pos", "duplicate_snp_chr_pos", "Duplicate SNP chr_pos: ", true);
    chipmap_say(" ***** List of duplicate SNP: \"duplicate_snp_chr_pos\"");
  }

  select_snps_in_use(info, lists[0], lists[3]);

  chipmap_say("");
  chipmap_say(" Chip identification");
  for (int32_t k = 1; k <= info.nchips; ++k)
    chipmap_say("   Chip " + rt::fmt("(I3)", k) + ": " +
                std::string(rt::trim_right(info.chip_name[static_cast<size_t>(k - 1)])));
  chipmap_say(" ");

  chipmap_say("");
  chipmap_say(" Number of SNP by Chip");
  // Per chip: a bit per line that tells whether its value is positive, and
  // the largest value; the pairs are counted over the bits, and the
  // diagonal is each chip's count of positive values.
  const size_t nw = (n + 63) / 64;
  std::vector<int32_t> largest(nc, 0);
  std::vector<uint64_t> on_bits(nc * nw);
  for (size_t k = 0; k < nc; ++k)
    largest[k] = chipmap_positive_bits(info.chip_snp_index.data() + k * n, n, on_bits.data() + k * nw);
  for (size_t j = 0; j < nc; ++j)
    for (size_t k = j; k < nc; ++k) {
      const int32_t shared = chipmap_count_shared(on_bits.data() + j * nw, on_bits.data() + k * nw, nw);
      info.nsnp_shared[j + k * nc] = shared;
      info.nsnp_shared[k + j * nc] = shared;
    }
  std::vector<int32_t> on_chip(nc, 0);
  for (size_t k = 0; k < nc; ++k) on_chip[k] = info.nsnp_shared[k + k * nc];
  std::vector<int32_t> upper(nc * nc, 0);
  for (int32_t j = 1; j <= info.nchips; ++j)
    for (int32_t k = j; k <= info.nchips; ++k) upper[info.at2(j, k)] = info.nsnp_shared[info.at2(j, k)];
  for (int32_t k = 1; k <= info.nchips; ++k) {
    const int32_t nk = on_chip[static_cast<size_t>(k - 1)];
    // Only a value above the count needs the column counted again.
    if (largest[static_cast<size_t>(k - 1)] <= nk) continue;
    int32_t bk = 0;
    for (int32_t s = 1; s <= info.nsnp; ++s) bk += info.chip_index(s, k) > nk ? 1 : 0;
    rt::stop_with_lines({" Chip:  " + std::to_string(k) + " numbers of SNP with index>0 (#snp):  " +
                         std::to_string(nk) + " numbers of snp with index > #snp in chip:  " + std::to_string(bk)});
  }
  for (int32_t k = 1; k <= info.nchips; ++k)
    chipmap_print_row("   Chip " + rt::fmt("(I3)", k) + ": ", upper, info.nchips, k);
  chipmap_say(" ");

  chipmap_count_report(info, lists[0], lists[1], lists[2], lists[3]);

  if (info.has_chr_x) chipmap_sex_marks(info, info.snp_chr_x, lists[1], info.has_include_snp_chr_x, info.chr_x);
  if (info.has_chr_y) chipmap_sex_marks(info, info.snp_chr_y, lists[2], info.has_include_snp_chr_y, info.chr_y);
  build_chip_sharing_tables(info);
}

}  // namespace orvex::genomic
