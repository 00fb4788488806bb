// Fortran edit-descriptor formats: parsing a format text once, writing values
// through it into records, and reading records through it. List-directed
// output and input follow the conventions the rest of orvex relies on.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/io_item.h"

namespace orvex::runtime {

// I/O status values, as IOSTAT gives them.
inline constexpr int kIostatOk = 0;
inline constexpr int kIostatEnd = -1;      // end of file
inline constexpr int kIostatEor = -2;      // end of record (non-advancing reads)
inline constexpr int kIostatError = 5010;  // bad value, bad format, record too short ...

// A parsed format such as "(A,I10)", "(I5,':',3I11,2X,4I11)", "(*(G0,1X))".
// The outer parentheses are required, as in a Fortran FMT= text.
// Supported: Iw Iw.m I0, Fw.d F0.d, Ew.d Ew.dEe, ESw.d ESw.dEe, ENw.d ENw.dEe,
// Dw.d, Gw.d Gw.dEe G0 G0.d, Aw A, Lw, Zw Zw.m (hexadecimal), nX, Tn TLn TRn, /, :, 'literals' and
// "literals" (and nH Hollerith texts), nP scale factors, BN/BZ, SP/SS/S,
// repeat counts, nested groups, format reversion and unlimited groups *( ).
// Commas between items may be left out; X alone is 1X; E0.d, ES0.d, EN0.d and
// D0.d give the shortest field. Output rounds to nearest on the exact binary
// value (ties to even), as the compiler run time does.
class Format {
 public:
  // Parses `text`; a malformed format throws std::invalid_argument with the reason.
  explicit Format(std::string_view text);
  ~Format();
  Format(const Format&);
  Format& operator=(const Format&);
  Format(Format&&) noexcept;
  Format& operator=(Format&&) noexcept;

  const std::string& text() const;
  struct Impl;
  const Impl& impl() const { return *impl_; }

 private:
  std::unique_ptr<Impl> impl_;
};

// A process-wide cache of parsed formats keyed by their text (thread safe):
// use it for formats that are string literals or built once.
const Format& cached_format(std::string_view text);

// Writes `items` through `fmt`. Returns the records (a "/" or a format
// reversion starts a new record). Too narrow numeric fields print asterisks.
// An item whose kind does not suit its edit descriptor throws std::invalid_argument
// (G takes any kind), and so does a format whose reverted part has no data
// edit descriptor while items remain, or one whose repeat counts make it step
// through more than 1,000,000 edits in a row without a data edit descriptor
// ("(99999999(99999999/))"). Positioning (nX, TRn, Tn) past the last
// character written adds no trailing blanks.
std::vector<std::string> format_records(const Format& fmt, const std::vector<OutItem>& items);

// Same, records joined by '\n' (no trailing newline). With one record this is
// the internal write of a Fortran character variable.
std::string format_string(const Format& fmt, const std::vector<OutItem>& items);

// Appends the records (joined by '\n', no trailing newline) to `out`; the
// allocation-free form of format_string for writers of large files.
void format_append(std::string& out, const Format& fmt, std::span<const OutItem> items);

// Single edits for writers of many short lines, each appending exactly the
// characters the format "(I0)" or "(F0.d)" writes for one value: I0 of v, and
// F0.d of v (rounded on the exact binary value, ties to even; a minus sign for
// negative values and -0.0; no zero before the point; NaN and infinities as
// F editing writes them).
void append_i0(std::string& out, int64_t v);
void append_f0(std::string& out, double v, int d);

template <class... A>
std::string fmt(std::string_view format_text, const A&... a) {
  return format_string(cached_format(format_text), out_items(a...));
}

// The text a non-advancing write (ADVANCE='NO') adds to its record: as
// format_string, but a position left beyond the last character at the end (by
// nX, TRn or Tn) is filled with blanks, since the record's next write goes on
// from there: fmt_nonadvancing("(g0.4,1x)", x) gives "3.142 ".
std::string format_nonadvancing(const Format& fmt, const std::vector<OutItem>& items);

template <class... A>
std::string fmt_nonadvancing(std::string_view format_text, const A&... a) {
  return format_nonadvancing(cached_format(format_text), out_items(a...));
}

// List-directed output: every record begins with one blank; 4-byte integers
// in I12 fields, 8-byte integers in I21 fields, single-precision reals in
// G15.7E2 form (15 characters), double precision in G24.15E3 form (24
// characters), logicals as T or F after one separating blank (the record's
// own blank serves for a first item), text items as they are, after one
// separating blank when a number or logical precedes them; no other
// separators (numbers carry their own leading blanks, texts in a row run
// together). An empty list gives an empty string.
std::string list_directed_string(const std::vector<OutItem>& items);

// Appends a list-directed record (nothing for an empty list) to `out`.
void list_directed_append(std::string& out, std::span<const OutItem> items);

template <class... A>
std::string list_fmt(const A&... a) {
  return list_directed_string(out_items(a...));
}

// Formatted input of one or more records through `fmt`: Iw, Fw.d, Ew.d, Dw.d,
// Gw.d, Zw, Aw/A, Lw, nX, Tn, TLn, TRn, '/' (next record), BN/BZ, kP. Fortran rules: a
// blank field reads as 0, blanks inside a numeric field are ignored (BN) or
// zeros (BZ), a real without a decimal point takes d implied decimals, an
// exponent may be E, D, Q or a bare sign ("1.5+3"), Inf/Infinity/NaN are read,
// short records are padded with blanks. A character that does not belong in a
// numeric field, a value too large for an integer target, a logical field
// without T or F, or an item whose kind does not suit its descriptor is an
// error. Aw into a text of declared length len takes the rightmost len
// characters when w >= len and pads with blanks when w < len; A takes len
// characters (the rest of the record for a text without declared length).
// Returns kIostatOk or kIostatError; a format that asks for a second record
// (by '/' or reversion) reads blanks for it. Faults of the format itself (a
// reverted part without data edit descriptors while items remain, repeat
// counts past the bound of format_records) throw std::invalid_argument, as
// malformed format texts do.
int read_formatted(std::string_view record, const Format& fmt, const std::vector<InRef>& refs);

template <class... A>
int read_fmt(std::string_view record, std::string_view format_text, A&&... a) {
  return read_formatted(record, cached_format(format_text), in_refs(std::forward<A>(a)...));
}

// List-directed input from text. Values are separated by blanks (tabs count
// as blanks), commas or record ends; two commas in a row leave an item
// unchanged (a null value); "r*c" repeats c r times, "r*" skips r items; an
// unquoted "/" ends the read leaving the remaining items unchanged; texts may
// be quoted with ' or " (doubled quotes inside, continuing over record ends),
// or unquoted words (up to a blank, comma or slash) and are cut or padded to a
// declared length. Integers take an optional sign and digits only; reals also
// take a point and an exponent (E, D, Q or a bare sign); logicals T, F, .true.,
// .false. (the first letter after an optional '.' decides). The records come
// from a RecordSource: the first record is always taken, later ones only while
// items still need values. Returns kIostatOk, kIostatEnd (input ended before
// every item had a value) or kIostatError (a value that does not parse for its
// item's kind, or does not fit it).
class RecordSource {
 public:
  virtual ~RecordSource() = default;
  // Next record into `line`; returns kIostatOk, kIostatEnd or an error status.
  virtual int next(std::string& line) = 0;
};
int list_read_records(RecordSource& src, const std::vector<InRef>& refs);
// Formatted input over several records: '/' and reversion take the next record
// from `src`; returns kIostatEnd when it has none.
int read_formatted_records(RecordSource& src, const Format& fmt, const std::vector<InRef>& refs);
// One record only; running out of values before the items are filled is kIostatEnd.
int list_read_string(std::string_view text, const std::vector<InRef>& refs);

template <class... A>
int list_read_str(std::string_view text, A&&... a) {
  return list_read_string(text, in_refs(std::forward<A>(a)...));
}

}  // namespace orvex::runtime
