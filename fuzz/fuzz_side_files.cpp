// The XrefID and allele-frequency files: plain integers and reals, one a line.
// After a successful read every line gave one value and frequencies lie in
// [0, 1].
#include <algorithm>

#include "fuzz_support.h"
#include "qc/qc_maf.h"
#include "qc/qc_messages.h"
#include "qc/qc_xrefid.h"

namespace {

namespace qc = orvex::qc;
using orvex::fuzz::require;

void read_side_files(const std::string& file) {
  int32_t lines = 0, status = 0;
  qc::qc_count_line(file, lines, 0, status);
  if (status != 0 || lines < 0 || lines > 100000) return;
  std::vector<int32_t> codes(static_cast<size_t>(lines), 0);
  qc::qc_genomic_read_xrefid(file, codes, 0, status);
  require(codes.size() == static_cast<size_t>(lines), "the code list changed its size");
  std::vector<double> freq(static_cast<size_t>(lines), 0.0);
  qc::qc_genomic_read_maf(file, freq, 0, status);
  require(freq.size() == static_cast<size_t>(lines), "the frequency list changed its size");
  if (status == 0) {
    require(std::all_of(freq.begin(), freq.end(), [](double f) { return f >= 0.0 && f <= 1.0; }),
            "an allele frequency outside [0, 1] was accepted");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input = orvex::fuzz::start(data, size);
  const std::string file = orvex::fuzz::put_file("side.txt", input);
  orvex::fuzz::guarded([&] { read_side_files(file); });
  return 0;
}
