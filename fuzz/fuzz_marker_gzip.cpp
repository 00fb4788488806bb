// The gzip marker file through the steps of a run (marker_steps.h), on the
// raw compressed bytes: the seeds are whole streams, and a cut or corrupt one
// must stop with a message instead of reading as a shorter file.
#include "marker_steps.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input = orvex::fuzz::start(data, size);
  const std::string file = orvex::fuzz::put_file("markers.txt.gz", input);
  orvex::fuzz::guarded([&] { orvex::fuzz::read_marker_file(file, true, 0); });
  return 0;
}
