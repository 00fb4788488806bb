// Records per second of the renumbering readers: read_renum_pedigree on a
// pedigree of n lines and read_table_files on one block of n levels, next to
// inserting the same identifiers into a keyed table alone in the same run
// (goal: each reader at least 0.7 of that rate). Every table is sized once.
// Usage: bench_renum_outputs [records] [folder]
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench_util.h"
#include "hashing/db_hash.h"
#include "model/renum_fields.h"
#include "runtime/format.h"
#include "runtime/text.h"
#include "runtime/units.h"

namespace rt = orvex::runtime;
namespace hs = orvex::hashing;
namespace md = orvex::model;
using orvex::bench::now;

namespace {

// Writes a pedigree and a level table holding the same n made-up identifiers, then times three
// loads of them: direct inserts into a keyed table, the pedigree reader and the table reader. The
// direct inserts are the reference for both ratios printed at the end. An identifier is seven
// letters and nine zero-padded digits, 16 characters, which fits the 40 of the orig field. One
// renum_field entry serves both readers in turn, and the two files are removed after the report.
std::string animal_id(int64_t i) { return "HOLUSAM" + rt::fmt("(I9.9)", i); }

void report(const char* what, int64_t n, double secs) {
  rt::write_fmt(6, "(A,T34,F12.0,A,F8.3,A)", what, static_cast<double>(n) / secs, " records/s", secs, " s");
}

}  // namespace

int main(int argc, char** argv) {
  const int64_t n = argc > 1 ? std::atoll(argv[1]) : 1000000;
  const std::string folder = argc > 2 ? argv[2] : ".";
  // atoll gives 0 for text that is not a number, so such an argument also ends here.
  if (n <= 0) {
    rt::write_line(6, "usage: bench_renum_outputs [records] [folder]");
    return 1;
  }
  const std::string ped = folder + "/bench_renum.ped";
  const std::string tables = folder + "/bench_renum.tables";
  std::FILE* p = std::fopen(ped.c_str(), "wb");
  std::FILE* t = std::fopen(tables.c_str(), "wb");
  if (!p || !t) {
    rt::write_line(6, "cannot create the files in " + folder);
    return 1;
  }
  orvex::bench::SplitMix rng{7};
  std::fprintf(t, "Effect group 1 column is 1 with %lld levels effect # 1\n original code level\n",
               static_cast<long long>(n));
  for (int64_t i = 1; i <= n; ++i) {
    // The first 100 animals have unknown parents, coded 0. Later parents fall in 1 to i - 1, so a
    // parent's line precedes its offspring's: for i = 101 the remainder is 0 to 99 and the parent
    // 1 to 100.
    const int64_t sire = i > 100 ? 1 + static_cast<int64_t>(rng.next() % static_cast<uint64_t>(i - 1)) : 0;
    const int64_t dam = i > 100 ? 1 + static_cast<int64_t>(rng.next() % static_cast<uint64_t>(i - 1)) : 0;
    const std::string id = animal_id(i);
    std::fprintf(p, "%lld %lld %lld 1 0 2 0 0 %lld %s\n", static_cast<long long>(i), static_cast<long long>(sire),
                 static_cast<long long>(dam), static_cast<long long>(i % 3), id.c_str());
    std::fprintf(t, "%s %lld %lld\n", id.c_str(), static_cast<long long>(i), static_cast<long long>(i));
  }
  // Closing flushes the buffered lines; the readers open these files by name and need them
  // complete.
  std::fclose(p);
  std::fclose(t);

  // The keyed table alone.
  std::vector<std::string> ids;
  ids.reserve(static_cast<size_t>(n));
  // Identifiers are formatted before the clock starts, so the reference time covers table work
  // only.
  for (int64_t i = 1; i <= n; ++i) ids.push_back(animal_id(i));
  hs::db_hash alone;
  double t0 = now();
  hs::init_db(alone);
  hs::add_fields(alone, "ren", "int");
  hs::add_fields(alone, "orig", "char", 40);
  hs::add_fields(alone, "sol", "real");
  hs::set_index(alone, "ren");
  hs::align_db(alone, md::id_table_size(n));
  for (int64_t i = 1; i <= n; ++i) {
    hs::insert_el_int(alone, "ren", static_cast<int32_t>(i));
    hs::insert_el_char(alone, "orig", ids[static_cast<size_t>(i - 1)]);
    hs::insert_el_real(alone, "sol", 0.0f);
  }
  const double t_alone = now() - t0;
  const int32_t slots_alone = alone.nrec;

  std::vector<md::renum_field> fields(1);
  fields[0].file = ped;
  t0 = now();
  md::read_renum_pedigree(fields);
  const double t_ped = now() - t0;
  // Kept now because the same entry is filled again by the table reader.
  const int32_t slots_ped = fields[0].ids.nrec;

  fields[0].file.clear();
  // Group 1 and column 1 match the header line written to the table file.
  fields[0].group = 1;
  fields[0].column = 1;
  t0 = now();
  md::read_table_files(tables, fields);
  const double t_table = now() - t0;

  rt::write_fmt(6, "(A,I0,A,I0,A,I0,A,I0)", "records: ", n, "  slots: ", slots_alone, " / ", slots_ped, " / ",
                fields[0].ids.nrec);
  report("db_hash inserts alone", n, t_alone);
  report("read_renum_pedigree", n, t_ped);
  report("read_table_files", n, t_table);
  // With equal record counts the rate ratio is the inverse time ratio: 0.5 s alone against 0.8 s
  // for the reader gives 0.625, short of the goal.
  rt::write_fmt(6, "(A,T34,F8.3,A)", "pedigree rate / keyed table", t_alone / t_ped, "  (goal >= 0.7)");
  rt::write_fmt(6, "(A,T34,F8.3,A)", "table rate / keyed table", t_alone / t_table, "  (goal >= 0.7)");
  std::remove(ped.c_str());
  std::remove(tables.c_str());
  return 0;
}
