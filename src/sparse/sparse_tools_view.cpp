// Shared helpers of the sparse-matrix tools: the parsed print format and the stop.
#include "sparse/sparse_tools_view.h"

#include <stdexcept>

#include "runtime/format.h"
#include "runtime/stop.h"
#include "sparse/sparse_tools_messages.h"

namespace orvex::sparse {

void tools_stop(std::string_view message) { runtime::fatal_stop(message); }

const runtime::Format& tools_format(const std::string& text) {
  try {
    return runtime::cached_format(text);
  } catch (const std::invalid_argument&) {
    tools_stop(std::string(msg::kBadPrintFormat) + text);
  }
}

}  // namespace orvex::sparse
