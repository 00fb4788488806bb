// The map file: the check (lines, header, columns) and the read of the
// chromosomes. After a successful read there is one chromosome per marker.
#include "fuzz_support.h"
#include "qc/qc_map.h"

namespace {

namespace qc = orvex::qc;
using orvex::fuzz::require;

void read_map(const std::string& file, int64_t lines) {
  int32_t count = 0, chr_column = 0, pos_column = 0, name_column = 0, status = 0;
  bool header = false;
  qc::qc_genomic_check_map(file, count, header, chr_column, pos_column, name_column, 0, status);
  if (status != 0) return;
  require(count >= 0 && count <= lines, "the map check counted more markers than lines");
  std::vector<int32_t> chr(static_cast<size_t>(count), 1);
  bool extra = false;
  qc::qc_genomic_read_map(file, header, chr, chr_column, pos_column, 0, status, -1, &extra);
  if (status != 0) return;
  require(chr.size() == static_cast<size_t>(count), "the chromosome list changed its size");
  const int32_t sex[] = {30, 31};
  qc::qc_genomic_check_sex_chromosome(chr, sex, 0, status);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input = orvex::fuzz::start(data, size);
  const std::string file = orvex::fuzz::put_file("map.txt", input);
  orvex::fuzz::guarded([&] { read_map(file, orvex::fuzz::count_lines(input)); });
  return 0;
}
