// Build features reported by the banner and by --version.
#include "qc/qc_features.h"

#include <zlib.h>

#include "runtime/text.h"

namespace orvex::qc {

// Reports whether threading and zlib are usable, the zlib answer coming from the version text the
// library returns at run time, and offers a pairwise overlap test for short lists.
bool qc_openmp_supported() { return true; }

void qc_zlib_version(bool& available, std::string& version) {
  const char* v = zlibVersion();
  version = v ? std::string(v) : std::string();
  // Padding comes before the test below so that version[0] exists even for empty text, which then
  // counts as unavailable.
  if (version.size() < 10) version.resize(10, ' ');
  available = !(version[0] == '0' || version[0] == ' ');
}

bool qc_zlib_available() {
  bool available = false;
  std::string version;
  qc_zlib_version(available, version);
  return available;
}

bool qc_lists_intersect(std::span<const int32_t> a, std::span<const int32_t> b) {
  for (const int32_t x : a) {
    for (const int32_t y : b) {
      if (x == y) return true;
    }
  }
  return false;
}

}  // namespace orvex::qc
