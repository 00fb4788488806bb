// The pedigree step of the quality-control run: chooses the unknown-parent
// rule, loads the pedigree into the identifier hash table or, with renumbered
// integer codes, into an integer table, and runs the missing-parent, sire-dam
// and loop checks, each status going to the failure diagnosis.
#include <algorithm>
#include <string>

#include "qc/qc_diagnosis.h"
#include "qc/qc_messages.h"
#include "qc/qc_pedigree_checks.h"
#include "qc/qc_pedigree_load.h"
#include "qc/qc_pedigree_rules.h"
#include "qc/qc_steps.h"
#include "runtime/units.h"
#include "runtime/whole_file.h"

namespace orvex::qc {

namespace rt = orvex::runtime;

namespace {

using orvex::runtime::kStdoutUnit;

// The loop check writes its graph under a temporary name that is renamed once
// the graph is whole, so a run stopped half-way leaves no file that looks
// like a finished graph.
void check_loops_to_dot(QC_PARAMETERS& p, bool by_identifier) {
  const std::string target = p.dot_file;
  rt::WholeFile dot;
  int32_t dot_unit = -1;
  const int32_t first = qc_free_unit();
  if (first >= 0 && dot.open(target, {}, first) == 0) dot_unit = dot.unit();
  if (dot_unit < 0) {
    const int32_t log = (p.log_unit >= 0 && rt::unit_is_open(p.log_unit)) ? p.log_unit : -1;
    qc_message("   [Warning] the DOT file " + target + " cannot be written.", p.screen, log);
  }
  int32_t status = 0;
  qc_pedigree_check_loops(p.id_table, p.ped, p.id_row, p.screen, status, p.log_unit, dot_unit, by_identifier);
  if (dot_unit >= 0) dot.commit();
  qc_diagnosis(p, step_name::pedigree_check_loops, status);
}

}  // namespace

void qc_pedigree_checks(QC_PARAMETERS& p) {
  if (!p.lpedfile) return;
  const int32_t log = (p.log_unit >= 0 && rt::unit_is_open(p.log_unit)) ? p.log_unit : -1;
  qc_message("Pedigree reads and checks:", p.screen, log, 1);
  if (p.integer_pedigree && p.id_table.keylen == 0) p.id_table.keylen = 3;
  qc_set_upg_rule(p);

  int32_t status = 0;
  const bool by_identifier = !p.integer_pedigree;
  if (p.integer_pedigree) {
    if (p.dry_run) {
      dry_line("  (Dry run) Load pedigree data to an integer table in memory.");
    } else {
      int32_t lines = 0;
      qc_count_line(p.pedfile, lines, 0, status, -1);
      qc_diagnosis(p, step_name::count_line, status);
      p.nped = std::max(lines, 0);
      p.ped.assign(2 * static_cast<size_t>(p.nped), 0);
      qc_pedigree_load_integer(p.pedfile, p.ped, p.ped_position, p.screen, status, p.log_unit);
      qc_diagnosis(p, step_name::pedigree_load_integer, status);
    }
  } else {
    if (p.dry_run) {
      dry_line("  (Dry run) Load pedigree data to a hash table in memory.");
      dry_line("  (Dry run) Check parents not found in the \"animal\" colum.");
    } else {
      // The key width of id_table is the one limit on identifiers: the width
      // measured by the quick checks, else the table's whole key.
      qc_pedigree_load(p.pedfile, p.id_table, p.ped_position, p.pedigree_key_chars, p.screen, status,
                       p.id_table_storage, p.log_unit, p.unknown_parent_test);
      qc_diagnosis(p, step_name::pedigree_load, status);
      const int64_t filled = p.id_table.nfilled;
      p.nped = static_cast<int32_t>(std::clamp<int64_t>(filled, 0, 2147483647));
      p.id_row.assign(static_cast<size_t>(p.nped) + 1, 0);
      p.ped.assign(2 * static_cast<size_t>(p.nped), 0);
      qc_zero_vector(p.id_table, p.id_row);
      qc_init_pedigree_table(p.id_table, p.ped);
      qc_pedigree_check_missing(p.id_table, p.id_row, p.screen, status, p.log_unit);
      qc_diagnosis(p, step_name::pedigree_check_missing, status);
    }
  }

  if (p.dry_run) {
    dry_line("  (Dry run) Check if sires/dams apper in the both columns.");
    dry_line("  (Dry run) Check pedigree loops (cyclic references).");
    return;
  }
  qc_pedigree_check_siredam(p.id_table, p.ped, p.id_row, p.screen, status, p.log_unit, by_identifier);
  qc_diagnosis(p, step_name::pedigree_check_siredam, status, true);
  check_loops_to_dot(p, by_identifier);
}

}  // namespace orvex::qc
