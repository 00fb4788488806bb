// Helpers of the statistics tests: a record built straight from a table of
// genotype codes in any of the three storages, quiet (no screen, no log), and
// direct computations on the unpacked codes that the tests check against.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "genotypes/packed_code.h"
#include "qc/qc_parameters.h"

namespace orvex::qc::testing {

// codes[a][m]: genotype of animal a at marker m (0, 1, 2, 5 missing).
using Codes = std::vector<std::vector<int>>;

inline QC_PARAMETERS make_record(const Codes& codes, const std::string& storage) {
  QC_PARAMETERS p;
  p.screen = 0;
  p.log_unit = -1;
  p.lsnpfile = true;
  p.marker_storage = storage;
  p.nanimal = static_cast<int32_t>(codes.size());
  p.nmarker = codes.empty() ? 0 : static_cast<int32_t>(codes[0].size());
  const int64_t n = p.nanimal;
  const int64_t m = p.nmarker;
  p.nword = static_cast<int32_t>(m > 0 ? (m - 1) / 16 + 1 : 0);
  p.chromosome.assign(static_cast<size_t>(m), 1);
  p.marker_flag_checked[0] = true;
  p.animal_flag_checked[0] = true;
  if (storage == "int8") {
    p.genotypes_int8.assign(static_cast<size_t>(m * n), 5);
    for (int64_t a = 0; a < n; ++a)
      for (int64_t j = 0; j < m; ++j)
        p.genotypes_int8[static_cast<size_t>(j + a * m)] = static_cast<int8_t>(codes[a][j]);
  } else if (storage == "real64") {
    p.genotypes_real64.assign(static_cast<size_t>(m * n), 5.0);
    for (int64_t a = 0; a < n; ++a)
      for (int64_t j = 0; j < m; ++j) p.genotypes_real64[static_cast<size_t>(a + j * n)] = codes[a][j];
  } else {
    p.genotypes_pack32.assign(static_cast<size_t>(p.nword * n), 0);
    for (int64_t a = 0; a < n; ++a) {
      std::vector<int8_t> row(static_cast<size_t>(m));
      for (int64_t j = 0; j < m; ++j) row[static_cast<size_t>(j)] = static_cast<int8_t>(codes[a][j]);
      std::span<uint32_t> col(reinterpret_cast<uint32_t*>(p.genotypes_pack32.data()) + a * p.nword,
                              static_cast<size_t>(p.nword));
      orvex::genotypes::pack_genotypes32(m, row, p.nword, col);
    }
  }
  return p;
}

// Genotype of animal a at marker j read back from any storage (5 missing).
inline int genotype_at(const QC_PARAMETERS& p, int64_t a, int64_t j) {
  if (p.marker_storage == "int8") return p.genotypes_int8[static_cast<size_t>(j + a * p.nmarker)];
  if (p.marker_storage == "real64") {
    const double v = p.genotypes_real64[static_cast<size_t>(a + j * p.nanimal)];
    return (v >= 0.0 && v <= 2.0) ? static_cast<int>(v) : 5;
  }
  const uint32_t w = static_cast<uint32_t>(p.genotypes_pack32[static_cast<size_t>(a * p.nword + j / 16)]);
  const uint32_t code = (w >> (2 * (j % 16))) & 3u;
  static const int decode[4] = {5, 2, 0, 1};
  return decode[code];
}

inline bool called(int g) { return g == 0 || g == 1 || g == 2; }

// animals x markers codes drawn evenly from 0, 1, 2 and 5 (missing).
inline Codes random_codes(int animals, int markers, uint32_t seed) {
  Codes codes(static_cast<size_t>(animals), std::vector<int>(static_cast<size_t>(markers)));
  const int values[4] = {0, 1, 2, 5};
  for (auto& row : codes)
    for (int& g : row) {
      seed = seed * 1103515245u + 12345u;
      g = values[(seed >> 16) & 3];
    }
  return codes;
}

inline const std::vector<std::string>& storages() {
  static const std::vector<std::string> s = {"pack32", "int8", "real64"};
  return s;
}

}  // namespace orvex::qc::testing

namespace orvex::qc::testing {

// Identifiers of the genotyped animals 1..n in id_table (8 characters a key)
// with id_row(c) = slot c.
inline void set_ids(QC_PARAMETERS& p, const std::vector<std::string>& ids) {
  auto& t = p.id_table;
  t.keylen = 2;
  t.datalen = 4;
  t.nentry = static_cast<int64_t>(ids.size());
  t.nfilled = t.nentry;
  t.table.assign(static_cast<size_t>(6 * ids.size()), 0);
  p.id_row.assign(ids.size() + 1, 0);
  for (size_t i = 0; i < ids.size(); ++i) {
    std::string s = ids[i];
    s.resize(8, ' ');
    for (int w = 0; w < 2; ++w) {
      uint32_t word = 0;
      for (int k = 0; k < 4; ++k)
        word |= static_cast<uint32_t>(static_cast<unsigned char>(s[4 * w + k])) << (8 * k);
      t.table[6 * i + w] = static_cast<int32_t>(word);
    }
    t.table[6 * i + 2] = static_cast<int32_t>(i + 1);
    p.id_row[i + 1] = static_cast<int64_t>(i + 1);
  }
}

}  // namespace orvex::qc::testing
