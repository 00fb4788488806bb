// The plain marker file through the steps of a run (marker_steps.h); the
// line counts must agree with the lines of the file.
#include "marker_steps.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input = orvex::fuzz::start(data, size);
  const std::string file = orvex::fuzz::put_file("markers.txt", input);
  orvex::fuzz::guarded([&] { orvex::fuzz::read_marker_file(file, false, orvex::fuzz::count_lines(input)); });
  return 0;
}
