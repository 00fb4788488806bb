// Initialisation and release of the run's parameter record.
#include "qc/qc_parameters.h"

#include "qc/qc_messages.h"

namespace orvex::qc {

namespace {

// Swapping with an empty temporary gives the memory back, whereas clear() would keep the capacity.
// The allocator is a parameter so that the packed store's vector type fits too.
template <class T, class A>
void release(std::vector<T, A>& v) {
  std::vector<T, A>().swap(v);
}

void empty_run_arrays(QC_PARAMETERS& p) {
  release(p.allele_freq);
  release(p.chromosome);
  release(p.sex_chr);
  release(p.exclude_chr);
  release(p.skip_chr);
  release(p.marker_flag);
  release(p.animal_flag);
  release(p.marker_keep_mask);
  release(p.marker_skip);
  release(p.id_row);
  release(p.genotypes_pack32);
  // Its pointers refer to the packed store released just above, so the counts must go with it.
  p.store_counts = {};
  release(p.genotypes_int8);
  release(p.genotypes_real64);
  release(p.xref_code);
  p.marker_line_index = orvex::runtime::LineFeedIndex{};
  p.held_markers.clear();
}

}  // namespace

void qc_init_parameters(QC_PARAMETERS& p) {
  empty_run_arrays(p);
  // The arrays and this unit are all that is renewed, together with flag code 0; the other checked
  // flags and the options keep their values.
  p.log_unit = qc_free_unit();
  p.marker_flag_checked[0] = true;
  p.animal_flag_checked[0] = true;
}

void qc_init_parameters_v2(QC_PARAMETERS& p) { empty_run_arrays(p); }

// Unlike the emptying for a new run, this also releases the pedigree tables. Sizes such as
// nmarker, nanimal and nped keep their values, so they no longer describe the arrays afterwards.
void qc_free_parameters(QC_PARAMETERS& p) {
  release(p.allele_freq);
  release(p.chromosome);
  release(p.sex_chr);
  release(p.exclude_chr);
  release(p.skip_chr);
  release(p.marker_flag);
  release(p.animal_flag);
  release(p.marker_keep_mask);
  release(p.marker_skip);
  release(p.id_row);
  release(p.ped);
  release(p.genotyped_ped);
  release(p.genotypes_pack32);
  p.store_counts = {};
  release(p.genotypes_int8);
  release(p.genotypes_real64);
  release(p.xref_code);
  p.marker_line_index = orvex::runtime::LineFeedIndex{};
  p.held_markers.clear();
}

}  // namespace orvex::qc
