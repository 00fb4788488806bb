// The call of an interface entry in progress as its worker sees it, the
// texts that differ between the 4- and the 8-byte entry, and the workers
// behind the entries: the classic package's (4-byte only) and the supernodal
// solver's (both widths). Internal to the sparse area and its tests.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "runtime/units.h"
#include "runtime/whole_file.h"
#include "sparse/sparse_interface.h"

namespace orvex::sparse::detail {

// What differs between the two entries, by matrix record.
template <class M>
struct EntryTraits;

template <>
struct EntryTraits<ija> {
  using index = int32_t;
  static constexpr std::string_view prefix = "QORDANE";
  static constexpr std::string_view factija_missing = "QORDANE: optional parameter factija";
  static constexpr std::string_view vurl_prefix = "QORDANE (VURL):";
  static constexpr std::string_view size_line = "QORDANE(VURL): size=";
  static constexpr std::string_view opcode_line = "QORDANE_VURL: vurl opcode=";
  static constexpr std::string_view dump_file = kQordaneDumpFile;
  static QordaneEntryState<int32_t>& state() { return qordane_state(); }
};

template <>
struct EntryTraits<ija8> {
  using index = int64_t;
  static constexpr std::string_view prefix = "QORDANE_IA8";
  static constexpr std::string_view factija_missing = "QORDANE_IA8: optional parameter factija missing";
  static constexpr std::string_view vurl_prefix = "QORDANE_IA8 (VURL):";
  static constexpr std::string_view size_line = "QORDANE_IA8 (VURL): size=";
  static constexpr std::string_view opcode_line = "QORDANE_IA8_VURL: vurl opcode=";
  static constexpr std::string_view dump_file = kQordaneDump8File;
  static QordaneEntryState<int64_t>& state() { return qordane_state().ia8; }
};

// One call of an entry in progress: the matrix, the arguments with their
// defaults, and the call's own working copies of the vectors.
template <class M>
struct CallContext {
  M& matrix;
  const QordaneOptionalArgs<M>& args;
  std::vector<double> work_vector;  // n values: right-hand side in, result out
  std::vector<double> work_block;   // nrhs x n, the nrhs values of one equation together
};

// A classic work storage of `words` 4-byte words: words/2 + 1 reals.
std::vector<double> make_work(int64_t words);
// The code of a product family ("m_inv_fact_t" 90, "m_inv_fact_n" 95,
// "x_inv_fact_n" 115): plus 2 without the pre-permutation, plus 1 without the post-permutation.
int product_code(std::string_view name, bool pre_perm, bool post_perm);
// Opens `file` on `unit`, or stops with the open's reason.
void open_file_or_stop(int unit, std::string_view file, runtime::OpenForm form, runtime::OpenStatus status);
// Opens a complete-or-absent unformatted file for `file` on `unit`, or stops.
void open_whole_or_stop(runtime::WholeFile& out, int unit, std::string_view file);
// Renames the finished file onto `file`, or stops.
void commit_or_stop(runtime::WholeFile& out, std::string_view file);

// The workers: perform one step under its long name ("ordering", "solve",
// ...); failures print their lines and stop the program.
void qordaner4_worker(CallContext<ija>& cx, std::string_view name);
void qordaner4_ia8_worker(CallContext<ija8>& cx, std::string_view name);
// The supernodal solver's side of both workers.
template <class M>
void vurl_worker(CallContext<M>& cx, std::string_view name);
// Writes the matrix (and a right-hand side passed with the call) to the dump file.
template <class M>
void write_dump(CallContext<M>& cx);

}  // namespace orvex::sparse::detail
