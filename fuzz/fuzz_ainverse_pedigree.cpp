// The A-inverse builder's pedigree reader. The first byte picks the random
// type (and, in its high bit, a 2 x 2 group block); the rest is the pedigree
// file. A refusal leaves the caller's matrix as it was; a success gives a
// matrix of the largest code's order whose every row starts with its diagonal,
// columns ascending, values finite.
#include <cmath>

#include "fuzz_support.h"
#include "runtime/big_alloc.h"
#include "singlestep/ainverse_from_pedigree.h"
#include "singlestep/singlestep_states.h"

namespace {

namespace s = orvex::singlestep;
using orvex::fuzz::require;

void check(const orvex::sparse::ija& A) {
  require(A.allocated() && A.ia.size() == static_cast<size_t>(A.n) + 1 && A.ia[0] == 1, "row pointers");
  require(A.ia[static_cast<size_t>(A.n)] - 1 == A.nel && A.ja.size() >= static_cast<size_t>(A.nel),
          "element count");
  for (int32_t r = 1; r <= A.n; ++r) {
    const int32_t b = A.ia[static_cast<size_t>(r - 1)], e = A.ia[static_cast<size_t>(r)];
    require(b < e && A.ja[static_cast<size_t>(b - 1)] == r, "a row without its diagonal first");
    for (int32_t k = b + 1; k < e; ++k)
      require(A.ja[static_cast<size_t>(k - 1)] > A.ja[static_cast<size_t>(k - 2)] &&
                  A.ja[static_cast<size_t>(k - 1)] <= A.n,
              "columns not ascending within the order");
    for (int32_t k = b; k < e; ++k) require(std::isfinite(A.a[static_cast<size_t>(k - 1)]), "a value not finite");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input = orvex::fuzz::start(data, size);
  if (input.empty()) return 0;
  static const int32_t kTypes[8] = {3, 4, 5, 6, 11, 12, 14, 7};
  const uint8_t flags = static_cast<uint8_t>(input[0]);
  const int32_t type = kTypes[flags & 7];
  const std::string path = orvex::fuzz::put_file("ainverse_pedigree.txt", input.substr(1));
  orvex::fuzz::guarded([&] {
    s::reset_singlestep_states();
    // Huge codes are refused by the memory check instead of being sized.
    orvex::runtime::memory_limit_state().override_bytes = int64_t{64} << 20;
    s::metafounders_info mf;
    mf.nmf = 1;
    mf.offset = 0;
    mf.gammai = orvex::runtime::Matrix<double>(1, 1, 2.0);
    mf.D.assign(50, 0.5);
    orvex::runtime::Matrix<double> sigma(2, 2, 0.5);
    orvex::sparse::ija ainv;
    ainv.n = -7;
    int32_t status = -1;
    const auto block =
        (flags & 128) != 0 ? std::optional<orvex::runtime::MatrixRef<const double>>(sigma.ref()) : std::nullopt;
    s::ainverse_from_pedigree_file(path, type, ainv, status, &mf, block, (flags & 64) != 0 ? 1 : 0);
    orvex::runtime::reset_memory_limit_state();
    require(status >= 0 && status <= 6, "a status outside 0 .. 6");
    if (status == 0) {
      check(ainv);
    } else {
      require(ainv.n == -7 && !ainv.allocated(), "a refusal changed the matrix");
    }
  });
  return 0;
}
