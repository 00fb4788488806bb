// The sparse package interface: two entries (4- and 8-byte row pointers)
// through which a sparse symmetric matrix in compressed rows is ordered,
// factorized, solved, multiplied, inverted, measured, exported, saved and
// restored, with the classic package or the supernodal solver, and one
// process-wide record of how far each entry's current matrix has come.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "sparse/storage_types.h"
#include "supernodal/vurl_state.h"

namespace orvex::sparse {

// What one entry keeps between calls; Index is the width of its row pointers.
template <class Index>
struct QordaneEntryState {
  int32_t status = -1;         // -1 no storage; 0 storage; 1 ordered + symbolic; 2 factor
  int32_t storage_size = 100;  // classic work storage, 4-byte words
  int32_t saved_status = -1;
  int32_t last_n = 0;
  std::vector<double> work;  // classic work storage: storage_size/2 + 1 reals
  int32_t last_rank = 0;
  bool saved_in_memory = false;
  supernodal::vurl_state vurl_snapshot;  // the solver state parked by "sme"
  // Structure of the matrix whose factorization was saved in this process.
  bool saved_structure_known = false;
  std::vector<Index> saved_ia;
  std::vector<int32_t> saved_ja;
  // Structure of the matrix the current ordering belongs to.
  std::vector<Index> last_ia;
  std::vector<int32_t> last_ja;
};

// The interface's process-wide state: the 4-byte entry's record (the base),
// the fields both entries share, the classic saved copies and the 8-byte
// entry's own record.
struct qordane_interface_state : QordaneEntryState<int32_t> {
  bool use_vurl = false;     // true: the supernodal solver; false: the classic package
  int32_t vurl_threads = 0;  // thread count while use_vurl is set; 0 = not set
  int32_t saved_storage_size = 0;
  std::vector<double> saved_work;
  std::vector<double> saved_qorda_state;
  QordaneEntryState<int64_t> ia8;
};

// The one state of the process, and its reset to the process start.
qordane_interface_state& qordane_state();
void reset_qordane_state();

// Optional arguments of an entry; a null pointer is an absent argument.
// Factor is the record "exp" fills: ija for QORDANER4, ija8 for QORDANER4_IA8.
template <class Factor>
struct QordaneOptionalArgs {
  const std::vector<float>* rs = nullptr;
  std::vector<float>* sol = nullptr;
  double* det = nullptr;
  int32_t verbosity = 0;
  int32_t max_storage = 2147483647;  // classic work storage limit; the 8-byte entry ignores it
  int32_t* rank = nullptr;
  const std::vector<double>* rs8 = nullptr;
  std::vector<double>* sol8 = nullptr;
  int32_t unit = 0;
  bool pre_perm = true;
  bool post_perm = true;
  std::vector<int32_t>* perm = nullptr;
  Factor* factija = nullptr;
  const int32_t* nrhs = nullptr;
  const std::vector<double>* mrs8 = nullptr;
  std::vector<double>* msol8 = nullptr;
};
using QordaneArgs = QordaneOptionalArgs<ija>;
using QordaneIa8Args = QordaneOptionalArgs<ija8>;

// Performs the operation named by the first three characters of `operation`
// ("fac", "sol", "m_i", "mti", "mni", "xni", "m_f", "inv", "res", "det",
// "lde", "sta", "per", "inp", "exp", "sme", "lme", "sfi", "lfi", "dum").
// Returns 0 when done (or the word is unknown, with its message), 1 when the
// operation was refused with a message and nothing changed (an export before
// the ordering or factor exists, a load without a matching save). Failures
// of the package and missing required arguments stop the program. With
// use_vurl set, "mninverse" on a factorized matrix may be called from many
// threads at once.
int QORDANER4(std::string_view operation, ija& matrix, const QordaneArgs& args = {});
// The same for 8-byte row pointers, with the supernodal solver only: without
// use_vurl every word stops the program. Its messages begin "QORDANE_IA8:".
int QORDANER4_IA8(std::string_view operation, ija8& matrix, const QordaneIa8Args& args = {});

// The short forms' optional arguments; pre_perm and post_perm are always passed on.
struct QordaneShortArgs {
  const std::vector<double>* rs8 = nullptr;
  std::vector<double>* sol8 = nullptr;
  int32_t unit = 0;
  int32_t verbosity = 0;
  bool pre_perm = true;
  bool post_perm = true;
};
int qordaner4_short(std::string_view operation, ija& matrix, const QordaneShortArgs& args = {});
int qordaner4_ia8_short(std::string_view operation, ija8& matrix, const QordaneShortArgs& args = {});

// Whether the supernodal solver is available to the interface: always true.
bool return_minus_one();

// Chooses the supernodal solver (true) or the classic package (false).
void set_use_vurl(bool use_vurl);
// Thread count for the supernodal solver; values below 2 become 1.
void set_vurl_threads(int32_t threads);

// Texts of the interface.
inline constexpr std::string_view kQordaneOrderingFile = "qordane.ord";
inline constexpr std::string_view kQordaneFactorFile = "qordane.fac";
inline constexpr std::string_view kQordaneDumpFile = "xx_ija4.bin";
inline constexpr std::string_view kQordaneDump8File = "xx_ija8.bin";
inline constexpr int kQordaneUnit = 99;

}  // namespace orvex::sparse
