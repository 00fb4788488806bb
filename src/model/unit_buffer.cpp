// The unit buffer's operations on the process-wide unit table. Full blocks
// of a long write go from the caller's words straight to the file, and
// blocks a read wants whole come straight into the caller's words; the file
// holds the same records either way.
#include "model/unit_buffer.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <limits>

#include "runtime/big_alloc.h"
#include "runtime/stop.h"
#include "runtime/text.h"
#include "runtime/units.h"

namespace orvex::model {

namespace {

using runtime::stop_with_list;
using runtime::write_list;

// Limits both one request and one memory image. iobuf_real8 counts two words per real, so
// 1073741823 reals (2147483646 words) pass and one more is refused.
constexpr int64_t kMaxWords = std::numeric_limits<int32_t>::max();
constexpr size_t kWordBytes = sizeof(uint32_t);

// A failure of the file layer outside a record read ends the program.
[[noreturn]] void file_failure(int32_t un, int status) { stop_with_list(kIobMsgFileError, un, status); }

// One block: the count record k, then the record of k words.
void write_block(int32_t un, const void* words, int32_t k) {
  // The count goes first because both readers take it alone to learn how long the next record is.
  // If either write fails the program ends, so no caller goes on after half a block.
  int st = runtime::write_record(un, {{&k, sizeof k}});
  if (st == 0) st = runtime::write_record(un, {{words, static_cast<size_t>(k) * kWordBytes}});
  if (st != 0) file_failure(un, st);
}

// Puts out a short block when the stream stops between block boundaries: with block_len 1024,
// writing 1500 words and rewinding leaves blocks of 1024 and 476. Clearing `fill` makes a second
// call write nothing.
void write_pending(int32_t un, iob_unit& u) {
  if (u.fill > 0 && u.buffer) write_block(un, u.buffer->data(), u.fill);
  u.fill = 0;
}

// Writes the pending words as a block, then restarts reading at the first word.
void flush_rewind(int32_t un, iob_unit& u) {
  // Must come before the rewind, since the pending words belong after the blocks already written,
  // not at the start of the file.
  write_pending(un, u);
  u.block_count = 0;
  u.block_used = 0;
  u.mem_pos = 0;
  // The only way short of closing or reopening to read again after a failed fetch.
  u.read_failure = 0;
  if (const int st = runtime::rewind_unit(un); st != 0) file_failure(un, st);
}

// The record itself stays in the table with state 0, so iob_find_unit still finds a closed unit.
void release(iob_unit& u) {
  u.state = 0;
  u.fill = 0;
  u.block_count = 0;
  u.block_used = 0;
  u.read_failure = 0;
  u.buffer.reset();
  u.mem.reset();
  u.read_block = {};
}

// Cuts the words into blocks of block_len whatever the sizes of the calls. With block_len 4, three
// words pending and ten more coming, one word completes the buffer, two blocks go straight from
// `src`, and the last word waits in the buffer.
void write_words(int32_t un, iob_unit& u, const unsigned char* src, int64_t n) {
  const int32_t len = u.block_len;
  std::vector<uint32_t>& buffer = *u.buffer;
  int64_t off = 0;
  int64_t rem = n;
  while (rem > 0) {
    // The direct path needs an empty buffer: pending words are earlier in the stream and must
    // reach the file first.
    if (u.fill == 0 && rem >= len) {
      write_block(un, src + off * kWordBytes, len);
      off += len;
      rem -= len;
      continue;
    }
    const int32_t take = static_cast<int32_t>(std::min<int64_t>(rem, len - u.fill));
    std::memcpy(buffer.data() + u.fill, src + off * kWordBytes, static_cast<size_t>(take) * kWordBytes);
    u.fill += take;
    off += take;
    rem -= take;
    // Writing the buffer as soon as it is full keeps `fill` below block_len between calls, so the
    // next `take` is at least 1 and the loop advances.
    if (u.fill == len) {
      write_block(un, buffer.data(), len);
      u.fill = 0;
    }
  }
}

// A failed fetch: nothing more is delivered until the unit is rewound.
int32_t fetch_failed(iob_unit& u, int status) {
  // Kept in the unit, so later reads return the same status at once instead of taking a record
  // from the middle of a block as a count.
  u.read_failure = status;
  u.block_count = 0;
  u.block_used = 0;
  return status;
}

// Delivers n words across block boundaries. With two blocks of 4 and a read of 6, the first block
// lands in `dst` directly, the second goes to read_block and gives 2 words, and the next read
// starts with the 2 left. Words still pending in the write buffer are not seen here; a rewind
// writes them first.
int32_t read_file(int32_t un, iob_unit& u, unsigned char* dst, int64_t n) {
  if (u.read_failure != 0) return u.read_failure;
  int64_t k = 0;
  for (;;) {
    if (u.block_count - u.block_used == 0) {
      int32_t count = 0;
      int st = runtime::read_record_parts(un, {{&count, sizeof count}});
      // The end is not stored as a failure. Words already copied stay in `dst`, but their number
      // is not reported.
      if (st == runtime::kIostatEnd) return st;
      if (st != 0) return fetch_failed(u, st);
      // Checked before the count sizes a read, since read_block has room for block_len words. A
      // file with full blocks of 1024 is therefore refused on a unit opened with block length 512.
      if (count < 0 || count > u.block_len) {
        write_list(runtime::kStdoutUnit, kIobMsgBadBlock, un, count);
        return fetch_failed(u, runtime::kIostatCorruptFile);
      }
      const size_t bytes = static_cast<size_t>(count) * kWordBytes;
      // A block that fits whole skips read_block. An empty block takes the other branch, delivers
      // nothing, and the loop fetches the next one if words are still wanted.
      if (count > 0 && count <= n - k) {
        st = runtime::read_record_parts(un, {{dst + k * kWordBytes, bytes}});
        if (st != 0) return fetch_failed(u, st);
        k += count;
        // Equal counts mark the block as used up, so `take` below is 0 and read_block, which does
        // not hold these words, is not copied.
        u.block_count = count;
        u.block_used = count;
      } else {
        if (u.read_block.size() < static_cast<size_t>(u.block_len))
          u.read_block.resize(static_cast<size_t>(u.block_len));
        st = runtime::read_record_parts(un, {{u.read_block.data(), bytes}});
        if (st != 0) return fetch_failed(u, st);
        u.block_count = count;
        u.block_used = 0;
      }
    }
    const int32_t take = static_cast<int32_t>(std::min<int64_t>(n - k, u.block_count - u.block_used));
    if (take > 0)
      std::memcpy(dst + k * kWordBytes, u.read_block.data() + u.block_used, static_cast<size_t>(take) * kWordBytes);
    k += take;
    u.block_used += take;
    if (k == n) return 0;
  }
}

// All or nothing, unlike read_file: with 10 words in the image and 8 delivered, a read of 3
// returns -1 and moves nothing, and a read of 2 still gets the last two.
int32_t read_memory(iob_unit& u, unsigned char* dst, int64_t n) {
  const IobWords& mem = *u.mem;
  if (u.mem_pos + n > static_cast<int64_t>(mem.size())) return -1;
  if (n > 0) std::memcpy(dst, mem.data() + u.mem_pos, static_cast<size_t>(n) * kWordBytes);
  u.mem_pos += n;
  return 0;
}

// Moves the stream from the file into memory; the file keeps one record, 0.
// One pass: the file's size bounds the word count, so the image's storage is
// reserved once (untouched pages cost nothing) and filled block by block.
int32_t load_memory(int32_t un, iob_unit& u) {
  if (u.mem) {
    stop_with_list(kIobMsgAlreadyInMemory, un);
  }
  // Pending words must be in the file, and the file at its first record, before the pass that
  // builds the image.
  flush_rewind(un, u);
  IobWords mem;
  const int64_t file_bytes = std::max<int64_t>(0, runtime::unit_file_size(un));
  // Count records and framing make this an overestimate. The capacity check in the loop keeps each
  // resize within it, so the image is never moved while it grows.
  mem.reserve(static_cast<size_t>(std::min<int64_t>(file_bytes / 4, kMaxWords)));
  runtime::advise_huge_pages(mem.data(), mem.capacity() * kWordBytes);
  int end = 0;
  bool too_large = false;
  for (;;) {
    int32_t count = 0;
    if ((end = runtime::read_record_parts(un, {{&count, sizeof count}})) != 0) break;
    if (count < 0) {
      end = runtime::kIostatCorruptFile;
      break;
    }
    const int64_t pos = static_cast<int64_t>(mem.size());
    if (pos + count > kMaxWords) {
      too_large = true;
      break;
    }
    // No block holds more words than the file has bytes for.
    if (pos + count > static_cast<int64_t>(mem.capacity())) {
      end = runtime::kIostatCorruptFile;
      break;
    }
    // The allocator leaves the new words unset, so they are not cleared just before the read fills
    // them.
    mem.resize(static_cast<size_t>(pos + count));
    const size_t bytes = static_cast<size_t>(count) * kWordBytes;
    if ((end = runtime::read_record_parts(un, {{mem.data() + pos, bytes}})) != 0) break;
  }
  // A damaged file stays as it is: the image would lose what follows the damage.
  if (too_large || end != runtime::kIostatEnd) {
    if (too_large) {
      write_list(runtime::kStdoutUnit, kIobMsgTooLarge, un);
    } else {
      write_list(runtime::kStdoutUnit, kIobMsgFileError, un, end);
    }
    // The state is still 1 here, so after a refusal the stream can be read from the file as
    // before.
    flush_rewind(un, u);
    return too_large ? kIobRefused : end;
  }
  // The image is in place before the file is overwritten below, because from then on it is the
  // only copy of the stream.
  u.mem = std::move(mem);
  u.mem_pos = 0;
  u.state = 2;
  flush_rewind(un, u);
  const int32_t zero = 0;
  if (const int st = runtime::write_record(un, {{&zero, sizeof zero}}); st != 0) file_failure(un, st);
  return 0;
}

int32_t open_unit(int32_t un, int32_t block_len, std::optional<std::string_view> file_name) {
  // Refused before anything is touched, so a unit that is already open keeps its file and its
  // pending words.
  if (block_len < 1) {
    write_list(runtime::kStdoutUnit, kIobMsgBlockLen, block_len);
    return kIobRefused;
  }
  iob_unit& u = iob_units().units[un];
  if (runtime::unit_is_open(un)) {
    // Reopening ends the earlier stream properly: its last words go to the old file before that is
    // closed.
    if (u.state == 1) write_pending(un, u);
    if (const int st = runtime::close_unit(un); st != 0) file_failure(un, st);
  }
  runtime::OpenOptions options;
  if (file_name) options.file = std::string(runtime::trim_right(*file_name));
  options.form = runtime::OpenForm::unformatted;
  std::string reason;
  if (const int st = runtime::open_unit(un, options, &reason); st != 0) {
    stop_with_list(kIobMsgFileError, un, st, reason);
  }
  u.state = 1;
  u.fill = 0;
  u.block_count = 0;
  u.block_used = 0;
  u.read_failure = 0;
  u.block_len = block_len;
  u.buffer = std::vector<uint32_t>(static_cast<size_t>(block_len));
  return 0;
}

// The base form on words given as bytes.
void run(int32_t op, int32_t un, bool has_data, unsigned char* words, int64_t nwords, int32_t* status,
         int32_t block_len, std::optional<std::string_view> file_name) {
  int32_t st = 0;
  auto finish = [&](int32_t s) {
    if (status) *status = s;
  };
  if (un < 1 || un >= kIobUnitCount) {
    write_list(runtime::kStdoutUnit, kIobMsgUnitRange1, un, kIobMsgUnitRange2, kIobUnitCount);
    if (un < 1 || un > kIobUnitCount) return finish(kIobRefused);
  }
  // Looked up without making a record, so only a successful range check followed by iob_open adds
  // a unit to the table.
  auto it = iob_units().units.find(un);
  iob_unit* u = it == iob_units().units.end() ? nullptr : &it->second;
  const int32_t state = u ? u->state : 0;
  if (op != iob_open && state == 0) write_list(runtime::kStdoutUnit, kIobMsgNotOpened1, un, kIobMsgNotOpened2);
  if ((op == iob_write || op == iob_read) && !has_data) {
    write_list(runtime::kStdoutUnit, kIobMsgNoData);
    return finish(kIobRefused);
  }
  if ((op == iob_write || op == iob_read) && nwords > kMaxWords) {
    write_list(runtime::kStdoutUnit, kIobMsgTooLarge, un);
    return finish(kIobRefused);
  }
  switch (op) {
    case iob_open:
      st = open_unit(un, block_len, file_name);
      break;
    case iob_write:
      // Writing to a unit that is not open, or whose stream is in memory, ends the program;
      // rewind, close, delete and the move to memory only return kIobRefused when the unit is not
      // open.
      if (state == 0) {
        stop_with_list(kIobMsgWriteNotOpened, un);
      }
      if (state == 2) {
        stop_with_list(kIobMsgNotWritable, un);
      }
      write_words(un, *u, words, nwords);
      break;
    case iob_read:
      if (state == 1) st = read_file(un, *u, words, nwords);
      if (state == 2) st = read_memory(*u, words, nwords);
      break;
    case iob_rewind:
      if (state == 0) return finish(kIobRefused);
      flush_rewind(un, *u);
      break;
    case iob_close:
    case iob_delete: {
      if (state == 0) return finish(kIobRefused);
      // iob_delete skips this: its pending words would go into a file that is about to be removed.
      if (op == iob_close && state == 1) write_pending(un, *u);
      if (const int s = runtime::close_unit(un, op == iob_delete); s != 0) file_failure(un, s);
      release(*u);
      break;
    }
    case iob_mem:
      if (state == 0) return finish(kIobRefused);
      st = load_memory(un, *u);
      break;
    default:
      write_list(runtime::kStdoutUnit, kIobMsgBadOp1, kIobMsgBadOp2);
      stop_with_list(kIobMsgBadOp3);
  }
  finish(st);
}

}  // namespace

IobUnits& iob_units() {
  static IobUnits table;
  return table;
}

// Words still waiting in a write buffer are dropped, not written.
void reset_iob_units() { iob_units().units.clear(); }

// Uses find, so asking about a unit does not create it. The pointer stays good while other units
// are added, until reset_iob_units clears the table.
const iob_unit* iob_find_unit(int32_t un) {
  auto it = iob_units().units.find(un);
  return it == iob_units().units.end() ? nullptr : &it->second;
}

void iobuf(int32_t op, int32_t un, std::optional<std::span<uint32_t>> data, int32_t* status,
           std::optional<int32_t> block_len, std::optional<std::string_view> file_name) {
  unsigned char* words = data ? reinterpret_cast<unsigned char*>(data->data()) : nullptr;
  run(op, un, data.has_value(), words, data ? static_cast<int64_t>(data->size()) : 0, status,
      block_len.value_or(kIobDefaultBlockLen), file_name);
}

// The integers' bits pass unchanged, negative values included. Any other operation prints its
// message and returns with `status` untouched.
void iobuf_int(int32_t op, int32_t un, std::span<int32_t> ivec, int32_t* status) {
  if (op != iob_write && op != iob_read) {
    write_list(runtime::kStdoutUnit, kIobMsgIntOnly, kIobMsgOnlyReadWrite);
    return;
  }
  run(op, un, true, reinterpret_cast<unsigned char*>(ivec.data()), static_cast<int64_t>(ivec.size()), status,
      kIobDefaultBlockLen, std::nullopt);
}

void iobuf_real8(int32_t op, int32_t un, std::span<double> rvec, int32_t* status) {
  if (op != iob_write && op != iob_read) {
    write_list(runtime::kStdoutUnit, kIobMsgRealOnly, kIobMsgOnlyReadWrite);
    return;
  }
  // The reals' bytes in memory order are the words, low-order half first.
  static_assert(std::endian::native == std::endian::little);
  // The doubling is done in 64 bits, so a long vector reaches the size check in `run` without
  // overflow. The real 1.0 is stored as the words 0x00000000 and 0x3FF00000.
  run(op, un, true, reinterpret_cast<unsigned char*>(rvec.data()), 2 * static_cast<int64_t>(rvec.size()), status,
      kIobDefaultBlockLen, std::nullopt);
}

}  // namespace orvex::model
