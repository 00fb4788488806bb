// The clean copies of the quality control's inputs. The genotype lines are
// written from the genotype matrix after the checks (blanked SNPs left out,
// imputed values kept), with each line's identifier field copied whole from
// the input; the other copies keep whole lines and whole words.
#include "genomic/genomic_clean_files.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "genomic/genomic_map.h"
#include "genomic/genomic_options.h"
#include "genomic/genomic_qc.h"
#include "genomic/genomic_setup.h"
#include "genomic/genotype_store.h"
#include "genomic/grm_files.h"
#include "genomic/packed_genotype_text.h"
#include "genomic/snp_file_checks.h"
#include "runtime/big_alloc.h"
#include "runtime/format.h"
#include "runtime/lanes.h"
#include "runtime/line_reader.h"
#include "runtime/text.h"
#include "runtime/threads.h"
#include "runtime/units.h"

namespace orvex::genomic {

namespace rt = orvex::runtime;

namespace {

// The note that a file goes on after the `used` lines its copy needs.
void note_extra_lines(const std::string& name, bool more, int64_t used) {
  if (more) rt::write_list(rt::kStdoutUnit, clean_msg::kExtraLines, rt::quoted(name), static_cast<int32_t>(used));
}

// The lines of one input of a clean copy. The genotype and cross-reference
// files are still open on the set-up's units, so the file is read directly.
class CleanInput {
 public:
  explicit CleanInput(std::string name) : name_(std::move(name)) {
    open_error_stop(name_);
    if (in_.open(rt::plain_file_bytes(name_)) != 0) rt::stop_with_lines({std::string(qc_msg::kCannotRead) + name_});
  }
  const std::string& name() const { return name_; }

  // The next line; false at the end of the file, a stop on a read error.
  bool next(std::string_view& line) {
    if (in_.next(line)) return true;
    if (in_.failed()) rt::stop_with_lines({std::string(qc_msg::kCannotRead) + name_});
    return false;
  }
  // The next line as the map readers see it: a line whose first non-blank is
  // "#" is skipped, and a later "#" cuts the line there.
  bool next_data(std::string_view& text) {
    for (;;) {
      std::string_view line;
      if (!next(line)) return false;
      const size_t first = line.find_first_not_of(' ');
      text = first == std::string_view::npos ? std::string_view() : line.substr(first);
      const size_t hash = text.find('#');
      if (hash == 0) continue;
      if (hash != std::string_view::npos) text = text.substr(0, hash);
      return true;
    }
  }
  // Stops when the file ended before line `needed` of its kind.
  [[noreturn]] void stop_short(int64_t read, int64_t needed) const {
    rt::stop_with_list(clean_msg::kShortInput, rt::quoted(name_), static_cast<int32_t>(read),
                       static_cast<int32_t>(needed));
  }
  // One note when more data follows the last line needed.
  void note_extra(bool more, int64_t used) const { note_extra_lines(name_, more, used); }

 private:
  std::string name_;
  rt::LineReader in_;
};

// The words of a map line (only the blank separates them), each after one blank.
void append_clean_words(std::string& out, std::string_view text, size_t first_word) {
  const std::vector<std::string_view> words = rt::split_words(text, false, false);
  for (size_t k = first_word; k < words.size(); ++k) {
    out.push_back(' ');
    out.append(words[k]);
  }
}

std::string clean_name(std::string_view file) {
  return std::string(rt::trim_right(file)) + std::string(kCleanSuffix);
}

// Genotypes of a block above which its digits are made on the team, and
// the SNPs one thread takes at a time with animals in rows.
constexpr int64_t kCleanTeamValues = int64_t{1} << 20;
constexpr int64_t kCleanSnpRun = 512;

// The I1 edit of a genotype truncated toward zero to a 1-byte integer: a
// digit for 0..9 (and for values above -1, which truncate to 0), else an
// asterisk. Written without branches so that the loops over SNPs vectorise.
inline char clean_i1(double x) {
  const bool digit = x >= 0.0 && x < 10.0;
  const bool zero = x > -1.0 && x < 0.0;
  const int v = static_cast<int>(digit ? x : 0.0);
  return digit ? static_cast<char>('0' + v) : zero ? '0' : '*';
}

// The I1 edits of n genotypes at x into out, eight at a time where all
// eight are digits.
void clean_i1_run(const double* x, int64_t n, char* out) {
  int64_t j = 0;
  for (; j + 8 <= n; j += 8)
    if (!rt::lanes::digits_of_eight(x + j, out + j))
      for (int64_t i = j; i < j + 8; ++i) out[i] = clean_i1(x[i]);
  for (; j < n; ++j) out[j] = clean_i1(x[j]);
}

// The identifier field of a genotype line: its first `width` characters,
// blank-padded when the line is shorter.
void append_id_field(std::vector<char>& out, std::string_view line, size_t width) {
  const size_t have = std::min(width, line.size());
  out.insert(out.end(), line.begin(), line.begin() + static_cast<std::ptrdiff_t>(have));
  out.insert(out.end(), width - have, ' ');
}

// The identifier fields of the genotype file's first n lines, `width`
// characters each, and whether a line follows the n-th.
struct IdFields {
  std::vector<char> bytes;
  size_t width = 0;
  bool more = false;
};

// The file's layout (first-marker column and real width) from its first
// line, when the reading did not record it.
void layout_from_line(std::string_view line, int32_t maxsnp, int32_t& column, int32_t& width) {
  if (column > 0) return;
  const SnpLineShape shape = measure_snp_line(line, std::max(maxsnp, static_cast<int32_t>(line.size())));
  column = std::max(shape.column, 1);
  width = shape.width;
}

// Lines fetched by one positioned read each, on a team above this.
constexpr int64_t kIdTeamLines = 2048;

// The identifier fields when every line of the file has the first line's
// length L (its line end included): only the fields and the line ends
// before them are read, one positioned read a line, instead of the whole
// file. The shape is taken when the file holds at least n L bytes, every
// fetched field is free of line feeds, a line feed ends each of the first n
// lines where L says, and a line is shorter than two lines of `need`
// characters (the identifier field and the genotypes the store holds): the
// reading stored n lines of at least `need` characters each, so no other
// line end can hide between the ones checked. False, with nothing decided,
// for any other file (the line reader then reads it whole).
bool regular_id_fields(const rt::ByteSource& src, int64_t n, int64_t values, bool reals, int32_t maxsnp,
                       int32_t& column, int32_t& width, int team, IdFields& ids) {
  const int64_t size = src.size();
  if (size <= 0 || n <= 0) return false;
  // The first line: a few growing reads until its line feed.
  std::vector<char> head;
  int64_t nl = -1;
  for (int64_t want = std::min<int64_t>(size, int64_t{1} << 16); nl < 0; want = std::min(size, want * 4)) {
    const int64_t have = static_cast<int64_t>(head.size());
    head.resize(static_cast<size_t>(want));
    if (src.read_at(have, head.data() + have, want - have) != want - have) return false;
    const void* at = std::memchr(head.data() + have, '\n', static_cast<size_t>(want - have));
    if (at != nullptr) nl = static_cast<const char*>(at) - head.data();
    else if (want == size) return false;
  }
  std::string_view first(head.data(), static_cast<size_t>(nl));
  if (!first.empty() && first.back() == '\r') first.remove_suffix(1);
  int32_t c = column, w = width;
  layout_from_line(first, maxsnp, c, w);
  const int64_t field = c - 1;
  const int64_t line_bytes = nl + 1;
  const int64_t need = field + values * (reals ? std::max(w, 1) : 1);
  // The field lies before a carriage return the line may end with.
  if (field > line_bytes - 2 || need > line_bytes - 1 || line_bytes >= 2 * need + 2) return false;
  if (size / line_bytes < n) return false;
  char last = 0;
  if (src.read_at(n * line_bytes - 1, &last, 1) != 1 || last != '\n') return false;
  ids.width = static_cast<size_t>(field);
  ids.bytes.resize(static_cast<size_t>(n * field));
  if (field > 0) std::memcpy(ids.bytes.data(), head.data(), static_cast<size_t>(field));
  int bad = 0;
  const int lines_team = n >= kIdTeamLines ? std::max(team, 1) : 1;
#pragma omp parallel num_threads(lines_team) reduction(| : bad)
  {
#pragma omp master
    rt::note_team("clean genotype identifiers");
    // Each line's field with the line feed before it.
    std::vector<char> buf(static_cast<size_t>(field + 1));
#pragma omp for schedule(static)
    for (int64_t k = 1; k < n; ++k) {
      if (bad != 0) continue;
      if (src.read_at(k * line_bytes - 1, buf.data(), field + 1) != field + 1 || buf[0] != '\n' ||
          std::memchr(buf.data() + 1, '\n', static_cast<size_t>(field)) != nullptr) {
        bad = 1;
        continue;
      }
      if (field > 0) std::memcpy(ids.bytes.data() + k * field, buf.data() + 1, static_cast<size_t>(field));
    }
  }
  if (bad != 0) {
    ids = IdFields{};
    return false;
  }
  column = c;
  width = w;
  ids.more = size > n * line_bytes;
  return true;
}

}  // namespace

void write_clean_map_file(std::span<const int8_t> snpflag) {
  const GenomicOptions& o = genomic_options_state();
  CleanInput in{std::string(rt::trim_right(o.map_file))};
  const int64_t n = static_cast<int64_t>(snpflag.size());
  QcReportFile out(clean_name(o.map_file), -1);
  std::string text;
  std::string_view line;
  if (!in.next_data(line)) in.stop_short(0, n + 1);
  append_clean_words(text, line, 0);
  text.push_back('\n');
  for (int64_t i = 0; i < n; ++i) {
    if (!in.next_data(line)) in.stop_short(i, n);
    if (snpflag[static_cast<size_t>(i)] != 0) continue;
    append_clean_words(text, line, 0);
    text.push_back('\n');
    out.spill(text);
  }
  out.lines(text);
  in.note_extra(in.next_data(line), n);
  out.close();
}

void write_clean_chrinfo_file(std::span<const int8_t> snpflag) {
  const GenomicOptions& o = genomic_options_state();
  const auto& table = genomic_map_state().map_table;
  const int64_t n = static_cast<int64_t>(snpflag.size());
  // order(rank) = SNP; a first column that is no ranking of 1..n gives no
  // numbering at all.
  std::vector<int64_t> order(static_cast<size_t>(n), -1);
  bool ranked = static_cast<int64_t>(table.size()) == n;
  for (int64_t u = 0; ranked && u < n; ++u) {
    const int64_t r = table[static_cast<size_t>(u)][0];
    if (r < 1 || r > n || order[static_cast<size_t>(r - 1)] >= 0) ranked = false;
    else order[static_cast<size_t>(r - 1)] = u;
  }
  if (!ranked) rt::stop_with_list(clean_msg::kNoMapRanks, rt::quoted(o.map_file));
  std::vector<int32_t> new_index(static_cast<size_t>(n), 0);
  int32_t counter = 0;
  for (int64_t r = 0; r < n; ++r) {
    const int64_t u = order[static_cast<size_t>(r)];
    if (snpflag[static_cast<size_t>(u)] == 0) new_index[static_cast<size_t>(u)] = ++counter;
  }

  CleanInput in{std::string(rt::trim_right(o.map_file))};
  QcReportFile out(clean_name(o.map_file), -1);
  std::string text;
  std::string_view line;
  for (int64_t i = 0; i < n; ++i) {
    if (!in.next_data(line)) in.stop_short(i, n);
    if (snpflag[static_cast<size_t>(i)] != 0) continue;
    text += rt::fmt("(I0)", new_index[static_cast<size_t>(i)]);
    append_clean_words(text, line, 1);
    text.push_back('\n');
    out.spill(text);
  }
  out.lines(text);
  in.note_extra(in.next_data(line), n);
  out.close();
}

void write_clean_extra_info_file(std::span<const int32_t> animal_flag) {
  const GenomicOptions& o = genomic_options_state();
  CleanInput in{std::string(rt::trim_right(o.extra_info_pca_file))};
  const int64_t n = static_cast<int64_t>(animal_flag.size());
  QcReportFile out(clean_name(o.extra_info_pca_file), -1);
  std::string text;
  std::string_view line;
  for (int64_t k = 0; k < n; ++k) {
    if (!in.next(line)) in.stop_short(k, n);
    if (animal_flag[static_cast<size_t>(k)] != 0) continue;
    text.append(rt::trim_right(line));
    text.push_back('\n');
    out.spill(text);
  }
  out.lines(text);
  in.note_extra(in.next(line), n);
  out.close();
}

void write_clean_genotype_files(std::span<const int8_t> snpflag) {
  const GenomicOptions& o = genomic_options_state();
  const GenotypeStore& gs = genomic_genotype_store();
  const GenotypeMatrixView g = genomic_genotype_view();
  const int64_t n_snp = g.n_snp();
  const int64_t n_anim = g.n_anim();
  if (static_cast<int64_t>(snpflag.size()) != n_snp)
    rt::stop_with_list(clean_msg::kFlagCount, static_cast<int64_t>(snpflag.size()), n_snp);
  const std::span<const int32_t> flags(gs.GenFlag.data(), static_cast<size_t>(n_anim));
  const std::string snp_file(rt::trim_right(o.snp_file));
  if (o.plink_text_input || o.plink_binary_input) rt::stop_with_list(clean_msg::kPlinkInput, rt::quoted(snp_file));
  const std::string snps_removed = snp_file + std::string(kSnpsRemovedSuffix);
  const std::string clean = snp_file + std::string(kCleanSuffix);
  const std::string animals_removed = snp_file + std::string(kAnimalsRemovedSuffix);
  const std::string clean_xref = clean + std::string(kXrefSuffix);

  std::vector<int64_t> in_use;
  {
    QcReportFile out(snps_removed, kCleanSnpUnit);
    for (int64_t i = 0; i < n_snp; ++i) {
      const int32_t code = snpflag[static_cast<size_t>(i)];
      if (code == 0) in_use.push_back(i);
      else out.list(static_cast<int32_t>(i + 1), snp_flag_label(code));
    }
    out.close();
  }

  const GenomicSetupState& s = genomic_setup_state();
  const bool reals = gs.real_genotypes;
  int32_t column = s.snp_first_column;
  int32_t width = s.snp_real_width;
  const int team = rt::caller_team();
  // The identifier fields first: of a file of equal lines by a positioned
  // read each, else through the line reader over the whole file.
  IdFields ids;
  {
    open_error_stop(snp_file);
    const std::unique_ptr<rt::ByteSource> src = rt::plain_file_bytes(snp_file);
    if (src == nullptr || !regular_id_fields(*src, n_anim, n_snp, reals, o.maxsnp, column, width, team, ids)) {
      CleanInput snps(snp_file);
      std::string_view line;
      for (int64_t k = 0; k < n_anim; ++k) {
        if (!snps.next(line)) snps.stop_short(k, n_anim);
        // Not recorded by a reading: the first line shows the layout.
        if (k == 0) layout_from_line(line, o.maxsnp, column, width);
        append_id_field(ids.bytes, line, static_cast<size_t>(std::max(column, 1) - 1));
      }
      ids.width = static_cast<size_t>(std::max(column, 1) - 1);
      ids.more = snps.next(line);
    }
  }
  // Whole-number genotypes as the two-bit copy spells them, when it does.
  const ParentagePack* packed = reals ? nullptr : exact_packed_copy();

  QcReportFile out(clean, kCleanSnpUnit);
  QcReportFile removed(animals_removed, kCleanAnimalUnit);
  const size_t use = in_use.size();
  std::vector<rt::OutItem> values(reals ? use : 0);
  const std::string real_format = "(*(F" + std::to_string(std::max(width, 1)) + ".2))";
  std::string text;
  int64_t removed_count = 0;
  // Lines are gathered in blocks of up to 8 MB. The kept genotypes of a
  // block become digits on the caller's team, each line (SNPs in rows or
  // the two-bit copy) or each run of SNPs (animals in rows, where one SNP's
  // genotypes of the block lie together) written by one thread, so the
  // bytes do not follow the team; the block then goes to the file in one
  // write.
  const int64_t line_room = static_cast<int64_t>(use + ids.width) + 1;
  const int64_t block = reals ? 1 : std::clamp<int64_t>((int64_t{8} << 20) / line_room, 1, 256);
  std::vector<size_t> at;
  std::vector<int64_t> who;
  // The lines of a block of whole-number genotypes, each byte written once.
  rt::UnsetVector<char> lines;
  // The SNPs in use as runs of neighbours (first SNP, length), and as bits
  // for the two-bit copy.
  std::vector<std::pair<int64_t, int64_t>> kept_runs;
  for (const int64_t i : in_use) {
    if (!kept_runs.empty() && kept_runs.back().first + kept_runs.back().second == i) ++kept_runs.back().second;
    else kept_runs.emplace_back(i, 1);
  }
  const std::vector<uint64_t> kept_bits = packed != nullptr ? snp_bits(in_use, n_snp) : std::vector<uint64_t>{};
  for (int64_t k0 = 0; k0 < n_anim; k0 += block) {
    const int64_t k1 = std::min(n_anim, k0 + block);
    at.clear();
    who.clear();
    for (int64_t k = k0; k < k1; ++k) {
      const int32_t flag = flags[static_cast<size_t>(k)];
      if (flag != 0) {
        ++removed_count;
        if (o.lorigID) {
          removed.fmt("(A,2I10,1X,A,1X,A)", clean_msg::kAnimalRemoved, static_cast<int32_t>(k + 1),
                      qc_pedigree_code(k), qc_original_id(k), animal_flag_label(flag));
        } else {
          removed.fmt("(A,2I10,1X,A)", clean_msg::kAnimalRemoved, static_cast<int32_t>(k + 1), qc_pedigree_code(k),
                      animal_flag_label(flag));
        }
        continue;
      }
      if (reals) {
        text.append(ids.bytes.data() + static_cast<size_t>(k) * ids.width, ids.width);
        for (size_t j = 0; j < use; ++j) values[j] = rt::out_item(g(in_use[j], k));
        if (use > 0) rt::format_append(text, rt::cached_format(real_format), values);
        text.push_back('\n');
        out.spill(text);
      } else {
        who.push_back(k);
      }
    }
    if (reals) continue;
    // Each kept line of the block: its identifier field, room for its
    // digits, its line end.
    const int64_t nb = static_cast<int64_t>(who.size());
    if (static_cast<int64_t>(lines.size()) < nb * line_room) lines.resize(static_cast<size_t>(nb * line_room));
    char* p = lines.data();
    for (int64_t b = 0; b < nb; ++b) {
      char* line = p + b * line_room;
      if (ids.width > 0)
        std::memcpy(line, ids.bytes.data() + static_cast<size_t>(who[static_cast<size_t>(b)]) * ids.width,
                    ids.width);
      line[line_room - 1] = '\n';
      at.push_back(static_cast<size_t>(b * line_room) + ids.width);
    }
    const rt::MatrixRef<double> m = g.m;
    const int64_t nu = static_cast<int64_t>(use);
    // Small blocks are not worth waking a team for.
    const int block_team = nb * nu >= kCleanTeamValues ? team : 1;
    if (nb > 0 && packed != nullptr) {
      const ParentageWords& w = packed->words;
#pragma omp parallel num_threads(block_team)
      {
#pragma omp master
        rt::note_team("clean genotype lines");
#pragma omp for schedule(dynamic, 1)
        for (int64_t b = 0; b < nb; ++b)
          packed_kept_digits(w.column(who[static_cast<size_t>(b)]), n_snp, kept_bits,
                             p + at[static_cast<size_t>(b)]);
      }
    } else if (nb > 0 && g.snp_rows) {
#pragma omp parallel num_threads(block_team)
      {
#pragma omp master
        rt::note_team("clean genotype lines");
#pragma omp for schedule(dynamic, 1)
        for (int64_t b = 0; b < nb; ++b) {
          const double* col = m.data + who[static_cast<size_t>(b)] * m.col_stride;
          char* to = p + at[static_cast<size_t>(b)];
          if (m.row_stride == 1) {
            for (const auto& run : kept_runs) {
              clean_i1_run(col + run.first, run.second, to);
              to += run.second;
            }
          } else {
            for (int64_t j = 0; j < nu; ++j) to[j] = clean_i1(col[in_use[static_cast<size_t>(j)] * m.row_stride]);
          }
        }
      }
    } else if (nb > 0) {
      // The SNPs lie far apart in memory: the genotypes of the block at a
      // SNP a few ahead are asked for early, since no prefetcher crosses
      // the page between them.
      constexpr int64_t kAhead = 6;
      const int64_t first = who.front() * m.row_stride;
      const int64_t span_bytes =
          ((who.back() - who.front()) * m.row_stride + 1) * static_cast<int64_t>(sizeof(double));
      const int64_t runs = (nu + kCleanSnpRun - 1) / kCleanSnpRun;
#pragma omp parallel num_threads(block_team)
      {
#pragma omp master
        rt::note_team("clean genotype lines");
#pragma omp for schedule(dynamic, 1)
        for (int64_t r = 0; r < runs; ++r) {
          const int64_t j0 = r * kCleanSnpRun, j1 = std::min(nu, j0 + kCleanSnpRun);
          for (int64_t j = j0; j < j1; ++j) {
            // Eight SNPs at a time ask for the next eight.
            const bool tile = m.row_stride == 1 && (j - j0) % 8 == 0 && j + 8 <= j1;
            for (int64_t a = tile ? kAhead + 2 : kAhead; a < (tile ? kAhead + 10 : kAhead + 1) && j + a < j1; ++a) {
              const char* ahead =
                  reinterpret_cast<const char*>(m.data + in_use[static_cast<size_t>(j + a)] * m.col_stride + first);
              for (int64_t byte = 0; byte < span_bytes; byte += 64) __builtin_prefetch(ahead + byte);
            }
            const double* snp = m.data + in_use[static_cast<size_t>(j)] * m.col_stride;
            int64_t b = 0;
            if (tile) {
              // Eight SNPs of eight animals side by side in the store: eight
              // eight-digit steps, turned so that each line takes its eight
              // digits at once; then the next eight SNPs.
              const double* eight[8];
              for (int64_t t = 0; t < 8; ++t) eight[t] = m.data + in_use[static_cast<size_t>(j + t)] * m.col_stride;
              uint64_t by_snp[8], by_line[8];
              for (; b + 8 <= nb; b += 8) {
                const int64_t k = who[static_cast<size_t>(b)];
                if (who[static_cast<size_t>(b + 7)] != k + 7) break;
                bool digits = true;
                for (int64_t t = 0; t < 8 && digits; ++t)
                  digits = rt::lanes::digits_of_eight(eight[t] + k, reinterpret_cast<char*>(by_snp + t));
                if (!digits) {
                  for (int64_t t = 0; t < 8; ++t)
                    clean_i1_run(eight[t] + k, 8, reinterpret_cast<char*>(by_snp + t));
                }
                rt::lanes::transpose_eight_bytes(by_snp, by_line);
                for (int64_t i = 0; i < 8; ++i)
                  std::memcpy(p + at[static_cast<size_t>(b + i)] + static_cast<size_t>(j), by_line + i, 8);
              }
              if (b < nb) {
                // The animals left (not eight side by side) SNP by SNP.
                for (int64_t t = 0; t < 8; ++t)
                  for (int64_t r = b; r < nb; ++r)
                    p[at[static_cast<size_t>(r)] + static_cast<size_t>(j + t)] =
                        clean_i1(eight[t][who[static_cast<size_t>(r)]]);
              }
              j += 7;
              continue;
            }
            for (; b < nb; ++b)
              p[at[static_cast<size_t>(b)] + static_cast<size_t>(j)] =
                  clean_i1(snp[who[static_cast<size_t>(b)] * m.row_stride]);
          }
        }
      }
    }
    if (nb > 0) out.lines(std::string_view(p, static_cast<size_t>(nb * line_room)));
  }
  out.lines(text);
  text.clear();
  note_extra_lines(snp_file, ids.more, n_anim);
  out.close();
  removed.close();

  CleanInput xref{std::string(rt::trim_right(o.xref_file))};
  std::string_view line;
  QcReportFile xout(clean_xref, kCleanAnimalUnit);
  for (int64_t k = 0; k < n_anim; ++k) {
    if (!xref.next(line)) xref.stop_short(k, n_anim);
    const std::vector<std::string_view> words = rt::split_words(line, true, true);
    int32_t code = 0;
    if (words.size() < 2 || rt::list_read_str(words[0], code) != rt::kIostatOk)
      rt::stop_with_list(clean_msg::kBadXrefLine, rt::quoted(xref.name()), static_cast<int32_t>(k + 1));
    if (flags[static_cast<size_t>(k)] != 0) continue;
    xout.list(qc_pedigree_code(k), words[1]);
  }
  xref.note_extra(xref.next(line), n_anim);
  xout.close();

  if (removed_count > 0) {
    rt::write_fmt(rt::kStdoutUnit, "(/,A,I0)", clean_msg::kAnimalsExcluded, removed_count);
    rt::write_fmt(rt::kStdoutUnit, "(/,A)", clean_msg::kSameNumber);
    rt::write_fmt(rt::kStdoutUnit, "(A)", clean_msg::kSameBut);
    rt::write_line(rt::kStdoutUnit, "");
    rt::write_fmt(rt::kStdoutUnit, "(A)", clean_msg::kDiagonals);
    rt::write_fmt(rt::kStdoutUnit, "(A)", clean_msg::kOffDiagonals);
    rt::write_fmt(rt::kStdoutUnit, "(/,3A)", clean_msg::kAnimalsList, animals_removed, "\"");
  }
  rt::write_fmt(rt::kStdoutUnit, "(/,3A)", clean_msg::kSnpsList, snps_removed, "\"");
  rt::write_fmt(rt::kStdoutUnit, "(/,3A)", clean_msg::kCleanCreated, clean, "\"");
  rt::write_fmt(rt::kStdoutUnit, "(/,3A)", clean_msg::kXrefCreated, clean_xref, "\"");
}

void qc_write_clean_files(std::span<const int8_t> snpflag) {
  const GenomicOptions& o = genomic_options_state();
  if (o.use_map) {
    if (o.map_has_header) write_clean_map_file(snpflag);
    else write_clean_chrinfo_file(snpflag);
  }
  write_clean_genotype_files(snpflag);
  if (o.extra_info_pca) {
    const GenotypeStore& gs = genomic_genotype_store();
    const size_t n = static_cast<size_t>(std::max(gs.n_genotyped, 0));
    write_clean_extra_info_file(std::span<const int32_t>(gs.GenFlag.data(), std::min(n, gs.GenFlag.size())));
  }
}

}  // namespace orvex::genomic
