// Harwell-Boeing files and traces of products.
//   bench_sparse_tools [entries=10000000] [dir=/tmp]
// 1. Writes and reads a symmetric matrix with about `entries` stored entries
//    (ten per row) as a Harwell-Boeing file, beside the run-time layer's plain
//    formatted rate for the same descriptors (the same values written and read
//    line by line with no block logic) and, when /usr/bin/python3 has SciPy,
//    SciPy's hb_read and hb_write on the same file
//    (bench/bench_sparse_tools_scipy.py, started without a shell). Goals:
//    faster than SciPy, within 1.5x of the plain rate.
// 2. The trace of a block of order 1000 of a matrix of order 10^6 against one
//    pass over the rows of C that it reads. Goal: within 2x.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "bench_util.h"
#include "runtime/format.h"
#include "runtime/units.h"
#include "sparse/hb_files.h"
#include "sparse/sparse_tools_products.h"

extern char** environ;

using namespace orvex;

namespace {

// Upper triangle in compressed rows with 1-based indexes: row i occupies positions ia[i-1] to
// ia[i]-1, its diagonal first and its columns ascending. ia has n + 1 elements, and its 32-bit
// type limits the number of stored entries.
struct Upper {
  int32_t n = 0;
  std::vector<int32_t> ia, ja;
  std::vector<double> a;
};

// Each row gets its diagonal and up to per_row - 1 further columns, found by stepping right from
// the diagonal. Steps are at least 1, so columns never repeat or fall out of order. Rows near the
// end run out of columns and are shorter; row n has its diagonal alone. A given seed reproduces
// the same matrix.
Upper random_upper(int32_t n, int per_row, uint64_t seed) {
  bench::SplitMix rng{seed};
  Upper m;
  m.n = n;
  m.ia.reserve(n + 1);
  m.ia.push_back(1);
  for (int32_t i = 1; i <= n; ++i) {
    m.ja.push_back(i);
    // The shift leaves 53 random bits, which the factor 2^-53 maps to [0, 1). Diagonals therefore
    // lie in [4, 5) and the off-diagonals below in [-0.5, 0.5).
    m.a.push_back(4.0 + static_cast<double>(rng.next() >> 11) * 0x1p-53);
    int32_t c = i;
    for (int k = 1; k < per_row && c < n; ++k) {
      // Moves 1 to 64 columns to the right: from c = 10, a remainder of 5 gives column 16.
      c += 1 + static_cast<int32_t>(rng.next() % 64);
      if (c > n) break;
      m.ja.push_back(c);
      m.a.push_back(static_cast<double>(rng.next() >> 11) * 0x1p-53 - 0.5);
    }
    // Start of the next row, 1-based: if row 1 stored 10 entries, ia[1] becomes 11.
    m.ia.push_back(static_cast<int32_t>(m.ja.size()) + 1);
  }
  return m;
}

double mb(int64_t bytes) { return static_cast<double>(bytes) / 1e6; }

// Plain rate: the same three blocks written with the same formats, chunked by
// whole lines, and read back line by line.
double plain_write(const std::string& path, const Upper& m) {
  runtime::OpenOptions o;
  o.file = path;
  o.status = runtime::OpenStatus::replace;
  runtime::open_unit(60, o);
  double t0 = bench::now();
  // Formats up to 2048 lines at a time and writes them with one call. A chunk must be a multiple
  // of per_line, otherwise a short line would appear in the middle of a block and the line-by-line
  // reader would lose step. For 1000001 pointers at 8 a line, 61 chunks of 16384 leave 577, that
  // is 72 full lines and one line with a single value.
  auto block = [&](const char* f, int per_line, int64_t count, auto get) {
    const runtime::Format& fmt = runtime::cached_format(f);
    std::vector<runtime::OutItem> items;
    std::string text;
    for (int64_t first = 0; first < count; first += per_line * 2048) {
      int64_t last = std::min(count, first + per_line * 2048);
      items.clear();
      for (int64_t k = first; k < last; ++k) items.push_back(runtime::out_item(get(k)));
      text.clear();
      runtime::format_append(text, fmt, items);
      runtime::write_line(60, text);
    }
  };
  block("(8I10)", 8, m.n + 1, [&](int64_t k) { return m.ia[k]; });
  block("(8I10)", 8, static_cast<int64_t>(m.ja.size()), [&](int64_t k) { return m.ja[k]; });
  block("(4E20.12)", 4, static_cast<int64_t>(m.a.size()), [&](int64_t k) { return m.a[k]; });
  // Closing lies inside the timed span, so output still buffered at this point is charged to the
  // write.
  runtime::close_unit(60);
  return bench::now() - t0;
}

// Expects the file of plain_write; m supplies only the block lengths, and the blocks must be read
// in the order they were written.
double plain_read(const std::string& path, const Upper& m) {
  runtime::OpenOptions o;
  o.file = path;
  o.status = runtime::OpenStatus::old;
  runtime::open_unit(60, o);
  double t0 = bench::now();
  std::vector<int32_t> iv(8);
  std::vector<double> dv(4);
  // The references are tied to the elements of iv and dv, so these vectors must not be resized.
  // Every line overwrites the same 8 integers or 4 reals.
  std::vector<runtime::InRef> ir, dr;
  for (auto& v : iv) ir.push_back(runtime::in_ref(v));
  for (auto& v : dv) dr.push_back(runtime::in_ref(v));
  std::string line;
  double sink = 0;
  auto lines = [&](int64_t count, int per, const char* f, auto& refs, auto& vals) {
    const runtime::Format& fmt = runtime::cached_format(f);
    // Counts lines by their full width, so a partly filled last line is still read: 10 values at 8
    // a line take two passes.
    for (int64_t got = 0; got < count; got += per) {
      runtime::read_line(60, line);
      runtime::read_formatted(line, fmt, refs);
      sink += vals[0];
    }
  };
  lines(m.n + 1, 8, "(8I10)", ir, iv);
  lines(static_cast<int64_t>(m.ja.size()), 8, "(8I10)", ir, iv);
  lines(static_cast<int64_t>(m.a.size()), 4, "(4E20.12)", dr, dv);
  runtime::close_unit(60);
  // Uses sink, so the parsed values count as needed and the reading work cannot be optimized away.
  if (sink == 0.12345) std::cout << "";
  return bench::now() - t0;
}

// Returns true only if the child exits with 0 and its output starts with two numbers, the read and
// the write seconds. A missing interpreter or script, a failed start or a bad exit gives false,
// and the caller then prints no peer figures.
bool run_scipy(const std::string& script, const std::string& file, const std::string& out, double& t_read,
               double& t_write) {
  if (!runtime::file_exists("/usr/bin/python3") || !runtime::file_exists(script)) return false;
  std::string result = out + ".times";
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  // Sends the child's standard output to the result file, which is parsed after the child ends.
  posix_spawn_file_actions_addopen(&fa, 1, result.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  std::vector<std::string> args = {"/usr/bin/python3", script, file, out};
  std::vector<char*> argv;
  // argv points into the strings of args, so args must stay unchanged until the spawn; the null
  // pointer marks the end of the list.
  for (auto& s : args) argv.push_back(s.data());
  argv.push_back(nullptr);
  pid_t pid;
  int rc = posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  if (rc != 0) return false;
  int status = 0;
  // Waiting first ensures the child has finished writing before its times are read.
  waitpid(pid, &status, 0);
  std::ifstream in(result);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 && (in >> t_read >> t_write);
}

}  // namespace

int main(int argc, char** argv) {
  const int64_t entries = argc > 1 ? std::atoll(argv[1]) : 10000000;
  const std::string dir = argc > 2 ? argv[2] : "/tmp";
  const std::string script = std::string(ORVEX_SOURCE_DIR) + "/bench/bench_sparse_tools_scipy.py";
  // Ten entries per row are planned, so the default of 10000000 gives order 1000000; the shorter
  // last rows make the real count slightly lower.
  const int32_t n = static_cast<int32_t>(entries / 10);
  Upper m = random_upper(n, 10, 42);
  const std::string file = dir + "/bench_sparse_tools.rsa", plain = dir + "/bench_sparse_tools.plain";

  double t0 = bench::now();
  int32_t status = 0;
  sparse::write_hb_matrix(file, "bench", "BENCH", m.ia, m.ja, m.a, status);
  double t_write = bench::now() - t0;
  const int64_t bytes = runtime::file_size(file);
  std::vector<int32_t> ia(n + 1), ja(m.ja.size());
  std::vector<double> a(m.a.size());
  t0 = bench::now();
  sparse::read_hb_matrix_norhs(file, ia, ja, a, status);
  double t_read = bench::now() - t0;
  if (status != 0 || ia != m.ia || ja != m.ja) std::cout << "read back differs: status " << status << "\n";
  // The declarators are evaluated left to right, so the plain file exists before it is read.
  double p_write = plain_write(plain, m), p_read = plain_read(plain, m);
  std::cout << runtime::fmt("(A,I0,A,I0,A,F0.1,A)", "Harwell-Boeing file: order ", n, ", ", m.ja.size(),
                            " entries, ", mb(bytes), " MB")
            << "\n";
  // Both rates divide by the size of the Harwell-Boeing file, so they compare directly. At 200 MB,
  // 2.0 s against 1.6 s prints 100 and 125 MB/s and a ratio of 1.25; lower is better.
  std::cout << runtime::fmt("(A,F8.1,A,F8.1,A,F6.2)", "  write: ", mb(bytes) / t_write, " MB/s; plain formatted ",
                            mb(bytes) / p_write, " MB/s; ratio to plain ", t_write / p_write)
            << "\n";
  std::cout << runtime::fmt("(A,F8.1,A,F8.1,A,F6.2)", "  read:  ", mb(bytes) / t_read, " MB/s; plain formatted ",
                            mb(bytes) / p_read, " MB/s; ratio to plain ", t_read / p_read)
            << "\n";
  double s_read = 0, s_write = 0;
  if (run_scipy(script, file, dir + "/bench_sparse_tools_scipy.rua", s_read, s_write)) {
    // The speed-up is SciPy's time over ours, so here values above 1 favour this code.
    std::cout << runtime::fmt("(A,F8.1,A,F8.1,A,F6.2,A,F6.2)", "  SciPy: hb_read ", mb(bytes) / s_read,
                              " MB/s, hb_write ", mb(bytes) / s_write, " MB/s; speed-up read ", s_read / t_read,
                              ", write ", s_write / t_write)
              << "\n";
  } else {
    std::cout << "  SciPy not available: no peer figures\n";
  }
  // Removed only now, because the SciPy run reads the same file.
  std::remove(file.c_str());
  std::remove(plain.c_str());

  // Trace of a block of 1000 inside an order-10^6 matrix.
  Upper C = random_upper(1000000, 6, 7);
  Upper A = random_upper(1000, 3, 9);
  // The block spans rows and columns 400001 to 401000, exactly the order of A.
  const int32_t first = 400001, last = first + 999;
  const int reps = 200;
  double tr = 0;
  t0 = bench::now();
  for (int r = 0; r < reps; ++r) {
    tr += sparse::vurl_trace_ac(1000, A.ia, A.ja, A.a, C.n, C.ia, C.ja, C.a, first, first, last, last);
  }
  double t_trace = (bench::now() - t0) / reps;
  // One pass over the rows of C that the trace reads.
  double sum = 0;
  t0 = bench::now();
  // Baseline for the trace: visits each stored entry of the same 1000 rows of C once, with a
  // comparison and a multiplication per entry. The - 1 turns 1-based positions into vector
  // subscripts.
  for (int r = 0; r < reps; ++r) {
    for (int32_t i = first; i <= last; ++i) {
      for (int32_t k = C.ia[i - 1]; k < C.ia[i]; ++k) sum += C.a[k - 1] * (C.ja[k - 1] == i ? 1.0 : 0.5);
    }
  }
  double t_pass = (bench::now() - t0) / reps;
  // The stream expression also tests tr + sum, which keeps the results of both timed loops in use.
  std::cout << runtime::fmt("(A,I0,A,ES12.4,A,ES12.4,A,F6.2)", "Trace, block of 1000 (A holds ", A.ja.size(),
                            " entries): ", t_trace, " s; one pass over the rows ", t_pass, " s; ratio ",
                            t_trace / t_pass)
            << (tr + sum == 0.25 ? " " : "") << "\n";
  return 0;
}
