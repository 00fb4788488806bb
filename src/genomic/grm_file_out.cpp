// Relationship-matrix files written whole or not at all.
#include "genomic/grm_file_out.h"

#include "genomic/grm_files.h"

namespace orvex::genomic {

namespace rt = orvex::runtime;

namespace {
// Gathered text goes out once it reaches 1048576 bytes; the test follows a whole line, so a block
// can run past this but never splits a line.
constexpr size_t kTextBlock = size_t{1} << 20;
}  // namespace

MatrixFileOut::MatrixFileOut(std::string name, FileKind kind) : name_(std::move(name)) {
  rt::OpenOptions o;
  if (kind == FileKind::sequential) o.form = rt::OpenForm::unformatted;
  if (kind == FileKind::stream) o = rt::OpenOptions::byte_stream();
  if (out_.open(name_, o, kGrmUnit) != 0) fail();
}

void MatrixFileOut::line(const rt::Format& f, std::span<const rt::OutItem> items) {
  rt::format_append(text_, f, items);
  text_.push_back('\n');
  if (text_.size() >= kTextBlock) flush_text();
}

// A failed write does not stop the run here; its status is only noted.
void MatrixFileOut::record(const std::vector<rt::ByteRange>& parts) { note(rt::write_record(kGrmUnit, parts)); }

void MatrixFileOut::finish() {
  // The last partial block must reach the unit before the commit, or the file would lack its final
  // lines.
  flush_text();
  if (out_.commit() != 0) fail();
}

void MatrixFileOut::flush_text() {
  if (text_.empty()) return;
  text_.pop_back();  // the unit ends the last line itself
  // One call writes many lines: "a\nb\n" goes out as "a\nb", its inner newline kept.
  note(rt::write_line(kGrmUnit, text_));
  text_.clear();
}

void MatrixFileOut::fail() {
  // The reason and status are read while out_ still holds the failed file, before it is abandoned.
  std::string reason = out_.reason();
  if (reason.empty()) reason = rt::fmt("(a,i0)", "status ", out_.error());
  out_.abandon();
  rt::stop_with_lines({std::string(grm_msg::kWriteFailed) + name_, reason});
}

}  // namespace orvex::genomic
