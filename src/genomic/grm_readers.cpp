// Readers of relationship-matrix files and the dispatch that picks one from
// the file settings and the first bytes of the file. Every count and index a
// file holds is checked before it sizes or addresses anything: the matrix
// takes the order the caller expects, never one read from the file.
#include <algorithm>
#include <array>
#include <cstring>
#include <limits>
#include <string>

#include "genomic/genomic_options.h"
#include "genomic/genomic_pedigree.h"
#include "genomic/genomic_version.h"
#include "genomic/genotype_store.h"
#include "genomic/get_ped.h"
#include "genomic/grm_checks.h"
#include "genomic/grm_dense_binary.h"
#include "genomic/grm_files.h"
#include "genomic/grm_text_fields.h"
#include "hashing/db_hash.h"
#include "runtime/format.h"
#include "runtime/line_reader.h"
#include "runtime/text.h"
#include "runtime/threads.h"
#include "runtime/units.h"

namespace orvex::genomic {

namespace rt = orvex::runtime;

namespace {

// These two limits belong to read_ijval_origid_text: text past character 1024 of a line is not
// seen, and the value word is cut to 128 characters.
constexpr size_t kOrigIdLineLength = 1024;
constexpr size_t kOrigIdWordLength = 128;

int msg_level() { return genomic_options_state().msg; }

// The existence check comes first so that a missing file gets its own message, apart from a file
// that is there but cannot be opened. All binary reading goes through the one unit kGrmUnit, so
// whoever opens it here has to close it before the next open.
void open_or_stop(const std::string& name, rt::OpenForm form, rt::OpenAccess access) {
  open_error_stop(name);
  if (rt::open_unit(kGrmUnit, rt::OpenOptions::old_for_reading(name, form, access)) != 0)
    rt::stop_with_lines({std::string(grm_msg::kCannotOpen) + name});
}

// Ends the run with the place of the bad item, counted from 1, for example " in record 7 of file:
// G.bin".
[[noreturn]] void wrong_format(std::string_view where, int64_t k, const std::string& name) {
  rt::close_unit(kGrmUnit);
  rt::write_fmt(rt::kStdoutUnit, "(a)", grm_msg::kWrongFileFormat);
  rt::write_fmt(rt::kStdoutUnit, "(3a,i0,2a)", " in ", where, " ", k, " of file: ", name);
  rt::fatal_stop();
}

// The elements a triplet reader places into the matrix, with the checks that
// every element lies inside it and, for mirrored files, that all of them lie
// on one side of the diagonal.
class Elements {
 public:
  // place() adds to the elements, so the matrix has to start from zeros. A negative order becomes
  // 0, and every index is then refused. The name is kept by reference and must outlive this
  // object.
  Elements(sparse::densem& m, const std::string& name, int32_t n) : m_(m), name_(name), n_(n) {
    sparse::init_densem(m_, std::max(n_, 0));
  }
  [[noreturn]] void reject(int64_t i, int64_t j) {
    rt::close_unit(kGrmUnit);
    rt::write_list(rt::kStdoutUnit, grm_msg::kIndexOutside, n_, ":", i, j);
    rt::stop_with_list("file:", name_);
  }
  // Takes positions counted from 1 and adds the value, so a pair listed twice ends up as the sum.
  // With one_triangle the first off-diagonal element fixes the side: after (1,2) an element (3,1)
  // stops the run, while (2,2) fits either side.
  void place(int64_t i, int64_t j, double v, bool mirror, bool one_triangle) {
    // Has to come before the casts to 32 bits and before any access to the matrix.
    if (i < 1 || i > n_ || j < 1 || j > n_) reject(i, j);
    if (one_triangle && i != j) {
      const int side = i < j ? 1 : -1;
      if (side_ == 0) side_ = side;
      // finish() overwrites the opposite triangle with the copy, so elements found on both sides
      // would be lost.
      if (side_ != side) {
        rt::close_unit(kGrmUnit);
        rt::stop_with_lines({grm_msg::kMixed});
      }
    }
    m_.at(static_cast<int32_t>(i), static_cast<int32_t>(j)) += v;
    // With every element on one side the mirror is copied once at the end,
    // in blocks, instead of one scattered store per element; the sums are
    // the same, added in the same order.
    if (mirror && !one_triangle && i != j) m_.at(static_cast<int32_t>(j), static_cast<int32_t>(i)) += v;
    // Set anew by each call, so a reader must pass the same two flags for all elements of a file.
    mirror_at_end_ = mirror && one_triangle;
    ++count_;
  }
  // Must be called once after the last element: until then a one-sided matrix has its other
  // triangle empty. The count is printed after the mirroring, and a file without elements stops
  // with the caller's hint on the expected format.
  void finish(std::string_view hint) {
    rt::close_unit(kGrmUnit);
    // side_ is still 0 when the file held diagonal elements alone; there is nothing to copy then.
    if (mirror_at_end_ && side_ != 0) copy_triangle(side_ > 0);
    if (count_ <= std::numeric_limits<int32_t>::max())
      rt::write_list(rt::kStdoutUnit, static_cast<int32_t>(count_), grm_msg::kElementsRead, name_);
    else rt::write_list(rt::kStdoutUnit, count_, grm_msg::kElementsRead, name_);
    if (count_ == 0) rt::stop_with_lines({grm_msg::kNoElements, hint});
  }

 private:
  // Copies the upper triangle onto the lower one (or the reverse).
  void copy_triangle(bool from_upper) {
    // One side of the copy runs along a column while the other jumps a whole column per element.
    // Tiles of 64 by 64 keep the jumping side within a small stretch of memory.
    constexpr int32_t kTile = 64;
    double* a = m_.a.data();
    // The offset is computed in 64 bits: at order 50000 the last column starts at 49999 * 50000,
    // about 2.5e9, which is past the 32-bit range.
    const int64_t ld = m_.a.rows();
    // Visits the tiles on and above the diagonal; for n = 100 these are (0,0), (0,64) and (64,64).
    // The limit i < j inside a tile leaves the diagonal alone and makes each pair come up once.
    for (int32_t jb = 0; jb < n_; jb += kTile)
      for (int32_t ib = 0; ib <= jb; ib += kTile)
        for (int32_t j = jb; j < std::min(jb + kTile, n_); ++j)
          for (int32_t i = ib; i < std::min({ib + kTile, j, n_}); ++i) {
            if (from_upper) a[j + i * ld] = a[i + j * ld];
            else a[i + j * ld] = a[j + i * ld];
          }
  }
  sparse::densem& m_;
  const std::string& name_;
  int32_t n_;
  // True when the other triangle is still to be filled by finish().
  bool mirror_at_end_ = false;
  // 0 until an off-diagonal element is seen, then 1 for the upper triangle or -1 for the lower
  // one.
  int side_ = 0;
  // Wide because a full matrix of order 50000 has 2.5e9 elements.
  int64_t count_ = 0;
};

// Lines of a text matrix file, numbered from 1.
class TextLines {
 public:
  explicit TextLines(const std::string& name) : name_(name) {
    open_error_stop(name);
    if (lines_.open(name) != 0) rt::stop_with_lines({std::string(grm_msg::kCannotOpen) + name});
  }
  // The line reader answers false both at the end of the file and on a read error, and failed()
  // tells them apart. An error is reported for the line that could not be read, one past the last
  // good one, so false from here means a true end of file.
  bool next(std::string_view& line) {
    if (lines_.next(line)) {
      ++number_;
      return true;
    }
    if (lines_.failed()) wrong_format("line", number_ + 1, name_);
    return false;
  }
  // Number of the line last returned by next(), 0 before the first.
  int64_t number() const { return number_; }

 private:
  const std::string& name_;
  rt::LineReader lines_;
  int64_t number_ = 0;
};

// i j value triplets, text or binary, mirrored, on one side of the diagonal.
void read_ijv(Elements& e, const std::string& name, bool binary) {
  if (binary) {
    open_or_stop(name, rt::OpenForm::unformatted, rt::OpenAccess::sequential);
    for (int64_t k = 1;; ++k) {
      int32_t i = 0, j = 0;
      double v = 0.0;
      int64_t bytes = 0;
      const int st = rt::read_record_parts(kGrmUnit, {{&i, 4}, {&j, 4}, {&v, 8}}, &bytes);
      if (st == rt::kIostatEnd) break;
      // A record is two 4-byte indices and an 8-byte value, 16 bytes. Another length points to
      // another format even when the read itself succeeds, so it is refused.
      if (st != 0 || bytes != 16) wrong_format("record", k, name);
      e.place(i, j, v, true, true);
    }
    return;
  }
  TextLines lines(name);
  std::string_view line;
  std::array<std::string_view, 3> w;
  while (lines.next(line)) {
    int32_t i = 0, j = 0;
    double v = 0.0;
    // Tries the short way for simple lines. A line it declines is split into words and parsed
    // again from the start, and that path chooses the message. Words past the third are not
    // refused here, unlike in the identifier files.
    if (!plain_triplet(line, i, j, v)) {
      if (words_of(line, w, true) < 3) {
        rt::write_list(rt::kStdoutUnit, grm_msg::kFewWords, lines.number());
        rt::stop_with_list("file:", name);
      }
      if (!parse_value(w[0], i) || !parse_value(w[1], j) || !parse_value(w[2], v))
        wrong_format("line", lines.number(), name);
    }
    e.place(i, j, v, true, true);
  }
}

// The matrix position of an original identifier: its pedigree code from the
// pedigree's table of identifiers, then the code's genotype_position (the
// fourth column of the pedigree; 0 for an animal without genotypes).
int32_t position_of_id(std::string_view id25, int32_t n, const std::string& name) {
  GenomicPedigree& gp = genomic_pedigree();
  // A table that is not ready cannot be searched, so this is told apart from an identifier that is
  // not found.
  if (gp.origid_db.status < 2) {
    rt::close_unit(kGrmUnit);
    rt::stop_with_lines({grm_msg::kNoOrigIdTable});
  }
  if (!hashing::find_el_char(gp.origid_db, id25)) {
    rt::close_unit(kGrmUnit);
    rt::write_fmt(rt::kStdoutUnit, "(a,1x,a,1x,a)", grm_msg::kOrigIdError, rt::trim_right(id25),
                  grm_msg::kNotFound);
    rt::fatal_stop();
  }
  int32_t code = 0;
  hashing::get_el_int(gp.origid_db, "ren", code);
  // A code outside the pedigree gives -1 instead of an out-of-range lookup. It then fails the
  // range test below, while 0 keeps its own message about missing genotypes.
  const int32_t position = code >= 1 && code <= gp.n() ? gp.genotype_position(code) : -1;
  if (position == 0) {
    rt::close_unit(kGrmUnit);
    rt::write_fmt(rt::kStdoutUnit, "(a,1x,a,1x,a)", grm_msg::kOrigIdError, rt::trim_right(id25),
                  grm_msg::kNoGenotypes);
    rt::fatal_stop();
  }
  if (position < 1 || position > n) {
    rt::close_unit(kGrmUnit);
    rt::write_list(rt::kStdoutUnit, grm_msg::kIndexOutside, n, ":", id25, position);
    rt::stop_with_list("file:", name);
  }
  return position;
}

// Checks run from cheap to costly: the header, then tag and order against the caller's, then the
// bytes left in the file, and after that the matrix is sized and read. A wrong file therefore
// stops the run before the matrix is touched.
void read_dense_full_binary(sparse::densem& m, std::string_view file, int32_t n, std::string_view tag,
                            bool stream) {
  genomic_timer_start("start");
  const std::string name = grm_file_name(file);
  open_or_stop(name, rt::OpenForm::unformatted, stream ? rt::OpenAccess::stream : rt::OpenAccess::sequential);
  DenseBinaryHeader h;
  if (read_dense_header(kGrmUnit, stream, h) != 0) {
    rt::close_unit(kGrmUnit);
    rt::stop_with_lines({grm_msg::kHeaderUnreadable});
  }
  if (msg_level() > 0) print_dense_header_lines(h, h.n, stream ? "stream" : "sequential");
  // The tag in the header has a fixed length, so the caller's is brought to the same length before
  // the two are compared.
  const std::string expected = rt::fixed_length(tag, kDenseTagLength);
  if (h.tag != expected || h.n != n || n < 0) {
    rt::close_unit(kGrmUnit);
    // Size and tag are reported separately, so the output shows which of them is wrong, or both.
    rt::write_fmt(rt::kStdoutUnit, "(a)", grm_msg::kWrongFileOrFormat);
    if (h.n != n || n < 0) rt::write_list(rt::kStdoutUnit, grm_msg::kSizeOfA22, h.n, grm_msg::kCurrentGenotyped, n);
    if (h.tag != expected)
      rt::write_list(rt::kStdoutUnit, grm_msg::kHeaderInFile, h.tag, grm_msg::kExpectedHeader, expected);
    rt::fatal_stop();
  }
  // The file must still hold the matrix (and its two length words) before
  // the matrix is sized.
  const int64_t count = static_cast<int64_t>(n) * n;
  // Positions count from 1, so position - 1 bytes are already used. A file of 1000 bytes at
  // position 201 has 800 left: enough for order 10 as a stream, but 8 short for a framed record
  // with its two length words.
  const int64_t left = rt::unit_file_size(kGrmUnit) - (rt::unit_position(kGrmUnit) - 1);
  if (left < count * 8 + (stream ? 0 : 8)) {
    rt::close_unit(kGrmUnit);
    rt::stop_with_lines({std::string(grm_msg::kMatrixUnreadable) + name});
  }
  // Every element is read below: a matrix that has the order already is
  // not cleared first.
  if (m.n != n || m.a.rows() != n || m.a.cols() != n) sparse::init_densem(m, n);
  // Cleared by hand because init_densem may have been skipped just above.
  m.aux1 = 0;
  m.aux2 = 0;
  if (read_dense_values(kGrmUnit, stream, m.a.data(), count, rt::caller_team()) != 0) {
    rt::close_unit(kGrmUnit);
    // A failed read may have filled part of the matrix, so it is reset before the run stops.
    sparse::reset_densem(m);
    rt::stop_with_lines({std::string(grm_msg::kMatrixUnreadable) + name});
  }
  rt::close_unit(kGrmUnit);
  print_grm_elapsed();
}

}  // namespace

std::string open_error_line(std::string_view file) {
  return std::string(grm_msg::kOpenError) + " \"" + std::string(rt::trim_right(file)) + "\" " +
         std::string(grm_msg::kNotExist);
}

// Some callers pass a name that has been through grm_file_name already, so applying that function
// to its own result must give the same name.
void open_error_stop(std::string_view file) { check_file_or_stop(grm_file_name(file)); }

// Asks the same question as open_error_stop but returns the answer instead of stopping.
bool open_error_passes(std::string_view file) { return file_is_there(grm_file_name(file)); }

// A framed file starts with the length word of its first record, which equals kDenseHeaderBytes
// for a dense header. Any other first word is answered with true, even in a file that is no dense
// matrix at all, so the caller still has to read the header to be sure.
bool is_grm_stream(std::string_view file) {
  const std::string name = grm_file_name(file);
  open_or_stop(name, rt::OpenForm::unformatted, rt::OpenAccess::stream);
  int32_t first = 0;
  const int64_t got = rt::stream_read_some(kGrmUnit, &first, sizeof first);
  rt::close_unit(kGrmUnit);
  // A file of fewer than four bytes cannot be told apart and stops the run.
  if (got != static_cast<int64_t>(sizeof first)) rt::stop_with_lines({std::string(grm_msg::kShortFile) + name});
  const bool answer = first != kDenseHeaderBytes;
  if (msg_level() > 0) rt::write_fmt(rt::kStdoutUnit, "(a,1x,a,1x,l1)", " is_grm_stream file:", name, answer);
  return answer;
}

void read_dense_full_binary_stream(sparse::densem& m, std::string_view file, int32_t n, std::string_view tag) {
  read_dense_full_binary(m, file, n, tag, true);
}

void read_dense_full_binary_seq(sparse::densem& m, std::string_view file, int32_t n, std::string_view tag) {
  read_dense_full_binary(m, file, n, tag, false);
}

void read_ijval_densem(sparse::densem& m, std::string_view file, bool binary) {
  const std::string name = grm_file_name(file);
  // Done before Elements is built, so a missing file stops the run before the matrix is resized.
  open_error_stop(name);
  Elements e(m, name, genomic_genotype_store().n_genotyped);
  read_ijv(e, name, binary);
  e.finish(binary ? grm_msg::kHintBinaryIjv : grm_msg::kHintTextIjv);
}

// Each element carries two positions and the two pedigree codes expected there. The codes are
// compared with GenId, which catches a file made for other animals or another order of them.
// Elements go in exactly as listed, without mirroring.
void READGmA22_DENSEM(sparse::densem& m, std::string_view file, bool binary) {
  const std::string name = grm_file_name(file);
  open_error_stop(name);
  const GenotypeStore& gs = genomic_genotype_store();
  // GenId may be shorter than the number of genotyped animals. The smaller of the two bounds the
  // lookup, while the matrix keeps the full order.
  const int32_t n = std::min<int32_t>(gs.n_genotyped, static_cast<int32_t>(gs.GenId.size()));
  Elements e(m, name, gs.n_genotyped);
  auto place = [&](int32_t r, int32_t c, int32_t li, int32_t lj, double v) {
    // Positions past the pedigree codes the store holds are refused like
    // positions past the order.
    if (r < 1 || r > n || c < 1 || c > n) e.reject(r, c);
    const int32_t gr = gs.GenId[static_cast<size_t>(r - 1)];
    const int32_t gc = gs.GenId[static_cast<size_t>(c - 1)];
    // If position 3 has code 57 in GenId, an element with r = 3 must come with li = 57.
    if (gr != li || gc != lj) {
      rt::close_unit(kGrmUnit);
      rt::write_fmt(rt::kStdoutUnit, "(2a,1x,4(i0,1x),a)", grm_msg::kGenIdMismatch, name, r, gr, c, gc,
                    grm_msg::kOtherFormat);
      rt::fatal_stop();
    }
    e.place(r, c, v, false, false);
  };
  if (binary) {
    open_or_stop(name, rt::OpenForm::unformatted, rt::OpenAccess::sequential);
    for (int64_t k = 1;; ++k) {
      int32_t r = 0, c = 0, li = 0, lj = 0;
      double v = 0.0;
      int64_t bytes = 0;
      const int st = rt::read_record_parts(kGrmUnit, {{&r, 4}, {&c, 4}, {&li, 4}, {&lj, 4}, {&v, 8}}, &bytes);
      if (st == rt::kIostatEnd) break;
      // Four 4-byte integers and an 8-byte value make 24 bytes; a 16-byte triplet record is
      // refused here.
      if (st != 0 || bytes != 24) wrong_format("record", k, name);
      place(r, c, li, lj, v);
    }
  } else {
    TextLines lines(name);
    std::string_view line;
    std::array<std::string_view, 5> w;
    while (lines.next(line)) {
      if (words_of(line, w, true) < 5) {
        rt::write_list(rt::kStdoutUnit, grm_msg::kFewWords, lines.number());
        rt::stop_with_list("file:", name);
      }
      int32_t r = 0, c = 0, li = 0, lj = 0;
      double v = 0.0;
      if (!parse_value(w[0], r) || !parse_value(w[1], c) || !parse_value(w[2], li) || !parse_value(w[3], lj) ||
          !parse_value(w[4], v))
        wrong_format("line", lines.number(), name);
      place(r, c, li, lj, v);
    }
  }
  e.finish(binary ? grm_msg::kHintBinaryIjlilj : grm_msg::kHintTextIjlilj);
}

// Without origID the file holds plain matrix positions and is read like any i j value file. With
// it, both identifiers are turned into positions through the pedigree before the element is
// placed.
void read_ijval_origid(sparse::densem& m, std::string_view file, bool binary, bool origID) {
  const std::string name = grm_file_name(file);
  open_error_stop(name);
  const int32_t n = genomic_genotype_store().n_genotyped;
  Elements e(m, name, n);
  if (!origID) {
    read_ijv(e, name, binary);
  } else if (binary) {
    open_or_stop(name, rt::OpenForm::unformatted, rt::OpenAccess::sequential);
    // One buffer takes both identifiers, which stand side by side at fixed width; the first half
    // is the row's and the second the column's.
    std::string ids(2 * kOrigIdLength, ' ');
    for (int64_t k = 1;; ++k) {
      double v = 0.0;
      int64_t bytes = 0;
      const int st = rt::read_record_parts(kGrmUnit, {{ids.data(), ids.size()}, {&v, 8}}, &bytes);
      if (st == rt::kIostatEnd) break;
      if (st != 0 || bytes != static_cast<int64_t>(2 * kOrigIdLength + 8)) wrong_format("record", k, name);
      const int32_t i = position_of_id(std::string_view(ids).substr(0, kOrigIdLength), n, name);
      const int32_t j = position_of_id(std::string_view(ids).substr(kOrigIdLength), n, name);
      // Which side of the diagonal an element falls on depends on the positions behind the
      // identifiers, so one file can mix both sides. The mirror is therefore stored per element
      // and not copied at the end.
      e.place(i, j, v, true, false);
    }
  } else {
    TextLines lines(name);
    std::string_view line;
    std::array<std::string_view, 3> w;
    while (lines.next(line)) {
      const size_t count = words_of(line, w, false);
      // Exactly three words are needed: a fourth means that an identifier contains a blank, and
      // the words could no longer be assigned.
      if (count != 3) {
        rt::write_list(rt::kStdoutUnit, count < 3 ? grm_msg::kFewWords : grm_msg::kSplitId, lines.number());
        rt::stop_with_list("file:", name);
      }
      double v = 0.0;
      if (!parse_value(w[2], v)) wrong_format("line", lines.number(), name);
      const int32_t i = position_of_id(w[0].substr(0, kOrigIdLength), n, name);
      const int32_t j = position_of_id(w[1].substr(0, kOrigIdLength), n, name);
      e.place(i, j, v, true, false);
    }
  }
  e.finish(binary ? grm_msg::kHintBinaryIjv : grm_msg::kHintTextIjv);
}

// Differs from the text branch of read_ijval_origid in two ways: elements are placed as listed
// without mirroring, and long lines and value words are cut.
void read_ijval_origid_text(sparse::densem& m, std::string_view file) {
  const std::string name = grm_file_name(file);
  open_error_stop(name);
  const int32_t n = genomic_genotype_store().n_genotyped;
  Elements e(m, name, n);
  TextLines lines(name);
  std::string_view line;
  std::array<std::string_view, 3> w;
  while (lines.next(line)) {
    // Cut before the words are split, so whatever stands past the limit does not count as a word.
    line = line.substr(0, kOrigIdLineLength);
    const size_t count = words_of(line, w, false);
    if (count != 3) {
      rt::write_list(rt::kStdoutUnit, count < 3 ? grm_msg::kFewWords : grm_msg::kSplitId, lines.number());
      rt::stop_with_list("file:", name);
    }
    double v = 0.0;
    if (!parse_value(w[2].substr(0, kOrigIdWordLength), v)) wrong_format("line", lines.number(), name);
    const int32_t i = position_of_id(w[0].substr(0, kOrigIdLength), n, name);
    const int32_t j = position_of_id(w[1].substr(0, kOrigIdLength), n, name);
    e.place(i, j, v, false, false);
  }
  e.finish(genomic_options_state().lbin ? grm_msg::kHintBinaryIjv : grm_msg::kHintTextIjv);
}

// Picks the reader in two steps. A probe of a binary file first finds out whether it has a dense
// header and how it is framed; the settings then decide among the remaining formats. The order n
// is used by the dense readers, while the others take theirs from the genotype store.
void read_matrix_densem(sparse::densem& m, const matrix_info& record, int32_t n) {
  const GenomicOptions& o = genomic_options_state();
  if (o.msg > 0) {
    rt::write_list(rt::kStdoutUnit, "ldense_bin", o.ldense_bin);
    rt::write_list(rt::kStdoutUnit, "lnewfmt", o.lnewfmt);
    rt::write_list(rt::kStdoutUnit, "lbin", o.lbin);
    rt::write_list(rt::kStdoutUnit, "lorigID", o.lorigID);
    rt::write_list(rt::kStdoutUnit, "lorigid_db", o.lorigid_db);
    rt::write_list(rt::kStdoutUnit, "lsave_stream", o.lsave_stream);
  }
  // What the probe learns of this file only; nothing carries over from an
  // earlier call.
  bool header_found = false;
  bool stream = false;
  if (o.lbin && !o.lorigid_db) {
    const std::string name = grm_file_name(record.name);
    open_error_stop(name);
    if (o.ldense_bin) {
      stream = is_grm_stream(name);
      open_or_stop(name, rt::OpenForm::unformatted, stream ? rt::OpenAccess::stream : rt::OpenAccess::sequential);
      DenseBinaryHeader h;
      const int st = read_dense_header(kGrmUnit, stream, h);
      // The probe has to give the unit back, because the chosen reader opens the file again from
      // the start.
      rt::close_unit(kGrmUnit);
      if (st == 0) {
        header_found = true;
        if (o.msg > 0) rt::write_fmt(rt::kStdoutUnit, "(a)", stream ? "new format stream" : "new format");
      } else if (h.tag == rt::fixed_length(record.tag, kDenseTagLength)) {
        rt::stop_with_lines({grm_msg::kRecreate});
      }
    } else {
      // This probe just shows the first triplet when messages are on. Its result does not affect
      // the choice below.
      open_or_stop(name, rt::OpenForm::unformatted, rt::OpenAccess::sequential);
      int32_t i = 0, j = 0;
      double v = 0.0;
      const int st = rt::read_record_parts(kGrmUnit, {{&i, 4}, {&j, 4}, {&v, 8}});
      rt::close_unit(kGrmUnit);
      if (st == 0 && o.msg > 0) rt::write_list(rt::kStdoutUnit, "old format", i, j, v);
    }
  }
  // Comes first because this setting reads origfile, not the probed name; the probe was skipped
  // for it.
  if (o.lorigid_db) {
    if (o.lbin) read_ijval_origid(m, record.origfile, o.lbin, o.lorigID);
    else read_ijval_origid_text(m, record.origfile);
  } else if (header_found) {
    if (stream) read_dense_full_binary_stream(m, record.name, n, record.tag);
    else read_dense_full_binary_seq(m, record.name, n, record.tag);
  } else if (o.lnewfmt) {
    read_ijval_densem(m, record.name, o.lbin);
  } else {
    READGmA22_DENSEM(m, record.name, o.lbin);
  }
}

// Stops the timer that read_dense_full_binary started, so a start must come before each call.
void print_grm_elapsed() {
  double seconds = 0.0;
  genomic_timer_stop("stop", &seconds);
  rt::write_fmt(rt::kStdoutUnit, "(a,f8.1)", grm_msg::kElapsed, seconds);
}

}  // namespace orvex::genomic
