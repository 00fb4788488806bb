// Block-buffered line source and shared helpers of the quality-control input
// readers. Lines are cut out of multi-megabyte blocks with memchr, so a scan
// costs about one copy of the file's bytes.
#include "qc/qc_marker_text.h"

#include <algorithm>
#include <cstring>

#include "genotypes/gzip_layer.h"
#include "runtime/clock.h"
#include "runtime/format.h"
#include "runtime/text.h"
#include "runtime/units.h"

namespace orvex::qc {

namespace rt = orvex::runtime;
namespace gt = orvex::genotypes;

namespace {
constexpr size_t kBlock = size_t{8} << 20;
}

MarkerTextReader::~MarkerTextReader() { close(); }

int MarkerTextReader::open(std::string_view file, bool compressed) {
  close();
  eof_ = false;
  failed_ = false;
  beg_ = end_ = 0;
  const std::string name(rt::trim_right(file));
  if (name.empty()) return -1;
  if (compressed) {
    if (!rt::file_exists(name)) return -1;
    handle_ = gt::gz_open_stub(name, "r");
    if (handle_ == 0) return -1;
  } else {
    rt::OpenOptions o;
    o.file = name;
    o.status = rt::OpenStatus::old;
    o.form = rt::OpenForm::unformatted;
    o.access = rt::OpenAccess::stream;
    o.action = rt::OpenAction::read;
    int u = -1;
    if (rt::open_first_free_unit(o, u, 10, 1000) != 0) return -1;
    unit_ = u;
  }
  if (buf_.size() < kBlock) buf_.assign(kBlock, '\0');
  return 0;
}

void MarkerTextReader::close() {
  if (unit_ >= 0) rt::close_unit(unit_);
  if (handle_ != 0) gt::gz_close_stub(handle_);
  unit_ = -1;
  handle_ = 0;
}

bool MarkerTextReader::refill() {
  if (eof_ || !is_open()) return false;
  if (beg_ > 0) {
    std::memmove(buf_.data(), buf_.data() + beg_, end_ - beg_);
    end_ -= beg_;
    beg_ = 0;
  }
  // A line longer than the buffer makes the buffer grow.
  if (end_ == buf_.size()) buf_.resize(buf_.size() * 2);
  const size_t room = buf_.size() - end_;
  int64_t got = 0;
  if (unit_ >= 0) {
    got = rt::stream_read_some(unit_, buf_.data() + end_, room);
  } else {
    got = gt::gz_read_stub(handle_, buf_.data() + end_, static_cast<int64_t>(room));
  }
  if (got < 0) {
    failed_ = true;
    eof_ = true;
    return false;
  }
  if (got == 0) {
    eof_ = true;
    return false;
  }
  end_ += static_cast<size_t>(got);
  return true;
}

bool MarkerTextReader::next_raw(std::string_view& line) {
  size_t scanned = beg_;
  while (true) {
    const char* s = buf_.data();
    const void* lf = end_ > scanned ? std::memchr(s + scanned, '\n', end_ - scanned) : nullptr;
    if (lf != nullptr) {
      const size_t at = static_cast<size_t>(static_cast<const char*>(lf) - s);
      line = std::string_view(s + beg_, at - beg_);
      beg_ = at + 1;
      return true;
    }
    const size_t done = end_ - beg_;
    if (!refill()) {
      if (end_ > beg_) {
        line = std::string_view(buf_.data() + beg_, end_ - beg_);
        beg_ = end_;
        return true;
      }
      return false;
    }
    scanned = beg_ + done;
  }
}

bool MarkerTextReader::next(std::string_view& line) {
  if (!next_raw(line)) return false;
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return true;
}

int64_t MarkerTextReader::skip(int64_t n) {
  int64_t k = 0;
  std::string_view line;
  while (k < n && next_raw(line)) ++k;
  return k;
}

int qc_open_old_formatted(std::string_view file, int32_t& unit) {
  unit = -1;
  rt::OpenOptions o;
  o.file = std::string(rt::trim_right(file));
  o.status = rt::OpenStatus::old;
  o.action = rt::OpenAction::read;
  if (o.file.empty()) return -1;
  int u = -1;
  const int st = rt::open_first_free_unit(o, u, 10, 1000);
  if (st != 0) return st;
  unit = u;
  return 0;
}

bool qc_read_record(int32_t unit, std::string& line, size_t max_chars) {
  if (rt::read_line(unit, line) != rt::kIostatOk) return false;
  if (line.size() > max_chars) line.resize(max_chars);
  return true;
}

std::string_view qc_word(const std::vector<std::string>& words, int32_t count, int32_t k) {
  if (k < 1 || k > count || static_cast<size_t>(k) > words.size()) return {};
  return words[static_cast<size_t>(k - 1)];
}

int32_t qc_effective_unit(int32_t unit) {
  return (unit >= 0 && rt::unit_is_open(unit)) ? unit : -1;
}

std::string qc_i0(int64_t value) { return rt::fmt("(I0)", static_cast<long long>(value)); }

std::string qc_elapsed_text(double seconds) {
  return "   elapsed time                = " + rt::fmt("(F0.1)", seconds) + " sec.";
}

QcProgress::QcProgress() : mark_(rt::cpu_time()) {}

void QcProgress::tick(int64_t lines) {
  const double now = rt::cpu_time();
  if (now - mark_ <= 60.0) return;
  total_ += now - mark_;
  mark_ = now;
  rt::write_line(6, "   elapsed " + qc_i0(static_cast<int64_t>(total_ / 60.0)) + " min. " +
                        qc_i0(lines) + " read");
}

}  // namespace orvex::qc
