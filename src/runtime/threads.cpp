// Thread and processor counts as the OpenMP run time reports them, the run's
// count and the hook that lets tests see every team.
#include "runtime/threads.h"

#include <omp.h>

#include <algorithm>

namespace orvex::runtime {

// Wraps the OpenMP thread-count calls and keeps one process-wide state beside them. Setting the
// run's count updates both, so code that asks OpenMP directly sees it too. The default team is
// captured when thread_state first runs, so that must happen before other code changes the OpenMP
// setting.
int max_threads() { return omp_get_max_threads(); }

int num_procs() { return omp_get_num_procs(); }

int caller_team() { return team_size(omp_get_max_threads()); }

TeamScope::TeamScope(int allowance)
    : allowance_(team_size(allowance)), saved_(omp_get_max_threads()), current_(saved_) {}

TeamScope::~TeamScope() {
  if (current_ != saved_) omp_set_num_threads(saved_);
}

void TeamScope::set(int team) {
  const int want = team_size(team);
  // current_ follows only this scope's own changes, so a nested scope must end, restoring the
  // count, before this one sets again.
  if (want != current_) {
    omp_set_num_threads(want);
    current_ = want;
  }
}

ThreadState& thread_state() {
  static ThreadState s = [] {
    ThreadState t;
    t.default_team = omp_get_max_threads();
    return t;
  }();
  return s;
}

void reset_thread_state() {
  ThreadState& s = thread_state();
  omp_set_num_threads(s.default_team);
  // Copied out first because the next assignment wipes the whole state.
  const int default_team = s.default_team;
  s = ThreadState{};
  s.default_team = default_team;
}

void set_run_threads(int32_t n) {
  ThreadState& s = thread_state();
  s.run_threads = team_size(n);
  omp_set_num_threads(s.run_threads);
}

int run_threads() {
  const ThreadState& s = thread_state();
  return s.run_threads > 0 ? s.run_threads : team_size(omp_get_max_threads());
}

void note_team(const char* label) {
  ThreadState& s = thread_state();
  // Only thread 0 of a team appends, so its members never push at the same time.
  if (!s.record_teams || omp_get_thread_num() != 0) return;
  s.teams.push_back(TeamRecord{label, omp_get_num_threads()});
}

int32_t get_num_threads() { return 1; }

void query_num_threads(int32_t& n) { n = get_num_threads(); }

void blank_string(std::string& text) { std::fill(text.begin(), text.end(), ' '); }

void blank_string(std::span<char> text) { std::fill(text.begin(), text.end(), ' '); }

}  // namespace orvex::runtime
