// The T factor's readers and the packed-triangle and hash matrix readers.
// The first byte picks the reader (and text or binary); the rest is the
// file. A read either stops with a message or gives a matrix of the expected
// shape, never leaving the matrix unit open; a triangle or hash matrix that
// was read is written back as binary records and must read back the same.
#include <string>

#include "fuzz_support.h"
#include "genomic/genomic_options.h"
#include "genomic/genomic_pedigree.h"
#include "genomic/genotype_store.h"
#include "genomic/grm_files.h"
#include "genomic/relmat_storage_files.h"
#include "genomic/t_matrix_readers.h"
#include "sparse/hash_matrix.h"
#include "sparse/storage_types.h"

namespace {

namespace g = orvex::genomic;
namespace sparse = orvex::sparse;
using orvex::fuzz::require;

constexpr int32_t kOrder = 5;
constexpr int32_t kPedigree = 8;

void set_up() {
  g::reset_genomic_options_state();
  g::reset_genomic_genotype_store();
  g::reset_genomic_pedigree();
  g::GenotypeStore& gs = g::genomic_genotype_store();
  g::GenomicPedigree& gp = g::genomic_pedigree();
  gs.n_genotyped = kOrder;
  gp.ped = orvex::runtime::Matrix<int32_t>(kPedigree, 4);
  // Animals 8, 6, 4, 2, 1 are genotyped, in that order.
  const int32_t codes[kOrder] = {8, 6, 4, 2, 1};
  for (int32_t k = 1; k <= kPedigree; ++k) gp.ped(k - 1, 0) = k;
  for (int32_t i = 1; i <= kOrder; ++i) {
    gs.GenId.push_back(codes[i - 1]);
    gp.ped(codes[i - 1] - 1, 3) = i;
  }
}

bool same_hash(const sparse::sparse_hashm& a, const sparse::sparse_hashm& b) {
  for (int32_t i = 1; i <= kPedigree; ++i)
    for (int32_t j = i; j <= kPedigree; ++j)
      if (sparse::get_hashm(i, j, a) != sparse::get_hashm(i, j, b)) return false;
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input = orvex::fuzz::start(data, size);
  if (input.empty()) return 0;
  const uint8_t pick = static_cast<uint8_t>(input[0]) % 8;
  const std::string file = orvex::fuzz::put_file("matrix.dat", input.substr(1));
  const std::string back = orvex::fuzz::scratch("matrix_back.dat");
  orvex::fuzz::guarded([&] {
    set_up();
    const bool binary = (pick & 1) != 0;
    if (pick == 0) {
      orvex::runtime::Matrix<double> t;
      g::read_dense_full_binary_r8(t, file, kOrder, "TMATRIX   ");
      require(t.cols() == kOrder, "T of another column count");
    } else if (pick <= 3) {
      orvex::runtime::Matrix<double> t;
      g::read_ijval_r8_origid(t, file, pick != 2, pick == 3);
      require(t.cols() == kOrder && t.rows() >= 1, "T of another shape");
    } else if (pick <= 5) {
      sparse::dense_symm s;
      g::read_gma22_dense_symm(s, file, binary);
      require(s.n == kOrder && s.a.size() == static_cast<size_t>(kOrder * (kOrder + 1) / 2),
              "a triangle of another order");
      require(!orvex::runtime::unit_is_open(g::kGrmUnit), "a reader left the matrix unit open");
      g::print_relmat_dense_symm(s, back, "internal", true);
      sparse::dense_symm again;
      g::read_gma22_dense_symm(again, back, true);
      require(again.a == s.a, "a triangle did not read back to the one written");
    } else {
      sparse::sparse_hashm h;
      g::read_gma22_sparse_hashm(h, file, binary);
      require(h.n == kOrder, "a hash matrix of another order");
      require(!orvex::runtime::unit_is_open(g::kGrmUnit), "a reader left the matrix unit open");
      g::print_relmat_sparse_hashm(h, back, "internal", true);
      sparse::sparse_hashm again;
      g::read_gma22_sparse_hashm(again, back, true);
      require(same_hash(again, h), "a hash matrix did not read back to the one written");
    }
    require(!orvex::runtime::unit_is_open(g::kGrmUnit), "a reader left the matrix unit open");
  });
  return 0;
}
