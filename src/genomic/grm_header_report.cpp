// Header report of dense binary relationship-matrix files. The header is
// taken item by item from the bytes the file holds, so a short or damaged
// header gives the items it holds whole and defined values for the rest.
#include "genomic/grm_header_report.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "genomic/grm_checks.h"
#include "genomic/grm_dense_binary.h"
#include "genomic/grm_files.h"
#include "runtime/text.h"
#include "runtime/units.h"

namespace orvex::genomic {

namespace rt = orvex::runtime;

namespace {

// The header's bytes as far as the file holds them (at most 74).
std::string header_bytes(const std::string& name, bool stream) {
  std::string b(static_cast<size_t>(kDenseHeaderBytes), '\0');
  int64_t got = 0;
  if (rt::open_unit(kGrmUnit, rt::OpenOptions::old_for_reading(
                                  name, rt::OpenForm::unformatted,
                                  stream ? rt::OpenAccess::stream : rt::OpenAccess::sequential)) != 0)
    return {};
  if (stream) {
    got = std::max<int64_t>(rt::stream_read_some(kGrmUnit, b.data(), b.size()), 0);
  } else {
    int64_t record = 0;
    const int st = rt::read_record_parts(kGrmUnit, {{b.data(), b.size()}}, &record);
    // A longer record holds the header in its first bytes; a damaged one
    // holds nothing that can be trusted.
    got = st == 0 || st == rt::kIostatShortRecord ? std::min<int64_t>(record, kDenseHeaderBytes) : 0;
  }
  rt::close_unit(kGrmUnit);
  b.resize(static_cast<size_t>(got));
  return b;
}

}  // namespace

void print_dense_binary_header(std::string_view file, const DenseHeaderOutputs& out,
                               std::optional<int32_t> verbosity) {
  const std::string name(rt::trim_right(file));
  check_file_or_stop(name);
  // The length word of a sequential header is 74; a file too short to hold
  // a word is no sequential file.
  const bool stream = rt::file_size(name) < 4 || is_grm_stream(name);
  const std::string access = rt::fixed_length(stream ? "stream" : "sequential", 10);
  const std::string b = header_bytes(name, stream);

  DenseBinaryHeader h;
  h.tag = std::string(kDenseTagLength, ' ');
  h.n = -1;
  h.extra_r_info.fill(0.0);
  h.extra_i_info.fill(0);
  size_t at = 0;
  auto take = [&b, &at](void* to, size_t bytes) {
    if (at + bytes > b.size()) return false;
    std::memcpy(to, b.data() + at, bytes);
    at += bytes;
    return true;
  };
  if (b.size() >= kDenseTagLength) {
    h.tag.assign(b.data(), kDenseTagLength);
    at = kDenseTagLength;
    if (take(&h.n, sizeof h.n)) {
      std::array<double, kDenseExtraCount> r{};
      if (take(r.data(), sizeof r)) {
        h.extra_r_info = r;
        std::array<int32_t, kDenseExtraCount> i{};
        if (take(i.data(), sizeof i)) h.extra_i_info = i;
      }
    }
  }
  if (verbosity.value_or(0) > 0) print_dense_header_lines(h, h.n, access);
  if (out.tag) *out.tag = h.tag;
  if (out.size) *out.size = h.n;
  for (size_t k = 0; k < out.extra_r.size(); ++k) out.extra_r[k] = k < kDenseExtraCount ? h.extra_r_info[k] : 0.0;
  for (size_t k = 0; k < out.extra_i.size(); ++k) out.extra_i[k] = k < kDenseExtraCount ? h.extra_i_info[k] : 0;
  if (out.access) *out.access = access;
}

}  // namespace orvex::genomic
