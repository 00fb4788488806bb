// The APY G block files: new files against the in-memory blocks of the same
// genotypes, the same bytes and exact sizes for two block widths, an update
// that doubles what it reads, the two rescalings and the printer, and the
// inverse kernel on the files against the blocked kernel in memory; with the
// refusals of files that do not hold what the counts imply.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "../common/stop_capture.h"
#include "../common/temp_dir.h"
#include "../common/test_files.h"
#include "genomic/apy_g_block_rescaling.h"
#include "genomic/apy_g_blocks.h"
#include "genomic/apy_inverse_kernels.h"
#include "genomic/genomic_states.h"
#include "genotypes/packed_words.h"
#include "runtime/threads.h"
#include "runtime/units.h"

namespace orvex::genomic {
namespace {

constexpr int32_t kCore = 20, kYoung = 700, kMarkers = 150;

// Packed genotypes of kCore + kYoung animals from a fixed xorshift stream,
// with the frequencies and unit factors the blocks need.
struct BlockFileData {
  runtime::Matrix<int32_t> Mp;
  std::vector<double> p, f;
  double alpha = 0.0;
  BlockFileData() {
    const int32_t n = kCore + kYoung, nw = genotypes::n_words32(kMarkers);
    Mp = runtime::Matrix<int32_t>(nw, n);
    std::vector<int8_t> g(kMarkers);
    std::vector<double> sum(kMarkers, 0.0);
    uint64_t x = 0x9E3779B97F4A7C15ull;
    for (int a = 0; a < n; ++a) {
      for (int m = 0; m < kMarkers; ++m) {
        x ^= x << 13, x ^= x >> 7, x ^= x << 17;
        g[m] = static_cast<int8_t>(x % 3);
        sum[m] += g[m];
      }
      genotypes::pack_genotypes32_i1(runtime::VectorRef<uint32_t>(reinterpret_cast<uint32_t*>(&Mp(0, a)), nw), nw,
                                     g, kMarkers);
    }
    double s2pq = 0.0;
    for (int m = 0; m < kMarkers; ++m) {
      p.push_back(sum[m] / (2.0 * n));
      s2pq += 2.0 * p[m] * (1.0 - p[m]);
    }
    f.assign(n, 1.0);
    alpha = 1.0 / s2pq;
  }
  genotypes::PackedView<const uint32_t> packed() const { return packed_view(Mp); }
};

std::vector<double> file_values(const std::string& path) {
  const std::string b = test::read_file(path);
  std::vector<double> v(b.size() / 8);
  std::memcpy(v.data(), b.data(), v.size() * 8);
  return v;
}

class ApyGBlockFiles : public ::testing::Test {
 protected:
  void TearDown() override {
    runtime::reset_units_state();
    reset_genomic_states();
  }
  // Units 701, 702, 703 (or 711, ...) on files <tag>.gpp, .gpy, .gyy.
  void open_set(int base, const std::string& tag) {
    for (int k = 0; k < 3; ++k)
      ASSERT_EQ(runtime::open_unit(base + k, runtime::OpenOptions::byte_stream(name(tag, k))), 0);
  }
  void close_set(int base) {
    for (int k = 0; k < 3; ++k) runtime::close_unit(base + k);
  }
  std::string name(const std::string& tag, int k) const {
    static const char* ext[] = {".gpp", ".gpy", ".gyy"};
    return dir.file(tag + ext[k]);
  }
  void new_files(int base, const std::string& tag, int32_t R) {
    open_set(base, tag);
    DenseApygExtras quiet;
    quiet.verbosity = 0;
    EXPECT_EQ(test::capture_stdout([&] {
                COMPUTE_NEWFILE_APYG(kCore, kYoung, kMarkers, 0, d.packed(), d.p, d.alpha, d.f, R, base, base + 1,
                                     base + 2, quiet);
              }),
              "");
    close_set(base);
  }
  // A fresh file set `tag`, rescaled with a positive diagonal shift (every
  // Mendelian term well above zero), and the blocked kernel's result on its
  // blocks in memory: what the file kernel must leave in the files.
  struct Blocked {
    runtime::Matrix<double> gpp{kCore, kCore}, gpy{kCore, kYoung};
    std::vector<double> gyy;
    double scale = 0.0;  // the largest |element| of the result's Gpp
  };
  Blocked blocked_on_new_files(const std::string& tag) {
    new_files(701, tag, 2048);
    open_set(701, tag);
    test::capture_stdout([&] { rescale_apy_g_files(kCore, kYoung, 701, 702, 703, 300, 0.05, 0.0, 0); });
    close_set(701);
    Blocked b;
    b.gyy = file_values(name(tag, 2));
    std::memcpy(b.gpp.data(), file_values(name(tag, 0)).data(), 8 * kCore * kCore);
    std::memcpy(b.gpy.data(), file_values(name(tag, 1)).data(), 8 * kCore * kYoung);
    test::capture_stdout([&] { apy_inverse_kernel_v1(kCore, kYoung, b.gpp.ref(), b.gpy.ref(), b.gyy, 300, 0); });
    for (int64_t e = 0; e < int64_t{kCore} * kCore; ++e) b.scale = std::max(b.scale, std::fabs(b.gpp.data()[e]));
    return b;
  }
  test::TempDir dir;
  BlockFileData d;
};

// A call given no thread count runs its products on one thread, whatever
// default team the caller's environment left: the widths agree bit for bit
// with a default of 2 or 3 as with none.
TEST_F(ApyGBlockFiles, TheEnvironmentsDefaultTeamDoesNotReachTheProducts) {
  for (int team : {2, 3}) {
    runtime::TeamScope scope;
    scope.set(team);
    const std::string tag = std::to_string(team);
    new_files(701, "a" + tag, 300);
    new_files(711, "b" + tag, 2048);
    for (int k = 0; k < 3; ++k)
      EXPECT_EQ(test::read_file(name("a" + tag, k)), test::read_file(name("b" + tag, k))) << team;
  }
}

TEST_F(ApyGBlockFiles, NewFilesHoldTheInMemoryBlocksWhateverTheWidth) {
  new_files(701, "a", 300);
  new_files(711, "b", 2048);
  for (int k = 0; k < 3; ++k) EXPECT_EQ(test::read_file(name("a", k)), test::read_file(name("b", k))) << k;
  EXPECT_EQ(test::read_file(name("a", 0)).size(), 8u * kCore * kCore);
  EXPECT_EQ(test::read_file(name("a", 1)).size(), 8u * kCore * kYoung);
  EXPECT_EQ(test::read_file(name("a", 2)).size(), 8u * kYoung);
  runtime::Matrix<double> gpp(kCore, kCore), gpy(kCore, kYoung);
  std::vector<double> gyy(kYoung, 0.0);
  DenseApygExtras quiet;
  quiet.verbosity = 0;
  test::capture_stdout([&] {
    COMPUTE_DENSE_APYG(kCore, kYoung, kMarkers, 0, d.packed(), d.p, d.alpha, d.f, 300, gpp.ref(), gpy.ref(), gyy,
                       quiet);
  });
  EXPECT_EQ(file_values(name("a", 0)), gpp.values());
  EXPECT_EQ(file_values(name("a", 1)), gpy.values());
  EXPECT_EQ(file_values(name("a", 2)), gyy);
}

TEST_F(ApyGBlockFiles, UpdateWithBetaOneDoublesAllButTheUpperTriangle) {
  new_files(701, "u", 2048);
  std::vector<double> gpp = file_values(name("u", 0));
  for (int j = 0; j < kCore; ++j)
    for (int i = 0; i < j; ++i) gpp[static_cast<size_t>(j * kCore + i)] = 7.0 + i;
  test::write_file(name("u", 0), std::string(reinterpret_cast<const char*>(gpp.data()), gpp.size() * 8));
  const std::vector<double> gpy = file_values(name("u", 1)), gyy = file_values(name("u", 2));
  open_set(701, "u");
  DenseApygExtras quiet;
  quiet.verbosity = 0;
  test::capture_stdout([&] {
    COMPUTE_UPDATEDFILE_APYG(kCore, kYoung, kMarkers, 0, d.packed(), d.p, d.alpha, d.f, 300, 1.0, 701, 702, 703,
                             quiet);
  });
  close_set(701);
  const std::vector<double> gpp2 = file_values(name("u", 0)), gpy2 = file_values(name("u", 1)),
                            gyy2 = file_values(name("u", 2));
  for (int j = 0; j < kCore; ++j)
    for (int i = 0; i < kCore; ++i) {
      const size_t e = static_cast<size_t>(j * kCore + i);
      if (i < j) EXPECT_EQ(gpp2[e], gpp[e]);
      else EXPECT_NEAR(gpp2[e], 2.0 * gpp[e], 1e-13 * std::fabs(gpp[e]) + 1e-15);
    }
  for (size_t e = 0; e < gpy.size(); ++e) EXPECT_NEAR(gpy2[e], 2.0 * gpy[e], 1e-13 * std::fabs(gpy[e]) + 1e-15);
  for (size_t e = 0; e < gyy.size(); ++e) EXPECT_NEAR(gyy2[e], 2.0 * gyy[e], 1e-13 * std::fabs(gyy[e]));
  // A Gpp file shorter than the counts stops before any genotype is decoded.
  test::write_file(name("u", 0), std::string(8 * kCore * kCore - 8, '\0'));
  open_set(701, "u");
  EXPECT_NE(test::expect_stop([&] {
              COMPUTE_UPDATEDFILE_APYG(kCore, kYoung, kMarkers, 0, d.packed(), d.p, d.alpha, d.f, 300, 1.0, 701,
                                       702, 703, quiet);
            }).find("Gpp block file cannot be read"),
            std::string::npos);
}

TEST_F(ApyGBlockFiles, RescalingsInPlace) {
  new_files(701, "r", 2048);
  const std::vector<double> gpp = file_values(name("r", 0)), gpy = file_values(name("r", 1)),
                            gyy = file_values(name("r", 2));
  open_set(701, "r");
  EXPECT_EQ(test::capture_stdout([&] { rescale_apy_g_files_linear(kCore, kYoung, 701, 702, 703, 300, 0.0, 1.0); }),
            "");
  EXPECT_EQ(test::capture_stdout([&] { rescale_apy_g_files(kCore, kYoung, 701, 702, 703, 300, 0.0, 0.0); }), "");
  const std::string said =
      test::capture_stdout([&] { rescale_apy_g_files_linear(kCore, kYoung, 701, 702, 703, 300, 0.1, 2.0, 1); });
  EXPECT_EQ(said.rfind("  ... reading and scaling Gpp and Gyy\n     elapsed time = ", 0), 0u) << said;
  close_set(701);
  const auto twice = [](double x) { return x * 2.0 + 0.1; };
  std::vector<double> v = file_values(name("r", 0));
  for (int j = 0; j < kCore; ++j)
    for (int i = 0; i < kCore; ++i) {
      const size_t e = static_cast<size_t>(j * kCore + i);
      EXPECT_EQ(v[e], i < j ? 0.1 : twice(gpp[e]));
    }
  v = file_values(name("r", 1));
  for (size_t e = 0; e < v.size(); ++e) EXPECT_EQ(v[e], twice(gpy[e]));
  v = file_values(name("r", 2));
  for (size_t e = 0; e < v.size(); ++e) EXPECT_EQ(v[e], twice(gyy[e]));

  // d to the diagonal, c to every element; d alone never touches Gpy.
  new_files(701, "s", 2048);
  open_set(701, "s");
  test::capture_stdout([&] { rescale_apy_g_files(kCore, kYoung, 701, 702, 703, 300, 0.5, 0.1, 0); });
  close_set(701);
  v = file_values(name("s", 0));
  for (int j = 0; j < kCore; ++j)
    for (int i = 0; i < kCore; ++i) {
      const size_t e = static_cast<size_t>(j * kCore + i);
      EXPECT_EQ(v[e], i == j ? (gpp[e] + 0.5) + 0.1 : i < j ? 0.1 : gpp[e] + 0.1);
    }
  v = file_values(name("s", 1));
  for (size_t e = 0; e < v.size(); ++e) EXPECT_EQ(v[e], gpy[e] + 0.1);
  v = file_values(name("s", 2));
  for (size_t e = 0; e < v.size(); ++e) EXPECT_EQ(v[e], (gyy[e] + 0.5) + 0.1);
  test::write_file(name("s", 1), "short");
  open_set(701, "s");
  EXPECT_NE(test::expect_stop([&] {
              rescale_apy_g_files(kCore, kYoung, 701, 702, 703, 300, 0.0, 0.1, 0);
            }).find("the Gpy block file holds 5 bytes"),
            std::string::npos);
  EXPECT_NE(test::expect_stop([&] {
              rescale_apy_g_files(kCore, kYoung, 701, 702, 703, 0, 0.0, 0.1, 0);
            }).find("block width"),
            std::string::npos);
}

TEST_F(ApyGBlockFiles, PrinterTitles) {
  const std::string tag = "p";
  open_set(701, tag);
  const double gpp[] = {1, 2, 3, 4}, gpy[] = {0.5, 0.25, -1, -2, 1e-3, 1e3}, gyy[] = {9, 8, 7};
  runtime::stream_write(701, gpp, sizeof gpp, 1);
  runtime::stream_write(702, gpy, sizeof gpy, 1);
  runtime::stream_write(703, gyy, sizeof gyy, 1);
  const std::string by_block = test::capture_stdout([&] { print_apy_g_block_files(2, 3, 701, 702, 703, 2, 1); });
  EXPECT_EQ(by_block,
            "Gpp\n  1.0000E+00  3.0000E+00\n  2.0000E+00  4.0000E+00\nGyy\n  9.00000E+00\n  8.00000E+00\n"
            "  7.00000E+00\nGpy block\n  5.0000E-01 -1.0000E+00\n  2.5000E-01 -2.0000E+00\nGpy block\n"
            "  1.0000E-03\n  1.0000E+03\n");
  const std::string whole = test::capture_stdout([&] { print_apy_g_block_files(2, 3, 701, 702, 703, 2, 2); });
  EXPECT_NE(whole.find("Gpy\n  5.0000E-01 -1.0000E+00  1.0000E-03\n"), std::string::npos) << whole;
}

TEST_F(ApyGBlockFiles, FileKernelEqualsTheBlockedKernel) {
  const Blocked b = blocked_on_new_files("k");
  const runtime::Matrix<double>& gpp = b.gpp;
  const double scale = b.scale;
  open_set(701, "k");
  const std::string out =
      test::capture_stdout([&] { apy_inverse_kernel_v1_files(kCore, kYoung, 701, 702, 703, 256, 1); });
  close_set(701);
  EXPECT_NE(out.find(" Kernel of APY-inverse [v1] with files; block size = 256\n  ... reading Gpp and Gyy\n"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find(" ... Updated Gpy elapsed time"), std::string::npos);
  const std::vector<double> fpp = file_values(name("k", 0)), fpy = file_values(name("k", 1)),
                            fyy = file_values(name("k", 2));
  for (int j = 0; j < kCore; ++j)
    for (int i = j; i < kCore; ++i) EXPECT_NEAR(fpp[static_cast<size_t>(j * kCore + i)], gpp(i, j), 1e-12 * scale);
  ASSERT_EQ(fpy.size(), static_cast<size_t>(kCore) * kYoung);
  for (size_t e = 0; e < fpy.size(); ++e) EXPECT_NEAR(fpy[e], b.gpy.data()[e], 1e-12 * scale);
  for (size_t e = 0; e < fyy.size(); ++e) EXPECT_NEAR(fyy[e], b.gyy[e], 1e-12 * scale);
  // The strict upper triangle holds inv(Gpp0), as the blocked kernel leaves it.
  for (int j = 1; j < kCore; ++j)
    for (int i = 0; i < j; ++i) EXPECT_NEAR(fpp[static_cast<size_t>(j * kCore + i)], gpp(i, j), 1e-12 * scale);
}

// Blocks that travel beside the arithmetic: many narrow blocks, a last
// block of one column, one whole block and a block wider than the file all
// give the blocked kernel's inverse, and the Gpy file keeps its size. On a
// team the transfers of a block or more are shared by its members (the
// threshold lowered below one column so that every transfer takes that path: block bytes
// that are no multiple of a page, members' ranges split inside a column);
// the one-thread runs keep the plain path.
TEST_F(ApyGBlockFiles, FileKernelBlockWidthsAgree) {
  const Blocked b = blocked_on_new_files("w");
  const runtime::Matrix<double>& gpp = b.gpp;
  const double scale = b.scale;
  struct Case {
    int32_t width;
    int team;
  };
  for (const Case c : {Case{19, 1}, Case{233, 1}, Case{699, 1}, Case{700, 1}, Case{5000, 1}, Case{19, 3},
                       Case{233, 3}, Case{699, 4}, Case{700, 3}, Case{5000, 2}}) {
    const int32_t width = c.width;
    runtime::TeamScope scope;
    scope.set(c.team);
    runtime::set_team_transfer_bytes(c.team > 1 ? 100 : int64_t{64} << 20);
    const std::string tag = "w" + std::to_string(width) + "t" + std::to_string(c.team);
    for (int k = 0; k < 3; ++k) test::write_file(name(tag, k), test::read_file(name("w", k)));
    open_set(721, tag);
    runtime::thread_state().record_teams = true;
    runtime::thread_state().teams.clear();
    test::capture_stdout([&] { apy_inverse_kernel_v1_files(kCore, kYoung, 721, 722, 723, width, 0); });
    runtime::thread_state().record_teams = false;
    close_set(721);
    int shared = 0;
    for (const runtime::TeamRecord& r : runtime::thread_state().teams)
      if (r.label == "unit transfer") {
        EXPECT_EQ(r.team, c.team) << tag;
        ++shared;
      }
    // Gpp, Gyy and the three passes' blocks, read and written: all shared on a team.
    const int transfers = 4 + 5 * ((kYoung - 1) / std::min(width, kYoung) + 1);
    EXPECT_EQ(shared, c.team > 1 ? transfers : 0) << tag;
    const std::vector<double> fpp = file_values(name(tag, 0)), fpy = file_values(name(tag, 1)),
                              fyy = file_values(name(tag, 2));
    ASSERT_EQ(fpy.size(), static_cast<size_t>(kCore) * kYoung) << tag;
    for (int j = 0; j < kCore; ++j)
      for (int i = 0; i < kCore; ++i)
        ASSERT_NEAR(fpp[static_cast<size_t>(j * kCore + i)], gpp(i, j), 1e-12 * scale) << tag;
    for (size_t e = 0; e < fpy.size(); ++e) ASSERT_NEAR(fpy[e], b.gpy.data()[e], 1e-12 * scale) << tag << " " << e;
    for (size_t e = 0; e < fyy.size(); ++e) ASSERT_NEAR(fyy[e], b.gyy[e], 1e-12 * scale) << tag;
  }
}

TEST_F(ApyGBlockFiles, FileKernelRefusesWhatTheBlockedKernelRefuses) {
  new_files(701, "z", 2048);
  open_set(701, "z");
  EXPECT_EQ(test::expect_stop([&] { apy_inverse_kernel_v1_files(kCore, kYoung, 701, 702, 703, 0); }),
            "ERROR: APY inverse: the block size must be at least 1:0\n");
  EXPECT_NE(test::expect_stop([&] {
              apy_inverse_kernel_v1_files(kCore, kYoung, 701, 702, 703, 16, 0, 2);
            }).find(kApyBadNegativeMethod),
            std::string::npos);
  EXPECT_NE(test::expect_stop([&] {
              apy_inverse_kernel_v1_files(kCore, kYoung, 701, 702, 703, 16, 0, 1, -1.0);
            }).find(kApyBadNegativeValue),
            std::string::npos);
  EXPECT_NE(test::expect_stop([&] {
              apy_inverse_kernel_v1_files(kCore, kYoung + 1, 701, 702, 703, 16, 0);
            }).find("Gyy block file holds"),
            std::string::npos);
}

}  // namespace
}  // namespace orvex::genomic
