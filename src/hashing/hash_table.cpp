// The integer-key hash table: seeded lookup3 probing over a column-major slot
// array, insertion with entry numbers, doubling in memory or through a scratch
// stream file, the slot report, text packing and the free-unit search.
#include "hashing/hash_table.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "hashing/hash_functions.h"
#include "runtime/format.h"
#include "runtime/stop.h"
#include "runtime/units.h"

namespace orvex::hashing {

namespace rt = orvex::runtime;

namespace {

// Reverses the bytes of a key word for hashing: 1 enters the hash as 0x01000000. Comparison and
// storage use the word unchanged, so this affects where a key lands and not what is stored.
inline uint32_t word(const int32_t* key, int64_t stride, int64_t i) {
  return __builtin_bswap32(static_cast<uint32_t>(key[i * stride]));
}

// Single-precision fill limit: int(0.8 * n) with 0.8 and the product in float.
int64_t fill_limit(int64_t n) { return static_cast<int64_t>(0.8f * static_cast<float>(n)); }

// The stored key is contiguous, while the caller's key is read with its stride, so a row of a
// column-major array can be looked up without copying it.
bool key_matches(const int32_t* col, const int32_t* key, int64_t stride, int32_t keylen) {
  for (int32_t i = 0; i < keylen; ++i) {
    if (col[i] != key[i * stride]) return false;
  }
  return true;
}

// Probe sequence shared by lookups, insertions and growth. Returns the slot
// holding the key (found = true), the free slot that ended the search
// (found = false), or 0 after the probe limit.
int64_t probe(const hash_table& t, const int32_t* key, int64_t stride, bool& found) {
  const int32_t keylen = t.keylen;
  const int64_t words = t.column_words();
  const int32_t* base = t.table.data();
  // The first seed is the key length. Growth goes through this function too, so a changed seed or
  // hash applies to insertion, lookup and regrowth alike.
  int64_t h = hash_key_seeded(keylen, key, stride, keylen);
  for (int p = 0; p < kHashTableProbeLimit; ++p) {
    // The hash is not negative, so the remainder lies in 0 to nentry - 1 and, unlike with a mask,
    // the table size need not be a power of two.
    const int64_t slot = h % t.nentry + 1;
    const int32_t* col = base + (slot - 1) * words;
    // The word after the key holds the entry number, and 0 there marks a free slot. A negative
    // number does not: the search compares that column or goes past it, whereas growth leaves it
    // out.
    if (col[keylen] == 0) {
      found = false;
      return slot;
    }
    if (key_matches(col, key, stride, keylen)) {
      found = true;
      return slot;
    }
    // The whole 63-bit hash becomes the next seed, so two keys that share a slot but not a hash go
    // on to different sequences.
    h = hash_key_seeded(keylen, key, stride, h);
  }
  found = false;
  return 0;
}

// Places a whole column (key and data) in the first free slot of its key's
// probe sequence; false when none is found within the probe limit.
bool place_column(hash_table& t, const int32_t* col) {
  bool found = false;
  const int64_t slot = probe(t, col, 1, found);
  // A key that is already present also counts as a failure, since each key should be copied once
  // during growth.
  if (slot == 0 || found) return false;
  // The entry number travels with the column, so growth changes slots but keeps the numbers handed
  // out earlier.
  std::memcpy(t.column(slot), col, sizeof(int32_t) * static_cast<size_t>(t.column_words()));
  return true;
}

void growth_failed(std::string_view reason) { rt::stop_with_list("ERROR: hash table growth failed: ", reason); }

// Keeps the old array beside the new one while the columns are copied, so memory must hold both at
// once.
int expand_in_memory(hash_table& t, int64_t new_size) {
  std::vector<int32_t> old;
  old.swap(t.table);
  const int64_t old_size = t.nentry;
  const int64_t words = t.column_words();
  t.table.assign(static_cast<size_t>(words * new_size), 0);
  // The new size must be set before the first column is placed, because probe takes its remainder
  // by nentry.
  t.nentry = new_size;
  for (int64_t s = 0; s < old_size; ++s) {
    const int32_t* col = old.data() + s * words;
    if (col[t.keylen] > 0 && !place_column(t, col)) {
      growth_failed("an entry found no free slot in the grown table");
    }
  }
  return 0;
}

// Writes the used columns to a scratch file, frees the old array, allocates the new one and reads
// the columns back, so the two arrays are not in memory together. Failures before the old array is
// freed return 3, 4 or 5 with the table unchanged; later ones stop the run.
int expand_through_file(hash_table& t, int64_t new_size) {
  int unit = -1;
  if (!rt::unit_is_open(999)) {
    unit = 999;
  } else if (!rt::unit_is_open(1000)) {
    unit = 1000;
  }
  if (unit < 0) {
    rt::write_list(rt::kStdoutUnit, "ERROR: hash table growth: units 999 and 1000 are both open");
    return 3;
  }
  rt::OpenOptions opts;
  opts.status = rt::OpenStatus::scratch;
  opts.access = rt::OpenAccess::stream;
  opts.form = rt::OpenForm::unformatted;
  std::string why;
  if (rt::open_unit(unit, opts, &why) != 0) {
    rt::write_list(rt::kStdoutUnit, "ERROR: hash table growth: scratch file cannot be opened: ", why);
    return 4;
  }
  const int64_t words = t.column_words();
  const size_t column_bytes = sizeof(int32_t) * static_cast<size_t>(words);
  int64_t written = 0;
  for (int64_t s = 1; s <= t.nentry; ++s) {
    const int32_t* col = t.column(s);
    // Only columns with a positive entry number are saved, and written counts them, so the loop
    // that reads back knows how many to expect.
    if (col[t.keylen] <= 0) continue;
    if (rt::stream_write(unit, col, column_bytes) != 0) {
      rt::close_unit(unit, true);
      rt::write_list(rt::kStdoutUnit, "ERROR: hash table growth: writing the scratch file failed");
      return 5;
    }
    ++written;
  }
  // Buffered data must reach the disk before the old array is given up.
  if (rt::flush_unit(unit) != 0 || rt::rewind_unit(unit) != 0) {
    rt::close_unit(unit, true);
    rt::write_list(rt::kStdoutUnit, "ERROR: hash table growth: writing the scratch file failed");
    return 5;
  }
  // Swapping with an empty vector gives the memory back; clear() would keep the capacity. From
  // here on the scratch file holds the only copy of the entries.
  std::vector<int32_t>().swap(t.table);
  t.nentry = new_size;
  t.table.assign(static_cast<size_t>(words * new_size), 0);
  std::vector<int32_t> col(static_cast<size_t>(words));
  for (int64_t k = 0; k < written; ++k) {
    if (rt::stream_read(unit, col.data(), column_bytes) != 0) {
      rt::close_unit(unit, true);
      growth_failed("reading the scratch file back failed");
    }
    if (!place_column(t, col.data())) {
      rt::close_unit(unit, true);
      growth_failed("an entry found no free slot in the grown table");
    }
  }
  rt::close_unit(unit, true);
  return 0;
}

}  // namespace

// Hashes n words read with a stride into a value that can serve as the next seed. The result
// depends on the key words, their count and both halves of the seed.
int64_t hash_key_seeded(int32_t n, const int32_t* key, int64_t stride, int64_t seed) {
  const uint64_t useed = static_cast<uint64_t>(seed);
  const uint32_t lo = static_cast<uint32_t>(useed);
  const uint32_t hi = static_cast<uint32_t>(useed >> 32);
  // The high half of the seed enters all three words, the low half just c. On the first probe of a
  // four-word key the seed is 4, so a and b start at 0xDEADBEEF + 16 = 0xDEADBEFF and c at
  // 0xDEADBF03.
  uint32_t a = 0xDEADBEEFu + (static_cast<uint32_t>(n) << 2) + hi;
  uint32_t b = a;
  uint32_t c = a + lo;
  int64_t i = 0;
  int64_t left = n;
  // As in lookup3, the last one to three words are held back for the final mix, so a key of three
  // words goes straight to it.
  while (left > 3) {
    a += word(key, stride, i);
    b += word(key, stride, i + 1);
    c += word(key, stride, i + 2);
    lookup3_mix32(a, b, c);
    i += 3;
    left -= 3;
  }
  if (left > 0) {
    if (left == 3) c += word(key, stride, i + 2);
    if (left >= 2) b += word(key, stride, i + 1);
    a += word(key, stride, i);
    lookup3_final32(a, b, c);
  }
  // Joins c as the upper and b as the lower half, then drops the lowest bit, so the signed result
  // is zero or more and can be used directly in a remainder.
  const uint64_t h = (static_cast<uint64_t>(c) << 32) | b;
  return static_cast<int64_t>(h >> 1);
}

// Checks the sizes, then replaces whatever the table held by zeroed slots. With invalid arguments
// the table is reset as well, so its earlier contents are lost in both cases.
int hash_table_init(hash_table& t, int32_t keylen, int64_t nslots, int32_t datalen, std::string_view storage,
                    bool verbose) {
  // At least four data words are required because an insertion writes the entry number and three
  // words of -1 behind the key.
  if (keylen < 1 || datalen < 4 || nslots < 1 || nslots > kHashTableMaxSlots) {
    hash_table_reset(t);
    rt::write_list(rt::kStdoutUnit,
                   "ERROR: hash_table_init: invalid key length, data length or slot count:", keylen, datalen,
                   static_cast<long long>(nslots));
    return 1;
  }
  // Three characters are kept, and insertion compares them with "mem"; another word, or a shorter
  // one, selects growth through the file.
  t.storage = std::string(storage.substr(0, 3));
  t.verbose = verbose;
  t.keylen = keylen;
  t.datalen = datalen;
  t.nentry = nslots;
  t.nfilled = 0;
  // Ten slots give a limit of 8. One slot gives 0, so the very first insertion already makes the
  // table grow.
  t.maxfill = fill_limit(nslots);
  // The old array is released before the new one is allocated, which keeps the peak memory down
  // when a table is set up again.
  std::vector<int32_t>().swap(t.table);
  t.table.assign(static_cast<size_t>(int64_t{keylen + datalen} * nslots), 0);
  return 0;
}

// Returns the table to its unallocated state with file growth and messages on; datalen keeps its
// value.
void hash_table_reset(hash_table& t) {
  t.nentry = -1;
  t.nfilled = 0;
  t.maxfill = 0;
  t.keylen = 0;
  t.storage = "fil";
  t.verbose = true;
  std::vector<int32_t>().swap(t.table);
}

void hash_find(const int32_t* key, int64_t stride, const hash_table& t, int32_t& entry, int64_t& slot) {
  if (!t.allocated() || key == nullptr) {
    entry = kHashBadCall;
    slot = 0;
    return;
  }
  bool found = false;
  // For an absent key slot is the free slot that ended the search, so the caller must look at
  // entry, not at slot, to learn whether the key is there.
  slot = probe(t, key, stride, found);
  if (slot == 0) {
    entry = kHashProbeLimit;
  } else {
    entry = found ? t.data(1, slot) : kHashAbsent;
  }
}

void hash_find(std::span<const int32_t> key, const hash_table& t, int32_t& entry, int64_t& slot) {
  // A key longer than keylen is accepted and its extra words are ignored; a shorter one is refused
  // before it could be read past its end.
  if (static_cast<int64_t>(key.size()) < t.keylen || t.keylen < 1) {
    entry = kHashBadCall;
    slot = 0;
    return;
  }
  hash_find(key.data(), 1, t, entry, slot);
}

// Returns the entry number of a known key, or stores the key under the next number. A slot
// remembered from an earlier call may be out of date after this one, because an insertion can make
// the table grow; entry numbers stay valid.
void hash_find_or_insert(const int32_t* key, int64_t stride, hash_table& t, int32_t& entry, int64_t& slot) {
  if (!t.allocated() || key == nullptr) {
    entry = kHashBadCall;
    slot = 0;
    return;
  }
  bool found = false;
  slot = probe(t, key, stride, found);
  if (slot == 0) {
    entry = kHashProbeLimit;
    return;
  }
  if (found) {
    entry = t.data(1, slot);
    return;
  }
  // Counting before storing makes the first entry number 1; a 0 would mark the new slot as free.
  t.nfilled += 1;
  int32_t* col = t.column(slot);
  for (int32_t i = 0; i < t.keylen; ++i) col[i] = key[i * stride];
  col[t.keylen] = static_cast<int32_t>(t.nfilled);
  // These three data words start at -1; further data words keep the zeros from the allocation.
  col[t.keylen + 1] = -1;
  col[t.keylen + 2] = -1;
  col[t.keylen + 3] = -1;
  entry = static_cast<int32_t>(t.nfilled);
  // Growth comes right after the insertion that reaches the limit: with 10 slots the eighth new
  // key doubles the table to 20. Free slots are thus left to end the searches for absent keys.
  if (t.nfilled >= t.maxfill) {
    const bool in_memory = t.storage.compare(0, 3, "mem") == 0;
    const int status = hash_table_expand(t, in_memory ? "memory" : "file");
    if (status != 0) growth_failed("the table cannot hold more entries");
    // The column has moved, so the slot is looked up again before it is returned.
    slot = probe(t, key, stride, found);
    if (slot == 0 || !found) growth_failed("an entry was not found after growth");
  }
}

void hash_find_or_insert(std::span<const int32_t> key, hash_table& t, int32_t& entry, int64_t& slot) {
  if (static_cast<int64_t>(key.size()) < t.keylen || t.keylen < 1) {
    entry = kHashBadCall;
    slot = 0;
    return;
  }
  hash_find_or_insert(key.data(), 1, t, entry, slot);
}

// Doubles the table by the chosen route. It returns 1 for a table that is not initialised, 2 when
// the size limit is reached, and passes on 3 to 5 from the file route.
int hash_table_expand(hash_table& t, std::string_view mode) {
  if (!t.allocated()) {
    rt::write_list(rt::kStdoutUnit, "ERROR: hash_table_expand: the table is not initialised");
    return 1;
  }
  const int64_t old_size = t.nentry;
  // The doubled count is formed in single precision, as the fill limit is.
  const int64_t new_size = static_cast<int64_t>(2.0f * static_cast<float>(old_size));
  // The second test catches a size that did not increase. Single precision is exact for powers of
  // two but rounds odd counts above 2^24: 16777217 slots become 33554432, not 33554434.
  if (new_size > kHashTableMaxSlots || new_size <= old_size) {
    rt::write_list(rt::kStdoutUnit, "ERROR: hash_table_expand: the table cannot grow beyond",
                   static_cast<long long>(kHashTableMaxSlots), "slots");
    return 2;
  }
  const bool in_memory = mode.substr(0, 3) == "mem";
  const int status = in_memory ? expand_in_memory(t, new_size) : expand_through_file(t, new_size);
  if (status != 0) return status;
  if (t.verbose) {
    rt::write_fmt(
        rt::kStdoutUnit, "(A,I0,A,I0)",
        in_memory ? "   hash expanded on memory: entries from " : "   hash expanded on file: entries from ",
        static_cast<long long>(old_size), " to ", static_cast<long long>(new_size));
  }
  // Without the new limit the next insertion would make the table grow again. The helpers have
  // already set nentry, and nfilled stays the same because no entry is added.
  t.maxfill = fill_limit(t.nentry);
  return 0;
}

void hash_table_print(const hash_table& t) {
  rt::write_fmt(rt::kStdoutUnit, "(A)", "Hashtable");
  rt::write_fmt(rt::kStdoutUnit, "(A,I10)", " nentry  =", static_cast<long long>(t.nentry));
  rt::write_fmt(rt::kStdoutUnit, "(A,I10)", " keylen  =", t.keylen);
  rt::write_fmt(rt::kStdoutUnit, "(A,I10)", " nfilled =", static_cast<long long>(t.nfilled));
  rt::write_fmt(rt::kStdoutUnit, "(A,I10)", " maxfill =", static_cast<long long>(t.maxfill));
  rt::write_fmt(rt::kStdoutUnit, "(A,I10)", " datalen =", t.datalen);
  // The counts above are printed even for an unallocated table; the slot lines need the array.
  if (!t.allocated()) return;
  // For keylen 2 and datalen 4 the format is (I5,":",2I11,2X,4I11): the slot number, the key, then
  // the data. Free slots are printed too.
  const std::string text = "(I5,\":\"," + std::to_string(t.keylen) + "I11,2X," + std::to_string(t.datalen) + "I11)";
  const rt::Format& f = rt::cached_format(text);
  const int32_t words = t.column_words();
  std::vector<rt::OutItem> items(static_cast<size_t>(words) + 1);
  for (int64_t s = 1; s <= t.nentry; ++s) {
    items[0] = rt::out_item(static_cast<long long>(s));
    const int32_t* col = t.column(s);
    for (int32_t i = 0; i < words; ++i) items[static_cast<size_t>(i) + 1] = rt::out_item(col[i]);
    rt::write_formatted(rt::kStdoutUnit, f, items);
  }
}

namespace {

// Packs n characters with the first one in the lowest byte of the first word and fills up with
// blanks: "AB" with n = 2 gives 0x20204241 in a 32-bit word. It returns 1, writing nothing, when
// words is too short, and 0 otherwise, also for n <= 0.
template <class W>
int pack_words(int32_t n, std::string_view text, std::span<W> words) {
  constexpr int per = sizeof(W);
  if (n <= 0) return 0;
  const int64_t nwords = (int64_t{n} - 1) / per + 1;
  if (static_cast<int64_t>(words.size()) < nwords) return 1;
  for (int64_t w = 0; w < nwords; ++w) {
    uint64_t v = 0;
    // Goes from the last byte of the word to the first, since each shift moves the earlier bytes
    // up and the first character has to end lowest.
    for (int b = per - 1; b >= 0; --b) {
      const int64_t pos = w * per + b;
      unsigned char ch = ' ';
      if (pos < n && pos < static_cast<int64_t>(text.size())) {
        ch = static_cast<unsigned char>(text[static_cast<size_t>(pos)]);
      }
      v = (v << 8) | ch;
    }
    words[static_cast<size_t>(w)] = static_cast<W>(v);
  }
  return 0;
}

// Reverses pack_words. Trailing blanks are kept, so the result has n characters; when the words
// run out, the rest stays blank.
template <class W>
std::string unpack_words(int32_t n, std::span<const W> words) {
  constexpr int per = sizeof(W);
  std::string out(static_cast<size_t>(std::max<int32_t>(n, 0)), ' ');
  for (int64_t pos = 0; pos < n; ++pos) {
    const size_t w = static_cast<size_t>(pos / per);
    if (w >= words.size()) break;
    const uint64_t v = static_cast<uint64_t>(words[w]);
    // A negative word is sign-extended by the conversion to 64 bits, but the mask keeps just the
    // wanted byte.
    out[static_cast<size_t>(pos)] = static_cast<char>((v >> (8 * (pos % per))) & 0xFFu);
  }
  return out;
}

}  // namespace

int pack_string_i4(int32_t n, std::string_view text, std::span<int32_t> words) {
  return pack_words<int32_t>(n, text, words);
}

std::vector<int32_t> pack_string_i4(int32_t n, std::string_view text) {
  // Rounds up to whole words: 5 characters need 2. The array thus fits, and the status of
  // pack_words needs no test.
  std::vector<int32_t> w(n > 0 ? static_cast<size_t>((n - 1) / 4 + 1) : 0);
  pack_words<int32_t>(n, text, std::span<int32_t>(w));
  return w;
}

std::string unpack_string_i4(int32_t n, std::span<const int32_t> words) { return unpack_words<int32_t>(n, words); }

int pack_string_i8(int32_t n, std::string_view text, std::span<int64_t> words) {
  return pack_words<int64_t>(n, text, words);
}

std::vector<int64_t> pack_string_i8(int32_t n, std::string_view text) {
  std::vector<int64_t> w(n > 0 ? static_cast<size_t>((n - 1) / 8 + 1) : 0);
  pack_words<int64_t>(n, text, std::span<int64_t>(w));
  return w;
}

std::string unpack_string_i8(int32_t n, std::span<const int64_t> words) { return unpack_words<int64_t>(n, words); }

// A second argument of zero or more wins over the first, and a negative one counts as not given:
// (5, -1) starts the search at unit 5, (-1, -1) at unit 10.
int find_free_unit(int first, int second) {
  int start = 10;
  if (second >= 0) {
    start = second;
  } else if (first >= 0) {
    start = first;
  }
  return rt::first_free_unit(start, 1000);
}

}  // namespace orvex::hashing
