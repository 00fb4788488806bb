// The parsed print format of the sparse-matrix tools.
#include "sparse/sparse_tools_common.h"

#include <stdexcept>

#include "runtime/format.h"
#include "runtime/stop.h"
#include "sparse/sparse_tools_messages.h"

namespace orvex::sparse {

const runtime::Format& tools_format(const std::string& text) {
  try {
    return runtime::cached_format(text);
  } catch (const std::invalid_argument&) {
    runtime::fatal_stop(std::string(msg::kBadPrintFormat) + text);
  }
}

}  // namespace orvex::sparse
