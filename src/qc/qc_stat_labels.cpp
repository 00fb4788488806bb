// Flag labels and identifier texts for the quality-control reports.
#include "qc/qc_stat_labels.h"

#include <array>
#include <span>

namespace orvex::qc {

namespace {

// The position is the flag code, so the order must not change, and each text is padded to 20
// characters to keep report columns aligned. The skip code 11 lies just past the last entry: a
// twelfth label would take over that code, since the lookup tests the range before the skip code.
constexpr std::array<std::string_view, 11> kMarkerLabels = {
    "OK                  ", "Call_Rate           ", "MAF                 ", "Monomorphic         ",
    "Excluded_by_user    ", "Mendelian_error     ", "HWE                 ", "High_Correlation    ",
    "Same_Position       ", "LD                  ", "H2_Gene_Content_Test"};
// The same rule holds here: codes 0 to 5 are positions, and the skip code 6 is the next free one.
constexpr std::array<std::string_view, 6> kAnimalLabels = {"OK                  ", "Call_Rate           ",
                                                           "Parent-progeny_confl", "Diagonal_outlier    ",
                                                           "Excluded_by_user    ", "diag(Gi)<diag(A22i) "};
constexpr std::string_view kSkippedLabel = "Skipped             ";
constexpr std::string_view kUnknownLabel = "Unknown             ";

}  // namespace

std::string_view qc_marker_flag_label(int32_t code) {
  if (code >= 0 && code < static_cast<int32_t>(kMarkerLabels.size()))
    return kMarkerLabels[static_cast<size_t>(code)];
  if (code == kMarkerSkipCode) return kSkippedLabel;
  return kUnknownLabel;
}

std::string_view qc_animal_flag_label(int32_t code) {
  if (code >= 0 && code < static_cast<int32_t>(kAnimalLabels.size()))
    return kAnimalLabels[static_cast<size_t>(code)];
  if (code == kAnimalSkipCode) return kSkippedLabel;
  return kUnknownLabel;
}

std::string qc_animal_id_text(int32_t code, const QC_PARAMETERS& p) {
  const auto& t = p.id_table;
  // The key is kept in four-byte words, so keylen = 5 gives an identifier of 20 characters.
  const size_t width = static_cast<size_t>(t.keylen > 0 ? 4 * t.keylen : 0);
  std::string blank(width, ' ');
  // id_row is indexed by the code itself, counted from 1, so it needs one entry more than the
  // highest code. A code outside it gives blanks rather than a stop.
  if (!t.allocated() || code < 1 || static_cast<size_t>(code) >= p.id_row.size()) return blank;
  const int64_t slot = p.id_row[static_cast<size_t>(code)];
  // Slots also count from 1; 0 or a slot past nentry means that no identifier is stored.
  if (slot < 1 || slot > t.nentry) return blank;
  const std::span<const int32_t> key(t.column(slot), static_cast<size_t>(t.keylen));
  return orvex::hashing::unpack_string_i4(4 * t.keylen, key);
}

}  // namespace orvex::qc
