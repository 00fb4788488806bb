// The genotype-pedigree consistency step: counts the genotyped animals that
// are missing from the pedigree or lack a known parent, and builds the
// pedigree of the genotyped animals in genotype indices for the Mendelian
// checks. Codes from the XrefID file are checked before they index anything.
#include <algorithm>
#include <span>
#include <string>
#include <vector>

#include "qc/qc_messages.h"
#include "qc/qc_steps.h"
#include "runtime/format.h"
#include "runtime/text.h"
#include "runtime/units.h"

namespace orvex::qc {

namespace rt = orvex::runtime;

namespace {

double percent(int64_t count, int32_t total) {
  return total > 0 ? 100.0 * static_cast<double>(count) / static_cast<double>(total) : 0.0;
}

void with_xrefid(QC_PARAMETERS& p, int32_t log) {
  const int32_t nanimal = std::max(p.nanimal, 0);
  const int32_t nped = std::clamp<int32_t>(p.nped, 0, static_cast<int32_t>(p.ped.size() / 2));
  qc_message("   format                      = sequential (renumbered) integer IDs", p.screen, log);
  qc_message("   number of genotypes         = " + std::string(rt::trim_right(qc_i4_to_text(p.nanimal))), p.screen,
             log);
  auto code_of = [&](int32_t i) {  // 1-based genotype index; 0 when the reader left none
    return static_cast<size_t>(i) <= p.xref_code.size() ? p.xref_code[static_cast<size_t>(i - 1)] : 0;
  };
  auto valid = [&](int32_t c) { return c >= 1 && c <= nped; };
  // A code outside the pedigree is reported once and then passed over: it
  // never indexes the pedigree, and the animals after it are still counted.
  int32_t unknown_parent = 0;
  bool reported = false;
  for (int32_t i = 1; i <= nanimal; ++i) {
    const int32_t c = code_of(i);
    if (!valid(c)) {
      if (!reported) qc_message("   [Error]   Invalid genotyped ID in XrefID", p.screen, log);
      reported = true;
      continue;
    }
    if (p.ped[2 * static_cast<size_t>(c - 1)] <= 0 || p.ped[2 * static_cast<size_t>(c - 1) + 1] <= 0) {
      ++unknown_parent;
    }
  }
  qc_message("   genotyped w/unknwon parent  = " + rt::fmt("(I0)", unknown_parent) + " (" +
                 rt::fmt("(F0.1)", percent(unknown_parent, nanimal)) + "% of genotyped animals)",
             p.screen, log);

  std::vector<int32_t> genotype_index(static_cast<size_t>(nped) + 1, 0);
  for (int32_t i = 1; i <= nanimal; ++i) {
    const int32_t c = code_of(i);
    if (valid(c)) genotype_index[static_cast<size_t>(c)] = i;
  }
  for (int32_t j = 1; j <= nanimal; ++j) {
    const int32_t c = code_of(j);
    if (!valid(c)) continue;  // no pedigree: no parents
    const int32_t s = p.ped[2 * static_cast<size_t>(c - 1)];
    const int32_t d = p.ped[2 * static_cast<size_t>(c - 1) + 1];
    if (valid(s)) p.genotyped_ped[2 * static_cast<size_t>(j - 1)] = genotype_index[static_cast<size_t>(s)];
    if (valid(d)) p.genotyped_ped[2 * static_cast<size_t>(j - 1) + 1] = genotype_index[static_cast<size_t>(d)];
  }
}

void with_identifiers(QC_PARAMETERS& p, int32_t log) {
  const int32_t nanimal = std::max(p.nanimal, 0);
  qc_message("   format                      = general character IDs", p.screen, log);
  qc_message("   number of genotypes         = " + std::string(rt::trim_right(qc_i4_to_text(p.nanimal))), p.screen,
             log);
  const auto& t = p.id_table;
  // Data words 2 and 3 of genotyped animal j; an animal without an entry
  // counts as outside the pedigree.
  auto parents = [&](int32_t j, int32_t& s, int32_t& d) {
    s = -2;
    d = -2;
    if (static_cast<size_t>(j) >= p.id_row.size() || !t.allocated()) return int64_t{0};
    const int64_t slot = p.id_row[static_cast<size_t>(j)];
    if (slot < 1 || slot > t.nentry) return int64_t{0};
    s = t.data(2, slot);
    d = t.data(3, slot);
    return slot;
  };
  int32_t not_in_pedigree = 0;
  int32_t unknown_parent = 0;
  for (int32_t j = 1; j <= nanimal; ++j) {
    int32_t s = 0;
    int32_t d = 0;
    const int64_t slot = parents(j, s, d);
    if (s <= -2 || d <= -2) {
      std::string id = rt::fmt("(I0)", j);
      if (slot > 0) {
        const std::span<const int32_t> key(t.column(slot), static_cast<size_t>(t.keylen));
        id = std::string(rt::trim_right(orvex::hashing::unpack_string_i4(4 * t.keylen, key)));
      }
      qc_message("   [Warning] genotyped animal " + id + " not found in pedigree.", 0, log);
      ++not_in_pedigree;
    }
    if (s < 1 || d < 1) ++unknown_parent;
  }
  if (not_in_pedigree >= 1) qc_message("   [Warning] see the log file for details.", p.screen, log);
  qc_message("   genotyped not in pedigree   = " + std::string(rt::trim_right(qc_i4_to_text(not_in_pedigree))) +
                 " (" + std::string(rt::trim_right(qc_real_to_text(percent(not_in_pedigree, nanimal)))) +
                 " % of genotyped animals)",
             p.screen, log);
  qc_message("   genotyped w/unknwon parent  = " + std::string(rt::trim_right(qc_i4_to_text(unknown_parent))) +
                 " (" + std::string(rt::trim_right(qc_real_to_text(percent(unknown_parent, nanimal)))) +
                 " % of genotyped animals)",
             p.screen, log);
  if (nanimal > 0 && (static_cast<double>(not_in_pedigree) / nanimal > 0.5 ||
                      static_cast<double>(unknown_parent) / nanimal > 0.5)) {
    qc_message("   NOTE: More than 50% of genotyped animals have missing pedigree.", p.screen, log);
    qc_message("         Please make sure the pedigree file is correct especially when using a XrefID file.",
               p.screen, log);
  }
  p.xref_code.resize(static_cast<size_t>(nanimal));
  for (int32_t i = 1; i <= nanimal; ++i) p.xref_code[static_cast<size_t>(i - 1)] = i;
  // Genotyped animals hold the codes 1..nanimal, so a parent code is its own
  // genotype index; a code above nanimal is an animal without genotypes.
  for (int32_t j = 1; j <= nanimal; ++j) {
    int32_t s = 0;
    int32_t d = 0;
    parents(j, s, d);
    if (s >= 1 && s <= nanimal) p.genotyped_ped[2 * static_cast<size_t>(j - 1)] = s;
    if (d >= 1 && d <= nanimal) p.genotyped_ped[2 * static_cast<size_t>(j - 1) + 1] = d;
  }
}

}  // namespace

void qc_genotype_pedigree_consistency(QC_PARAMETERS& p) {
  if (!p.lsnpfile || !p.lpedfile) return;
  const int32_t log = (p.log_unit >= 0 && rt::unit_is_open(p.log_unit)) ? p.log_unit : -1;
  qc_message("Genotypes-pedigree consistency:", p.screen, log, 1);
  p.genotyped_ped.assign(2 * static_cast<size_t>(std::max(p.nanimal, 0)), 0);
  if (p.dry_run) {
    rt::write_line(rt::kStdoutUnit, "  (Dry run) Check consistency between marker and pedigree files.");
    return;
  }
  if (p.lxrefid) {
    with_xrefid(p, log);
  } else {
    with_identifiers(p, log);
  }
}

}  // namespace orvex::qc
