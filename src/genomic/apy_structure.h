// The APY record: the core (proven) and non-core (young) animals of the
// genotyped set, the permutation that puts the core animals first, the packed
// genotypes and per-marker and per-animal vectors the blocks are made from, the
// block statistics that tune G to A22, and the blocks Gpp (core), Gpy (core by
// non-core) and the diagonal Gyy of the non-core block. The same places hold
// the APY G while it is built and its inverse afterwards. Every APY routine
// takes the record; the library keeps one instance as process-wide state.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "runtime/big_alloc.h"
#include "runtime/matrix_ref.h"

namespace orvex::genomic {

// Index of a block in sumG, sumA22, avgG and avgA22.
enum ApyBlock : int {
  diag_pp = 0,  // diagonal of the core block (average over nCore)
  diag_yy = 1,  // diagonal of the non-core block (over nYoung)
  offd_pp = 2,  // off-diagonal core elements, both triangles (over nCore^2 - nCore)
  offd_yy = 3,  // off-diagonal non-core elements, both triangles (over nYoung^2 - nYoung)
  offd_py = 4,  // core by non-core elements on both sides (over 2 nCore nYoung)
};

// The core by non-core block: either storage the record owns (the block loaded
// in memory) or a view of storage that belongs to someone else, which the
// record never frees.
class ApyGpyBlock {
 public:
  ApyGpyBlock() = default;
  ApyGpyBlock(const ApyGpyBlock& o);
  ApyGpyBlock(ApyGpyBlock&& o) noexcept;
  ApyGpyBlock& operator=(const ApyGpyBlock& o);
  ApyGpyBlock& operator=(ApyGpyBlock&& o) noexcept;
  ~ApyGpyBlock() = default;

  bool present() const { return present_; }
  bool owned() const { return present_ && owned_; }
  // Owned storage of rows x cols zeros; whatever was held before is dropped.
  // Stops with a message when the machine lacks the memory.
  void allocate(int64_t rows, int64_t cols);
  // A view of the caller's column-major storage, which must outlive the use.
  void borrow(runtime::MatrixRef<double> view);
  // Absent again: owned storage is freed, a borrowed view is forgotten and
  // its storage left as it is.
  void clear();
  // The block (an empty view when absent).
  runtime::MatrixRef<double> ref();
  runtime::MatrixRef<const double> ref() const;
  int64_t rows() const { return present_ ? view_.rows : 0; }
  int64_t cols() const { return present_ ? view_.cols : 0; }
  // Same presence, ownership, extents and values (a borrowed view also the same storage).
  bool operator==(const ApyGpyBlock& o) const;

 private:
  bool present_ = false;
  bool owned_ = false;
  runtime::ZeroedVector<double> storage_;  // owned values, column-major in view_'s extents
  runtime::MatrixRef<double> view_;
};

// Arrays are absent (std::nullopt) until allocated; allocated arrays are held
// from index 0 for the documented index 1.
struct apy_structure {
  int32_t method = 0;                // 0 no APY, 1 APY inverse from a full G, 2 blocks without a full G
  int32_t position = 3;              // cross-reference column that the core condition tests
  std::string cond_subject = "y ";   // "p " the condition describes the core animals, "y " the non-core
  std::string cond_relation = "eq";  // "ge", "gt", "eq", "ne", "lt" or "le"
  int32_t cond_value = 0;
  int32_t nGen = 0;
  int32_t nCore = 0;
  int32_t nYoung = 0;
  int32_t nSNP = 0;
  int32_t nWords = 0;  // 32-bit words per animal in Mp: (nSNP - 1) / 16 + 1
  // The scale statistics of all genotyped animals, in the order the ApyGi file stores them.
  double sum_all_G = 0.0;
  double sum_all_A22 = 0.0;
  double avg_diag_A22 = 0.0;
  double avg_offd_A22 = 0.0;
  double avg_diag_G = 0.0;
  double avg_offd_G = 0.0;
  std::array<double, 5> sumG{};  // by ApyBlock
  std::array<double, 5> sumA22{};
  std::array<double, 5> avgG{};
  std::array<double, 5> avgA22{};
  double sum2pq = 0.0;     // sum over markers of 2 p (1 - p)
  double g_scale = 0.0;    // factor on every genotype cross-product of the blocks
  int32_t blksize = 4096;  // non-core columns per block of the blocked computations
  double TauGpp = 1.0;
  double TauGpy = 1.0;
  double TauGyy = 1.0;
  bool diag_Gpp = false;       // reduce the core block of the inverse to its diagonal
  bool micro_scaling = false;  // announce micro-scaling factors in the special scaling

  std::optional<std::vector<uint8_t>> is_proven;   // by genotype index: 1 for a core animal
  std::optional<std::vector<int32_t>> perm;        // genotype index -> core-first position (1-based values)
  std::optional<std::vector<int32_t>> iperm;       // core-first position -> genotype index (1-based values)
  std::optional<runtime::Matrix<int32_t>> Mp;      // nWords x nGen packed genotypes, core-first columns
  std::optional<std::vector<double>> freq;         // nSNP allele frequencies
  std::optional<std::vector<double>> denomY;       // nGen per-animal denominators
  std::optional<std::vector<double>> wjj;          // nGen per-animal factors sqrt(sum2pq / denomY)
  std::optional<std::vector<double>> snp_weights;  // nSNP marker weights, when used
  std::optional<runtime::Matrix<double>> Gpp;      // nCore x nCore; lower triangle and diagonal authoritative
  ApyGpyBlock Gpy;                                 // nCore x nYoung
  std::optional<std::vector<double>> Gyy;          // nYoung diagonal of the non-core block
  std::optional<std::vector<double>> Gdiag;        // nGen diagonal in genotype-index order

  bool operator==(const apy_structure&) const = default;
};

// Returns `apy` to its defaults and makes every array absent. Gpy: with
// load_gpy the block is released; without, the record lets go of it without
// freeing storage it does not own (storage it owns is freed either way, since
// nothing else could reach it).
void init_apy_structure(apy_structure& apy, bool load_gpy);

// The library's APY record, for the process's lifetime.
apy_structure& genomic_apy_state();
// Back to the defaults (a borrowed Gpy is forgotten, not freed).
void reset_genomic_apy_state();

// The stop of an APY routine called before the partition was made.
[[noreturn]] void stop_apy_not_set_up();

}  // namespace orvex::genomic
