// Answers about the build that the banner and the version report print:
// threading support and the compression library's version.
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace orvex::qc {

// True: the program is built with OpenMP threading.
bool qc_openmp_supported();
// The compression library's version text, blank-padded to 10 characters
// (never cut), and whether the library is usable: false when the text begins
// with "0" or a blank.
void qc_zlib_version(bool& available, std::string& version);
// The flag of qc_zlib_version alone.
bool qc_zlib_available();
// True when some element of a equals some element of b; false when either is empty.
bool qc_lists_intersect(std::span<const int32_t> a, std::span<const int32_t> b);

}  // namespace orvex::qc
