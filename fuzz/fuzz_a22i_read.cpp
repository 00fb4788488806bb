// The reader of saved A22-inverse components. The first byte picks the form
// (bit 0 binary) and whether the sizes are checked (bit 1); the rest is the
// file. After a read that does not stop, every block is sized as its header
// says and the diagonal never grows past the caller's array.
#include <vector>

#include "fuzz_support.h"
#include "genomic/a22i_file.h"
#include "genomic/genomic_states.h"
#include "genomic/genotype_store.h"

namespace {

namespace g = orvex::genomic;
using orvex::fuzz::require;

void check_block(const orvex::sparse::ija& A) {
  require(A.n >= 0 && A.nel >= 0, "negative block sizes");
  require(A.ia.size() == static_cast<size_t>(A.n) + 1, "row pointers not sized by the header");
  require(A.ja.size() == static_cast<size_t>(A.nel) && A.a.size() == A.ja.size(),
          "elements not sized by the header");
  require(A.ia.front() == 1 && A.ia.back() == A.nel + 1, "row pointers do not span the elements");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input = orvex::fuzz::start(data, size);
  if (input.empty()) return 0;
  const uint8_t flags = static_cast<uint8_t>(input[0]);
  const std::string file = orvex::fuzz::put_file("A22icomponents", input.substr(1));
  orvex::fuzz::guarded([&] {
    g::reset_genomic_states();
    g::genomic_genotype_store().n_genotyped = 3;
    g::genomic_genotype_store().n_non_genotyped = 2;
    orvex::sparse::ija Ai11f, Ai21, Ai22;
    std::vector<double> diag(3, -1.0);
    const bool check = (flags & 2) != 0;
    g::read_a22i_components(Ai11f, Ai21, Ai22, diag, file, (flags & 1) != 0, 1.0, check);
    require(diag.size() == 3, "diagonal resized");
    check_block(Ai11f);
    check_block(Ai21);
    check_block(Ai22);
    if (check) require(Ai22.n == 3 && Ai21.n == 3, "sizes accepted that do not fit");
  });
  return 0;
}
