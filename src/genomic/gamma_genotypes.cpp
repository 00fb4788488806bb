// The set-up of the genotypes for estimating Gamma: the first half of the main
// set-up without PLINK input, packing or APY, through the same loader of the
// genotyped animals and the same reader of the SNP text file.
#include "genomic/gamma_genotypes.h"

#include <algorithm>
#include <string>

#include "genomic/genomic_options.h"
#include "genomic/genomic_options_report.h"
#include "genomic/genomic_version.h"
#include "genomic/genotype_reading.h"
#include "genomic/genotype_store.h"
#include "genomic/genotyped_animals.h"
#include "genomic/get_ped.h"
#include "genomic/grm_files.h"
#include "runtime/format.h"
#include "runtime/text.h"
#include "runtime/threads.h"
#include "runtime/units.h"

namespace orvex::genomic {

namespace rt = orvex::runtime;

namespace {

// The text reader follows the input options; this entry reads the SNP text
// file only, so the switches that lead elsewhere are off while it reads and
// back as they were afterwards, on a stop too.
class TextInputOnly {
 public:
  explicit TextInputOnly(GenomicOptions& o)
      : o_(o), ped_(o.plink_text_input), bed_(o.plink_binary_input), apy_(o.use_apy) {
    o.plink_text_input = false;
    o.plink_binary_input = false;
    o.use_apy = false;
  }
  ~TextInputOnly() {
    o_.plink_text_input = ped_;
    o_.plink_binary_input = bed_;
    o_.use_apy = apy_;
  }
  TextInputOnly(const TextInputOnly&) = delete;
  TextInputOnly& operator=(const TextInputOnly&) = delete;

 private:
  GenomicOptions& o_;
  bool ped_, bed_, apy_;
};

void open_for_reading(int unit, const std::string& file) {
  rt::close_unit(unit);
  if (rt::open_unit(unit, rt::OpenOptions::old_for_reading(file)) != 0) open_error_stop(file);
}

}  // namespace

void SETUP_GENOMIC_GAMMA(int /*first_argument*/, int pedigree_unit) {
  GenomicOptions& o = genomic_options_state();
  GenotypeStore& store = genomic_genotype_store();
  const int32_t threads = genomic_services_state().nthreads;
  if (threads > 0) rt::set_run_threads(threads);
  rt::write_list(rt::kStdoutUnit, kGammaSetupTitle);

  rt::rewind_unit(pedigree_unit);
  GET_PED(std::nullopt, pedigree_unit);
  if (o.msg > 0) print_genomic_options();

  const std::string snp_file(rt::trim_right(o.snp_file));
  const std::string xref_file(rt::trim_right(o.xref_file));
  open_error_stop(snp_file);
  open_error_stop(xref_file);
  open_for_reading(kGammaSnpUnit, snp_file);
  open_for_reading(kGammaXrefUnit, xref_file);

  load_genotyped_animals(kGammaXrefUnit, GenotypedLoader::gamma_setup);

  rt::write_list(rt::kStdoutUnit);
  rt::write_line(rt::kStdoutUnit, " Reading SNP file");
  int32_t n_snp = 0, column = 0, width = 0;
  SnpReadLayouts layouts;
  {
    const TextInputOnly text_only(o);
    read_genotypes_to_real(kGammaSnpUnit, n_snp, column, width, layouts);
  }
  store.allele_freq.assign(static_cast<size_t>(std::max(n_snp, 0)), 0.0);
  rt::write_fmt(rt::kStdoutUnit, "(A,I0)", "    Number of Genotyped animals: ", store.n_genotyped);
  rt::write_fmt(rt::kStdoutUnit, "(A,F0.2)", "    Reading SNP file elapsed time: ",
                static_cast<double>(genomic_cpu_seconds() - store.reading_mark));
}

}  // namespace orvex::genomic
