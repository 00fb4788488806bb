// Temporary directories and hand-made fixture files (plain, gzip and
// bgzip-style members with an extra field) for the genotype-file tests.
#pragma once

#include <zlib.h>

#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "../common/bgzf_writer.h"
#include "../common/temp_dir.h"
#include "../common/test_files.h"

namespace genofiles_test {

// A fresh folder under the system temporary directory, removed afterwards.
class TempDir : public orvex::test::TempDir {
 public:
  TempDir() : orvex::test::TempDir("orvex_genofiles_") {}
};

using orvex::test::read_file;
using orvex::test::write_file;

inline void write_gzip(const std::string& path, const std::string& text) {
  gzFile f = gzopen(path.c_str(), "wb6");
  gzwrite(f, text.data(), static_cast<unsigned>(text.size()));
  gzclose(f);
}

// One gzip member with an extra field "BC" (the bgzip layout).
using orvex::test::bgzf_member;

// bgzip-style file: the text split into two members plus an empty end member.
inline void write_bgzip(const std::string& path, const std::string& text) {
  const size_t half = text.size() / 2;
  write_file(path, bgzf_member(text.substr(0, half)) + bgzf_member(text.substr(half)) + bgzf_member(""));
}

// 2-bit .bed code of a genotype (0, 1, 2, missing 5), from the published layout.
inline unsigned bed_code(int g) { return g == 0 ? 0u : g == 1 ? 2u : g == 2 ? 3u : 1u; }

// The bytes of a SNP-major .bed file (mode 1) of genotypes g[m][a].
inline std::string bed_bytes(const std::vector<std::vector<int>>& g, int mode = 1) {
  std::string s = {char(108), char(27), char(mode)};
  for (const auto& row : g) {
    std::string bytes((row.size() + 3) / 4, '\0');
    for (size_t a = 0; a < row.size(); ++a) bytes[a / 4] = char(bytes[a / 4] | (bed_code(row[a]) << (2 * (a % 4))));
    s += bytes;
  }
  return s;
}

// Genotypes g[m][a] drawn evenly from 0, 1, 2 and missing (5).
inline std::vector<std::vector<int>> random_marker_rows(int markers, int animals, unsigned seed) {
  std::mt19937 rng(seed);
  std::vector<std::vector<int>> g(markers, std::vector<int>(animals));
  const int values[] = {0, 1, 2, 5};
  for (auto& row : g)
    for (auto& v : row) v = values[rng() % 4];
  return g;
}

}  // namespace genofiles_test
