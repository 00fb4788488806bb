// The transformations share one pass over the three files: Gpp and the Gyy
// diagonal whole, Gpy one block at a time, so the memory stays at Gpp, one
// block and the diagonal.
#include "genomic/apy_g_block_rescaling.h"

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "genomic/apy_print.h"
#include "genomic/apy_utilities.h"
#include "runtime/format.h"
#include "runtime/matrix_ref.h"
#include "runtime/units.h"

namespace orvex::genomic {

namespace {

namespace rt = orvex::runtime;
using rt::kStdoutUnit;

// Reads, writes and rewinds all end here on a nonzero status. It does not return, so callers need
// no path for a failed transfer.
[[noreturn]] void stop_rescale_io(std::string_view who, std::string_view file, int status) {
  rt::stop_with_lines({rt::fmt("(A,A,A,A,A,I0)", "ERROR: ", who, ": the ", file,
                               " block file cannot be read or written; status ", status)});
}

// A transfer of 0 values leaves the unit alone. Callers that have just rewound, or that read on in
// sequence, leave pos at 0; the Gpy loop passes an explicit byte position, counted from 1.
void rescale_read(std::string_view who, std::string_view file, int unit, double* p, int64_t n, int64_t pos = 0) {
  if (n == 0) return;
  const int s = rt::stream_read(unit, p, static_cast<size_t>(n) * sizeof(double), pos);
  if (s != 0) stop_rescale_io(who, file, s);
}

void rescale_write(std::string_view who, std::string_view file, int unit, const double* p, int64_t n,
                   int64_t pos = 0) {
  if (n == 0) return;
  const int s = rt::stream_write(unit, p, static_cast<size_t>(n) * sizeof(double), pos);
  if (s != 0) stop_rescale_io(who, file, s);
}

void rescale_rewind(std::string_view who, std::string_view file, int unit) {
  const int s = rt::rewind_unit(unit);
  if (s != 0) stop_rescale_io(who, file, s);
}

// Belongs to the timer_start that opens each stage in rescale_files. A new stage must start the
// timer again, or its time would include the stage before.
void rescale_elapsed() {
  double s = 0.0;
  timer_stop("stop", &s);
  rt::write_fmt(kStdoutUnit, "(A,F8.1)", "     elapsed time = ", s);
}

// One rescaling: `diagonal` on each diagonal value (Gpp's diagonal and Gyy),
// `element` on every other value of Gpp; Gpy, when `gpy` is set, value by
// value with `element`.
void rescale_files(std::string_view who, int32_t nCore, int32_t nYoung, int32_t gpp_unit, int32_t gpy_unit,
                   int32_t gyy_unit, int32_t R, bool talk, const std::function<double(double)>& diagonal,
                   const std::function<double(double)>& element, bool gpy) {
  // Runs before the first transfer, so counts that do not fit the files stop the run with all
  // three unchanged.
  check_apy_g_block_files(who, nCore, nYoung, gpp_unit, gpy_unit, gyy_unit, R, gpy);
  // The products below are formed from these 64-bit copies, because nCore * nCore can overflow 32
  // bits.
  const int64_t nc = nCore, ny = nYoung;
  timer_start("start");
  if (talk) rt::write_list(kStdoutUnit, " ... reading and scaling Gpp and Gyy");
  rt::Matrix<double> gpp(nc, nc);
  std::vector<double> gyy(static_cast<size_t>(ny));
  rescale_rewind(who, "Gpp", gpp_unit);
  rescale_read(who, "Gpp", gpp_unit, gpp.data(), nc * nc);
  // Both triangles are stored and both are transformed, so a symmetric Gpp stays symmetric.
  for (int64_t j = 0; j < nc; ++j)
    for (int64_t i = 0; i < nc; ++i) gpp(i, j) = i == j ? diagonal(gpp(i, j)) : element(gpp(i, j));
  rescale_rewind(who, "Gyy", gyy_unit);
  // Gyy is read before Gpp is written back, so a failed read of either leaves both files as they
  // were.
  rescale_read(who, "Gyy", gyy_unit, gyy.data(), ny);
  for (double& v : gyy) v = diagonal(v);
  if (talk) rescale_elapsed();
  timer_start("start");
  if (talk) rt::write_list(kStdoutUnit, " ... writing Gpp and Gyy to files");
  // Reading left the unit after the last value; without this rewind the new values would not land
  // on the old ones.
  rescale_rewind(who, "Gpp", gpp_unit);
  rescale_write(who, "Gpp", gpp_unit, gpp.data(), nc * nc);
  rescale_rewind(who, "Gyy", gyy_unit);
  rescale_write(who, "Gyy", gyy_unit, gyy.data(), ny);
  if (talk) rescale_elapsed();
  // Gpy holds no diagonal elements, so a change to the diagonal alone ends here and its file is
  // not read.
  if (!gpy) return;
  timer_start("start");
  if (talk) rt::write_list(kStdoutUnit, " ... reading, scaling, and writing Gpy");
  rescale_rewind(who, "Gpy", gpy_unit);
  // Limited by ny, so a very large R allocates no more than Gpy itself needs.
  const int64_t s = std::min<int64_t>(R, std::max<int64_t>(ny, 1));
  std::vector<double> block(static_cast<size_t>(nc * s));
  for (int64_t first = 0; first < ny; first += s) {
    // The last block may be narrower: 10 columns at R = 4 are handled as 4, 4 and 2.
    const int64_t n = nc * std::min(s, ny - first);
    // The position is taken before the read and reused for the write, so each block returns to the
    // bytes it came from. The write leaves the unit at the start of the next block, which the next
    // round picks up: with nc = 3 and 4 columns per block, a block is 96 bytes and the positions
    // run 1, 97, 193.
    const int64_t pos = rt::unit_position(gpy_unit);
    // A position below 1 cannot be written back to, so it is reported like a failed transfer, with
    // status -1.
    if (pos < 1) stop_rescale_io(who, "Gpy", -1);
    rescale_read(who, "Gpy", gpy_unit, block.data(), n, pos);
    for (int64_t k = 0; k < n; ++k) block[static_cast<size_t>(k)] = element(block[static_cast<size_t>(k)]);
    rescale_write(who, "Gpy", gpy_unit, block.data(), n, pos);
  }
  if (talk) rescale_elapsed();
}

}  // namespace

void check_apy_g_block_files(std::string_view who, int32_t nCore, int32_t nYoung, int32_t gpp_unit,
                             int32_t gpy_unit, int32_t gyy_unit, int32_t R, bool blocks) {
  const auto stop = [&](const std::string& why) {
    rt::stop_with_lines({"ERROR: " + std::string(who) + ": " + why});
  };
  if (nCore < 0 || nYoung < 0) stop(rt::fmt("(A,I0,1X,I0)", "negative counts nCore, nYoung: ", nCore, nYoung));
  // R matters only when Gpy will be cut into blocks and has columns, so a caller that leaves Gpy
  // alone may pass any width.
  if (blocks && nYoung > 0 && R < 1) stop(rt::fmt("(A,I0)", "the block width must be at least 1: ", R));
  const int64_t nc = nCore, ny = nYoung;
  // The number of doubles each file must hold. For 100 core and 50 non-core animals these are
  // 10000, 50 and 5000, or 80000, 400 and 40000 bytes.
  const struct {
    const char* name;
    int32_t unit;
    int64_t values;
    bool used;
  } files[] = {{"Gpp", gpp_unit, nc * nc, true}, {"Gyy", gyy_unit, ny, true}, {"Gpy", gpy_unit, nc * ny, blocks}};
  for (const auto& f : files) {
    // A file from which no value is needed is not asked for its size.
    if (!f.used || f.values == 0) continue;
    const int64_t bytes = rt::unit_file_size(f.unit);
    // Only a shorter file stops the run; extra bytes at the end are accepted. A negative size is
    // shown as 0 in the message.
    if (bytes < 8 * f.values)
      stop(rt::fmt("(A,A,A,I0,A,I0,A)", "the ", f.name, " block file holds ", std::max<int64_t>(bytes, 0),
                   " bytes where ", 8 * f.values, " are needed (or its unit is not open)"));
  }
}

void rescale_apy_g_files(int32_t nCore, int32_t nYoung, int32_t gpp_unit, int32_t gpy_unit, int32_t gyy_unit,
                         int32_t R, double d, double c, std::optional<int32_t> verbosity) {
  // Returns ahead of the file checks, so in this case neither counts nor units are looked at.
  if (d == 0.0 && c == 0.0) return;
  // A diagonal value gets both constants: with d = 0.01 and c = 0.05, 1.0 becomes 1.06 while an
  // off-diagonal 0.2 becomes 0.25. Skipping a zero constant leaves the stored bits alone, whereas
  // adding 0.0 would turn -0.0 into 0.0.
  const auto add_d_c = [d, c](double x) {
    if (d != 0.0) x += d;
    if (c != 0.0) x += c;
    return x;
  };
  // When c is 0 and d is not, Gpp is still written back whole with its off-diagonal values
  // unchanged, and the last argument below keeps Gpy out of the pass.
  const auto add_c = [c](double x) { return c != 0.0 ? x + c : x; };
  rescale_files("rescale_apy_g_files", nCore, nYoung, gpp_unit, gpy_unit, gyy_unit, R, verbosity.value_or(1) >= 1,
                add_d_c, add_c, c != 0.0);
}

void rescale_apy_g_files_linear(int32_t nCore, int32_t nYoung, int32_t gpp_unit, int32_t gpy_unit, int32_t gyy_unit,
                                int32_t R, double a, double b, std::optional<int32_t> verbosity) {
  // An exact comparison: values merely close to 0 and 1 still rewrite all the files.
  if (a == 0.0 && b == 1.0) return;
  // With a = 0.05 and b = 0.95 a diagonal 1.0 stays 1.0, up to rounding, and 0.2 becomes 0.24.
  const auto linear = [a, b](double x) { return x * b + a; };
  // The same function serves diagonal and other values, and Gpy is included for any a and b that
  // get this far. Without a verbosity the stage messages are printed, as for level 1.
  rescale_files("rescale_apy_g_files_linear", nCore, nYoung, gpp_unit, gpy_unit, gyy_unit, R,
                verbosity.value_or(1) >= 1, linear, linear, true);
}

void print_apy_g_block_files(int32_t nCore, int32_t nYoung, int32_t gpp_unit, int32_t gpy_unit, int32_t gyy_unit,
                             int32_t R, int32_t mode) {
  constexpr std::string_view who = "print_apy_g_block_files";
  const bool whole = mode >= 2;
  // In whole mode R is not used to cut Gpy, so a valid 1 is passed in its place and the caller's R
  // is not tested.
  check_apy_g_block_files(who, nCore, nYoung, gpp_unit, gpy_unit, gyy_unit, whole ? 1 : R, true);
  const int64_t nc = nCore, ny = nYoung;
  rt::Matrix<double> gpp(nc, nc);
  rescale_rewind(who, "Gpp", gpp_unit);
  rescale_read(who, "Gpp", gpp_unit, gpp.data(), nc * nc);
  print_real_matrix_fmt(gpp.ref(), "Gpp");
  rt::write_line(kStdoutUnit, "Gyy");
  std::vector<double> gyy(static_cast<size_t>(ny));
  rescale_rewind(who, "Gyy", gyy_unit);
  rescale_read(who, "Gyy", gyy_unit, gyy.data(), ny);
  for (const double v : gyy) rt::write_fmt(kStdoutUnit, "(ES13.5)", v);
  // One rewind is enough here: nothing is written between the blocks, so each read goes on where
  // the last one ended.
  rescale_rewind(who, "Gpy", gpy_unit);
  // Whole mode makes a single block of all ny columns and so needs memory for the complete Gpy;
  // otherwise the buffer holds at most R columns.
  const int64_t s = whole ? std::max<int64_t>(ny, 1) : std::min<int64_t>(R, std::max<int64_t>(ny, 1));
  std::vector<double> block(static_cast<size_t>(nc * s));
  for (int64_t first = 0; first < ny; first += s) {
    const int64_t width = std::min(s, ny - first);
    rescale_read(who, "Gpy", gpy_unit, block.data(), nc * width);
    // The view is built with the width of this block, so a narrower last block does not print
    // values left in the buffer from the one before.
    print_real_matrix_fmt(rt::MatrixRef<const double>(block.data(), nc, width), whole ? "Gpy" : "Gpy block");
  }
}

}  // namespace orvex::genomic
