// Writers and tag loaders of the A22icomponents file. Binary records are the
// run-time layer's framed records; text uses fixed fields (A6, I10, F20.12)
// and is read list-directed. Every count a loader reads is checked before it
// sizes an array, and every record against the count it must hold.
#include "genomic/a22i_file.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <type_traits>

#include "genomic/genotype_store.h"
#include "runtime/stop.h"
#include "runtime/text.h"
#include "runtime/units.h"
#include "runtime/whole_file.h"

namespace orvex::genomic {

namespace {

constexpr std::string_view kMagicV1 = "A22ISP";
constexpr std::string_view kMagicV2 = "A22IS2";
constexpr std::string_view kMagicOld = "Sparse";

// ---- writing ----

class Writer {
 public:
  Writer(int unit, bool binary) : unit_(unit), binary_(binary) {}

  void word(std::string_view w) {
    std::string s(w);
    s.resize(6, ' ');
    if (binary_) note(runtime::RecordWriter().add_bytes(s.data(), 6).write(unit_));
    else note(runtime::write_fmt(unit_, "(A)", s));
  }
  void real(double v) {
    if (binary_) note(runtime::RecordWriter().add(v).write(unit_));
    else note(runtime::write_fmt(unit_, in_field(v) ? "(F20.12)" : "(ES20.12)", v));
  }
  void integer(int32_t v) {
    if (binary_) note(runtime::RecordWriter().add(v).write(unit_));
    else note(runtime::write_fmt(unit_, "(I10)", v));
  }
  void header(int32_t n, int32_t m, int32_t nel) {
    const int32_t h[3] = {n, m, nel};
    if (binary_) note(runtime::RecordWriter().add_bytes(h, sizeof h).write(unit_));
    else note(runtime::write_fmt(unit_, "(3I10)", n, m, nel));
  }
  void ints(std::span<const int32_t> v) {
    if (binary_) note(runtime::RecordWriter().add_bytes(v.data(), v.size_bytes()).write(unit_));
    else if (v.empty()) note(runtime::write_line(unit_, ""));
    else note(runtime::write_formatted_text(unit_, "(I10)", runtime::out_items(v)));
  }
  void reals(std::span<const double> v) {
    if (binary_) {
      note(runtime::RecordWriter().add_bytes(v.data(), v.size_bytes()).write(unit_));
    } else if (v.empty()) {
      note(runtime::write_line(unit_, ""));
    } else if (std::all_of(v.begin(), v.end(), in_field)) {
      note(runtime::write_formatted_text(unit_, "(F20.12)", runtime::out_items(v)));
    } else {
      for (const double x : v) real(x);
    }
  }
  void matrix(std::string_view tag, const sparse::ija& A) {
    word(tag);
    header(A.n, A.m, A.nel);
    // A matrix of order 0 that was never filled still has its one row pointer.
    static const int32_t kFirst[1] = {1};
    if (A.ia.empty() && A.n == 0) ints(kFirst);
    else ints(A.ia);
    ints(A.ja);
    reals(A.a);
  }
  int status() const { return status_; }

 private:
  // The real field holds values above -10^6 and below 10^7; others (omega
  // scaling can reach them) go in exponent form, which the loaders read back.
  static bool in_field(double v) { return v > -1.0e6 && v < 1.0e7; }
  void note(int status) {
    if (status_ == 0) status_ = status;
  }
  int unit_;
  bool binary_;
  int status_ = 0;
};

// The file appears complete or not at all (the run-time layer's whole files):
// a failed run never leaves a half file under the final name.
void write_complete(std::string_view file, bool binary, const std::function<void(Writer&)>& body) {
  runtime::OpenOptions o;
  o.form = binary ? runtime::OpenForm::unformatted : runtime::OpenForm::formatted;
  runtime::WholeFile out;
  int status = out.open(file, o, kA22iUnit);
  if (status == 0) {
    Writer w(kA22iUnit, binary);
    body(w);
    out.note(w.status());
    status = out.commit();
  }
  if (status != 0) runtime::stop_with_lines({std::string(kA22iFileCannotWrite) + std::string(file), out.reason()});
}

void write_version(std::string_view magic, bool skip_empty, const sparse::ija& Ai11f, const sparse::ija& Ai21,
                   const sparse::ija& Ai22, std::span<const double> A22iD, std::span<const int32_t> iperm,
                   std::string_view file, bool binary, double omega) {
  write_complete(file, binary, [&](Writer& w) {
    w.word(magic);
    w.real(omega);
    if (!skip_empty || Ai11f.n > 0) w.matrix("Ai11f ", Ai11f);
    if (!skip_empty || (Ai21.n > 0 && Ai21.m > 0)) w.matrix("Ai21  ", Ai21);
    if (!skip_empty || Ai22.n > 0) w.matrix("Ai22  ", Ai22);
    w.word("iperm ");
    w.integer(static_cast<int32_t>(iperm.size()));
    w.ints(iperm);
    w.word("A22iD ");
    w.integer(static_cast<int32_t>(A22iD.size()));
    w.reals(A22iD);
  });
}

// ---- reading ----

class Reader {
 public:
  // A file that does not open stops with `missing` and the name when given.
  Reader(std::string_view file, bool binary, std::string_view missing = {}) : file_(file), binary_(binary) {
    const runtime::OpenOptions o = runtime::OpenOptions::old_for_reading(
        file_, binary ? runtime::OpenForm::unformatted : runtime::OpenForm::formatted);
    if (runtime::open_unit(kA22iUnit, o) != 0) {
      if (!missing.empty()) runtime::stop_with_list(missing, file_);
      runtime::stop_with_lines({std::string(kA22iFileCannotOpen) + file_});
    }
  }
  ~Reader() { runtime::close_unit(kA22iUnit); }

  // The next 6-character word, or false at the end of the file. With
  // `longer`, a binary record may go on after the word.
  bool word(std::string& w, std::string_view what, bool longer = false) {
    if (binary_) {
      const int st = runtime::read_record(kA22iUnit, buffer_);
      if (st == runtime::kIostatEnd) return false;
      if (st != 0 || buffer_.size() < 6 || (!longer && buffer_.size() != 6)) bad(what);
      w.assign(buffer_.data(), 6);
      return true;
    }
    std::string line;
    const int st = runtime::read_line(kA22iUnit, line);
    if (st == runtime::kIostatEnd) return false;
    if (st != 0) bad(what);
    const size_t b = line.find_first_not_of(" \t");
    w = b == std::string::npos ? std::string() : line.substr(b, line.find_first_of(" \t,", b) - b);
    w.resize(6, ' ');
    return true;
  }
  // Reads count values of one record (one line per value in text).
  template <class T>
  void values(std::vector<T>& v, int64_t count, std::string_view what) {
    // A count beyond what the file still holds is a damaged file, not a
    // request for memory: a binary value takes its bytes, a text value at
    // least one character (the writers give each a line of its own).
    const int64_t size = runtime::unit_file_size(kA22iUnit);
    const int64_t pos = runtime::unit_position(kA22iUnit);
    const int64_t need = binary_ ? count * static_cast<int64_t>(sizeof(T)) : count;
    if (count < 0 || (size >= 0 && pos >= 1 && need > size - (pos - 1))) bad(what);
    v.assign(static_cast<size_t>(count), T{});
    if (binary_) {
      // Straight into the array; the bytes the read passed over tell the
      // record's length, which must be exactly the array's (one pair of
      // markers per subrecord).
      const int64_t before = runtime::unit_position(kA22iUnit);
      const int st = runtime::RecordTargets().add(v).read(kA22iUnit);
      const int64_t bytes = static_cast<int64_t>(v.size() * sizeof(T));
      const int64_t limit = runtime::subrecord_limit();
      const int64_t pieces = bytes == 0 ? 1 : (bytes + limit - 1) / limit;
      if (st != 0 || runtime::unit_position(kA22iUnit) - before != bytes + 8 * pieces) bad(what);
      return;
    }
    if (runtime::read_list(kA22iUnit, v) != 0) bad(what);
  }
  template <class T>
  T value(std::string_view what) {
    std::vector<T> v;
    values(v, 1, what);
    return v[0];
  }
  void matrix(sparse::ija& A, std::string_view tag) {
    A.ia = {};
    A.ja = {};
    A.a = {};
    std::vector<int32_t> h;
    values(h, 3, tag);
    if (h[0] < 0 || h[1] < 0 || h[2] < 0) bad(tag);
    A.n = h[0];
    A.m = h[1];
    A.nel = h[2];
    values(A.ia, static_cast<int64_t>(A.n) + 1, tag);
    values(A.ja, A.nel, tag);
    values(A.a, A.nel, tag);
    // The row pointers must describe the elements the block holds; every
    // row of the factor begins with its pivot.
    if (A.ia[0] != 1 || A.ia[static_cast<size_t>(A.n)] != A.nel + 1) bad(tag);
    // Both scans run without a branch per entry (they are a pass over
    // arrays just read, next to the read itself).
    const int64_t least_row = tag == "Ai11f" ? 1 : 0;
    bool falls = false;
    for (int32_t r = 0; r < A.n; ++r) {
      falls |= int64_t{A.ia[static_cast<size_t>(r) + 1]} - A.ia[static_cast<size_t>(r)] < least_row;
    }
    if (falls) bad(tag);
    // Columns inside the block: Ai21 has m of them (when it says so), the
    // factor and Ai22 are square.
    const int64_t cols = tag == "Ai21" ? (A.m > 0 ? A.m : std::numeric_limits<int32_t>::max()) : A.n;
    int32_t lo = 1, hi = 0;
    for (const int32_t c : A.ja) {
      lo = std::min(lo, c);
      hi = std::max(hi, c);
    }
    if (lo < 1 || hi > cols) bad(tag);
  }
  // iperm: an ordering of 1..size, each position taken once.
  void permutation(const std::vector<int32_t>& v, std::string_view what) {
    std::vector<char> seen(v.size(), 0);
    for (const int32_t p : v) {
      if (p < 1 || static_cast<size_t>(p) > v.size() || seen[static_cast<size_t>(p) - 1] != 0) bad(what);
      seen[static_cast<size_t>(p) - 1] = 1;
    }
  }
  [[noreturn]] void bad(std::string_view what) {
    runtime::close_unit(kA22iUnit);
    runtime::stop_with_lines({std::string(kA22iFileBadRecord) + file_, "block: " + std::string(what)});
  }

 private:
  std::string file_;
  bool binary_;
  std::vector<char> buffer_;
};

// Targets of one load: the matrices always; the vectors either checked
// against the caller's sizes or sized from the file.
struct LoadTargets {
  sparse::ija* Ai11f;
  sparse::ija* Ai21;
  sparse::ija* Ai22;
  double* omega;
  std::function<void(Reader&, int32_t)> iperm;
  std::function<void(Reader&, int32_t)> diag;
  std::function<void(std::string_view, int32_t)> after_matrix;
  bool note;
};

void load(std::string_view file, bool binary, const LoadTargets& t) {
  Reader r(file, binary);
  std::string w;
  if (!r.word(w, "magic") || (w != kMagicV1 && w != kMagicV2 && w != kMagicOld)) {
    runtime::close_unit(kA22iUnit);
    runtime::stop_with_lines({std::string(kA22iFileInvalid)});
  }
  if (w != kMagicOld) {
    *t.omega = r.value<double>("omega");
    if (*t.omega != 1.0 && t.note) {
      runtime::write_line(runtime::kStdoutUnit, "");
      runtime::write_fmt(
          runtime::kStdoutUnit, "(A,F8.3,A)",
          " * NOTE: Omega was already applied to the A22-inverse on saving this file: (omega=", *t.omega, ")");
    }
  }
  while (r.word(w, "tag")) {
    const std::string tag(runtime::trim_right(w));
    sparse::ija* target = tag == "Ai11f" ? t.Ai11f : tag == "Ai21" ? t.Ai21 : tag == "Ai22" ? t.Ai22 : nullptr;
    if (target) {
      r.matrix(*target, tag);
      t.after_matrix(tag, target->n);
    } else if (tag == "iperm" || tag == "A22iD") {
      const int32_t size = r.value<int32_t>(tag);
      if (size < 0) r.bad(tag);
      (tag == "iperm" ? t.iperm : t.diag)(r, size);
    } else {
      runtime::close_unit(kA22iUnit);
      runtime::stop_with_lines({std::string(kA22iFileUnknownHeader), w});
    }
  }
}

// Reads a vector block into the caller's array, whose size the file must match.
template <class T>
void fill_checked(Reader& r, int32_t size, std::span<T> target, std::string_view message, std::string_view tag) {
  if (static_cast<size_t>(size) != target.size()) {
    runtime::close_unit(kA22iUnit);
    runtime::stop_with_list(message, size, static_cast<int32_t>(target.size()));
  }
  std::vector<T> v;
  r.values(v, size, tag);
  if constexpr (std::is_same_v<T, int32_t>) r.permutation(v, tag);
  std::copy(v.begin(), v.end(), target.begin());
}

}  // namespace

void save_a22i_components(const sparse::ija& Ai11f, const sparse::ija& Ai21, const sparse::ija& Ai22,
                          std::string_view file, bool binary, double omega) {
  const GenomicA22iComponents& g = genomic_a22i_components();
  // The name is a fixed-length field: its trailing blanks are not part of the file name.
  const size_t end = file.find_last_not_of(' ');
  write_version(kMagicV1, false, Ai11f, Ai21, Ai22, g.A22iD, g.iperm,
                file.substr(0, end == std::string_view::npos ? 0 : end + 1), binary, omega);
}

void a22ic_save_file(const sparse::ija& Ai11f, const sparse::ija& Ai21, const sparse::ija& Ai22,
                     std::span<const double> A22iD, std::span<const int32_t> iperm, std::string_view file,
                     bool binary, double omega) {
  write_version(kMagicV1, false, Ai11f, Ai21, Ai22, A22iD, iperm, file, binary, omega);
}

void a22ic_save_file_v2(const sparse::ija& Ai11f, const sparse::ija& Ai21, const sparse::ija& Ai22,
                        std::span<const double> A22iD, std::span<const int32_t> iperm, std::string_view file,
                        bool binary, double omega) {
  write_version(kMagicV2, true, Ai11f, Ai21, Ai22, A22iD, iperm, file, binary, omega);
}

void a22ic_save_checked(const A22INV_COMPONENTS& a22ic, std::string_view file, bool binary) {
  if (a22ic.Ai22.n <= 0) runtime::stop_with_lines({std::string(kA22iFileNotAllocated)});
  a22ic_save_file_v2(a22ic.Ai11f, a22ic.Ai21, a22ic.Ai22, a22ic.A22iD, a22ic.iperm, file, binary, a22ic.omega);
}

void a22ic_load_file(sparse::ija& Ai11f, sparse::ija& Ai21, sparse::ija& Ai22, std::span<double> A22iD,
                     std::span<int32_t> iperm, std::string_view file, bool binary, double& omega) {
  LoadTargets t{&Ai11f, &Ai21, &Ai22, &omega, nullptr, nullptr, [](std::string_view, int32_t) {}, true};
  t.iperm = [&](Reader& r, int32_t size) { fill_checked(r, size, iperm, kA22iFileIpermMismatch, "iperm"); };
  t.diag = [&](Reader& r, int32_t size) { fill_checked(r, size, A22iD, kA22iFileDiagMismatch, "A22iD"); };
  load(file, binary, t);
}

void a22ic_load_file_nocheck(A22INV_COMPONENTS& a22ic, std::string_view file, bool binary, int verbosity) {
  LoadTargets t{&a22ic.Ai11f, &a22ic.Ai21, &a22ic.Ai22, &a22ic.omega, nullptr, nullptr, nullptr, verbosity > 0};
  t.iperm = [&](Reader& r, int32_t size) {
    r.values(a22ic.iperm, size, "iperm");
    r.permutation(a22ic.iperm, "iperm");
  };
  t.diag = [&](Reader& r, int32_t size) { r.values(a22ic.A22iD, size, "A22iD"); };
  t.after_matrix = [&](std::string_view tag, int32_t n) {
    // The file keeps no groups apart: the factor's order is n11 + nupg.
    if (tag == "Ai11f") {
      a22ic.n11 = n;
      a22ic.nupg = 0;
    } else if (tag == "Ai22") {
      a22ic.n22 = n;
    }
  };
  load(file, binary, t);
}

bool read_a22i_components(sparse::ija& Ai11f, sparse::ija& Ai21, sparse::ija& Ai22, std::span<double> A22iD,
                          std::string_view file, bool binary, double omega, bool check) {
  const size_t end = file.find_last_not_of(' ');
  const std::string name(file.substr(0, end == std::string_view::npos ? 0 : end + 1));
  GenomicA22iComponents& comp = genomic_a22i_components();
  bool diagonal = false;
  {
    Reader r(name, binary, kA22iNoFile);
    std::string w;
    if (!r.word(w, "magic", true) || (w != kMagicV1 && w != kMagicOld)) {
      runtime::close_unit(kA22iUnit);
      runtime::stop_with_list(kA22iInvalidFile);
    }
    if (w == kMagicV1) {
      const double saved = r.value<double>("omega");
      if (!(saved == 1.0)) {
        const std::string_view f = binary ? "(A,F8.3,A)" : "(A,F8.4,A)";
        runtime::write_line(runtime::kStdoutUnit, "");
        runtime::write_fmt(runtime::kStdoutUnit, f, kA22iOmegaSaved, saved, ")");
        if (!(omega == 1.0)) {
          runtime::write_fmt(runtime::kStdoutUnit, f, kA22iOmegaCurrent, omega, ")");
          runtime::write_fmt(runtime::kStdoutUnit, f, kA22iOmegaFinal, saved * omega, ".");
        }
      }
    }
    // The blocks in their fixed order, whatever their tags say.
    const std::pair<sparse::ija*, std::string_view> blocks[] = {
        {&Ai11f, "Ai11f"}, {&Ai21, "Ai21"}, {&Ai22, "Ai22"}};
    for (const auto& [A, what] : blocks) {
      sparse::reset_ija(*A);
      if (!r.word(w, what)) r.bad(what);
      r.matrix(*A, what);
    }
    comp.iperm.clear();
    if (!r.word(w, "iperm")) r.bad("iperm");
    const int32_t size = r.value<int32_t>("iperm");
    if (size < 0) r.bad("iperm");
    r.values(comp.iperm, size, "iperm");
    r.permutation(comp.iperm, "iperm");
    if (!r.word(w, "A22iD")) r.bad("A22iD");
    const int32_t count = r.value<int32_t>("A22iD");
    if (count < 0) r.bad("A22iD");
    if (count > 0) {
      // A diagonal of another length than the caller's would be written past
      // its end, or leave entries of no animal.
      if (static_cast<size_t>(count) != A22iD.size()) {
        runtime::close_unit(kA22iUnit);
        runtime::stop_with_list(kA22iInvalidFile);
      }
      std::vector<double> v;
      r.values(v, count, "A22iD");
      std::copy(v.begin(), v.end(), A22iD.begin());
      diagonal = true;
    }
  }
  if (!check) return diagonal;
  const GenotypeStore& gs = genomic_genotype_store();
  const int32_t s = Ai11f.n, p = static_cast<int32_t>(comp.iperm.size()), g = gs.n_genotyped;
  int32_t c = comp.n11 > 0 ? comp.n11 : gs.n_non_genotyped;
  if (s != c && Ai21.m != c && p != c && s == Ai21.m && s == p) {
    c = s;
    runtime::write_list(runtime::kStdoutUnit);
    runtime::write_list(runtime::kStdoutUnit, kA22iReducedPedigree);
    runtime::write_list(runtime::kStdoutUnit, kA22iReducedCount, s);
  }
  comp.n11 = c;
  const bool fits =
      s == c && Ai22.n == g && Ai21.n == g && Ai21.m == c && p == c && A22iD.size() == static_cast<size_t>(g);
  if (!fits) {
    runtime::write_list(runtime::kStdoutUnit);
    runtime::write_list(runtime::kStdoutUnit, kA22iSizeMismatch);
    runtime::write_list(runtime::kStdoutUnit, kA22iGenotypedSizes, g, Ai22.n);
    runtime::stop_with_list(kA22iNonGenotypedSizes, c, s);
  }
  return diagonal;
}

}  // namespace orvex::genomic
