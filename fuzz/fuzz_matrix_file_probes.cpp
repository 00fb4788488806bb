// Matrix-file probes, the dense binary matrix reader and the header report.
// The first byte picks the routine; the rest is the file. No routine may
// stop (the header report only for a missing file, which cannot happen
// here); the kind words are the documented ones, the counts are those of a
// file that reads, and a dense file that reads writes back to the same bytes.
#include <array>
#include <cstring>
#include <string>

#include "fuzz_support.h"
#include "genomic/grm_header_report.h"
#include "runtime/matrix_ref.h"
#include "runtime/text.h"
#include "singlestep/matrix_file_probes.h"

namespace {

namespace s = orvex::singlestep;
using orvex::fuzz::require;

constexpr int64_t kOrder = 3;

bool known_kind(const std::string& k) {
  namespace fk = s::file_kind;
  for (std::string_view w : {fk::kUnknown, fk::kNewDense, fk::kDense, fk::kBlockApyGi, fk::kA22InvC,
                             fk::kBlockApyGi2, fk::kTextTriplet, fk::kTextFull})
    if (k == w) return true;
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input = orvex::fuzz::start(data, size);
  if (input.empty()) return 0;
  const uint8_t pick = static_cast<uint8_t>(input[0]) % 5;
  const std::string file = orvex::fuzz::put_file("probe.dat", input.substr(1));
  const int status = orvex::fuzz::guarded([&] {
    if (pick == 0) {
      const std::string kind = s::matrix_file_kind(file);
      require(known_kind(kind), "a kind word outside the list");
      int32_t nrow = -1, ncol = -1, extra = -1;
      s::matrix_file_dimensions(file, nrow, ncol, extra);
      require(extra == 0, "dimensions gave an extra count");
      require(kind == s::file_kind::kNewDense || kind == s::file_kind::kDense || (nrow == 0 && ncol == 0),
              "counts for a kind without them");
    } else if (pick == 1) {
      orvex::runtime::Matrix<double> a(kOrder, kOrder, 0.0);
      int32_t st = -1;
      s::read_binary_triplets_dense(file, (input.size() & 1) != 0, a, st);
      require(st == 0 || st == 2, "a triplet read of an existing file gave another status");
    } else if (pick == 2) {
      orvex::runtime::Matrix<double> a(kOrder, kOrder, 0.0);
      int32_t st = -1;
      std::string tag;
      std::array<double, 5> r{};
      std::array<int32_t, 5> i{};
      s::read_dense_binary_matrix(file, a, st, &tag, &r, &i);
      require(st >= 0 && st <= 4 && st != 1, "a dense read gave another status");
      if (st == 0) {
        const std::string back = orvex::fuzz::scratch("probe_back.dat");
        int32_t wst = -1;
        s::write_dense_binary_matrix(back, a, wst, tag, &r, &i);
        require(wst == 0, "a matrix that was read could not be written");
        orvex::runtime::Matrix<double> b(kOrder, kOrder, 0.0);
        s::read_dense_binary_matrix(back, b, wst);
        require(wst == 0 && std::memcmp(a.data(), b.data(), sizeof(double) * kOrder * kOrder) == 0,
                "a dense file did not read back");
      }
    } else if (pick == 3) {
      std::string kind;
      int32_t nrow = -1, ncol = -1, extra = 0;
      s::text_matrix_file_kind(file, kind, nrow, ncol, extra);
      require(known_kind(kind) && extra == -1 && nrow >= 0, "a text kind outside the list");
    } else {
      int32_t n = 0;
      std::string tag;
      std::array<double, 7> r{};
      orvex::genomic::DenseHeaderOutputs out;
      out.size = &n;
      out.tag = &tag;
      out.extra_r = r;
      orvex::genomic::print_dense_binary_header(file, out, 1);
      require(tag.size() == 10 && r[5] == 0.0 && r[6] == 0.0, "header outputs not defined");
    }
  });
  require(status == -1, "a probe stopped the run");
  return 0;
}
