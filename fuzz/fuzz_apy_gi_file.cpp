// The ApyGi file reader. The first byte picks the form (bit 0 text, bit 1
// Gpy left on disk) and the next two the partition (1..8 core, 0..7 non-core);
// the rest is the file. A read that does not stop leaves every block with the
// partition's extents and the upper triangle of Gpp as it was.
#include <string>

#include "fuzz_support.h"
#include "genomic/apy_gi_file.h"
#include "genomic/genomic_states.h"

namespace {

namespace g = orvex::genomic;
using orvex::fuzz::require;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input = orvex::fuzz::start(data, size);
  if (input.size() < 3) return 0;
  const uint8_t flags = static_cast<uint8_t>(input[0]);
  const int32_t nc = 1 + static_cast<uint8_t>(input[1]) % 8, ny = static_cast<uint8_t>(input[2]) % 8;
  const std::string file = orvex::fuzz::put_file("ApyGi", input.substr(3));
  orvex::fuzz::guarded([&] {
    g::reset_genomic_states();
    g::apy_structure apy;
    apy.nCore = nc;
    apy.nYoung = ny;
    apy.Gpp.emplace(nc, nc, -3.0);
    const bool load_gpy = (flags & 2) == 0;
    if (load_gpy) apy.Gpy.allocate(nc, ny);
    apy.Gyy.emplace(static_cast<size_t>(ny), 0.0);
    g::readApyGBlocks(apy, file, (flags & 1) == 0, 1.0, {}, load_gpy);
    require(apy.Gpp->rows() == nc && apy.Gpp->cols() == nc, "Gpp resized");
    require(apy.Gyy->size() == static_cast<size_t>(ny), "Gyy resized");
    require(!load_gpy || (apy.Gpy.rows() == nc && apy.Gpy.cols() == ny), "Gpy resized");
    for (int32_t j = 1; j < nc; ++j)
      for (int32_t i = 0; i < j; ++i) require((*apy.Gpp)(i, j) == -3.0, "upper triangle of Gpp written");
  });
  return 0;
}
