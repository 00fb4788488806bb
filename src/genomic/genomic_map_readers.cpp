// The map readers: both read the file twice, once to check and count it and
// once to fill tables of exactly the size needed, and rank the rows by
// chromosome, position and name.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "genomic/genomic_map.h"
#include "genomic/genomic_options.h"
#include "genomic/genotype_store.h"
#include "genomic/grm_files.h"
#include "hashing/sortmat.h"
#include "model/text_words.h"
#include "model/word_list.h"
#include "runtime/text.h"
#include "runtime/units.h"

namespace orvex::genomic {

namespace rt = orvex::runtime;

// One shared object, created at the first call. A reset assigns to it instead of replacing it, so
// references taken earlier stay valid and see the emptied state.
GenomicMapState& genomic_map_state() {
  static GenomicMapState s;
  return s;
}
void reset_genomic_map_state() { genomic_map_state() = GenomicMapState{}; }

namespace {

constexpr int32_t kMapWords = 50;
// A name occupies 52 / 4 = 13 integers in a sort record.
constexpr int32_t kNameInts = static_cast<int32_t>(kMapNameWidth / 4);

// Cuts or pads to exactly kMapNameWidth characters. rank_map copies that many bytes from each
// name, so a shorter string would be read past its end.
std::string padded_name(std::string_view w) {
  std::string s(w.substr(0, std::min(w.size(), kMapNameWidth)));
  s.resize(kMapNameWidth, ' ');
  return s;
}

// Returns only when the unit is open; a failure ends the run, so the readers need no check of
// their own.
void open_map_file(const std::string& file) {
  open_error_stop(file);
  std::string why;
  if (rt::open_unit(kMapUnit, rt::OpenOptions::old_for_reading(file), &why) != 0)
    rt::stop_with_list(open_error_line(file));
}

// Table row k stands for SNP k of the genotype data, so a file with more or fewer lines than SNPs
// cannot be matched and stops the run after the line is printed.
void print_reading_line(const std::string& file, int32_t count, int32_t n_snp) {
  rt::write_fmt(rt::kStdoutUnit, "(/,A,A,A,A,A,I0,A,I0)", map_msg::kReadingMap, "\"", file, "\"", " - ", count,
                map_msg::kSnpsOutOf, n_snp);
  if (count != n_snp) {
    rt::close_unit(kMapUnit);
    rt::stop_with_list(map_msg::kCountDiffers, count, n_snp);
  }
}

// Has to run before rank_map, which replaces the first column with ranks. An empty table prints
// zeros.
void print_min_max(const GenomicMapState& m) {
  int32_t cmin = 0, cmax = 0, smin = 0, smax = 0;
  if (!m.map_table.empty()) {
    cmin = cmax = m.map_table[0][1];
    smin = smax = m.map_table[0][0];
    for (const auto& r : m.map_table) {
      cmin = std::min(cmin, r[1]);
      cmax = std::max(cmax, r[1]);
      smin = std::min(smin, r[0]);
      smax = std::max(smax, r[0]);
    }
  }
  rt::write_fmt(rt::kStdoutUnit, "(/,A,2(I0,1X))", map_msg::kMinMaxChr, cmin, cmax);
  rt::write_fmt(rt::kStdoutUnit, "(A,2(I0,1X))", map_msg::kMinMaxSnp, smin, smax);
}

// Column 1 becomes the rank of each row in the order of (chromosome,
// position, name); the rows themselves stay in genotype order.
void rank_map(GenomicMapState& m, bool with_names) {
  const int64_t n = static_cast<int64_t>(m.map_table.size());
  if (n == 0) return;
  const int32_t w = with_names ? kNameInts : 0;
  // A record holds the row number, chromosome, position, the name's integers and one closing
  // element: 17 integers with names, 4 without.
  const int32_t width = 4 + w;
  std::vector<int32_t> rec(static_cast<size_t>(width) * static_cast<size_t>(n), 0);
  for (int64_t k = 0; k < n; ++k) {
    int32_t* r = rec.data() + k * width;
    // The row number travels with the record through the sort and leads back to the row in
    // genotype order.
    r[0] = static_cast<int32_t>(k + 1);
    r[1] = m.map_table[static_cast<size_t>(k)][1];
    r[2] = m.map_table[static_cast<size_t>(k)][2];
    if (with_names) std::memcpy(r + 3, m.map_names[static_cast<size_t>(k)].data(), kMapNameWidth);
  }
  std::vector<int32_t> keys;
  std::string types = "ii";
  // Key columns count from 1: column 2 is the chromosome, 3 the position, and 4 to 16 the name
  // when present. The row number and the closing element are no keys. types needs one letter per
  // key, hence the w letters appended below.
  for (int32_t j = 2; j <= 3 + w; ++j) keys.push_back(j);
  types.append(static_cast<size_t>(w), 'a');
  hashing::sortmat(rec, width, n, keys, -1, std::nullopt, types);
  for (int64_t r = 0; r < n; ++r) {
    int32_t* p = rec.data() + r * width;
    p[width - 1] = static_cast<int32_t>(r + 1);
    // If row 3 is sorted to the front, p[0] is 3 and map_table[2][0] becomes 1.
    m.map_table[static_cast<size_t>(p[0] - 1)][0] = static_cast<int32_t>(r + 1);
  }
}

}  // namespace

// Finds the columns by their header names, checks all data lines in a first pass, and fills the
// table in a second. An earlier map is replaced only after the first pass has succeeded. The two
// options set here apply to every map with a header: it has names and is ranked.
void read_map_file() {
  GenomicOptions& o = genomic_options_state();
  o.map_has_snp_names = true;
  o.sort_map = true;
  const std::string file(rt::trim_right(o.map_file));
  const int32_t n_snp = genomic_genotype_store().n_snp;
  open_map_file(file);
  std::vector<int32_t> values(kMapWords, 0);
  model::WordList words(kMapWords, kMapNameWidth);
  int32_t count = 0;
  model::read_line_words(kMapUnit, values, words, count);
  // Columns count from 1 and 0 means not found. Header words are compared in upper case, and when
  // two of them match the same column kind, the later one is used.
  int32_t name_col = 0, pos_col = 0, chr_col = 0;
  for (int32_t k = 1; k <= count; ++k) {
    const std::string u = rt::to_upper(words.trimmed(static_cast<size_t>(k - 1)));
    if (u == "SNPID" || u == "SNP_ID" || u == "NAME") name_col = k;
    if (u == "POS" || u == "BPPOS" || u == "LOCATION" || u == "POSITION") pos_col = k;
    if (u == "CHR" || u == "CHROMOSOME") chr_col = k;
  }
  // A negative count means that no header line could be read.
  if (count < 0 || name_col == 0 || pos_col == 0 || chr_col == 0) {
    rt::close_unit(kMapUnit);
    rt::stop_with_list(map_msg::kColumnNotFound);
  }
  if (o.msg > 0) {
    rt::write_list(rt::kStdoutUnit, "Columns");
    rt::write_list(rt::kStdoutUnit, " SNP_ID ", name_col);
    rt::write_list(rt::kStdoutUnit, " CHR ", chr_col);
    rt::write_list(rt::kStdoutUnit, " POS ", pos_col);
  }
  // The rightmost column needed: with the name in 1, the chromosome in 3 and the position in 5,
  // each data line must have at least 5 words. Further words are ignored.
  const int32_t need = std::max({name_col, pos_col, chr_col});
  int32_t lines = 0;
  for (;;) {
    model::read_line_words(kMapUnit, values, words, count);
    if (count < 0) break;
    // Counted before the checks, so an error names the data line it occurred on, the header not
    // included.
    ++lines;
    // A short line would take its chromosome or position over from the
    // line before: the map would silently describe the wrong SNP.
    if (count < need) {
      rt::close_unit(kMapUnit);
      rt::stop_with_list(map_msg::kShortLine, lines);
    }
    const int32_t chr = values[static_cast<size_t>(chr_col - 1)];
    if (chr == 0) {
      rt::close_unit(kMapUnit);
      rt::stop_with_list(map_msg::kChrZero);
    }
    // The test uses the word's text because a decimal point cannot be seen in the integer value.
    const std::string_view pos = words.trimmed(static_cast<size_t>(pos_col - 1));
    if (pos.find('.') != std::string_view::npos) {
      rt::close_unit(kMapUnit);
      rt::write_list(rt::kStdoutUnit, map_msg::kPosReal);
      rt::stop_with_list(lines, chr, pos);
    }
  }
  // Stops when the counts differ, so from here on lines equals the number of SNPs.
  print_reading_line(file, lines, n_snp);
  rt::rewind_unit(kMapUnit);
  model::read_line_words(kMapUnit, values, words, count);
  GenomicMapState& m = genomic_map_state();
  m = GenomicMapState{};
  m.present = true;
  m.map_table.assign(static_cast<size_t>(lines), {0, 0, 0});
  m.map_names.assign(static_cast<size_t>(lines), std::string(kMapNameWidth, ' '));
  for (int32_t k = 1; k <= lines; ++k) {
    model::read_line_words(kMapUnit, values, words, count);
    // The file changed between the passes.
    if (count < need) {
      rt::close_unit(kMapUnit);
      rt::stop_with_list(map_msg::kShortLine, k);
    }
    const int32_t chr = values[static_cast<size_t>(chr_col - 1)];
    const int32_t pos = values[static_cast<size_t>(pos_col - 1)];
    const std::string name = padded_name(words.trimmed(static_cast<size_t>(name_col - 1)));
    if (k <= 20 && o.msg > 0) rt::write_fmt(rt::kStdoutUnit, "(3(I10,1X),A)", k, chr, pos, name);
    // The row number only fills the first column until rank_map puts the rank there.
    m.map_table[static_cast<size_t>(k - 1)] = {k, chr, pos};
    m.map_names[static_cast<size_t>(k - 1)] = name;
  }
  rt::close_unit(kMapUnit);
  print_min_max(m);
  rank_map(m, true);
}

// Reads a file without a header, in the fixed order SNP index, chromosome, position and, if the
// options say so, name. Unlike read_map_file it takes the options for names and sorting as they
// are set.
void read_chrinfo() {
  const GenomicOptions& o = genomic_options_state();
  const std::string file(rt::trim_right(o.map_file));
  const int32_t n_snp = genomic_genotype_store().n_snp;
  const bool names = o.map_has_snp_names;
  open_map_file(file);
  int32_t lines = 0, last_index = 0;
  for (;;) {
    int32_t index = 0, chr = 0;
    std::string pos;
    // This pass takes the position as text, so that one with a decimal point can be reported with
    // its SNP; the second pass reads it as an integer.
    if (rt::read_list(kMapUnit, index, chr, rt::in_ref_text(pos, kMapNameWidth)) != 0) break;
    ++lines;
    // Kept for the message below, which shows the last index read, not the number of lines.
    last_index = index;
    if (index == 0) {
      rt::close_unit(kMapUnit);
      rt::stop_with_list(map_msg::kSnpIndexZero);
    }
    if (chr == 0) {
      rt::close_unit(kMapUnit);
      rt::stop_with_list(map_msg::kChrZero);
    }
    if (pos.find('.') != std::string::npos) {
      rt::close_unit(kMapUnit);
      rt::write_list(rt::kStdoutUnit, map_msg::kPosReal);
      rt::stop_with_list(index, chr, rt::trim_right(pos));
    }
  }
  rt::write_fmt(rt::kStdoutUnit, "(/,A,A,A,A,A,I0,A,I0)", map_msg::kReadingMap, "\"", file, "\"", " - ", lines,
                map_msg::kSnpsOutOf, n_snp);
  // Has to hold before the tables are sized and filled, since row k is taken to be SNP k.
  if (lines != n_snp) {
    rt::close_unit(kMapUnit);
    rt::stop_with_list(map_msg::kCountDiffers, last_index, n_snp);
  }
  rt::rewind_unit(kMapUnit);
  GenomicMapState& m = genomic_map_state();
  m = GenomicMapState{};
  m.present = true;
  m.map_table.assign(static_cast<size_t>(lines), {0, 0, 0});
  if (names) m.map_names.assign(static_cast<size_t>(lines), std::string(kMapNameWidth, ' '));
  int32_t k = 0;
  while (k < lines) {
    int32_t index = 0, chr = 0, pos = 0;
    std::string name;
    const int st = names ? rt::read_list(kMapUnit, index, chr, pos, rt::in_ref_text(name, kMapNameWidth))
                         : rt::read_list(kMapUnit, index, chr, pos);
    if (st != 0) break;
    ++k;
    if (k <= 20 && o.msg > 0) rt::write_list(rt::kStdoutUnit, index, chr, pos);
    if (index > n_snp) {
      rt::close_unit(kMapUnit);
      rt::stop_with_list(map_msg::kIdTooLarge, index, n_snp);
    }
    // Rows are stored in file order; the index is only kept as a value and does not choose the
    // row.
    m.map_table[static_cast<size_t>(k - 1)] = {index, chr, pos};
    if (names) m.map_names[static_cast<size_t>(k - 1)] = padded_name(rt::trim_right(name));
  }
  rt::close_unit(kMapUnit);
  // A record whose position is not an integer ends the second pass early:
  // the rows left would describe no SNP.
  if (k != lines) rt::stop_with_list(map_msg::kCountDiffers, k, n_snp);
  print_min_max(m);
  // Without sorting, the first column keeps the SNP index as read; with it, the rank takes its
  // place.
  if (o.sort_map) rank_map(m, names);
}

// Without a requested map nothing is read and the state stays as it was. The choice of reader
// follows the header option, not the content of the file.
void read_genomic_map() {
  const GenomicOptions& o = genomic_options_state();
  if (!o.use_map) return;
  if (o.map_has_header) read_map_file();
  else read_chrinfo();
}

}  // namespace orvex::genomic
