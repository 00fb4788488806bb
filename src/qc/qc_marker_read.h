// The whole marker file read into the marker store ("real64", "int8" or
// "pack32"), every line's identifier entered into the run's identifier table,
// and the report of identifiers found on more than one line.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "hashing/hash_table.h"
#include "qc/qc_held_markers.h"
#include "runtime/big_alloc.h"

namespace orvex::qc {

// The store to fill; exactly one is expected (the first given in the order
// real64, int8, pack32 is filled). Extents: real64 (N, n) animal a = row a;
// int8 (n, N) animal a = column a; pack32 ((n-1)/16+1, N) animal a = column a.
// The packed store to fill, given as a plain or an unset vector of words.
// An unset store gets every word written (zeros where no line was read).
struct PackedStoreRef {
  int32_t* data = nullptr;
  size_t size = 0;
  bool given = false;
  bool unset = false;
  PackedStoreRef() = default;
  PackedStoreRef(std::nullptr_t) {}
  PackedStoreRef(std::vector<int32_t>* v)
      : data(v != nullptr ? v->data() : nullptr), size(v != nullptr ? v->size() : 0), given(v != nullptr) {}
  PackedStoreRef(orvex::runtime::UnsetVector<int32_t>* v)
      : data(v != nullptr ? v->data() : nullptr),
        size(v != nullptr ? v->size() : 0),
        given(v != nullptr),
        unset(v != nullptr) {}
  bool operator==(std::nullptr_t) const { return !given; }
};

struct MarkerStores {
  std::vector<double>* real64 = nullptr;
  std::vector<int8_t>* int8 = nullptr;
  PackedStoreRef pack32;
};

// Status values of the reader besides 0 and a positive line number.
inline constexpr int32_t kReadNotOpened = -1;
inline constexpr int32_t kReadTooManyLines = -2;
inline constexpr int32_t kReadTooFewOrDuplicated = -3;
inline constexpr int32_t kReadNoStore = -4;
inline constexpr int32_t kReadStreamFailed = -6;

// Reads the N data lines after `header_lines` header lines of `file`: the
// identifier field of p characters into id_table, the n genotypes that start
// after q leading characters into the store. Every genotype field must hold a
// number: a short line or a blank or foreign character is a malformed line
// (status = its line number), never a silent 0. Status 0 all N lines read with
// distinct identifiers; -1 not opened; -2 more than N lines; -3 fewer than N
// lines or a repeated identifier (followed by the duplicated-ID report); -4 no
// store (or one too small); -6 a read error of the file. fast_read reads
// through the compression interface (gzip files always do).
void qc_genomic_read_text_markers(std::string_view file, orvex::hashing::hash_table& id_table, int32_t p, int32_t q,
                                  int32_t n, bool real_genotypes, int32_t w, int32_t d, int32_t N, int32_t screen,
                                  int32_t& status, MarkerStores stores, bool fast_read = false,
                                  int32_t log_unit = -1, int32_t header_lines = 0,
                                  const HeldMarkerStore* held = nullptr);
// With `held` (valid, and the "pack32" store given its store) the file is
// not read again: the held identifiers are entered line by line and the held
// refusal reported, with the same messages and status as a read.

// The read's test of one integer data line (its carriage return removed),
// packed into `column` (words 32-bit words) on the way: false when the read
// refuses the line (a short line, a character that is no digit, more than
// blanks after the genotypes, no blank before them, a control byte in the
// identifier field of p characters).
bool qc_pack_marker_line(std::string_view line, int32_t p, int32_t q, int32_t n, int64_t words, uint32_t* column);

// Whether a store of store_bytes and the statistics of nmarker markers and
// nanimal animals fit the memory the run can use.
bool qc_store_fits_memory(double store_bytes, int64_t nmarker, int64_t nanimal);

// The run-time line format the reader applies, e.g. "(A8,2X,5I1)".
std::string qc_marker_line_format(int32_t p, int32_t q, int32_t n, bool real_genotypes, int32_t w, int32_t d,
                                  bool real64_store);

// One "[DUPLICATED ID]" line per identifier met on two or more lines, in slot
// order: the number of repeats, the line of its first occurrence, the identifier.
void qc_report_duplicated_ids(const orvex::hashing::hash_table& id_table, int32_t screen, int32_t log_unit = -1);

// Value of a real genotype field of fixed width with d implied decimals when
// it has no decimal point; false for a blank field or a character that does
// not belong in a number.
bool qc_parse_real_field(std::string_view field, int32_t d, double& value);

// Whether text holds a control character (below a blank, or DEL).
bool qc_has_control_byte(std::string_view s);

}  // namespace orvex::qc
