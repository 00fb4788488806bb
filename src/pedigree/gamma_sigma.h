// Set-up of the groups at the top of a pedigree for one random effect: the
// Gamma matrix of metafounders or the Sigma matrix of unknown parent groups,
// read from "list" or "matrix" files, repaired and inverted, with the
// inbreeding of animals and groups and, for metafounders, the k scale and the
// Mendelian sampling terms.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace orvex::pedigree {

// One record per random effect. Matrices are m x m column-major.
struct group_setup {
  int32_t ngroups = 0;                  // m; 0 after a failed set-up
  int32_t nanimals = 0;                 // n, set by a successful set-up
  double scale_k = 0.0;                 // 1 + mean diagonal / 2 - mean element of Gamma
  std::vector<double> gamma;            // Gamma or Sigma after repair
  std::vector<double> gamma_inverse;    // its generalized inverse
  std::vector<double> inbreeding;       // positions 0..n+m: animals 1..n, group k at n+k
  std::vector<double> mendelian_terms;  // animal i at [i-1]
  bool compute_k = false;
  int32_t spare = 0;
};

// Process-wide switches shared by all records, with their reset.
struct GammaSigmaSwitches {
  bool read_gamma_switch = true;
  bool read_sigma_switch = true;
  bool first_gamma_setup = true;
  bool first_sigma_setup = true;
  bool read_inbreeding_from_file = false;
};
GammaSigmaSwitches& gamma_sigma_state();
void reset_gamma_sigma_state();

// Statuses of the set-ups.
inline constexpr int kSetupOk = 0;
inline constexpr int kSetupNoGroups = 1;        // no code above the largest animal code; record untouched
inline constexpr int kSetupPedigreeBad = -1;    // an unreadable pedigree record
inline constexpr int kSetupMatrixMissing = -2;  // the Gamma or Sigma file cannot be opened
inline constexpr int kSetupMatrixBad = 2;       // read_gamma failed, or Gamma neither read nor set
inline constexpr int kSetupInbreedingBad = 3;   // the driver or the inbreeding file failed
inline constexpr int kSetupTooLarge = 4;        // the groups cannot fit the memory available; record untouched

// Statuses and 26-character texts of read_gamma.
inline constexpr int kReadGammaNothing = -1;
inline constexpr int kReadGammaOk = 0;
inline constexpr int kReadGammaSubscript = 1;
inline constexpr int kReadGammaRedundant = 3;
inline constexpr int kReadGammaIncomplete = 4;
inline constexpr int kReadGammaUnreadable = 5;
std::string read_gamma_status_text(int status);

// Optional arguments of prepare_metafounder_gamma (absent = empty/nullopt).
struct GammaSetupOptions {
  std::span<int32_t> newid_out;       // new codes from the driver
  std::optional<std::string> layout;  // first 10 characters; "matrix..." = rows, else list
  int verbosity = 0;
  std::optional<bool> read_gamma;       // sets read_gamma_switch
  std::optional<bool> compute_k;        // sets the record's compute_k
  std::string inbreeding_output;        // saved when not blank
  std::string inbreeding_input_marker;  // not blank: coefficients from "inb_mf.txt"
};

// Optional arguments of prepare_upg_sigma.
struct SigmaSetupOptions {
  std::optional<std::string> inbreeding_input;  // coefficients read from this file
  std::span<int32_t> newid_out;
  std::optional<std::string> layout;
  int verbosity = 0;
  std::optional<bool> read_sigma;  // sets read_sigma_switch
  std::optional<bool> compute_k;   // record's compute_k, false when absent
};

void prepare_metafounder_gamma(std::string_view pedigree_file, std::string_view gamma_file, group_setup& rec,
                               int& status, const GammaSetupOptions& opt = {});
void prepare_upg_sigma(std::string_view pedigree_file, std::string_view sigma_file, group_setup& rec, int& status,
                       const SigmaSetupOptions& opt = {});

// Bytes a set-up with largest animal code n and largest code N needs (the
// m x m matrices dominate, m = N - n), and whether the memory available to
// the process (physical or its control group's limit) holds them.
int64_t group_setup_bytes(int32_t n, int32_t N);
bool group_setup_fits(int32_t n, int32_t N);

// Reads the m x m matrix (m = rec.ngroups) from an open unit; status as above.
void read_gamma(int unit, std::string_view layout, int32_t n, const group_setup& rec, std::vector<double>& matrix,
                int& status);
// F (0..n+m) from a file of code/coefficient records: status 0, -1 cannot open,
// -2 code outside 1..n+m, 3 coefficient outside [0, 1], -3 unreadable record.
void read_upg_inbreeding_file(std::string_view file, int32_t n, int32_t nm, std::span<const double> sigma,
                              std::span<double> F, int& status);
// Largest first code and largest code of the records; returns 0, or -1 at an
// unreadable record (which must not pass for the end of the file).
int scan_pedigree_codes(int unit, int32_t& largest_animal, int32_t& largest);
// Parents (2 x n, column a at [2(a-1)]) from records (a, s, d) with a in 1..n.
int read_parents_table(int unit, std::span<int32_t> parents);
double group_scale_k(std::span<const double> gamma, int32_t m);
// D[i-1] = 0.5 - (F(sire) + F(dam)) / 4, F indexed from 0.
void group_mendelian_terms(int32_t n, std::span<const int32_t> parents, std::span<const double> F,
                           std::span<double> D);
// First unit from 10 to 9999 not open, 0 when all are.
int first_free_unit();
// The wall-clock line's text (a list-directed record).
std::string mf_wall_time_text();
void mf_wall_time();

}  // namespace orvex::pedigree
