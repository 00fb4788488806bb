// The quick checks of a quality-control run: line counts, the pedigree's
// identifier width, the marker file's container, format and first line, the
// side files' line counts against the marker file, and the identifier table.
#include <algorithm>
#include <functional>
#include <string>

#include "hashing/hash_table.h"
#include "qc/qc_diagnosis.h"
#include "qc/qc_map.h"
#include "qc/qc_marker_check.h"
#include "qc/qc_marker_format.h"
#include "qc/qc_marker_text.h"
#include "qc/qc_messages.h"
#include "qc/qc_pedigree_load.h"
#include "qc/qc_steps.h"
#include "runtime/text.h"
#include "runtime/units.h"

namespace orvex::qc {

namespace rt = orvex::runtime;

// Measures the input files before anything is loaded and stops trusting them if they disagree.
// Line counts, the identifier width and the marker layout are gathered into locals first, with
// each status passed to the diagnosis right after its step. The side files are then compared with
// the marker file: XrefID by animals, map and MAF by markers. Last, the identifier table is sized
// from the counts and widths, and the layout is copied into the shared parameters that later steps
// read. A dry run prints the plan and returns before the comparisons, leaving table and layout
// untouched.
void qc_quick_checks(QC_PARAMETERS& p) {
  if (!p.lpedfile && !p.lsnpfile) return;
  const int32_t unit = qc_effective_unit(p.log_unit);
  qc_message("Quick checks for pedigree and/or genotypes:", p.screen, unit, 1);
  int32_t status = 0;
  int32_t ped_lines = 0;
  int32_t ped_width = 0;
  int32_t marker_lines = 0;
  int32_t xref_lines = 0;
  int32_t map_lines = 0;
  int32_t maf_lines = 0;
  MarkerLayout layout;

  if (p.lpedfile) {
    if (p.integer_pedigree) {
      // Integer pedigrees need no width scan, so only lines are counted. A width of 12 becomes
      // three key words below, the same key length the pedigree step falls back on for integer
      // codes.
      ped_width = 12;
      if (p.dry_run) {
        dry_line("  (Dry run) Count the number of lines in the pedigree file.");
      } else {
        qc_count_line(p.pedfile, ped_lines, p.screen, status, unit, p.num_threads);
        qc_diagnosis(p, step_name::count_line, status);
      }
    } else if (p.dry_run) {
      dry_line("  (Dry run) Count the number of lines and the maximum ID width in the pedigree file.");
    } else {
      // One pass yields both the widest identifier and the line count; both feed the table size
      // below.
      qc_pedigree_parse_text_quick(p.pedfile, p.ped_position, ped_width, ped_lines, p.screen, status, unit);
      qc_diagnosis(p, step_name::pedigree_parse_text_quick, status);
    }
  }

  if (p.lsnpfile) {
    if (p.dry_run) {
      dry_line("  (Dry run) Determine the marker file format.");
      dry_line("  (Dry run) Determine the marker format based on the first line.");
      if (p.snpfile_header > 0) {
        dry_line("            Skip the first " + qc_i0(p.snpfile_header) + " header lines.");
      }
    } else {
      qc_genomic_genotype_file_format(p.snpfile, p.marker_container, p.marker_format, p.screen, status, unit);
      qc_diagnosis(p, step_name::genomic_genotype_file_format, status);
      if (rt::trim_right(p.marker_format) != "text") qc_diagnosis(p, step_name::quick_checks, 1);
      const bool gzip = rt::trim_right(p.marker_container) == "gzip";
      if (gzip) {
        // Fills layout from the start of the marker data after the header. The mismatch checks,
        // the key width and the parameters copied at the end all rely on it.
        qc_genomic_parse_gzip_text_quick(p.snpfile, layout, p.screen, status, unit, p.snpfile_header);
        qc_diagnosis(p, step_name::genomic_parse_gzip_text_quick, status);
      } else {
        qc_genomic_parse_text_quick(p.snpfile, layout, p.screen, status, unit, p.snpfile_header);
        qc_diagnosis(p, step_name::genomic_parse_text_quick, status);
      }
      // A file whose lines all repeat the first one's shape is counted,
      // checked and packed in one pass (a compressed one inflated once) for
      // the file checks and the read.
      std::function<int64_t()> regular;
      // The combined pass is offered only if the layout was read without error, format checking is
      // on, no status file is used and the genotypes are to be packed as integers. Otherwise
      // regular stays empty and the calls below receive no combined pass.
      if (status == 0 && p.check_format && !p.lstatfile && rt::trim_right(p.marker_storage) == "pack32" &&
          !layout.real_genotypes) {
        // The packed markers are to land in held_markers, which belongs to the parameters and so
        // outlives this function. Only the plain-text variant is given the line index.
        regular = [&p, gzip]() {
          MarkerCheckPass pass;
          pass.threads = p.num_threads;
          pass.held = &p.held_markers;
          return gzip ? qc_pack_regular_compressed_file(p.snpfile, p.snpfile_header, pass)
                      : qc_pack_regular_marker_file(p.snpfile, p.snpfile_header, pass, &p.marker_line_index);
        };
      }
      if (gzip) {
        qc_count_gzip_line(p.snpfile, marker_lines, p.screen, status, unit, regular);
        qc_diagnosis(p, step_name::count_gzip_line, status);
      } else {
        qc_count_line(p.snpfile, marker_lines, p.screen, status, unit, p.num_threads, &p.marker_line_index,
                      regular);
        qc_diagnosis(p, step_name::count_line, status);
      }
      // Leaves one line per animal: 1001 lines with one header line make 1000 animals. This must
      // happen before the XrefID comparison and before nanimal is set.
      if (p.snpfile_header > 0) marker_lines -= p.snpfile_header;
    }
  }

  if (p.lxrefid) {
    if (p.dry_run) {
      dry_line("  (Dry run) Check the number of lines in a XrefID file.");
    } else {
      qc_count_line(p.xrefid, xref_lines, p.screen, status, unit, p.num_threads);
      qc_diagnosis(p, step_name::count_line, status);
    }
  }
  if (p.lmapfile) {
    if (p.dry_run) {
      dry_line("  (Dry run) Check the number of lines in a map file.");
    } else {
      qc_genomic_check_map(p.mapfile, map_lines, p.map_header, p.map_chr_column, p.map_pos_column,
                           p.map_name_column, p.screen, status, unit);
      qc_diagnosis(p, step_name::genomic_check_map, status);
    }
  }
  if (p.lmaffile) {
    if (p.dry_run) {
      dry_line("  (Dry run) Check the number of lines in a MAF file.");
    } else {
      qc_count_line(p.maffile, maf_lines, p.screen, status, unit, p.num_threads);
      qc_diagnosis(p, step_name::count_line, status);
    }
  }
  // In a dry run every count is still zero, so there is nothing to compare and no basis for sizing
  // the table.
  if (p.dry_run) return;

  // A zero on either side means the file was not requested or gave no lines, and the comparison is
  // left out. XrefID has a line per animal, so it is held against the marker file's line count.
  if (xref_lines > 0 && marker_lines > 0 && xref_lines != marker_lines) {
    qc_message("   [Error]   Invalid XrefID file; different number of lines", p.screen, unit, 1);
    qc_diagnosis(p, step_name::mismatch_xrefid, 1);
  }
  // Map and MAF files have a line per marker, so they are compared with the number of markers in
  // the layout, not with the marker file's lines.
  if (map_lines > 0 && marker_lines > 0 && map_lines != layout.n_markers) {
    qc_message("   [Error]   Invalid map file; different number of lines", p.screen, unit, 1);
    qc_diagnosis(p, step_name::mismatch_map, 1);
  }
  if (maf_lines > 0 && marker_lines > 0 && maf_lines != layout.n_markers) {
    qc_message("   [Error]   Invalid MAF file; different number of lines", p.screen, unit, 1);
    qc_diagnosis(p, step_name::mismatch_maf, 1);
  }

  qc_message("* Preparations", p.screen, unit, 1);
  // Identifiers from both files share one table, so the wider one sets the key. The width is
  // rounded up to whole four-character words: 12 gives r = 8, 12 characters and 3 words, while 13
  // gives r = 12, 16 characters and 4 words. A width of 0 still gives one word.
  const int32_t w = std::max(ped_width, layout.id_width);
  const int32_t r = ((w - 1) / 4) * 4;
  const int32_t key_chars = r + 4;
  const int32_t key_words = r / 4 + 1;
  // Leaves room so that the table is about 70 percent full if every line brings a new identifier:
  // 700 lines give 1000 entries. The sum is formed in 64 bits, so two large 32-bit counts cannot
  // overflow.
  const int64_t entries = static_cast<int64_t>(static_cast<double>(static_cast<int64_t>(ped_lines) + marker_lines) /
                                               static_cast<double>(0.7f));
  // Asks for at least one entry, so that a run whose files gave no lines still gets a table.
  orvex::hashing::hash_table_init(p.id_table, key_words, std::max<int64_t>(entries, 1), 4, p.id_table_storage,
                                  true);
  qc_message("   hash initialized", p.screen, unit);
  qc_message("      key character length     = " + std::string(rt::trim_right(qc_i4_to_text(key_chars))), p.screen,
             unit);
  qc_message("      internal key length      = " + std::string(rt::trim_right(qc_i4_to_text(key_words))), p.screen,
             unit);
  qc_message("      number of entries        = " + std::string(rt::trim_right(qc_i8_to_text(entries))), p.screen,
             unit);
  // An estimate at four bytes per word: 3 key words and 1,000,000 entries give 7 * 4,000,000
  // bytes, about 26.7 MB.
  const double mb = static_cast<double>(key_words + 4) * static_cast<double>(entries) * 4.0 / 1024.0 / 1024.0;
  qc_message("      initial mamory usage     = " + std::string(rt::trim_right(qc_real_to_text(mb))) + " MB",
             p.screen, unit);
  // The pedigree step passes this width to its loader, so it has to match the key length the table
  // was just built with.
  p.pedigree_key_chars = key_chars;
  if (p.lpedfile) p.ped_id_width = key_chars;

  if (p.lsnpfile) {
    p.line_length = layout.line_length;
    p.id_width = layout.id_width;
    p.leading_columns = layout.leading_columns;
    p.nmarker = layout.n_markers;
    p.real_genotypes = layout.real_genotypes;
    p.genotype_width = layout.genotype_width;
    p.genotype_precision = layout.genotype_precision;
    p.nanimal = marker_lines;
    // Sixteen markers share one word, rounded up: 16 markers need 1 word and 17 need 2. The marker
    // statistics size their keep mask from this value.
    p.nword = (p.nmarker - 1) / 16 + 1;
    // Real-valued genotypes override the storage the user chose, because packed integer codes
    // cannot hold fractions. The message appears only when the setting really changes.
    if (p.real_genotypes && rt::trim_right(p.marker_storage) != "real64") {
      p.marker_storage = "real64";
      qc_message("   real genotypes detected", p.screen, unit);
      qc_message("      storage beging changed to real64", p.screen, unit);
    }
  }
  // A compressed marker file forces the fastread mode, whatever mode was set before.
  if (rt::trim_right(p.marker_container) == "gzip") {
    p.fastread = true;
    qc_message("   gzip file detected", p.screen, unit);
    qc_message("      reading mode beging changed to \"fastread\"", p.screen, unit);
  }
}

}  // namespace orvex::qc
