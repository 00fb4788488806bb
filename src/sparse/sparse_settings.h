// The storage module's process-wide settings: the hash matrix's table rules and
// the iterative solvers' controls. One object shared by every matrix and thread.
#pragma once

#include <cstdint>
#include <optional>

namespace orvex::sparse {

struct sparse_settings {
  float conv_crit = 1.0e-10f;               // convergence criterion of the iterative solvers
  int32_t max_rounds = 1000;                // maximum rounds of the iterative solvers
  float relax_factor = 1.0f;                // relaxation factor of the relaxation solvers
  bool zero_start = true;                   // solution set to zero before the first round
  int32_t exact_residual_every = 100;       // exact residual recomputed every that many rounds
  int32_t hash_mode = 2;                    // 2: pair-hash slot search; else the prime-table search
  int32_t default_hash_size = 5000;         // slots of a new hash matrix when none is asked for
  float hash_fill_limit = 0.9f;             // fill ratio above which a hash matrix grows
  float hash_growth = 1.5f;                 // growth factor of a hash matrix
  bool hash_pow2_sizes = false;             // table sizes rounded up to a power of two
  int32_t solver_verbosity = 2;             // solver round lines printed at 2 or more
  int32_t trace_element_limit = 100000000;  // element limit of the block-trace routines
  int32_t quadr_element_limit = 100000000;  // element count from which QUADR_IJA runs in parallel
};

// The one settings object of the process.
sparse_settings& sparse_settings_state();
// Back to the initial values (tests call this between cases).
void reset_sparse_settings_state();

// Each argument that is present replaces its setting; absent ones are kept.
void set_sparse_options(std::optional<float> conv_crit = {}, std::optional<int32_t> max_rounds = {},
                        std::optional<float> relax_factor = {}, std::optional<bool> zero_start = {},
                        std::optional<int32_t> exact_residual_every = {});

}  // namespace orvex::sparse
