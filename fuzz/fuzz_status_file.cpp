// The quality status file read back by a status-file run (10 markers, 6
// animals). After a successful read the flags are sized to the counts and
// hold only the codes a status file can carry.
#include <algorithm>

#include "fuzz_support.h"
#include "qc/qc_parameters.h"
#include "qc/qc_status_file.h"

namespace {

namespace qc = orvex::qc;
namespace rt = orvex::runtime;
using orvex::fuzz::require;

void read_status(const std::string& file) {
  qc::QC_PARAMETERS p;
  p.nmarker = 10;
  p.nanimal = 6;
  int unit = -1;
  if (rt::open_first_free_unit(rt::OpenOptions::old_for_reading(file), unit) != 0) return;
  std::string detail;
  const int32_t status = qc::qc_read_status_lines(p, unit, detail);
  if (status != 0) return;
  require(p.nmarker == 10 && p.nanimal == 6, "the counts changed in a successful read");
  require(p.marker_flag.size() == 10 && p.marker_skip.size() == 10, "marker flags not sized to the count");
  require(p.animal_flag.size() == 6 && p.animal_skip.size() == 6, "animal flags not sized to the count");
  require(std::all_of(p.marker_flag.begin(), p.marker_flag.end(), [](int32_t f) { return f >= 0 && f <= 11; }),
          "a marker flag code that does not exist");
  require(std::all_of(p.animal_flag.begin(), p.animal_flag.end(),
                      [](int32_t f) { return (f >= 0 && f <= 4) || f == 6; }),
          "an animal flag code that does not exist");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string file = orvex::fuzz::put_file("run.status", orvex::fuzz::start(data, size));
  orvex::fuzz::guarded([&] { read_status(file); });
  return 0;
}
