// The integer-key hash table in which the run keeps identifiers and marker
// names: fixed-width keys of 32-bit words with 32-bit data words, entries
// numbered in order of first insertion, growth by doubling in memory or through
// a scratch file. Also the packing of texts into key words and the search for a
// free file unit.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace orvex::hashing {

// Largest slot count a table may have; the doubled count must still fit a
// 32-bit integer.
inline constexpr int64_t kHashTableMaxSlots = int64_t{1} << 30;
// Probes tried before a lookup gives up (entry -1, slot 0).
inline constexpr int kHashTableProbeLimit = 5000;

// Entry values of hash_find / hash_find_or_insert besides entry numbers.
inline constexpr int32_t kHashAbsent = 0;       // key not stored; slot is the free slot found
inline constexpr int32_t kHashProbeLimit = -1;  // 5000 probes without result; slot 0
inline constexpr int32_t kHashBadCall = -2;     // table not initialised or key too short; slot 0

// One table. Column s (slot s = 1..nentry) holds keylen key words followed by
// datalen data words; data word 1 is the entry number (0: free slot).
struct hash_table {
  std::string storage = "fil";  // "mem" grows in memory, anything else through a scratch file
  bool verbose = true;          // growth messages on standard output
  int64_t nentry = -1;          // slots; -1: not initialised
  int64_t nfilled = 0;          // entries stored
  int64_t maxfill = 0;          // growth happens when nfilled reaches this
  int32_t keylen = 0;           // key words per entry
  int32_t datalen = 4;          // data words per entry, at least 4
  std::vector<int32_t> table;   // (keylen + datalen) x nentry, column-major

  bool allocated() const { return nentry > 0 && !table.empty(); }
  int32_t column_words() const { return keylen + datalen; }
  // Column of slot s (1-based): key words then data words.
  int32_t* column(int64_t s) { return table.data() + (s - 1) * column_words(); }
  const int32_t* column(int64_t s) const { return table.data() + (s - 1) * column_words(); }
  // Word `row` (1-based, 1..keylen+datalen) of slot s.
  int32_t& at(int32_t row, int64_t s) { return column(s)[row - 1]; }
  int32_t at(int32_t row, int64_t s) const { return column(s)[row - 1]; }
  // Data word d (1-based) of slot s.
  int32_t& data(int32_t d, int64_t s) { return column(s)[keylen + d - 1]; }
  int32_t data(int32_t d, int64_t s) const { return column(s)[keylen + d - 1]; }
  // Key word k (1-based) of slot s.
  int32_t key(int32_t k, int64_t s) const { return column(s)[k - 1]; }
};

// Sets up an empty table of `nslots` slots (discarding what it held).
// Returns 0, or 1 after a message when keylen < 1, datalen < 4 or nslots is
// outside 1..kHashTableMaxSlots (the table is then left reset).
int hash_table_init(hash_table& t, int32_t keylen, int64_t nslots = 65536, int32_t datalen = 4,
                    std::string_view storage = "fil", bool verbose = true);
// Back to "not initialised"; datalen is kept.
void hash_table_reset(hash_table& t);

// Looks `key` (keylen words, or a longer span of which the first keylen count)
// up. entry = the key's entry number and slot = its slot when present;
// entry 0 and the free slot that ended the search when absent; entry -1 and
// slot 0 after 5000 probes; entry -2 and slot 0 when the table is not
// initialised or the key is shorter than keylen. Changes nothing.
void hash_find(std::span<const int32_t> key, const hash_table& t, int32_t& entry, int64_t& slot);
// Key words taken with a stride (a row of a column-major array).
void hash_find(const int32_t* key, int64_t stride, const hash_table& t, int32_t& entry, int64_t& slot);
// As hash_find; an absent key is inserted (entry = its new entry number) and
// the table grows when nfilled reaches maxfill; the slot returned is the
// key's slot after any growth. Nothing is inserted on entry -1 or -2. A growth
// that cannot be done (no scratch unit, failing scratch write or read, size
// limit) prints its reason and stops the run rather than lose entries.
void hash_find_or_insert(std::span<const int32_t> key, hash_table& t, int32_t& entry, int64_t& slot);
void hash_find_or_insert(const int32_t* key, int64_t stride, hash_table& t, int32_t& entry, int64_t& slot);

// Doubles the table ("mem..." in memory, anything else through a scratch file
// on unit 999 or 1000). Returns 0; or, with the table unchanged and a message
// printed: 1 no table, 2 the doubled size passes kHashTableMaxSlots, 3 neither
// unit 999 nor 1000 is free, 4 the scratch file cannot be opened, 5 a write
// to it failed (for instance a full disk). A failing read-back, after the old
// array is gone, prints its reason and stops the run.
int hash_table_expand(hash_table& t, std::string_view mode);

// Report of the fields and, when allocated, of every slot, on standard output.
void hash_table_print(const hash_table& t);

// The seeded key hash that places keys: lookup3 hashword2 over byte-reversed
// key words, a non-negative 64-bit value.
int64_t hash_key_seeded(int32_t n, const int32_t* key, int64_t stride, int64_t seed);
inline int64_t hash_key_seeded(int32_t n, std::span<const int32_t> key, int64_t seed) {
  return hash_key_seeded(n, key.data(), 1, seed);
}

// Packs the first n characters of `text` (blank-padded when shorter) into
// (n-1)/4+1 words, 4 characters a word, first character in the lowest byte;
// a last partial word is filled with blanks. n <= 0 packs nothing.
// Returns 0, or 1 (nothing written) when `words` is too short.
int pack_string_i4(int32_t n, std::string_view text, std::span<int32_t> words);
std::vector<int32_t> pack_string_i4(int32_t n, std::string_view text);
// Inverse: n characters from the words (missing words read as blanks).
std::string unpack_string_i4(int32_t n, std::span<const int32_t> words);
// The same with 8 characters in each 64-bit word.
int pack_string_i8(int32_t n, std::string_view text, std::span<int64_t> words);
std::vector<int64_t> pack_string_i8(int32_t n, std::string_view text);
std::string unpack_string_i8(int32_t n, std::span<const int64_t> words);

// The first unit from `start` to 1000 that is not open, or -1. The start is
// `second` when given (>= 0), else `first` when given, else 10.
int find_free_unit(int first = -1, int second = -1);

}  // namespace orvex::hashing
