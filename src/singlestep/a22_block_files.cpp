// The scratch-unit tools of the APY A22 blocks. Scratch files get names of
// their own ("fort.N" with the process id) because the run-time layer removes
// its scratch files at once, and a unit closed without deletion must keep its
// contents; the process id keeps two runs in one folder apart.
#include "singlestep/a22_block_files.h"

#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <new>

#include "model/file_utilities.h"
#include "runtime/clock.h"
#include "runtime/units.h"

namespace orvex::singlestep {

namespace {

namespace rt = orvex::runtime;

bool is_stream(int32_t unit) {
  rt::OpenAccess access{};
  // A unit whose access cannot be determined counts as not stream, and the record functions below
  // then treat it as sequential.
  return rt::unit_access(unit, access) && access == rt::OpenAccess::stream;
}

void connect_block_unit(int32_t unit, bool fresh) {
  rt::OpenOptions o = rt::OpenOptions::byte_stream(block_unit_file_name(unit));
  std::string why;
  if (rt::open_unit(unit, o, &why) != 0) rt::stop_with_list("open_block_units:", why);
  // Emptying takes three steps: the open above ties the unit to the file name, the close with
  // deletion removes whatever that file held, and the second open starts a new one.
  if (fresh) {
    rt::close_unit(unit, true);
    if (rt::open_unit(unit, o, &why) != 0) rt::stop_with_list("open_block_units:", why);
  }
}

// With new_units the caller's number is overwritten by the one found. The unit is connected before
// the function returns, so open_block_units searches for the next number only after this one is in
// use.
void take_unit(int32_t& unit, bool new_units, bool fresh) {
  if (new_units) {
    unit = model::get_free_unit();
    if (unit < 0) rt::stop_with_list("open_block_units: no free unit");
  }
  connect_block_unit(unit, fresh);
}

std::string tag6(const std::string& t) {
  std::string s = t.substr(0, std::min<size_t>(t.size(), 6));
  s.resize(6, ' ');
  return s;
}

// A buffer of `count` zeros, or a stop naming the routine when memory is short.
std::vector<double> zeros(const char* who, size_t count) {
  try {
    return std::vector<double>(count, 0.0);
  } catch (const std::bad_alloc&) {
    rt::stop_with_list(std::string(who) + ": not enough memory for", static_cast<int64_t>(count), "values");
  }
}

void scale(std::vector<double>& v, size_t count, double f) {
  // Multiplying by exactly 1 changes nothing; skipping it saves a pass.
  if (f == 1.0) return;
  for (size_t i = 0; i < count; ++i) v[i] *= f;
}

}  // namespace

A22BlocksState& a22_blocks_state() {
  static A22BlocksState s;
  return s;
}

// Assigning a fresh state also drops a clock that was set, so a22_blocks_clock() goes back to
// wall_time.
void reset_a22_blocks_state() { a22_blocks_state() = A22BlocksState{}; }

double a22_blocks_clock() {
  const A22BlocksState& s = a22_blocks_state();
  return s.clock ? s.clock() : rt::wall_time();
}

void report_column_progress(double interval, double start_time, double& last_report, double& now,
                            std::optional<int32_t> columns_done) {
  now = a22_blocks_clock();
  // A gap exactly equal to the interval reports nothing. The caller's `now` has been updated
  // either way; `last_report` moves only when a line is written.
  if (!(now - last_report > interval)) return;
  last_report = now;
  if (columns_done)
    rt::write_fmt(rt::kStdoutUnit, "(a,i0,a,f8.1,a)", " Done ", *columns_done, " columns in ", now - start_time,
                  " sec.");
  else rt::write_fmt(rt::kStdoutUnit, "(a,f8.1,a)", " Elapsed", now - start_time, " sec.");
}

std::string block_unit_file_name(int32_t unit) {
  return "fort." + std::to_string(unit) + "." + std::to_string(static_cast<long>(::getpid()));
}

void open_block_units(int32_t& unit1, int32_t& unit2, std::span<int32_t> block_units, bool new_units, bool fresh) {
  take_unit(unit1, new_units, fresh);
  take_unit(unit2, new_units, fresh);
  for (int32_t& u : block_units) take_unit(u, new_units, fresh);
}

void rewind_block_units(int32_t unit1, int32_t unit2, std::span<const int32_t> block_units) {
  for (const int32_t u : {unit1, unit2})
    if (rt::unit_is_open(u)) rt::rewind_unit(u);
  for (const int32_t u : block_units)
    if (rt::unit_is_open(u)) rt::rewind_unit(u);
}

void close_block_units(int32_t unit1, int32_t unit2, std::span<const int32_t> block_units, bool delete_files) {
  // Units that are already closed are passed over, such as those concatenate_block_files has
  // deleted.
  for (const int32_t u : {unit1, unit2})
    if (rt::unit_is_open(u)) rt::close_unit(u, delete_files);
  for (const int32_t u : block_units)
    if (rt::unit_is_open(u)) rt::close_unit(u, delete_files);
}

void block_columns_for_memory(int32_t memory_mb, int32_t n_rows, int32_t n_cols, int32_t& n_blocks,
                              int32_t* cols_per_block) {
  int32_t per_block = 0;
  if (n_rows < 1) {
    // Columns of no rows need no memory: everything fits in one block.
    per_block = std::max(n_cols, 1);
  } else {
    // Taking one byte off before dividing, then adding 1 to the truncated quotient, gives the
    // ceiling. For 1 MiB and 1000 rows, 1048575 / 8000 is 131.07, so 132 columns; for 65536 rows
    // it is just under 2, so exactly 2. The product is formed in double and cannot overflow int32.
    const double q = (memory_mb * 1048576.0 - 1.0) / (n_rows * 8.0);
    // The comparison comes before the cast because converting a double that does not fit the
    // integer type is undefined.
    const int64_t c = q >= static_cast<double>(INT32_MAX) ? INT32_MAX : static_cast<int64_t>(q);
    per_block = c > 0 ? static_cast<int32_t>(std::min<int64_t>(c + 1, INT32_MAX)) : 1;
  }
  if (cols_per_block) *cols_per_block = per_block;
  // per_block is at least 1 on both paths, so the division is defined. 1000 columns at 132 each
  // give 999 / 132 + 1 = 8 blocks, and 0 columns still give 1.
  n_blocks = (n_cols - 1) / per_block + 1;
}

std::vector<std::pair<int32_t, int32_t>> block_column_ranges(int32_t n_cols, int32_t m) {
  std::vector<std::pair<int32_t, int32_t>> r;
  if (m < 1) return r;
  // Three columns over five units give 1..3 and then four empty ranges 4..3, so each unit still
  // has an entry.
  if (m > n_cols) {
    r.emplace_back(1, n_cols);
    for (int32_t b = 2; b <= m; ++b) r.emplace_back(n_cols + 1, n_cols);
    return r;
  }
  const int32_t w = n_cols / m;
  // Ten columns over three units give w = 3 and the ranges 1..3, 4..6 and 7..10.
  for (int32_t b = 1; b <= m; ++b) r.emplace_back((b - 1) * w + 1, b == m ? n_cols : b * w);
  return r;
}

void write_block_record(int32_t unit, std::initializer_list<BlockPart> parts) {
  int st = 0;
  if (is_stream(unit)) {
    for (const BlockPart& p : parts)
      if (st == 0 && p.bytes > 0) st = rt::stream_write(unit, p.data, p.bytes);
  } else {
    std::vector<rt::ByteRange> r;
    for (const BlockPart& p : parts) r.push_back({p.data, p.bytes});
    st = rt::write_record(unit, r);
  }
  if (st != 0) rt::stop_with_list("A22 blocks: write failed on unit", unit, "status", st);
}

void end_block_records(int32_t unit) {
  const int st = rt::endfile_unit(unit);
  if (st != 0) rt::stop_with_list("A22 blocks: write failed on unit", unit, "status", st);
}

// On a stream unit the parts are filled one after another, so after a false result the first ones
// may already hold new data; callers must not use any of them.
bool read_block_record(int32_t unit, std::initializer_list<BlockTarget> parts) {
  if (is_stream(unit)) {
    for (const BlockTarget& p : parts)
      if (p.bytes > 0 && rt::stream_read(unit, p.data, p.bytes) != 0) return false;
    return true;
  }
  std::vector<rt::MutableByteRange> r;
  for (const BlockTarget& p : parts) r.push_back({p.data, p.bytes});
  return rt::read_record_parts(unit, r) == rt::kIostatOk;
}

namespace {

// Bytes of input a stream cut takes in one read: well past the unit's buffer,
// so the system copies straight into ours and nothing is copied twice.
constexpr size_t kBulkBytes = size_t{16} << 20;
// Most records of a cut read and scattered together, and the columns of the
// block each pass over them fills: the stores of a pass stay on a few pages.
constexpr int64_t kCutRecords = 64;
constexpr int64_t kCutColumns = 64;

// Reads the next `count` column records of `n_cols` values each into
// `records` (one record per n_cols + 1 doubles: the two integers, then the
// values), in one read on a stream unit. Returns how many whole records came.
int64_t read_column_records(int32_t unit, bool stream, int64_t count, int32_t n_cols,
                            std::vector<double>& records) {
  const size_t stride = static_cast<size_t>(n_cols) + 1;
  if (stream) {
    const int64_t got = rt::stream_read_some(unit, records.data(), static_cast<size_t>(count) * stride * 8);
    // A read may end inside a record, and the division drops that partial one: with 3 values a
    // record is 32 bytes, so 100 bytes count as 3 records. A failed read counts as none.
    return got < 0 ? 0 : got / static_cast<int64_t>(stride * 8);
  }
  for (int64_t r = 0; r < count; ++r) {
    double* rec = records.data() + static_cast<size_t>(r) * stride;
    // The two integers share the 8 bytes of the record's first double, so a sequential record
    // lands in the same layout as bytes from a stream unit.
    if (!read_block_record(unit, {{rec, 4}, {reinterpret_cast<char*>(rec) + 4, 4}, {rec + 1, (stride - 1) * 8}}))
      return r;
  }
  return count;
}

}  // namespace

void make_block_file(int32_t n_rows, int32_t n_cols, int32_t in_unit, std::span<const int32_t> block_units) {
  const int32_t m = static_cast<int32_t>(block_units.size());
  const auto ranges = block_column_ranges(n_cols, m);
  const bool stream = is_stream(in_unit);
  const size_t stride = static_cast<size_t>(std::max(n_cols, 0)) + 1;
  // As many records as fit in kBulkBytes, between 1 and kCutRecords. With 99999 columns a record
  // is 800000 bytes and the group is 20; narrow records reach the limit of 64. Sequential units go
  // one record at a time.
  const int64_t group =
      stream ? std::clamp<int64_t>(static_cast<int64_t>(kBulkBytes / (stride * 8)), 1, kCutRecords) : 1;
  std::vector<double> records(static_cast<size_t>(group) * stride);
  std::vector<int32_t> rows(static_cast<size_t>(group));
  // One block for every round, as large as the widest range: memory that is
  // let go and taken again costs its first touch once more on some systems.
  int64_t widest = 0;
  for (const auto& [first, last] : ranges)
    widest = std::max<int64_t>(widest, static_cast<int64_t>(last) - first + 1);
  std::vector<double> block;
  // Each round reads the input again from its start and keeps only its own column range, so memory
  // holds one block rather than the whole matrix.
  for (int32_t r = 1; r <= m; ++r) {
    const auto [first, last] = ranges[static_cast<size_t>(r - 1)];
    const int32_t out = block_units[static_cast<size_t>(r - 1)];
    rt::rewind_unit(out);
    rt::rewind_unit(in_unit);
    rt::write_fmt(rt::kStdoutUnit, "(a,i0,a,i0,a,i0)", kMakingBlockFile, r, " range=", first, ":", last);
    const int64_t M = static_cast<int64_t>(last) - first + 1;
    if (M <= 0 || n_rows < 1) {
      // An empty range still ends its file at the rewound position, so nothing from an earlier use
      // remains in it.
      end_block_records(out);
      continue;
    }
    const size_t size = static_cast<size_t>(n_rows) * static_cast<size_t>(M);
    // Zeroed, so a row that no record names is 0 rather than left over.
    if (block.empty()) block = zeros("make_block_file", static_cast<size_t>(n_rows) * static_cast<size_t>(widest));
    else std::fill_n(block.begin(), size, 0.0);
    for (int64_t k = 1; k <= n_rows;) {
      const int64_t want = std::min<int64_t>(group, n_rows - k + 1);
      const int64_t got = read_column_records(in_unit, stream, want, n_cols, records);
      for (int64_t g = 0; g < got; ++g) {
        int32_t col = 0;
        // The column number occupies the first 4 bytes of a double; memcpy reads it without
        // breaking the aliasing rules.
        std::memcpy(&col, records.data() + static_cast<size_t>(g) * stride, 4);
        if (col < 1 || col > n_rows)
          rt::stop_with_list("make_block_file: column number outside 1 ..", n_rows, ":", col);
        rows[static_cast<size_t>(g)] = col - 1;
      }
      // The number reported is the first record that did not come whole, counted from 1: with k =
      // 65 and 10 records read, it is 75.
      if (got < want) rt::stop_with_list("make_block_file: cannot read column record", k + got, "of unit", in_unit);
      // Records in file order within each column, so a row named twice keeps
      // the later record's values.
      for (int64_t q0 = 0; q0 < M; q0 += kCutColumns) {
        const int64_t q1 = std::min(M, q0 + kCutColumns);
        for (int64_t g = 0; g < got; ++g) {
          // Index 0 of a record holds the integers, so the value of column c is at index c. Adding
          // `first` therefore makes v[q] the value of column first + q.
          const double* v = records.data() + static_cast<size_t>(g) * stride + first;
          double* b = block.data() + rows[static_cast<size_t>(g)];
          // The cut transposes: an input record becomes a row of the column-major block, so its
          // values are stored n_rows apart. With 4 rows, record number 3 and q = 2 go to index 2 +
          // 2 * 4 = 10.
          for (int64_t q = q0; q < q1; ++q) b[static_cast<size_t>(q * n_rows)] = v[q];
        }
      }
      k += got;
    }
    write_block_record(out, {{block.data(), size * 8}});
    end_block_records(out);
  }
}

void concatenate_block_files(int32_t n_rows, std::span<const int32_t> block_units, int32_t target_unit,
                             bool delete_files) {
  rt::rewind_unit(target_unit);
  std::vector<double> column(static_cast<size_t>(std::max(n_rows, 0)));
  for (const int32_t u : block_units) {
    rt::rewind_unit(u);
    // The n_rows test is needed for termination: a read of zero bytes on a stream unit succeeds
    // every time, so the loop would never end.
    while (n_rows >= 1 && read_block_record(u, {{column.data(), column.size() * 8}}))
      write_block_record(target_unit, {{column.data(), column.size() * 8}});
    if (delete_files) rt::close_unit(u, true);
  }
  end_block_records(target_unit);
}

void convert_block_file(int32_t n, int32_t in_unit, int32_t out_unit, bool delete_file) {
  const size_t nn = static_cast<size_t>(std::max(n, 0));
  // Starting from zeros leaves a column that no record supplies at 0, whether it was skipped,
  // absent or cut off by a short input.
  std::vector<double> matrix = zeros("convert_block_file", nn * nn), record(nn);
  rt::rewind_unit(in_unit);
  rt::rewind_unit(out_unit);
  for (int32_t k = 1; k <= n; ++k) {
    int32_t col = 0, second = 0;
    if (!read_block_record(in_unit, {{&col, 4}, {&second, 4}, {record.data(), nn * 8}})) {
      rt::write_fmt(rt::kStdoutUnit, "(a)", kConversionWarning);
      break;
    }
    if (col < 1 || col > n) {
      rt::write_fmt(rt::kStdoutUnit, "(a)", kConversionWarning);
      continue;
    }
    // The offset is computed in size_t because nn is one: for n = 50000 the last column starts at
    // 2499950000, past the int32 range. A column number that comes twice keeps the later record.
    std::copy(record.begin(), record.end(), matrix.begin() + static_cast<std::ptrdiff_t>((col - 1) * nn));
  }
  if (delete_file) rt::close_unit(in_unit, true);
  write_block_record(out_unit, {{matrix.data(), matrix.size() * 8}});
  end_block_records(out_unit);
}

void write_apy_blocks_file(const apy_blocks_header& h, int32_t pp_matrix_unit, int32_t py_columns_unit,
                           int32_t yy_unit, std::string_view file_name, int32_t& status, bool delete_temporaries) {
  const int32_t nc = h.n_core, ny = h.n_noncore;
  const double f = h.factor;
  if (nc < 1 || ny < 1) {
    status = 1;
    return;
  }
  // This is the status of the three early returns that follow. It becomes 0 once the file is open,
  // and fail() turns it into 1.
  status = 2;
  if (rt::unit_of_file(file_name) >= 0) return;
  const int32_t unit = model::get_free_unit();
  if (unit < 0) return;
  rt::OpenOptions o;
  o.file = std::string(file_name);
  o.form = rt::OpenForm::unformatted;
  if (rt::open_unit(unit, o) != 0) return;
  status = 0;
  // One buffer serves every read; the longest needs nc or ny values, so their sum is enough.
  std::vector<double> buf(static_cast<size_t>(nc) + static_cast<size_t>(ny));
  const std::string tag = tag6(h.tag), tag_py = tag6(h.tag_py), tag_pp = tag6(h.tag_pp), tag_yy = tag6(h.tag_yy);
  // The two kinds of failure end differently: a failed write stops the program, while a short
  // source goes through fail(), which closes the output and returns to the caller with the
  // temporaries still in place.
  auto put = [&](const rt::RecordWriter& w) {
    if (w.write(unit) != 0) rt::stop_with_list("write_apy_blocks_file: cannot write", std::string(file_name));
  };
  auto fail = [&] {
    rt::close_unit(unit);
    status = 1;
  };
  put(rt::RecordWriter().add_bytes(tag.data(), 6));
  put(rt::RecordWriter().add(nc).add(ny).add(f));
  put(rt::RecordWriter().add_bytes(tag_py.data(), 6));
  rt::rewind_unit(py_columns_unit);
  for (int32_t q = 1; q <= ny; ++q) {
    if (!read_block_record(py_columns_unit, {{buf.data(), static_cast<size_t>(nc) * 8}})) return fail();
    scale(buf, static_cast<size_t>(nc), f);
    put(rt::RecordWriter().add_bytes(buf.data(), static_cast<size_t>(nc) * 8));
  }
  put(rt::RecordWriter().add_bytes(tag_pp.data(), 6));
  rt::rewind_unit(pp_matrix_unit);
  for (int32_t k = 1; k <= nc; ++k) {
    if (!read_block_record(pp_matrix_unit, {{buf.data(), static_cast<size_t>(nc) * 8}})) return fail();
    scale(buf, static_cast<size_t>(nc), f);
    // The whole column is read to keep the source in step, but only the part from the diagonal
    // down is written. With nc = 3 the records hold 3, 2 and 1 values.
    put(rt::RecordWriter().add_bytes(buf.data() + (k - 1), static_cast<size_t>(nc - k + 1) * 8));
  }
  put(rt::RecordWriter().add_bytes(tag_yy.data(), 6));
  rt::rewind_unit(yy_unit);
  if (!read_block_record(yy_unit, {{buf.data(), static_cast<size_t>(ny) * 8}})) return fail();
  scale(buf, static_cast<size_t>(ny), f);
  put(rt::RecordWriter().add_bytes(buf.data(), static_cast<size_t>(ny) * 8));
  // Reached only after every source was read in full, so a short source never costs the caller its
  // temporaries.
  if (delete_temporaries)
    for (const int32_t u : {py_columns_unit, pp_matrix_unit, yy_unit}) rt::close_unit(u, true);
  // Data still buffered may fail to reach the file only at the close, so its status is treated
  // like that of a failed write.
  if (rt::close_unit(unit) != 0) rt::stop_with_list("write_apy_blocks_file: cannot write", std::string(file_name));
  status = 0;
}

}  // namespace orvex::singlestep
