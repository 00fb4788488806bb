// The three encodings share one item sequence; a small writer and a small
// reader per encoding carry the items, so the sequence is written once. The
// blocks travel column by column straight from and into the APY record.
#include "genomic/apy_gi_file.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <span>
#include <string>
#include <vector>

#include "genomic/apy_platform_refusals.h"
#include "genomic/grm_files.h"
#include "runtime/format.h"
#include "runtime/text.h"
#include "runtime/threads.h"
#include "runtime/units.h"
#include "runtime/whole_file.h"

namespace orvex::genomic {

namespace {

namespace rt = orvex::runtime;
using rt::kStdoutUnit;

// Saves and loads the APY blocks as a fixed run of tagged items: head, counts with tau, Gpy, the
// lower triangle of Gpp, Gyy and six scale statistics. The public routines settle the version and
// encoding, then hand over to write_gi or read_gi, which walk the items in that order. The
// encoding decides whether an item becomes a record, a text line or bare stream bytes. Data is
// transferred through one shared unit, so a save and a load cannot overlap. Errors found on the
// way stop the run with a message.
enum class GiEncoding { v1_binary, v1_text, v2 };

std::string gi_name(std::string_view file) { return std::string(rt::trim_right(file)); }

// ---- writing ----

class GiWriter {
 public:
  GiWriter(GiEncoding e, std::string_view value_format) : e_(e), value_format_(value_format) {}
  // Pads the tag with blanks to six characters, so "Gpy" takes as much room in the file as
  // "APYGI2" and the reader can fetch a fixed length.
  void tag(std::string_view t) {
    const std::string s = rt::fixed_length(t, 6);
    if (e_ == GiEncoding::v1_binary) note(rt::write_record(kGrmUnit, {{s.data(), 6}}));
    else if (e_ == GiEncoding::v1_text) note(rt::write_line(kGrmUnit, s));
    else note(rt::stream_write(kGrmUnit, s.data(), 6));
  }
  // One record or one line in version 1; in the stream 4 + 4 + 8 = 16 bytes without framing, which
  // the reader must take back in the same order and widths.
  void counts(int32_t nc, int32_t ny, double tau) {
    if (e_ == GiEncoding::v1_binary) {
      note(rt::RecordWriter().add(nc).add(ny).add(tau).write(kGrmUnit));
    } else if (e_ == GiEncoding::v1_text) {
      note(rt::write_list(kGrmUnit, nc, ny, tau));
    } else {
      note(rt::stream_write(kGrmUnit, &nc, 4));
      note(rt::stream_write(kGrmUnit, &ny, 4));
      note(rt::stream_write(kGrmUnit, &tau, 8));
    }
  }
  // An empty run still produces a record or a blank line in version 1 but no bytes in the stream.
  // GiReader::values makes the same distinction, and the two must change together or the items
  // after an empty one are misread.
  void values(std::span<const double> v) {
    if (e_ == GiEncoding::v1_binary) {
      note(rt::write_record(kGrmUnit, {{v.data(), v.size_bytes()}}));
    } else if (e_ == GiEncoding::v1_text) {
      if (v.empty()) note(rt::write_line(kGrmUnit, ""));
      else note(rt::write_formatted_text(kGrmUnit, value_format_, rt::out_items(v)));
    } else if (!v.empty()) {
      note(rt::stream_write(kGrmUnit, v.data(), v.size_bytes(), 0, rt::caller_team()));
    }
  }
  int status() const { return status_; }

 private:
  // Keeps the first error only, so a later successful write cannot hide it and the status tested
  // before commit covers the whole sequence.
  void note(int s) {
    if (status_ == 0) status_ = s;
  }
  GiEncoding e_;
  std::string value_format_;
  int status_ = 0;
};

// A column of a view as a contiguous run (copied into `scratch` when the view
// is strided).
std::span<const double> column_of(rt::MatrixRef<const double> m, int64_t j, int64_t first, int64_t len,
                                  std::vector<double>& scratch) {
  // This span points into the view itself; the other path returns one over scratch, which holds
  // only until the next call with the same scratch.
  if (m.row_stride == 1) return {&m(first, j), static_cast<size_t>(len)};
  scratch.resize(static_cast<size_t>(len));
  for (int64_t i = 0; i < len; ++i) scratch[static_cast<size_t>(i)] = m(first + i, j);
  return scratch;
}

// True when the first nc rows of the ny columns of m are one contiguous run.
bool whole_columns(rt::MatrixRef<const double> m, int64_t nc, int64_t ny) {
  // With at most one column the column stride is never stepped over, so its value does not matter.
  return m.row_stride == 1 && (m.col_stride == nc || ny <= 1);
}

// Needs Gpp and Gyy present and all extents checked by the caller, since the blocks are
// dereferenced here without a test.
void write_gi(const apy_structure& apy, std::string_view file_name, GiEncoding e, std::string_view value_format,
              double tau, std::string_view head) {
  const std::string name = gi_name(file_name);
  rt::OpenOptions o;
  if (e == GiEncoding::v1_binary) o.form = rt::OpenForm::unformatted;
  if (e == GiEncoding::v2) o = rt::OpenOptions::byte_stream();
  rt::WholeFile out;
  int status = out.open(name, o, kGrmUnit);
  if (status == 0) {
    const int32_t nc = apy.nCore, ny = apy.nYoung;
    GiWriter w(e, value_format);
    std::vector<double> scratch;
    w.tag(head);
    w.counts(nc, ny, tau);
    w.tag("Gpy");
    const rt::MatrixRef<const double> gpy = apy.Gpy.ref();
    // Only the stream may merge the columns: version 1 gives each column its own record or line,
    // and one transfer would change the layout that the reader expects.
    if (e == GiEncoding::v2 && whole_columns(gpy, nc, ny)) {
      // One transfer: the stream has no per-column framing, and a large
      // write goes to the file without passing through the unit's buffer.
      w.values({gpy.data, static_cast<size_t>(int64_t{nc} * ny)});
    } else {
      // The status test ends the loop at the first failed write instead of running through the
      // remaining columns.
      for (int64_t j = 0; j < ny && w.status() == 0; ++j) w.values(column_of(gpy, j, 0, nc, scratch));
    }
    w.tag("Gpp");
    const rt::MatrixRef<const double> gpp = apy.Gpp->ref();
    // Column j starts at its diagonal element and holds nc - j values: for nc = 3 the runs are 3,
    // 2 and 1 long, six values in all.
    for (int64_t j = 0; j < nc && w.status() == 0; ++j) w.values(column_of(gpp, j, j, nc - j, scratch));
    w.tag("Gyy");
    w.values({apy.Gyy->data(), static_cast<size_t>(ny)});
    w.tag("Scale");
    // The six values carry no names in the file; read_gi assigns them back by position, so this
    // order is part of the format.
    const std::array<double, 6> scale = {apy.sum_all_G,    apy.sum_all_A22, apy.avg_diag_A22,
                                         apy.avg_offd_A22, apy.avg_diag_G,  apy.avg_offd_G};
    w.values(scale);
    // The writer's first error is passed on before the commit, so a failed write is known when the
    // file is committed.
    out.note(w.status());
    status = out.commit();
  }
  // Reached with a nonzero status from the open as well as from the writes and the commit.
  if (status != 0) rt::stop_with_lines({std::string(apygi_msg::kCannotWrite) + name, out.reason()});
}

// ---- reading ----

// The unit is closed on every way out, stops included.
struct GiUnitGuard {
  ~GiUnitGuard() { rt::close_unit(kGrmUnit); }
};

// Mirrors GiWriter item by item. Each method returns false when its read fails and leaves the
// message to read_gi, which knows the name of the calling routine.
class GiReader {
 public:
  explicit GiReader(GiEncoding e) : e_(e) {}
  // The text form keeps only the first word of the line and pads it, so "APYGI" and "APYGI "
  // compare equal; a blank line yields six blanks, which match no tag.
  bool tag(std::string& t) {
    char b[6];
    if (e_ == GiEncoding::v1_binary) {
      if (rt::read_record_parts(kGrmUnit, {{b, 6}}) != 0) return false;
      t.assign(b, 6);
    } else if (e_ == GiEncoding::v1_text) {
      std::string line;
      if (rt::read_line(kGrmUnit, line) != 0) return false;
      const std::vector<std::string_view> words = rt::split_words(line);
      t = rt::fixed_length(words.empty() ? std::string_view() : words[0], 6);
    } else {
      if (rt::stream_read(kGrmUnit, b, 6) != 0) return false;
      t.assign(b, 6);
    }
    return true;
  }
  bool counts(int32_t& nc, int32_t& ny, double& tau) {
    if (e_ == GiEncoding::v1_binary) return rt::RecordTargets().add(nc).add(ny).add(tau).read(kGrmUnit) == 0;
    if (e_ == GiEncoding::v1_text) return rt::read_list(kGrmUnit, nc, ny, tau) == 0;
    return rt::stream_read(kGrmUnit, &nc, 4) == 0 && rt::stream_read(kGrmUnit, &ny, 4) == 0 &&
           rt::stream_read(kGrmUnit, &tau, 8) == 0;
  }
  // The caller must provide room for n values at p; the count comes from the partition, not from
  // the file item.
  bool values(double* p, int64_t n) {
    if (e_ == GiEncoding::v1_binary) return rt::read_record_parts(kGrmUnit, {{p, static_cast<size_t>(8 * n)}}) == 0;
    if (e_ == GiEncoding::v1_text) {
      // An empty item is an empty line of its own.
      std::string line;
      if (n == 0) return rt::read_line(kGrmUnit, line) == 0;
      return rt::read_list(kGrmUnit, std::span<double>(p, static_cast<size_t>(n))) == 0;
    }
    // The writer puts no bytes in the stream for an empty run, so nothing is read for one.
    return n == 0 || rt::stream_read(kGrmUnit, p, static_cast<size_t>(8 * n), 0, rt::caller_team()) == 0;
  }

 private:
  GiEncoding e_;
};

// Fills the blocks in place. The head, counts, allocation and extents are all checked before the
// first block value is stored; a failure after that stops the run with the blocks partly
// overwritten.
void read_gi(apy_structure& apy, std::string_view file_name, GiEncoding e, double tau, bool load_gpy,
             std::string_view who, std::string_view head, std::string_view not_found) {
  const std::string prefix = "ERROR: " + std::string(who);
  // The message constants begin with "()", so joined to the prefix they read like "ERROR:
  // readApyGblocks_v2() invalid file content".
  const auto stop_with = [&](std::string_view what) { rt::stop_with_lines({prefix + std::string(what)}); };
  const std::string name = gi_name(file_name);
  std::string reason;
  const int opened =
      rt::open_unit(kGrmUnit,
                    rt::OpenOptions::old_for_reading(
                        name, e == GiEncoding::v1_text ? rt::OpenForm::formatted : rt::OpenForm::unformatted,
                        e == GiEncoding::v2 ? rt::OpenAccess::stream : rt::OpenAccess::sequential),
                    &reason);
  if (opened != 0) rt::stop_with_lines({not_found, reason});
  GiUnitGuard guard;
  GiReader r(e);
  std::string t;
  if (!r.tag(t) || t != head) stop_with(apygi_msg::kInvalidContent);
  int32_t nc = 0, ny = 0;
  double file_tau = 0.0;
  if (!r.counts(nc, ny, file_tau)) stop_with(apygi_msg::kInvalidContent);
  // The counts must be equal, not merely fit: they set the length of each run that follows, so
  // another partition would put values in the wrong places.
  if (nc != apy.nCore || ny != apy.nYoung) stop_with(apygi_msg::kIncompatible);
  // Absent blocks get their own message here, before the extents check would report them as too
  // small. Gpy is required only when it is to be loaded.
  if (!apy.Gpp || !apy.Gyy || (load_gpy && !apy.Gpy.present())) stop_with(apygi_msg::kNotAllocated);
  check_apy_block_extents(apy, who, load_gpy);
  // Only prints: the values are stored as they are in the file, with no rescaling by either tau.
  if (file_tau != 1.0) print_apygi_tau_note(file_tau, tau);
  const auto expect = [&](std::string_view want) {
    if (!r.tag(t) || t != rt::fixed_length(want, 6)) stop_with(apygi_msg::kInvalidContent);
  };
  expect("Gpy");
  // Takes the columns of Gpy that cannot be read in place, either because the view is strided or
  // because Gpy is being skipped.
  std::vector<double> column(static_cast<size_t>(nc));
  const rt::MatrixRef<double> gpy = apy.Gpy.ref();
  if (e == GiEncoding::v2 && load_gpy && whole_columns(gpy, nc, ny)) {
    // One transfer straight into the block, as it was written.
    if (!r.values(gpy.data, int64_t{nc} * ny)) stop_with(apygi_msg::kInvalidContent);
  } else {
    for (int64_t j = 0; j < ny; ++j) {
      const bool direct = load_gpy && gpy.row_stride == 1;
      // The columns are read even when Gpy is not loaded, because the position in the file must
      // move past them to reach the Gpp tag.
      if (!r.values(direct ? &gpy(0, j) : column.data(), nc)) stop_with(apygi_msg::kInvalidContent);
      if (load_gpy && !direct)
        for (int64_t i = 0; i < nc; ++i) gpy(i, j) = column[static_cast<size_t>(i)];
    }
  }
  expect("Gpp");
  runtime::Matrix<double>& gpp = *apy.Gpp;
  // Each run goes from the diagonal down, as it was written; elements above the diagonal of Gpp
  // keep what they held.
  for (int64_t j = 0; j < nc; ++j)
    if (!r.values(&gpp(j, j), nc - j)) stop_with(apygi_msg::kInvalidContent);
  expect("Gyy");
  if (!r.values(apy.Gyy->data(), ny)) stop_with(apygi_msg::kInvalidContent);
  // The scale item is optional: a file may end where it would begin.
  if (!r.tag(t)) return;
  // Ending before this tag is accepted and leaves the record's statistics as they were, but a
  // different tag in its place is an error.
  if (t != "Scale ") stop_with(apygi_msg::kInvalidContent);
  std::array<double, 6> scale{};
  if (!r.values(scale.data(), 6)) stop_with(apygi_msg::kInvalidContent);
  // The five block sums in sumG are not in the file and are not changed here.
  apy.sum_all_G = scale[0];
  apy.sum_all_A22 = scale[1];
  apy.avg_diag_A22 = scale[2];
  apy.avg_offd_A22 = scale[3];
  apy.avg_diag_G = scale[4];
  apy.avg_offd_G = scale[5];
}

}  // namespace

void check_apy_block_extents(const apy_structure& apy, std::string_view who, bool need_gpy) {
  const int64_t nc = apy.nCore, ny = apy.nYoung;
  // The presence tests stand before the extents they guard, so an absent block ends the condition
  // without being dereferenced. Blocks larger than the partition pass, which is why the transfers
  // above look at the strides. Negative counts fail.
  const bool ok = nc >= 0 && ny >= 0 && apy.Gpp && apy.Gpp->rows() >= nc && apy.Gpp->cols() >= nc && apy.Gyy &&
                  static_cast<int64_t>(apy.Gyy->size()) >= ny &&
                  (!need_gpy || (apy.Gpy.present() && apy.Gpy.rows() >= nc && apy.Gpy.cols() >= ny));
  if (!ok)
    rt::stop_with_lines(
        {rt::fmt("(A,A,A,2(1X,I0))", "ERROR: ", std::string(who), apygi_msg::kExtents, apy.nCore, apy.nYoung)});
}

void save_apy_gi(const apy_structure& apy, std::string_view file_name, bool binary, std::string_view value_format,
                 double tau, std::optional<int32_t> version, std::optional<bool> /*all_in_disk*/) {
  // An absent version means 1, and so does any number other than 2 or 3. The version 3 call does
  // not return.
  const int32_t v = version.value_or(1);
  if (v == 3) save_apy_gi_v3();
  if (v == 2) save_apy_gi_v2(apy, file_name, binary, value_format, tau);
  else save_apy_gi_v1(apy, file_name, binary, value_format, tau);
}

void save_apy_gi_v1(const apy_structure& apy, std::string_view file_name, bool binary,
                    std::string_view value_format, double tau) {
  // Must come before write_gi, which relies on the blocks being there and large enough.
  check_apy_block_extents(apy, "save_apy_gi_v1", true);
  rt::write_line(kStdoutUnit, binary ? apygi_msg::kSavedV1Binary : apygi_msg::kSavedV1Text);
  write_gi(apy, file_name, binary ? GiEncoding::v1_binary : GiEncoding::v1_text, value_format, tau, "APYGI ");
}

void save_apy_gi_v2(const apy_structure& apy, std::string_view file_name, bool binary,
                    std::string_view value_format, double tau) {
  // Text is refused first, before the blocks are checked or the file is opened.
  if (!binary) rt::stop_with_lines({apygi_msg::kV2NoText});
  check_apy_block_extents(apy, "save_apy_gi_v2", true);
  rt::write_line(kStdoutUnit, apygi_msg::kSavedV2);
  write_gi(apy, file_name, GiEncoding::v2, value_format, tau, "APYGI2");
}

void save_apy_gi_v3() { rt::stop_with_lines({kApyV3SaveRefusal}); }

// Looks at the leading bytes first and falls back to reading a sequential record. The result does
// not tell binary from text in version 1, so callers of the readers must still say which it is.
int32_t detect_apygi_version(std::string_view file_name) {
  const std::string name = gi_name(file_name);
  char b[8] = {};
  if (rt::open_unit(kGrmUnit,
                    rt::OpenOptions::old_for_reading(name, rt::OpenForm::unformatted, rt::OpenAccess::stream)) != 0)
    return 0;
  // Asks for seven bytes: the six of the tag and the one after it, which tells a text line holding
  // just APYGI from a longer word. A file of exactly six bytes is allowed for below.
  const int64_t got = rt::stream_read_some(kGrmUnit, b, 7);
  rt::close_unit(kGrmUnit);
  if (got < 6) return 0;
  const std::string_view head(b, 6);
  if (head == "APYGI3") return 3;
  if (head == "APYGI2") return 2;
  // A version-1 text file: its first line holds the word APYGI.
  if (head == "APYGI " && (got == 6 || b[6] == '\n' || b[6] == '\r' || b[6] == ' ')) return 1;
  // Covers a text line that ends right after the fifth letter, without the padding blank.
  if (head.substr(0, 5) == "APYGI" && (b[5] == '\n' || b[5] == '\r')) return 1;
  // The bytes of a binary version 1 file need not start with the tag, because it sits inside a
  // record; the file is therefore opened again for sequential access and the tag read as a record.
  if (rt::open_unit(kGrmUnit, rt::OpenOptions::old_for_reading(name, rt::OpenForm::unformatted)) != 0) return 0;
  char t[6];
  const int status = rt::read_record_parts(kGrmUnit, {{t, 6}});
  rt::close_unit(kGrmUnit);
  // The status is tested first because t holds nothing usable after a failed read.
  return status == 0 && std::string_view(t, 6) == "APYGI " ? 1 : 0;
}

void readApyGBlocks(apy_structure& apy, std::string_view file_name, bool binary, double tau,
                    std::optional<int32_t> version, std::optional<bool> load_gpy) {
  // A positive version given by the caller skips the probe; if it does not suit the file, the head
  // check in read_gi stops the run.
  const int32_t v = version && *version > 0 ? *version : detect_apygi_version(file_name);
  if (v <= 0) rt::stop_with_lines({apygi_msg::kInvalidFormat});
  rt::write_fmt(kStdoutUnit, "(A,I0)", apygi_msg::kVersion, v);
  if (!load_gpy.value_or(true)) rt::write_line(kStdoutUnit, apygi_msg::kGpyNotLoaded);
  if (v == 3) readApyGblocks_v3();
  if (v == 2) readApyGblocks_v2(apy, file_name, binary, tau, load_gpy);
  else readApyGblocks_v1(apy, file_name, binary, tau, load_gpy);
}

void readApyGblocks_v1(apy_structure& apy, std::string_view file_name, bool binary, double tau,
                       std::optional<bool> load_gpy) {
  read_gi(apy, file_name, binary ? GiEncoding::v1_binary : GiEncoding::v1_text, tau, load_gpy.value_or(true),
          "readApyGblocks_v1", "APYGI ", apygi_msg::kNotFoundV1);
}

void readApyGblocks_v2(apy_structure& apy, std::string_view file_name, bool binary, double tau,
                       std::optional<bool> load_gpy) {
  // Refused before the file is opened, as on saving.
  if (!binary) rt::stop_with_lines({apygi_msg::kV2NoText});
  read_gi(apy, file_name, GiEncoding::v2, tau, load_gpy.value_or(true), "readApyGblocks_v2", "APYGI2",
          apygi_msg::kNotFoundV2);
}

void readApyGblocks_v3() { rt::stop_with_lines({kApyV3ReadRefusal}); }

// The caller leaves this out when the file's tau is 1.0; no such test is made here. With 0.5 in
// the file and 0.8 now, the last line shows 0.4000.
void print_apygi_tau_note(double tau_file, double tau_current) {
  rt::write_line(kStdoutUnit, "");
  rt::write_fmt(kStdoutUnit, "(A,F8.4,A)", apygi_msg::kNote1, tau_file, ")");
  if (tau_current == 1.0) return;
  rt::write_fmt(kStdoutUnit, "(A,F8.4,A)", apygi_msg::kNote2, tau_current, ")");
  rt::write_fmt(kStdoutUnit, "(A,F8.4,A)", apygi_msg::kNote3, tau_file * tau_current, ".");
}

int64_t apygi_v2_bytes(int64_t nCore, int64_t nYoung) {
  // The 94 fixed bytes are five tags of 6, 16 for the counts and tau, and 48 for the six
  // statistics. With nCore 2 and nYoung 3 there are 6 + 3 + 3 = 12 block values, so 94 + 96 = 190
  // bytes.
  return 94 + 8 * (nCore * nYoung + nCore * (nCore + 1) / 2 + nYoung);
}

}  // namespace orvex::genomic
