// The genomic option reader on a parameter file of many lines that gives
// every keyword once (one spelling of each two-spelling keyword), next to the
// plain OPTION lookups of the 240 registered keywords on the same unit, timed
// alternately in one run (goal: the reader within 1.2 times the lookups).
// Usage: bench_genomic_options [lines] [rounds] [folder]
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench_util.h"
#include "genomic/genomic_options.h"
#include "genomic/matrix_info.h"
#include "model/options.h"
#include "runtime/format.h"
#include "runtime/text.h"
#include "runtime/units.h"

namespace rt = orvex::runtime;
namespace gn = orvex::genomic;
namespace md = orvex::model;

namespace {

// Values that keep the run free of stops once the keywords take effect.
std::string option_line(std::string_view word) {
  if (word == "SNP_file") return "OPTION SNP_file snp.txt";
  if (word == "tol_ginv") return "OPTION tol_ginv 1e-12";
  return "OPTION " + std::string(word);
}

}  // namespace

int main(int argc, char** argv) {
  const int64_t lines = argc > 1 ? std::atoll(argv[1]) : 10000;
  const int rounds = argc > 2 ? std::atoi(argv[2]) : 7;
  const std::string folder = argc > 3 ? argv[3] : ".";
  const std::span<const std::string_view> keywords = gn::genomic_option_keywords();
  if (lines < static_cast<int64_t>(keywords.size()) || rounds <= 0) {
    rt::write_line(6, "usage: bench_genomic_options [lines >= 240] [rounds] [folder]");
    return 1;
  }
  // One spelling of each keyword: the first of two that differ only in case.
  std::vector<std::string_view> given;
  for (const std::string_view w : keywords) {
    const bool other_spelling = std::any_of(given.begin(), given.end(),
                                            [&](std::string_view g) { return rt::to_lower(g) == rt::to_lower(w); });
    if (!other_spelling) given.push_back(w);
  }
  const std::string par = folder + "/bench_genomic.par";
  std::FILE* f = std::fopen(par.c_str(), "wb");
  if (!f) {
    rt::write_line(6, "cannot create " + par);
    return 1;
  }
  // The keyword lines spread evenly among model lines.
  const int64_t step = lines / static_cast<int64_t>(given.size());
  size_t next = 0;
  for (int64_t i = 0; i < lines; ++i) {
    if (i % step == step - 1 && next < given.size()) {
      std::fprintf(f, "%s\n", option_line(given[next++]).c_str());
    } else {
      std::fprintf(f, "EFFECT %lld cross alpha # a model line\n", static_cast<long long>(i));
    }
  }
  std::fclose(f);
  if (rt::open_unit(md::kParameterFileUnit, rt::OpenOptions::old_for_reading(par)) != 0) return 1;

  std::vector<double> reader, lookups;
  for (int r = 0; r < rounds; ++r) {
    reader.push_back(orvex::bench::seconds([] {
      gn::reset_genomic_options_state();
      gn::reset_genomic_matrices_state();
      gn::read_genomic_options("bench");
    }));
    lookups.push_back(orvex::bench::seconds([&] {
      std::vector<float> values(gn::kOptionValues);
      md::WordList texts(gn::kOptionValues, gn::kOptionTextLength);
      int32_t n = 0;
      for (const std::string_view w : keywords) md::get_option(w, n, std::span<float>(values), &texts);
    }));
  }
  std::sort(reader.begin(), reader.end());
  std::sort(lookups.begin(), lookups.end());
  const double a = reader[reader.size() / 2];
  const double b = lookups[lookups.size() / 2];
  rt::write_fmt(6, "(A,I0,A,I0,A)", "parameter file: ", lines, " lines, ", static_cast<int64_t>(given.size()),
                " keywords given");
  rt::write_fmt(6, "(A,T40,F10.4,A)", "read_genomic_options (median)", a, " s");
  rt::write_fmt(6, "(A,T40,F10.4,A)", "240 get_option lookups (median)", b, " s");
  rt::write_fmt(6, "(A,T40,F10.3)", "ratio reader / lookups", a / b);
  std::remove(par.c_str());
  return 0;
}
