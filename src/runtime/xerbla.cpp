// Argument-error handler of BLAS and LAPACK. It replaces the library's own so
// that the message goes through the run-time output (and is flushed in order
// with everything else on unit 6) and the program stops with status 1.
#include <charconv>
#include <string>
#include <string_view>

#include "runtime/blas_lapack.h"
#include "runtime/stop.h"
#include "runtime/text.h"
#include "runtime/units.h"

namespace {
// The argument position in an I2 field, done here so that this object needs no
// more than the unit layer: the linker pulls it into every program.
std::string i2_field(int v) {
  char digits[16];
  const auto res = std::to_chars(digits, digits + sizeof digits, v);
  const std::string_view text(digits, static_cast<size_t>(res.ptr - digits));
  if (text.size() > 2) return "**";
  return std::string(2 - text.size(), ' ') + std::string(text);
}
}  // namespace

extern "C" void xerbla_(const char* srname, const BlasInt* info, FortranStrlen len) {
  using namespace orvex::runtime;
  std::string_view name = srname ? std::string_view(srname, len) : std::string_view();
  // A C caller may pass a longer length than the text it holds.
  if (const size_t nul = name.find('\0'); nul != std::string_view::npos) name = name.substr(0, nul);
  name = trim_right(name);
  const int position = info ? *info : 0;
  std::string line = " ** On entry to ";
  line += name;
  line += " parameter number ";
  line += i2_field(position);
  line += " had an illegal value";
  write_line(kStdoutUnit, line);
  fatal_stop();
}
