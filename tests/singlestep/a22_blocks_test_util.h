// Fixtures shared by the A22 column and block-file tests: the committed
// 5000-animal pedigree with its numpy reference, the two-animal example and
// raw reads of unit files.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "runtime/matrix_ref.h"
#include "runtime/units.h"

namespace orvex::singlestep::test_a22 {

struct PedigreeFixture {
  int32_t n = 0;
  std::vector<int32_t> ped;  // sire, dam per animal
  std::vector<double> F;     // code k at [k]; group codes after n
};

// Animals 1..5000 with their numpy inbreeding; parent codes 5001..5003 are
// unknown parent groups (inbreeding 0).
inline PedigreeFixture load_pedigree_5000() {
  PedigreeFixture p;
  std::ifstream in(std::string(ORVEX_TEST_DATA) + "/a22_blocks/pedigree_5000.txt");
  p.F.push_back(0.0);
  int32_t a = 0, s = 0, d = 0;
  double f = 0.0;
  while (in >> a >> s >> d >> f) {
    p.ped.push_back(s);
    p.ped.push_back(d);
    p.F.push_back(f);
  }
  p.n = static_cast<int32_t>(p.ped.size() / 2);
  p.F.resize(static_cast<size_t>(p.n) + 4, 0.0);
  return p;
}

struct A22Reference {
  std::vector<int32_t> gen;
  std::vector<double> diag, colsums;
  std::vector<int32_t> cols;  // 1-based columns given whole
  std::vector<std::vector<double>> columns;
  double mean_diag = 0.0, mean_offdiag = 0.0;
};

inline A22Reference load_a22_reference() {
  A22Reference r;
  std::ifstream in(std::string(ORVEX_TEST_DATA) + "/a22_blocks/a22_reference.txt");
  std::string word;
  size_t ng = 0;
  in >> word >> ng;
  r.gen.resize(ng);
  for (auto& g : r.gen) in >> g;
  auto values = [&](std::vector<double>& v) {
    v.resize(ng);
    for (auto& x : v) in >> x;
  };
  in >> word;
  values(r.diag);
  in >> word;
  values(r.colsums);
  in >> word;
  std::string line;
  std::getline(in, line);
  std::istringstream cl(line);
  for (int32_t c = 0; cl >> c;) r.cols.push_back(c);
  r.columns.resize(r.cols.size());
  for (auto& c : r.columns) values(c);
  in >> word >> r.mean_diag >> word >> r.mean_offdiag;
  return r;
}

// Animals 3 and 4, full sibs of the unrelated founders 1 and 2.
struct TwoSibs {
  std::vector<int32_t> ped{0, 0, 0, 0, 1, 2, 1, 2};
  std::vector<double> F = std::vector<double>(5, 0.0);
  std::vector<int32_t> gen{3, 4};
  std::vector<int32_t> apy_order{2, 1};
};

inline std::string file_bytes(const std::string& name) {
  runtime::flush_all_units();
  std::ifstream in(name, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Raw little-endian values of a byte string.
template <class T>
inline T value_at(const std::string& bytes, size_t offset) {
  T v{};
  std::memcpy(&v, bytes.data() + offset, sizeof(T));
  return v;
}

inline runtime::MatrixRef<const double> no_gamma() { return runtime::MatrixRef<const double>(nullptr, 0, 0); }

}  // namespace orvex::singlestep::test_a22
