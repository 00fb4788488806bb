// The extra-information file of the grouped principal-component plot. The
// first byte chooses the label column (1..21, 21 is refused), the second
// whether every animal is also written; the rest is the file, one genotyped
// animal per line (at most 64), with an identity G of that order. A run
// that goes through leaves scripts of exactly four lines: no label can start
// a line of its own in them.
#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

#include "fuzz_support.h"
#include "genomic/genomic_options.h"
#include "genomic/genotype_store.h"
#include "genomic/grm_plots.h"

namespace {

int64_t lines_of(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return -1;
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return std::count(text.begin(), text.end(), '\n');
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input = orvex::fuzz::start(data, size);
  if (input.size() < 2) return 0;
  const std::string_view file = input.substr(2);
  const int64_t n = orvex::fuzz::count_lines(file);
  if (n > 64) return 0;
  orvex::genomic::reset_genomic_options_state();
  orvex::genomic::reset_genomic_genotype_store();
  orvex::genomic::reset_grm_plot_state();
  auto& o = orvex::genomic::genomic_options_state();
  o.extra_info_pca = true;
  o.extra_info_pca_file = orvex::fuzz::put_file("extra", file);
  o.extra_info_pca_column = static_cast<uint8_t>(input[0]) % 21 + 1;
  o.plotpca_all = (static_cast<uint8_t>(input[1]) & 1) != 0;
  auto& store = orvex::genomic::genomic_genotype_store();
  store.n_genotyped = static_cast<int32_t>(n);
  store.GenFlag.assign(static_cast<size_t>(n), 0);
  for (int64_t i = 0; i < n; i += 3) store.GenFlag[static_cast<size_t>(i)] = 4;
  orvex::sparse::densem g;
  g.n = static_cast<int32_t>(n);
  g.a = orvex::runtime::Matrix<double>(n, n);
  for (int64_t i = 0; i < n; ++i) g.a(i, i) = 1.0 + static_cast<double>(i);
  std::remove("f3");
  std::remove("f4");
  const int status = orvex::fuzz::guarded([&] { orvex::genomic::pca_g(g, false); });
  orvex::fuzz::require(status == -1 || status == 1, "a stop with a status other than 1");
  if (status == -1) {
    orvex::fuzz::require(lines_of("f3") == 4, "f3 has other than four lines");
    if (o.plotpca_all) orvex::fuzz::require(lines_of("f4") == 4, "f4 has other than four lines");
  }
  return 0;
}
