// Genotype input of the single-step blocks on arbitrary files: the first two
// bytes choose the markers and animals, the rest is the file, taken as a .bed
// or a text marker file by its contents. The status is one of the routine's
// own, the packed matrix is never written outside its words, and the
// frequencies and scales of whatever was read stay within their ranges, on
// teams of one and three threads.
#include <cmath>

#include "fuzz_support.h"
#include "genotypes/packed_code.h"
#include "runtime/threads.h"
#include "singlestep/genotype_scaling.h"

namespace {

using orvex::fuzz::require;
namespace ss = orvex::singlestep;

void run(std::string_view input) {
  if (input.size() < 2) return;
  const int32_t markers = 1 + static_cast<unsigned char>(input[0]) % 40;
  const int32_t animals = 1 + static_cast<unsigned char>(input[1]) % 8;
  const std::string file = orvex::fuzz::put_file("genotypes", input.substr(2));
  const int64_t words = (markers - 1) / 16 + 1;
  // A guard column after the matrix: nothing may reach it.
  orvex::genotypes::PackedMatrix32 m(words, animals + 1);
  std::fill(m.words.begin() + words * animals, m.words.end(), 0xA5A5A5A5u);
  int32_t status = 99;
  orvex::genotypes::PackedView<uint32_t> view(m.words.data(), words, animals, words);
  std::vector<int32_t> reversed(static_cast<size_t>(animals));
  for (int32_t i = 0; i < animals; ++i) reversed[static_cast<size_t>(i)] = animals - i;
  // A text file is packed by the caller's team: one thread and three (byte
  // ranges of the file read side by side) both go through.
  for (const int team : {1, 3})
    for (const bool indexed : {false, true}) {
      orvex::runtime::TeamScope scope;
      scope.set(team);
      orvex::fuzz::guarded([&] {
        if (indexed) ss::read_genotypes_for_blocks(file, markers, animals, view, status, reversed);
        else ss::read_genotypes_for_blocks(file, markers, animals, view, status);
      });
      require(status == 0 || status == -1 || status == 1 || status == 2 || status == 11,
              "status outside the table");
      for (int64_t k = words * animals; k < words * (animals + 1); ++k)
        require(m.words[static_cast<size_t>(k)] == 0xA5A5A5A5u, "a word written outside the matrix");
    }
  std::vector<double> freq(static_cast<size_t>(markers)), scales(static_cast<size_t>(animals));
  ss::allele_frequencies_packed32(markers, view, freq, status);
  require(status == 0, "frequencies refused");
  for (const double f : freq) require(f >= 0.0 && f <= 1.0, "frequency outside 0..1");
  double sum = 0.0;
  ss::missing_genotype_scales(markers, animals, view, freq, sum, scales, status);
  require(status == 0 && sum >= 0.0, "scales refused");
  for (const double s : scales) require(std::isfinite(s) && s >= 0.0, "scale not finite");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  run(orvex::fuzz::start(data, size));
  return 0;
}
