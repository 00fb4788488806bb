// The step qc_write_clean_files: the markers and animals to remove, the
// clean marker file with the removed-animal list, the removed-marker list,
// and the clean XrefID and map files. Every file is written under a
// temporary name and renamed when complete; any failure ends the run.
#include <string>
#include <vector>

#include "qc/qc_clean_markers.h"
#include "qc/qc_clean_select.h"
#include "qc/qc_clean_side_files.h"
#include "qc/qc_diagnosis.h"
#include "qc/qc_marker_text.h"
#include "qc/qc_messages.h"
#include "qc/qc_stat_labels.h"
#include "qc/qc_steps.h"
#include "runtime/format.h"
#include "runtime/stop.h"
#include "runtime/text.h"
#include "runtime/units.h"
#include "runtime/whole_file.h"

namespace orvex::qc {

namespace rt = orvex::runtime;

namespace {

// Statuses of the side-file failures that the diagnosis explains.
constexpr int32_t kDiagXrefidUnread = -9;
// The calls to fail below use the other negative codes: -3 for the removed-marker list, -4 and -5
// for the XrefID input and its clean copy, -6 and -7 for the same two of the map, -8 for
// kMapBadChrPos. A new failure needs a number of its own.
constexpr int32_t kDiagMapUnread = -10;

// A clean file that could not be written completely must not let the run
// end as a success, even with the diagnosis switched off.
[[noreturn]] void fail(const QC_PARAMETERS& p, int32_t status, const std::string& detail, int32_t unit) {
  // Callers pass an empty detail where they leave the explanation to the diagnosis; no blank
  // message is printed then.
  if (!detail.empty()) qc_message(detail, p.screen, unit);
  qc_diagnosis(p, step_name::write_clean_files, status);
  rt::fatal_stop("Program halted.");
}

// Asks the same removal-code functions as the real run but looks at no marker or animal flag, so
// it tells which criteria would apply and not how many would be removed. The lines go straight to
// standard output, not through qc_message.
void dry_description(const QC_PARAMETERS& p) {
  rt::write_line(rt::kStdoutUnit, "  (Dry run) Check which markers and animals to be removed");
  // Holds the heading back until the first active code; if it is still false after the loop, the
  // "No markers" line is printed instead.
  bool any = false;
  for (int32_t k = 1; k <= kMarkerFlagCodes; ++k) {
    if (!qc_marker_removal_code(p, k)) continue;
    if (!any) rt::write_line(rt::kStdoutUnit, "            Markers:");
    any = true;
    rt::write_line(rt::kStdoutUnit,
                   "               flag =" + rt::fmt("(I3)", k) + ": " + std::string(qc_marker_flag_label(k)));
  }
  if (!any) rt::write_line(rt::kStdoutUnit, "            No markers will be removed.");
  // Without this reset an active marker code would suppress both the "Animals:" heading and the
  // "No animals" line.
  any = false;
  for (int32_t k = 1; k <= kAnimalFlagCodes; ++k) {
    if (!qc_animal_removal_code(p, k)) continue;
    if (!any) rt::write_line(rt::kStdoutUnit, "            Animals:");
    any = true;
    rt::write_line(rt::kStdoutUnit,
                   "               flag =" + rt::fmt("(I3)", k) + ": " + std::string(qc_animal_flag_label(k)));
  }
  if (!any) rt::write_line(rt::kStdoutUnit, "            No animals will be removed.");
  rt::write_line(rt::kStdoutUnit, "  (Dry run) Write a clean marker file: " + rt::quoted_trimmed(p.clean_snpfile));
  rt::write_line(rt::kStdoutUnit,
                 "            Write a list of removed markers: " + rt::quoted_trimmed(p.snps_removed_file));
  rt::write_line(rt::kStdoutUnit,
                 "            Write a list of removed animals: " + rt::quoted_trimmed(p.animals_removed_file));
  if (p.lxrefid)
    rt::write_line(rt::kStdoutUnit, "  (Dry run) Write a clean XrefID file: " + rt::quoted_trimmed(p.clean_xrefid));
  if (p.lmapfile)
    rt::write_line(rt::kStdoutUnit, "  (Dry run) Write a clean map file: " + rt::quoted_trimmed(p.clean_mapfile));
}

// Returns the open unit, or -1 on failure. The caller owns the unit and must close it on every
// path, before fail as well, since fail does not return.
int32_t open_input(const std::string& name) {
  const rt::OpenOptions o = rt::OpenOptions::old_for_reading(rt::trim(name));
  int32_t u = -1;
  return rt::open_first_free_unit(o, u) == 0 ? u : -1;
}

// Writes one line per removed marker: its number counted from 1 and the label of its flag. With
// marker_removed {0, -1, 0} and marker_flag {0, 3, 0} the list has one line, with 2 and the label
// of flag 3.
void write_removed_markers(const QC_PARAMETERS& p, const std::vector<int32_t>& marker_removed, int32_t unit) {
  rt::WholeFile list;
  if (list.open(rt::trim(p.snps_removed_file)) != 0) {
    fail(p, -3, "   [Error]   " + rt::quoted_trimmed(p.snps_removed_file) + ": " + list.reason(), unit);
  }
  qc_message(
      "   A list of removed markers will be saved in the file " + rt::quoted_trimmed(p.snps_removed_file) + ".",
      p.screen, unit);
  for (size_t j = 0; j < marker_removed.size(); ++j) {
    // Removed means exactly -1 here, while the kept counts elsewhere test for exactly 0; another
    // value would be neither listed nor counted as kept.
    if (marker_removed[j] != -1) continue;
    const int32_t flag = j < p.marker_flag.size() ? p.marker_flag[j] : 0;
    // A failed line does not stop the loop: each write result is handed to the file object, and
    // the outcome is tested once, at commit.
    list.note(rt::write_list(list.unit(), static_cast<int32_t>(j + 1), qc_marker_flag_label(flag)));
  }
  if (list.commit() != 0) {
    fail(p, -3, "   [Error]   " + rt::quoted_trimmed(p.snps_removed_file) + " is not written: " + list.reason(),
         unit);
  }
}

void write_clean_xrefid(const QC_PARAMETERS& p, const std::vector<int32_t>& animal_removed, int32_t unit) {
  qc_message("   Clean XrefID file will be saved in the file " + rt::quoted_trimmed(p.clean_xrefid) + ".", p.screen,
             unit);
  // The input is opened before the output, so a missing XrefID file ends the run before a clean
  // one is begun.
  const int32_t in = open_input(p.xrefid);
  if (in < 0) fail(p, -4, "", unit);
  rt::WholeFile out;
  if (out.open(rt::trim(p.clean_xrefid)) != 0) {
    rt::close_unit(in);
    fail(p, -5, "   [Error]   " + rt::quoted_trimmed(p.clean_xrefid) + ": " + out.reason(), unit);
  }
  int64_t written = 0;
  const int32_t st = qc_write_clean_xrefid_copy(in, out.unit(), animal_removed, written);
  // Closed before the status is looked at, so that success and failure both leave the input
  // closed.
  rt::close_unit(in);
  if (st != 0) {
    // Given up before fail, which does not return, so that a partial copy never takes the clean
    // file's name.
    out.abandon();
    fail(p, kDiagXrefidUnread,
         "   [Error]   The XrefID file " + rt::quoted_trimmed(p.xrefid) +
             " cannot be read through, or its lines (" + "one per genotyped animal) do not match the " +
             qc_i0(static_cast<int64_t>(animal_removed.size())) + " animals.",
         unit);
  }
  if (out.commit() != 0) {
    fail(p, -5, "   [Error]   " + rt::quoted_trimmed(p.clean_xrefid) + " is not written: " + out.reason(), unit);
  }
  // Reported only after the commit, so the log gives a line count only for a file that was
  // completed.
  qc_message("   the number of lines written = " + qc_i0(written), p.screen, unit);
}

void write_clean_map(const QC_PARAMETERS& p, const std::vector<int32_t>& marker_removed, int32_t unit) {
  qc_message("   Clean map file will be saved in the file " + rt::quoted_trimmed(p.clean_mapfile) + ".", p.screen,
             unit);
  const int32_t in = open_input(p.mapfile);
  if (in < 0) fail(p, -6, "", unit);
  rt::WholeFile out;
  if (out.open(rt::trim(p.clean_mapfile)) != 0) {
    rt::close_unit(in);
    fail(p, -7, "   [Error]   " + rt::quoted_trimmed(p.clean_mapfile) + ": " + out.reason(), unit);
  }
  int64_t kept = 0;
  // The count reported at the end comes from marker_removed and not from the map writer: {0, -1,
  // 0} gives 2. It counts markers, so a header line would not be in it.
  for (int32_t r : marker_removed) kept += r == 0 ? 1 : 0;
  int32_t st = 0;
  // The header setting picks the writer, and the literal true or false passed on repeats that
  // choice; keep the two in step.
  if (p.map_header) {
    qc_write_clean_map_copy(in, out.unit(), true, marker_removed, st);
  } else {
    qc_write_clean_map_sorted(in, out.unit(), false, marker_removed, st);
  }
  rt::close_unit(in);
  // Tested ahead of the general failure below, which would otherwise report this status as an
  // unreadable or mismatched map.
  if (st == kMapBadChrPos) {
    out.abandon();
    fail(p, -8, "", unit);
  }
  if (st != 0) {
    out.abandon();
    fail(p, kDiagMapUnread,
         "   [Error]   The map file " + rt::quoted_trimmed(p.mapfile) +
             " cannot be read through, or its lines do not match the " +
             qc_i0(static_cast<int64_t>(marker_removed.size())) + " markers.",
         unit);
  }
  if (out.commit() != 0) {
    fail(p, -7, "   [Error]   " + rt::quoted_trimmed(p.clean_mapfile) + " is not written: " + out.reason(), unit);
  }
  qc_message("   the number of lines written = " + qc_i0(kept), p.screen, unit);
}

}  // namespace

// The two removal vectors are filled once by qc_select_removed, and every writer after it works
// from them, so the files agree on what is left out. The files are completed one after another:
// when the map fails, a clean XrefID file committed before it stays in place.
void qc_write_clean_files(QC_PARAMETERS& p) {
  if (!p.save_clean) return;
  // The log unit may be set but no longer open; -1 then stands for no log in every message below.
  const int32_t unit = (p.log_unit >= 0 && rt::unit_is_open(p.log_unit)) ? p.log_unit : -1;
  // Paired with the "stop" at the end of the function. Both dry-run paths return before that
  // point, so they must not start the timer.
  if (!p.dry_run) qc_timer("start");
  qc_message("Write clean files without unqualified markers and animals", p.screen, unit, 1);
  if (p.lsnpfile) {
    if (p.dry_run) {
      dry_description(p);
      return;
    }
    std::vector<int32_t> marker_removed;
    std::vector<int32_t> animal_removed;
    qc_select_removed(p, marker_removed, animal_removed);
    qc_message("   Marker flags", p.screen, unit);
    int64_t removed_markers = 0;
    for (int32_t k = 1; k <= kMarkerFlagCodes; ++k) {
      if (!qc_marker_removal_code(p, k)) continue;
      int64_t c = 0;
      // A marker holds one flag value and so is counted under one code at most, which lets the
      // counts be summed: flags {1, 3, 3} with codes 1 and 3 active give 1 + 2 = 3. The double
      // bound keeps the index inside the shorter array.
      for (size_t i = 0; i < marker_removed.size() && i < p.marker_flag.size(); ++i) c += p.marker_flag[i] == k;
      qc_message("     flag " + qc_i0(k) + ": " + qc_i0(c) + " markers to be removed by " +
                     std::string(qc_marker_flag_label(k)),
                 p.screen, unit);
      removed_markers += c;
    }
    if (p.lskip_marker_list || p.nskip_chr > 0) {
      qc_message(
          "     Skipped markers will be saved as normal (" + qc_i0(count_set(p.skip_marker_ids)) + " markers)",
          p.screen, unit);
    }
    if (removed_markers >= 1) {
      qc_message("     number of removed markers   = " + qc_i0(removed_markers) + " / " + qc_i0(p.nmarker),
                 p.screen, unit);
    }
    int64_t kept_markers = 0;
    // Taken from the removal vector that drives the writers, not worked out as nmarker less the
    // flag counts.
    for (int32_t r : marker_removed) kept_markers += r == 0 ? 1 : 0;
    qc_message("   Animal flags", p.screen, unit);
    int64_t removed_animals = 0;
    for (int32_t k = 1; k <= kAnimalFlagCodes; ++k) {
      if (!qc_animal_removal_code(p, k)) continue;
      int64_t c = 0;
      for (size_t i = 0; i < animal_removed.size() && i < p.animal_flag.size(); ++i) c += p.animal_flag[i] == k;
      qc_message("     flag " + qc_i0(k) + ": " + qc_i0(c) + " animals to be removed by " +
                     std::string(qc_animal_flag_label(k)),
                 p.screen, unit);
      removed_animals += c;
    }
    if (p.lskip_animal_list) {
      qc_message(
          "     Skipped animals will be saved as normal (" + qc_i0(count_set(p.skip_animal_ids)) + " animals)",
          p.screen, unit);
    }
    if (removed_animals >= 1) {
      qc_message("     number of removed animals   = " + qc_i0(removed_animals) + " / " + qc_i0(p.nanimal),
                 p.screen, unit);
    }
    // Changes only the messages; the clean files are still written.
    if (removed_markers == 0 && removed_animals == 0) {
      qc_message("   All markers and animals are qualified.", p.screen, unit);
      qc_message("   The clean files will be the same to the existing files.", p.screen, unit);
    }
    // Checked before a marker writer is called, so another format ends the run with status 1 and
    // no clean marker file begun.
    if (rt::trim(p.marker_format) != "text") fail(p, 1, "", unit);
    int64_t written = 0;
    std::string detail;
    int32_t st = 0;
    if (rt::trim(p.marker_container) == "gzip") {
      // The level travels as one character: 6 becomes '6', while a value outside 0 to 9, such as
      // 12, becomes a blank.
      const char level = (p.gzip_level >= 0 && p.gzip_level <= 9) ? static_cast<char>('0' + p.gzip_level) : ' ';
      st = qc_write_clean_markers_gzip(p, marker_removed, animal_removed, p.screen, unit, level, written, detail);
    } else {
      st = qc_write_clean_markers_text(p, marker_removed, animal_removed, p.screen, unit, written, detail);
    }
    // The writer's own status and detail go on unchanged to the diagnosis.
    if (st != 0) fail(p, st, detail, unit);
    write_removed_markers(p, marker_removed, unit);
    qc_message("   number of qualified markers = " + qc_i0(kept_markers), p.screen, unit);
    if (p.lxrefid) write_clean_xrefid(p, animal_removed, unit);
    if (p.lmapfile) write_clean_map(p, marker_removed, unit);
  } else if (p.dry_run) {
    // Without a marker file a dry run prints only the heading, and a real run goes on to the
    // elapsed time with no file written.
    return;
  }
  qc_message(
      "   elapsed time                = " + std::string(rt::trim(qc_real_to_text(qc_timer("stop")))) + " sec.",
      p.screen, unit);
}

}  // namespace orvex::qc
