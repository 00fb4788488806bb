// The block-file tools of the APY A22 blocks on arbitrary scratch contents:
// the first two bytes choose the rows and columns, the rest is the input
// unit. Every tool either stops with a message or writes exactly the sizes it
// promises: a block of n_rows x M values per unit, an n x n matrix, whole
// columns only, an APY-layout file whose records all lie inside it.
#include <array>

#include "fuzz_support.h"
#include "singlestep/a22_block_files.h"

namespace {

namespace rt = orvex::runtime;
namespace ss = orvex::singlestep;
using orvex::fuzz::require;

int open_stream(int unit, const std::string& name) {
  return rt::open_unit(unit, rt::OpenOptions::byte_stream(orvex::fuzz::scratch(name)));
}

void run(std::string_view input) {
  if (input.size() < 2) return;
  const int32_t n_rows = static_cast<unsigned char>(input[0]) % 9;
  const int32_t n_cols = static_cast<unsigned char>(input[1]) % 13;
  const std::string body(input.substr(2));
  orvex::fuzz::put_file("in.bin", body);
  const std::array<int32_t, 3> blocks{31, 32, 33};
  for (const int32_t u : blocks) rt::close_unit(u, true);
  if (open_stream(30, "in.bin") != 0) return;
  for (const int32_t u : blocks)
    if (open_stream(u, "block" + std::to_string(u)) != 0) return;
  const auto ranges = ss::block_column_ranges(n_cols, 3);
  if (orvex::fuzz::guarded([&] {
        open_stream(30, "in.bin");
        for (const int32_t u : blocks) open_stream(u, "block" + std::to_string(u));
        ss::make_block_file(n_rows, n_cols, 30, blocks);
        for (size_t b = 0; b < 3; ++b) {
          const int64_t M = std::max(ranges[b].second - ranges[b].first + 1, 0);
          require(rt::unit_file_size(blocks[b]) == (n_rows > 0 ? 8 * n_rows * M : 0), "block of the wrong size");
        }
      }) < 0) {
    orvex::fuzz::guarded([&] {
      for (const int32_t u : blocks) open_stream(u, "block" + std::to_string(u));
      open_stream(34, "joined.bin");
      ss::concatenate_block_files(n_rows, blocks, 34, false);
      require(n_rows == 0 ? rt::unit_file_size(34) == 0 : rt::unit_file_size(34) % (8 * n_rows) == 0,
              "a part of a column was copied");
    });
  }
  orvex::fuzz::guarded([&] {
    open_stream(30, "in.bin");
    open_stream(35, "dense.bin");
    ss::convert_block_file(n_rows, 30, 35, false);
    require(rt::unit_file_size(35) == 8 * n_rows * n_rows, "dense matrix of the wrong size");
  });
  orvex::fuzz::guarded([&] {
    for (const int u : {36, 37, 38}) {
      orvex::fuzz::put_file("source" + std::to_string(u), body);
      open_stream(u, "source" + std::to_string(u));
    }
    int32_t status = -1;
    ss::apy_blocks_header h{"APY", n_rows, n_cols, 0.5, "pp", "yy", "py"};
    ss::write_apy_blocks_file(h, 36, 37, 38, orvex::fuzz::scratch("apy.bin"), status);
    require(status == 0 || status == 1 || status == 2, "status outside 0..2");
    if (status == 0) {
      int unit = -1;
      rt::open_first_free_unit(
          rt::OpenOptions::old_for_reading(orvex::fuzz::scratch("apy.bin"), rt::OpenForm::unformatted), unit);
      std::vector<char> rec;
      int records = 0;
      while (rt::read_record(unit, rec) == 0) ++records;
      require(records == 6 + n_rows + n_cols, "APY-layout file without every record");
    }
  });
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  run(orvex::fuzz::start(data, size));
  return 0;
}
