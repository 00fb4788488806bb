// Helpers of the gene-content tests: the committed reference case (pedigree,
// genotyped animals, genotypes and the dense numpy results) and a dense
// U'DU factorization in the compressed-row form the factor solve reads.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "sparse/hash_matrix.h"
#include "sparse/storage_types.h"

namespace orvex::qc::testing {

struct H2gcMarkerRef {
  double mu = 0, ve = 0, va = 0, logl = 0;
};
struct H2gcPassRef {
  double h2 = 0, logdet = 0;
  int32_t q = 0;
  int64_t records = 0;
  std::vector<H2gcMarkerRef> markers;
};

struct H2gcCase {
  std::vector<int32_t> ped;                 // 2 x nped
  std::vector<int32_t> codes;               // per genotyped animal
  std::vector<int32_t> animal_removed;      // per genotyped animal
  std::vector<std::vector<int>> genotypes;  // [animal][marker]
  std::vector<int32_t> marker_removed;
  std::vector<H2gcPassRef> passes;                        // h2 = 0.98, 0.97, 0.5
  std::map<std::pair<int32_t, int32_t>, double> cmatrix;  // lambda 0.5, by pedigree codes (0 the mean)
};

inline std::string h2gc_data(const std::string& name) { return std::string(ORVEX_TEST_DATA) + "/qc/h2gc/" + name; }

inline H2gcCase load_h2gc_case() {
  H2gcCase c;
  {
    std::ifstream f(h2gc_data("pedigree.txt"));
    int32_t a, s, d;
    while (f >> a >> s >> d) {
      c.ped.push_back(s);
      c.ped.push_back(d);
    }
  }
  {
    std::ifstream f(h2gc_data("animals.txt"));
    int32_t code, removed;
    while (f >> code >> removed) {
      c.codes.push_back(code);
      c.animal_removed.push_back(removed != 0 ? -1 : 0);
    }
  }
  {
    std::ifstream f(h2gc_data("genotypes.txt"));
    std::string line;
    while (std::getline(f, line)) {
      std::istringstream in(line);
      std::vector<int> row;
      int v;
      while (in >> v) row.push_back(v);
      if (!row.empty()) c.genotypes.push_back(row);
    }
  }
  {
    std::ifstream f(h2gc_data("markers.txt"));
    int32_t r;
    while (f >> r) c.marker_removed.push_back(r != 0 ? -1 : 0);
  }
  {
    std::ifstream f(h2gc_data("cmatrix.txt"));
    int32_t i, j;
    double v;
    while (f >> i >> j >> v) c.cmatrix[{i, j}] = v;
  }
  {
    std::ifstream f(h2gc_data("reference.txt"));
    std::string word;
    while (f >> word) {
      if (word == "h2") {
        H2gcPassRef p;
        std::string w;
        f >> p.h2 >> w >> p.logdet >> w >> p.q >> w >> p.records;
        c.passes.push_back(p);
      } else {
        H2gcMarkerRef m;
        f >> m.mu >> m.ve >> m.va >> m.logl;
        c.passes.back().markers.push_back(m);
      }
    }
  }
  return c;
}

// Dense symmetric matrix of order h.n from an upper-stored hash matrix.
inline std::vector<double> dense_of(const sparse::sparse_hashm& h) {
  const int32_t n = h.n;
  std::vector<double> a(static_cast<size_t>(n) * n, 0.0);
  for (int32_t i = 1; i <= n; ++i)
    for (int32_t j = i; j <= n; ++j) {
      const double v = sparse::get_hashm(i, j, h);
      a[static_cast<size_t>(i - 1) * n + (j - 1)] = v;
      a[static_cast<size_t>(j - 1) * n + (i - 1)] = v;
    }
  return a;
}

// Factor of P C P' = U'DU (position k holds equation perm[k-1]) as compressed
// rows: the pivot first, then the non-zero multipliers of the row. inv gets
// the inverse ordering. Also returns the log-determinant of C.
inline sparse::ija dense_factor(const std::vector<double>& c, int32_t n, const std::vector<int32_t>& perm,
                                std::vector<int32_t>& inv, double& logdet) {
  std::vector<double> p(static_cast<size_t>(n) * n);
  for (int32_t a = 0; a < n; ++a)
    for (int32_t b = 0; b < n; ++b)
      p[static_cast<size_t>(a) * n + b] = c[static_cast<size_t>(perm[a] - 1) * n + (perm[b] - 1)];
  std::vector<double> u(static_cast<size_t>(n) * n, 0.0), d(static_cast<size_t>(n), 0.0);
  logdet = 0.0;
  for (int32_t i = 0; i < n; ++i) {
    double di = p[static_cast<size_t>(i) * n + i];
    for (int32_t k = 0; k < i; ++k)
      di -= u[static_cast<size_t>(k) * n + i] * u[static_cast<size_t>(k) * n + i] * d[k];
    d[i] = di;
    logdet += std::log(di);
    for (int32_t j = i + 1; j < n; ++j) {
      double v = p[static_cast<size_t>(i) * n + j];
      for (int32_t k = 0; k < i; ++k)
        v -= u[static_cast<size_t>(k) * n + i] * u[static_cast<size_t>(k) * n + j] * d[k];
      u[static_cast<size_t>(i) * n + j] = v / di;
    }
  }
  sparse::ija f;
  f.n = n;
  f.ia.push_back(1);
  for (int32_t i = 0; i < n; ++i) {
    f.ja.push_back(i + 1);
    f.a.push_back(d[i]);
    for (int32_t j = i + 1; j < n; ++j) {
      const double v = u[static_cast<size_t>(i) * n + j];
      if (std::fabs(v) > 1e-300) {
        f.ja.push_back(j + 1);
        f.a.push_back(v);
      }
    }
    f.ia.push_back(static_cast<int32_t>(f.ja.size()) + 1);
  }
  f.nel = static_cast<int32_t>(f.ja.size());
  inv.assign(static_cast<size_t>(n), 0);
  for (int32_t k = 1; k <= n; ++k) inv[static_cast<size_t>(perm[k - 1] - 1)] = k;
  return f;
}

// Relative-or-absolute closeness.
inline void expect_close(double expected, double actual, double tol, const std::string& what) {
  EXPECT_NEAR(expected, actual, tol * std::max(1.0, std::fabs(expected))) << what;
}

}  // namespace orvex::qc::testing
