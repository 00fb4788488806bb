// A stand-alone module that reads one pedigree whose founders are metafounders,
// numbers it parents first, reads Gamma, derives the k correction and computes
// inbreeding and Mendelian sampling terms. Its state is one process-wide
// object with a reset; every operation may run again in the same process.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace orvex::pedigree {

inline constexpr int kMfGammaUnit = 9001;
inline constexpr int32_t kMfNotComputed = -5;  // F value of an element not yet computed

struct mf_pedigree_state {
  int pedigree_unit = 0;               // unit of the opened pedigree text file (set by the user)
  std::vector<int32_t> table;          // n rows x 4: row u at [4(u-1)]: code, sire, dam, metafounder flag
  int32_t n = 0;                       // pedigree lines = largest code
  int32_t nmf = 0;                     // metafounders
  int32_t real_individuals = 0;        // n - nmf
  std::vector<int32_t> posinped;       // row of code k at [k-1], -1 when none
  std::vector<int32_t> order;          // file code of new number k at [k-1]
  std::vector<int32_t> inverse_order;  // new number of file code c at [c-1]
  std::vector<double> gamma;           // nmf x nmf column-major, by new number
  std::vector<double> gamma_inverse;   // nmf x nmf, only for the printout
  std::vector<double> F;               // F of code k at [k-1]; -5 not yet computed
  std::vector<double> D;               // Mendelian sampling term of code k at [k-1]
  double k = 0.0;                      // k correction factor
  std::string gamma_file_name;         // blank: use `gamma` as the user set it
  bool gamma_rows_layout = false;      // Gamma file of nmf rows instead of code/code/value lines
  bool k_correction_switch = true;
  int32_t renumber_call_limit = 100000;  // kept for the user; numbering uses an explicit stack

  int32_t sire(int32_t u) const { return table[4 * static_cast<size_t>(u - 1) + 1]; }
  int32_t dam(int32_t u) const { return table[4 * static_cast<size_t>(u - 1) + 2]; }
  int32_t flag(int32_t u) const { return table[4 * static_cast<size_t>(u - 1) + 3]; }
};

// The module's one state, and its reset to the initial values.
mf_pedigree_state& mf_state();
void reset_mf_state();

// Every failure below writes its message and stops the program (fatal stop).

// Reads the pedigree from pedigree_unit into the table; the unit is left rewound.
// Refuses a hole (line count differs from the largest code), a code read twice
// or never, a code below 1, a negative parent, one parent 0 and the other not,
// and a record that is not three integers.
void mf_read_pedigree();
// Steps of the read that count lines and check the hole rule; returns the largest code.
int32_t mf_count_pedigree_lines(int unit);
// True when code lies in 1..n and its row is a metafounder.
bool mf_is_metafounder(int32_t code);
void mf_build_posinped();
int32_t mf_posinped(int32_t code);
// F set to -5 everywhere (allocated on first use); D set to 0.
void mf_reset_inbreeding();
void mf_reset_mendelian_terms();
// Checks that every F is computed, then fills D.
void mf_check_inbreeding();
float mf_cpu_time();

// The entry: read, inbreeding, check.
void mf_pedigree_inbreeding();
// Order, inverse order, Gamma, k and F (file numbering).
void mf_inbreeding();
// Metafounders 1..nmf in row order, then every row after its parents.
void RenumParenFirst(std::vector<int32_t>& order);
// Reads Gamma from gamma_file_name (or keeps a Gamma the user set when the name
// is blank), repairs it and prints it with its inverse for nmf < 10.
void mf_read_gamma_coefficients();
void mf_k_correction();
// F in the new numbering from the renumbered parents (new numbers, n each).
void mf_inbreeding_meuwissen_luo(const std::vector<int32_t>& sires, const std::vector<int32_t>& dams);

}  // namespace orvex::pedigree
