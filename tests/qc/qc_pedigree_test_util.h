// Helpers of the pedigree tests: captured screen output, a record set up for
// a pedigree run without halting, and comparison that ignores elapsed times.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "../common/stop_capture.h"
#include "hashing/hash_table.h"
#include "qc/qc_parameters.h"
#include "runtime/units.h"

namespace orvex::qc::testing {

// What `body` writes to standard output.
inline std::string capture_stdout(const std::function<void()>& body) { return orvex::test::output_of(body); }

// Elapsed seconds vary from run to run; every other character is compared.
inline std::string without_times(const std::string& text) {
  static const std::string head = "   elapsed time                = ";
  std::string out;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    const bool last = end == std::string::npos;
    if (last) end = text.size();
    std::string line = text.substr(start, end - start);
    if (line.rfind(head, 0) == 0 && line.size() >= head.size() + 5 &&
        line.compare(line.size() - 5, 5, " sec.") == 0) {
      line = head + "@ sec.";
    }
    out += line;
    if (!last) out += '\n';
    start = end + 1;
  }
  return out;
}

inline std::string replace_all(std::string text, const std::string& from, const std::string& to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

// A record for a pedigree-only run: no log, no halting, a private DOT file,
// and an identifier table of `keylen` key words large enough not to grow.
inline void pedigree_params(QC_PARAMETERS& p, const std::string& pedfile, const std::string& dot_file,
                            int32_t keylen = 1, int64_t slots = 64) {
  p.lpedfile = true;
  p.pedfile = pedfile;
  p.dot_file = dot_file;
  p.diagnosis = false;
  p.log_unit = -1;
  p.screen = 1;
  p.pedigree_key_chars = 4 * keylen;
  orvex::hashing::hash_table_init(p.id_table, keylen, slots, 4, "mem", false);
}

}  // namespace orvex::qc::testing
