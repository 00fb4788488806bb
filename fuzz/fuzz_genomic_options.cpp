// The genomic option reader on a parameter file (first part of the input) and
// the id index of a cross-reference file (second part). The reader returns or
// stops with a message; file names stay within their 100 characters, the
// diagonal of the A22-inverse keeps at least one thread, the plot format has
// its three characters and an APY partition read has a column from 1 on; the
// current-options report then prints or stops; every code of an index that
// was built maps to one of the file's lines.
#include "fuzz_support.h"
#include "genomic/apy_structure.h"
#include "genomic/genomic_options.h"
#include "genomic/genomic_options_report.h"
#include "genomic/genomic_version.h"
#include "genomic/genotype_store.h"
#include "genomic/matrix_info.h"
#include "model/options.h"

namespace {

namespace genomic = orvex::genomic;
namespace rt = orvex::runtime;
using orvex::fuzz::require;

void read_options(const std::string& file) {
  if (rt::open_unit(orvex::model::kParameterFileUnit, rt::OpenOptions::old_for_reading(file)) != 0) return;
  genomic::read_genomic_options("tramwixel");
  const genomic::GenomicOptions& o = genomic::genomic_options_state();
  for (const std::string* name : {&o.snp_file, &o.xref_file, &o.plink_ped_name, &o.plink_bed_name, &o.map_file,
                                  &o.snp_weight_file, &o.freq_file, &o.a22i_components_file, &o.inbreeding_file}) {
    require(name->size() <= 100, "a file name longer than 100 characters");
  }
  require(o.extra_info_pca_file.size() <= 50, "the PCA information file longer than 50 characters");
  require(o.a22idiag_threads >= 1, "the A22-inverse diagonal without a thread");
  require(o.calling_program == "tramwixel", "the calling program's name changed");
  require(genomic::genomic_matrices_state().ApyGi.name.size() <= 100, "an ApyGi name longer than 100 characters");
  require(o.plot_format.size() == 3, "a plot format not of three characters");
  require(!o.use_apy || genomic::genomic_apy_state().position >= 1, "an APY partition without its column");
  genomic::print_genomic_options();
}

void index_codes(const std::string& file, std::string_view text) {
  const int64_t lines = orvex::fuzz::count_lines(text);
  genomic::GenotypeStore& store = genomic::genomic_genotype_store();
  store.n_genotyped = static_cast<int32_t>(lines);
  store.n_non_genotyped = 50;
  genomic::genomic_options_state().xref_file = file;
  genomic::load_id_index_file("ON");
  for (int32_t code = -1; code <= store.n_genotyped + store.n_non_genotyped + 1; ++code) {
    const int32_t k = genomic::lookup_id_index(code);
    require(k >= 0 && k <= lines, "an indexed line outside the file");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input = orvex::fuzz::start(data, size);
  const std::vector<std::string_view> parts = orvex::fuzz::split_parts(input, 2);
  genomic::reset_genomic_options_state();
  genomic::reset_genomic_matrices_state();
  genomic::reset_genomic_genotype_store();
  genomic::reset_genomic_id_index_state();
  genomic::reset_genomic_apy_state();
  genomic::reset_genomic_services_state();
  const std::string par = orvex::fuzz::put_file("genomic.par", parts[0]);
  orvex::fuzz::guarded([&] { read_options(par); });
  const std::string xref = orvex::fuzz::put_file("xref.txt", parts[1]);
  orvex::fuzz::guarded([&] { index_codes(xref, parts[1]); });
  orvex::fuzz::guarded([] { genomic::load_id_index_file("OFF"); });
  return 0;
}
