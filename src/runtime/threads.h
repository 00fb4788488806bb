// Thread counts for OpenMP regions, the one rule every parallel routine follows,
// and the small queries the dense wrappers report beside them.
//
// The rule: a run sets its thread count once (set_run_threads, from the
// program's option) and passes it down; a routine that takes a count runs its
// parallel regions on exactly team_size(count) threads, so a count of 0, 1 or
// below runs on the calling thread alone. A routine whose signature takes no
// count (a fixed entry point) runs on the OpenMP default team, which is the
// run's count once it is set; so are the BLAS and LAPACK calls. Results never
// depend on the count.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace orvex::runtime {

// omp_get_max_threads().
int max_threads();
// Number of processors.
int num_procs();

// The team size a routine given `requested` threads uses: requested when it is
// at least 1, else 1.
inline int team_size(int requested) { return requested >= 1 ? requested : 1; }

// One parallel region seen under the test hook: its label and its team.
struct TeamRecord {
  std::string label;
  int team = 0;
};

// The process-wide thread state: the run's count (the OpenMP default team
// before any run sets it) and the test hook that records every team.
struct ThreadState {
  int32_t run_threads = 0;        // team_size of the count the run set; 0: not set yet
  int default_team = 0;           // OpenMP default team before any run changed it
  bool record_teams = false;      // the test hook: note_team records while this is set
  std::vector<TeamRecord> teams;  // what note_team recorded, in order
};

ThreadState& thread_state();
// Restores the OpenMP default team and clears the run's count and the hook.
void reset_thread_state();

// Sets the run's thread count (team_size(n)) and makes it the OpenMP default
// team, for regions without a count and for the BLAS.
void set_run_threads(int32_t n);
// The run's thread count; the OpenMP default team when no run has set it.
int run_threads();

// Called by the master thread at the start of each parallel region of a step
// (and once by serial paths with team 1): records the team under the test hook.
void note_team(const char* label);

// The team a routine takes when its caller passes no count: the OpenMP
// default team in force, which is the run's count once the run set it, or
// the team a TeamScope in force set (at least 1).
int caller_team();

// The one way a routine changes the OpenMP default team for the calls below
// it (the BLAS and regions without a count): the default in force when the
// scope began comes back when it ends, on every way out. A factorization
// walking its supernodes gives the BLAS the whole allowance for a large call
// and one thread for a small one (a team wakes for nothing there).
class TeamScope {
 public:
  // Calls of at least this many flops take the whole allowance.
  static constexpr double kLargeFlops = 4e6;
  // Notes the default team; nothing changes until set or for_work.
  explicit TeamScope(int allowance = 0);
  ~TeamScope();
  TeamScope(const TeamScope&) = delete;
  TeamScope& operator=(const TeamScope&) = delete;
  // team_size(team) becomes the default team until the scope ends.
  void set(int team);
  // Sets the team for a call of `flops` floating-point operations.
  void for_work(double flops) { set(flops >= kLargeFlops ? allowance_ : 1); }
  int allowance() const { return allowance_; }
  // The default team in force when the scope began.
  int noted() const { return saved_; }

 private:
  int allowance_;
  int saved_;
  int current_;
};

// Thread count of the linear-algebra library as the timing lines report it:
// always 1, whatever the OpenMP settings say.
int32_t get_num_threads();
// The same value stored into n.
void query_num_threads(int32_t& n);

// Every character of text becomes a blank; the length is kept.
void blank_string(std::string& text);
void blank_string(std::span<char> text);

}  // namespace orvex::runtime
