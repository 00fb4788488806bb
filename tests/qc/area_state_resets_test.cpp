// Each area's reset puts its process-wide states back as a fresh process
// holds them: a value moved away from the fresh one comes back after the
// reset of that area.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "dense/blas_frame.h"
#include "dense/dense_states.h"
#include "genotypes/digit_pack.h"
#include "genotypes/genotypes_states.h"
#include "hashing/db_hash.h"
#include "hashing/hashing_states.h"
#include "model/lambda_link.h"
#include "model/model_states.h"
#include "pedigree/gamma_sigma.h"
#include "pedigree/pedigree_states.h"
#include "qc/qc_histogram.h"
#include "qc/qc_states.h"
#include "runtime/line_count.h"
#include "runtime/runtime_states.h"
#include "runtime/threads.h"
#include "sparse/sparse_settings.h"
#include "sparse/sparse_states.h"
#include "stats/multivariate_normal.h"
#include "stats/random_generator.h"
#include "stats/stats_states.h"
#include "supernodal/supernodal_states.h"
#include "supernodal/vurl_symbolic.h"

namespace {

using namespace orvex;

// One row of the table below. The change and is_fresh of a row must cover the same fields: a field
// that is changed but not tested could stay changed after the reset without failing the test. The
// callables take no arguments because they reach the process-wide states through accessor
// functions.
struct AreaCase {
  const char* area;
  std::function<void()> change;    // moves states of the area away from fresh
  std::function<bool()> is_fresh;  // true when every state changed is fresh again
  std::function<void()> reset;     // the area's reset
};

TEST(AreaStateResets, EachAreaResetRestoresWhatItsStatesHoldInAFreshProcess) {
  // Fresh does not always mean zero: hash_mode starts at 2, lambda_unit at 48, classes at 20 and
  // read_gamma_switch at true, so a reset that merely cleared its state to zeros would fail here.
  const AreaCase cases[] = {
      {"runtime",
       [] {
         runtime::thread_state().record_teams = true;
         runtime::line_range_state().forced_range_bytes = 4096;
       },
       [] { return !runtime::thread_state().record_teams && runtime::line_range_state().forced_range_bytes == 0; },
       runtime::reset_runtime_states},
      {"hashing", [] { hashing::db_hash_state().db_hash_murmur = true; },
       [] { return !hashing::db_hash_state().db_hash_murmur; }, hashing::reset_hashing_states},
      {"genotypes", [] { genotypes::digit_pack_state().plain_only = true; },
       [] { return !genotypes::digit_pack_state().plain_only; }, genotypes::reset_genotypes_states},
      {"dense", [] { dense::dense_wrapper_state().lu_verbosity = 3; },
       [] { return dense::dense_wrapper_state().lu_verbosity == 0; }, dense::reset_dense_states},
      {"stats",
       [] {
         // The generator and the multivariate normal keep separate states, so both are moved: a
         // reset that restored the generator but left capacity at 3 would still fail is_fresh.
         stats::random_state().generator.seeds_set = true;
         stats::random_state().generator.current_generator = 5;
         stats::multivariate_normal_state().capacity = 3;
       },
       [] {
         return !stats::random_state().generator.seeds_set &&
                stats::random_state().generator.current_generator == 1 &&
                stats::multivariate_normal_state().capacity == 0;
       },
       stats::reset_stats_states},
      {"pedigree", [] { pedigree::gamma_sigma_state().read_gamma_switch = false; },
       [] { return pedigree::gamma_sigma_state().read_gamma_switch; }, pedigree::reset_pedigree_states},
      {"supernodal", [] { supernodal::symbolic_faults_state().fail_at = 7; },
       [] { return supernodal::symbolic_faults_state().fail_at == 0; }, supernodal::reset_supernodal_states},
      {"sparse", [] { sparse::sparse_settings_state().hash_mode = 1; },
       [] { return sparse::sparse_settings_state().hash_mode == 2; }, sparse::reset_sparse_states},
      {"model",
       [] {
         model::lambda_state().lambda_enabled = true;
         model::lambda_state().lambda_unit = 12;
       },
       [] { return !model::lambda_state().lambda_enabled && model::lambda_state().lambda_unit == 48; },
       model::reset_model_states},
      {"qc",
       [] {
         qc::histogram_state().classes = 7;
         qc::histogram_state().program = "plot";
       },
       [] { return qc::histogram_state().classes == 20 && qc::histogram_state().program == "gnuplot"; },
       qc::reset_qc_states},
  };
  for (const AreaCase& c : cases) {
    // The checks below read the same for every row, so the trace adds the area's name to a failure
    // message.
    SCOPED_TRACE(c.area);
    ASSERT_TRUE(c.is_fresh());  // the environment reset every area before this round
    c.change();
    // Keeps the last check from passing for nothing: if change wrote a value that is already
    // fresh, such as 2 into hash_mode, a reset that did nothing would look correct. One moved
    // field is enough to pass here.
    ASSERT_FALSE(c.is_fresh());
    c.reset();
    // EXPECT rather than ASSERT, so one area's failed reset does not keep the remaining areas from
    // being tested.
    EXPECT_TRUE(c.is_fresh());
  }
}

}  // namespace
