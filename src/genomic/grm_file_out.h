// One relationship-matrix file being written on the matrix-file unit: text
// lines gathered in large blocks, framed records or raw bytes, under a
// temporary name that takes the final name only when the file is complete.
// A failed write stops the run with the file's name and the reason, leaving
// no file behind.
#pragma once

#include <array>
#include <cstddef>
#include <span>
#include <string>
#include <vector>

#include "runtime/format.h"
#include "runtime/io_item.h"
#include "runtime/units.h"
#include "runtime/whole_file.h"

namespace orvex::genomic {

enum class FileKind { text, sequential, stream };

class MatrixFileOut {
 public:
  MatrixFileOut(std::string name, FileKind kind);
  bool ok() const { return out_.error() == 0; }
  // Records the status of a write made straight on the unit.
  void note(int status) { out_.note(status); }
  template <size_t K>
  void line(const runtime::Format& f, const std::array<runtime::OutItem, K>& items) {
    line(f, std::span<const runtime::OutItem>(items));
  }
  void line(const runtime::Format& f, std::span<const runtime::OutItem> items);
  void record(const std::vector<runtime::ByteRange>& parts);
  // Writes what is gathered and gives the file its name; stops on failure.
  void finish();

 private:
  void flush_text();
  [[noreturn]] void fail();
  std::string name_;
  runtime::WholeFile out_;
  std::string text_;
};

}  // namespace orvex::genomic
