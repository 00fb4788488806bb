// Field scanning and report helpers of the pedigree loaders and checks.
#include "qc/qc_pedigree_common.h"

#include <algorithm>
#include <span>

#include "runtime/format.h"
#include "runtime/text.h"
#include "runtime/units.h"

namespace orvex::qc {

namespace rt = orvex::runtime;

// Builds the pieces that pedigree reports share, so that loaders and checks write line numbers,
// timings and animal names alike, and turns a log unit that is not open into -1.
int32_t pedigree_log_unit(int32_t unit) { return (unit >= 0 && rt::unit_is_open(unit)) ? unit : -1; }

std::string pedigree_line_prefix(std::string_view head, int64_t line) {
  return std::string(head) + rt::fmt("(I10)", static_cast<long long>(line));
}

std::string pedigree_elapsed_line(double seconds) {
  return std::string(pedigree_text::elapsed) + rt::fmt("(F0.1)", seconds) + " sec.";
}

std::string pedigree_code_name(const orvex::hashing::hash_table& id_table, const std::vector<int64_t>& id_rows,
                               int32_t code, bool by_identifier) {
  if (by_identifier && code >= 1 && static_cast<size_t>(code) < id_rows.size()) {
    const int64_t slot = id_rows[static_cast<size_t>(code)];
    // id_rows holds 0 for a code without a slot, and slots count from 1. Such a code, or one past
    // the end of id_rows, is printed as a number instead of reading a column outside the table.
    if (slot >= 1 && slot <= id_table.nentry && id_table.allocated()) {
      const std::span<const int32_t> key(id_table.column(slot), static_cast<size_t>(id_table.keylen));
      return std::string(rt::trim_right(orvex::hashing::unpack_string_i4(4 * id_table.keylen, key)));
    }
  }
  return rt::fmt("(I0)", code);
}

}  // namespace orvex::qc
