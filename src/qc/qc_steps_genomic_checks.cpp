// The genotype file checks of a quality-control run: the map with the sex
// chromosomes, the whole marker file (or its first line and line count), the
// XrefID and allele-frequency files.
#include <algorithm>
#include <span>
#include <string>

#include "qc/qc_diagnosis.h"
#include "qc/qc_maf.h"
#include "qc/qc_map.h"
#include "qc/qc_marker_check.h"
#include "qc/qc_marker_format.h"
#include "qc/qc_marker_text.h"
#include "qc/qc_messages.h"
#include "qc/qc_steps.h"
#include "qc/qc_xrefid.h"
#include "runtime/text.h"
#include "runtime/units.h"

namespace orvex::qc {

namespace rt = orvex::runtime;

namespace {
constexpr std::string_view kParseGzipTextAll = "qc_genomic_parse_gzip_text_all";
}  // namespace

// The quick parse of the first line fills the layout, the full check or a plain line count gives
// the number of genotype lines, and the XrefID and frequency files are then measured against these
// two. Each result stays in a local until the end, so p holds its old counts while the steps run.
void qc_genomic_checks(QC_PARAMETERS& p) {
  if (!p.lsnpfile) return;
  const int32_t unit = qc_effective_unit(p.log_unit);
  qc_message("Genotypes checks:", p.screen, unit, 1);
  const std::string skip_line = "            Skip the first " + qc_i0(p.snpfile_header) + " header lines.";
  if (p.dry_run) {
    if (p.lmapfile) dry_line("  (Dry run) Read the map file.");
    dry_line("  (Dry run) Determine the marker format based on the first line.");
    if (p.snpfile_header > 0) dry_line(skip_line);
    dry_line(p.check_format ? "  (Dry run) Read all genotypes and check the format. It may take long time."
                            : "  (Dry run) Read genotypes and check the format quickly.");
    if (p.snpfile_header > 0) dry_line(skip_line);
    if (p.lxrefid) dry_line("  (Dry run) Read XrefID file.");
    if (p.lmaffile) dry_line("  (Dry run) Read the MAF file.");
    return;
  }
  int32_t status = 0;
  // A marker that the map does not set stays on chromosome 1, as do all markers when there is no
  // map. The clamp keeps a negative count from turning into a huge size_t.
  p.chromosome.assign(static_cast<size_t>(std::max(p.nmarker, 0)), 1);
  if (p.lmapfile) {
    qc_genomic_read_map(p.mapfile, p.map_header, p.chromosome, p.map_chr_column, p.map_pos_column, p.screen, status,
                        p.log_unit, &p.map_extra_columns);
    qc_diagnosis(p, step_name::genomic_read_map, status);
    if (p.nsex_chr > 0) {
      // The span takes the shorter of the count and the array, so an nsex_chr larger than sex_chr
      // never reads past its end.
      const size_t m = std::min(static_cast<size_t>(p.nsex_chr), p.sex_chr.size());
      qc_genomic_check_sex_chromosome(p.chromosome, std::span<const int32_t>(p.sex_chr.data(), m), p.screen, status,
                                      p.log_unit);
      qc_diagnosis(p, step_name::genomic_check_sex_chromosome, status, true);
    }
  }
  const bool text = std::string_view(rt::trim_right(p.marker_format)) == "text";
  const bool gzip = std::string_view(rt::trim_right(p.marker_container)) == "gzip";
  MarkerLayout layout;
  // The ID width from the parameters goes in with the layout, and whatever the parse leaves there
  // is copied back to p at the end.
  layout.id_width = p.id_width;
  // No parser runs for another format and so none can report it; a fixed status of 1 is passed
  // instead.
  if (!text) qc_diagnosis(p, step_name::genomic_checks, 1);
  if (gzip) {
    qc_genomic_parse_gzip_text_quick(p.snpfile, layout, p.screen, status, unit, p.snpfile_header);
    qc_diagnosis(p, step_name::genomic_parse_gzip_text_quick, status);
  } else {
    qc_genomic_parse_text_quick(p.snpfile, layout, p.screen, status, unit, p.snpfile_header);
    qc_diagnosis(p, step_name::genomic_parse_text_quick, status);
  }
  int32_t genotype_lines = 0;
  if (p.check_format) {
    if (gzip) {
      // Packed for the read step from the same decompressed text.
      MarkerCheckPass pass;
      pass.threads = p.num_threads;
      // This is still the count p had on entry; the counted lines replace it only at the end of
      // the step.
      pass.expected_lines = p.nanimal;
      const bool packed_read = !p.lstatfile && std::string_view(rt::trim_right(p.marker_storage)) == "pack32";
      // With a null pointer no packed store is kept, and the read step has to fill its own.
      pass.held = packed_read ? &p.held_markers : nullptr;
      qc_genomic_parse_gzip_text_all(p.snpfile, layout, genotype_lines, p.screen, false, status, p.log_unit,
                                     p.snpfile_header, &pass);
      qc_diagnosis(p, kParseGzipTextAll, status);
    } else {
      // One pass: checked on all threads and, for the read step that
      // follows, packed into the "pack32" store on the way.
      MarkerCheckPass pass;
      pass.threads = p.num_threads;
      // The index lives in p because the read step passes it again if it has to pack the file
      // itself.
      pass.index = &p.marker_line_index;
      const bool packed_read = !p.lstatfile && std::string_view(rt::trim_right(p.marker_storage)) == "pack32";
      pass.held = packed_read ? &p.held_markers : nullptr;
      qc_genomic_parse_text_all(p.snpfile, layout, genotype_lines, p.screen, false, status, p.log_unit,
                                p.snpfile_header, &pass);
      qc_diagnosis(p, step_name::genomic_parse_text_all, status);
    }
  } else {
    if (gzip) {
      qc_count_gzip_line(p.snpfile, genotype_lines, p.screen, status, p.log_unit);
      qc_diagnosis(p, step_name::count_gzip_line, status);
    } else {
      qc_count_line(p.snpfile, genotype_lines, p.screen, status, p.log_unit, p.num_threads);
      qc_diagnosis(p, step_name::count_line, status);
    }
    // The plain count includes the header lines, while the full check is given the header count
    // itself. A file of 1001 lines with one header line leaves 1000 genotypes.
    if (p.snpfile_header > 0) genotype_lines -= p.snpfile_header;
  }
  if (p.lxrefid) {
    int32_t xref_lines = 0;
    qc_count_line(p.xrefid, xref_lines, 0, status, -1);
    qc_diagnosis(p, step_name::count_line, status);
    // Line i of the XrefID file belongs to genotype line i, so the counts must agree. Marker
    // header lines are already taken off: 1000 genotypes need 1000 XrefID lines.
    if (xref_lines != genotype_lines) {
      qc_message("   [Error]   Invalid XrefID file; different number of lines", p.screen, unit, 1);
      qc_diagnosis(p, step_name::mismatch_xrefid, 1);
    }
    p.xref_code.assign(static_cast<size_t>(std::max(xref_lines, 0)), 0);
    qc_genomic_read_xrefid(p.xrefid, p.xref_code, p.screen, status, p.log_unit);
    qc_diagnosis(p, step_name::genomic_read_xrefid, status);
  } else {
    // Code 0 means no pedigree code. Without an XrefID file the consistency step later replaces
    // these zeros by 1..nanimal when there is a pedigree.
    p.xref_code.assign(static_cast<size_t>(std::max(genotype_lines, 0)), 0);
  }
  if (p.lmaffile) {
    // Sized from the layout, because p.nmarker does not yet hold the count found in the marker
    // file.
    p.allele_freq.assign(static_cast<size_t>(std::max(layout.n_markers, 0)), 0.0);
    qc_genomic_read_maf(p.maffile, p.allele_freq, p.screen, status, p.log_unit);
    qc_diagnosis(p, step_name::genomic_read_maf, status);
  }
  p.line_length = layout.line_length;
  p.id_width = layout.id_width;
  p.leading_columns = layout.leading_columns;
  p.nmarker = layout.n_markers;
  p.real_genotypes = layout.real_genotypes;
  p.genotype_width = layout.genotype_width;
  p.genotype_precision = layout.genotype_precision;
  // A packed word holds 16 markers and the division rounds up: 16 markers need 1 word, 17 need 2.
  // With no markers the result is still 1.
  p.nword = (p.nmarker - 1) / 16 + 1;
  p.nanimal = genotype_lines;
}

}  // namespace orvex::qc
