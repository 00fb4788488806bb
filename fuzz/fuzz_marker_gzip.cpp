// The gzip marker file through the steps of a run (marker_steps.h), on the
// raw compressed bytes: the seeds are whole streams, and a cut or corrupt one
// must stop with a message instead of reading as a shorter file. The one
// pass over a file of one line shape must agree with those steps wherever it
// takes the file: the same line count, and a check that finds no fault.
#include "marker_steps.h"

namespace {

void one_shape_pass_agrees(const std::string& file) {
  namespace qc = orvex::qc;
  qc::HeldMarkerStore held;
  qc::MarkerCheckPass pass;
  pass.threads = 2;
  pass.held = &held;
  const int64_t lines = qc::qc_pack_regular_compressed_file(file, 0, pass);
  if (lines < 0) {
    orvex::fuzz::require(!held.valid, "the pass gave way but holds a store");
    return;
  }
  int32_t counted = 0;
  int32_t status = 0;
  qc::qc_count_gzip_line(file, counted, 0, status);
  orvex::fuzz::require(status == 0 && counted == lines, "the pass counted another number of lines");
  qc::MarkerLayout layout;
  int32_t nlines = 0;
  qc::qc_genomic_parse_gzip_text_all(file, layout, nlines, 0, false, status);
  orvex::fuzz::require(status == 0 && nlines == lines, "the check finds a fault in a file the pass took");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input = orvex::fuzz::start(data, size);
  const std::string file = orvex::fuzz::put_file("markers.txt.gz", input);
  orvex::fuzz::guarded([&] { orvex::fuzz::read_marker_file(file, true, 0); });
  orvex::fuzz::guarded([&] { one_shape_pass_agrees(file); });
  return 0;
}
