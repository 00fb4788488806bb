// The run-time layer's edit-descriptor and list-directed input: the first line
// is a format, the rest records read through it and list-directed into mixed
// items. A malformed format is refused with std::invalid_argument; a value
// read must then print through the same format without a fault.
#include <stdexcept>

#include "fuzz_support.h"
#include "runtime/format.h"

namespace {

namespace rt = orvex::runtime;
using orvex::fuzz::require;

void read_all(std::string_view input) {
  const size_t eol = input.find('\n');
  const std::string_view format_text = input.substr(0, eol);
  const std::string_view records = eol == std::string_view::npos ? std::string_view() : input.substr(eol + 1);
  int32_t i = 0;
  int64_t j = 0;
  float f = 0;
  double d = 0;
  bool l = false;
  std::string s, t;
  try {
    const rt::Format fmt(format_text.size() > 200 ? format_text.substr(0, 200) : format_text);
    const int st = rt::read_formatted(records.substr(0, records.find('\n')), fmt,
                                      rt::in_refs(i, d, s, f, l, j, rt::in_ref_text(t, 8)));
    require(st == rt::kIostatOk || st == rt::kIostatError, "formatted input gave an unknown status");
    (void)rt::format_records(fmt, rt::out_items(i, d, s));
  } catch (const std::invalid_argument&) {
  }
  t.clear();
  const int st = rt::list_read_string(records, rt::in_refs(i, d, s, l, j, f, rt::in_ref_text(t, 5)));
  require(st == rt::kIostatOk || st == rt::kIostatEnd || st == rt::kIostatError,
          "list-directed input gave an unknown status");
  // A "/" leaves the rest unchanged; a text read is cut or padded to its length.
  if (st == rt::kIostatOk) require(t.empty() || t.size() == 5, "a text of declared length has another length");
  (void)rt::list_fmt(i, d, s, l, j, f);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input = orvex::fuzz::start(data, size);
  orvex::fuzz::guarded([&] { read_all(input); });
  return 0;
}
