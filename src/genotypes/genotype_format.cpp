// Format detection tries the .bed header first, then the first line of a
// text marker file (plain or gzip) through the marker-file scan.
#include "genotypes/genotype_format.h"

#include <new>

#include "genotypes/marker_file_readers.h"
#include "genotypes/marker_file_scan.h"
#include "genotypes/plink_bed.h"
#include "genotypes/text_matrix.h"
#include "runtime/text.h"
#include "runtime/units.h"

namespace orvex::genotypes {

// The result is set to a length of 7, so callers compare only the leading characters. A text file
// is recognised by a positive pw from the first-line scan; otherwise the format is unknown.
void detect_genotype_format(std::string_view file, std::string& format) {
  bool snp_major = true;
  int64_t size = 0;
  if (check_plink_bed(file, snp_major, size) == 0) {
    format = runtime::fixed_length("bed", 7);
    return;
  }
  int32_t id_width = 0, pw = 0, nm = 0, points = 0;
  scan_first_line_counted_skip(file, id_width, pw, nm, points, nullptr, 0);
  format = runtime::fixed_length(pw > 0 ? "text" : "unknown", 7);
}

// Replaces the last three characters whatever they are: data.bed with bim gives data.bim. A
// trimmed name under four characters gives an empty string, which the caller reports as undefined.
std::string plink_companion_name(std::string_view file, std::string_view ext) {
  const std::string_view t = runtime::trim_right(file);
  if (t.size() < 4) return {};
  return std::string(t.substr(0, t.size() - 3)) + std::string(ext);
}

// Outputs are zeroed first, so an unknown format or a missing companion file leaves the counts at
// 0. For a .bed file the counts are the line counts of the .bim and .fam files; for text they come
// from a scan of the file, where w above 1 sets kind to -1. A null animals skips the animal count.
void report_genotype_file_format(std::string_view file, int32_t& kind, int32_t& markers, int32_t* animals,
                                 int32_t verbosity) {
  kind = 0;
  markers = 0;
  if (animals) *animals = 0;
  std::string format;
  detect_genotype_format(file, format);
  const auto say = [&](std::string_view text) {
    if (verbosity >= 1) runtime::write_line(runtime::kStdoutUnit, text);
  };
  if (format.compare(0, 3, "bed") == 0) {
    say(kFmtBed);
    say(kFmtSnpsFromBim);
    const std::string bim = plink_companion_name(file, "bim");
    if (bim.empty()) say(kFmtBimUndefined);
    else if (runtime::file_exists(bim)) markers = static_cast<int32_t>(count_file_lines(bim));
    else say(kFmtBimNotFound);
    if (animals) {
      say(kFmtGenotypesFromFam);
      const std::string fam = plink_companion_name(file, "fam");
      if (fam.empty()) say(kFmtFamUndefined);
      else if (runtime::file_exists(fam)) *animals = static_cast<int32_t>(count_file_lines(fam));
      else say(kFmtFamNotFound);
    }
  } else if (format.compare(0, 3, "tex") == 0) {
    runtime::write_line(runtime::kStdoutUnit, kFmtText);
    int32_t pw = 0, w = 0, d = 0;
    int64_t lines = 0;
    scan_text_matrix_file(file, pw, w, d, markers, animals ? &lines : nullptr);
    if (animals) *animals = static_cast<int32_t>(lines);
    if (w > 1) kind = -1;
  }
}

// Each stage has its own status: 1 for unusable dimensions, 2 when memory runs out, 3 for a failed
// read, 4 for a failed write. The limit on m protects the casts to int32_t below.
int convert_markers_to_bed(std::string_view text_file, std::string_view bed_file) {
  int32_t pw = 0, w = 0, d = 0, n = 0;
  int64_t m = 0;
  scan_text_matrix_file(text_file, pw, w, d, n, &m);
  if (n < 1 || m < 1 || w >= 2 || m > INT32_MAX) return 1;
  PackedMatrix32 packed;
  try {
    // One column per line, with sixteen markers to a word: 16 markers need one word and 17 need
    // two. The formula relies on n being at least 1, which the test above ensures.
    packed = PackedMatrix32((static_cast<int64_t>(n) - 1) / 16 + 1, m);
  } catch (const std::bad_alloc&) {
    return 2;
  }
  if (read_markers_pack32(text_file, 'T', 'N', pw, n, static_cast<int32_t>(m), packed.view()) != 0) return 3;
  if (write_plink_bed(n, static_cast<int32_t>(m), packed.view(), true, bed_file) != 0) return 4;
  return 0;
}

// The scan supplies the number of lines, m, which becomes the count of .fam entries; status 1
// means nothing was written.
int write_fam_for_text_markers(std::string_view text_file, std::string_view fam_file) {
  int32_t pw = 0, w = 0, d = 0, n = 0;
  int64_t m = 0;
  scan_text_matrix_file(text_file, pw, w, d, n, &m);
  if (n < 1 || m < 1 || w > 1) return 1;
  write_plink_fam(static_cast<int32_t>(m), fam_file);
  return 0;
}

// Only the marker count matters here, so no line count is requested and m is not tested.
int write_bim_for_text_markers(std::string_view text_file, std::string_view bim_file) {
  int32_t pw = 0, w = 0, d = 0, n = 0;
  scan_text_matrix_file(text_file, pw, w, d, n, nullptr);
  if (n < 1 || w > 1) return 1;
  write_plink_bim(n, bim_file);
  return 0;
}

}  // namespace orvex::genotypes
