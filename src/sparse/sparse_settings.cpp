// The storage module's settings: a single object with a reset for tests.
#include "sparse/sparse_settings.h"

namespace orvex::sparse {

namespace {
// The initialisers are constants, so the object is ready before any start-up code can read it.
sparse_settings g_settings;
}  // namespace

sparse_settings& sparse_settings_state() { return g_settings; }

// Assigned in place, so references already handed out stay valid and see the initial values again.
void reset_sparse_settings_state() { g_settings = sparse_settings{}; }

// Values are stored as given; the other settings are reached through the reference.
void set_sparse_options(std::optional<float> conv_crit, std::optional<int32_t> max_rounds,
                        std::optional<float> relax_factor, std::optional<bool> zero_start,
                        std::optional<int32_t> exact_residual_every) {
  if (conv_crit) g_settings.conv_crit = *conv_crit;
  if (max_rounds) g_settings.max_rounds = *max_rounds;
  if (relax_factor) g_settings.relax_factor = *relax_factor;
  if (zero_start) g_settings.zero_start = *zero_start;
  if (exact_residual_every) g_settings.exact_residual_every = *exact_residual_every;
}

}  // namespace orvex::sparse
