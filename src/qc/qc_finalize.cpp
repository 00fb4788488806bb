// Memory report and finalisation of a quality-control run.
#include "qc/qc_finalize.h"

#include "qc/qc_messages.h"
#include "runtime/text.h"
#include "runtime/units.h"

namespace orvex::qc {

namespace rt = orvex::runtime;

namespace {

// Sizes the arrays of the run's record in megabytes, reports them and releases the record at the
// end. qc_memory_usage takes its figures from qc_memory_amounts, which reads the arrays as they
// stand, so the report has to come before qc_finalize frees them. Both printing routines pass -1
// as the log unit when the log is not open.
constexpr double kMegabyte = 1024.0 * 1024.0;

// Counts size(), not capacity(), so reserved but unused space is left out; width is the bytes per
// element.
template <class T, class A>
double bytes(const std::vector<T, A>& v, double width) {
  return static_cast<double>(v.size()) * width;
}

std::string amount(double mb) { return std::string(rt::trim_right(qc_real_to_text(mb))); }

}  // namespace

QcMemory qc_memory_amounts(const QC_PARAMETERS& p) {
  QcMemory m;
  if (p.id_table.allocated()) {
    m.hash_table_allocated = true;
    // The factors become double before multiplying, so a large table cannot overflow an integer; 3
    // words by 1048576 entries at 4 bytes gives 12 MB.
    m.hash_table =
        static_cast<double>(p.id_table.column_words()) * static_cast<double>(p.id_table.nentry) * 4.0 / kMegabyte;
  }
  m.integers =
      (bytes(p.ped, 4) + bytes(p.genotyped_ped, 4) + bytes(p.id_row, 8) + bytes(p.chromosome, 4) +
       bytes(p.sex_chr, 4) + bytes(p.marker_flag, 4) + bytes(p.animal_flag, 4) + bytes(p.marker_keep_mask, 4)) /
      kMegabyte;
  m.reals = bytes(p.allele_freq, 8) / kMegabyte;
  m.genotypes = (bytes(p.genotypes_pack32, 4) + bytes(p.genotypes_int8, 1) + bytes(p.genotypes_real64, 8) +
                 bytes(p.xref_code, 4)) /
                kMegabyte;
  m.total = m.hash_table + m.integers + m.reals + m.genotypes;
  return m;
}

void qc_memory_usage(const QC_PARAMETERS& p) {
  if (p.dry_run) return;
  const int32_t unit = (p.log_unit >= 0 && rt::unit_is_open(p.log_unit)) ? p.log_unit : -1;
  const QcMemory m = qc_memory_amounts(p);
  qc_message("   Memory usage:", p.screen, unit, 1);
  if (m.hash_table_allocated) {
    qc_message("      hash table               = " + amount(m.hash_table) + " MB", p.screen, unit);
  }
  qc_message("      integer variables        = " + amount(m.integers) + " MB", p.screen, unit);
  qc_message("      real variables           = " + amount(m.reals) + " MB", p.screen, unit);
  qc_message("      genotypes                = " + amount(m.genotypes) + " MB", p.screen, unit);
  qc_message("      Total memory usage       = " + amount(m.total) + " MB", p.screen, unit);
}

void qc_finalize(QC_PARAMETERS& p) {
  // Settled before the release, so the closing message does not read p.log_unit afterwards.
  const int32_t unit = (p.log_unit >= 0 && rt::unit_is_open(p.log_unit)) ? p.log_unit : -1;
  qc_message("Finalizing the program.", p.screen, unit, 1);
  if (p.dry_run) {
    // Goes straight to standard output, whatever p.screen says.
    rt::write_line(rt::kStdoutUnit, "  (Dry run) Done.");
    return;
  }
  qc_free_parameters(p);
  qc_message("Done.", p.screen, unit);
}

}  // namespace orvex::qc
