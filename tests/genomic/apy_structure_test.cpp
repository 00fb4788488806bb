// The APY record: a fresh record and a reset one agree field by field with the
// documented defaults, and a reset frees what the record owns but never the
// storage of a borrowed core by non-core block.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../common/stop_capture.h"
#include "genomic/apy_structure.h"
#include "runtime/big_alloc.h"

namespace orvex::genomic {
namespace {

// Every field away from its default, every array allocated.
void fill(apy_structure& apy) {
  apy.method = 2;
  apy.position = 5;
  apy.cond_subject = "p ";
  apy.cond_relation = "ge";
  apy.cond_value = 7;
  apy.nGen = 3;
  apy.nCore = 1;
  apy.nYoung = 2;
  apy.nSNP = 20;
  apy.nWords = 2;
  apy.sum_all_G = apy.sum_all_A22 = apy.avg_diag_A22 = apy.avg_offd_A22 = apy.avg_diag_G = apy.avg_offd_G = 1.5;
  apy.sumG = apy.sumA22 = apy.avgG = apy.avgA22 = {1, 2, 3, 4, 5};
  apy.sum2pq = 8.0;
  apy.g_scale = 0.125;
  apy.blksize = 16;
  apy.TauGpp = apy.TauGpy = apy.TauGyy = 0.5;
  apy.diag_Gpp = apy.micro_scaling = true;
  apy.is_proven = std::vector<uint8_t>{1, 0, 0};
  apy.perm = std::vector<int32_t>{1, 2, 3};
  apy.iperm = std::vector<int32_t>{1, 2, 3};
  apy.Mp.emplace(2, 3);
  apy.freq = std::vector<double>(20, 0.5);
  apy.denomY = apy.wjj = apy.Gdiag = std::vector<double>(3, 1.0);
  apy.snp_weights = std::vector<double>(20, 1.0);
  apy.Gpp.emplace(1, 1, 2.0);
  apy.Gpy.allocate(1, 2);
  apy.Gyy = std::vector<double>(2, 1.0);
}

TEST(ApyStructure, FreshAndResetRecordsHoldTheDefaults) {
  const apy_structure fresh;
  EXPECT_EQ(fresh.method, 0);
  EXPECT_EQ(fresh.position, 3);
  EXPECT_EQ(fresh.cond_subject, "y ");
  EXPECT_EQ(fresh.cond_relation, "eq");
  EXPECT_EQ(fresh.cond_value, 0);
  EXPECT_EQ(fresh.blksize, 4096);
  EXPECT_EQ(fresh.TauGpp, 1.0);
  EXPECT_EQ(fresh.TauGpy, 1.0);
  EXPECT_EQ(fresh.TauGyy, 1.0);
  EXPECT_FALSE(fresh.diag_Gpp);
  EXPECT_FALSE(fresh.micro_scaling);
  for (int32_t count : {fresh.nGen, fresh.nCore, fresh.nYoung, fresh.nSNP, fresh.nWords}) EXPECT_EQ(count, 0);
  for (double s : {fresh.sum_all_G, fresh.sum_all_A22, fresh.avg_diag_A22, fresh.avg_offd_A22, fresh.avg_diag_G,
                   fresh.avg_offd_G, fresh.sum2pq, fresh.g_scale})
    EXPECT_EQ(s, 0.0);
  for (const auto* a : {&fresh.sumG, &fresh.sumA22, &fresh.avgG, &fresh.avgA22})
    for (double s : *a) EXPECT_EQ(s, 0.0);
  EXPECT_FALSE(fresh.is_proven || fresh.perm || fresh.iperm || fresh.Mp || fresh.freq || fresh.denomY ||
               fresh.wjj || fresh.snp_weights || fresh.Gpp || fresh.Gpy.present() || fresh.Gyy || fresh.Gdiag);

  for (bool load_gpy : {true, false}) {
    apy_structure apy;
    fill(apy);
    ASSERT_FALSE(apy == fresh);
    init_apy_structure(apy, load_gpy);
    EXPECT_TRUE(apy == fresh) << "load_gpy " << load_gpy;
  }

  // The library's instance starts as a fresh record and comes back to it.
  reset_genomic_apy_state();
  EXPECT_TRUE(genomic_apy_state() == fresh);
  fill(genomic_apy_state());
  reset_genomic_apy_state();
  EXPECT_TRUE(genomic_apy_state() == fresh);
}

TEST(ApyStructure, ResetLeavesBorrowedGpyStorage) {
  for (bool load_gpy : {false, true}) {
    std::vector<double> other(6, 3.25);  // storage of another owner
    apy_structure apy;
    apy.nCore = 2;
    apy.nYoung = 3;
    apy.Gpy.borrow(runtime::MatrixRef<double>(other.data(), 2, 3));
    ASSERT_TRUE(apy.Gpy.present());
    EXPECT_FALSE(apy.Gpy.owned());
    apy.Gpy.ref()(1, 2) = 9.0;  // writes go to the owner's storage
    EXPECT_EQ(other[5], 9.0);
    init_apy_structure(apy, load_gpy);
    EXPECT_FALSE(apy.Gpy.present());
    EXPECT_EQ(apy.Gpy.ref().data, nullptr);
    EXPECT_EQ(other, std::vector<double>({3.25, 3.25, 3.25, 3.25, 3.25, 9.0}));
  }
}

TEST(ApyStructure, OwnedGpyIsReleasedAndCopiedWithItsOwnStorage) {
  apy_structure apy;
  apy.Gpy.allocate(2, 2);
  EXPECT_TRUE(apy.Gpy.owned());
  apy.Gpy.ref()(0, 1) = 4.0;
  // A copy owns a copy: writing it leaves the original alone.
  apy_structure copy = apy;
  copy.Gpy.ref()(0, 1) = 5.0;
  EXPECT_EQ(apy.Gpy.ref()(0, 1), 4.0);
  EXPECT_NE(copy.Gpy.ref().data, apy.Gpy.ref().data);
  // A moved record keeps the block's storage.
  const double* storage = apy.Gpy.ref().data;
  apy_structure moved = std::move(apy);
  EXPECT_EQ(moved.Gpy.ref().data, storage);
  init_apy_structure(moved, true);
  EXPECT_FALSE(moved.Gpy.present());
  EXPECT_EQ(moved.Gpy.rows(), 0);
}

TEST(ApyStructure, GpyLargerThanTheMemoryStops) {
  runtime::memory_limit_state().override_bytes = 1000;
  apy_structure apy;
  apy.Gpy.allocate(10, 12);  // 960 bytes fit
  EXPECT_TRUE(apy.Gpy.owned());
  const std::string out = orvex::test::expect_stop([&] { apy.Gpy.allocate(100000, 300000); });
  EXPECT_EQ(out, " ERROR: not enough memory for the APY block Gpy (100000 x 300000 reals; 1000 bytes available)\n");
  runtime::reset_memory_limit_state();
}

}  // namespace
}  // namespace orvex::genomic
