// The memory report reads the states of the library as they stand; arrays
// that are absent count 0. Counts are 64-bit products of the extents, since a
// dense matrix of order 46341 already holds more than 2^31 elements.
#include "genomic/genomic_memory_report.h"

#include <optional>
#include <vector>

#include "genomic/a22i_builder.h"
#include "genomic/a22i_components.h"
#include "genomic/apy_a22_blocks.h"
#include "genomic/apy_structure.h"
#include "genomic/dense_a22.h"
#include "genomic/genomic_map.h"
#include "genomic/genomic_options.h"
#include "genomic/genomic_pedigree.h"
#include "genomic/genomic_qc.h"
#include "genomic/genomic_setup.h"
#include "genomic/genotype_store.h"
#include "runtime/format.h"
#include "runtime/units.h"

namespace orvex::genomic {

namespace rt = orvex::runtime;

namespace {

// Declared text lengths of the marker names and the original identifiers.
constexpr int64_t kMemMarkerNameBytes = 52;
// The origid strings are counted at this fixed width rather than by their real length, so 1000
// identifiers count 25000 bytes whatever text they hold.
constexpr int64_t kMemOriginalIdBytes = 25;

// Lines of the report go through here to the standard output unit, in the order of the calls.
void mem_line(const std::string& text) { rt::write_line(rt::kStdoutUnit, text); }

// The parameters are 64-bit, so narrower extents are widened before they are multiplied. The test
// on both signs matters: without it, extents of -1 and -1 would count as one element instead of
// none.
int64_t mem_elements_of(int64_t rows, int64_t cols) { return rows > 0 && cols > 0 ? rows * cols : 0; }

// The plain overload, for containers that have a size() of their own; an empty one gives 0.
template <class V>
int64_t mem_count_of(const V& v) {
  return static_cast<int64_t>(v.size());
}
// This overload is the more specialized one, so the compiler picks it for an optional, which has
// no size() itself. An optional without a value counts 0, like an empty container.
template <class V>
int64_t mem_count_of(const std::optional<V>& v) {
  return v ? static_cast<int64_t>(v->size()) : 0;
}

// A dense line for rows x cols reals, or "not allocated".
void mem_dense_line(bool allocated, int64_t rows, int64_t cols, double& total, std::string_view label) {
  // The early return leaves the total untouched. The callers pass true when either extent is
  // positive, so a matrix of 5 x 0 is shown with 0 elements and not as "not allocated".
  if (!allocated) {
    mem_line(std::string(label) + std::string(memory_msg::kNotAllocated));
    return;
  }
  // For 1000 x 1000 reals n is 1000000, and at 8 bytes each the line shows 0.007.
  const int64_t n = mem_elements_of(rows, cols);
  const double gib = gib_of(n, 8);
  mem_line(memory_count_line(label, gib, n));
  total += gib;
}

// A block-sum line: the sum of its parts, added to the total.
void mem_sum_line(std::string_view label, double gib, double& total) {
  // Unlike a dense line, this one is printed even when the sum is 0, and it carries no element
  // count.
  mem_line(memory_sum_line(label, gib));
  total += gib;
}

}  // namespace

// Both factors become double before the product, so the byte count cannot overflow an integer. For
// example 134217728 elements of 8 bytes are 1073741824 bytes, which gives exactly 1.0.
double gib_of(int64_t count, int64_t bytes) {
  if (count <= 0) return 0.0;
  return static_cast<double>(count) * static_cast<double>(bytes) / kBytesPerGib;
}

// This only collects a subtotal and prints nothing. The subtotal enters the grand total once, when
// mem_sum_line is called with it; adding it to the total here as well would count it twice.
void add_array_memory(double& sum, int64_t count, int64_t bytes) { sum += gib_of(count, bytes); }

// The size takes 10 columns with 3 decimals and the count 12 columns, so the figures line up under
// labels of equal length. A size of 1.5 goes with 201326592 elements of 8 bytes.
std::string memory_count_line(std::string_view label, double gib, int64_t elements) {
  return rt::fmt("(A,F10.3,A,I12,A)", label, gib, " GB ", elements, " elements");
}

std::string memory_sum_line(std::string_view label, double gib) {
  return rt::fmt("(A,F10.3,A)", label, gib, " GB ");
}

void report_dense_memory(const sparse::densem& m, double& total, std::string_view label) {
  mem_dense_line(m.a.rows() > 0 || m.a.cols() > 0, m.a.rows(), m.a.cols(), total, label);
}

void report_dense_memory(const runtime::Matrix<double>& m, double& total, std::string_view label) {
  mem_dense_line(m.rows() > 0 || m.cols() > 0, m.rows(), m.cols(), total, label);
}

void report_ija_memory(const sparse::ija& m, double& total, std::string_view label) {
  if (!m.allocated()) {
    mem_line(std::string(label) + std::string(memory_msg::kNotAllocated));
    return;
  }
  // The count shown is that of the stored values alone, while the size also covers the two index
  // arrays. With 1000 values, 1000 column indexes and 101 row pointers the size is 8000 + 4000 +
  // 404 = 12404 bytes.
  const int64_t values = mem_count_of(m.a);
  const double gib = gib_of(values, 8) + gib_of(mem_count_of(m.ia), 4) + gib_of(mem_count_of(m.ja), 4);
  mem_line(memory_count_line(label, gib, values));
  total += gib;
}

void print_memory_usage() {
  namespace mm = memory_msg;
  // The helpers take this by reference and add what they print, so a new line of the report must
  // be given the same variable to be included in the last line.
  double total = 0.0;
  const GenomicEntryState& e = genomic_entry_state();
  report_dense_memory(e.dense_A, total, mm::kDenseA);
  report_dense_memory(genomic_a22_state().A22, total, mm::kDenseA22);
  report_dense_memory(e.dense_GmA22, total, mm::kDenseGmA22);
  report_dense_memory(e.dense_I_H5, total, mm::kDenseXeye);
  report_dense_memory(e.dense_G_kept, total, mm::kDenseGpcg);
  report_dense_memory(e.dense_Gi, total, mm::kDenseGi);
  report_dense_memory(dense_a22i_state().dense_A22i, total, mm::kDenseA22i);
  report_dense_memory(e.dense_GimA22i, total, mm::kDenseGimA22i);
  const GenomicA22iComponents& c = genomic_a22i_components();
  report_ija_memory(c.Ai11f, total, mm::kSparseAi11f);
  report_ija_memory(c.Ai21, total, mm::kSparseAi21);
  report_ija_memory(c.Ai22, total, mm::kSparseAi22);

  const apy_structure& apy = genomic_apy_state();
  // The method alone decides: below 2 a single "not allocated" line replaces the six block lines,
  // and nothing is added to the total.
  if (apy.method < 2) {
    mem_line(std::string(mm::kApy) + std::string(mm::kNotAllocated));
  } else {
    // Gpp and Mp may be absent and are tested before they are dereferenced; an absent one is
    // printed as 0. Gpy is held directly, so its extents can be read without a test.
    mem_sum_line(mm::kApyGpp, apy.Gpp ? gib_of(mem_elements_of(apy.Gpp->rows(), apy.Gpp->cols()), 8) : 0.0, total);
    mem_sum_line(mm::kApyGpy, gib_of(mem_elements_of(apy.Gpy.rows(), apy.Gpy.cols()), 8), total);
    mem_sum_line(mm::kApyGyy, gib_of(mem_count_of(apy.Gyy), 8), total);
    // Elements of Mp are counted at 4 bytes, half of those in the other three blocks.
    mem_sum_line(mm::kApyMp, apy.Mp ? gib_of(mem_elements_of(apy.Mp->rows(), apy.Mp->cols()), 4) : 0.0, total);
    mem_sum_line(mm::kApyMiscReal,
                 gib_of(mem_count_of(apy.freq), 8) + gib_of(mem_count_of(apy.denomY), 8) +
                     gib_of(mem_count_of(apy.wjj), 8) + gib_of(mem_count_of(apy.Gdiag), 8),
                 total);
    mem_sum_line(mm::kApyMiscInt, gib_of(mem_count_of(apy.perm), 4) + gib_of(mem_count_of(apy.iperm), 4), total);
  }

  // The genomic pedigree's table holds the animal, sire, dam and genotype
  // position of each animal: all four columns are counted. Then the codes of
  // the genotyped and of the other animals, the genotyped animals' flags, the
  // map, the option lists and the components' permutation.
  const GenotypeStore& store = genomic_genotype_store();
  const GenomicPedigree& gp = genomic_pedigree();
  const GenomicOptions& o = genomic_options_state();
  const GenomicMapState& map = genomic_map_state();
  double misc_int = 0.0;
  add_array_memory(misc_int, mem_elements_of(gp.ped.rows(), gp.ped.cols()), 4);
  add_array_memory(misc_int, mem_count_of(store.GenId), 4);
  add_array_memory(misc_int, mem_count_of(store.NonGenId), 4);
  add_array_memory(misc_int, mem_count_of(store.GenFlag), 4);
  // An entry of the map table is counted as three 4-byte integers, so 50000 entries make 600000
  // bytes.
  add_array_memory(misc_int, mem_count_of(map.map_table) * 3, 4);
  add_array_memory(misc_int, mem_count_of(o.exclude_chr_list), 4);
  add_array_memory(misc_int, mem_count_of(o.include_chr_list), 4);
  add_array_memory(misc_int, mem_count_of(o.exclude_sample_list), 4);
  add_array_memory(misc_int, mem_count_of(c.iperm), 4);
  mem_sum_line(mm::kMiscInt, misc_int, total);
  double misc_real = 0.0;
  add_array_memory(misc_real, mem_count_of(gp.f), 8);
  // The genotypes and their transposed array are counted separately, so both add to the sum when
  // both are held.
  add_array_memory(misc_real, mem_count_of(store.genotypes), 8);
  add_array_memory(misc_real, mem_count_of(store.genotypes_t), 8);
  add_array_memory(misc_real, mem_count_of(store.allele_freq), 8);
  add_array_memory(misc_real, mem_count_of(genomic_setup_state().D), 8);
  add_array_memory(misc_real, mem_count_of(c.A22iD), 8);
  mem_sum_line(mm::kMiscReal, misc_real, total);
  int64_t id_bytes = 0;
  // These identifiers are counted by their actual text length, one byte a character, unlike the
  // marker names and origid below, which use the declared widths. The string objects themselves
  // are not counted.
  for (const std::string& id : e.dense_A_ids) id_bytes += static_cast<int64_t>(id.size());
  double misc_char = 0.0;
  add_array_memory(misc_char, mem_count_of(map.map_names), kMemMarkerNameBytes);
  add_array_memory(misc_char, id_bytes, 1);
  add_array_memory(misc_char, mem_count_of(gp.origid), kMemOriginalIdBytes);
  mem_sum_line(mm::kMiscChar, misc_char, total);
  // The A22 statistics of the APY tuning (apy_a22_stats): the reduced
  // pedigree's table, its two code vectors and its inbreeding.
  const reduced_pedigree& r = genomic_redped();
  double misc_type = 0.0;
  add_array_memory(misc_type, mem_elements_of(r.ped.rows(), r.ped.cols()), 4);
  add_array_memory(misc_type, mem_count_of(r.oldid), 4);
  add_array_memory(misc_type, mem_count_of(r.genid), 4);
  add_array_memory(misc_type, mem_count_of(r.f), 8);
  mem_sum_line(mm::kMiscType, misc_type, total);

  mem_line("");
  // The total is the sum of the unrounded sizes, so it can differ in the last decimal from the sum
  // of the printed lines.
  mem_line(rt::fmt("(A,F10.3,A)", mm::kTotal, total, " GB"));
}

}  // namespace orvex::genomic
