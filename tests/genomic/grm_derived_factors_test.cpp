// M = A22i (G - A22) A22i against a brute-force product, its file byte for
// byte, read back and replacing a built M; the T factor of both blends
// against T'T = (1/beta) A22i - (alpha Z'Z + beta A22)^-1 and
// (1/gamma) I - (alpha Z'Z + gamma I)^-1 with LAPACK's general inverse,
// through the dense A22-inverse and through its components; a C that is
// not positive definite.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "../common/in_temp_folder.h"
#include "../common/stop_capture.h"
#include "dense/lapack_drivers.h"
#include "genomic/a22i_builder.h"
#include "genomic/genomic_options.h"
#include "genomic/genomic_pedigree.h"
#include "genomic/genomic_states.h"
#include "genomic/genotype_store.h"
#include "genomic/m_matrix.h"
#include "genomic/matrix_info.h"
#include "genomic/t_factor.h"
#include "runtime/threads.h"
#include "sparse/sparse_interface.h"

namespace orvex::genomic {
namespace {

namespace rt = orvex::runtime;

void reset_derived_factor_states() {
  reset_genomic_states();
  sparse::reset_qordane_state();
  rt::reset_thread_state();
}

using DerivedFactors = test::InTempFolderResetting<reset_derived_factor_states>;

// Small values from a fixed generator: k/1000 - 1 for k in 0..2000.
struct SmallValues {
  uint64_t s;
  double next() {
    s = s * 6364136223846793005ULL + 1442695040888963407ULL;
    return static_cast<double>((s >> 33) % 2001) / 1000.0 - 1.0;
  }
};

sparse::densem symmetric(int32_t n, uint64_t seed, double diagonal) {
  SmallValues g{seed};
  sparse::densem m;
  sparse::init_densem(m, n);
  for (int32_t j = 0; j < n; ++j)
    for (int32_t i = 0; i <= j; ++i) m.a(i, j) = m.a(j, i) = g.next() + (i == j ? diagonal : 0.0);
  return m;
}

std::vector<double> brute_m(const sparse::densem& gma22, const sparse::densem& a22i) {
  const int32_t n = gma22.n;
  std::vector<double> m(static_cast<size_t>(n) * n);
  for (int32_t i = 0; i < n; ++i)
    for (int32_t j = 0; j < n; ++j) {
      long double s = 0.0L;
      for (int32_t k = 0; k < n; ++k)
        for (int32_t l = 0; l < n; ++l) s += static_cast<long double>(a22i.a(i, k)) * gma22.a(k, l) * a22i.a(l, j);
      m[i + static_cast<size_t>(j) * n] = static_cast<double>(s);
    }
  return m;
}

std::string file_bytes(const std::string& name) {
  std::ifstream in(name, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

template <class T>
void put(std::string& s, T v) {
  char b[sizeof(T)];
  std::memcpy(b, &v, sizeof(T));
  s.append(b, sizeof(T));
}

TEST_F(DerivedFactors, MatrixMIsBuiltSavedAndReadBack) {
  const int32_t n = 5;
  genomic_genotype_store().n_genotyped = n;
  sparse::densem gma22 = symmetric(n, 3, 0.0), m;
  const sparse::densem a22i = symmetric(n, 4, 3.0), gma22_copy = gma22;
  const std::vector<double> want = brute_m(gma22, a22i);
  matrix_info& record = genomic_matrices_state().M_mat;
  record.make = true;
  record.save = true;
  const std::string out = test::capture_stdout([&] { create_or_read_m_mat(m, gma22, a22i); });
  EXPECT_EQ(out,
            " M_mat\n create T\n read F\n Create M = A22i * (G-A22) * A22i\n       elapsed time=     0.0\n"
            " M = A22i * (G-A22) * A22i: \"M_mat\"\n       elapsed time=     0.0\n m_mat done.\n");
  ASSERT_EQ(m.n, n);
  for (int32_t j = 0; j < n; ++j)
    for (int32_t i = 0; i < n; ++i) EXPECT_NEAR(m.a(i, j), want[i + j * n], 1e-10);
  // G - A22 is released once nothing asks for it.
  EXPECT_EQ(gma22.n, 0);
  // A sequential dense binary file: the framed header (tag, order, five 1.0,
  // five 0), then the matrix column by column in one framed record.
  std::string header;
  header += "MMATMatrix";
  put<int32_t>(header, n);
  for (int k = 0; k < 5; ++k) put<double>(header, 1.0);
  for (int k = 0; k < 5; ++k) put<int32_t>(header, 0);
  std::string values;
  for (int32_t j = 0; j < n; ++j)
    for (int32_t i = 0; i < n; ++i) put<double>(values, m.a(i, j));
  std::string expected;
  put<int32_t>(expected, 74);
  expected += header;
  put<int32_t>(expected, 74);
  put<int32_t>(expected, 8 * n * n);
  expected += values;
  put<int32_t>(expected, 8 * n * n);
  EXPECT_EQ(file_bytes("M_mat"), expected);

  // Read alone: the file comes back.
  record.make = record.save = false;
  record.read = true;
  sparse::densem back;
  const std::string read_out = test::capture_stdout([&] { create_or_read_m_mat(back, gma22, a22i); });
  EXPECT_NE(read_out.find(" Reading  M = A22i * (G-A22) * A22i from file: \"M_mat\"\n"), std::string::npos);
  ASSERT_EQ(back.n, n);
  EXPECT_EQ(back.a.ref().data[0], m.a(0, 0));
  for (int32_t j = 0; j < n; ++j)
    for (int32_t i = 0; i < n; ++i) EXPECT_EQ(back.a(i, j), m.a(i, j));

  // Make and read: built from other inputs, then replaced by the file.
  record.make = true;
  gma22 = symmetric(n, 9, 0.0);
  sparse::densem replaced;
  test::capture_stdout([&] { create_or_read_m_mat(replaced, gma22, a22i); });
  for (int32_t j = 0; j < n; ++j)
    for (int32_t i = 0; i < n; ++i) EXPECT_EQ(replaced.a(i, j), m.a(i, j));

  // H method 2 keeps G - A22 for its caller.
  record.read = false;
  genomic_options_state().whichH = 2;
  gma22 = gma22_copy;
  test::capture_stdout([&] { create_or_read_m_mat(replaced, gma22, a22i); });
  EXPECT_EQ(gma22.n, n);
  EXPECT_EQ(gma22.a(1, 2), gma22_copy.a(1, 2));
}

TEST_F(DerivedFactors, MatrixMNeedsItsInputs) {
  genomic_genotype_store().n_genotyped = 3;
  genomic_matrices_state().M_mat.make = true;
  sparse::densem gma22, m;
  const sparse::densem a22i = symmetric(3, 4, 3.0);
  EXPECT_EQ(test::expect_stop([&] { create_or_read_m_mat(m, gma22, a22i); }),
            " M_mat\n create T\n read F\n Create M = A22i * (G-A22) * A22i\n"
            " GmA22 and/or A22i not allocated. Review your options to make it.\n");
  // Matrices of another order than the genotyped animals' are refused, not read past.
  gma22 = symmetric(2, 3, 0.0);
  const std::string out = test::expect_stop([&] { create_or_read_m_mat(m, gma22, a22i); });
  EXPECT_NE(out.find(std::string(m_matrix_msg::kOrders)), std::string::npos) << out;
  // Neither switch: only the frame lines.
  genomic_matrices_state().M_mat.make = false;
  EXPECT_EQ(test::capture_stdout([&] { create_or_read_m_mat(m, gma22, a22i); }),
            " M_mat\n create F\n read F\n m_mat done.\n");
  EXPECT_EQ(m.n, 0);
}

// Ten animals in parents-first order; animals 4 and 6..10 are genotyped.
struct TPedigree {
  static constexpr int32_t n = 10;
  int32_t sire[n] = {0, 0, 0, 1, 1, 4, 4, 6, 2, 8};
  int32_t dam[n] = {0, 0, 0, 2, 3, 5, 3, 7, 5, 9};
  std::vector<int32_t> genid{4, 6, 7, 8, 9, 10};
};

// The numerator relationships of the genotyped animals by the tabular method.
rt::Matrix<double> t_pedigree_a22(const TPedigree& p) {
  rt::Matrix<double> a(TPedigree::n, TPedigree::n);
  for (int32_t i = 0; i < TPedigree::n; ++i) {
    const int32_t s = p.sire[i] - 1, d = p.dam[i] - 1;
    for (int32_t j = 0; j < i; ++j) {
      const double v = 0.5 * ((s >= 0 ? a(j, s) : 0.0) + (d >= 0 ? a(j, d) : 0.0));
      a(i, j) = a(j, i) = v;
    }
    a(i, i) = 1.0 + (s >= 0 && d >= 0 ? 0.5 * a(s, d) : 0.0);
  }
  const int32_t g = static_cast<int32_t>(p.genid.size());
  rt::Matrix<double> a22(g, g);
  for (int32_t i = 0; i < g; ++i)
    for (int32_t j = 0; j < g; ++j) a22(i, j) = a(p.genid[i] - 1, p.genid[j] - 1);
  return a22;
}

void install_t_inputs(const TPedigree& p, int32_t nsnp) {
  GenomicPedigree& gp = genomic_pedigree();
  gp.ped = rt::Matrix<int32_t>(TPedigree::n, 4, 0);
  for (int32_t k = 1; k <= TPedigree::n; ++k) {
    gp.ped(k - 1, 0) = k;
    gp.ped(k - 1, 1) = p.sire[k - 1];
    gp.ped(k - 1, 2) = p.dam[k - 1];
  }
  for (size_t i = 0; i < p.genid.size(); ++i) gp.ped(p.genid[i] - 1, 3) = static_cast<int32_t>(i + 1);
  gp.f.assign(TPedigree::n + 1, 0.0);
  GenotypeStore& gs = genomic_genotype_store();
  const int32_t g = static_cast<int32_t>(p.genid.size());
  gs.n_genotyped = g;
  gs.n_snp = nsnp;
  gs.GenId = p.genid;
  gs.genotypes_t.assign(static_cast<size_t>(nsnp) * g, 0.0);
  SmallValues v{17};
  for (double& z : gs.genotypes_t) z = v.next();
  dense_a22i_state().dense_A22i = dense::inverse_gesv_r8(t_pedigree_a22(p).ref());
}

// Largest |T'T - ((1/w) B^-1 - (alpha Z'Z + w B)^-1)| over the largest
// element of the reference; B the identity when a22 is empty.
double t_misfit(const rt::Matrix<double>& T, const rt::Matrix<double>& a22, double alpha, double w) {
  const GenotypeStore& gs = genomic_genotype_store();
  const int32_t g = gs.n_genotyped, m = gs.n_snp;
  rt::Matrix<double> b(g, g), blend(g, g);
  for (int32_t i = 0; i < g; ++i)
    for (int32_t j = 0; j < g; ++j) {
      b(i, j) = a22.rows() > 0 ? a22(i, j) : (i == j ? 1.0 : 0.0);
      double zz = 0.0;
      for (int32_t k = 0; k < m; ++k)
        zz += gs.genotypes_t[k + static_cast<size_t>(i) * m] * gs.genotypes_t[k + static_cast<size_t>(j) * m];
      blend(i, j) = alpha * zz + w * b(i, j);
    }
  const rt::Matrix<double> bi = dense::inverse_gesv_r8(b.ref()), blendi = dense::inverse_gesv_r8(blend.ref());
  double worst = 0.0, scale = 0.0;
  for (int32_t i = 0; i < g; ++i)
    for (int32_t j = 0; j < g; ++j) {
      double tt = 0.0;
      for (int32_t k = 0; k < m; ++k) tt += T(k, i) * T(k, j);
      const double want = bi(i, j) / w - blendi(i, j);
      worst = std::max(worst, std::abs(tt - want));
      scale = std::max(scale, std::abs(want));
    }
  return worst / scale;
}

TEST_F(DerivedFactors, TFactorOfBothBlends) {
  const TPedigree p;
  const rt::Matrix<double> a22 = t_pedigree_a22(p);
  for (const int32_t nsnp : {4, 9}) {
    install_t_inputs(p, nsnp);
    GenomicOptions& o = genomic_options_state();
    // The default blend with A22, through the dense A22-inverse.
    rt::Matrix<double> t_dense;
    EXPECT_EQ(test::capture_stdout([&] { CREATET(t_dense); }),
              " Calculating T assuming G = alpha * G + beta * A22\n");
    ASSERT_EQ(t_dense.rows(), nsnp);
    ASSERT_EQ(t_dense.cols(), 6);
    EXPECT_LT(t_misfit(t_dense, a22, o.alpha, o.beta), 1e-8) << nsnp;
    // The same T through the components of the A22-inverse.
    o.noA22directinv = 1;
    rt::Matrix<double> t_comp;
    const std::string out = test::capture_stdout([&] { CREATET(t_comp); });
    EXPECT_NE(out.find(" Calculating T assuming G = alpha * G + beta * A22\n"), std::string::npos) << out;
    ASSERT_EQ(t_comp.rows(), nsnp);
    for (int32_t j = 0; j < 6; ++j)
      for (int32_t i = 0; i < nsnp; ++i) EXPECT_NEAR(t_comp(i, j), t_dense(i, j), 1e-10) << nsnp;
    // The blend with the identity.
    o.noA22directinv = 0;
    o.beta = 0.0;
    o.gamma = 0.3;
    rt::Matrix<double> t_gamma;
    EXPECT_EQ(test::capture_stdout([&] { CREATET(t_gamma); }),
              " Calculating T assuming G = alpha * G + gamma * I\n");
    EXPECT_LT(t_misfit(t_gamma, rt::Matrix<double>(), o.alpha, o.gamma), 1e-8) << nsnp;
    reset_derived_factor_states();
  }
}

TEST_F(DerivedFactors, TFactorStopsOnANonPositiveDefiniteC) {
  install_t_inputs(TPedigree{}, 4);
  GenomicOptions& o = genomic_options_state();
  o.beta = 0.0;
  o.gamma = -0.01;  // C = I - 95 Z Z'
  rt::Matrix<double> t(2, 2);
  EXPECT_EQ(test::expect_stop([&] { CREATET(t); }),
            " Calculating T assuming G = alpha * G + gamma * I\n"
            " Cholesky factorization in T-factor for ssGTBLUP was unsuccessful\n");
  EXPECT_EQ(t.rows(), 0);
  // Neither blend weight: the two lines of the set-up's refusal.
  o.gamma = 0.0;
  EXPECT_EQ(test::expect_stop([&] { CREATET(t); }),
            "Beta or gamma must be non-zero\nUse the options AlphaBeta and GammaDelta\n");
}

}  // namespace
}  // namespace orvex::genomic
