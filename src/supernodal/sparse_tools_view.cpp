// Shared helpers of the sparse-matrix tools: print formats, trimming, stops.
#include "supernodal/sparse_tools_view.h"

#include <stdexcept>

#include "runtime/format.h"
#include "runtime/stop.h"
#include "supernodal/sparse_tools_messages.h"

namespace orvex::supernodal {

std::string_view trim_right(std::string_view s) {
  // Only blanks count, so a tab stays; a text of blanks alone gives an empty view.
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
  // The prefix and the closing parenthesis take 5 of the 32 characters, so a trimmed descriptor of
  // up to 27 characters fits whole.
  if (f.size() > 32) f.resize(32);
  return f;
}

void tools_stop(std::string_view message) { runtime::fatal_stop(message); }

const runtime::Format& tools_format(const std::string& text) {
  // A text rejected with std::invalid_argument goes to tools_stop with the text appended to the
  // message; other exceptions pass to the caller.
  try {
    return runtime::cached_format(text);
  } catch (const std::invalid_argument&) {
    tools_stop(std::string(msg::kBadPrintFormat) + text);
  }
}

}  // namespace orvex::supernodal
