// Numbered units: the registry that maps Fortran-style unit numbers to open
// files, with formatted (line) access, record-framed unformatted sequential
// access and raw stream access. Unit 5 is standard input, unit 6 standard
// output and unit 0 standard error; they are always open.
#pragma once

#include <algorithm>
#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/format.h"
#include "runtime/io_item.h"
#include "runtime/stop.h"

namespace orvex::runtime {

// The standard units, always open.
inline constexpr int kStderrUnit = 0;
inline constexpr int kStdinUnit = 5;
inline constexpr int kStdoutUnit = 6;

// Error statuses of the unit layer beyond kIostatOk/kIostatEnd/kIostatError.
// A failure of the operating system (open, read, write, close) returns its
// errno value (for example 2 for a missing file, 28 for a full disk); the
// layer's own checks return these (the values the gfortran run time uses).
inline constexpr int kIostatOptionConflict = 5001;  // I/O of a kind the unit was not opened for
inline constexpr int kIostatBadOption = 5002;       // an open specifier that cannot be honoured
inline constexpr int kIostatAlreadyOpen = 5004;     // the file is already open on another unit
inline constexpr int kIostatBadUnit = 5005;      // negative unit number, no free unit, stream I/O on a closed unit
inline constexpr int kIostatFormat = 5006;       // a format that does not suit its items
inline constexpr int kIostatBadAction = 5007;    // writing a read-only unit or the reverse
inline constexpr int kIostatShortRecord = 5016;  // reading more than the record holds
inline constexpr int kIostatCorruptFile = 5017;  // record markers that disagree or a truncated record

enum class OpenStatus { unknown, old, new_file, replace, scratch };
enum class OpenForm { formatted, unformatted };
enum class OpenAccess { sequential, stream };
enum class OpenPosition { asis, rewind, append };
enum class OpenAction { readwrite, read, write };

struct OpenOptions {
  std::string file;  // empty: "fort.N" in the working directory (scratch: a temporary file)
  OpenStatus status = OpenStatus::unknown;
  OpenForm form = OpenForm::formatted;
  OpenAccess access = OpenAccess::sequential;
  OpenPosition position = OpenPosition::asis;
  OpenAction action = OpenAction::readwrite;

  // An existing file opened for reading only.
  static OpenOptions old_for_reading(std::string_view file, OpenForm form = OpenForm::formatted,
                                     OpenAccess access = OpenAccess::sequential) {
    OpenOptions o;
    o.file = std::string(file);
    o.status = OpenStatus::old;
    o.form = form;
    o.access = access;
    o.action = OpenAction::read;
    return o;
  }
  // Raw bytes (unformatted stream access), status and action left as they are.
  static OpenOptions byte_stream(std::string_view file = {}) {
    OpenOptions o;
    o.file = std::string(file);
    o.form = OpenForm::unformatted;
    o.access = OpenAccess::stream;
    return o;
  }
};

// Opens `unit`. status old: the file must exist; new: it must not; replace:
// created or emptied; unknown: opened if present (writing starts at its
// beginning and a write truncates what follows), created if absent; scratch:
// a temporary file removed at close. Returns 0 or a positive error status;
// `message` (when given) receives the system's reason. Reopening a unit on
// the file it already has keeps the connection; on another file it closes
// the old one first. A file already open on another unit is refused.
// Units 0, 5 and 6 may be reopened on a file; closing them returns them to
// the standard stream.
int open_unit(int unit, const OpenOptions& options, std::string* message = nullptr);

// Closes `unit`; with `delete_file` the file is removed. Closing a unit that is
// not open is not an error. Returns 0 or a positive error status (a failed
// flush of buffered output is reported here).
int close_unit(int unit, bool delete_file = false);

// Back to the start of the file (pending output is written first). A unit
// that is not open is left alone (status 0); standard input cannot rewind.
int rewind_unit(int unit);
// Writes pending output; returns the first write error of the connection, if any.
int flush_unit(int unit);
// ENDFILE: pending output written, the file ends at the current position
// (what a longer old file held beyond it is cut off). Not open: status 0.
int endfile_unit(int unit);

bool unit_is_open(int unit);
// Whether `unit` is open and, when it is, the form it was opened with (INQUIRE FORM=).
bool unit_form(int unit, OpenForm& form);
// Whether `unit` is open and may be written (INQUIRE WRITE= answers "YES").
bool unit_can_write(int unit);
// Whether `unit` is open and, when it is, its access method (INQUIRE ACCESS=).
bool unit_access(int unit, OpenAccess& access);
// The unit on which `file` is open (the same file by path), or -1.
int unit_of_file(std::string_view file);
bool file_exists(std::string_view file);
// The name the unit was opened with ("fort.N" for a nameless open), or "".
std::string unit_file_name(int unit);

// The first unit in [first, last] that is not open, or -1 (also when first > last).
// Downward searches from `last` to `first`.
int first_free_unit(int first = 10, int last = 1000, bool downward = false);
// Finds the first free unit in [first, last] and opens it in one step, so that
// threads opening files at the same time never get the same unit. `unit`
// receives the number (-1 when none is free: the status is then kIostatBadUnit).
int open_first_free_unit(const OpenOptions& options, int& unit, int first = 10, int last = 1000,
                         std::string* message = nullptr);
// The 1-based position of the next byte on `unit` (INQUIRE POS=), or -1.
int64_t unit_position(int unit);

// ---- formatted sequential ----
// Reading or writing a unit that is not open connects it to "fort.N" first
// (a read needs the file to exist). In sequential access a write makes its
// record the last one of the file: whatever followed is cut off.
// Reads the next record (line without its end: "\n" and a "\r" before it are
// removed). Returns kIostatOk, kIostatEnd or an error status.
int read_line(int unit, std::string& line);
// For readers that scan records in place: `bytes` is what the unit has read
// ahead and not yet handed out (empty when nothing is: read_line then reads
// on), in its buffer, which has kReadSlack readable bytes of no set content
// after its end, with the means to mark bytes read without looking the unit
// up again (a reader of many short records pays for one lookup a record).
// The view holds until the next operation on the unit; the reader may change
// bytes of it while it works on them if it puts them back before that.
inline constexpr size_t kReadSlack = 128;
struct ReadAhead {
  std::span<char> bytes;
  size_t* position = nullptr;  // the unit's next unread byte in its buffer
  // Marks the first n bytes of the view (at most all of them) as read; the
  // view then starts after them.
  void consume(size_t n) {
    n = std::min(n, bytes.size());
    if (position) *position += n;
    bytes = bytes.subspan(n);
  }
};
int read_ahead(int unit, ReadAhead& view);
// Writes `text` as one record.
int write_line(int unit, std::string_view text);
// Writes `text` without ending the record (ADVANCE='NO'): the line stays open
// and the next write of the unit continues it (on the screen it shows at once).
int write_nonadvancing(int unit, std::string_view text);
// Writes items through a format; each record becomes a line.
// A format that does not suit its items gives kIostatFormat.
int write_formatted(int unit, const Format& fmt, const std::vector<OutItem>& items);
// Same with a format text (parsed once and cached); a malformed text gives kIostatFormat.
int write_formatted_text(int unit, std::string_view format_text, const std::vector<OutItem>& items);
template <class... A>
int write_fmt(int unit, std::string_view format_text, const A&... a) {
  return write_formatted_text(unit, format_text, out_items(a...));
}
// List-directed write (see list_directed_string); an empty list writes an empty line.
template <class... A>
int write_list(int unit, const A&... a) {
  return write_line(unit, list_directed_string(out_items(a...)));
}
// Writes one list-directed line to standard output, then a fatal stop.
template <class... A>
[[noreturn]] void stop_with_list(const A&... a) {
  write_list(kStdoutUnit, a...);
  fatal_stop();
}
// Writes each text as a line of its own to standard output, then a fatal stop.
[[noreturn]] void stop_with_lines(std::initializer_list<std::string_view> lines);
[[noreturn]] void stop_with_lines(std::span<const std::string_view> lines);
// Formatted and list-directed reads from a unit (several records when needed).
// A read takes whole records: what is left of its last record is skipped.
int read_formatted_unit(int unit, const Format& fmt, const std::vector<InRef>& refs);
int read_formatted_unit_text(int unit, std::string_view format_text, const std::vector<InRef>& refs);
template <class... A>
int read_fmt_unit(int unit, std::string_view format_text, A&&... a) {
  return read_formatted_unit_text(unit, format_text, in_refs(std::forward<A>(a)...));
}
int list_read_unit(int unit, const std::vector<InRef>& refs);
template <class... A>
int read_list(int unit, A&&... a) {
  return list_read_unit(unit, in_refs(std::forward<A>(a)...));
}
// Moves back one record (BACKSPACE) on a sequential unit. After a read that
// met the end of file it moves back before the end only, so that the next
// write appends.
int backspace_unit(int unit);

// ---- unformatted sequential: records framed by 4-byte little-endian lengths ----
// Records longer than the subrecord limit are split into subrecords, each
// framed by its own markers: the leading marker is negative when another
// subrecord follows, the trailing marker is negative when one precedes (the
// gfortran convention; readers only require |leading| == |trailing|). The
// split size can be lowered for tests.
void set_subrecord_limit(int64_t bytes);  // default 2147483647
int64_t subrecord_limit();

// Large transfers of records and streams on a plain regular file may be
// shared by a team: with `threads` above 1, each run of at least
// team_transfer_bytes() bytes is moved by team_size(threads) threads, each its
// own byte range (reads by positioned reads, writes through a shared mapping
// of room reserved first). The file's bytes, the unit's position and every
// status are those of the one-thread path, which pipes, devices, the standard
// streams and smaller runs keep. The size can be lowered for tests.
void set_team_transfer_bytes(int64_t bytes);  // default 64 MiB; reset_units_state restores it
int64_t team_transfer_bytes();

// Writes one record made of the concatenated byte ranges.
struct ByteRange {
  const void* data;
  size_t bytes;
};
int write_record(int unit, const std::vector<ByteRange>& parts, int threads = 1);
// Reads the next record whole. Returns kIostatOk, kIostatEnd (no record left)
// or an error status (kIostatCorruptFile for a truncated record or markers that
// disagree).
int read_record(int unit, std::vector<char>& record);
// Skips the next record.
int skip_record(int unit);
// Reads the next record straight into the caller's arrays, in order (no copy
// of the whole record: use it for large arrays). Filling fewer bytes than the
// record holds skips the rest; asking for more gives kIostatShortRecord (the
// record is consumed all the same).
struct MutableByteRange {
  void* data;
  size_t bytes;
};
// `record_bytes` (when given) receives the record's data length in bytes.
int read_record_parts(int unit, const std::vector<MutableByteRange>& parts, int64_t* record_bytes = nullptr,
                      int threads = 1);

// Reads a record straight into values and arrays: RecordTargets().add(n).add(vec).read(unit).
class RecordTargets {
 public:
  template <class T>
  RecordTargets& add(T& v) {
    if constexpr (requires {
                    v.data();
                    v.size();
                  }) {
      parts_.push_back({v.data(), v.size() * sizeof(*v.data())});
    } else {
      parts_.push_back({&v, sizeof(T)});
    }
    return *this;
  }
  RecordTargets& add_bytes(void* p, size_t n) {
    parts_.push_back({p, n});
    return *this;
  }
  int read(int unit) const { return read_record_parts(unit, parts_); }

 private:
  std::vector<MutableByteRange> parts_;
};

// Builds a record from values and arrays: rec.add(n).add(vec).write(unit).
class RecordWriter {
 public:
  template <class T>
  RecordWriter& add(const T& v) {
    if constexpr (requires {
                    v.data();
                    v.size();
                  }) {
      parts_.push_back({v.data(), v.size() * sizeof(*v.data())});
    } else {
      parts_.push_back({&v, sizeof(T)});
    }
    return *this;
  }
  RecordWriter& add_bytes(const void* p, size_t n) {
    parts_.push_back({p, n});
    return *this;
  }
  int write(int unit) const { return write_record(unit, parts_); }

 private:
  std::vector<ByteRange> parts_;
};

// Reads a record and hands out its values in order. Taking fewer values than
// the record holds is fine (the rest is skipped); taking more is an error.
class RecordReader {
 public:
  // Reads the next record of `unit`; status() tells the outcome.
  explicit RecordReader(int unit);
  int status() const { return status_; }
  size_t size() const { return data_.size(); }
  size_t remaining() const { return data_.size() - pos_; }
  // Copies `bytes` bytes; false (and status() becomes an error) if the record is too short.
  bool get_bytes(void* p, size_t bytes);
  template <class T>
  bool get(T& v) {
    if constexpr (requires {
                    v.data();
                    v.size();
                  }) {
      return get_bytes(v.data(), v.size() * sizeof(*v.data()));
    } else {
      return get_bytes(&v, sizeof(T));
    }
  }

 private:
  std::vector<char> data_;
  size_t pos_ = 0;
  int status_ = 0;
};

// ---- unformatted stream: raw bytes ----
// `pos` is a 1-based byte position as POS= gives it; 0 continues at the current position.
// `threads`: the team of a large transfer (see set_team_transfer_bytes).
int stream_write(int unit, const void* data, size_t bytes, int64_t pos = 0, int threads = 1);
// Reads exactly `bytes` bytes; a short read is kIostatEnd (nothing is guessed).
int stream_read(int unit, void* data, size_t bytes, int64_t pos = 0, int threads = 1);
// Reads up to `bytes` bytes, returns the count (0 at end of file, -1 on error).
int64_t stream_read_some(int unit, void* data, size_t bytes, int64_t pos = 0);
// Asks the system to start bringing `bytes` bytes from byte position `pos`
// (1-based) of the regular file on stream unit `unit` into the page cache and
// returns without waiting for them: a later read of that range then finds
// them there, the disk having worked while the caller computed, with no
// thread started. Only a hint: the unit's position and buffer are untouched,
// and a unit that is no connected stream on a regular file is left alone.
void stream_prefetch(int unit, size_t bytes, int64_t pos);
// Size in bytes of the file open on `unit`, or -1.
int64_t unit_file_size(int unit);
// Size in bytes of a file by name, or -1 when it does not exist.
int64_t file_size(std::string_view file);

// Flushes every open unit (done before a stop).
void flush_all_units();
// Closes every unit but the standard ones (tests call this between cases).
void reset_units_state();

}  // namespace orvex::runtime
