// Shared helpers of the sparse-matrix tools: print formats, trimming, stops.
#include "supernodal/sparse_tools_view.h"

#include "runtime/stop.h"

namespace orvex::supernodal {

std::string_view trim_right(std::string_view s) {
  size_t e = s.find_last_not_of(' ');
  return e == std::string_view::npos ? std::string_view() : s.substr(0, e + 1);
}

std::string_view trim_both(std::string_view s) {
  size_t b = s.find_first_not_of(' ');
  if (b == std::string_view::npos) return {};
  return trim_right(s.substr(b));
}

std::string tools_print_format(const std::optional<std::string_view>& descriptor, std::string_view fallback) {
  if (!descriptor) return std::string(fallback);
  std::string f = "(100";
  f += trim_both(*descriptor);
  f += ")";
  if (f.size() > 32) f.resize(32);
  return f;
}

void tools_stop(std::string_view message) { runtime::fatal_stop(message); }

}  // namespace orvex::supernodal
