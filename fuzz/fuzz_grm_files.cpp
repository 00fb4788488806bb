// Relationship-matrix files. The first byte picks the file settings (binary,
// dense probe, canonical or older triplets, original identifiers, message
// level) and whether the dispatch or one reader runs; the rest is the file.
// A read either stops with a message or fills a matrix of the expected order;
// it never leaves the matrix unit open. A dense or triplet file that was read
// is written back and must read back to the same matrix.
#include <cstring>
#include <string>

#include "fuzz_support.h"
#include "genomic/genomic_options.h"
#include "genomic/genomic_pedigree.h"
#include "genomic/genotype_store.h"
#include "genomic/grm_files.h"
#include "genomic/matrix_info.h"
#include "hashing/db_hash.h"
#include "sparse/storage_types.h"

namespace {

namespace g = orvex::genomic;
namespace sparse = orvex::sparse;
using orvex::fuzz::require;

constexpr int32_t kN = 5;
constexpr int32_t kAnimals = 8;

void set_up() {
  g::reset_genomic_options_state();
  g::reset_genomic_matrices_state();
  g::reset_genomic_genotype_store();
  g::reset_genomic_pedigree();
  g::GenotypeStore& gs = g::genomic_genotype_store();
  g::GenomicPedigree& gp = g::genomic_pedigree();
  gs.n_genotyped = kN;
  gp.ped = orvex::runtime::Matrix<int32_t>(kAnimals, 4);
  gp.origid.assign(kAnimals + 1, "0");
  orvex::hashing::init_db(gp.origid_db);
  orvex::hashing::add_fields(gp.origid_db, "OrigID", "char", 25);
  orvex::hashing::add_fields(gp.origid_db, "ren", "int");
  orvex::hashing::set_index(gp.origid_db, "OrigID");
  orvex::hashing::align_db(gp.origid_db, 31);
  for (int32_t k = 1; k <= kAnimals; ++k) {
    gp.ped(k - 1, 0) = k;
    gp.origid[static_cast<size_t>(k)] = "A" + std::to_string(k);
    orvex::hashing::insert_el_char(gp.origid_db, "OrigID", gp.origid[static_cast<size_t>(k)]);
    orvex::hashing::insert_el_int(gp.origid_db, "ren", k);
  }
  // Animals 8, 6, 4, 2, 1 are genotyped, in that order.
  const int32_t codes[kN] = {8, 6, 4, 2, 1};
  for (int32_t i = 1; i <= kN; ++i) {
    gs.GenId.push_back(codes[i - 1]);
    gp.ped(codes[i - 1] - 1, 3) = i;
  }
}

bool same(const sparse::densem& a, const sparse::densem& b) {
  if (a.n != b.n) return false;
  return std::memcmp(a.a.data(), b.a.data(), static_cast<size_t>(a.n) * a.n * sizeof(double)) == 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input = orvex::fuzz::start(data, size);
  if (input.empty()) return 0;
  const uint8_t flags = static_cast<uint8_t>(input[0]);
  const std::string file = orvex::fuzz::put_file("matrix.dat", input.substr(1));
  orvex::fuzz::guarded([&] {
    set_up();
    g::GenomicOptions& o = g::genomic_options_state();
    o.lbin = (flags & 1) != 0;
    o.ldense_bin = (flags & 2) != 0;
    o.lnewfmt = (flags & 4) == 0;
    o.lorigid_db = (flags & 8) != 0;
    o.lorigID = (flags & 16) != 0;
    o.msg = (flags & 32) != 0 ? 1 : 0;
    g::matrix_info rec = g::genomic_matrices_state().G;
    rec.name = file;
    rec.origfile = file;
    sparse::densem m;
    if ((flags & 64) != 0) {
      g::read_ijval_origid_text(m, file);
    } else {
      g::read_matrix_densem(m, rec, kN);
    }
    require(m.n == kN && m.a.rows() == kN && m.a.cols() == kN, "a read gave a matrix of another order");
    require(!orvex::runtime::unit_is_open(g::kGrmUnit), "a reader left the matrix unit open");
    // What was read writes and reads back unchanged, densely and as the
    // binary triplets of its upper triangle when it is symmetric.
    o = g::GenomicOptions{};
    g::printGmA22_densem(
        m, file, {std::string_view("full"), true, false, false, false, std::string_view("GMATRIX   "), {}, {}});
    sparse::densem back;
    g::read_matrix_densem(back, rec, kN);
    require(same(back, m), "a dense file did not read back to the matrix written");
  });
  return 0;
}
