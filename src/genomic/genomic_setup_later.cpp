// The later phases of a set-up run, called in their order by the sequence;
// each stays empty until the routines it drives are in place.
#include "genomic/genomic_setup.h"

namespace orvex::genomic {

// The G-inverse or the APY G-inverse, made or read.
void setup_g_inverse(SetupRun& /*run*/) {}
// GimA22i made or read.
void setup_gima22i(SetupRun& /*run*/) {}
// The A22-inverse by components for H method 7.
void setup_a22i_components(SetupRun& /*run*/) {}
// "DiagA22i_ren.txt" and "DiagGimA22i_ren.txt" on request.
void setup_inverse_diagonal_files(SetupRun& /*run*/) {}
// The final Z matrix on request.
void setup_final_z(SetupRun& /*run*/) {}
// M and the diagonal of H for H-diagonal method 2.
void setup_m_and_h_diagonal(SetupRun& /*run*/) {}
// T when it is to be made.
void setup_t_matrix(SetupRun& /*run*/) {}
// Release of the run's genotypes, G kept for H methods 4 to 6, the memory report.
void setup_clean_up(SetupRun& /*run*/) {}

}  // namespace orvex::genomic
