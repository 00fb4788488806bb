// Only C, of the markers' order, is factorized and inverted; no matrix of the
// animals' order is, so T stays cheap when markers are fewer than animals.
#include "genomic/t_factor.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "dense/blas_frame.h"
#include "dense/cross_products.h"
#include "genomic/a22i_builder.h"
#include "genomic/a22i_components.h"
#include "genomic/a22i_file.h"
#include "genomic/genomic_options.h"
#include "genomic/genotype_store.h"
#include "genomic/matrix_info.h"
#include "runtime/units.h"

namespace orvex::genomic {

namespace rt = orvex::runtime;

namespace {

// C := I + (weight) (Z Z' or Z W) already formed; L L' = C, then C := L^-1
// with its upper triangle zero.
void factor_and_invert_t_work(rt::Matrix<double>& C) {
  const int32_t m = static_cast<int32_t>(C.rows()), ld = std::max(m, int32_t{1});
  int32_t info = 0;
  // The factorization works on the lower triangle only; the upper one keeps the old values of C. A
  // nonzero info means that C is not positive definite.
  dense::INTERFACE_BLAS_DPOTRF('L', m, C.data(), ld, info);
  if (info != 0) rt::stop_with_list(t_factor_msg::kCholeskyFailed);
  dense::INTERFACE_BLAS_DTRTRI('L', 'N', m, C.data(), ld, info);
  if (info != 0) rt::stop_with_list(t_factor_msg::kInverseFailed, info);
#pragma omp parallel for schedule(static)
  // The callers multiply with C as a full matrix, so the values left above the diagonal would
  // enter T if they stayed. For m = 3 this clears (0,1), (0,2) and (1,2).
  for (int32_t i = 0; i < m; ++i)
    for (int32_t j = i + 1; j < m; ++j) C(i, j) = 0.0;
}

// Writes the diagonal only; C becomes the identity only if its other elements are already zero.
void set_unit_diagonal(rt::Matrix<double>& C) {
  const int32_t m = static_cast<int32_t>(C.rows());
#pragma omp parallel for schedule(static)
  for (int32_t i = 0; i < m; ++i) C(i, i) = 1.0;
}

// W := A22-inverse Z' from components built on the genomic pedigree.
void a22i_components_times_zt(const double* z, int32_t nsnp, int32_t ngen, rt::Matrix<double>& W) {
  const GenomicOptions& o = genomic_options_state();
  GenomicA22iComponents& comps = genomic_a22i_components();
  sparse::ija Ai11;
  compute_a22i_components(genomic_matrices_state().A22.which, Ai11, comps.Ai22, comps.Ai21);
  if (o.save_a22i_components) {
    std::string name = o.a22i_components_file;
    while (!name.empty() && name.back() == ' ') name.pop_back();
    rt::write_list(rt::kStdoutUnit);
    rt::write_line(rt::kStdoutUnit, std::string(t_factor_msg::kSavingComponents) + "\"" + name + "\"");
    save_a22i_components(comps.Ai11f, comps.Ai21, comps.Ai22, name, true, o.omega);
  }
  // Views the store as its transpose without a copy: z holds nsnp values per animal, so animal i,
  // marker j lies at z[i*nsnp + j]. With 1000 markers, animal 2, marker 5 is z[2005].
  const dense::MatrixRef<const double> zt(z, ngen, nsnp, nsnp, 1);
  A22I_TIMES_MATRIX(1.0, comps.Ai11f, comps.Ai21, comps.Ai22, comps.iperm, zt, 0.0, W.ref());
}

}  // namespace

// Builds T, markers by animals, so that T'T is the term to subtract in the Woodbury inverse:
// (alpha Z'Z + gamma I)^-1 = I/gamma - T'T, or (alpha Z'Z + beta A22)^-1 = A22^-1/beta - T'T. The
// inverse of the animals' order is thus applied through a factor of the markers' order.
void CREATET(runtime::Matrix<double>& T) {
  const GenomicOptions& o = genomic_options_state();
  GenotypeStore& store = genomic_genotype_store();
  const int32_t nsnp = store.n_snp, ngen = store.n_genotyped;
  T = rt::Matrix<double>();
  // Each form divides by its own weight, so with both at zero there is no T to build.
  if (o.gamma == 0.0 && o.beta == 0.0) rt::stop_with_lines({t_factor_msg::kNoBlend1, t_factor_msg::kNoBlend2});
  // The product is taken in 64 bits: 50000 markers by 100000 animals is 5000000000 values, beyond
  // int32_t.
  if (nsnp < 0 || ngen < 0 || static_cast<int64_t>(store.genotypes_t.size()) != static_cast<int64_t>(nsnp) * ngen)
    rt::stop_with_list(t_factor_msg::kGenotypeShape, static_cast<int64_t>(store.genotypes_t.size()), nsnp, ngen);
  const double* z = store.genotypes_t.data();
  const double alpha = o.alpha;
  // Leading dimensions of at least 1, as BLAS asks even of empty arrays.
  const int32_t lds = std::max(nsnp, int32_t{1}), ldg = std::max(ngen, int32_t{1});

  if (o.gamma != 0.0) {
    rt::write_list(rt::kStdoutUnit, t_factor_msg::kGammaForm);
    rt::Matrix<double> C(nsnp, nsnp);
    set_unit_diagonal(C);
    // The factor 1.0 on C keeps the identity set just before and adds (alpha/gamma) Z Z' to it.
    dense::INTERFACE_BLAS_DGEMM('N', 'T', nsnp, nsnp, ngen, alpha / o.gamma, z, lds, z, lds, 1.0, C.data(), lds);
    factor_and_invert_t_work(C);
    rt::Matrix<double> result(nsnp, ngen);
    // One marker and one animal with z = 2, alpha 0.95, gamma 0.05: C = 1 + 19*4 = 77 and T'T =
    // 380*4/77 = 19.740, so 1/gamma - T'T = 0.260, which is 1/(0.95*4 + 0.05).
    dense::INTERFACE_BLAS_DGEMM('N', 'N', nsnp, ngen, nsnp, std::sqrt(alpha) / o.gamma, C.data(), lds, z, lds, 0.0,
                                result.data(), lds);
    T = std::move(result);
  }
  if (o.beta != 0.0) {
    rt::write_list(rt::kStdoutUnit, t_factor_msg::kBetaForm);
    rt::Matrix<double> W(ngen, nsnp);
    if (o.noA22directinv != 0) {
      a22i_components_times_zt(z, nsnp, ngen, W);
    } else {
      // The dense inverse must have been built before this call, with order ngen; it is only read
      // here.
      const rt::Matrix<double>& a22i = dense_a22i_state().dense_A22i;
      if (a22i.rows() != ngen || a22i.cols() != ngen)
        rt::stop_with_list(t_factor_msg::kA22iShape, a22i.rows(), a22i.cols(), ngen);
      dense::INTERFACE_BLAS_DGEMM('N', 'T', ngen, nsnp, ngen, 1.0, a22i.data(), ldg, z, lds, 0.0, W.data(), ldg);
    }
    rt::Matrix<double> C(nsnp, nsnp);
    set_unit_diagonal(C);
    dense::INTERFACE_BLAS_DGEMM('N', 'N', nsnp, nsnp, ngen, alpha / o.beta, z, lds, W.data(), ldg, 1.0, C.data(),
                                lds);
    factor_and_invert_t_work(C);
    rt::Matrix<double> result(nsnp, ngen);
    // W is animals by markers, hence the transpose: as the inverse of A22 is symmetric, W' equals
    // Z times that inverse, and L^-1 W' has the shape of T.
    dense::INTERFACE_BLAS_DGEMM('N', 'T', nsnp, ngen, nsnp, std::sqrt(alpha) / o.beta, C.data(), lds, W.data(), ldg,
                                0.0, result.data(), lds);
    T = std::move(result);
  }
}

}  // namespace orvex::genomic
