// PLINK .bed files: the first two bytes give the markers and animals asked
// for (1..64 each), the rest is the file. Checked, then read whole into the
// packed store (plain and indexed by a reversed order) and row by row.
#include <numeric>

#include "fuzz_support.h"
#include "genotypes/packed_code.h"
#include "genotypes/plink_bed.h"

namespace {

namespace gt = orvex::genotypes;
namespace rt = orvex::runtime;
using orvex::fuzz::require;

void read_bed(std::string_view input) {
  if (input.size() < 2) return;
  const int32_t markers = static_cast<uint8_t>(input[0]) % 64 + 1;
  const int32_t animals = static_cast<uint8_t>(input[1]) % 64 + 1;
  const std::string file = orvex::fuzz::put_file("data.bed", input.substr(2));
  bool snp_major = false;
  int64_t size = 0;
  if (gt::check_plink_bed(file, snp_major, size) != 0) return;
  require(size == static_cast<int64_t>(input.size()) - 2, "the bed size differs from the file");
  gt::PackedMatrix32 m((markers + 15) / 16, animals);
  const int st = gt::read_plink_bed(file, markers, animals, 'T', 'N', m.view());
  require(st == 0 || st == gt::kBedNotServed || st == gt::kBedTruncated || st == gt::kBedSmallMatrix,
          "the bed reader gave an unexpected status");
  std::vector<int32_t> index(static_cast<size_t>(animals));
  std::iota(index.rbegin(), index.rend(), 1);
  gt::PackedMatrix32 q((markers + 15) / 16, animals);
  (void)gt::read_plink_bed(file, markers, animals, 'T', 'N', q.view(), index);
  const int unit = gt::plink_free_unit();
  rt::OpenOptions o;
  o.file = file;
  o.status = rt::OpenStatus::old;
  o.form = rt::OpenForm::unformatted;
  o.access = rt::OpenAccess::stream;
  if (unit < 0 || rt::open_unit(unit, o) != 0) return;
  if (gt::read_bed_magic(unit) == 0) {
    std::vector<int8_t> row(static_cast<size_t>(animals));
    int rows = 0;
    while (rows < markers && gt::read_bed_packed_row(unit, animals, row) == 0) {
      for (const int8_t c : row) require(c >= 0 && c <= 5, "a decoded bed genotype is no code");
      ++rows;
    }
  }
  rt::close_unit(unit);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input = orvex::fuzz::start(data, size);
  orvex::fuzz::guarded([&] { read_bed(input); });
  return 0;
}
