// Input checks of the quality-control run and the derived output names.
#include "qc/qc_check_inputs.h"

#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "qc/qc_cmdline.h"
#include "qc/qc_messages.h"
#include "runtime/text.h"
#include "runtime/units.h"

namespace orvex::qc {

namespace rt = orvex::runtime;

// Lists the files a run reads and the files it may write, stops the run when one of each turns out
// to be the same file, and rejects option combinations that cannot work. qc_check_inputs is the
// entry point: it tests the flags, derives the clean names, and only then compares outputs with
// inputs, because qc_run_output_files takes those names from the record. Both lists drop blank
// names, so an unset field needs no flag test of its own.
std::vector<std::string> qc_run_input_files(const QC_PARAMETERS& p) {
  std::vector<std::string> inputs = {p.snpfile,
                                     p.pedfile,
                                     p.mapfile,
                                     p.xrefid,
                                     p.maffile,
                                     p.snpfile_identity,
                                     p.subset_file_id,
                                     p.exclude_marker_list,
                                     p.exclude_animal_list,
                                     p.skip_marker_list,
                                     p.skip_animal_list};
  if (p.lstatfile) inputs.push_back(p.status_file);
  int32_t count = -1;
  std::vector<std::string> words(1);
  // The script is named on the command line, not in the record. Without a value word count is not
  // positive, and words[0] stays unused.
  get_cmdarg_values("--script", count, nullptr, &words);
  if (count > 0) inputs.push_back(words[0]);
  std::vector<std::string> names;
  for (const std::string& in : inputs) {
    std::string name(rt::trim_right(in));
    if (!name.empty()) names.push_back(std::move(name));
  }
  return names;
}

std::vector<std::string> qc_run_output_files(const QC_PARAMETERS& p) {
  std::vector<std::string> out;
  // In a status-file run the status file is an input. Listing it here too would make the
  // comparison find it equal to itself and stop the run.
  if (!p.lstatfile) {
    if (p.save_status) out.push_back(p.status_file);
    if (p.lsnpfile) {
      out.insert(out.end(), {p.freq_file, p.hwe_file, p.callrate_file, p.gen_call_rate_file});
      if (p.outcallrate) out.push_back(p.callrate_a_file);
      if (p.check_identity) out.push_back(p.identical_file);
      if (p.lpedfile) {
        out.push_back(p.gen_conflicts_file);
        if (p.out_snp_exclusion_error_rate) out.push_back(p.snp_mendelian_file);
        if (p.outparent_progeny) out.push_back(p.gen_conflicts_all_file);
      }
    }
    if (p.lpedfile) out.push_back(p.dot_file);
    if (p.lh2gc) out.push_back(p.h2gc_file);
  }
  // Clean files are listed outside the branch above because a status-file run writes them as well.
  if (p.save_clean) {
    out.insert(out.end(),
               {p.clean_snpfile, p.snps_removed_file, p.animals_removed_file, p.clean_mapfile, p.clean_xrefid});
  }
  std::vector<std::string> names;
  for (const std::string& o : out) {
    std::string name(rt::trim(o));
    if (!name.empty()) names.push_back(std::move(name));
  }
  return names;
}

void qc_check_outputs_against_inputs(const QC_PARAMETERS& p) {
  if (p.dry_run) return;
  const std::vector<std::string> inputs = qc_run_input_files(p);
  for (const std::string& out : qc_run_output_files(p)) {
    std::error_code ec;
    if (!std::filesystem::exists(out, ec)) continue;
    for (const std::string& in : inputs) {
      // ec is read after the call: an input that does not exist sets it and counts as no match.
      if (std::filesystem::equivalent(out, in, ec) && !ec) {
        qc_error_stop("The output file \"" + out + "\" is the input file \"" + in +
                      "\" of this run; nothing is written.");
      }
    }
  }
}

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

  // These names must be set before the comparison at the end, or the clean files would be left out
  // of it.
  if (p.save_clean) {
    const std::string suffix(rt::trim(p.clean_suffix));
    if (p.lsnpfile) {
      const std::string snp(rt::trim(p.snpfile));
      p.clean_snpfile = snp + suffix;
      const std::string_view right = rt::trim_right(p.snpfile);
      // The suffix goes before the ending, so the clean file of a gzip input still ends in .gz:
      // with suffix "_clean", "geno.txt.gz" gives "geno.txt_clean.gz" and "geno.txt" gives
      // "geno.txt_clean". The two removed lists keep the full input name, as in
      // "geno.txt.gz_SNPs_removed".
      if (right.size() > 3 && right.ends_with(".gz")) {
        p.clean_snpfile = std::string(rt::trim_right(right.substr(0, right.size() - 3))) + suffix + ".gz";
      }
      p.snps_removed_file = snp + "_SNPs_removed";
      p.animals_removed_file = snp + "_Animals_removed";
    }
    if (p.lmapfile) p.clean_mapfile = std::string(rt::trim(p.mapfile)) + suffix;
    if (p.lxrefid) p.clean_xrefid = std::string(rt::trim(p.xrefid)) + suffix;
  }
  qc_check_outputs_against_inputs(p);

  if (p.lstatfile) {
    rt::write_line(rt::kStdoutUnit, "");
    rt::write_line(rt::kStdoutUnit, "NOTE: The option --qcfile is specified. All quality-control will be skipped.");
    rt::write_line(rt::kStdoutUnit, "      Just read the QC file and write clean files.");
  }
}

}  // namespace orvex::qc
