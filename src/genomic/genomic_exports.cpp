// Exports of the genotypes of the genomic library to PLINK, CERVUS, GENSEL,
// hsphase and space-delimited text. A whole-number store with an exact packed
// copy is spelled from the copy's 2-bit codes, a packed byte at a time, into
// large blocks written as they are. Otherwise lines are built per animal from
// one contiguous row of reals: the codes 0, 1, 2 and 5 take a short path, any
// other stored value goes through the run-time formats.
#include "genomic/genomic_exports.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <numeric>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "genomic/export_packed_text.h"
#include "genomic/genomic_map.h"
#include "genomic/genomic_options.h"
#include "genomic/genomic_pedigree.h"
#include "genomic/genomic_qc.h"
#include "genomic/genotype_store.h"
#include "genomic/parentage_checks.h"
#include "runtime/format.h"
#include "runtime/stop.h"
#include "runtime/text.h"
#include "runtime/units.h"

namespace orvex::genomic {

namespace rt = orvex::runtime;

namespace {

// A stored genotype truncated toward zero as a 32-bit code. A value that is
// not a number stands for no genotype (the missing code); one beyond the
// 32-bit range is held at its end, so it prints as asterisks in any field.
int32_t export_code(double g) {
  if (std::isnan(g)) return 5;
  if (g >= 2147483647.0) return INT32_MAX;
  if (g <= -2147483648.0) return INT32_MIN;
  return static_cast<int32_t>(g);
}

// Appends v through the edit Iw (w = 0: the shortest form).
void export_append_int(std::string& out, int32_t v, int w) {
  if (v >= 0 && v <= 9) {
    if (w > 1) out.append(static_cast<size_t>(w - 1), ' ');
    out.push_back(static_cast<char>('0' + v));
    return;
  }
  static constexpr std::string_view kEdits[] = {"(i0)", "(i1)", "(i2)", "(i3)"};
  const rt::OutItem item = rt::out_item(v);
  rt::format_append(out, rt::cached_format(kEdits[std::clamp(w, 0, 3)]), std::span<const rt::OutItem>(&item, 1));
}

std::string export_int(int32_t v) {
  std::string s;
  export_append_int(s, v, 0);
  return s;
}

// PLINK (and CERVUS) alleles of a genotype: trunc(0.5 g + 1), trunc((g + 3) 0.5);
// the missing code (and a value that is not a number) gives 0, 0.
void export_alleles(double g, int32_t& a1, int32_t& a2) {
  if (g == kMissingGenotype || std::isnan(g)) {
    a1 = a2 = 0;
    return;
  }
  a1 = export_code(0.5 * g + 1.0);
  a2 = export_code((g + 3.0) * 0.5);
}

// A block of animals is formatted at once: its gathered rows hold at most
// this many genotypes, its lines at most this many animals.
constexpr int64_t kExportGatherValues = int64_t{1} << 21;
constexpr int64_t kExportBlockAnimals = 64;
constexpr int64_t kExportTile = 64;
constexpr int64_t kExportTeamValues = int64_t{1} << 20;
// Lines from the packed copy are formatted in blocks of about this many
// bytes per thread of the team, at most kPackedBlockMost (one barrier of the
// team each: fewer when a team shares the cores with others; small enough
// alone to be written while still in cache), in pieces of at most this many
// packed words of one line (a few ten thousand genotypes) so that a team
// shares a block of a few long lines evenly; a block goes to the file in
// slices of whole lines of about a megabyte, through the unit's buffer.
constexpr int64_t kPackedBlockBytes = int64_t{1} << 20;
constexpr int64_t kPackedBlockMost = int64_t{8} << 20;
constexpr int64_t kPackedPieceWords = 256;
constexpr int64_t kPackedSliceBytes = int64_t{1} << 20;

// For the genotyped animals `animals` (from 0, ascending): format(a, row,
// line) turns the S genotypes of animals[a] (one contiguous row) into its
// line, on the caller's team (it must not stop or print); emit(line) then
// writes the line on the calling thread, in animal order, so the files do
// not depend on the team. The animals go in blocks: the team gathers and
// formats a block while the calling thread emits the one before (the
// implicit barriers of each block's loops keep a buffer from being refilled
// before it is emitted). The animals-by-SNPs layout is gathered in tiles, so
// that each column is read in runs.
template <class Format, class Emit>
void export_animal_lines(const GenotypeMatrixView& v, std::span<const int64_t> animals, Format format, Emit emit) {
  const int64_t ns = v.n_snp(), na = static_cast<int64_t>(animals.size());
  if (na == 0) return;
  const rt::MatrixRef<double> m = v.m;
  const int64_t snp_step = v.snp_rows ? m.row_stride : m.col_stride;
  const int64_t animal_step = v.snp_rows ? m.col_stride : m.row_stride;
  const bool direct = snp_step == 1;
  const int64_t block =
      std::min(std::clamp<int64_t>(kExportGatherValues / std::max<int64_t>(ns, 1), 1, kExportBlockAnimals), na);
  const int64_t nblocks = (na + block - 1) / block;
  std::array<std::vector<double>, 2> buf;
  std::array<std::vector<std::string>, 2> lines;
  for (size_t h = 0; h < 2; ++h) {
    if (!direct) buf[h].resize(static_cast<size_t>(block * ns));
    lines[h].resize(static_cast<size_t>(block));
  }
  auto block_animals = [&](int64_t b) { return std::min(block, na - b * block); };
  // Small blocks are not worth waking a team for.
  const int team = block * ns >= kExportTeamValues ? rt::caller_team() : 1;
  const int64_t tiles = (ns + kExportTile - 1) / kExportTile;
#pragma omp parallel num_threads(team)
  {
#pragma omp master
    rt::note_team("export_animal_lines");
    for (int64_t b = 0; b <= nblocks; ++b) {
#pragma omp master
      if (b > 0) {
        const std::vector<std::string>& done = lines[static_cast<size_t>((b - 1) % 2)];
        for (int64_t i = 0; i < block_animals(b - 1); ++i) emit(done[static_cast<size_t>(i)]);
      }
      if (b < nblocks) {
        const int64_t nk = block_animals(b);
        const int64_t* kept = animals.data() + b * block;
        double* gathered = buf[static_cast<size_t>(b % 2)].data();
        std::vector<std::string>& out = lines[static_cast<size_t>(b % 2)];
        if (!direct) {
#pragma omp for schedule(dynamic, 8)
          for (int64_t t = 0; t < tiles; ++t) {
            const int64_t i0 = t * kExportTile, i1 = std::min(ns, i0 + kExportTile);
            for (int64_t k = 0; k < nk; ++k) {
              double* dst = gathered + k * ns;
              const double* src = m.data + kept[k] * animal_step;
              for (int64_t i = i0; i < i1; ++i) dst[i] = src[i * snp_step];
            }
          }
        }
#pragma omp for schedule(dynamic, 1)
        for (int64_t k = 0; k < nk; ++k) {
          const double* row = direct ? m.data + kept[k] * animal_step : gathered + k * ns;
          // The line keeps its capacity from the animal before.
          format(b * block + k, std::span<const double>(row, static_cast<size_t>(ns)), out[static_cast<size_t>(k)]);
        }
      }
    }
  }
}

// The texts around the codes of each animal of an export, made in animal
// order before any line is formatted: `pre` before its codes, and after the
// newline that ends them its blank lines (PLINK's parent lines), each a head
// and the missing code of every SNP written.
struct ExportHeads {
  std::string pre, blank;
  std::vector<int64_t> pre_at{0};     // animal a's pre text: [pre_at[a], pre_at[a + 1])
  std::vector<int64_t> blank_at{0};   // blank line b's head: [blank_at[b], blank_at[b + 1])
  std::vector<int64_t> blanks_of{0};  // animal a's blank lines: [blanks_of[a], blanks_of[a + 1])
  void blank_line(std::string_view head) {
    blank.append(head);
    blank_at.push_back(static_cast<int64_t>(blank.size()));
  }
  std::string_view pre_of(int64_t a) const { return part(pre, pre_at, a); }
  std::string_view blank_head(int64_t b) const { return part(blank, blank_at, b); }
  // Bytes of the texts of animal a when every SNP's code takes `codes` bytes.
  int64_t line_bytes(int64_t a, int64_t codes) const {
    const size_t i = static_cast<size_t>(a);
    const int64_t nb = blanks_of[i + 1] - blanks_of[i];
    return pre_at[i + 1] - pre_at[i] + codes + 1 + blank_at[static_cast<size_t>(blanks_of[i + 1])] -
           blank_at[static_cast<size_t>(blanks_of[i])] + nb * (codes + 1);
  }

 private:
  static std::string_view part(const std::string& s, const std::vector<int64_t>& at, int64_t a) {
    const size_t i = static_cast<size_t>(a);
    return std::string_view(s).substr(static_cast<size_t>(at[i]), static_cast<size_t>(at[i + 1] - at[i]));
  }
};

// heads(k, h) appends the pre text of animal k to h.pre and adds its blank
// lines through h.blank_line.
template <class Heads>
ExportHeads export_heads(std::span<const int64_t> animals, Heads heads) {
  ExportHeads h;
  h.pre_at.reserve(animals.size() + 1);
  h.blanks_of.reserve(animals.size() + 1);
  for (const int64_t k : animals) {
    heads(k, h);
    h.pre_at.push_back(static_cast<int64_t>(h.pre.size()));
    h.blanks_of.push_back(static_cast<int64_t>(h.blank_at.size()) - 1);
  }
  return h;
}

// The genotyped animals k (from 0) with keep(k), ascending.
template <class Keep>
std::vector<int64_t> export_animals(int64_t na, Keep keep) {
  std::vector<int64_t> out;
  for (int64_t k = 0; k < na; ++k)
    if (keep(k)) out.push_back(k);
  return out;
}

void export_check_flags(std::span<const int8_t> snpflag, int64_t ns) {
  if (static_cast<int64_t>(snpflag.size()) != ns)
    rt::stop_with_list(export_msg::kFlagCount, static_cast<int64_t>(snpflag.size()), ns);
}

// The texts of the codes 0, 1, 2 and 5 in one export, `width` characters
// each (at most 4).
struct ExportCodeTexts {
  size_t width = 0;
  std::array<std::array<char, 4>, 4> text{};
};

ExportCodeTexts export_code_texts(std::string_view zero, std::string_view one, std::string_view two,
                                  std::string_view missing) {
  ExportCodeTexts t;
  t.width = zero.size();
  const std::array<std::string_view, 4> all{zero, one, two, missing};
  for (size_t c = 0; c < all.size(); ++c) std::copy(all[c].begin(), all[c].end(), t.text[c].begin());
  return t;
}

// Where a stored genotype is 0, 1, 2 or the missing code: its row of
// ExportCodeTexts; -1 for any other value.
int export_common(double g) {
  if (!(g >= 0.0 && g <= kMissingGenotype)) return -1;
  const int c = static_cast<int>(g);
  if (static_cast<double>(c) != g) return -1;
  static constexpr std::array<int8_t, 6> kRow{0, 1, 2, -1, -1, 3};
  return kRow[static_cast<size_t>(c)];
}

// Writes the codes of row[j] for the SNPs j listed in `use` from position
// `start` of line on, and ends the line after them: the common codes from
// `t` (a missing one through missing(j, p) writing t.width characters at p),
// any other value through other(line, j, g), which appends it.
template <class Missing, class Other>
void export_write_codes(std::string& line, size_t start, std::span<const double> row, std::span<const int32_t> use,
                        const ExportCodeTexts& t, Missing missing, Other other) {
  const size_t w = t.width;
  // Four bytes are copied for every code; the slack keeps the last copy
  // inside. Growing only (the line is reused) spares clearing it each time.
  if (line.size() < start + w * use.size() + 4) line.resize(start + w * use.size() + 4);
  char* p = line.data() + start;
  for (size_t u = 0; u < use.size(); ++u) {
    const size_t j = static_cast<size_t>(use[u]);
    const double g = row[j];
    const int c = export_common(g);
    if (c == 3) {
      missing(j, p);
    } else if (c >= 0) {
      std::memcpy(p, t.text[static_cast<size_t>(c)].data(), 4);
    } else {
      // Another value may need more room: end the line here, append it and
      // make room again for the codes left.
      line.resize(static_cast<size_t>(p - line.data()));
      other(line, j, g);
      const size_t here = line.size();
      line.resize(here + w * (use.size() - u - 1) + 4);
      p = line.data() + here;
      continue;
    }
    p += w;
  }
  line.resize(static_cast<size_t>(p - line.data()));
}

// The lines of `animals` from the packed copy, in blocks of about
// kPackedBlockBytes per thread: the team formats a block, in pieces of kPackedPieceWords
// words of a line, while the calling thread writes the one before in slices (the
// implicit barrier of each block's loop keeps a buffer from being refilled
// before it is written).
void export_packed_lines(QcReportFile& out, const ParentagePack& pack, std::span<const int64_t> animals,
                         const ExportHeads& h, std::span<const int32_t> use, const ExportCodeTexts& texts,
                         const char* missing_fill) {
  const size_t w = texts.width;
  auto text = [&](size_t c) { return std::string_view(texts.text[c].data(), w); };
  PackedCodeText t = packed_code_text(text(0), text(1), text(2), text(3));
  t.missing_fill = missing_fill;
  const std::vector<uint64_t> keep = packed_keep_mask(use, pack.n_snp);
  const std::vector<int64_t> kept_before = packed_kept_before(keep);
  const int64_t nw = static_cast<int64_t>(keep.size());
  const int64_t pieces = std::max<int64_t>((nw + kPackedPieceWords - 1) / kPackedPieceWords, 1);
  const int64_t codes = static_cast<int64_t>(w * use.size());
  const int64_t n = static_cast<int64_t>(animals.size());
  std::string blank_codes;
  for (size_t u = 0; u < use.size(); ++u) blank_codes.append(text(3));
  blank_codes.push_back('\n');

  // Line a starts at line_at[a] of the whole text; block b holds the lines
  // first[b] .. first[b + 1] - 1.
  const int team = n * static_cast<int64_t>(use.size()) >= kExportTeamValues ? rt::caller_team() : 1;
  const int64_t block_bytes = std::min(kPackedBlockBytes * team, kPackedBlockMost);
  std::vector<int64_t> line_at(static_cast<size_t>(n) + 1, 0);
  std::vector<int64_t> first{0};
  int64_t widest = 0;
  for (int64_t a = 0; a < n; ++a) {
    const size_t i = static_cast<size_t>(a);
    line_at[i + 1] = line_at[i] + h.line_bytes(a, codes);
    const int64_t bytes = line_at[i + 1] - line_at[static_cast<size_t>(first.back())];
    if (bytes >= block_bytes || a + 1 == n) {
      widest = std::max(widest, bytes);
      first.push_back(a + 1);
    }
  }
  const int64_t nb = static_cast<int64_t>(first.size()) - 1;
  std::array<std::vector<char>, 2> buf;
  buf[0].resize(static_cast<size_t>(widest));
  if (nb > 1) buf[1].resize(static_cast<size_t>(widest));
#pragma omp parallel num_threads(team)
  {
#pragma omp master
    rt::note_team("export_packed_lines");
    for (int64_t b = 0; b <= nb; ++b) {
#pragma omp master
      if (b > 0) {
        const char* done = buf[static_cast<size_t>((b - 1) % 2)].data();
        const int64_t a0 = first[static_cast<size_t>(b - 1)], a1 = first[static_cast<size_t>(b)];
        const int64_t base = line_at[static_cast<size_t>(a0)];
        for (int64_t s0 = a0, a = a0 + 1; a <= a1; ++a) {
          const int64_t end = line_at[static_cast<size_t>(a)];
          if (end - line_at[static_cast<size_t>(s0)] < kPackedSliceBytes && a < a1) continue;
          out.lines(std::string_view(done + (line_at[static_cast<size_t>(s0)] - base),
                                     static_cast<size_t>(end - line_at[static_cast<size_t>(s0)])));
          s0 = a;
        }
      }
      if (b < nb) {
        char* base = buf[static_cast<size_t>(b % 2)].data();
        const int64_t a0 = first[static_cast<size_t>(b)], a1 = first[static_cast<size_t>(b) + 1];
#pragma omp for schedule(dynamic, 1)
        for (int64_t task = 0; task < (a1 - a0) * pieces; ++task) {
          const int64_t a = a0 + task / pieces, piece = task % pieces;
          const size_t i = static_cast<size_t>(a);
          const std::string_view pre = h.pre_of(a);
          const int64_t w0 = piece * kPackedPieceWords, w1 = std::min(nw, w0 + kPackedPieceWords);
          char* p = base + (line_at[i] - line_at[static_cast<size_t>(a0)]) + static_cast<int64_t>(pre.size()) +
                    static_cast<int64_t>(w) * kept_before[static_cast<size_t>(std::min(w0, nw))];
          if (piece == 0) std::copy(pre.begin(), pre.end(), p - pre.size());
          p = packed_line_text(pack.words.column(animals[i]), keep, w0, w1, t, p);
          if (piece + 1 < pieces) continue;
          *p++ = '\n';
          for (int64_t l = h.blanks_of[i]; l < h.blanks_of[i + 1]; ++l) {
            const std::string_view head = h.blank_head(l);
            p = std::copy(head.begin(), head.end(), p);
            p = std::copy(blank_codes.begin(), blank_codes.end(), p);
          }
        }
      }
    }
  }
}

// Writes the line of every animal of `animals` (from 0, ascending) to `out`:
// its pre text, the codes of the SNPs `use` (a missing one of SNP j spelled
// by the texts.width characters at missing_fill + width j when that is set),
// a newline and its blank lines. A whole-number store with an exact packed
// copy is spelled from the copy; otherwise the reals are read, any value
// other than 0, 1, 2 and the missing code going through other(line, j, g),
// which appends it. Every call of out.lines is given whole lines.
template <class Other>
void export_lines(QcReportFile& out, std::span<const int64_t> animals, const ExportHeads& h,
                  std::span<const int32_t> use, const ExportCodeTexts& texts, const char* missing_fill,
                  Other other) {
  if (animals.empty()) return;
  if (const ParentagePack* pack = exact_packed_copy()) {
    export_packed_lines(out, *pack, animals, h, use, texts, missing_fill);
    return;
  }
  const size_t w = texts.width;
  std::string blank_codes;
  for (size_t u = 0; u < use.size(); ++u) blank_codes.append(texts.text[3].data(), w);
  blank_codes.push_back('\n');
  export_animal_lines(
      genomic_genotype_view(), animals,
      [&](int64_t a, std::span<const double> row, std::string& line) {
        const std::string_view pre = h.pre_of(a);
        if (line.size() < pre.size()) line.resize(pre.size());
        std::copy(pre.begin(), pre.end(), line.begin());
        export_write_codes(
            line, pre.size(), row, use, texts,
            [&](size_t j, char* p) {
              if (missing_fill != nullptr) std::memcpy(p, missing_fill + w * j, w);
              else std::memcpy(p, texts.text[3].data(), 4);
            },
            other);
        line.push_back('\n');
        const size_t i = static_cast<size_t>(a);
        for (int64_t l = h.blanks_of[i]; l < h.blanks_of[i + 1]; ++l)
          line.append(h.blank_head(l)).append(blank_codes);
      },
      [&](const std::string& line) { out.lines(line); });
}

// The SNPs (from 0) with flag 0, or every SNP.
std::vector<int32_t> export_snps_in_use(std::span<const int8_t> snpflag, bool all) {
  std::vector<int32_t> use;
  use.reserve(snpflag.size());
  for (size_t j = 0; j < snpflag.size(); ++j)
    if (all || snpflag[j] == 0) use.push_back(static_cast<int32_t>(j));
  return use;
}

const GenomicPedigree& export_pedigree() {
  const GenomicPedigree& gp = genomic_pedigree();
  if (gp.n() > 0 && gp.ped.cols() < 4) rt::stop_with_list(export_msg::kPedigreeColumns, gp.ped.cols());
  return gp;
}

// Sire or dam of code a (0 when a has no pedigree row; a negative code is unknown).
int32_t export_parent(const GenomicPedigree& gp, int32_t a, bool dam) {
  if (a < 1 || a > gp.n()) return 0;
  return std::max(dam ? gp.dam(a) : gp.sire(a), 0);
}

// Whether a map was read for the SNPs of the genotypes; a map of another
// length cannot describe them.
bool export_map_given(int64_t ns) {
  const GenomicMapState& m = genomic_map_state();
  if (!genomic_options_state().use_map || !m.present) return false;
  if (static_cast<int64_t>(m.map_table.size()) != ns)
    rt::stop_with_list(export_msg::kMapRows, static_cast<int64_t>(m.map_table.size()), ns);
  return true;
}

// Names of the SNPs in use: the map's names without trailing blanks, or "X"
// and the SNP's rank among the SNPs in use in genotype order.
std::vector<std::string> export_snp_names(std::span<const int8_t> snpflag, bool map_given) {
  const GenomicMapState& m = genomic_map_state();
  const bool map_has_names =
      map_given && genomic_options_state().map_has_snp_names && m.map_names.size() == snpflag.size();
  std::vector<std::string> out(snpflag.size());
  int32_t k = 0;
  for (size_t j = 0; j < snpflag.size(); ++j) {
    if (snpflag[j] != 0) continue;
    ++k;
    out[j] = map_has_names ? std::string(rt::trim_right(m.map_names[j])) : "X" + export_int(k);
  }
  return out;
}

// Chromosome and position of SNP j (from 0): the map's, or 1 and j + 1.
int32_t export_chromosome(bool map_given, size_t j) { return map_given ? genomic_map_state().map_table[j][1] : 1; }
int32_t export_position(bool map_given, size_t j) {
  return map_given ? genomic_map_state().map_table[j][2] : static_cast<int32_t>(j + 1);
}

// called[j] = the number of genotypes of SNP j that are not the missing code
// once truncated, walking the store in its own order; each range of SNPs is
// one thread's, so the counts are the same on any team.
void export_count_called(const GenotypeMatrixView& v, std::vector<int64_t>& called, int team) {
  const int64_t ns = v.n_snp(), na = v.n_anim();
  const rt::MatrixRef<double> m = v.m;
  auto missing = [](double g) { return (g >= kMissingGenotype && g < kMissingGenotype + 1.0) || std::isnan(g); };
  constexpr int64_t kRange = 256;
  const int64_t ranges = (ns + kRange - 1) / kRange;
#pragma omp parallel for schedule(dynamic, 1) num_threads(std::max(team, 1))
  for (int64_t r = 0; r < ranges; ++r) {
    if (r == 0) rt::note_team("export_count_called");
    const int64_t i0 = r * kRange, i1 = std::min(ns, i0 + kRange);
    if (!v.snp_rows) {
      for (int64_t i = i0; i < i1; ++i) {
        const double* col = m.data + i * m.col_stride;
        int64_t c = 0;
        for (int64_t k = 0; k < na; ++k) c += missing(col[k * m.row_stride]) ? 0 : 1;
        called[static_cast<size_t>(i)] = c;
      }
      continue;
    }
    for (int64_t k = 0; k < na; ++k) {
      const double* col = m.data + k * m.col_stride;
      for (int64_t i = i0; i < i1; ++i) called[static_cast<size_t>(i)] += missing(col[i * m.row_stride]) ? 0 : 1;
    }
  }
}

}  // namespace

std::vector<int32_t> export_sexes() {
  const GenomicPedigree& gp = export_pedigree();
  const int32_t n = gp.n();
  int32_t top = n;
  for (int32_t k = 1; k <= n; ++k) top = std::max({top, gp.sire(k), gp.dam(k)});
  std::vector<int32_t> sex(static_cast<size_t>(top) + 1, 0);
  for (int32_t k = 1; k <= n; ++k) {
    const size_t s = static_cast<size_t>(std::max(gp.sire(k), 0));
    const size_t d = static_cast<size_t>(std::max(gp.dam(k), 0));
    if (s != 0 && sex[s] == 2) rt::write_list(rt::kStdoutUnit, export_msg::kErrorInSex, static_cast<int32_t>(s), 2);
    if (d != 0 && sex[d] == 1) rt::write_list(rt::kStdoutUnit, export_msg::kErrorInSex, static_cast<int32_t>(d), 1);
    sex[s] = 1;
    sex[d] = 2;
  }
  sex[0] = 0;
  return sex;
}

std::vector<int32_t> export_new_index(std::span<const int8_t> snpflag, bool map_given) {
  const size_t ns = snpflag.size();
  std::vector<int32_t> index(ns, 0);
  int32_t counter = 0;
  if (!map_given) {
    for (size_t j = 0; j < ns; ++j)
      if (snpflag[j] == 0) index[j] = ++counter;
    return index;
  }
  const auto& table = genomic_map_state().map_table;
  // order[r - 1] is the SNP (from 1) of rank r; a rank repeated or outside
  // 1..S would leave a rank without its SNP.
  std::vector<int32_t> order(ns, 0);
  for (size_t u = 0; u < ns; ++u) {
    const int32_t r = table[u][0];
    if (r < 1 || static_cast<size_t>(r) > ns || order[static_cast<size_t>(r - 1)] != 0)
      rt::stop_with_list(export_msg::kMapRanks, r, static_cast<int32_t>(u + 1));
    order[static_cast<size_t>(r - 1)] = static_cast<int32_t>(u + 1);
  }
  for (size_t r = 0; r < ns; ++r) {
    const size_t u = static_cast<size_t>(order[r] - 1);
    if (snpflag[u] == 0) index[u] = ++counter;
  }
  return index;
}

void export_plink(int32_t plink_mode, std::span<const int8_t> snpflag, std::optional<int32_t> raw) {
  const bool clean = !raw.has_value() || *raw % 2 != 0;
  rt::write_fmt(rt::kStdoutUnit, "(/,a)", export_msg::kPlinkTitle);
  const GenotypeMatrixView v = genomic_genotype_view();
  const int64_t ns = v.n_snp();
  export_check_flags(snpflag, ns);
  const GenomicPedigree& gp = export_pedigree();
  const std::vector<int32_t> sex = export_sexes();
  const std::span<const int32_t> genid = checked_genotyped_codes("export_plink", gp.n());
  const std::vector<int32_t>& flags = genomic_genotype_store().GenFlag;
  const bool orig = genomic_options_state().lorigID;
  auto id = [](int32_t code) { return parentage_id(code); };
  const bool map_given = export_map_given(ns);

  // One list of SNPs for both files, so that the pair always agrees.
  const std::vector<int32_t> use = export_snps_in_use(snpflag, !clean);
  const ExportCodeTexts texts = export_code_texts(" 1 1", " 1 2", " 2 2", " 0 0");

  std::vector<char> written(sex.size(), 0);
  const std::vector<int64_t> animals =
      export_animals(v.n_anim(), [&](int64_t k) { return !clean || flags[static_cast<size_t>(k)] <= 0; });
  const ExportHeads heads = export_heads(animals, [&](int64_t k, ExportHeads& h) {
    const int32_t a = genid[static_cast<size_t>(k)];
    const int32_t s = export_parent(gp, a, false), d = export_parent(gp, a, true);
    h.pre += "0 " + id(a) + " " + id(s) + " " + id(d) + " " + export_int(sex[static_cast<size_t>(a)]) + " 1 ";
    written[static_cast<size_t>(a)] = 1;
    if (plink_mode != 2) return;
    for (const int32_t p : {s, d}) {
      if (p == 0 || p > gp.n() || gp.genotype_position(p) != 0 || written[static_cast<size_t>(p)] != 0) continue;
      h.blank_line("1 " + id(p) + " 0 0 " + export_int(sex[static_cast<size_t>(p)]) + (orig ? "  1" : " 1 "));
      written[static_cast<size_t>(p)] = 1;
    }
  });
  QcReportFile ped(clean ? kPlinkPedFile : kPlinkRawPedFile, -1);
  export_lines(ped, animals, heads, use, texts, nullptr, [](std::string& out, size_t, double g) {
    int32_t a1 = 0, a2 = 0;
    export_alleles(g, a1, a2);
    export_append_int(out, a1, 2);
    export_append_int(out, a2, 2);
  });
  ped.close();

  QcReportFile map(clean ? kPlinkMapFile : kPlinkRawMapFile, -1);
  std::string text;
  for (const int32_t j : use) {
    const size_t u = static_cast<size_t>(j);
    const int32_t snp_id = map_given ? genomic_map_state().map_table[u][0] : j + 1;
    text += export_int(export_chromosome(map_given, u)) + " " + export_int(snp_id) + " 0 " +
            export_int(export_position(map_given, u)) + " \n";
    map.spill(text);
  }
  map.lines(text);
  map.close();
}

void export_cervus(std::span<const int8_t> snpflag) {
  rt::write_fmt(rt::kStdoutUnit, "(/,a)", export_msg::kCervusTitle);
  const GenotypeMatrixView v = genomic_genotype_view();
  const int64_t ns = v.n_snp();
  export_check_flags(snpflag, ns);
  export_sexes();
  const std::span<const int32_t> genid = checked_genotyped_codes("export_cervus", export_pedigree().n());
  const std::vector<int32_t>& flags = genomic_genotype_store().GenFlag;

  const std::vector<int32_t> use = export_snps_in_use(snpflag, false);
  const ExportCodeTexts texts = export_code_texts("1,1,", "1,2,", "2,2,", "0,0,");
  QcReportFile out(kCervusFile, -1);
  std::string line = "ID,";
  bool first = true;
  for (int64_t j = 0; j < ns; ++j) {
    if (snpflag[static_cast<size_t>(j)] != 0) continue;
    const std::string k = export_int(static_cast<int32_t>(j + 1));
    if (!first) line.push_back(',');
    first = false;
    line.append("Locus.").append(k).append("_A,Locus.").append(k).append("_B");
  }
  line.push_back('\n');
  out.lines(line);
  const std::vector<int64_t> animals =
      export_animals(v.n_anim(), [&](int64_t k) { return flags[static_cast<size_t>(k)] == 0; });
  const ExportHeads heads = export_heads(
      animals, [&](int64_t k, ExportHeads& h) { h.pre += parentage_id(genid[static_cast<size_t>(k)]) + ","; });
  export_lines(out, animals, heads, use, texts, nullptr, [](std::string& out, size_t, double g) {
    int32_t a1 = 0, a2 = 0;
    export_alleles(g, a1, a2);
    export_append_int(out, a1, 1);
    out.push_back(',');
    export_append_int(out, a2, 1);
    out.push_back(',');
  });
  out.close();
}

void export_snps_space(std::span<const int8_t> /*snpflag*/) {
  rt::write_fmt(rt::kStdoutUnit, "(/,a)", export_msg::kSpaceTitle);
  const GenotypeMatrixView v = genomic_genotype_view();
  std::vector<int32_t> use(static_cast<size_t>(v.n_snp()));
  std::iota(use.begin(), use.end(), 0);
  const ExportCodeTexts texts = export_code_texts(" 0", " 1", " 2", " 5");
  QcReportFile out(kSpaceFile, -1);
  const std::vector<int64_t> animals = export_animals(v.n_anim(), [](int64_t) { return true; });
  const ExportHeads heads = export_heads(animals, [](int64_t, ExportHeads&) {});
  export_lines(out, animals, heads, use, texts, nullptr,
               [](std::string& out, size_t, double g) { export_append_int(out, export_code(g), 2); });
  out.close();
}

void export_gensel(std::span<const int8_t> snpflag) {
  rt::write_fmt(rt::kStdoutUnit, "(a)", export_msg::kGenselTitle);
  const GenotypeMatrixView v = genomic_genotype_view();
  const int64_t ns = v.n_snp();
  export_check_flags(snpflag, ns);
  const std::vector<double>& freq = genomic_setup_state().allele_freq;
  if (static_cast<int64_t>(freq.size()) != ns)
    rt::stop_with_list(export_msg::kFrequencies, static_cast<int64_t>(freq.size()), ns);
  const std::span<const int32_t> genid = checked_genotyped_codes("export_gensel", export_pedigree().n());
  const std::vector<int32_t>& flags = genomic_genotype_store().GenFlag;
  const bool map_given = export_map_given(ns);
  const std::vector<int32_t> index = export_new_index(snpflag, map_given);
  const std::vector<std::string> names = export_snp_names(snpflag, map_given);
  QcReportFile geno(kGenselGenotypeFile, -1);
  QcReportFile map(kGenselMapFile, -1);

  // The expected code 20 p - 10 of each SNP over every genotyped animal,
  // removed ones too, truncated toward zero.
  std::vector<int64_t> called(static_cast<size_t>(ns), 0);
  if (const ParentagePack* pack = exact_packed_copy()) packed_called_counts(*pack, called, rt::caller_team());
  else export_count_called(v, called, rt::caller_team());
  std::vector<int32_t> fill(static_cast<size_t>(ns), 0);
  for (size_t j = 0; j < fill.size(); ++j) {
    const int64_t c = called[j];
    if (c > 0)
      fill[j] = export_code((freq[j] * 20.0 * static_cast<double>(c) - static_cast<double>(10 * c)) /
                            static_cast<double>(c));
  }

  std::string header(export_msg::kGenselHeader);
  map.lines(std::string(export_msg::kGenselMapHeader) + "\n");
  std::string text;
  for (size_t j = 0; j < snpflag.size(); ++j) {
    if (snpflag[j] != 0) continue;
    header.append(names[j]).push_back(' ');
    text += names[j] + " " + export_int(index[j]) + " " + export_int(export_chromosome(map_given, j)) + " " +
            export_int(export_position(map_given, j)) + " \n";
    map.spill(text);
  }
  map.lines(text);
  header += " \n";
  geno.lines(header);

  // Each fill as its 4 characters (I3 and a blank).
  std::string fill_text;
  for (const int32_t f : fill) {
    export_append_int(fill_text, f, 3);
    fill_text.push_back(' ');
  }
  const std::vector<int32_t> use = export_snps_in_use(snpflag, false);
  const ExportCodeTexts texts = export_code_texts("-10 ", "  0 ", " 10 ", "    ");
  const std::vector<int64_t> animals =
      export_animals(v.n_anim(), [&](int64_t k) { return flags[static_cast<size_t>(k)] == 0; });
  const ExportHeads heads = export_heads(
      animals, [&](int64_t k, ExportHeads& h) { h.pre += parentage_id(genid[static_cast<size_t>(k)]) + " "; });
  export_lines(geno, animals, heads, use, texts, fill_text.data(), [&](std::string& out, size_t j, double g) {
    int32_t t = export_code(g);
    if (t == 0) t = -10;
    else if (t == 2) t = 10;
    else if (t == 1) t = 0;
    if (t == 5) t = fill[j];
    export_append_int(out, t, 3);
    out.push_back(' ');
  });
  rt::write_fmt(rt::kStdoutUnit, "(a)", export_msg::kGenselDone);
  geno.close();
  map.close();
}

void export_hsphase(std::span<const int8_t> snpflag) {
  const GenotypeMatrixView v = genomic_genotype_view();
  const int64_t ns = v.n_snp();
  export_check_flags(snpflag, ns);
  const std::span<const int32_t> genid = checked_genotyped_codes("export_hsphase", export_pedigree().n());
  const std::vector<int32_t>& flags = genomic_genotype_store().GenFlag;
  const bool map_given = export_map_given(ns);
  const std::vector<int32_t> index = map_given ? export_new_index(snpflag, true) : std::vector<int32_t>();
  const std::vector<std::string> names = export_snp_names(snpflag, map_given);
  QcReportFile geno(kHsphaseGenotypeFile, -1);
  std::optional<QcReportFile> map;
  if (map_given) {
    map.emplace(kHsphaseMapFile, -1);
    map->lines(std::string(export_msg::kHsphaseMapHeader) + "\n");
  }
  std::string header, text;
  for (size_t j = 0; j < snpflag.size(); ++j) {
    if (snpflag[j] != 0) continue;
    header += names[j];
    if (j + 1 != snpflag.size()) header.push_back(' ');
    if (!map_given) continue;
    text += names[j] + " " + export_int(index[j]) + " " + export_int(export_chromosome(true, j)) + " " +
            export_int(export_position(true, j)) + " \n";
    map->spill(text);
  }
  if (map_given) map->lines(text);
  header.push_back('\n');
  geno.lines(header);

  const std::vector<int32_t> use = export_snps_in_use(snpflag, false);
  const ExportCodeTexts texts = export_code_texts(" 0", " 1", " 2", " 9");
  const std::vector<int64_t> animals =
      export_animals(v.n_anim(), [&](int64_t k) { return flags[static_cast<size_t>(k)] == 0; });
  const ExportHeads heads = export_heads(
      animals, [&](int64_t k, ExportHeads& h) { h.pre += parentage_id(genid[static_cast<size_t>(k)]); });
  export_lines(geno, animals, heads, use, texts, nullptr, [](std::string& out, size_t, double g) {
    const int32_t t = export_code(g);
    out.push_back(' ');
    export_append_int(out, t == 5 ? 9 : t, 0);
  });
  geno.close();
  if (map_given) map->close();
}

}  // namespace orvex::genomic
