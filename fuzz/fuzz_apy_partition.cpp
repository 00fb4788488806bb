// The APY partition on a cross-reference file (second part of the input), with
// the column and the condition on the first line of the first part
// ("3 core.eq.1"). The set-up returns or stops with a message; after a return
// the counts add up, perm and iperm are inverse permutations that put the
// core animals first, the blocks have their extents, and the element, column,
// diagonal and product routines run on them.
#include <algorithm>
#include <cstdlib>
#include <string>

#include "fuzz_support.h"
#include "genomic/apy_elements.h"
#include "genomic/apy_partition.h"
#include "genomic/apy_products.h"
#include "genomic/apy_scaling.h"

namespace {

namespace genomic = orvex::genomic;
using orvex::fuzz::require;

void check_partition(const genomic::apy_structure& apy) {
  require(apy.nCore >= 1 && apy.nYoung >= 1 && apy.nCore + apy.nYoung == apy.nGen, "counts that do not add up");
  const auto n = static_cast<size_t>(apy.nGen);
  require(apy.is_proven && apy.perm && apy.iperm && apy.is_proven->size() == n && apy.perm->size() == n &&
              apy.iperm->size() == n,
          "partition arrays of the wrong size");
  for (size_t i = 0; i < n; ++i) {
    const int32_t k = (*apy.perm)[i];
    require(k >= 1 && static_cast<size_t>(k) <= n && (*apy.iperm)[static_cast<size_t>(k - 1)] == int32_t(i + 1),
            "perm and iperm are not inverse permutations");
    require(((*apy.is_proven)[i] != 0) == (k <= apy.nCore), "a core animal outside the core positions");
  }
  require(apy.Gpp && apy.Gpp->rows() == apy.nCore && apy.Gpp->cols() == apy.nCore, "Gpp of the wrong extents");
  require(apy.Gyy && apy.Gyy->size() == static_cast<size_t>(apy.nYoung), "Gyy of the wrong extent");
}

void use_blocks(genomic::apy_structure& apy) {
  if (!apy.Gpy.present()) apy.Gpy.allocate(apy.nCore, apy.nYoung);
  for (int64_t j = 0; j < apy.nCore; ++j)
    for (int64_t i = 0; i < apy.nCore; ++i) (*apy.Gpp)(i, j) = i >= j ? 1.0 / double(1 + i + j) : 0.0;
  std::fill(apy.Gyy->begin(), apy.Gyy->end(), 2.0);
  genomic::apy_g_diagonal(apy);
  const int32_t n = apy.nGen;
  std::vector<double> x(static_cast<size_t>(n), 1.0), y(static_cast<size_t>(n), 0.0);
  genomic::apy_g_times_vector(1.0, apy, x, 0.5, y);
  genomic::get_apy_g_column(apy, n, y);
  for (int32_t i : {1, n})
    for (int32_t j : {1, n})
      require(genomic::get_apy_g_element(i, j, apy) == genomic::get_apy_g_element(j, i, apy),
              "an element lookup that is not symmetric");
  apy.diag_Gpp = true;
  apy.TauGpy = 0.5;
  genomic::apy_special_scaling(apy);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input = orvex::fuzz::start(data, size);
  const std::vector<std::string_view> parts = orvex::fuzz::split_parts(input, 2);
  // Large files only make the core block large.
  if (orvex::fuzz::count_lines(parts[1]) > 3000) return 0;
  const std::string first(parts[0].substr(0, parts[0].find('\n')));
  char* end = nullptr;
  const long position = std::strtol(first.c_str(), &end, 10);
  const std::string condition = end != nullptr && *end == ' ' ? std::string(end + 1) : std::string(end);
  const std::string xref = orvex::fuzz::put_file("xref.txt", parts[1]);
  genomic::apy_structure apy;
  const bool returned =
      orvex::fuzz::guarded([&] {
        genomic::setup_apy_from_condition(xref, static_cast<int32_t>(std::clamp(position, -3L, 70L)), condition,
                                          true, position % 2 == 0, apy, position % 3);
      }) < 0;
  if (!returned) return 0;
  check_partition(apy);
  require(orvex::fuzz::guarded([&] { use_blocks(apy); }) < 0, "the block routines stopped on a sound partition");
  return 0;
}
