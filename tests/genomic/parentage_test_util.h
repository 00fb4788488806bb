// What the parentage tests share: a genomic pedigree and genotype store set
// up from a few rows or from the data files of the plink comparison, and the
// lines of a report file as numbers.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "../common/test_files.h"
#include "genomic/genomic_options.h"
#include "genomic/genomic_pedigree.h"
#include "genomic/genotype_store.h"
#include "genomic_qc_test_util.h"

namespace orvex::genomic::testing {

// One pedigree row: code k = row number, sire, dam, genotyped position (0 =
// none), |column 5| and parent role.
struct PedRow {
  int32_t sire = 0, dam = 0, pos = 0, col5 = 0, role = 0;
};

// Fills the genomic pedigree from `rows` and the store from `by_position`
// (genotypes of the genotyped position p in by_position[p-1]); original
// identifiers are "ANIMAL_<code>" (padded to 25 characters by the readers).
inline void set_parentage_data(const std::vector<PedRow>& rows, const GenotypeRows& by_position, bool transposed) {
  fill_store(by_position, transposed, 1);
  GenomicPedigree& p = genomic_pedigree();
  const int32_t n = static_cast<int32_t>(rows.size());
  p.ped = runtime::Matrix<int32_t>(n, 4);
  p.yob.assign(static_cast<size_t>(n), 0);
  p.parent_role.assign(static_cast<size_t>(n), 0);
  p.origid.assign(static_cast<size_t>(n + 1), "");
  p.origid[0] = "0";
  GenotypeStore& gs = genomic_genotype_store();
  for (int32_t k = 1; k <= n; ++k) {
    const PedRow& r = rows[static_cast<size_t>(k - 1)];
    p.ped(k - 1, 0) = k;
    p.ped(k - 1, 1) = r.sire;
    p.ped(k - 1, 2) = r.dam;
    p.ped(k - 1, 3) = r.pos;
    p.yob[static_cast<size_t>(k - 1)] = r.col5;
    p.parent_role[static_cast<size_t>(k - 1)] = r.role;
    p.origid[static_cast<size_t>(k)] = "ANIMAL_" + std::to_string(k);
    if (r.pos > 0) gs.GenId[static_cast<size_t>(r.pos - 1)] = k;
  }
  p.maxcode = n;
}

// A file of the plink comparison herd (470 animals, 300 complete trios).
inline std::string data_path(const std::string& name) {
  return std::string(ORVEX_TEST_DATA) + "/genomic/parentage/" + name;
}

struct PlinkData {
  std::vector<PedRow> rows;
  GenotypeRows genotypes;  // by genotyped position
};

inline PlinkData read_plink_data() {
  PlinkData d;
  std::ifstream ped(data_path("pedigree.txt"));
  int32_t code, sire, dam, pos;
  while (ped >> code >> sire >> dam >> pos) d.rows.push_back({sire, dam, pos, 0, 0});
  std::ifstream gen(data_path("genotypes.txt"));
  std::string line;
  while (std::getline(gen, line)) {
    std::vector<double> v;
    for (const char c : line) v.push_back(c - '0');
    d.genotypes.push_back(v);
  }
  return d;
}

// The whitespace-separated words of every line of `text`.
inline std::vector<std::vector<std::string>> words_of_lines(const std::string& text) {
  std::vector<std::vector<std::string>> out;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream ls(line);
    std::vector<std::string> w;
    std::string x;
    while (ls >> x) w.push_back(x);
    out.push_back(w);
  }
  return out;
}

}  // namespace orvex::genomic::testing
