// Scratch units of the APY A22 blocks and the tools that cut, join and
// convert their files: column records (int32 column, int32 second integer,
// c real64), block records (n_rows x M real64, column-major), column files
// and a dense n x n matrix, all raw bytes on stream units; the APY-layout file
// of sequential records; the progress line of the column computations.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace orvex::singlestep {

// Process-wide state of the block tools: the wall clock the progress lines
// read (runtime::wall_time unless a test sets another).
struct A22BlocksState {
  std::function<double()> clock;
};
A22BlocksState& a22_blocks_state();
void reset_a22_blocks_state();
double a22_blocks_clock();

// Texts, as printed.
inline constexpr const char* kMakingBlockFile = "Making a block file: round ";
inline constexpr const char* kConversionWarning = "WARNING: conversion might be failed.";

// Reads the clock into `now`; when more than `interval` seconds have passed
// since `last_report`, makes `now` the last report and writes " Done " count
// " columns in " seconds " sec." (or " Elapsed" seconds " sec." without a
// count), seconds since `start_time` in F8.1.
void report_column_progress(double interval, double start_time, double& last_report, double& now,
                            std::optional<int32_t> columns_done = std::nullopt);

// The scratch file of unit u: "fort.u" with the process id, in the working
// directory, kept when the unit is closed without deletion.
std::string block_unit_file_name(int32_t unit);
// Connects unit1, unit2 and each block unit for unformatted stream access to
// its scratch file (new numbers from the first free unit when new_units;
// emptied when fresh). No free unit, or a file that cannot be opened, stops.
void open_block_units(int32_t& unit1, int32_t& unit2, std::span<int32_t> block_units, bool new_units = true,
                      bool fresh = false);
void rewind_block_units(int32_t unit1, int32_t unit2, std::span<const int32_t> block_units);
void close_block_units(int32_t unit1, int32_t unit2, std::span<const int32_t> block_units, bool delete_files);

// Columns of n_rows real64 per block for a budget of memory_mb MiB (the
// ceiling: a block may pass the budget by less than a column) and the blocks
// for n_cols columns. n_rows below 1 gives one block of n_cols columns; a
// budget beyond 2^31 - 1 columns is clamped there.
void block_columns_for_memory(int32_t memory_mb, int32_t n_rows, int32_t n_cols, int32_t& n_blocks,
                              int32_t* cols_per_block = nullptr);

// First and last (1-based) of the column ranges for n_cols columns over m
// units: all in the first when m > n_cols, else n_cols / m each and the
// remainder on the last. An empty range has last = first - 1.
std::vector<std::pair<int32_t, int32_t>> block_column_ranges(int32_t n_cols, int32_t m);

// Cuts the n_rows column records of in_unit (each n_cols values; its column
// number a row of the block) into one block record per unit of block_units,
// one round and one pass over the input per unit. A short input or a record
// number outside 1..n_rows stops with a message.
void make_block_file(int32_t n_rows, int32_t n_cols, int32_t in_unit, std::span<const int32_t> block_units);
// Copies the whole columns of n_rows values of each block unit, in order, to
// target_unit (rewound once); deletes each copied unit's file when delete_files.
// n_rows below 1 copies nothing.
void concatenate_block_files(int32_t n_rows, std::span<const int32_t> block_units, int32_t target_unit,
                             bool delete_files = true);
// n column records of n values into one dense n x n matrix on out_unit; a
// short input or a column number outside 1..n writes the warning (the record
// is skipped; a short input ends the reading).
void convert_block_file(int32_t n, int32_t in_unit, int32_t out_unit, bool delete_file = true);

// The record that describes an APY-layout file; tags are written as 6
// characters (blank-padded or cut).
struct apy_blocks_header {
  std::string tag;
  int32_t n_core = 0;
  int32_t n_noncore = 0;
  double factor = 1.0;
  std::string tag_pp;
  std::string tag_yy;
  std::string tag_py;
};
// Writes file_name as sequential records: tag; (nc, ny, f); tag_py; ny columns
// of Apy; tag_pp; the lower triangle of App column by column; tag_yy; the
// diagonal of Ayy; every value times f. status 0 done; 1 counts below 1 (no
// file) or a short source (the file kept as far as written); 2 the file open
// elsewhere in the process, no free unit or a failed open (no file written).
void write_apy_blocks_file(const apy_blocks_header& header, int32_t pp_matrix_unit, int32_t py_columns_unit,
                           int32_t yy_unit, std::string_view file_name, int32_t& status,
                           bool delete_temporaries = false);

// One record of raw parts to `unit`: a stream unit takes the bytes as they
// are, a sequential unit one framed record. A failed write stops.
struct BlockPart {
  const void* data;
  size_t bytes;
};
void write_block_record(int32_t unit, std::initializer_list<BlockPart> parts);
// Reads the parts in order (a sequential unit: one record); false at a short
// or failed read.
struct BlockTarget {
  void* data;
  size_t bytes;
};
bool read_block_record(int32_t unit, std::initializer_list<BlockTarget> parts);
// The unit's file ends after the records just written: a scratch file that was
// longer keeps no stale bytes a reader to the end of file would take for data.
void end_block_records(int32_t unit);

}  // namespace orvex::singlestep
