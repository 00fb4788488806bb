// Harwell-Boeing matrix files and the plain text form of a compressed-row
// matrix. The readers report through a status and never stop; they never
// write past the arrays they are given, which are sized here from the
// header within a bound, and a successful read gives pointers as long as the
// header says.
#include <algorithm>
#include <cstdint>
#include <vector>

#include "fuzz_support.h"
#include "runtime/matrix_ref.h"
#include "sparse/hb_files.h"

namespace {

namespace sparse = orvex::sparse;
namespace runtime = orvex::runtime;
using orvex::fuzz::require;

constexpr int64_t kMaxEntries = 100000;

void read_harwell_boeing(const std::string& file) {
  int32_t nrow = 0, ncol = 0, nrhs = 0, status = 0;
  int64_t nnz = 0;
  sparse::read_hb_header(file, nrow, ncol, nnz, nrhs, status);
  if (status != 0) return;
  if (nrow < 0 || ncol < 0 || nnz < 0 || nrhs < 0 || ncol >= kMaxEntries || nnz > kMaxEntries ||
      static_cast<int64_t>(nrow) * std::max(nrhs, 1) > kMaxEntries) {
    return;
  }
  // One slot more than asked at the end of each array: it must stay as it was.
  const int32_t guard = -777;
  std::vector<int32_t> ia(static_cast<size_t>(ncol) + 2, guard), ja(static_cast<size_t>(nnz) + 1, guard);
  std::vector<int64_t> ia8(static_cast<size_t>(ncol) + 2, guard);
  std::vector<double> a(static_cast<size_t>(nnz) + 1, 0.5);
  std::vector<double> rhs(static_cast<size_t>(nrow) * std::max(nrhs, 1) + 1, 0.5);
  const runtime::MatrixRef<double> rhs_view(rhs.data(), nrow, std::max(nrhs, 1));
  const runtime::VectorRef<int32_t> ia_view(ia.data(), ncol + 1), ja_view(ja.data(), nnz);
  const runtime::VectorRef<double> a_view(a.data(), nnz);
  sparse::read_hb_matrix(file, ia_view, ja_view, a_view, status, rhs_view);
  require(ia.back() == guard && ja.back() == guard && a.back() == 0.5 && rhs.back() == 0.5,
          "a reader wrote past its arrays");
  sparse::read_hb_matrix_ia8(file, runtime::VectorRef<int64_t>(ia8.data(), ncol + 1), ja_view, a_view, status,
                             rhs_view);
  require(ia8.back() == guard, "the wide reader wrote past its pointers");
  if (status == 0) {
    for (int32_t j = 0; j <= ncol; ++j) require(ia8[j] == ia[j], "the two readers disagree on the pointers");
  }
}

void read_text_form(const std::string& file) {
  int32_t n = 0, nnz = 0, status = 0;
  sparse::read_ija_text_header(file, n, nnz, status);
  if (status != 0 || n < 0 || nnz < 0 || n >= kMaxEntries || nnz > kMaxEntries) return;
  std::vector<int32_t> ia(static_cast<size_t>(n) + 2, -777), ja(static_cast<size_t>(nnz) + 1, -777);
  std::vector<double> a(static_cast<size_t>(nnz) + 1, 0.5), rhs(static_cast<size_t>(n) + 1, 0.5);
  int32_t complete = -1;
  sparse::read_ija_text(file, runtime::VectorRef<int32_t>(ia.data(), n + 1),
                        runtime::VectorRef<int32_t>(ja.data(), nnz), runtime::VectorRef<double>(a.data(), nnz),
                        &complete, runtime::VectorRef<double>(rhs.data(), n), status);
  require(ia.back() == -777 && ja.back() == -777 && a.back() == 0.5 && rhs.back() == 0.5,
          "the text reader wrote past its arrays");
  require((status == 0) == (complete == 1), "the text reader's flag and status disagree");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input = orvex::fuzz::start(data, size);
  const std::string file = orvex::fuzz::put_file("matrix.txt", input);
  require(orvex::fuzz::guarded([&] { read_harwell_boeing(file); }) == -1, "a matrix file reader stopped");
  require(orvex::fuzz::guarded([&] { read_text_form(file); }) == -1, "the text-form reader stopped");
  return 0;
}
