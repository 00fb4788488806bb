// The genomic area's reset puts its states back as a fresh process holds them
// (the other areas' resets are checked by the qc test program, which links
// every area but this one).
#include <gtest/gtest.h>

#include "genomic/a22i_builder.h"
#include "genomic/a22i_components.h"
#include "genomic/dense_a22.h"
#include "genomic/genomic_states.h"
#include "genomic/genomic_version.h"

namespace {

using namespace orvex;

TEST(GenomicStatesReset, BringsBackTheFreshThreadCounts) {
  genomic::GenomicServicesState& s = genomic::genomic_services_state();
  ASSERT_EQ(s.nthreads, 0);
  ASSERT_EQ(s.nthreadsiod, 0);
  s.nthreads = 5;
  s.nthreadsiod = 3;
  genomic::reset_genomic_states();
  EXPECT_EQ(genomic::genomic_services_state().nthreads, 0);
  EXPECT_EQ(genomic::genomic_services_state().nthreadsiod, 0);
}

TEST(GenomicStatesReset, BringsBackAnEmptyA22AndComponentsCount) {
  genomic::GenomicA22State& s = genomic::genomic_a22_state();
  sparse::init_densem(s.A22, 3);
  s.A22self = true;
  genomic::genomic_a22i_components().n11 = 800;
  genomic::reset_genomic_states();
  EXPECT_EQ(genomic::genomic_a22_state().A22.n, 0);
  EXPECT_EQ(genomic::genomic_a22_state().A22.a.rows(), 0);
  EXPECT_FALSE(genomic::genomic_a22_state().A22self);
  EXPECT_EQ(genomic::genomic_a22i_components().n11, 0);
}

TEST(GenomicStatesReset, ForgetsTheDenseA22Inverse) {
  genomic::dense_a22i_state().dense_A22i = runtime::Matrix<double>(2, 2, 1.0);
  genomic::reset_genomic_states();
  EXPECT_EQ(genomic::dense_a22i_state().dense_A22i.rows(), 0);
}

}  // namespace
