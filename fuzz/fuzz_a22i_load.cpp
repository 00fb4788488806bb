// The tag loaders of the A22icomponents file. The first byte picks the
// encoding (bit 0 binary) and the loader (bit 1: the one that fills the
// caller's arrays of fixed sizes; else the one that sizes a record's arrays
// from the file); the rest is the file. Whatever a loader accepts must be
// sized as its headers say, carry an iperm that is an ordering, and go
// through the A22-inverse product without leaving its arrays (a product
// that finds the pieces do not fit stops with its message).
#include <vector>

#include "fuzz_support.h"
#include "genomic/a22i_components.h"
#include "genomic/a22i_file.h"

namespace {

namespace g = orvex::genomic;
using orvex::fuzz::require;

void check_loaded_block(const orvex::sparse::ija& A) {
  if (A.ia.empty() && A.n == 0) return;  // not in the file: as it was
  require(A.n >= 0 && A.nel >= 0, "negative block sizes");
  require(A.ia.size() == static_cast<size_t>(A.n) + 1, "row pointers not sized by the header");
  require(A.ja.size() == static_cast<size_t>(A.nel) && A.a.size() == A.ja.size(),
          "elements not sized by the header");
  require(A.ia.front() == 1 && A.ia.back() == A.nel + 1, "row pointers do not span the elements");
}

void check_ordering(const std::vector<int32_t>& p) {
  std::vector<char> seen(p.size(), 0);
  for (const int32_t v : p) {
    require(v >= 1 && static_cast<size_t>(v) <= p.size() && seen[static_cast<size_t>(v) - 1] == 0,
            "an accepted iperm is no ordering");
    seen[static_cast<size_t>(v) - 1] = 1;
  }
}

// The product with the loaded pieces, when they are not too large to be worth it.
void multiply(const g::A22INV_COMPONENTS& r) {
  const int32_t n22 = r.Ai22.n;
  if (n22 < 0 || n22 > 5000 || r.Ai11f.n > 5000) return;
  std::vector<double> x(static_cast<size_t>(n22), 1.0), y(x.size(), 0.0);
  g::a22i_times_vector(1.0, r.Ai11f, r.Ai21, r.Ai22, r.iperm, x, 0.0, y);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input = orvex::fuzz::start(data, size);
  if (input.empty()) return 0;
  const uint8_t flags = static_cast<uint8_t>(input[0]);
  const bool binary = (flags & 1) != 0;
  const std::string file = orvex::fuzz::put_file("A22icomponents", input.substr(1));
  orvex::fuzz::guarded([&] {
    g::A22INV_COMPONENTS r;
    if ((flags & 2) != 0) {
      r.iperm.assign(2, 0);
      r.A22iD.assign(2, 0.0);
      g::a22ic_load_file(r.Ai11f, r.Ai21, r.Ai22, r.A22iD, r.iperm, file, binary, r.omega);
      require(r.iperm.size() == 2 && r.A22iD.size() == 2, "the caller's arrays were resized");
      if (r.iperm != std::vector<int32_t>{0, 0}) check_ordering(r.iperm);
    } else {
      g::a22ic_load_file_nocheck(r, file, binary, 1);
      check_ordering(r.iperm);
    }
    check_loaded_block(r.Ai11f);
    check_loaded_block(r.Ai21);
    check_loaded_block(r.Ai22);
    multiply(r);
  });
  return 0;
}
