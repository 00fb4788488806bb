// Harwell-Boeing files and the plain text form of a compressed-row matrix.
// The header's sizes choose the arrays (up to a bound; larger headers get
// small arrays, which the readers must refuse); a matrix read whole whose
// pointers and indices hold together is written back and read again, and
// must come back with the same pointers, indices and value bits.
#include <cstring>
#include <vector>

#include "fuzz_support.h"
#include "runtime/matrix_ref.h"
#include "sparse/hb_files.h"

namespace {

namespace sp = orvex::sparse;
namespace rt = orvex::runtime;
using orvex::fuzz::require;

constexpr int64_t kMostEntries = 20000;

template <class T>
rt::VectorRef<T> whole(std::vector<T>& v) {
  return rt::VectorRef<T>(v.data(), static_cast<int64_t>(v.size()));
}

bool holds_together(int32_t n, const std::vector<int32_t>& ia, const std::vector<int32_t>& ja,
                    const std::vector<double>& a) {
  if (ia.empty() || ia[0] != 1) return false;
  for (size_t k = 1; k < ia.size(); ++k)
    if (ia[k] < ia[k - 1]) return false;
  if (static_cast<size_t>(ia.back() - 1) != ja.size()) return false;
  for (const int32_t c : ja)
    if (c < 1 || c > n) return false;
  for (const double x : a)
    if (!(x == x) || x - x != 0.0) return false;  // finite values only: the writer's fields hold no others
  return true;
}

void use_hb(const std::string& file) {
  int32_t nrow = 0, ncol = 0, nrhs = 0, status = 0;
  int64_t nnz = 0;
  sp::read_hb_header(file, nrow, ncol, nnz, nrhs, status);
  if (status != 0) return;
  const bool fits = ncol >= 0 && ncol < kMostEntries && nnz >= 0 && nnz <= kMostEntries && nrow >= 0 &&
                    nrow <= kMostEntries && nrhs >= 0 && static_cast<int64_t>(nrow) * nrhs <= kMostEntries;
  std::vector<int32_t> ia(fits ? static_cast<size_t>(ncol) + 1 : 2), ja(fits ? static_cast<size_t>(nnz) : 2);
  std::vector<double> a(ja.size());
  std::vector<double> rhs(fits ? static_cast<size_t>(nrow) * nrhs : 2);
  const int64_t rows = fits ? nrow : 1, cols = fits ? nrhs : 2;
  sp::read_hb_matrix(file, whole(ia), whole(ja), whole(a), status, rt::MatrixRef<double>(rhs.data(), rows, cols));
  std::vector<int64_t> ia8(ia.size());
  int32_t status8 = 0;
  sp::read_hb_matrix_norhs_ia8(file, whole(ia8), whole(ja), whole(a), status8);
  if (!fits || status != 0 || nrow != ncol || !holds_together(ncol, ia, ja, a)) return;
  const std::string back = orvex::fuzz::scratch("back.rsa");
  // Seventeen significant digits and room for three-digit exponents: every finite value comes back.
  sp::write_hb_matrix(back, "fuzz", "key", whole(ia), whole(ja), whole(a), status, 0, {}, "ES25.16E3");
  require(status == 0, "a matrix read whole could not be written");
  std::vector<int32_t> ia2(ia.size()), ja2(ja.size());
  std::vector<double> a2(a.size());
  sp::read_hb_matrix_norhs(back, whole(ia2), whole(ja2), whole(a2), status);
  require(status == 0 && ia2 == ia && ja2 == ja, "a written matrix does not read back");
  require(a.empty() || std::memcmp(a.data(), a2.data(), a.size() * sizeof(double)) == 0,
          "values do not read back bit for bit");
}

void use_text(const std::string& file) {
  int32_t n = 0, nnz = 0, status = 0;
  sp::read_ija_text_header(file, n, nnz, status);
  if (status != 0) return;
  const bool fits = n >= 0 && n < kMostEntries && nnz >= 0 && nnz <= kMostEntries;
  std::vector<int32_t> ia(fits ? static_cast<size_t>(n) + 1 : 2), ja(fits ? static_cast<size_t>(nnz) : 2);
  std::vector<double> a(ja.size()), rhs(fits ? static_cast<size_t>(n) : 2);
  int32_t complete = 0;
  sp::read_ija_text(file, whole(ia), whole(ja), whole(a), &complete, whole(rhs), status);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input = orvex::fuzz::start(data, size);
  const std::string file = orvex::fuzz::put_file("matrix.rsa", input);
  orvex::fuzz::guarded([&] {
    use_hb(file);
    use_text(file);
  });
  return 0;
}
