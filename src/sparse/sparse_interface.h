// The sparse package interface: one entry through which a sparse symmetric
// matrix in compressed rows is ordered, factorized, solved, multiplied,
// inverted, measured, exported, saved and restored, with one process-wide
// record of how far the current matrix has been processed.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "sparse/storage_types.h"

namespace orvex::sparse {

// The interface's process-wide state.
struct qordane_interface_state {
  int32_t status = -1;          // -1 no storage; 0 storage; 1 ordered + symbolic; 2 factor
  int32_t storage_size = 100;   // classic work storage, 4-byte words
  int32_t saved_status = -1;
  int32_t last_n = 0;
  bool use_vurl = false;        // supernodal solver requested (not available in this build)
  int32_t vurl_threads = 0;
  std::vector<double> work;     // classic work storage: storage_size/2 + 1 reals
  int32_t last_rank = 0;
  // Copies of a saved factorization.
  int32_t saved_storage_size = 0;
  std::vector<double> saved_work;
  std::vector<double> saved_qorda_state;
  bool saved_in_memory = false;
  // Structure of the matrix whose factorization was saved in this process.
  bool saved_structure_known = false;
  std::vector<int32_t> saved_ia;
  std::vector<int32_t> saved_ja;
  // Structure of the matrix the current ordering belongs to.
  std::vector<int32_t> last_ia;
  std::vector<int32_t> last_ja;
};

// The one state of the process, and its reset to the process start.
qordane_interface_state& qordane_state();
void reset_qordane_state();

// Optional arguments of QORDANER4; a null pointer is an absent argument.
struct qordane_args {
  const std::vector<float>* rs = nullptr;
  std::vector<float>* sol = nullptr;
  double* det = nullptr;
  int32_t verbosity = 0;
  int32_t max_storage = 2147483647;
  int32_t* rank = nullptr;
  const std::vector<double>* rs8 = nullptr;
  std::vector<double>* sol8 = nullptr;
  int32_t unit = 0;
  bool pre_perm = true;
  bool post_perm = true;
  std::vector<int32_t>* perm = nullptr;
  ija* factija = nullptr;
  const int32_t* nrhs = nullptr;
  const std::vector<double>* mrs8 = nullptr;
  std::vector<double>* msol8 = nullptr;
};

// Performs the operation named by the first three characters of `operation`
// ("fac", "sol", "m_i", "mti", "mni", "xni", "m_f", "inv", "res", "det",
// "lde", "sta", "per", "inp", "exp", "sme", "lme", "sfi", "lfi", "dum").
// Returns 0 when done (or the word is unknown, with its message), 1 when the
// operation was refused with a message and nothing changed (an export before
// the ordering or factor exists, a load without a matching save). Failures
// of the package and missing required arguments stop the program.
int QORDANER4(std::string_view operation, ija& matrix, const qordane_args& args = {});

// Thread count for the supernodal solver; values below 2 become 1.
void set_vurl_threads(int32_t threads);

// Texts of the interface.
inline constexpr std::string_view kQordaneOrderingFile = "qordane.ord";
inline constexpr std::string_view kQordaneFactorFile = "qordane.fac";
inline constexpr std::string_view kQordaneDumpFile = "xx_ija4.bin";
inline constexpr int kQordaneUnit = 99;

}  // namespace orvex::sparse
