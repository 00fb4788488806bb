// Clean marker writers: one pass over the genotyped animals in marker-file
// order, kept animals to the clean marker file, removed ones to the list.
// Lines are assembled in one reused buffer and handed to the buffered unit
// layer (or the gzip layer) whole, so the file is written at disk speed.
#include "qc/qc_clean_markers.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <filesystem>
#include <span>
#include <utility>

#include "genotypes/gzip_layer.h"
#include "genotypes/marker_file_lines.h"
#include "genotypes/marker_file_readers.h"
#include "qc/qc_marker_read.h"
#include "qc/qc_marker_text.h"
#include "qc/qc_messages.h"
#include "qc/qc_stat_labels.h"
#include "runtime/clock.h"
#include "runtime/format.h"
#include "runtime/text.h"
#include "runtime/units.h"
#include "runtime/whole_file.h"

namespace orvex::qc {

namespace rt = orvex::runtime;
namespace gt = orvex::genotypes;

namespace {

// Writes the clean marker file and the list of removed animals in a single pass over animals 1 to
// nanimal. write_clean_markers drives it: LineBuilder turns the marker removal vector into kept
// columns and appends their genotypes, and CleanSink takes the finished lines. When the marker
// store in memory is not filled, MarkerRereader supplies each animal from the marker file instead,
// and its lines must then be taken strictly in file order. Both outputs are finished by a commit
// after the loop, the list before the marker file. In both removal vectors -1 means removed.
std::string int_field(int64_t v, size_t width) {
  std::string s = qc_i0(v);
  if (s.size() < width) s.insert(0, width - s.size(), ' ');
  return s;
}

// The character an I1 edit descriptor gives a genotype code.
char digit_of(int64_t c) { return (c >= 0 && c <= 9) ? static_cast<char>('0' + c) : '*'; }

// Four genotype characters for every byte of a packed column (the first
// genotype in the lowest two bits): 00 missing '5', 01 '2', 10 '0', 11 '1'.
const std::array<std::array<char, 4>, 256>& packed_byte_table() {
  // Built once, on the first call. Byte 0xE4 is 11 10 01 00 in bits; read from the lowest pair up
  // it gives the characters "5201".
  static const auto table = [] {
    std::array<std::array<char, 4>, 256> t{};
    constexpr char code_char[4] = {'5', '2', '0', '1'};
    for (int b = 0; b < 256; ++b) {
      for (int k = 0; k < 4; ++k) t[static_cast<size_t>(b)][static_cast<size_t>(k)] = code_char[(b >> (2 * k)) & 3];
    }
    return t;
  }();
  return table;
}

// Where the lines go: a plain unit or a gzip handle, both under a temporary
// name until commit().
class CleanSink {
 public:
  CleanSink(bool gzip, char level) : gzip_(gzip), level_(level) {}
  // A return without commit() ends here, which closes the gzip handle and abandons the file.
  ~CleanSink() { abandon(); }
  CleanSink(const CleanSink&) = delete;
  CleanSink& operator=(const CleanSink&) = delete;

  int open(std::string_view final_name) {
    if (!gzip_) return file_.open(final_name);
    // The gzip layer opens the file itself, so file_ supplies only the temporary name and keeps
    // the error state.
    file_.reserve(final_name);
    std::string mode = "w";
    // Only a digit is added to the mode: level '6' gives "w6", while a blank gives "w" and so the
    // default compression.
    if (level_ >= '0' && level_ <= '9') mode += level_;
    const int st = gt::gz_open(handle_, file_.temp_name(), gt::kGzipDefaultBufferSize, std::string_view(mode));
    if (st != 0 || handle_ == 0) {
      handle_ = 0;
      file_.abandon();
      reason_ = "the compressed file cannot be created";
      // A zero status with a zero handle is still a failure; -3 keeps the caller from taking it
      // for success.
      return st != 0 ? st : -3;
    }
    return 0;
  }
  // `line` without its line end.
  void write(std::string& line) {
    if (!gzip_) {
      file_.note(rt::write_line(file_.unit(), line));
      return;
    }
    line.push_back('\n');
    const auto n = static_cast<int64_t>(line.size());
    // After the first error no further line is compressed. Errors are noted in file_ rather than
    // returned, so the loop over the animals does not test each write.
    if (file_.error() == 0 && gt::gz_write_stub(handle_, line.data(), n) != n) file_.note(-1);
    // Takes the line end off again, so the caller gets its buffer back as it was, whichever kind
    // of file is written.
    line.pop_back();
  }
  int commit() {
    if (gzip_) {
      // Closing comes before file_.commit() because it flushes the remaining compressed data and
      // writes the gzip trailer. The handle is then zeroed so that the destructor does not close
      // it twice.
      if (handle_ != 0 && gt::gz_close(handle_) != 0) file_.note(-1);
      handle_ = 0;
    }
    return file_.commit();
  }
  void abandon() {
    if (handle_ != 0) gt::gz_close(handle_);
    handle_ = 0;
    file_.abandon();
  }
  std::string reason() const { return reason_.empty() ? file_.reason() : reason_; }

 private:
  bool gzip_;
  char level_;
  rt::WholeFile file_;
  int64_t handle_ = 0;
  std::string reason_;
};

// Progress records of a long plain-text write, on standard output only.
class WriteProgress {
 public:
  WriteProgress() : mark_(rt::cpu_time()) {}
  void tick(int64_t written) {
    const double now = rt::cpu_time();
    // At most one record for each 60 seconds of rt::cpu_time(). The measured spans add up in
    // total_, so two ticks 61 seconds apart report 1 and then 2 minutes.
    if (now - mark_ <= 60.0) return;
    total_ += now - mark_;
    mark_ = now;
    rt::write_line(rt::kStdoutUnit, "   elapsed " + qc_i0(static_cast<int64_t>(total_ / 60.0)) + " min. " +
                                        qc_i0(written) + " written");
  }

 private:
  double mark_;
  double total_ = 0.0;
};

// Builds the clean lines of the animals.
class LineBuilder {
 public:
  LineBuilder(const QC_PARAMETERS& p, const std::vector<int32_t>& marker_removed)
      : p_(p), nmarker_(std::max<int64_t>(p.nmarker, 0)) {
    for (int64_t j = 0; j < nmarker_; ++j) {
      // Markers past the end of a short removal vector are kept; an empty vector keeps them all.
      if (j < static_cast<int64_t>(marker_removed.size()) && marker_removed[static_cast<size_t>(j)] == -1) continue;
      kept_.push_back(j);
    }
    all_kept_ = static_cast<int64_t>(kept_.size()) == nmarker_;
    // Kept markers as runs of neighbours, copied a run at a time.
    for (size_t t = 0; t < kept_.size(); ++t) {
      // A marker directly after the last run lengthens it, otherwise a new run starts: kept
      // markers 0, 1, 2, 5, 6 become the runs (0,3) and (5,2).
      if (!runs_.empty() && runs_.back().first + runs_.back().second == kept_[t]) {
        ++runs_.back().second;
      } else {
        runs_.push_back({kept_[t], 1});
      }
    }
    // The format is set only for real genotypes, and append_real dereferences it without a test,
    // so that path must not be used for integer codes. Width 6 and precision 3 give "(F6.3)".
    if (p.real_genotypes) {
      real_format_ = &rt::cached_format("(F" + qc_i0(p.genotype_width) + "." + qc_i0(p.genotype_precision) + ")");
    }
    codes_.resize(static_cast<size_t>(nmarker_));
  }
  int64_t kept() const { return static_cast<int64_t>(kept_.size()); }
  const std::vector<int64_t>& kept_list() const { return kept_; }

  // Appends the kept genotypes of animal i (1-based) from the marker store.
  void append_from_store(std::string& line, int64_t i) {
    const std::string storage(rt::trim(p_.marker_storage));
    const int64_t na = std::max<int64_t>(p_.nanimal, 0);
    if (storage == "real64") {
      // In this store the animals vary fastest, so the next marker of an animal lies na values
      // further. With 100 animals, marker index 2 of animal 3 is at 2 + 2 * 100 = 202.
      const double* row = p_.genotypes_real64.data() + (i - 1);
      if (p_.real_genotypes) {
        for (int64_t j : kept_) append_real(line, row[j * na]);
      } else {
        for (int64_t j : kept_) line.push_back(digit_of(static_cast<int64_t>(row[j * na])));
      }
    } else if (storage == "int8") {
      // Here the markers vary fastest: each animal is one block of nmarker_ codes, the opposite of
      // the real store.
      const int8_t* col = p_.genotypes_int8.data() + (i - 1) * nmarker_;
      const size_t start = line.size();
      line.resize(start + kept_.size());
      char* out = line.data() + start;
      for (size_t t = 0; t < kept_.size(); ++t) out[t] = digit_of(col[kept_[t]]);
    } else {
      const int64_t nword = std::max<int64_t>(p_.nword, 0);
      const auto* bytes = reinterpret_cast<const uint8_t*>(p_.genotypes_pack32.data() + (i - 1) * nword);
      const auto& table = packed_byte_table();
      // With no marker removed the bytes are decoded straight into the line, without the detour
      // through codes_ and gather().
      if (all_kept_) {
        const size_t start = line.size();
        // Room for whole words is needed because each byte writes four characters, even past the
        // last marker. 20 markers in 2 words decode to 32 characters, and the last 12 are cut off
        // below.
        line.resize(start + static_cast<size_t>(nword) * 16);
        char* out = line.data() + start;
        // Words are little-endian in memory: byte b holds genotypes 4b+1..4b+4.
        for (int64_t b = 0; b < nword * 4; ++b) std::memcpy(out + 4 * b, table[bytes[b]].data(), 4);
        line.resize(start + static_cast<size_t>(nmarker_));
      } else {
        // Whole bytes, four genotypes at a time; slots past the last marker
        // land in the spare end of the buffer and are never gathered.
        if (codes_.size() < static_cast<size_t>(nword) * 16) codes_.resize(static_cast<size_t>(nword) * 16);
        char* g = codes_.data();
        for (int64_t b = 0; b < nword * 4; ++b) std::memcpy(g + 4 * b, table[bytes[b]].data(), 4);
        gather(line, g);
      }
    }
  }
  // Kept genotype characters of a re-read line (integer codes as read).
  void append_chars(std::string& line, const char* genotypes) { gather(line, genotypes); }
  // Codes come one per marker for the full row; the kept list picks from them, and a code outside
  // 0 to 9 is written as '*'.
  void append_codes(std::string& line, const int8_t* codes) {
    for (int64_t j : kept_) line.push_back(digit_of(codes[j]));
  }
  void append_reals(std::string& line, const double* values) {
    for (int64_t j : kept_) append_real(line, values[j]);
  }

 private:
  // The kept characters of a full row, written in place.
  void gather(std::string& line, const char* row) const {
    const size_t start = line.size();
    // The run lengths add up to kept_.size(), so the copies below fill the new space exactly. The
    // row must reach at least to the last kept marker.
    line.resize(start + kept_.size());
    char* out = line.data() + start;
    for (const auto& [first, length] : runs_) {
      std::memcpy(out, row + first, static_cast<size_t>(length));
      out += length;
    }
  }
  void append_real(std::string& line, double v) {
    item_[0] = rt::out_item(v);
    rt::format_append(line, *real_format_, std::span<const rt::OutItem>(item_.data(), 1));
  }

  const QC_PARAMETERS& p_;
  int64_t nmarker_;
  std::vector<int64_t> kept_;
  std::vector<std::pair<int64_t, int64_t>> runs_;  // first marker (0-based) and length
  bool all_kept_ = false;
  const rt::Format* real_format_ = nullptr;
  std::array<rt::OutItem, 1> item_{};
  std::vector<char> codes_;
};

// Reads the marker file again, line by line, for a status-file run.
class MarkerRereader {
 public:
  MarkerRereader(const QC_PARAMETERS& p, bool gzip)
      : p_(p), gzip_(gzip), keeps_codes_(rt::trim(p.marker_storage) == "int8") {}
  ~MarkerRereader() { close(); }
  MarkerRereader(const MarkerRereader&) = delete;
  MarkerRereader& operator=(const MarkerRereader&) = delete;

  bool open(std::string& detail) {
    const std::string file(rt::trim(p_.snpfile));
    if (gzip_) {
      if (gt::gz_open(handle_, file, gt::kGzipDefaultBufferSize) != 0 || handle_ == 0) {
        handle_ = 0;
        detail = "   [Error]   The marker file " + rt::quoted_trimmed(file) + " cannot be opened again.";
        return false;
      }
      gt::gz_skip_lines(handle_, std::max(p_.snpfile_header, 0));
      return true;
    }
    const rt::OpenOptions o = rt::OpenOptions::old_for_reading(file);
    // On failure unit_ is set back to -1, the value by which close() knows that there is no unit
    // to close.
    if (rt::open_first_free_unit(o, unit_) != 0) {
      unit_ = -1;
      detail = "   [Error]   The marker file " + rt::quoted_trimmed(file) + " cannot be opened again.";
      return false;
    }
    std::string skip;
    // The header lines are consumed here so that the first next() reads the line of animal 1.
    for (int32_t h = 0; h < p_.snpfile_header; ++h) {
      if (rt::read_line(unit_, skip) != rt::kIostatOk) {
        detail = "   [Error]   The marker file " + rt::quoted_trimmed(file) + " ends in its header lines.";
        return false;
      }
    }
    return true;
  }
  void close() {
    if (unit_ >= 0) rt::close_unit(unit_);
    unit_ = -1;
    if (handle_ != 0) gt::gz_close(handle_);
    handle_ = 0;
  }
  // Reads animal line `animal`: the leading field and the genotypes (as
  // characters for integer codes in a plain file, codes from a gzip file,
  // or reals). False with `detail` when the line no longer has the layout
  // measured at the start of the run.
  bool next(int64_t animal, std::string& leading, std::string& detail) {
    const int32_t lc = std::max(p_.leading_columns, 0);
    const int64_t nm = std::max<int64_t>(p_.nmarker, 0);
    const std::string where =
        " of animal " + qc_i0(animal) + " in the marker file " + rt::quoted_trimmed(p_.snpfile);
    if (gzip_) {
      int status = 0;
      if (p_.real_genotypes) {
        reals_.resize(static_cast<size_t>(nm));
        gt::gz_read_real_genotype_record(handle_, lc, p_.genotype_width, p_.genotype_precision,
                                         static_cast<int32_t>(nm), leading, lc, reals_, status);
      } else {
        codes_.resize(static_cast<size_t>(nm));
        gt::gz_read_genotype_record(handle_, lc, static_cast<int32_t>(nm), leading, lc, codes_, status);
      }
      if (status != 0) {
        detail = "   [Error]   The line" + where + " is missing or does not match its layout.";
        return false;
      }
      // The gzip reader delivers raw codes. Unless the one-byte store is in use, codes above 2
      // become 5, which matches the missing character of the packed store.
      if (!p_.real_genotypes && !keeps_codes_) {
        for (auto& code : codes_) code = code > 2 ? 5 : code;
      }
      leading.resize(static_cast<size_t>(lc));
      return identifier_printable(leading, where, detail);
    }
    if (rt::read_line(unit_, line_) != rt::kIostatOk) {
      detail = "   [Error]   The line" + where + " cannot be read.";
      return false;
    }
    // A real genotype takes genotype_width characters, an integer code one: 1000 markers of width
    // 5 need 5000 characters after the leading columns.
    const int64_t field = p_.real_genotypes ? nm * std::max(p_.genotype_width, 0) : nm;
    // The pointer reads below have no bounds test of their own and rely on this one. Longer lines
    // pass, and what follows the genotypes is ignored.
    if (static_cast<int64_t>(line_.size()) < lc + field) {
      detail = "   [Error]   The line" + where + " is shorter than the marker layout.";
      return false;
    }
    leading.assign(line_, 0, static_cast<size_t>(lc));
    if (!identifier_printable(leading, where, detail)) return false;
    const char* g = line_.data() + lc;
    if (!p_.real_genotypes) {
      char* c = line_.data() + lc;
      for (int64_t j = 0; j < nm; ++j) {
        if (c[j] < '0' || c[j] > '9') {
          detail = "   [Error]   The line" + where + " has a character that is no genotype code.";
          return false;
        }
        // Codes other than 0, 1 and 2 are missing in the packed and real
        // stores; the re-read gives what the store would have given.
        if (!keeps_codes_ && c[j] > '2') c[j] = '5';
      }
      // chars_ points into line_, so it holds only until the next read; append() has to run before
      // the following next().
      chars_ = g;
      return true;
    }
    reals_.resize(static_cast<size_t>(nm));
    const int32_t w = p_.genotype_width;
    const gt::RealFieldScale scale(w, p_.genotype_precision);
    const std::string format = "(F" + qc_i0(w) + "." + qc_i0(p_.genotype_precision) + ")";
    for (int64_t j = 0; j < nm; ++j) {
      const char* f = g + j * w;
      // Fields the scale can handle are converted directly. The others go through the slower
      // formatted read, and only its failure rejects the line.
      if (scale.usable() && gt::real_field_valid(f, scale)) {
        reals_[static_cast<size_t>(j)] = gt::real_field_value(f, scale);
      } else if (rt::read_fmt(std::string_view(f, static_cast<size_t>(w)), format,
                              reals_[static_cast<size_t>(j)]) != rt::kIostatOk) {
        detail = "   [Error]   The line" + where + " has a genotype that is not a real number.";
        return false;
      }
    }
    return true;
  }
  // The read step is skipped in a status-file run, so the identifiers are
  // first read here: a control byte (a NUL, say) would be copied into the
  // clean file and the list of removed animals.
  static bool identifier_printable(std::string_view leading, const std::string& where, std::string& detail) {
    if (!qc_has_control_byte(leading)) return true;
    detail = "   [Error]   The identifier" + where + " holds a control character.";
    return false;
  }
  // Takes the buffer that the last successful next() filled. The tests must follow the same choice
  // as next(), or an old or empty buffer would be appended.
  void append(LineBuilder& b, std::string& line) const {
    if (p_.real_genotypes) {
      b.append_reals(line, reals_.data());
    } else if (gzip_) {
      b.append_codes(line, codes_.data());
    } else {
      b.append_chars(line, chars_);
    }
  }

 private:
  const QC_PARAMETERS& p_;
  bool gzip_;
  bool keeps_codes_;  // the one-byte store keeps codes 3 and 4
  // -1 means no open unit and a handle_ of 0 no open gzip file; close() resets both, so it can be
  // called again from the destructor.
  int32_t unit_ = -1;
  int64_t handle_ = 0;
  std::string line_;
  const char* chars_ = nullptr;
  std::vector<int8_t> codes_;
  std::vector<double> reals_;
};

// Returns 0, or the code of the step that failed with the reason in detail. written counts the
// animals sent to the clean file, not the removed ones.
int32_t write_clean_markers(const QC_PARAMETERS& p, const std::vector<int32_t>& marker_removed,
                            const std::vector<int32_t>& animal_removed, int32_t screen, int32_t unit, bool gzip,
                            char level, int64_t& written, std::string& detail) {
  written = 0;
  detail.clear();
  LineBuilder builder(p, marker_removed);
  // Identifier width in both outputs: four characters for each unit of keylen, so a keylen of 5
  // gives 20. Without a key length id_width is used, but at least 1.
  const int32_t k = p.id_table.keylen > 0 ? 4 * p.id_table.keylen : std::max(p.id_width, 1);
  CleanSink clean(gzip, level);
  if (clean.open(rt::trim(p.clean_snpfile)) != 0) {
    detail = "   [Error]   " + rt::quoted_trimmed(p.clean_snpfile) + ": " + clean.reason();
    return kCleanMarkerOpen;
  }
  qc_message("   Clean markers will be saved in the file " + rt::quoted_trimmed(p.clean_snpfile) + ".", screen,
             unit);
  rt::WholeFile list;
  if (list.open(rt::trim(p.animals_removed_file)) != 0) {
    // The marker file is already open under its temporary name and is given up, since it is not to
    // appear without its list.
    clean.abandon();
    detail = "   [Error]   " + rt::quoted_trimmed(p.animals_removed_file) + ": " + list.reason();
    return kCleanAnimalList;
  }
  if (!gzip) {
    qc_message("   Saved as plain text", screen, unit);
  } else if (level >= '0' && level <= '9') {
    qc_message("   Saved as gzip; comp. level  = " + std::string(1, level), screen, unit);
  } else {
    qc_message("   Saved as gzip; comp. level  = default", screen, unit);
  }
  qc_message(
      "   A list of removed animals will be saved in the file " + rt::quoted_trimmed(p.animals_removed_file) + ".",
      screen, unit);
  const int64_t na = std::max<int64_t>(p.nanimal, 0);
  // The genotypes are in memory when they were read in this run; a store
  // smaller than its layout (never filled) is passed over for the file.
  const std::string storage(rt::trim(p.marker_storage));
  const int64_t nm = std::max<int64_t>(p.nmarker, 0);
  const size_t store_size = storage == "real64" ? p.genotypes_real64.size()
                            : storage == "int8" ? p.genotypes_int8.size()
                                                : p.genotypes_pack32.size();
  const int64_t needed = storage == "real64" || storage == "int8" ? na * nm : na * std::max<int64_t>(p.nword, 0);
  // The store is used only if the identifiers are present too and the sizes fit. For the packed
  // store nword must also cover all markers at 16 to a word: 1000 markers need (1000 + 15) / 16 =
  // 63 words. This is what lets the decoder cut its output to nmarker_.
  const bool in_memory = !p.id_row.empty() && static_cast<int64_t>(store_size) >= needed &&
                         (storage == "real64" || storage == "int8" || p.nword >= (nm + 15) / 16);
  // The one gzip flag describes both sides: a compressed clean file is made from a marker file
  // that is re-read as gzip, a plain one from plain text.
  MarkerRereader reread(p, gzip);
  if (!in_memory && !reread.open(detail)) return kCleanMarkerReread;
  WriteProgress progress;
  std::string line;
  std::string id;
  std::string leading;
  // One line is the identifier, a blank and the kept genotypes: a width of 20 and 50000
  // one-character codes take 50021 characters. Reserving once spares repeated growth, as the
  // buffer is reused for each animal.
  line.reserve(static_cast<size_t>(k + 1 + builder.kept() * std::max(p.real_genotypes ? p.genotype_width : 1, 1)));
  for (int64_t i = 1; i <= na; ++i) {
    if (in_memory) {
      id = qc_animal_id_text(static_cast<int32_t>(i), p);
      id = rt::fixed_length(id, static_cast<size_t>(k));
    } else {
      // The line is read before the removal test, for removed animals too. Skipping the read would
      // give the next animal this one's genotypes.
      if (!reread.next(i, leading, detail)) return kCleanMarkerReread;
      id = qc_leading_field_id(leading, k);
    }
    // Animals past the end of the removal vector are kept, the same rule as for markers.
    const bool removed =
        i <= static_cast<int64_t>(animal_removed.size()) && animal_removed[static_cast<size_t>(i - 1)] == -1;
    if (removed) {
      list.note(qc_write_removed_animal(p, list.unit(), static_cast<int32_t>(i), id, k));
    } else {
      ++written;
      line.assign(id);
      line.push_back(' ');
      if (in_memory) {
        builder.append_from_store(line, i);
      } else {
        reread.append(builder, line);
      }
      clean.write(line);
    }
    if (!gzip) progress.tick(written);
  }
  reread.close();
  // The list is committed first: if that fails, the marker file can still be abandoned.
  if (list.commit() != 0) {
    clean.abandon();
    detail = "   [Error]   " + rt::quoted_trimmed(p.animals_removed_file) + " is not written: " + list.reason();
    return kCleanAnimalList;
  }
  if (clean.commit() != 0) {
    detail = "   [Error]   " + rt::quoted_trimmed(p.clean_snpfile) + " is not written: " + clean.reason();
    return kCleanMarkerOpen;
  }
  qc_message("   number of qualified animals = " + qc_i0(written), screen, unit);
  return 0;
}

}  // namespace

// Builds one line of the list: animal number and cross-reference code right-aligned in 10 columns
// each, then the identifier and the flag label. Code and flag fall back to 0 when the animal is
// outside their vectors, and the code also without a cross-reference file. A number longer than 10
// digits widens its field instead of being cut.
std::string qc_removed_animal_line(const QC_PARAMETERS& p, int32_t animal, std::string_view id, int32_t length) {
  int64_t code = 0;
  if (p.lxrefid && animal >= 1 && static_cast<size_t>(animal) <= p.xref_code.size()) {
    code = p.xref_code[static_cast<size_t>(animal - 1)];
  }
  int32_t flag = 0;
  if (animal >= 1 && static_cast<size_t>(animal) <= p.animal_flag.size()) {
    flag = p.animal_flag[static_cast<size_t>(animal - 1)];
  }
  return "Animal removed" + int_field(animal, 10) + int_field(code, 10) + " " +
         rt::fixed_length(id, static_cast<size_t>(std::max(length, 0))) + " " +
         std::string(qc_animal_flag_label(flag));
}

// Returns the write status unchanged, so that the caller can note it on the list file.
int qc_write_removed_animal(const QC_PARAMETERS& p, int32_t unit, int32_t animal, std::string_view id,
                            int32_t length) {
  return rt::write_line(unit, qc_removed_animal_line(p, animal, id, length));
}

// Takes the first word of the leading columns and brings it to k characters, so identifiers from a
// re-read line up like those from memory. A blank field gives an empty word and thus no failure; a
// negative k counts as 0.
std::string qc_leading_field_id(std::string_view leading, int32_t k) {
  const auto words = rt::split_words(leading, true, false);
  const std::string_view first = words.empty() ? std::string_view() : words.front();
  return rt::fixed_length(first, static_cast<size_t>(std::max(k, 0)));
}

int32_t qc_write_clean_markers_text(const QC_PARAMETERS& p, const std::vector<int32_t>& marker_removed,
                                    const std::vector<int32_t>& animal_removed, int32_t screen, int32_t unit,
                                    int64_t& written, std::string& detail) {
  // The blank level is a filler: a plain file has no compression mode, and the level message is
  // printed only for gzip.
  return write_clean_markers(p, marker_removed, animal_removed, screen, unit, false, ' ', written, detail);
}

int32_t qc_write_clean_markers_gzip(const QC_PARAMETERS& p, const std::vector<int32_t>& marker_removed,
                                    const std::vector<int32_t>& animal_removed, int32_t screen, int32_t unit,
                                    char level, int64_t& written, std::string& detail) {
  // A level from '0' to '9' is passed on to the gzip layer; any other character selects the
  // default level.
  return write_clean_markers(p, marker_removed, animal_removed, screen, unit, true, level, written, detail);
}

}  // namespace orvex::qc
