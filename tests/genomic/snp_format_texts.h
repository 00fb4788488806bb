// What the marker-file tests share: the fixed-width format example the
// readers print after a line of the wrong format.
#pragma once

#include <string>

namespace orvex::genomic::testing {

inline const std::string kSnpFormatExampleTail =
    "\n"
    "The format should be fixed-width. The second field (genotype sequence) must start\n"
    "at the same position in different lines. The fields must be separated with at least\n"
    "one space character. See the following examples.\n"
    "(Example for integer genotypes)\n"
    " HOL001   121112120001121122020112122010202121010100022002021\n"
    " 804B     121202011100121121200010200120202220111200011002010\n"
    "  WW9     212202021000022111111111201001110001111200020200211\n"
    "(Example for real genotypes)\n"
    " HOL001   2.001.000.002.002.001.000.000.000.002.001.001.00\n"
    " 804B     0.002.000.002.000.002.000.002.001.001.000.000.00\n"
    "  WW9     1.001.000.001.002.001.001.002.000.002.002.001.00\n"
    "\n";

}  // namespace orvex::genomic::testing
