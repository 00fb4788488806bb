// The packed marker store as the whole-file check leaves it for the read
// step: the check reads every line anyway, so it packs the genotypes and
// keeps each line's identifier while it is there; the read step then only
// enters the identifiers and reports. Whatever the read step would refuse is
// kept as the first line it would refuse.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "runtime/big_alloc.h"
#include "runtime/line_count.h"

namespace orvex::qc {

struct HeldMarkerStore {
  bool valid = false;
  std::string file;  // the marker file, as it was when packed
  int64_t size = -1;
  int64_t modified_ns = 0;
  int32_t header_lines = 0;
  int32_t id_width = 0;         // characters of an identifier field
  int32_t leading_columns = 0;  // characters before the first genotype
  int32_t n_markers = 0;
  int32_t n_animals = 0;
  int64_t first_refused = 0;  // first data line the read step refuses; 0 none
  // The characters of the first data line when every data line was found to
  // have its layout, length and line end (the file check then finds no fault
  // and reads nothing); -1 when the lines were not all checked so.
  int32_t checked_length = -1;
  orvex::runtime::UnsetVector<int32_t> store;  // (words, n_animals)
  std::vector<char> ids;                       // n_animals fields of id_width characters, blank-padded

  void clear() { *this = HeldMarkerStore{}; }
  // Whether this store is the one a read of `file` with these values fills.
  bool matches(const std::string& file, int32_t header_lines, int32_t id_width, int32_t leading_columns,
               int32_t n_markers, int32_t n_animals) const;
};

}  // namespace orvex::qc
