// The marker-file steps of a run, shared by the plain and the gzip target:
// first-line layout, line count, whole-file check and the read into the
// one-byte store. After a successful read every animal has a line, the store
// holds genotype codes only and the table one identifier per animal.
#pragma once

#include <algorithm>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "hashing/hash_table.h"
#include "qc/qc_marker_check.h"
#include "qc/qc_marker_format.h"
#include "qc/qc_marker_read.h"
#include "qc/qc_messages.h"

namespace orvex::fuzz {

namespace qc = orvex::qc;

inline void read_marker_file(const std::string& file, bool gzip, int64_t plain_lines) {
  qc::MarkerLayout layout;
  int32_t status = 0;
  if (gzip) {
    qc::qc_genomic_parse_gzip_text_quick(file, layout, 0, status);
  } else {
    qc::qc_genomic_parse_text_quick(file, layout, 0, status);
  }
  if (status != 0) return;
  require(layout.n_markers > 0 && layout.leading_columns >= 0, "a layout without markers passed");
  int32_t counted = 0;
  if (gzip) {
    qc::qc_count_gzip_line(file, counted, 0, status);
  } else {
    qc::qc_count_line(file, counted, 0, status);
    if (status == 0) require(counted == plain_lines, "the line count differs from the lines of the file");
  }
  int32_t nlines = 0;
  if (gzip) {
    qc::qc_genomic_parse_gzip_text_all(file, layout, nlines, 0, false, status);
  } else {
    qc::qc_genomic_parse_text_all(file, layout, nlines, 0, false, status);
  }
  if (status != 0 || nlines < 1) return;
  if (!gzip) require(nlines == plain_lines, "the check counted another number of lines");
  const int64_t cells = static_cast<int64_t>(nlines) * layout.n_markers;
  if (cells > (int64_t{1} << 24)) return;
  std::vector<int8_t> store(static_cast<size_t>(cells), -1);
  orvex::hashing::hash_table ids;
  qc::MarkerStores stores;
  stores.int8 = &store;
  qc::qc_genomic_read_text_markers(file, ids, layout.id_width, layout.leading_columns, layout.n_markers,
                                   layout.real_genotypes, layout.genotype_width, layout.genotype_precision, nlines,
                                   0, status, stores);
  if (status != 0) return;
  require(store.size() == static_cast<size_t>(cells), "the store changed its size");
  if (!layout.real_genotypes) {
    require(std::all_of(store.begin(), store.end(), [](int8_t c) { return c >= 0 && c <= 9; }),
            "the store holds a value that is no genotype code after a successful read");
  }
  int64_t filled = 0;
  for (int64_t s = 1; s <= ids.nentry; ++s) filled += ids.data(1, s) > 0 ? 1 : 0;
  require(filled == nlines, "the identifier table does not hold one entry per animal");
}

}  // namespace orvex::fuzz
