// The data set of the G set-up tests: a pedigree of 2,000 animals (200
// founders, later animals with parents drawn among the earlier ones), the last
// 300 genotyped in a shuffled order (every fifth a core animal), and 2,000
// unlinked markers dropped along the pedigree without missing genotypes.
// tools/make_setup_g_reference.py draws the same data from the same integer
// generator and computes the references kept in tests/data/setup_g.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "../common/test_files.h"

namespace orvex::genomic::testing {

inline constexpr int32_t kSetupGAnimals = 2000;
inline constexpr int32_t kSetupGFounders = 200;
inline constexpr int32_t kSetupGGenotyped = 300;
inline constexpr int32_t kSetupGMarkers = 2000;

// splitmix64: integer draws only, so that the script repeats them exactly.
class SetupGDraws {
 public:
  explicit SetupGDraws(uint64_t seed) : state_(seed) {}
  uint64_t next() {
    state_ += 0x9E3779B97F4A7C15ULL;
    uint64_t z = state_;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    return z ^ (z >> 31);
  }
  int64_t below(int64_t n) { return static_cast<int64_t>(next() % static_cast<uint64_t>(n)); }

 private:
  uint64_t state_;
};

// Code of the i-th genotyped animal (i from 0) in cross-reference order.
inline int32_t setup_g_genotyped_code(int32_t i) {
  return kSetupGAnimals - kSetupGGenotyped + 1 + (i * 7) % kSetupGGenotyped;
}

// Writes "ped.txt" (ten columns, original identifier "ID<code>"), "xref.txt"
// (code, SNP identifier, 1 for a core animal) and "snp.txt" into `dir`.
inline void write_setup_g_data(const std::string& dir) {
  SetupGDraws r(20261216);
  const int32_t n = kSetupGAnimals, m = kSetupGMarkers;
  std::vector<int32_t> sire(static_cast<size_t>(n) + 1, 0), dam(static_cast<size_t>(n) + 1, 0);
  for (int32_t k = kSetupGFounders + 1; k <= n; ++k) {
    sire[static_cast<size_t>(k)] = 1 + static_cast<int32_t>(r.below(k - 1));
    dam[static_cast<size_t>(k)] = 1 + static_cast<int32_t>(r.below(k - 1));
    if (dam[static_cast<size_t>(k)] == sire[static_cast<size_t>(k)]) dam[static_cast<size_t>(k)] = 0;
  }
  std::vector<int32_t> freq(static_cast<size_t>(m));
  for (int32_t j = 0; j < m; ++j) freq[static_cast<size_t>(j)] = 100 + static_cast<int32_t>(r.below(800));
  // Two alleles per animal and marker: [(k * m + j) * 2 + h].
  std::vector<uint8_t> allele(static_cast<size_t>(n + 1) * m * 2, 0);
  auto at = [&](int32_t k, int32_t j, int32_t h) -> uint8_t& {
    return allele[(static_cast<size_t>(k) * m + static_cast<size_t>(j)) * 2 + static_cast<size_t>(h)];
  };
  for (int32_t k = 1; k <= n; ++k) {
    for (int32_t j = 0; j < m; ++j) {
      const int32_t parents[2] = {sire[static_cast<size_t>(k)], dam[static_cast<size_t>(k)]};
      for (int32_t h = 0; h < 2; ++h) {
        const int32_t p = parents[h];
        if (p > 0) {
          at(k, j, h) = at(p, j, static_cast<int32_t>(r.below(2)));
        } else {
          at(k, j, h) = r.below(1000) < freq[static_cast<size_t>(j)] ? 1 : 0;
        }
      }
    }
  }
  std::string ped, xref, snp;
  for (int32_t k = 1; k <= n; ++k)
    ped += std::to_string(k) + " " + std::to_string(sire[static_cast<size_t>(k)]) + " " +
           std::to_string(dam[static_cast<size_t>(k)]) + " 1 2000 0 0 0 0 ID" + std::to_string(k) + "\n";
  for (int32_t i = 0; i < kSetupGGenotyped; ++i) {
    const int32_t k = setup_g_genotyped_code(i);
    xref += std::to_string(k) + " S" + std::to_string(k) + " " + (i % 5 == 0 ? "1" : "0") + "\n";
    std::string line = "S" + std::to_string(k) + "   ";
    for (int32_t j = 0; j < m; ++j) line += static_cast<char>('0' + at(k, j, 0) + at(k, j, 1));
    snp += line + "\n";
  }
  test::write_file(dir + "/ped.txt", ped);
  test::write_file(dir + "/xref.txt", xref);
  test::write_file(dir + "/snp.txt", snp);
}

}  // namespace orvex::genomic::testing
