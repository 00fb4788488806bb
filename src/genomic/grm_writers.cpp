// Writers of relationship-matrix files. Each request is checked whole before
// the file is opened, so a refused request leaves no file behind; the file is
// then written under a temporary name and renamed when complete.
#include <algorithm>
#include <array>
#include <cmath>
#include <string>
#include <vector>

#include "genomic/genomic_options.h"
#include "genomic/genomic_pedigree.h"
#include "genomic/genomic_version.h"
#include "genomic/genotype_store.h"
#include "genomic/get_ped.h"
#include "genomic/grm_dense_binary.h"
#include "genomic/grm_files.h"
#include "runtime/format.h"
#include "runtime/text.h"
#include "runtime/threads.h"
#include "runtime/units.h"
#include "runtime/whole_file.h"

namespace orvex::genomic {

namespace rt = orvex::runtime;

// Picks the open options by kind: text keeps the defaults, sequential turns on unformatted
// records, and stream replaces the whole set. All three kinds use the unit kGrmUnit, which is why
// helpers such as write_dense_header are handed that number and not this object.
GrmFileOut::GrmFileOut(std::string name, GrmFileKind kind) : name_(std::move(name)) {
  rt::OpenOptions o;
  if (kind == GrmFileKind::sequential) o.form = rt::OpenForm::unformatted;
  if (kind == GrmFileKind::stream) o = rt::OpenOptions::byte_stream();
  if (out_.open(name_, o, kGrmUnit) != 0) fail();
}

// Lines pile up in text_ and go out in blocks of at least kTextBlock characters, so a write error
// can surface many lines after the one that caused it.
void GrmFileOut::line(const rt::Format& f, std::span<const rt::OutItem> items) {
  rt::format_append(text_, f, items);
  text_.push_back('\n');
  if (text_.size() >= kTextBlock) flush_text();
}

// No line end is added here. For example, 3, 7 and 1.25 give "3 7 1.250000000000".
void append_ijval_line(std::string& out, int32_t i, int32_t j, double v) {
  rt::append_i0(out, i);
  out.push_back(' ');
  rt::append_i0(out, j);
  out.push_back(' ');
  rt::append_f0(out, v, 12);
}

void GrmFileOut::ijval(int32_t i, int32_t j, double v, bool binary, const rt::Format& f) {
  // Matrix files hold millions of these lines: the usual format is edited
  // directly, any other goes through the run-time layer.
  static const rt::Format& usual = rt::cached_format(kIjvalTextFormat);
  if (binary) {
    // One record holds 16 bytes of data: two 4-byte integers and an 8-byte real.
    record({{&i, 4}, {&j, 4}, {&v, 8}});
  } else if (&f == &usual) {
    // Chosen by the address of the format, not by its text. A caller must pass the object
    // cached_format returns, or the line takes the slower branch below.
    ijval_line(i, j, v);
  } else {
    line(f, std::array{rt::out_item(i), rt::out_item(j), rt::out_item(v)});
  }
}

// The text still held back must be written before commit, or the last lines would be missing from
// the finished file.
void GrmFileOut::finish() {
  flush_text();
  if (out_.commit() != 0) fail();
}

void GrmFileOut::flush_text() {
  // With nothing gathered, pop_back on an empty string would be undefined and an empty line would
  // be written.
  if (text_.empty()) return;
  text_.pop_back();  // the unit ends the last line itself
  // The whole block goes out as one write with its inner line ends kept: "a\nb\n" is sent as
  // "a\nb".
  note(rt::write_line(kGrmUnit, text_));
  text_.clear();
}

void GrmFileOut::fail() {
  // Reason and status are read before abandon() gives up the output. The status number stands in
  // when the reason is empty.
  std::string reason = out_.reason();
  if (reason.empty()) reason = rt::fmt("(a,i0)", "status ", out_.error());
  out_.abandon();
  rt::stop_with_lines({std::string(grm_msg::kWriteFailed) + name_, reason});
}

namespace {

enum class Mode { absent, internal, full, other };

// Only the first letters count, in lower case: "int" and "internal" are the same, while "Full" or
// "ful" is other. An empty text is also other, not absent, so it is not treated like a mode left
// out.
Mode mode_of(const std::optional<std::string_view>& mode) {
  if (!mode) return Mode::absent;
  if (mode->substr(0, 3) == "int") return Mode::internal;
  if (mode->substr(0, 4) == "full") return Mode::full;
  return Mode::other;
}

// By Fortran format rules the format starts again on a new line after 10000 values, so a matrix of
// order 12000 takes two lines for each row.
constexpr std::string_view kRowFormat = "(10000f12.4)";
// Row and column position, then their two pedigree codes, then the value.
constexpr std::string_view kOldTripletFormat = "(4i10,f20.12)";
constexpr std::string_view kOrigIdFormat = "(a,1x,a,1x,f0.8)";
constexpr std::string_view kOldOrigIdFormat = "(a,1x,a,1x,g0.10)";

std::string checked_name(std::string_view file) {
  const std::string name = grm_file_name(file);
  if (name.empty()) rt::stop_with_lines({grm_msg::kNoFileName});
  return name;
}

// The tag and the caller's extra values over the defaults.
DenseBinaryHeader header_of(const GrmWriteOptions& o) {
  DenseBinaryHeader h;
  if (o.tag) h.tag = rt::fixed_length(*o.tag, kDenseTagLength);
  // The sizes must be checked before the copies, which would otherwise run past the fixed arrays.
  // A shorter list replaces only the leading values: with two given, the third and later ones keep
  // their defaults.
  if (o.extra_i_info.size() > kDenseExtraCount) rt::stop_with_lines({grm_msg::kExtraTooBig});
  std::copy(o.extra_i_info.begin(), o.extra_i_info.end(), h.extra_i_info.begin());
  if (o.extra_r_info.size() > kDenseExtraCount) rt::stop_with_lines({grm_msg::kExtraTooBig});
  std::copy(o.extra_r_info.begin(), o.extra_r_info.end(), h.extra_r_info.begin());
  return h;
}

// Order of the matrix as stored (0 for a matrix never allocated).
int32_t order_of(const sparse::densem& m) {
  // Storage smaller than the stated order also counts as unallocated: n = 5 over 5 by 4 elements
  // gives 0. Storage with more rows than n is accepted, so later code must step columns by
  // m.a.rows() and not by n.
  if (m.n <= 0 || m.a.rows() < m.n || m.a.cols() < m.n) return 0;
  return m.n;
}

// Pedigree codes of positions 1..n; a matrix larger than the genotyped
// animals, or a code outside the pedigree, is refused before the file exists.
std::vector<int32_t> codes_of(int32_t n, bool need_ids) {
  const GenotypeStore& gs = genomic_genotype_store();
  const GenomicPedigree& gp = genomic_pedigree();
  // The position reported is the first without a code: 8 codes for n = 10 name position 9. The
  // check also keeps the copy below inside GenId.
  if (static_cast<int64_t>(gs.GenId.size()) < n)
    rt::stop_with_list(grm_msg::kIdsMissing, static_cast<int32_t>(gs.GenId.size()) + 1);
  std::vector<int32_t> codes(gs.GenId.begin(), gs.GenId.begin() + n);
  // Codes are tested only when they will index origid. Callers that merely print or compare them
  // take them as they are.
  if (need_ids) {
    for (int32_t i = 1; i <= n; ++i) {
      const int32_t c = codes[static_cast<size_t>(i - 1)];
      // origid is indexed by the code itself, without subtracting one, so with 101 entries the
      // codes 1 to 100 pass and 0 and 101 are refused.
      if (c < 1 || static_cast<size_t>(c) >= gp.origid.size()) rt::stop_with_list(grm_msg::kIdsMissing, i);
    }
  }
  return codes;
}

// The original identifier (original_ids of the pedigree) of position i.
const std::string& id_of(const std::vector<int32_t>& codes, int32_t i) {
  // Goes from position to code to identifier without any check, so codes must come from codes_of
  // with need_ids set.
  return genomic_pedigree().origid[static_cast<size_t>(codes[static_cast<size_t>(i - 1)])];
}

void write_text_rows(GrmFileOut& out, const sparse::densem& m, int32_t n) {
  const rt::Format& f = rt::cached_format(kRowFormat);
  // One row's items are allocated once and overwritten for each row.
  std::vector<rt::OutItem> items(static_cast<size_t>(n));
  for (int32_t r = 1; r <= n && out.ok(); ++r) {
    for (int32_t c = 1; c <= n; ++c) items[static_cast<size_t>(c - 1)] = rt::out_item(m.at(r, c));
    out.line(f, items);
  }
}

// i j value records or lines over the upper triangle, column after column.
void write_upper_triplets(GrmFileOut& out, const sparse::densem& m, int32_t n, bool binary, bool skip_zero) {
  const rt::Format& f = rt::cached_format(kIjvalTextFormat);
  for (int32_t j = 1; j <= n && out.ok(); ++j) {
    for (int32_t i = 1; i <= j; ++i) {
      const double v = m.at(i, j);
      // Zeros are dropped from binary output only; text keeps every pair of the triangle. For n =
      // 3 the order is (1,1), (1,2), (2,2), (1,3), (2,3), (3,3).
      if (binary && skip_zero && v == 0.0) continue;
      out.ijval(i, j, v, binary, f);
    }
  }
}

}  // namespace

// Reads a and b at the time of the call, so it must be called after the tuning whose coefficients
// the header should carry. The other three values are fixed at 1.
std::array<double, 5> tuned_g_extra_r_info() {
  const GenomicOptions& o = genomic_options_state();
  return {o.tuned_g_a, o.tuned_g_b, 1.0, 1.0, 1.0};
}

std::string grm_file_name(std::string_view file) {
  // The cut to kGrmNameLength comes before the trimming, so blanks left at the end by the cut are
  // removed too.
  return std::string(rt::trim_right(file.substr(0, std::min(file.size(), kGrmNameLength))));
}

// Without a mode, or with full, the matrix is written whole, as text rows or as a binary header
// with values. Internal mode writes one element per record or line, labelled by identifiers, codes
// or positions.
void printGmA22_densem(const sparse::densem& m, std::string_view file, const GrmWriteOptions& o) {
  genomic_timer_start("start");
  const std::string name = checked_name(file);
  // Built even when no header will be written, so too many extra values stop a text request as
  // well.
  const DenseBinaryHeader given = header_of(o);
  const bool stream = o.binary && genomic_options_state().lsave_stream;
  const Mode mode = mode_of(o.mode);
  if (mode == Mode::absent && o.binary) rt::stop_with_lines({grm_msg::kUndefinedMode});
  if (mode == Mode::other) rt::stop_with_lines({std::string(grm_msg::kUnknownMode) + std::string(*o.mode)});
  if (mode == Mode::internal && stream) rt::stop_with_lines({grm_msg::kInternalStream});
  const int32_t n = order_of(m);
  const bool by_ids = mode == Mode::internal && o.origID;
  // origID takes precedence over renumbered, and renumbered acts on text only; binary records
  // without identifiers carry positions 1 to n.
  const bool by_codes = mode == Mode::internal && !o.binary && !o.origID && o.renumbered;
  const std::vector<int32_t> codes = by_ids || by_codes ? codes_of(n, by_ids) : std::vector<int32_t>{};

  GrmFileOut out(name, !o.binary ? GrmFileKind::text : stream ? GrmFileKind::stream : GrmFileKind::sequential);
  if (mode != Mode::internal) {
    if (!o.binary) {
      write_text_rows(out, m, n);
    } else {
      DenseBinaryHeader h = given;
      h.n = n;
      out.note(write_dense_header(kGrmUnit, stream, h));
      // The column step is the stored row count, not n: for order 3 in a 5-row array, column 2
      // starts 5 elements in.
      out.note(write_dense_values(kGrmUnit, stream, rt::MatrixRef<const double>(m.a.data(), n, n, 1, m.a.rows()),
                                  rt::caller_team()));
    }
  } else if (o.binary && o.origID) {
    rt::write_fmt(rt::kStdoutUnit, "(a)", grm_msg::kBinaryOrigId);
    std::string ids(2 * kOrigIdLength, ' ');
    for (int32_t j = 1; j <= n && out.ok(); ++j) {
      // The column's identifier fills the second half of the buffer once per column, and the loop
      // below changes only the first half. Padding to kOrigIdLength keeps all records the same
      // length.
      ids.replace(kOrigIdLength, kOrigIdLength, rt::fixed_length(id_of(codes, j), kOrigIdLength));
      for (int32_t i = 1; i <= j; ++i) {
        ids.replace(0, kOrigIdLength, rt::fixed_length(id_of(codes, i), kOrigIdLength));
        const double v = m.at(i, j);
        out.record({{ids.data(), ids.size()}, {&v, 8}});
      }
    }
  } else if (o.origID) {
    const rt::Format& f = rt::cached_format(kOrigIdFormat);
    for (int32_t j = 1; j <= n && out.ok(); ++j) {
      // The view points into the pedigree's own string, because id_of returns a reference. If it
      // returned a copy, the view would dangle.
      const std::string_view cj = rt::trim_right(id_of(codes, j));
      // Unlike the binary form, this runs over the full square: order 3 gives 9 lines, with (1,2)
      // and (2,1) both present.
      for (int32_t i = 1; i <= n; ++i)
        out.line(f, std::array{rt::out_item(rt::trim_right(id_of(codes, i))), rt::out_item(cj),
                               rt::out_item(m.at(i, j))});
    }
  } else if (by_codes) {
    for (int32_t j = 1; j <= n && out.ok(); ++j) {
      const int32_t cj = codes[static_cast<size_t>(j - 1)];
      for (int32_t i = 1; i <= n; ++i) {
        const int32_t ci = codes[static_cast<size_t>(i - 1)];
        // The triangle is taken by code, not by position, so the whole square has to be scanned.
        // If positions 1 and 2 have codes 7 and 4, their pair is written once, as 4 7, from i = 2
        // and j = 1.
        if (ci <= cj) out.ijval_line(ci, cj, m.at(i, j));
      }
    }
  } else {
    write_upper_triplets(out, m, n, o.binary, o.skip_zero);
  }
  out.finish();
  print_grm_elapsed();
}

void print_densem_with_ids(const sparse::densem& m, std::string_view file, const GrmWriteOptions& o) {
  genomic_timer_start("start");
  const std::string name = checked_name(file);
  const Mode mode = mode_of(o.mode);
  if (mode == Mode::absent && o.binary) rt::stop_with_lines({grm_msg::kOldNoMode});
  // Past this test the mode is absent or internal. Both refused modes imply that a mode was given,
  // so reading *o.mode is valid.
  if (mode == Mode::full || mode == Mode::other)
    rt::stop_with_lines({std::string(grm_msg::kOldFullMode) + std::string(*o.mode)});
  if (mode == Mode::internal && o.binary && o.origID) rt::stop_with_lines({grm_msg::kOldBinaryOrigId});
  const int32_t n = order_of(m);
  // Internal mode needs the codes in every form, but they must lie within the pedigree only when
  // identifiers are printed.
  const std::vector<int32_t> codes = mode == Mode::internal ? codes_of(n, o.origID) : std::vector<int32_t>{};

  GrmFileOut out(name, o.binary ? GrmFileKind::sequential : GrmFileKind::text);
  if (mode == Mode::absent) {
    write_text_rows(out, m, n);
  } else {
    const rt::Format& f = rt::cached_format(o.origID ? kOldOrigIdFormat : kOldTripletFormat);
    // The full square is written column after column, with no zeros skipped, so order n gives n·n
    // entries.
    for (int32_t c = 1; c <= n && out.ok(); ++c) {
      const int32_t lc = codes[static_cast<size_t>(c - 1)];
      const std::string idc = o.origID ? rt::fixed_length(id_of(codes, c), kOrigIdLength) : std::string();
      for (int32_t r = 1; r <= n; ++r) {
        const int32_t lr = codes[static_cast<size_t>(r - 1)];
        const double v = m.at(r, c);
        if (o.binary) {
          // 24 bytes of data: both positions, both codes, then the value.
          out.record({{&r, 4}, {&c, 4}, {&lr, 4}, {&lc, 4}, {&v, 8}});
        } else if (o.origID) {
          // Identifiers are padded to full width here, whereas printGmA22_densem trims them in its
          // text form.
          const std::string idr = rt::fixed_length(id_of(codes, r), kOrigIdLength);
          out.line(f, std::array{rt::out_item(idr), rt::out_item(idc), rt::out_item(v)});
        } else {
          out.line(
              f, std::array{rt::out_item(r), rt::out_item(c), rt::out_item(lr), rt::out_item(lc), rt::out_item(v)});
        }
      }
    }
  }
  out.finish();
  print_grm_elapsed();
}

// Writes a matrix that may be rectangular, so identifiers and codes are refused. What passes the
// checks is internal mode as text or binary, and full mode as binary.
void print_relmat_r8(rt::MatrixRef<const double> t, std::string_view file, const GrmWriteOptions& o) {
  genomic_timer_start("start");
  const std::string name = checked_name(file);
  const DenseBinaryHeader given = header_of(o);
  const Mode mode = mode_of(o.mode);
  if (mode == Mode::other) rt::stop_with_lines({std::string(grm_msg::kUnknownMode) + std::string(*o.mode)});
  if (mode == Mode::internal && o.origID) rt::stop_with_lines({grm_msg::kTOrigId});
  if (mode == Mode::internal && !o.binary && o.renumbered) rt::stop_with_lines({grm_msg::kTRenumbered});
  if (mode == Mode::absent && o.binary) rt::stop_with_lines({grm_msg::kUndefinedMode});
  if (mode != Mode::internal && !o.binary) rt::stop_with_lines({grm_msg::kTTextMode});
  // A negative extent counts as 0, which gives a file without elements.
  const int32_t rows = static_cast<int32_t>(std::max<int64_t>(t.rows, 0));
  const int32_t cols = static_cast<int32_t>(std::max<int64_t>(t.cols, 0));

  GrmFileOut out(name, o.binary ? GrmFileKind::sequential : GrmFileKind::text);
  if (mode == Mode::full) {
    DenseBinaryHeader h = given;
    h.n = rows;
    h.columns = cols;
    out.note(write_dense_header(kGrmUnit, false, h, true));
    out.note(write_dense_values(kGrmUnit, false, t, rt::caller_team()));
  } else {
    // Runs row by row over the whole rectangle, unlike the column order of the other writers: 2 by
    // 3 starts (1,1), (1,2), (1,3), (2,1). The view counts from 0, the file from 1.
    for (int32_t i = 1; i <= rows && out.ok(); ++i) {
      for (int32_t j = 1; j <= cols; ++j) {
        const double v = t(i - 1, j - 1);
        if (!o.binary) {
          out.ijval_line(i, j, v);
        } else if (!(o.skip_zero && v == 0.0)) {
          out.record({{&i, 4}, {&j, 4}, {&v, 8}});
        }
      }
    }
  }
  out.finish();
  print_grm_elapsed();
}

}  // namespace orvex::genomic
