// The later phases of a set-up run, called in their order by the sequence;
// each stays empty until the routines it drives are in place.
#include "genomic/genomic_setup.h"

namespace orvex::genomic {

// Dense G made or read, or the APY blocks of G.
void setup_g(SetupRun& /*run*/) {}
// Checks, tuning and blending of the dense G or of the APY blocks.
void setup_g_processing(SetupRun& /*run*/) {}
// GmA22, the average squared difference and the eigenvalues.
void setup_gma22(SetupRun& /*run*/) {}
// The dense A22-inverse made or read, scaled, saved and tested.
void setup_dense_a22i(SetupRun& /*run*/) {}

}  // namespace orvex::genomic
