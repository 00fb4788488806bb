// Reads the committed reference tables of the distribution tests: one row of
// numbers per line, '#' lines are comments.
#pragma once

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace orvex::stats::test {

inline std::vector<std::vector<double>> read_reference(const std::string& name) {
  std::vector<std::vector<double>> rows;
  std::ifstream in(std::string(ORVEX_TEST_DATA) + "/stats/" + name);
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream words(line);
    std::vector<double> row;
    std::string w;
    while (words >> w) row.push_back(std::strtod(w.c_str(), nullptr));
    rows.push_back(row);
  }
  return rows;
}

// Relative difference, with an absolute floor for values at or near 0.
inline double rel_diff(double got, double want, double floor = 1e-300) {
  return std::fabs(got - want) / std::max(std::fabs(want), floor);
}

}  // namespace orvex::stats::test
