// A-inverse from a pedigree file: a checking pre-read that sizes one hash
// matrix, a reading pass that adds each line's Henderson contributions, the
// group or metafounder block, and the conversion to sorted compressed rows.
#include "singlestep/ainverse_from_pedigree.h"

#include <algorithm>
#include <array>
#include <string>

#include "model/closed_formulas.h"
#include "model/relationship_inverse.h"
#include "pedigree/pedigree_fields.h"
#include "runtime/big_alloc.h"
#include "runtime/line_reader.h"
#include "runtime/text.h"
#include "runtime/units.h"
#include "singlestep/hinverse_services.h"
#include "sparse/hash_matrix.h"
#include "sparse/hash_to_ija.h"
#include "sparse/storage_sorts.h"

namespace orvex::singlestep {

namespace rt = orvex::runtime;

namespace {

// The system's texts.
constexpr std::string_view kNotFound = "ERROR: file not found";
constexpr std::string_view kPreReading = " pre-reading the pedigree file";
constexpr std::string_view kLines = " number of pedigree lines:   ";
constexpr std::string_view kElapsed = " elapsed time = ";
constexpr std::string_view kSec = " sec.";
constexpr std::string_view kHashTable = " allocated hash table: ";
constexpr std::string_view kHashSize = " allocated hash size:  ";
constexpr std::string_view kGb = " GB";
constexpr std::string_view kReading = " reading the file and computing A-inverse";
constexpr std::string_view kNoMetafounders = "ERROR: metafounders_info not supplied";
constexpr std::string_view kUnknownType = "ERROR: Unknown effect type";
constexpr std::string_view kEntries = "number of pedigree entries: ";
constexpr std::string_view kMaxCode = "maximum pedigree code:      ";
constexpr std::string_view kUpgs = "possible number of UPGs:    ";
constexpr std::string_view kAddingSigma = "adding sigmainv to A-inverse";
constexpr std::string_view kSigmaTitle = "Sigma inv:";
constexpr std::string_view kConverting = "converting hash to ija";
constexpr std::string_view kSorting = "sorting indix";
constexpr std::string_view kNotSupported = "not supported yet";

// Our own texts for the refusals the reading makes.
constexpr std::string_view kLinePrefix = "ERROR: pedigree line ";
constexpr std::string_view kNoLines = "ERROR: no pedigree lines";
constexpr std::string_view kUnreadable = "ERROR: pedigree file cannot be read";
constexpr std::string_view kTooLarge = "ERROR: hash table too large for the memory, slots:";
constexpr std::string_view kMetafoundersMismatch = "ERROR: metafounders_info does not fit the pedigree";

// Result of checking one line; anything but none ends the whole reading with kAinvBadFile.
enum class LineFault { none, too_few, malformed, negative, zero_animal, fourth_column };

// Each text begins with a colon because report_line prints it straight after the line number. none
// has no text and falls through to the empty string.
std::string_view fault_text(LineFault f) {
  switch (f) {
    case LineFault::too_few:
      return ": fewer integers than the type reads";
    case LineFault::malformed:
      return ": a value that is not an integer code";
    case LineFault::negative:
      return ": a negative code";
    case LineFault::zero_animal:
      return ": animal code 0";
    case LineFault::fourth_column:
      return ": fourth column outside 1..4";
    case LineFault::none:
      break;
  }
  return "";
}

// Columns 1 to 4 of one line. f stays 0 for the types that read three columns only.
struct PedigreeLine {
  int32_t a = 0, s = 0, t = 0, f = 0;
};

bool known_type(int32_t t) { return t == 3 || t == 4 || t == 5 || t == 6 || t == 11 || t == 12 || t == 14; }
// A type outside the known list counts as three columns, which lets the pre-read run before the
// type has been checked.
int32_t columns_of(int32_t t) { return t == 4 || t == 5 || t == 12 ? 4 : 3; }

// One line by itself (free format: blanks, tabs or commas separate values).
// `blank` is set for a line without any field, which holds no animal.
LineFault parse_pedigree_line(std::string_view raw, int32_t effect_type, std::string& buffer, PedigreeLine& out,
                              bool& blank) {
  std::string_view line = raw;
  // The copy is made only for lines with commas. line then views buffer, so the caller's buffer
  // has to outlive the parsing; it is shared by all lines of a pass to reuse its storage.
  if (line.find(',') != std::string_view::npos) {
    buffer.assign(raw);
    std::replace(buffer.begin(), buffer.end(), ',', ' ');
    line = buffer;
  }
  blank = rt::trim(line).empty();
  if (blank) return LineFault::none;
  const int32_t ncol = columns_of(effect_type);
  std::array<std::string_view, 3> f3;
  if (pedigree::pedigree_fields(line, {1, 2, 3}, f3) < 3) return LineFault::too_few;
  std::array<int32_t, 4> v{};
  for (size_t k = 0; k < 3; ++k)
    if (!pedigree::parse_pedigree_code(f3[k], v[k])) return LineFault::malformed;
  if (ncol == 4) {
    std::array<std::string_view, 3> f4;
    // The call takes three positions, so column 4 is asked for three times and only the first
    // result is used.
    if (pedigree::pedigree_fields(line, {4, 4, 4}, f4) < 4) return LineFault::too_few;
    if (!pedigree::parse_pedigree_code(f4[0], v[3])) return LineFault::malformed;
  }
  // Only the columns the type reads are tested; the fourth value of a three-column type is still
  // its initial 0.
  for (int32_t k = 0; k < ncol; ++k)
    if (v[static_cast<size_t>(k)] < 0) return LineFault::negative;
  // A line without its animal would add only its parents' terms: silently wrong.
  if (v[0] == 0) return LineFault::zero_animal;
  // Type 4 uses this value as an index into four factors, so the range is settled here, before any
  // lookup.
  if (effect_type == 4 && (v[3] < 1 || v[3] > 4)) return LineFault::fourth_column;
  // out is written only once every check has passed; a faulty or blank line leaves it untouched.
  out = {v[0], v[1], v[2], v[3]};
  return LineFault::none;
}

void report_line(int32_t level, int64_t line_number, LineFault fault) {
  if (level >= 1) rt::write_fmt(rt::kStdoutUnit, "(A,I0,A)", kLinePrefix, line_number, fault_text(fault));
}

void message(int32_t level, std::string_view text) {
  if (level >= 1) rt::write_fmt(rt::kStdoutUnit, "(A)", text);
}

void message_seconds(int32_t level, double seconds) {
  if (level >= 1) rt::write_fmt(rt::kStdoutUnit, "(A,F0.2,A)", kElapsed, seconds, kSec);
}

// Passes each animal line of the file to visit in file order, blank lines
// skipped. A faulty line is reported and ends the reading with kAinvBadFile; a
// non-zero status from visit ends it with that status. A file that cannot be
// opened or read gives kAinvBadFile, told when tell_unreadable is set.
template <class Visit>
int32_t read_pedigree_lines(std::string_view path, int32_t effect_type, int32_t level, bool tell_unreadable,
                            Visit visit) {
  rt::LineReader reader;
  if (reader.open(rt::plain_file_bytes(path)) != 0) {
    if (tell_unreadable) message(level, kUnreadable);
    return kAinvBadFile;
  }
  std::string_view line;
  std::string buffer;
  int64_t number = 0;
  while (reader.next(line)) {
    // Counted before the blank test, so a reported number is the line's position in the file and
    // not its rank among the animal lines.
    ++number;
    PedigreeLine p;
    bool blank = false;
    const LineFault fault = parse_pedigree_line(line, effect_type, buffer, p, blank);
    if (fault != LineFault::none) {
      report_line(level, number, fault);
      return kAinvBadFile;
    }
    if (blank) continue;
    if (const int32_t status = visit(p); status != 0) return status;
  }
  // The loop ends both at the end of the file and on a read error; without this test a file cut
  // short by an error would pass as complete.
  if (reader.failed()) {
    if (tell_unreadable) message(level, kUnreadable);
    return kAinvBadFile;
  }
  return 0;
}

// The checking pre-read: every line is parsed by itself; the number of
// animal lines and the largest code of columns 1 to 3.
int32_t pre_read(std::string_view path, int32_t effect_type, int64_t& lines, int32_t& maxcode, int32_t level) {
  lines = 0;
  maxcode = 0;
  return read_pedigree_lines(path, effect_type, level, true, [&](const PedigreeLine& p) {
    ++lines;
    maxcode = std::max({maxcode, p.a, p.s, p.t});
    return 0;
  });
}

// The factor d and the weights of one line by its type.
struct TypeRules {
  // Weights of animal, second and third column. The element for two codes of a line receives d
  // times the product of their weights.
  std::array<double, 3> w{1.0, -0.5, -0.5};
  // Default factors, indexed by type 3 with the number of zero parents: none gives 2, one gives
  // 4/3, two give 1. The 4/3 is rounded to single precision before widening, so it differs from
  // the double value after about seven digits.
  std::array<double, 4> dinv{2.0, static_cast<double>(4.0f / 3.0f), 1.0, 0.0};
  bool henderson = true;  // weights 1, -1/2, -1/2
};

// Divides in single precision and widens afterwards, so 500 gives exactly 0.5 while most other
// values carry single-precision rounding.
double thousandth(int32_t f) { return static_cast<double>(static_cast<float>(f) / 1000.0f); }

// Position 1 to 4 by which parents are known: both 1, only s 2, only t 3, neither 4. Callers
// subtract 1 to index dinv.
int32_t sire_position(const PedigreeLine& p) { return (p.s != 0 ? 1 : 3) + (p.t == 0 ? 1 : 0); }

}  // namespace

// Sets the factors and weights for the type, adds the metafounder block for type 14, then adds the
// lines one at a time. Everything is added to what the hash already holds, so the hash must be
// initialised and a second call on it would count the file twice.
int32_t ainverse_animal_contrib(std::string_view path, int32_t effect_type, int32_t& entries, int32_t& maxcode,
                                sparse::sparse_hashm& hash, const metafounders_info* mf, int32_t level) {
  if (!known_type(effect_type)) rt::stop_with_list(kNotSupported);
  TypeRules r;
  const double bee_p = static_cast<double>(0.367f);
  switch (effect_type) {
    case 6:
      r.w = {1.0, -0.5, -0.25};
      // In the order of sire_position, each factor is the inverse of 1 minus the squared weights
      // of the known parents: both known gives 1 - 1/4 - 1/16 = 11/16, hence 16/11; only s gives
      // 4/3, only t 16/15, neither 1.
      r.dinv = {static_cast<double>(16.0f / 11.0f), static_cast<double>(4.0f / 3.0f),
                static_cast<double>(16.0f / 15.0f), 1.0};
      r.henderson = false;
      break;
    case 11:
      r.w = {1.0, -bee_p, -0.5};
      model::mendelian_variance_factors(bee_p, 0.0, 0.0, 0.0, r.dinv);
      r.henderson = false;
      rt::write_list(rt::kStdoutUnit, "P: ", bee_p);
      rt::write_list(rt::kStdoutUnit, "W: ", r.w);
      rt::write_list(rt::kStdoutUnit, "Dinv: ", r.dinv);
      break;
    case 12:
      r.w = {1.0, -bee_p, -0.5};
      r.henderson = false;
      break;
    default:
      break;
  }
  entries = 0;
  maxcode = 0;
  if (effect_type == 14) {
    if (mf == nullptr) return kAinvNoMetafounders;
    // Summed in 64 bits so that a large offset plus nmf cannot wrap round and slip under the bound
    // hash.n.
    const int64_t last = static_cast<int64_t>(mf->offset) + mf->nmf;
    // The block's last code must lie within the hash order, and gammai must be nmf x nmf, before
    // any element is read. With offset 100 and nmf 2 the block takes codes 101 and 102, so hash.n
    // must be at least 102.
    if (mf->nmf < 0 || mf->offset < 0 || last > hash.n || mf->gammai.rows() != mf->nmf ||
        mf->gammai.cols() != mf->nmf)
      return kAinvBadMetafounders;
    for (int32_t i = 1; i <= mf->nmf; ++i)
      for (int32_t j = 1; j <= mf->nmf; ++j)
        sparse::hashm_add(mf->gammai(i - 1, j - 1), mf->offset + i, mf->offset + j, hash);
  }
  // An unreadable file is not announced in this pass, only returned as a status; a faulty line is
  // still reported.
  return read_pedigree_lines(path, effect_type, level, false, [&](const PedigreeLine& p) -> int32_t {
    if (std::max({p.a, p.s, p.t}) > hash.n) return kAinvBadFile;  // the file changed since it was sized
    // The largest animal code, not a count of lines; the two agree only when animals are numbered
    // 1 upwards without gaps.
    entries = std::max(entries, p.a);
    maxcode = std::max({maxcode, p.a, p.s, p.t});
    // For type 14 a line with a zero parent keeps this 0, and no variance is looked up for it.
    double d = 0.0;
    switch (effect_type) {
      case 3:
        d = r.dinv[static_cast<size_t>((p.s == 0 ? 1 : 0) + (p.t == 0 ? 1 : 0))];
        break;
      case 4:
        // The parser has already limited f to 1..4, so the index is 0..3; f = 2 picks 4/3 and f =
        // 4 picks 0.
        d = r.dinv[static_cast<size_t>(p.f - 1)];
        break;
      case 5:
        d = thousandth(p.f);
        break;
      case 6:
      case 11:
        d = r.dinv[static_cast<size_t>(sire_position(p) - 1)];
        break;
      case 12:
        d = p.f != 0 ? thousandth(p.f) : r.dinv[static_cast<size_t>(sire_position(p) - 1)];
        break;
      case 14:
        if (p.s != 0 && p.t != 0) {
          // D is indexed by the code itself, so it needs at least p.a + 1 elements. A code beyond
          // its end reads as 0 and is refused just below.
          const double v = p.a < static_cast<int64_t>(mf->D.size()) ? mf->D[static_cast<size_t>(p.a)] : 0.0;
          // Written as a negation so that NaN is refused along with zero and negative variances,
          // before the division.
          if (!(v > 0.0)) {
            if (level >= 1) rt::write_fmt(rt::kStdoutUnit, "(A,I0)", kMetafoundersMismatch, p.a);
            return kAinvBadMetafounders;
          }
          d = 1.0 / v;
        }
        break;
      default:
        break;
    }
    if (r.henderson) {
      model::add_henderson_terms(p.a, p.s, p.t, d, hash);
    } else {
      // All ordered pairs of known codes are added. For type 6 with both parents known, d = 16/11
      // gives 16/11 on the animal's diagonal, -8/11 between animal and s, -4/11 between animal and
      // t, and 2/11 between s and t. Code 0 means an unknown parent and has no row, so it is
      // skipped.
      const std::array<int32_t, 3> code{p.a, p.s, p.t};
      for (size_t x = 0; x < 3; ++x) {
        if (code[x] == 0) continue;
        for (size_t y = 0; y < 3; ++y) {
          if (code[y] == 0) continue;
          sparse::hashm_add(d * r.w[x] * r.w[y], code[x], code[y], hash);
        }
      }
    }
    return 0;
  });
}

void ainverse_from_pedigree_file(std::string_view path, int32_t effect_type, sparse::ija& ainv, int32_t& status,
                                 const metafounders_info* mf, std::optional<rt::MatrixRef<const double>> sigmainv,
                                 int32_t level) {
  // status is set ahead of each stage, so an early return already carries the right value.
  status = kAinvFileNotFound;
  if (!rt::file_exists(rt::trim_right(path))) {
    message(level, kNotFound);
    return;
  }
  // Stands for every refusal up to the allocation: a failed pre-read, no lines and too little
  // memory all return with it.
  status = kAinvBadFile;
  message(level, kPreReading);
  hinverse_timer_start("start");
  int64_t lines = 0;
  int32_t largest = 0;
  if (pre_read(path, effect_type, lines, largest, level) != 0) return;
  double seconds = 0.0;
  hinverse_timer_stop("end", &seconds);
  // An order of 0 would leave nothing to build, so the hash is never set up for an empty file.
  if (lines == 0 || largest == 0) {
    message(level, kNoLines);
    return;
  }
  if (level >= 1) {
    rt::write_fmt(rt::kStdoutUnit, "(A,I0)", kLines, lines);
    message_seconds(level, seconds);
  }

  // Five slots per code: 64-bit, as 5 x a code above 429 million passes 2^31.
  const int64_t slots = int64_t{5} * largest;
  // 24 bytes a slot, thus 120 a code, the figure used in the size message below. One million codes
  // take 5,000,000 slots and 120,000,000 bytes, printed as 0.11 GB with 2^30 bytes to the GB.
  const int64_t bytes = slots * 24;
  const int64_t memory = rt::memory_available_bytes();
  // A negative amount of available memory skips the check instead of refusing the run.
  if (memory >= 0 && bytes > memory) {
    if (level >= 1) rt::write_fmt(rt::kStdoutUnit, "(A,1X,I0)", kTooLarge, slots);
    return;
  }
  sparse::sparse_hashm hash;
  // The order is the largest code of the pre-read, which is what the second pass checks each line
  // against.
  sparse::init_hashm(hash, largest, slots);
  if (level >= 1) {
    rt::write_fmt(rt::kStdoutUnit, "(A,I0)", kHashTable, slots);
    rt::write_fmt(rt::kStdoutUnit, "(A,F0.2,A)", kHashSize, static_cast<double>(largest) * 120.0 / 1073741824.0,
                  kGb);
  }

  message(level, kReading);
  hinverse_timer_start("start");
  if (effect_type == 14 && mf == nullptr) {
    message(level, kNoMetafounders);
    status = kAinvNoMetafounders;
    return;
  }
  // Has to come before the contributions, since ainverse_animal_contrib stops the whole program on
  // an unknown type where this returns a status.
  if (!known_type(effect_type)) {
    status = kAinvUnknownType;
    message(level, kUnknownType);
    return;
  }
  int32_t entries = 0;
  int32_t maxcode = 0;
  const int32_t st = ainverse_animal_contrib(path, effect_type, entries, maxcode, hash, mf, level);
  // The hash may hold part of the file here, but it is local and dropped; ainv has not been
  // touched yet.
  if (st != 0) {
    if (st == kAinvBadMetafounders) message(level, kMetafoundersMismatch);
    status = st;
    return;
  }
  hinverse_timer_stop("stop", &seconds);
  // Codes above the last animal code are taken as groups: animals up to 1000 and a largest code of
  // 1012 give 12. This relies on groups being numbered after all animals.
  const int32_t nupg = maxcode - entries;
  if (level >= 1) {
    rt::write_fmt(rt::kStdoutUnit, "(A,I0)", kEntries, entries);
    rt::write_fmt(rt::kStdoutUnit, "(A,I0)", kMaxCode, maxcode);
    rt::write_fmt(rt::kStdoutUnit, "(A,I0)", kUpgs, nupg);
    message_seconds(level, seconds);
  }

  if (sigmainv) {
    const rt::MatrixRef<const double>& s = *sigmainv;
    // The shape must match exactly, so with no groups only a 0 x 0 matrix is accepted.
    if (s.rows != nupg || s.cols != nupg) {
      status = kAinvSigmaShape;
      return;
    }
    if (level >= 1) {
      message(level, kAddingSigma);
      print_matrix_rows_titled(nupg, nupg, s, kSigmaTitle);
    }
    // The block covers codes entries+1 to maxcode, which the second pass has already held within
    // the hash order.
    for (int32_t i = 1; i <= nupg; ++i)
      for (int32_t j = 1; j <= nupg; ++j) sparse::hashm_add(s(i - 1, j - 1), entries + i, entries + j, hash);
  }

  message(level, kConverting);
  hinverse_timer_start("start");
  // The first step that writes ainv. It comes after the last early return, which is how a refused
  // run leaves the caller's matrix as it was.
  sparse::CONVERT_HASH_IJA(ainv, hash);
  hinverse_timer_stop("stop", &seconds);
  message_seconds(level, seconds);

  message(level, kSorting);
  hinverse_timer_start("start");
  sparse::sort_ija_rows(ainv.n, ainv.ia, ainv.ja, ainv.a);
  // Set only after the sort, as the flag vouches for ascending columns to later users of the
  // matrix.
  ainv.rows_sorted = true;
  hinverse_timer_stop("stop", &seconds);
  message_seconds(level, seconds);

  status = 0;
}

}  // namespace orvex::singlestep
