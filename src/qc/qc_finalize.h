// The end of a run: the memory report of the record's arrays and the release
// of the record.
#pragma once

#include "qc/qc_parameters.h"

namespace orvex::qc {

// Megabytes held by the record's arrays, by group, as the memory report prints them.
struct QcMemory {
  bool hash_table_allocated = false;
  double hash_table = 0.0;
  double integers = 0.0;
  double reals = 0.0;
  double genotypes = 0.0;
  double total = 0.0;
};
QcMemory qc_memory_amounts(const QC_PARAMETERS& p);

// Prints "   Memory usage:" and the amounts (nothing in a dry run).
void qc_memory_usage(const QC_PARAMETERS& p);
// "Finalizing the program.", releases the record's arrays and "Done."; in a
// dry run "  (Dry run) Done." on the screen and nothing released.
void qc_finalize(QC_PARAMETERS& p);

}  // namespace orvex::qc
