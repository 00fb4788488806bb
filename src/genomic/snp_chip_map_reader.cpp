// Reading the SNP map with chip columns: header, chip checks, the two passes
// over the SNP lines, duplicate names and positions, and the choice of the
// SNPs in use from the lists, chromosomes and sex chromosomes.
#include <algorithm>
#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "genomic/genomic_options.h"
#include "genomic/grm_checks.h"
#include "genomic/snp_chip_map.h"
#include "hashing/db_hash.h"
#include "model/model_parameters.h"
#include "model/text_words.h"
#include "model/word_list.h"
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

std::string chipmap_padded50(std::string_view s) {
  std::string out(s.substr(0, std::min(s.size(), kChipMapMapWordWidth)));
  out.resize(kChipMapMapWordWidth, ' ');
  return out;
}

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
  size_t k = (!w.empty() && w[0] == '-') ? 1 : 0;
  if (k == w.size() || w.size() > 10) return false;
  for (; k < w.size(); ++k)
    if (w[k] < '0' || w[k] > '9') return false;
  return true;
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

// Whether any SNP name, or any chromosome and position above 0, comes
// twice. The keyed tables above, which count and list the repeats in their
// slot order, are filled only when one does: filling them for every map took
// most of the reader's time (two tables of 14-word records, cleared at 1.7
// times the number of SNPs, and a key of 50 characters per line).
bool chipmap_any_repeat(const snp_map_info& info, const std::vector<int32_t>& pos) {
  const size_t n = info.snp_name.size();
  size_t size = 16;
  while (size < 2 * n) size <<= 1;
  const size_t mask = size - 1;
  std::vector<int32_t> slots(size, 0);
  // The names are padded words: equal names are equal without their blanks.
  for (size_t i = 0; i < n; ++i) {
    const std::string_view key = rt::trim_right(info.snp_name[i]);
    size_t h = std::hash<std::string_view>{}(key)&mask;
    for (; slots[h] != 0; h = (h + 1) & mask)
      if (rt::trim_right(info.snp_name[static_cast<size_t>(slots[h] - 1)]) == key) return true;
    slots[h] = static_cast<int32_t>(i + 1);
  }
  std::fill(slots.begin(), slots.end(), 0);
  for (size_t i = 0; i < n; ++i) {
    if (pos[i] <= 0) continue;
    const uint64_t key = (uint64_t{static_cast<uint32_t>(info.snp_chr[i])} << 32) | static_cast<uint32_t>(pos[i]);
    size_t h = static_cast<size_t>((key * 0x9E3779B97F4A7C15ULL) >> 17) & mask;
    for (; slots[h] != 0; h = (h + 1) & mask) {
      const size_t j = static_cast<size_t>(slots[h] - 1);
      if (info.snp_chr[j] == info.snp_chr[i] && pos[j] == pos[i]) return true;
    }
    slots[h] = static_cast<int32_t>(i + 1);
  }
  return false;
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

void chipmap_check_snp_line(std::string_view map_file, const ChipMapColumns& c, int32_t i, int32_t count,
                            const model::WordList& words) {
  if (count < c.header_words)
    rt::stop_with_lines({"ERROR: map file " + std::string(map_file) + ", SNP line " + std::to_string(i) +
                         " after the header has " + std::to_string(count) + " words; the header has " +
                         std::to_string(c.header_words)});
  const std::string_view chr = words.trimmed(static_cast<size_t>(c.chr - 1));
  if (!chipmap_is_integer_word(chr))
    rt::stop_with_lines({"ERROR: map file " + std::string(map_file) + ", SNP line " + std::to_string(i) +
                         " after the header (SNP " + std::string(words.trimmed(static_cast<size_t>(c.name - 1))) +
                         "): chromosome \"" + std::string(chr) + "\" is not an integer"});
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

  // First pass: count the SNP lines and refuse lines the second pass could
  // not read soundly.
  info.nsnp = 0;
  for (;;) {
    model::read_line_words(kChipMapMapUnit, values, words, count);
    if (count < 0) break;
    chipmap_check_snp_line(file, col, info.nsnp + 1, count, words);
    if (info.nsnp == INT32_MAX) rt::stop_with_lines({"ERROR: map file " + file + " has too many SNP lines"});
    ++info.nsnp;
  }
  chipmap_say("");
  chipmap_say(" Number of SNP from snp_info file: " + std::to_string(info.nsnp));
  const int32_t maxsnp = genomic_options_state().maxsnp;
  if (info.nsnp > maxsnp)
    rt::stop_with_lines({"Number of SNPs greater than \"maxsnp\": " + std::to_string(maxsnp)});

  const size_t n = static_cast<size_t>(info.nsnp);
  const size_t nc = static_cast<size_t>(info.nchips);
  info.nsnp_shared.assign(nc * nc, 0);
  info.snp_in_all_chips.assign(n, 0);
  info.chip_snp_index.assign(n * nc, 0);
  info.snp_in_use.assign(n, 0);
  info.nsnp_pair.assign(nc * nc, 0);
  info.snp_chr.assign(n, 0);
  info.snp_chr_x.assign(n, 0);
  info.snp_chr_y.assign(n, 0);
  info.nsnp_triple.assign(nc * nc * nc, 0);
  info.snp_name.assign(n, std::string());
  std::vector<int32_t> snp_pos(n, 0);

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

  // Second pass.
  rt::rewind_unit(kChipMapMapUnit);
  model::read_line_words(kChipMapMapUnit, values, words, count);
  for (int32_t i = 1;; ++i) {
    model::read_line_words(kChipMapMapUnit, values, words, count);
    if (count < 0) break;
    // The file changed between the passes.
    if (i > info.nsnp) rt::stop_with_lines({"ERROR: map file " + file + " changed while it was read"});
    chipmap_check_snp_line(file, col, i, count, words);
    if (i <= 10 && info.message_level > 0) {
      std::vector<rt::OutItem> items;
      for (int32_t w = 0; w < std::min(count, 20); ++w)
        items.push_back(rt::out_item(words[static_cast<size_t>(w)]));
      chipmap_say(rt::list_directed_string(items));
    }
    const std::string_view name = words[static_cast<size_t>(col.name - 1)];
    for (size_t k = 0; k < 4; ++k)
      if (lists[k].read && hashing::find_el_char(lists[k].names, name))
        lists[k].marks[static_cast<size_t>(i - 1)] = 1;
    const int32_t chr = values[static_cast<size_t>(col.chr - 1)];
    const int32_t pos = values[static_cast<size_t>(col.pos - 1)];
    snp_pos[static_cast<size_t>(i - 1)] = pos;
    info.snp_chr[static_cast<size_t>(i - 1)] = chr;
    info.snp_name[static_cast<size_t>(i - 1)] = chipmap_padded50(name);
    for (int32_t k = 1; k <= info.nchips; ++k)
      info.chip_index(i, k) = values[static_cast<size_t>(col.chip[static_cast<size_t>(k - 1)] - 1)];
    if (i <= 10 && info.message_level > 0) {
      std::vector<rt::OutItem> items;
      for (int32_t k = 1; k <= info.nchips; ++k) items.push_back(rt::out_item(info.chip_index(i, k)));
      chipmap_say(rt::list_directed_string(items));
    }
  }

  if (chipmap_any_repeat(info, snp_pos)) {
    // The lines again, through the keyed tables, in the order they were read.
    if (info.message_level <= 0) new_tables();
    const int32_t table_size = static_cast<int32_t>(1.7f * static_cast<float>(info.nsnp));
    hashing::align_db(names, std::max(table_size, 1));
    hashing::align_db(positions, std::max(table_size, 1));
    for (size_t i = 0; i < n; ++i) find_duplicate_snps(dup, info.snp_name[i], info.snp_chr[i], snp_pos[i]);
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
  for (int32_t j = 1; j <= info.nchips; ++j)
    for (int32_t k = j; k <= info.nchips; ++k) {
      int32_t s = 0;
      for (int32_t i = 1; i <= info.nsnp; ++i)
        s += (info.chip_index(i, j) > 0 && info.chip_index(i, k) > 0) ? 1 : 0;
      info.nsnp_shared[info.at2(j, k)] = s;
      info.nsnp_shared[info.at2(k, j)] = s;
    }
  std::vector<int32_t> upper(nc * nc, 0);
  for (int32_t j = 1; j <= info.nchips; ++j)
    for (int32_t k = j; k <= info.nchips; ++k) upper[info.at2(j, k)] = info.nsnp_shared[info.at2(j, k)];
  for (int32_t k = 1; k <= info.nchips; ++k) {
    int32_t nk = 0, bk = 0;
    for (int32_t i = 1; i <= info.nsnp; ++i) nk += info.chip_index(i, k) > 0 ? 1 : 0;
    for (int32_t i = 1; i <= info.nsnp; ++i) bk += info.chip_index(i, k) > nk ? 1 : 0;
    if (bk > 0)
      rt::stop_with_lines({" Chip:  " + std::to_string(k) +
                           " numbers of SNP with index>0 (#snp):  " + std::to_string(nk) +
                           " numbers of snp with index > #snp in chip:  " + std::to_string(bk)});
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
