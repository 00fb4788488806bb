// The coefficient matrix the quality-control run's gene-content test
// factorizes, built from an orvex_simulate folder, for the benchmarks.
#pragma once

#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include "qc/qc_h2gc_ainverse.h"
#include "sparse/hash_matrix.h"
#include "sparse/hash_to_ija.h"
#include "sparse/sparse_interface.h"

namespace orvex::bench {

// The equations of the gene-content test (variance ratio of heritability
// 0.98): the sub-pedigree of the genotyped animals, a mean equation and one
// record per genotyped animal, from the folder's pedigree_renum.txt and the
// genotyped codes of xrefid.txt. False when the folder yields none.
inline bool gene_content_equations(const std::string& dir, sparse::ija& out) {
  std::ifstream pf(dir + "/pedigree_renum.txt");
  std::vector<int32_t> ped;
  for (int32_t a = 0, s = 0, d = 0; pf >> a >> s >> d;) {
    ped.push_back(s);
    ped.push_back(d);
  }
  std::ifstream xf(dir + "/xrefid.txt");
  std::vector<int32_t> codes;
  std::string id;
  for (int32_t c = 0; xf >> c >> id;) codes.push_back(c);
  const int32_t nped = static_cast<int32_t>(ped.size() / 2);
  const std::vector<int32_t> list = qc::qc_h2gc_animal_list(codes, {}, nped);
  pedigree::SUBPEDIGREE subp;
  int status = 0;
  qc::qc_h2gc_subpedigree_inbreeding(list, ped, subp, status);
  if (status != 0 || list.empty()) return false;
  sparse::sparse_hashm h;
  sparse::init_hashm(h, subp.nsub + 1);
  qc::qc_ainverse_to_hashm(list, subp.iperm, subp.rped, subp.rf, (1.0 - 0.98) / 0.98, h);
  sparse::CONVERT_HASH_IJA(out, h);
  return true;
}

}  // namespace orvex::bench
