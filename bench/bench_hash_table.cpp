// Identifier insertions and lookups in the integer-key hash table against
// std::unordered_map on the same keys: 16-character identifiers packed into
// four words, the table sized for them up front as the quality-control run
// does, and a second table that starts at the default 65536 slots and grows.
// Usage: bench_hash_table [number of identifiers, default 10000000]
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <numeric>
#include <random>
#include <string>
#include <unordered_map>
#include <vector>

#include "bench_util.h"
#include "hashing/hash_table.h"
#include "runtime/format.h"
#include "runtime/units.h"

namespace h = orvex::hashing;
namespace rt = orvex::runtime;

namespace {

using orvex::bench::seconds_since;

// The rate is n / secs / 1e6, so 10000000 operations in 2 s print as 5.00 M ops/s.
void report(const char* what, int64_t n, double secs) {
  rt::write_fmt(rt::kStdoutUnit, "(A,T40,F10.3,A,F10.2,A)", what, secs, " s", static_cast<double>(n) / secs / 1e6,
                " M ops/s");
}

// The result has 16 characters: 42 becomes DEU0000000000042. v may have at most 13 digits; with
// more, the unsigned 13 - digits.size() wraps round and the string constructor throws.
std::string identifier(uint64_t v) {
  // Livestock-like identifiers: country code, then digits.
  std::string s = "DEU";
  std::string digits = std::to_string(v);
  s += std::string(13 - digits.size(), '0');
  s += digits;
  return s;
}

}  // namespace

int main(int argc, char** argv) {
  const int64_t n = argc > 1 ? std::atoll(argv[1]) : 10000000;
  // Text that is no number comes out of atoll as 0 and ends here too. The upper bound keeps the
  // int32_t entry numbers given by the maps below in range.
  if (n < 1 || n > 400000000) {
    rt::write_line(rt::kStdoutUnit, "usage: bench_hash_table [number of identifiers, 1 to 400000000]");
    return 1;
  }
  // A fixed seed gives the same identifiers on every run, so runs can be compared.
  std::mt19937_64 rng(12345);
  std::vector<std::string> ids(static_cast<size_t>(n));
  // The remainder is at most 9999999999998, which is 13 digits, the most identifier() takes.
  // Values may repeat, so an insertion can meet an identifier already present.
  for (int64_t i = 0; i < n; ++i) ids[static_cast<size_t>(i)] = identifier(rng() % 9999999999999ull);
  std::vector<int32_t> keys(static_cast<size_t>(n) * 4);
  for (int64_t i = 0; i < n; ++i) {
    // Identifier i fills words 4i to 4i + 3 of keys. Packing is done here, before any clock
    // starts, so the table's times leave it out.
    h::pack_string_i4(16, ids[static_cast<size_t>(i)], std::span<int32_t>(keys.data() + i * 4, 4));
  }
  // Lookups visit the identifiers in one shuffled order, shared by the table and the map, so they
  // do not follow the order of insertion.
  std::vector<int64_t> order(static_cast<size_t>(n));
  std::iota(order.begin(), order.end(), 0);
  std::shuffle(order.begin(), order.end(), rng);
  rt::write_fmt(rt::kStdoutUnit, "(A,I0,A)", "identifiers: ", static_cast<long long>(n), " of 16 characters");

  int64_t checksum = 0;
  struct Config {
    const char* storage;
    bool presized;
  };
  // Growth in memory and through the scratch file; a sized table never grows.
  for (const Config& c : {Config{"mem", true}, Config{"mem", false}, Config{"fil", false}}) {
    {
      const char* storage = c.storage;
      const bool presized = c.presized;
      h::hash_table t;
      // Sized for a load of about 0.7: 10000000 identifiers ask for about 14.3 million slots.
      const int64_t slots = presized ? static_cast<int64_t>(static_cast<float>(n) / 0.7f) : 65536;
      h::hash_table_init(t, 4, slots, 4, storage, false);
      // The clock starts after the table is set up, so the insert time holds growth but not the
      // initial allocation.
      auto t0 = std::chrono::steady_clock::now();
      int32_t entry = 0;
      int64_t slot = 0;
      for (int64_t i = 0; i < n; ++i) {
        h::hash_find_or_insert(std::span<const int32_t>(keys.data() + i * 4, 4), t, entry, slot);
        checksum += entry;
      }
      const std::string label = std::string("hash_table ") + storage + (presized ? " sized" : " growing");
      report((label + " insert").c_str(), n, seconds_since(t0));
      t0 = std::chrono::steady_clock::now();
      for (int64_t i : order) {
        h::hash_find(std::span<const int32_t>(keys.data() + i * 4, 4), t, entry, slot);
        checksum += entry;
      }
      report((label + " lookup").c_str(), n, seconds_since(t0));
    }
  }

  {
    std::unordered_map<std::string, int32_t> map;
    // Reserved before the clock starts: up to n distinct identifiers then go in without a rehash.
    map.reserve(static_cast<size_t>(n));
    auto t0 = std::chrono::steady_clock::now();
    for (int64_t i = 0; i < n; ++i) {
      // map.size() + 1 is evaluated before the insertion, so new identifiers are numbered 1, 2, 3
      // and so on; a repeated one keeps its first number.
      auto [it, inserted] = map.try_emplace(ids[static_cast<size_t>(i)], static_cast<int32_t>(map.size() + 1));
      checksum += it->second;
    }
    report("unordered_map<string> reserved insert", n, seconds_since(t0));
    t0 = std::chrono::steady_clock::now();
    // The iterator needs no test against end(), since every identifier was inserted above.
    for (int64_t i : order) checksum += map.find(ids[static_cast<size_t>(i)])->second;
    report("unordered_map<string> reserved lookup", n, seconds_since(t0));
  }
  {
    // Without reserve, the rehashes fall inside the timed loop.
    std::unordered_map<std::string, int32_t> map;
    auto t0 = std::chrono::steady_clock::now();
    for (int64_t i = 0; i < n; ++i) {
      auto [it, inserted] = map.try_emplace(ids[static_cast<size_t>(i)], static_cast<int32_t>(map.size() + 1));
      checksum += it->second;
    }
    report("unordered_map<string> growing insert", n, seconds_since(t0));
  }
  // Printing the sum keeps the looked-up values in use, so the timed loops cannot be optimised
  // away.
  rt::write_fmt(rt::kStdoutUnit, "(A,I0)", "checksum: ", static_cast<long long>(checksum));
  return 0;
}
