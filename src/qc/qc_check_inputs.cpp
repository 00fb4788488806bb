// Input checks of the quality-control run and the derived output names.
#include "qc/qc_check_inputs.h"

#include <string>

#include "qc/qc_messages.h"
#include "runtime/text.h"
#include "runtime/units.h"

namespace orvex::qc {

namespace rt = orvex::runtime;

void qc_check_inputs(QC_PARAMETERS& p) {
  if (!p.lpedfile && !p.lsnpfile) qc_error_stop("No pedigree nor marker files are specified.");
  if (p.lstatfile && !p.lsnpfile) qc_error_stop("No marker files is specified.");
  if (p.nexclude_chr > 0 && !p.lmapfile && !p.lstatfile) {
    qc_error_stop(
        "Map file is not supplied but it is required to exclude the markers on specific "
        "chromosomes.");
  }
  if (p.lh2gc && !p.lpedfile) {
    qc_error_stop("No pedigree files is specified for testing heritability of gene content (h2gc).");
  }
  if (p.subset_method == "file" && p.random_markers_identity > 0) {
    qc_error_stop(
        "The subset of markers should be defined either by file or by random sampling. Must not "
        "use both.");
  }

  if (p.save_clean) {
    const std::string suffix(rt::trim(p.clean_suffix));
    if (p.lsnpfile) {
      const std::string snp(rt::trim(p.snpfile));
      p.clean_snpfile = snp + suffix;
      const std::string_view right = rt::trim_right(p.snpfile);
      if (right.size() > 3 && right.ends_with(".gz")) {
        p.clean_snpfile = std::string(rt::trim_right(right.substr(0, right.size() - 3))) + suffix + ".gz";
      }
      p.snps_removed_file = snp + "_SNPs_removed";
      p.animals_removed_file = snp + "_Animals_removed";
    }
    if (p.lmapfile) p.clean_mapfile = std::string(rt::trim(p.mapfile)) + suffix;
    if (p.lxrefid) p.clean_xrefid = std::string(rt::trim(p.xrefid)) + suffix;
  }

  if (p.lstatfile) {
    rt::write_line(rt::kStdoutUnit, "");
    rt::write_line(rt::kStdoutUnit, "NOTE: The option --qcfile is specified. All quality-control will be skipped.");
    rt::write_line(rt::kStdoutUnit, "      Just read the QC file and write clean files.");
  }
}

}  // namespace orvex::qc
