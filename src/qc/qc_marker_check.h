// Whole-marker-file format check: every data line of a plain or gzip marker
// file held against the layout of the first one, one error line per bad line.
#pragma once

#include <cstdint>
#include <string_view>

#include "qc/qc_held_markers.h"
#include "qc/qc_marker_format.h"
#include "runtime/line_count.h"

namespace orvex::qc {

// The run's part in the whole-file check of a plain file: the file is read
// in byte ranges cut at line ends on `threads` threads, the quick checks'
// line index reused when it counts the file as it is now, and, when `held` is
// given, the integer genotypes packed into it for the read step. The lines
// reported, their order and numbers are those of the one-thread check.
// A gzip file is checked as today, one line after the other, while the
// decompressed text is also handed, block by block, to a packer that fills
// the held store (sized for `expected_lines` data lines, the quick checks'
// count) as the read step would: one decompression instead of two.
struct MarkerCheckPass {
  int32_t threads = 1;
  const orvex::runtime::LineFeedIndex* index = nullptr;
  HeldMarkerStore* held = nullptr;
  int64_t expected_lines = -1;
};

// Plain file. layout receives the first line's layout; nlines counts the data
// lines read (bad ones included). Status 0 when every line passed, else the
// status of the last bad line (1..6, 11..14), or -1/-2 (first line unreadable
// or not text, "Something wrong in reading the first line"), or the first
// line's own status returned without a message.
void qc_genomic_parse_text_all(std::string_view file, MarkerLayout& layout, int32_t& nlines, int32_t screen,
                               bool stop_at_first_error, int32_t& status, int32_t log_unit = -1,
                               int32_t header_lines = 0, const MarkerCheckPass* pass = nullptr);
// Gzip file, through the genotype-file line checks.
void qc_genomic_parse_gzip_text_all(std::string_view file, MarkerLayout& layout, int32_t& nlines, int32_t screen,
                                    bool stop_at_first_error, int32_t& status, int32_t log_unit = -1,
                                    int32_t header_lines = 0, const MarkerCheckPass* pass = nullptr);

// The packing alone, for a read that no whole-file check preceded: the data
// lines of a plain file packed into pass.held on the pass's threads, as the
// read of N lines of identifier width p, q leading characters and n markers
// would pack them. False (nothing held) when the file cannot be read so or
// holds another number of lines: the read then reads it as a stream.
bool qc_pack_marker_file(std::string_view file, int32_t header_lines, int32_t p, int32_t q, int32_t n, int32_t N,
                         const MarkerCheckPass& pass);

// The one pass over a plain file whose data lines all repeat the first
// one's shape: every data line as long as the first, ending alike (line feed,
// or carriage return and line feed), with integer genotypes that fill the
// line after a blank and an identifier without control bytes. Such a file is
// checked, counted and packed into pass.held at once on the pass's threads,
// which then holds checked_length, and pass.index (when given, writable
// through `index_out`) receives the line index a count would give. Returns the
// file's lines (header lines included), or -1 with nothing held when the file
// is not so (any other line, no line feed at its end, a real genotype,
// a store too large): the count and the check then read it as before.
int64_t qc_pack_regular_marker_file(std::string_view file, int32_t header_lines, const MarkerCheckPass& pass,
                                    orvex::runtime::LineFeedIndex* index_out = nullptr);

// The same one pass over a gzip or BGZF file (one member or several): the
// file is inflated once, on one thread (BGZF members on the pass's threads,
// as the reader does), while the pass's other threads check and pack the
// text as it arrives; the lines must also hold genotype codes 0 to 5 only, as
// the compressed check asks. Only bounded pieces of text are held at once.
// Returns the file's lines (header lines included), or -1 with nothing held
// when the file is not so or its stream is cut or corrupt: the count and the
// check then read it as before and report what they find.
int64_t qc_pack_regular_compressed_file(std::string_view file, int32_t header_lines, const MarkerCheckPass& pass);

// The process-wide switch of those passes, for tests that compare runs with
// and without it.
struct RegularPassState {
  bool enabled = true;
};
RegularPassState& regular_pass_state();
void reset_regular_pass_state();

// Status of one data line against the first line's layout: the line's own
// status, or 11 leading columns, 12 markers, 13 width, 14 precision differ.
int32_t qc_compare_marker_line(int32_t length, std::string_view line, const MarkerLayout& first);

}  // namespace orvex::qc
