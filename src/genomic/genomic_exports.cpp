// Exports of the genotypes of the genomic library to PLINK, CERVUS, GENSEL,
// hsphase and space-delimited text. Lines are built per animal from one
// contiguous row of genotypes and handed to the report-file writer in large
// blocks; the codes 0, 1, 2 and 5 take a short path, any other stored value
// goes through the run-time formats.
#include "genomic/genomic_exports.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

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
// the missing code gives 0, 0.
void export_alleles(double g, int32_t& a1, int32_t& a2) {
  if (g == kMissingGenotype) {
    a1 = a2 = 0;
    return;
  }
  a1 = export_code(0.5 * g + 1.0);
  a2 = export_code((g + 3.0) * 0.5);
}

// Rows of genotypes handed out per animal hold at most this many values in
// the gathering buffer of the animals-by-SNPs layout.
constexpr int64_t kExportGatherValues = int64_t{1} << 22;
constexpr int64_t kExportGatherAnimals = 64;

// body(k, row) for every genotyped animal k (from 0) with keep(k), in order;
// row holds its S genotypes contiguously. The animals-by-SNPs layout is
// gathered a block of animals at a time, so each column is read in runs.
template <class Keep, class Body>
void export_each_animal(const GenotypeMatrixView& v, Keep keep, Body body) {
  const int64_t ns = v.n_snp(), na = v.n_anim();
  const rt::MatrixRef<double> m = v.m;
  std::vector<double> buf;
  if (v.snp_rows) {
    if (m.row_stride != 1) buf.resize(static_cast<size_t>(ns));
    for (int64_t k = 0; k < na; ++k) {
      if (!keep(k)) continue;
      const double* col = m.data + k * m.col_stride;
      if (m.row_stride == 1) {
        body(k, std::span<const double>(col, static_cast<size_t>(ns)));
        continue;
      }
      for (int64_t i = 0; i < ns; ++i) buf[static_cast<size_t>(i)] = col[i * m.row_stride];
      body(k, std::span<const double>(buf));
    }
    return;
  }
  const int64_t block =
      std::min(std::clamp<int64_t>(kExportGatherValues / std::max<int64_t>(ns, 1), 1, kExportGatherAnimals),
               std::max(na, int64_t{1}));
  buf.resize(static_cast<size_t>(block * ns));
  for (int64_t k0 = 0; k0 < na; k0 += block) {
    const int64_t k1 = std::min(na, k0 + block);
    bool any = false;
    for (int64_t k = k0; k < k1; ++k) any = any || keep(k);
    if (!any) continue;
    for (int64_t i = 0; i < ns; ++i) {
      const double* col = m.data + i * m.col_stride;
      for (int64_t k = k0; k < k1; ++k) buf[static_cast<size_t>((k - k0) * ns + i)] = col[k * m.row_stride];
    }
    for (int64_t k = k0; k < k1; ++k)
      if (keep(k)) body(k, std::span<const double>(buf.data() + (k - k0) * ns, static_cast<size_t>(ns)));
  }
}

void export_check_flags(std::span<const int8_t> snpflag, int64_t ns) {
  if (static_cast<int64_t>(snpflag.size()) != ns)
    rt::stop_with_list(export_msg::kFlagCount, static_cast<int64_t>(snpflag.size()), ns);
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
  const bool names = map_given && genomic_options_state().map_has_snp_names && m.map_names.size() == snpflag.size();
  std::vector<std::string> out(snpflag.size());
  int32_t k = 0;
  for (size_t j = 0; j < snpflag.size(); ++j) {
    if (snpflag[j] != 0) continue;
    ++k;
    out[j] = names ? std::string(rt::trim_right(m.map_names[j])) : "X" + export_int(k);
  }
  return out;
}

// Chromosome and position of SNP j (from 0): the map's, or 1 and j + 1.
int32_t export_chromosome(bool map_given, size_t j) { return map_given ? genomic_map_state().map_table[j][1] : 1; }
int32_t export_position(bool map_given, size_t j) {
  return map_given ? genomic_map_state().map_table[j][2] : static_cast<int32_t>(j + 1);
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

  int64_t c = 0;
  for (int64_t j = 0; j < ns; ++j) c += !clean || snpflag[static_cast<size_t>(j)] <= 0 ? 1 : 0;
  std::string missing_pairs;
  for (int64_t j = 0; j < c; ++j) missing_pairs += " 0 0";

  std::vector<char> written(sex.size(), 0);
  QcReportFile ped(clean ? kPlinkPedFile : kPlinkRawPedFile, -1);
  std::string line;
  export_each_animal(
      v, [&](int64_t k) { return !clean || flags[static_cast<size_t>(k)] <= 0; },
      [&](int64_t k, std::span<const double> row) {
        const int32_t a = genid[static_cast<size_t>(k)];
        const int32_t s = export_parent(gp, a, false), d = export_parent(gp, a, true);
        line.clear();
        line += "0 " + id(a) + " " + id(s) + " " + id(d) + " " + export_int(sex[static_cast<size_t>(a)]) + " 1 ";
        for (int64_t j = 0; j < ns; ++j) {
          if (clean && snpflag[static_cast<size_t>(j)] > 0) continue;
          const double g = row[static_cast<size_t>(j)];
          if (g == 0.0) line += " 1 1";
          else if (g == 1.0) line += " 1 2";
          else if (g == 2.0) line += " 2 2";
          else if (g == kMissingGenotype) line += " 0 0";
          else {
            int32_t a1 = 0, a2 = 0;
            export_alleles(g, a1, a2);
            export_append_int(line, a1, 2);
            export_append_int(line, a2, 2);
          }
        }
        line.push_back('\n');
        ped.lines(line);
        written[static_cast<size_t>(a)] = 1;
        if (plink_mode != 2) return;
        for (const int32_t p : {s, d}) {
          if (p == 0 || p > gp.n() || gp.genotype_position(p) != 0 || written[static_cast<size_t>(p)] != 0)
            continue;
          line.clear();
          line += "1 " + id(p) + " 0 0 " + export_int(sex[static_cast<size_t>(p)]) + (orig ? "  1" : " 1 ");
          line += missing_pairs;
          line.push_back('\n');
          ped.lines(line);
          written[static_cast<size_t>(p)] = 1;
        }
      });
  ped.close();

  const bool map_given = export_map_given(ns);
  QcReportFile map(clean ? kPlinkMapFile : kPlinkRawMapFile, -1);
  std::string text;
  for (int64_t j = 0; j < ns; ++j) {
    if (clean && snpflag[static_cast<size_t>(j)] != 0) continue;
    const size_t u = static_cast<size_t>(j);
    const int32_t snp_id = map_given ? genomic_map_state().map_table[u][0] : static_cast<int32_t>(j + 1);
    text += export_int(export_chromosome(map_given, u)) + " " + export_int(snp_id) + " 0 " +
            export_int(export_position(map_given, u)) + " \n";
    if (text.size() >= (size_t{1} << 20)) {
      map.lines(text);
      text.clear();
    }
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
  export_each_animal(
      v, [&](int64_t k) { return flags[static_cast<size_t>(k)] == 0; },
      [&](int64_t k, std::span<const double> row) {
        line.clear();
        line += parentage_id(genid[static_cast<size_t>(k)]);
        line.push_back(',');
        for (int64_t j = 0; j < ns; ++j) {
          if (snpflag[static_cast<size_t>(j)] != 0) continue;
          const double g = row[static_cast<size_t>(j)];
          if (g == 0.0) line += "1,1,";
          else if (g == 1.0) line += "1,2,";
          else if (g == 2.0) line += "2,2,";
          else if (g == kMissingGenotype) line += "0,0,";
          else {
            int32_t a1 = 0, a2 = 0;
            export_alleles(g, a1, a2);
            export_append_int(line, a1, 1);
            line.push_back(',');
            export_append_int(line, a2, 1);
            line.push_back(',');
          }
        }
        line.push_back('\n');
        out.lines(line);
      });
  out.close();
}

void export_snps_space(std::span<const int8_t> /*snpflag*/) {
  rt::write_fmt(rt::kStdoutUnit, "(/,a)", export_msg::kSpaceTitle);
  const GenotypeMatrixView v = genomic_genotype_view();
  QcReportFile out(kSpaceFile, -1);
  std::string line;
  export_each_animal(
      v, [](int64_t) { return true; },
      [&](int64_t, std::span<const double> row) {
        line.clear();
        for (const double g : row) {
          if (g == 0.0) line += " 0";
          else if (g == 1.0) line += " 1";
          else if (g == 2.0) line += " 2";
          else if (g == kMissingGenotype) line += " 5";
          else export_append_int(line, export_code(g), 2);
        }
        line.push_back('\n');
        out.lines(line);
      });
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
  QcReportFile geno(kGenselGenotypeFile, -1);
  QcReportFile map(kGenselMapFile, -1);
  const std::vector<int32_t> index = export_new_index(snpflag, map_given);
  const std::vector<std::string> names = export_snp_names(snpflag, map_given);

  // The expected code 20 p - 10 of each SNP over every genotyped animal,
  // removed ones too, truncated toward zero.
  std::vector<int64_t> called(static_cast<size_t>(ns), 0);
  export_each_animal(
      v, [](int64_t) { return true; },
      [&](int64_t, std::span<const double> row) {
        for (size_t j = 0; j < row.size(); ++j) called[j] += export_code(row[j]) != 5 ? 1 : 0;
      });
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
    if (text.size() >= (size_t{1} << 20)) {
      map.lines(text);
      text.clear();
    }
  }
  map.lines(text);
  header += " \n";
  geno.lines(header);

  std::string line;
  export_each_animal(
      v, [&](int64_t k) { return flags[static_cast<size_t>(k)] == 0; },
      [&](int64_t k, std::span<const double> row) {
        line.clear();
        line += parentage_id(genid[static_cast<size_t>(k)]);
        line.push_back(' ');
        for (size_t j = 0; j < row.size(); ++j) {
          if (snpflag[j] != 0) continue;
          const double g = row[j];
          if (g == 0.0) line += "-10 ";
          else if (g == 1.0) line += "  0 ";
          else if (g == 2.0) line += " 10 ";
          else {
            int32_t t = export_code(g);
            if (t == 0) t = -10;
            else if (t == 2) t = 10;
            else if (t == 1) t = 0;
            if (t == 5) t = fill[j];
            export_append_int(line, t, 3);
            line.push_back(' ');
          }
        }
        line.push_back('\n');
        geno.lines(line);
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
  QcReportFile geno(kHsphaseGenotypeFile, -1);
  std::optional<QcReportFile> map;
  std::vector<int32_t> index;
  if (map_given) {
    map.emplace(kHsphaseMapFile, -1);
    index = export_new_index(snpflag, true);
    map->lines(std::string(export_msg::kHsphaseMapHeader) + "\n");
  }
  const std::vector<std::string> names = export_snp_names(snpflag, map_given);
  std::string header, text;
  for (size_t j = 0; j < snpflag.size(); ++j) {
    if (snpflag[j] != 0) continue;
    header += names[j];
    if (j + 1 != snpflag.size()) header.push_back(' ');
    if (!map_given) continue;
    text += names[j] + " " + export_int(index[j]) + " " + export_int(export_chromosome(true, j)) + " " +
            export_int(export_position(true, j)) + " \n";
    if (text.size() >= (size_t{1} << 20)) {
      map->lines(text);
      text.clear();
    }
  }
  if (map_given) map->lines(text);
  header.push_back('\n');
  geno.lines(header);

  std::string line;
  export_each_animal(
      v, [&](int64_t k) { return flags[static_cast<size_t>(k)] == 0; },
      [&](int64_t k, std::span<const double> row) {
        line.clear();
        line += parentage_id(genid[static_cast<size_t>(k)]);
        for (size_t j = 0; j < row.size(); ++j) {
          if (snpflag[j] != 0) continue;
          const double g = row[j];
          if (g == 0.0) line += " 0";
          else if (g == 1.0) line += " 1";
          else if (g == 2.0) line += " 2";
          else {
            const int32_t t = export_code(g);
            line.push_back(' ');
            export_append_int(line, t == 5 ? 9 : t, 0);
          }
        }
        line.push_back('\n');
        geno.lines(line);
      });
  geno.close();
  if (map_given) map->close();
}

}  // namespace orvex::genomic
