// The step qc_check_genomic_identity: pairs of animals with (nearly)
// identical genotypes, within the marker file or against a second marker
// file, on all markers or on a random or listed subset, written to the
// identity report.
#include <algorithm>
#include <string>
#include <vector>

#include "qc/qc_diagnosis.h"
#include "qc/qc_identity.h"
#include "qc/qc_identity_kernels.h"
#include "qc/qc_lists.h"
#include "qc/qc_marker_text.h"
#include "qc/qc_messages.h"
#include "qc/qc_quicksort.h"
#include "qc/qc_steps.h"
#include "runtime/format.h"
#include "runtime/text.h"
#include "runtime/units.h"

namespace orvex::qc {

namespace rt = orvex::runtime;

namespace {

// Failure codes handed to qc_diagnosis: 254 when the subset file cannot be counted or parsed, 252
// when its number of lines is no proper subset size, 253 when the markers marked differ from the
// number expected.
constexpr int32_t kSubsetFileUnreadable = 254;
constexpr int32_t kSubsetFileSize = 252;
constexpr int32_t kSubsetCount = 253;
constexpr int32_t kStoreMissing = -3;

// Closes the scratch file whichever way the step ends.
struct ScratchFile {
  // Stays -1 when no unit was obtained, which tells the destructor that there is nothing to close.
  int32_t unit = -1;
  int32_t status = 0;
  // A constructor cannot return a status, so the result of the open is kept in `status`, and the
  // caller must test it before using `unit`.
  ScratchFile() {
    rt::OpenOptions o;
    o.status = rt::OpenStatus::scratch;
    int unit_found = -1;
    status = rt::open_first_free_unit(o, unit_found);
    unit = unit_found;
  }
  ~ScratchFile() {
    if (unit >= 0) rt::close_unit(unit);
  }
  // A copy would hold the same unit number and close it a second time, possibly after the unit had
  // been given to another file.
  ScratchFile(const ScratchFile&) = delete;
  ScratchFile& operator=(const ScratchFile&) = delete;
};

// Counts by the lowest bit, the same test that the list checks use for their marks.
int64_t marked_count(const std::vector<int32_t>& mask) {
  return std::count_if(mask.begin(), mask.end(), [](int32_t v) { return (v & 1) != 0; });
}

}  // namespace

// Works in stages: load the second file if one is named, open the scratch file, reduce both sides
// to the marker subset if one is wanted, run the comparison kernel that fits the storage, then
// turn the pairs on the scratch file into the report. A failure at any stage is passed to
// qc_diagnosis and ends the step, so later stages can rely on the earlier ones.
void qc_check_genomic_identity(QC_PARAMETERS& p) {
  if (!p.lsnpfile || !p.check_identity) return;
  const int32_t unit = qc_effective_unit(p.log_unit);
  const int32_t screen = p.screen;
  auto msg = [&](const std::string& text, int32_t before = 0) { qc_message(text, screen, unit, before); };
  msg("Check identical genotypes among genotyped animals", 1);

  // Trailing blanks are removed so that a padded value still compares equal to "file".
  const std::string subset_method(rt::trim_right(p.subset_method));
  if (p.dry_run) {
    dry_line("  (Dry run) Check identical genotypes.");
    dry_line("            Identical genotypes will be saved to a file " + rt::quoted(p.identical_file) + ".");
    if (subset_method == "file") {
      dry_line("            A subset of markers, defined with the file " + rt::quoted(p.subset_file_id) +
               " will be used for the check.");
    } else if (p.random_markers_identity > 0) {
      dry_line("            A subset of markers (" + qc_i0(p.random_markers_identity) +
               " will be used for the check.");
    }
    dry_line("            Threshold = \"" + rt::fmt("(F9.7)", p.threshold_identity) + "\".");
    return;
  }

  // The second file, when one is named.
  QC_PARAMETERS second;
  // A blank name means that the animals of the marker file are compared among themselves.
  const bool two_files = !std::string(rt::trim_right(p.snpfile_identity)).empty();
  if (two_files) {
    int32_t status = 0;
    qc_timer("start");
    msg(std::string(76, '-'), 1);
    msg("* Reading secondary marker file " + rt::quoted(p.snpfile_identity) + ":");
    qc_read_secondary_genomic_data(p, second, status);
    msg(std::string(76, '-'));
    qc_timer("end");
    // This status gets an extra line that explains the clash of storage kinds: one kernel handles
    // both sides, so real genotypes cannot be compared with integer codes.
    if (status == kSecondaryStorage) {
      msg("   [Error]   The secondary marker file holds real genotypes; the marker file is kept as integer codes.");
    }
    qc_diagnosis(p, step_name::read_secondary_genomic_data, status);
    if (status != 0) return;
  }
  // In the one-file case the second side is a reference to the run's own record, so no genotypes
  // are copied; mode 'S' then tells the kernel that both sides are the same data.
  const QC_PARAMETERS& other_full = two_files ? second : p;
  const char mode = two_files ? 'D' : 'S';

  // The kernel writes the identical pairs here and the report reads them back, so the object must
  // live until the report is done. Its destructor also closes the unit on each early return below.
  ScratchFile scratch;
  if (scratch.status != 0) {
    msg("   [Error]   A scratch file for the identical pairs cannot be opened.");
    qc_diagnosis(p, step_name::check_genomic_identity, -1);
    return;
  }
  qc_timer("start");
  msg("* Genomic identity checks:", 1);
  if (two_files) {
    msg("   comparison between two files");
    msg("   number of genotyped animals = " + std::string(rt::trim_right(qc_i4_to_text(p.nanimal))) + " vs " +
        std::string(rt::trim_right(qc_i4_to_text(second.nanimal))));
  } else {
    msg("   comparison among animals within the same genomic data");
    msg("   number of genotyped animals = " + std::string(rt::trim_right(qc_i4_to_text(p.nanimal))));
  }
  msg("   number of threads           = " + std::string(rt::trim_right(qc_i4_to_text(p.num_threads))));
  msg("   threshold of identity       = " +
      std::string(rt::trim_right(qc_real_to_text(p.threshold_identity, "(F9.7)"))));

  // Subset choice.
  bool use_subset = false;
  int32_t status = 0;
  if (subset_method == "file") {
    int32_t lines = 0;
    qc_count_line(p.subset_file_id, lines, screen, status);
    if (status != 0) {
      qc_diagnosis(p, step_name::check_genomic_identity, kSubsetFileUnreadable);
      return;
    }
    // The file must name at least one marker and fewer than all of them. With 1000 markers, 1 to
    // 999 lines are accepted, while 0 or 1000 lines end in status 252.
    if (lines >= p.nmarker || lines <= 0) {
      qc_diagnosis(p, step_name::check_genomic_identity, kSubsetFileSize);
      return;
    }
    // The line count becomes the expected subset size, which is checked against the finished mask
    // further down.
    p.random_markers_identity = lines;
    use_subset = true;
  } else {
    // Unlike the file case, an unsuitable size is no error here: 0, a negative number or a number
    // not below the marker count simply means that all markers are compared.
    use_subset = p.random_markers_identity > 0 && p.random_markers_identity < p.nmarker;
  }

  const std::string storage(rt::trim_right(p.marker_storage));
  QC_PARAMETERS subset_first;
  QC_PARAMETERS subset_second;
  int64_t nmarker = std::max(p.nmarker, 0);
  if (use_subset) {
    const int32_t n = p.random_markers_identity;
    // One entry per marker of the full file, so the same mask can be applied to both marker
    // stores.
    std::vector<int32_t> mask(static_cast<size_t>(nmarker), 0);
    if (subset_method == "file") {
      msg("   using only user-supplied samples (" + std::string(rt::trim_right(qc_i4_to_text(n))) + " markers)");
      int32_t count = 0;
      if (p.lmapfile) {
        msg("   Check the map file");
        qc_parse_marker_list_map(p.subset_file_id, p.mapfile, p.map_header, p.nmarker, mask, count, screen, status,
                                 unit);
      } else {
        qc_parse_marker_positions(p.subset_file_id, p.nmarker, mask, count, 0, status, unit);
      }
      if (status != 0) {
        qc_diagnosis(p, step_name::check_genomic_identity, kSubsetFileUnreadable);
        return;
      }
    } else {
      msg("   using only random samples (" + std::string(rt::trim_right(qc_i4_to_text(n))) + " markers)");
      qc_random_marker_subset(mask, n);
    }
    const int64_t marked = marked_count(mask);
    // Guards against a mask that does not match the size asked for. A file of 5 lines that names
    // one marker twice can mark only 4 entries, since a marker has a single entry in the mask.
    // Both numbers are printed before the diagnosis.
    if (marked != n) {
      rt::write_list(rt::kStdoutUnit, static_cast<int32_t>(marked), n);
      qc_diagnosis(p, step_name::check_genomic_identity, kSubsetCount);
      return;
    }
    // The subset is given the storage of the run, because the kernel is chosen from that one
    // storage name further down.
    subset_first.marker_storage = storage;
    const int64_t kept = qc_select_marker_subset(p, subset_first, mask);
    // Tested apart from the other negative results because it is reported under the genomic_read
    // step; the remaining negative values are handled together below as kStoreMissing.
    if (kept == -255) {
      qc_diagnosis(p, step_name::genomic_read, -255);
      return;
    }
    if (p.save_markers_identity) {
      msg("   saving marker IDs used in the identity checks");
      if (qc_write_subset_markers(std::string(kSubsetMarkersFile), mask) != 0) {
        msg("   [Error]   The file " + rt::quoted(kSubsetMarkersFile) + " cannot be written.");
      }
    }
    // Starts as the first result, so with a single file, or after a failure on the first store,
    // the tests below need no special case. The second store is reduced with the same mask, which
    // keeps the selected markers the same on both sides.
    int64_t kept_second = kept;
    if (two_files && kept >= 0) kept_second = qc_select_marker_subset(second, subset_second, mask);
    if (kept_second == -255) {
      qc_diagnosis(p, step_name::genomic_read, -255);
      return;
    }
    if (kept < 0 || kept_second < 0) {
      msg("   [Error]   The marker store does not hold every genotyped animal.");
      qc_diagnosis(p, step_name::check_genomic_identity, kStoreMissing);
      return;
    }
    // The kernels and the checks on their views take the animal counts from these records, so the
    // counts must be carried over from the full ones.
    subset_first.nanimal = p.nanimal;
    subset_second.nanimal = second.nanimal;
    subset_first.nmarker = subset_second.nmarker = static_cast<int32_t>(kept);
    nmarker = kept;
    double bytes_per_animal;
    if (storage == "real64") {
      bytes_per_animal = 8.0 * static_cast<double>(kept);
    } else if (storage == "int8") {
      bytes_per_animal = static_cast<double>(kept);
    } else {
      // Packed storage puts 16 markers into a 4-byte word, rounded up: 16 markers need 1 word and
      // 17 need 2, thus 8 bytes. Zero is handled separately because (0 - 1) / 16 + 1 would give 1
      // word. For 1000 markers this is 63 words or 252 bytes per animal, about 2.4 MB for 10000
      // animals.
      bytes_per_animal = 4.0 * static_cast<double>(kept > 0 ? (kept - 1) / 16 + 1 : 0);
    }
    double bytes = bytes_per_animal * static_cast<double>(std::max(p.nanimal, 0));
    if (two_files) bytes += bytes_per_animal * static_cast<double>(std::max(second.nanimal, 0));
    msg("   additional memory usage     = " + std::string(rt::trim_right(qc_real_to_text(bytes / 1048576.0))) +
        " MB");
  }
  // From here on the code no longer cares whether a subset is used. With a subset and only one
  // file, both references name subset_first, matching mode 'S'.
  const QC_PARAMETERS& first = use_subset ? subset_first : p;
  const QC_PARAMETERS& other = use_subset ? (two_files ? subset_second : subset_first) : other_full;

  // The comparison, by the run's storage; both records hold that storage.
  int64_t npairs = 0;
  status = 0;
  bool views_ok = true;
  if (storage == "real64") {
    const auto a = qc_identity_view_real64(first, nmarker);
    const auto b = qc_identity_view_real64(other, nmarker);
    // A view without data is acceptable only when its side has no animals. Otherwise the kernel is
    // not called, and the step ends below with kStoreMissing.
    views_ok = (a.data != nullptr || first.nanimal <= 0) && (b.data != nullptr || other.nanimal <= 0);
    if (views_ok) {
      QC_CHECK_GENOMIC_IDENTITY_KERNEL_REAL64(a, b, 'N', mode, p.threshold_identity, npairs, scratch.unit, status,
                                              p.num_threads);
    }
  } else if (storage == "int8") {
    const auto a = qc_identity_view_int8(first, nmarker);
    const auto b = qc_identity_view_int8(other, nmarker);
    views_ok = (a.data != nullptr || first.nanimal <= 0) && (b.data != nullptr || other.nanimal <= 0);
    if (views_ok) {
      QC_CHECK_GENOMIC_IDENTITY_KERNEL_INT8(a, b, 'T', mode, p.threshold_identity, npairs, scratch.unit, status,
                                            p.num_threads);
    }
  } else {
    const auto a = qc_identity_view_pack32(first, nmarker);
    const auto b = qc_identity_view_pack32(other, nmarker);
    views_ok = (a.data != nullptr || first.nanimal <= 0) && (b.data != nullptr || other.nanimal <= 0);
    if (views_ok) {
      QC_CHECK_GENOMIC_IDENTITY_KERNEL_32(a, b, 'T', mode, p.threshold_identity, npairs, scratch.unit, status,
                                          p.num_threads);
    }
  }
  // Failed views and kernel failures meet here: each known cause adds its own line to the log,
  // then a single diagnosis call below covers them all.
  if (!views_ok) {
    msg("   [Error]   The marker store does not hold every genotyped animal.");
    status = kStoreMissing;
  } else if (status == kIdentityLengthMismatch) {
    msg("   [Error]   The two marker stores hold different numbers of markers.");
  } else if (status == kIdentityWriteFailed) {
    msg("   [Error]   The identical pairs cannot be written to the scratch file.");
  }
  // Taken before the report is written, so the elapsed time covers the subset choice and the
  // comparison but not the report. It also ends the timer when the comparison has failed.
  const double seconds = qc_timer("end");
  qc_diagnosis(p, step_name::check_genomic_identity, status);
  if (status != 0) return;

  msg("   number of identical pairs   = " + std::string(rt::trim_right(qc_i8_to_text(npairs))));
  if (npairs > 0) {
    msg("   [Warning] animals with the identical genotypes found.");
    msg("   [Warning] See the file " + rt::quoted(p.identical_file) + " for details.");
  }
  // The report is written even without pairs (title line only), so that a
  // report of an earlier run is never taken for this run's.
  const QC_PARAMETERS& id_other = two_files ? second : p;
  // Unit -1 stands for no pairs, so the scratch file is not read at all. Identifiers come from the
  // full records, not from the subset records the kernel may have worked on. A failed write is
  // logged as an error but does not go through qc_diagnosis.
  if (qc_write_identity_report(npairs > 0 ? scratch.unit : -1, std::string(rt::trim_right(p.identical_file)), p,
                               id_other) != 0) {
    msg("   [Error]   The file " + rt::quoted(p.identical_file) + " cannot be written.");
  }
  msg(qc_elapsed_text(seconds));
}

}  // namespace orvex::qc
