// The reader of the stored products file "xAoldxGold". The first two bytes
// give the lengths of Aold and Gold (Gold absent when the second is 255); the
// rest is the file. The vectors keep their lengths, and a read that stops
// leaves them zero: never a partly read state.
#include <algorithm>
#include <optional>
#include <span>
#include <vector>

#include "fuzz_support.h"
#include "genomic/stored_products.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input = orvex::fuzz::start(data, size);
  if (input.size() < 2) return 0;
  const size_t na = static_cast<uint8_t>(input[0]);
  const uint8_t ng = static_cast<uint8_t>(input[1]);
  orvex::fuzz::put_file("xAoldxGold", input.substr(2));
  std::vector<double> a(na, -1.0), g(ng == 255 ? 0 : ng, -1.0);
  const int status = orvex::fuzz::guarded([&] {
    if (ng == 255) orvex::genomic::read_aold_gold(a);
    else orvex::genomic::read_aold_gold(a, std::span<double>(g));
  });
  orvex::fuzz::require(a.size() == na && g.size() == (ng == 255 ? 0u : ng), "vectors resized");
  if (status != -1) {
    const auto zero = [](double v) { return v == 0.0; };
    orvex::fuzz::require(std::all_of(a.begin(), a.end(), zero) && std::all_of(g.begin(), g.end(), zero),
                         "a refused file left values behind");
  }
  return 0;
}
