// Unit buffer: streams of 32-bit words written to numbered units in blocks,
// read back as one continuous stream, rewound, or moved into memory. The
// block file is record-framed: per block a count record k and a record of k words.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace orvex::model {

// Operation codes.
inline constexpr int32_t iob_open = 1;
inline constexpr int32_t iob_write = 2;
inline constexpr int32_t iob_read = 3;
inline constexpr int32_t iob_rewind = 4;
inline constexpr int32_t iob_close = 5;
inline constexpr int32_t iob_delete = 6;
inline constexpr int32_t iob_mem = 7;

inline constexpr int32_t kIobUnitCount = 90000;
inline constexpr int32_t kIobDefaultBlockLen = 1024;
// Status of a call that was refused after its message (unit number out of
// range, no data, block length below 1, unit not open, too many words).
inline constexpr int32_t kIobRefused = -3;

// Messages (written as list-directed lines on standard output).
inline constexpr std::string_view kIobMsgUnitRange1 = "iobuf: un= ";
inline constexpr std::string_view kIobMsgUnitRange2 = " must be > 0 and < ";
inline constexpr std::string_view kIobMsgNotOpened1 = "iobuf: unit ";
inline constexpr std::string_view kIobMsgNotOpened2 = " not opened";
inline constexpr std::string_view kIobMsgNoData = "iobuff: data variable missing";
inline constexpr std::string_view kIobMsgBadOp1 = "iobuf: parameter should be one of: ";
inline constexpr std::string_view kIobMsgBadOp2 = "iob_open, iob_write, iob_rewind, iob_read";
inline constexpr std::string_view kIobMsgBadOp3 = "        iob_close, iob_delete or iob_mem";
inline constexpr std::string_view kIobMsgWriteNotOpened = "iobuf: unit not opened:";
inline constexpr std::string_view kIobMsgNotWritable = "iobuf: unit not writable:";
inline constexpr std::string_view kIobMsgAlreadyInMemory = "iobuf: data already on memory:";
inline constexpr std::string_view kIobMsgIntOnly = "IOBUF with present integer vector limited to";
inline constexpr std::string_view kIobMsgRealOnly = "IOBUF with present real8 vector limited to";
inline constexpr std::string_view kIobMsgOnlyReadWrite = " iob_write and iob_read operations";
inline constexpr std::string_view kIobMsgBlockLen = "iobuf: block length must be > 0:";
inline constexpr std::string_view kIobMsgTooLarge = "iobuf: more than 2147483647 words refused on unit";
inline constexpr std::string_view kIobMsgBadBlock = "iobuf: bad block on unit";
inline constexpr std::string_view kIobMsgFileError = "iobuf: file error on unit";

// Words whose storage is not cleared when it is made: a memory image is
// filled from its file at once.
template <class T>
struct UninitializedAllocator : std::allocator<T> {
  template <class U>
  struct rebind {
    using other = UninitializedAllocator<U>;
  };
  UninitializedAllocator() = default;
  template <class U>
  UninitializedAllocator(const UninitializedAllocator<U>&) {}
  template <class U>
  void construct(U* p) noexcept {
    ::new (static_cast<void*>(p)) U;
  }
  template <class U, class... A>
  void construct(U* p, A&&... a) {
    ::new (static_cast<void*>(p)) U(std::forward<A>(a)...);
  }
};
using IobWords = std::vector<uint32_t, UninitializedAllocator<uint32_t>>;

// One unit's buffer and positions.
struct iob_unit {
  int32_t state = 0;                            // 0 not open, 1 open on its file, 2 stream held in memory
  int32_t block_len = 0;                        // words per block
  int32_t fill = 0;                             // words waiting in `buffer`
  int32_t block_count = 0;                      // words in the block last fetched
  int32_t block_used = 0;                       // words of that block already delivered
  std::optional<std::vector<uint32_t>> buffer;  // the write buffer
  int64_t mem_pos = 0;                          // words delivered from `mem`
  std::optional<IobWords> mem;                  // the memory image
  // The block being read, apart from `buffer` so that a fetch never
  // overwrites pending words.
  std::vector<uint32_t> read_block;
  // Status of a failed block fetch: the unit delivers nothing until a rewind.
  int32_t read_failure = 0;
};

// The unit table (records made on first use).
struct IobUnits {
  std::unordered_map<int32_t, iob_unit> units;
};
IobUnits& iob_units();
// Forgets every unit record (tests); files stay as they are.
void reset_iob_units();
// The record of unit `un`, or null when it was never used.
const iob_unit* iob_find_unit(int32_t un);

// The base form. `data` is the source of iob_write and the destination of
// iob_read; `status` (when given) receives 0, -1 at the end of the data, the
// status of a failed record read, or kIobRefused; `block_len` and
// `file_name` serve iob_open only.
void iobuf(int32_t op, int32_t un, std::optional<std::span<uint32_t>> data = std::nullopt,
           int32_t* status = nullptr, std::optional<int32_t> block_len = std::nullopt,
           std::optional<std::string_view> file_name = std::nullopt);
// Integers as one word each; iob_write and iob_read only.
void iobuf_int(int32_t op, int32_t un, std::span<int32_t> ivec, int32_t* status = nullptr);
// Reals as two words each, low-order half first; iob_write and iob_read only.
void iobuf_real8(int32_t op, int32_t un, std::span<double> rvec, int32_t* status = nullptr);

inline void iobuf(int32_t op, int32_t un, std::span<int32_t> ivec, int32_t* status = nullptr) {
  iobuf_int(op, un, ivec, status);
}
inline void iobuf(int32_t op, int32_t un, std::span<double> rvec, int32_t* status = nullptr) {
  iobuf_real8(op, un, rvec, status);
}

}  // namespace orvex::model
