// The unit buffer reading a block file it did not write: the first byte
// gives the block length (1 to 64 words), the rest is the file (records of a
// word count and that many words, each framed by its length). The stream is
// read from the file, rewound, moved into memory and read again: no read
// delivers more words than the file holds, and memory delivers what the
// file did.
#include <algorithm>

#include "fuzz_support.h"
#include "model/unit_buffer.h"

namespace {

namespace md = orvex::model;
using orvex::fuzz::require;

constexpr int32_t kUnit = 31;

// Reads the stream in pieces of 1, 2, 3, ... words until a read fails.
std::vector<uint32_t> read_stream(int64_t bound) {
  std::vector<uint32_t> words;
  for (int32_t piece = 1;; piece = piece % 7 + 1) {
    std::vector<uint32_t> got(static_cast<size_t>(piece), 0);
    int32_t status = 0;
    md::iobuf(md::iob_read, kUnit, std::span<uint32_t>(got), &status);
    if (status != 0) break;
    words.insert(words.end(), got.begin(), got.end());
    require(static_cast<int64_t>(words.size()) <= bound, "more words than the file holds");
  }
  return words;
}

void read_file(const std::string& file, int32_t block_len, int64_t file_bytes) {
  int32_t status = 0;
  md::iobuf(md::iob_open, kUnit, std::nullopt, &status, block_len, file);
  if (status != 0) return;
  const std::vector<uint32_t> from_file = read_stream(file_bytes / 4);
  md::iobuf(md::iob_rewind, kUnit, std::nullopt, &status);
  const std::vector<uint32_t> again = read_stream(file_bytes / 4);
  require(again == from_file, "a rewound stream reads other words");
  md::iobuf(md::iob_mem, kUnit, std::nullopt, &status);
  if (status == 0) {
    const std::vector<uint32_t> from_memory = read_stream(file_bytes / 4);
    // The file read also stops at a block longer than the block length,
    // which the image takes whole: the file's words begin the image's.
    require(from_memory.size() >= from_file.size() &&
                std::equal(from_file.begin(), from_file.end(), from_memory.begin()),
            "the memory image differs from the file");
  }
  md::iobuf(md::iob_close, kUnit, std::nullopt, &status);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input = orvex::fuzz::start(data, size);
  if (input.empty()) return 0;
  const int32_t block_len = static_cast<unsigned char>(input[0]) % 64 + 1;
  const std::string_view bytes = input.substr(1);
  const std::string file = orvex::fuzz::put_file("blocks.bin", bytes);
  orvex::fuzz::guarded([&] { read_file(file, block_len, static_cast<int64_t>(bytes.size())); });
  md::reset_iob_units();
  return 0;
}
