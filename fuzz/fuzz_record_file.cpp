// Record-framed (unformatted sequential) files: every record read is framed
// by equal lengths and lies inside the file; reading stops at the first bad
// frame with an error status.
#include "fuzz_support.h"

namespace {

namespace rt = orvex::runtime;
using orvex::fuzz::require;

void read_records(const std::string& file, int64_t size) {
  int unit = -1;
  if (rt::open_first_free_unit(rt::OpenOptions::old_for_reading(file, rt::OpenForm::unformatted), unit) != 0)
    return;
  int64_t total = 0;
  std::vector<char> rec;
  for (int k = 0; k < 100000; ++k) {
    const int st = rt::read_record(unit, rec);
    if (st != 0) break;
    total += static_cast<int64_t>(rec.size()) + 8;
    require(total <= size, "records read past the end of the file");
  }
  rt::close_unit(unit);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string file = orvex::fuzz::put_file("records.bin", orvex::fuzz::start(data, size));
  orvex::fuzz::guarded([&] { read_records(file, static_cast<int64_t>(size)); });
  return 0;
}
