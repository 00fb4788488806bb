// The marker reader: one pass over the file in large blocks, each line's
// genotype field checked and converted in place and packed straight into the
// animal's column, its identifier entered into the identifier table.
#include "qc/qc_marker_read.h"

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <cstring>
#include <span>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "genotypes/digit_pack.h"
#include "genotypes/gzip_layer.h"
#include "genotypes/marker_line_layout.h"
#include "qc/qc_marker_text.h"
#include "qc/qc_messages.h"
#include "runtime/big_alloc.h"
#include "runtime/line_count.h"
#include "runtime/line_reader.h"
#include "runtime/text.h"
#include "runtime/units.h"

namespace orvex::qc {

namespace rt = orvex::runtime;
namespace gt = orvex::genotypes;
namespace hs = orvex::hashing;

namespace {

enum class StoreKind { none, real64, int8, pack32 };

struct ReadJob {
  int32_t p = 0, q = 0, n = 0, w = 0, d = 0, N = 0;
  bool real_genotypes = false;
  StoreKind kind = StoreKind::none;
  double* real64 = nullptr;
  int8_t* int8 = nullptr;
  uint32_t* pack32 = nullptr;
  int64_t words = 0;  // words per animal in "pack32"
  // An unset "pack32" store: every column is written, those of lines never
  // read with zeros, as a zeroed store would hold them.
  bool unset_store = false;
  mutable int64_t columns_written = 0;
};

// Eight characters at a time: the genotype field is tested for digits and
// turned into values with word arithmetic, so a line costs a few operations
// per eight genotypes (packed words come from the genotypes area's packer).
constexpr uint64_t kOnes = 0x0101010101010101ull;

uint64_t load8(const unsigned char* p) {
  uint64_t x = 0;
  std::memcpy(&x, p, 8);
  return x;
}

using gt::all_digits8;

constexpr bool kLittleEndian = std::endian::native == std::endian::little;

#if defined(__SSE2__)
// Sixteen digit characters as values 0..9; false when one is no digit.
bool digits16_sse2(const unsigned char* s, int8_t* out) {
  const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s));
  const __m128i d = _mm_sub_epi8(x, _mm_set1_epi8('0'));
  const __m128i nine = _mm_set1_epi8(9);
  if (_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_max_epu8(d, nine), nine)) != 0xFFFF) return false;
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out), d);
  return true;
}
#endif

// Digits of the integer genotype field as values 0..9; false when the line
// is too short or a character is not a digit.
bool convert_digits(std::string_view line, const ReadJob& job, int8_t* out) {
  const size_t need = static_cast<size_t>(job.q) + static_cast<size_t>(job.n);
  if (line.size() < need) return false;
  const unsigned char* s = reinterpret_cast<const unsigned char*>(line.data()) + job.q;
  const int64_t n = job.n;
  int64_t m = 0;
#if defined(__SSE2__)
  for (; m + 16 <= n; m += 16) {
    if (!digits16_sse2(s + m, out + m)) return false;
  }
#endif
  if constexpr (kLittleEndian) {
    for (; m + 8 <= n; m += 8) {
      const uint64_t x = load8(s + m);
      if (!all_digits8(x)) return false;
      const uint64_t d = x - 0x30 * kOnes;
      std::memcpy(out + m, &d, 8);
    }
  }
  for (; m < n; ++m) {
    const unsigned v = static_cast<unsigned char>(s[m] - '0');
    if (v > 9) return false;
    out[m] = static_cast<int8_t>(v);
  }
  return true;
}

// The same field packed straight into the animal's column of words.
bool pack_digits32(std::string_view line, const ReadJob& job, uint32_t* column) {
  const size_t need = static_cast<size_t>(job.q) + static_cast<size_t>(job.n);
  if (line.size() < need) return false;
  return gt::pack_digit_codes(line.data() + job.q, job.n, column, job.words);
}

bool convert_reals(std::string_view line, const ReadJob& job, std::vector<double>& out) {
  const size_t need = static_cast<size_t>(job.q) + static_cast<size_t>(job.n) * static_cast<size_t>(job.w);
  if (line.size() < need) return false;
  for (int32_t m = 0; m < job.n; ++m) {
    const std::string_view f =
        line.substr(static_cast<size_t>(job.q) + static_cast<size_t>(m) * job.w, static_cast<size_t>(job.w));
    if (!qc_parse_real_field(f, job.d, out[static_cast<size_t>(m)])) return false;
  }
  return true;
}

// A line ends where its genotypes end (blanks may follow), and integer
// genotypes are parted from the identifier by a blank: a line of another
// layout is not read as an animal.
bool ends_with_its_genotypes(std::string_view line, const ReadJob& job) {
  const size_t width = job.real_genotypes ? static_cast<size_t>(job.w) : 1;
  const size_t end = static_cast<size_t>(job.q) + static_cast<size_t>(job.n) * width;
  if (line.size() > end && line.find_first_not_of(' ', end) != std::string_view::npos) return false;
  if (!job.real_genotypes && job.q > 0 && line.size() >= static_cast<size_t>(job.q) &&
      line[static_cast<size_t>(job.q) - 1] != ' ') {
    return false;
  }
  return true;
}

// Identifiers entered into the run's table in line order: each line's
// identifier field, leading blanks dropped, as the key; a line whose entry
// number is not its line number (a repeat) counts as a mismatch.
struct IdentifierEntry {
  explicit IdentifierEntry(hs::hash_table& table)
      : t(table),
        key_chars(static_cast<size_t>(4) * static_cast<size_t>(table.keylen)),
        key(static_cast<size_t>(table.keylen)),
        key_text(key_chars, ' ') {}

  void add(std::string_view field, int64_t L) {
    const size_t lead = field.find_first_not_of(' ');
    field = lead == std::string_view::npos ? std::string_view() : field.substr(lead);
    const size_t copy = std::min(field.size(), key_chars);
    std::memcpy(key_text.data(), field.data(), copy);
    std::memset(key_text.data() + copy, ' ', key_chars - copy);
    hs::pack_string_i4(static_cast<int32_t>(key_chars), key_text, key);
    const int64_t filled_before = t.nfilled;
    int32_t e = 0;
    int64_t slot = 0;
    hs::hash_find_or_insert(key, t, e, slot);
    if (e <= 0 || slot <= 0) {
      ++mismatches;  // a key the table cannot place: no data words are written
    } else {
      if (e != L) ++mismatches;
      t.data(2, slot) -= 1;
      t.data(3, slot) -= 1;
      // Data word 4 holds the line of the identifier's first occurrence, its
      // place in the store; the same as the entry number when no line repeats.
      if (t.nfilled > filled_before || t.data(4, slot) <= 0) t.data(4, slot) = static_cast<int32_t>(L);
    }
  }

  hs::hash_table& t;
  size_t key_chars;
  std::vector<int32_t> key;
  std::string key_text;
  int64_t mismatches = 0;
};

// The storage-reader loop shared by the three stores.
int32_t read_lines(rt::LineReader& r, hs::hash_table& t, const ReadJob& job) {
  IdentifierEntry enter(t);
  std::vector<int8_t> codes(static_cast<size_t>(std::max<int32_t>(job.n, 0)));
  std::vector<double> reals(codes.size());
  QcProgress progress;
  int64_t L = 0;
  std::string_view line;
  while (r.next(line)) {
    ++L;
    bool ok = true;
    if (job.real_genotypes) {
      ok = convert_reals(line, job, reals);
    } else if (job.kind == StoreKind::pack32) {
      // Packed in place only while the animal has a column; a line beyond N
      // is still tested first, so a bad line is reported before "too many".
      if (L <= job.N) {
        uint32_t* column = job.pack32 + (L - 1) * job.words;
        ok = pack_digits32(line, job, column);
        if (!ok && job.unset_store) {
          std::fill(column, column + job.words, 0u);
          pack_digits32(line, job, column);
        }
        job.columns_written = L;
      } else {
        ok = convert_digits(line, job, codes.data());
      }
    } else {
      ok = convert_digits(line, job, codes.data());
    }
    if (ok) ok = ends_with_its_genotypes(line, job);
    if (!ok) return static_cast<int32_t>(std::min<int64_t>(L, 2147483647));
    if (L > job.N) return kReadTooManyLines;
    const int64_t a = L - 1;
    switch (job.kind) {
      case StoreKind::real64: {
        double* row = job.real64 + a;
        const int64_t ld = job.N;
        if (job.real_genotypes) {
          for (int32_t m = 0; m < job.n; ++m) row[m * ld] = reals[static_cast<size_t>(m)];
        } else {
          for (int32_t m = 0; m < job.n; ++m) row[m * ld] = static_cast<double>(codes[static_cast<size_t>(m)]);
        }
        break;
      }
      case StoreKind::int8:
        std::memcpy(job.int8 + a * job.n, codes.data(), codes.size());
        break;
      case StoreKind::pack32:  // packed while the line was tested
        break;
      case StoreKind::none:
        break;
    }
    // The identifier: the first p characters, left-adjusted into the key text.
    const std::string_view field = line.substr(0, std::min<size_t>(line.size(), static_cast<size_t>(job.p)));
    // A control byte (a NUL, say) in the identifier would be carried into
    // the status and clean files: the line is refused, as the first line is.
    if (qc_has_control_byte(field)) return static_cast<int32_t>(std::min<int64_t>(L, 2147483647));
    enter.add(field, L);
    progress.tick(L);
  }
  if (r.failed()) return kReadStreamFailed;
  return (L == job.N && enter.mismatches == 0) ? 0 : kReadTooFewOrDuplicated;
}

// The read of a file whose lines the whole-file check has already tested and
// packed: the identifiers entered in line order up to the first line the
// read refuses.
int32_t replay_held_lines(hs::hash_table& t, const ReadJob& job, const HeldMarkerStore& held) {
  IdentifierEntry enter(t);
  QcProgress progress;
  const size_t width = static_cast<size_t>(std::max<int32_t>(held.id_width, 0));
  for (int64_t L = 1; L <= job.N; ++L) {
    if (L == held.first_refused) {
      // A read stops at this line: the columns after it stay as a zeroed store has them.
      std::fill(job.pack32 + L * job.words, job.pack32 + job.N * job.words, 0u);
      return static_cast<int32_t>(std::min<int64_t>(L, 2147483647));
    }
    enter.add(std::string_view(held.ids.data() + static_cast<size_t>(L - 1) * width, width), L);
    progress.tick(L);
  }
  return enter.mismatches == 0 ? 0 : kReadTooFewOrDuplicated;
}

}  // namespace

bool qc_has_control_byte(std::string_view s) {
  for (char ch : s) {
    const unsigned char c = static_cast<unsigned char>(ch);
    if (c < 32 || c == 127) return true;
  }
  return false;
}

bool qc_pack_marker_line(std::string_view line, int32_t p, int32_t q, int32_t n, int64_t words, uint32_t* column) {
  ReadJob job;
  job.p = p;
  job.q = q;
  job.n = n;
  job.words = words;
  job.kind = StoreKind::pack32;
  if (!pack_digits32(line, job, column) || !ends_with_its_genotypes(line, job)) return false;
  return !qc_has_control_byte(line.substr(0, std::min<size_t>(line.size(), static_cast<size_t>(std::max(p, 0)))));
}

bool qc_store_fits_memory(double store_bytes, int64_t nmarker, int64_t nanimal) {
  // Bytes the statistics and flags take per marker and per animal beside the store.
  constexpr double kBytesPerMarker = 130.0;
  constexpr double kBytesPerAnimal = 64.0;
  const double need =
      store_bytes + kBytesPerMarker * static_cast<double>(nmarker) + kBytesPerAnimal * static_cast<double>(nanimal);
  const int64_t available = rt::memory_available_bytes();
  return available < 0 || need <= static_cast<double>(available);
}

bool HeldMarkerStore::matches(const std::string& f, int32_t nh, int32_t p, int32_t q, int32_t n, int32_t N) const {
  if (!valid || f != file || nh != header_lines || p != id_width || q != leading_columns || n != n_markers ||
      N != n_animals) {
    return false;
  }
  int64_t s = 0;
  int64_t m = 0;
  return rt::file_identity(f, s, m) && s == size && m == modified_ns;
}

bool qc_parse_real_field(std::string_view field, int32_t d, double& value) {
  const size_t b = field.find_first_not_of(' ');
  if (b == std::string_view::npos) return false;
  const size_t e = field.find_last_not_of(' ');
  std::string_view f = field.substr(b, e + 1 - b);
  bool negative = false;
  if (f.front() == '+' || f.front() == '-') {
    negative = f.front() == '-';
    f.remove_prefix(1);
  }
  size_t digits = 0;
  size_t points = 0;
  for (char c : f) {
    if (c >= '0' && c <= '9') {
      ++digits;
    } else if (c == '.') {
      ++points;
    } else {
      return false;
    }
  }
  if (digits == 0 || points > 1) return false;
  // Without a decimal point the last d digits are decimals.
  char text[96];
  size_t len = 0;
  if (points == 0) {
    if (f.size() + static_cast<size_t>(std::max<int32_t>(d, 0)) + 2 > sizeof(text)) return false;
    const size_t dd = static_cast<size_t>(std::max<int32_t>(d, 0));
    const size_t int_len = f.size() > dd ? f.size() - dd : 0;
    std::memcpy(text, f.data(), int_len);
    len = int_len;
    text[len++] = '.';
    for (size_t k = f.size(); k < dd; ++k) text[len++] = '0';
    std::memcpy(text + len, f.data() + int_len, f.size() - int_len);
    len += f.size() - int_len;
  } else {
    if (f.size() + 1 > sizeof(text)) return false;
    std::memcpy(text, f.data(), f.size());
    len = f.size();
  }
  double v = 0.0;
  const auto res = std::from_chars(text, text + len, v, std::chars_format::fixed);
  if (res.ec != std::errc() || res.ptr != text + len) return false;
  value = negative ? -v : v;
  return true;
}

std::string qc_marker_line_format(int32_t p, int32_t q, int32_t n, bool real_genotypes, int32_t w, int32_t d,
                                  bool real64_store) {
  std::string head = p < q ? "(A" + qc_i0(p) + "," + qc_i0(q - p) + "X," : "(A" + qc_i0(q) + ",";
  if (real64_store && real_genotypes) return head + qc_i0(n) + "F" + qc_i0(w) + "." + qc_i0(d) + ")";
  if (real64_store) return head + qc_i0(n) + "F1.0)";
  return head + qc_i0(n) + "I1)";
}

void qc_report_duplicated_ids(const hs::hash_table& id_table, int32_t screen, int32_t log_unit) {
  const int32_t unit = qc_effective_unit(log_unit);
  if (!id_table.allocated()) return;
  const int32_t K = id_table.keylen;
  for (int64_t s = 1; s <= id_table.nentry; ++s) {
    if (id_table.data(1, s) == 0) continue;
    const int32_t d2 = id_table.data(2, s);
    if (d2 >= -2) continue;
    const std::span<const int32_t> key(id_table.column(s), static_cast<size_t>(K));
    const std::string id = hs::unpack_string_i4(4 * K, key);
    const int64_t repeats = -static_cast<int64_t>(d2) - 2;
    qc_message("   [DUPLICATED ID] appeared " + qc_i0(repeats) + " time(s); line=" + qc_i0(id_table.data(4, s)) +
                   "; ID=\"" + std::string(rt::trim_right(id)) + "\"",
               screen, unit);
  }
}

void qc_genomic_read_text_markers(std::string_view file, hs::hash_table& id_table, int32_t p, int32_t q, int32_t n,
                                  bool real_genotypes, int32_t w, int32_t d, int32_t N, int32_t screen,
                                  int32_t& status, MarkerStores stores, bool fast_read, int32_t log_unit,
                                  int32_t header_lines, const HeldMarkerStore* held) {
  const int32_t unit = qc_effective_unit(log_unit);
  const std::string name(rt::trim_right(file));
  qc_message("* Reading whole marker file", screen, unit, 1);
  qc_timer("start");
  qc_message(
      fast_read ? "   Reading mode                = fast with zlib" : "   Reading mode                = standard",
      screen, unit);
  qc_message(real_genotypes ? "   Genotypes / gene content    = real" : "   Genotypes / gene content    = integer",
             screen, unit);
  const int32_t nh = std::max<int32_t>(header_lines, 0);
  if (nh > 0) qc_message("      number of header lines   = " + qc_i0(nh), screen, unit);

  status = kReadNotOpened;
  if (!rt::file_exists(name)) {
    qc_message("   [Error]   File not opened; file = " + name, screen, unit);
    return;
  }
  if (id_table.nentry == -1) {
    const int32_t K = (q - 1) / 4 + 1;
    const int64_t slots =
        std::max<int64_t>(1, static_cast<int64_t>(static_cast<double>(N) / static_cast<double>(0.7f)));
    hs::hash_table_init(id_table, std::max<int32_t>(K, 1), slots);
    qc_message("   hash initialized", screen, unit);
    qc_message("      key length               = " + qc_i0(K), screen, unit);
    qc_message("      number of entries        = " + qc_i0(slots), screen, unit);
  }
  ReadJob job;
  job.p = p;
  job.q = q;
  job.n = n;
  job.w = w;
  job.d = d;
  job.N = N;
  job.real_genotypes = real_genotypes;
  const int64_t nn = std::max<int32_t>(n, 0);
  const int64_t NN = std::max<int32_t>(N, 0);
  job.words = nn > 0 ? (nn - 1) / 16 + 1 : 1;
  if (stores.real64 != nullptr) {
    job.kind = StoreKind::real64;
    job.real64 = stores.real64->data();
    if (static_cast<int64_t>(stores.real64->size()) < nn * NN) job.kind = StoreKind::none;
  } else if (stores.int8 != nullptr) {
    job.kind = StoreKind::int8;
    job.int8 = stores.int8->data();
    if (static_cast<int64_t>(stores.int8->size()) < nn * NN) job.kind = StoreKind::none;
  } else if (stores.pack32 != nullptr) {
    job.kind = StoreKind::pack32;
    job.pack32 = reinterpret_cast<uint32_t*>(stores.pack32.data);
    job.unset_store = stores.pack32.unset;
    if (static_cast<int64_t>(stores.pack32.size) < job.words * NN) job.kind = StoreKind::none;
  }
  // Real genotypes are kept by the double-precision store only.
  if (real_genotypes && job.kind != StoreKind::real64) job.kind = StoreKind::none;
  const bool real64_store = job.kind == StoreKind::real64;
  qc_message("   format                      = " +
                 qc_marker_line_format(p, q, n, real_genotypes, w, d, real64_store || stores.real64 != nullptr),
             screen, unit);

  status = 0;
  if (job.kind == StoreKind::none || n < 1 || q < p || p < 0) {
    status = kReadNoStore;
  } else if (held != nullptr && held->valid && job.kind == StoreKind::pack32 && !real_genotypes &&
             held->matches(name, nh, p, q, n, N)) {
    status = replay_held_lines(id_table, job, *held);
  } else {
    // A gzip file is always read through the compression interface, whatever the mode.
    const bool compressed = fast_read || gt::is_gzip_file(name);
    rt::LineReader r;
    if (gt::open_text_lines(r, name, compressed) != 0) {
      status = fast_read ? kReadStreamFailed : kReadNotOpened;
    } else {
      r.skip(nh);
      status = read_lines(r, id_table, job);
      r.close();
      if (job.kind == StoreKind::pack32 && job.unset_store) {
        std::fill(job.pack32 + job.columns_written * job.words, job.pack32 + NN * job.words, 0u);
      }
    }
  }

  switch (status) {
    case 0:
      break;
    case kReadNotOpened:
      qc_message("   [Error]   File not opened; file = " + name, screen, unit);
      break;
    case kReadTooManyLines:
      qc_message("   [Error]   Too many genotyped animals (lines) than expected.", screen, unit);
      break;
    case kReadTooFewOrDuplicated:
      qc_message("   [Error]   Too few genotyped animals (lines) than expected.", screen, unit);
      qc_message("             Probably duplicated IDs have found in genomic data.", screen, unit);
      qc_report_duplicated_ids(id_table, screen, unit);
      break;
    case kReadNoStore:
      qc_message("   [Error]   No output specified. Please report to the developers.", screen, unit);
      break;
    case kReadStreamFailed:
      qc_message("   [Error]   Failed in stream reading.", screen, unit);
      break;
    default:
      qc_message("   [Error]   Illegal marker file format; line = " + qc_i0(status), screen, unit);
      break;
  }
  qc_message(qc_elapsed_text(qc_timer("end")), screen, unit);
}

}  // namespace orvex::qc
