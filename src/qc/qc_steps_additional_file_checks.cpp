// The additional file checks of a quality-control run: the exclude and skip
// lists of markers, chromosomes and animals turned into flags.
#include <algorithm>
#include <span>
#include <string>

#include "qc/qc_diagnosis.h"
#include "qc/qc_lists.h"
#include "qc/qc_marker_text.h"
#include "qc/qc_messages.h"
#include "qc/qc_steps.h"
#include "runtime/text.h"
#include "runtime/units.h"

namespace orvex::qc {

namespace rt = orvex::runtime;

namespace {

// Marks are tested by their lowest bit.
bool any_marked(const std::vector<int32_t>& v) {
  // Only bit 0 counts, so 1 and 3 are marked while 0 and 2 are not.
  return std::any_of(v.begin(), v.end(), [](int32_t x) { return (x & 1) != 0; });
}
// The same index in both vectors must mean the same marker, or the same animal, since entries are
// compared position by position.
bool overlap(const std::vector<int32_t>& a, const std::vector<int32_t>& b) {
  // The shorter length bounds the loop, so a vector that was never filled has no overlap with
  // anything and nothing is read past its end.
  const size_t n = std::min(a.size(), b.size());
  for (size_t i = 0; i < n; ++i) {
    if ((a[i] & 1) != 0 && (b[i] & 1) != 0) return true;
  }
  return false;
}

// Turns one list file into marks in `flags`, which the caller must already have sized to one entry
// per marker. With a map file the list is matched through the map, otherwise its entries are taken
// as marker positions. The result comes back in `count` and `status`; the caller hands the status
// to qc_diagnosis.
void read_marker_list(QC_PARAMETERS& p, const std::string& list, std::vector<int32_t>& flags, int32_t& count,
                      int32_t& status, int32_t unit) {
  if (p.lmapfile) {
    qc_message("   Check the map file", p.screen, unit);
    // A map with a header line needs the parser that is also told the name column,
    // p.map_name_column; without a header the map has no column titles to go by, and the plain
    // parser is used.
    if (p.map_header) {
      qc_parse_marker_list_map_names(list, p.mapfile, p.map_header, p.map_name_column, p.nmarker, flags, count,
                                     p.screen, status, unit);
    } else {
      qc_parse_marker_list_map(list, p.mapfile, p.map_header, p.nmarker, flags, count, p.screen, status, unit);
    }
  } else {
    qc_parse_marker_positions(list, p.nmarker, flags, count, p.screen, status, unit);
  }
}

// Both parsers look the animals up through p.id_table, so the identifiers of the marker file must
// be in that table before this step runs. The XrefID setting only chooses which kind of identifier
// the list holds.
void read_animal_list(QC_PARAMETERS& p, const std::string& list, std::vector<int32_t>& flags, int32_t& count,
                      int32_t& status, int32_t unit) {
  if (p.lxrefid) {
    qc_parse_animal_xrefids(list, p.nanimal, p.id_table, flags, count, p.screen, status, unit);
  } else {
    qc_parse_animal_ids(list, p.nanimal, p.id_table, flags, count, p.screen, status, unit);
  }
}

}  // namespace

// The blocks run in a fixed order: marker lists, then chromosomes, then animal lists, with
// exclusion before skipping each time. The conflict tests in the skip blocks depend on this,
// because they compare against exclude marks that must already be complete. In a dry run each
// block only prints what it would do and leaves the record's mark vectors untouched.
void qc_additional_file_checks(QC_PARAMETERS& p) {
  if (!p.lsnpfile) return;
  // With none of the six sources requested the step leaves before its title is written, so the log
  // has no empty section.
  if (!(p.lexclude_animal_list || p.lexclude_marker_list || p.nexclude_chr >= 1 || p.lskip_animal_list ||
        p.lskip_marker_list || p.nskip_chr >= 1)) {
    return;
  }
  const int32_t unit = qc_effective_unit(p.log_unit);
  qc_message("Additional file checks:", p.screen, unit, 1);
  // The counts are signed. A negative one cast straight to size_t would become a huge length for
  // the assign calls below, so it is raised to 0 first.
  const size_t nmarker = static_cast<size_t>(std::max(p.nmarker, 0));
  const size_t nanimal = static_cast<size_t>(std::max(p.nanimal, 0));
  const char* marker_map_dry = "            The list should be the same format to the map file.";
  const char* marker_pos_dry =
      "            The list has at least 1 column with integer numbers corresponding to the positions of markers.";
  const char* animal_xref_dry = "            The list should be the same format to the XrefID file.";
  const char* animal_id_dry =
      "            The list has at least 1 column with animals ID similar in the marker file.";
  int32_t status = 0;
  int32_t count = 0;

  if (p.lexclude_marker_list) {
    if (p.dry_run) {
      dry_line("  (Dry run) Read a file for markers to be excluded from the quality control.");
      dry_line(p.lmapfile ? marker_map_dry : marker_pos_dry);
    } else {
      // Allocated only when still empty, because the chromosome block further down adds its marks
      // to the same vector. An unconditional assign would wipe marks that are already there.
      if (p.exclude_marker_ids.empty()) p.exclude_marker_ids.assign(nmarker, 0);
      qc_message("   Marker list for exclusion   = " + rt::quoted(p.exclude_marker_list), p.screen, unit);
      read_marker_list(p, p.exclude_marker_list, p.exclude_marker_ids, count, status, unit);
      qc_diagnosis(p, step_name::additional_file_checks, status);
      qc_message("   The markers will be excluded from the subsequent quality control.", p.screen, unit);
      qc_message("   Read markers                = " + qc_i0(count), p.screen, unit);
    }
  }
  if (p.lskip_marker_list) {
    if (p.dry_run) {
      dry_line("  (Dry run) Read a file for markers to be skipped in the quality control.");
      dry_line(p.lmapfile ? marker_map_dry : marker_pos_dry);
    } else {
      // Same rule as for the exclude marks: list and chromosome blocks share this vector, and
      // whichever runs first creates it.
      if (p.skip_marker_ids.empty()) p.skip_marker_ids.assign(nmarker, 0);
      qc_message("   Marker list for skipping QC = " + rt::quoted(p.skip_marker_list), p.screen, unit);
      read_marker_list(p, p.skip_marker_list, p.skip_marker_ids, count, status, unit);
      // A marker cannot be both excluded and skipped. If entry 4 is marked in both vectors,
      // overlap returns true and status 11 goes to the diagnosis; lists marking entries 4 and 5
      // separately pass.
      if (p.lexclude_marker_list && any_marked(p.exclude_marker_ids) &&
          overlap(p.exclude_marker_ids, p.skip_marker_ids)) {
        status = 11;
      }
      qc_diagnosis(p, step_name::additional_file_checks, status);
      qc_message("   The markers will be skipped in the subsequent quality control.", p.screen, unit);
      qc_message("   Read markers                = " + qc_i0(count), p.screen, unit);
    }
  }
  // The number of chromosomes used is bounded by both the stated count and the stored entries, so
  // the spans below never reach past their vectors. A count of 3 with 2 stored entries gives 2,
  // and a negative count gives 0.
  const size_t nex = std::min(static_cast<size_t>(std::max(p.nexclude_chr, 0)), p.exclude_chr.size());
  const size_t nsk = std::min(static_cast<size_t>(std::max(p.nskip_chr, 0)), p.skip_chr.size());
  if (p.nexclude_chr >= 1) {
    if (p.dry_run) {
      dry_line(
          "  (Dry run) Determine the markers on specific chromosomes to be excluded from the quality control.");
      dry_line(p.lmapfile ? "            The markers on the chromosomes will be excluded."
                          : "            ERROR: The map file is not supplied so the program will fail.");
    } else {
      // If an exclude list was read above, its marks stay and the chromosome marks are added to
      // them; otherwise the vector starts here with all zeros.
      if (p.exclude_marker_ids.empty()) p.exclude_marker_ids.assign(nmarker, 0);
      // The span only views p.exclude_chr, so that vector must not be resized while `list` is in
      // use.
      const std::span<const int32_t> list(p.exclude_chr.data(), nex);
      qc_message(
          "   Chromosomes to be excluded  = \"" + std::string(rt::trim_right(qc_int_list_to_text(list))) + "\"",
          p.screen, unit);
      // The variable may still hold the number read from a marker list. Resetting it keeps that
      // number out of this block's own total, also when there is no map and nothing is searched.
      count = 0;
      // A marker's chromosome is known only from the map, so without a map file the request cannot
      // be met and ends in status 8.
      if (p.lmapfile) {
        qc_message("   Finding markers on the specified chromosomes", p.screen, unit);
        qc_markers_on_chromosomes(list, p.chromosome, p.nmarker, p.exclude_marker_ids, count, 0, status, unit);
        // This notice goes directly to standard output and does not depend on p.screen, unlike the
        // qc_message lines around it.
        if (count >= 1)
          rt::write_line(rt::kStdoutUnit, "   Found markers to be excluded; See the log file for details.");
      } else {
        status = 8;
      }
      qc_diagnosis(p, step_name::additional_file_checks, status);
      qc_message("   The markers will be excluded from the subsequent quality control.", p.screen, unit);
      qc_message("   Excluded markers            = " + qc_i0(count), p.screen, unit);
    }
  }
  if (p.nskip_chr >= 1) {
    if (p.dry_run) {
      dry_line("  (Dry run) Determine the markers on specific chromosomes to be skipped in the quality control.");
      dry_line(p.lmapfile ? "            The markers on the chromosomes will be skipped."
                          : "            ERROR: The map file is not supplied so the program will fail.");
    } else {
      // Skip marks from a list read earlier are kept, and the markers of the skipped chromosomes
      // join them in the same vector.
      if (p.skip_marker_ids.empty()) p.skip_marker_ids.assign(nmarker, 0);
      const std::span<const int32_t> list(p.skip_chr.data(), nsk);
      qc_message(
          "   Chromosomes for skipping QC = \"" + std::string(rt::trim_right(qc_int_list_to_text(list))) + "\"",
          p.screen, unit);
      // Reset for the same reason as in the exclusion block: the total printed below must not
      // include markers counted for an earlier list.
      count = 0;
      if (p.lmapfile) {
        qc_message("   Finding markers on the specified chromosomes", p.screen, unit);
        qc_markers_on_chromosomes(list, p.chromosome, p.nmarker, p.skip_marker_ids, count, 0, status, unit);
        if (count >= 1)
          rt::write_line(rt::kStdoutUnit, "   Found markers to be skipped; See the log file for details.");
      } else {
        status = 8;
      }
      // The test is repeated here because the chromosomes may have added skip marks since the list
      // block ran. With an exclude list that marks entry 7, and entry 7 lying on a skipped
      // chromosome, the conflict appears only now and gives status 11.
      if (p.lexclude_marker_list && any_marked(p.exclude_marker_ids) &&
          overlap(p.exclude_marker_ids, p.skip_marker_ids)) {
        status = 11;
      }
      qc_diagnosis(p, step_name::additional_file_checks, status);
      qc_message("   The markers will be skipped from the subsequent quality control.", p.screen, unit);
      qc_message("   Skipped markers             = " + qc_i0(count), p.screen, unit);
    }
  }
  if (p.lexclude_animal_list) {
    if (p.dry_run) {
      dry_line("  (Dry run) Read a file for animals to be excluded from the quality control.");
      dry_line(p.lxrefid ? animal_xref_dry : animal_id_dry);
    } else {
      // Animals have a single source of exclude marks, so the vector is always started afresh
      // instead of being kept when already filled, as the marker vectors are.
      p.exclude_animal_ids.assign(nanimal, 0);
      qc_message("   Animal list for exclusion   = " + rt::quoted(p.exclude_animal_list), p.screen, unit);
      read_animal_list(p, p.exclude_animal_list, p.exclude_animal_ids, count, status, unit);
      qc_diagnosis(p, step_name::additional_file_checks, status);
      qc_message("   Read animals                = " + qc_i0(count), p.screen, unit);
    }
  }
  if (p.lskip_animal_list) {
    if (p.dry_run) {
      dry_line("  (Dry run) Read a file for animals to be skipped in the quality control.");
      dry_line(p.lxrefid ? animal_xref_dry : animal_id_dry);
    } else {
      p.skip_animal_ids.assign(nanimal, 0);
      qc_message("   Animal list for skipping QC = " + rt::quoted(p.skip_animal_list), p.screen, unit);
      read_animal_list(p, p.skip_animal_list, p.skip_animal_ids, count, status, unit);
      // The animal counterpart of the marker conflict, with its own status 12. It needs the
      // exclude block above to have run first, since p.exclude_animal_ids is filled there.
      if (p.lexclude_animal_list && any_marked(p.exclude_animal_ids) &&
          overlap(p.exclude_animal_ids, p.skip_animal_ids)) {
        status = 12;
      }
      qc_diagnosis(p, step_name::additional_file_checks, status);
      qc_message("   Read animals                = " + qc_i0(count), p.screen, unit);
    }
  }
}

}  // namespace orvex::qc
