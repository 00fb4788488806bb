// What the tests of the genomic quality control share: a store filled from
// a small table of genotypes in either layout, and golden-file comparison.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "../common/test_files.h"
#include "genomic/genomic_options.h"
#include "genomic/genomic_pedigree.h"
#include "genomic/genomic_qc.h"
#include "genomic/genotype_store.h"

namespace orvex::genomic::testing {

// Genotypes of animal k at SNP i in `rows[k][i]`.
using GenotypeRows = std::vector<std::vector<double>>;

// Fills the store (and the transpose option) with `rows`; animal k gets the
// pedigree code `first_code + k` and the original identifier "ID_<code>".
inline void fill_store(const GenotypeRows& rows, bool transposed, int32_t first_code = 3) {
  GenotypeStore& gs = genomic_genotype_store();
  const int32_t na = static_cast<int32_t>(rows.size());
  const int32_t ns = na == 0 ? 0 : static_cast<int32_t>(rows[0].size());
  gs.n_genotyped = na;
  gs.n_snp = ns;
  gs.GenId.resize(static_cast<size_t>(na));
  gs.GenFlag.assign(static_cast<size_t>(na), 0);
  gs.genotypes.clear();
  gs.genotypes_t.clear();
  genotypes_changed();
  auto& v = transposed ? gs.genotypes_t : gs.genotypes;
  v.assign(static_cast<size_t>(na) * static_cast<size_t>(ns), 0.0);
  for (int32_t k = 0; k < na; ++k) {
    gs.GenId[static_cast<size_t>(k)] = first_code + k;
    for (int32_t i = 0; i < ns; ++i) {
      const double g = rows[static_cast<size_t>(k)][static_cast<size_t>(i)];
      if (transposed) v[static_cast<size_t>(i) + static_cast<size_t>(k) * static_cast<size_t>(ns)] = g;
      else v[static_cast<size_t>(k) + static_cast<size_t>(i) * static_cast<size_t>(na)] = g;
    }
  }
  genomic_options_state().transpose_markers = transposed;
  GenomicPedigree& p = genomic_pedigree();
  p.origid.assign(static_cast<size_t>(first_code + na), "");
  p.origid[0] = "0";
  for (int32_t k = 0; k < na; ++k)
    p.origid[static_cast<size_t>(first_code + k)] = "ID_" + std::to_string(first_code + k);
}

// The store's genotype (or Z) of animal k at SNP i.
inline double stored(int32_t k, int32_t i) {
  const GenotypeStore& gs = genomic_genotype_store();
  if (!gs.genotypes_t.empty())
    return gs.genotypes_t[static_cast<size_t>(i) + static_cast<size_t>(k) * static_cast<size_t>(gs.n_snp)];
  return gs.genotypes[static_cast<size_t>(k) + static_cast<size_t>(i) * static_cast<size_t>(gs.n_genotyped)];
}

// Compares `actual` with the golden file tests/data/genomic/qc_driver/<name>;
// with ORVEX_WRITE_GOLDEN set in the environment it writes the file instead.
inline void expect_golden(const std::string& name, const std::string& actual) {
  const std::string path = std::string(ORVEX_TEST_DATA) + "/genomic/qc_driver/" + name;
  if (std::getenv("ORVEX_WRITE_GOLDEN") != nullptr) {
    test::write_file(path, actual);
    return;
  }
  EXPECT_EQ(test::read_file(path), actual) << name;
}

}  // namespace orvex::genomic::testing
