// Clean copies of the XrefID and map files, aligned with the clean marker
// file: the lines of kept animals and kept markers, whole; a map without a
// header gets its first word renumbered by chromosome and position.
#pragma once

#include <cstdint>
#include <vector>

namespace orvex::qc {

// Statuses of the copies beyond 0.
inline constexpr int32_t kMapBadChrPos = -1;    // a kept line without integer chromosome and position
inline constexpr int32_t kSideFileUnread = -2;  // a read error, or lines that do not match the items

// Copies the XrefID file (open on in_unit) to out_unit without the lines of
// removed animals; line n belongs to genotyped animal n. Returns 0 or
// kSideFileUnread (a read error, fewer lines than animals or further
// non-blank lines); `written` counts the lines written.
int32_t qc_write_clean_xrefid_copy(int32_t in_unit, int32_t out_unit, const std::vector<int32_t>& animal_removed,
                                   int64_t& written);
// Copies the map (its header line first when `header`), without removed markers.
void qc_write_clean_map_copy(int32_t map_unit, int32_t clean_unit, bool header,
                             const std::vector<int32_t>& marker_removed, int32_t& status);
// Header-less map: each kept line with its first word replaced by the
// marker's rank by chromosome, then position, among the kept markers; the
// line is rebuilt as " word1 word2 ..." (every word kept). With a status
// other than 0 the output is incomplete and the caller discards it.
void qc_write_clean_map_sorted(int32_t map_unit, int32_t clean_unit, bool header,
                               const std::vector<int32_t>& marker_removed, int32_t& status);

}  // namespace orvex::qc
