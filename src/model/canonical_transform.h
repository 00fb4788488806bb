// Canonical transformation of multiple-trait covariance matrices: a map T of the
// traits with T R T' = I and every genetic matrix T G_l T' (nearly) diagonal, built
// from cyclic Jacobi eigen-decompositions and a weighted joint diagonalization.
//
// Matrices are column-major with 1-based element (i,j) at a[(i-1) + (j-1)*ld]. The
// joint diagonalization works on blocks of 20 x 20 (kJointLd), the most traits and
// matrices it takes are 20 and 5. Nothing here keeps state between calls.
#pragma once

#include <string_view>

namespace orvex::model {

inline constexpr int kJointLd = 20;          // leading dimension of the joint blocks
inline constexpr int kJointMaxOrder = 20;    // traits
inline constexpr int kJointMaxMatrices = 5;  // random effects

// Canonical transformation with a search over integer relative weights of the
// random effects. G holds nrand matrices of ld x ld one after the other; R, T and
// Tinv are ld x ld; ratio is ld x nrand. weight and offdiag (nrand values each)
// receive the chosen weights and the off-diagonal measure of each transformed G
// when given. Stops with a message on sizes it cannot take or when no weight
// candidate succeeds.
void multiple_diagonalization(int ld, int n, int nrand, const double* G, const double* R, double* T, double* Tinv,
                              double* ratio, double* weight = nullptr, double* offdiag = nullptr);

// The same transformation with equal weights, the achieved off-diagonal measure
// written to standard output and a stop on a hard failure of the diagonalization.
void multiple_diagonalization_report(int ld, int n, int nrand, const double* G, const double* R, double* T,
                                     double* Tinv, double* ratio);

// Weighted joint diagonalization of k symmetric matrices of order p held in 20 x 20
// blocks of A: on return every A_m is B'A_mB with B orthogonal. status: 0 success,
// 1 k outside 1..5, 2 p outside 2..20, 3 a weight <= 0, -m matrix m not symmetric
// (A and B untouched for these), 4 not settled after 15 sweeps. nsweep counts the
// sweeps of the last run.
void joint_diagonalization(double* A, const double* w, double* B, int p, int k, int& status, int& nsweep);
// Calls of joint_diagonalization since the process started (for tests of the weight search).
unsigned long long joint_diagonalization_calls();
// The sweep engine of joint_diagonalization, starting from the B it is given.
void joint_diagonalization_sweeps(double* A, const double* w, double* B, int p, int k, int& status, int& nsweep);

// Cyclic Jacobi eigen-decomposition of the symmetric A (order n, leading dimension
// ld): eigenvalues d (unsorted), eigenvectors in the columns of V (leading
// dimension ld), nrot rotations. The strict upper triangle of A is destroyed.
void jacobi_eigen(double* A, int n, int ld, double* d, double* V, int& nrot);

// Restores A (as jacobi_eigen left it) from its lower triangle and removes the
// component of every negative eigenvalue, which becomes 1.000000013351432e-10;
// nneg counts them. With repair_zero an eigenvalue of exactly 0 is treated alike.
void remove_negative_eigenvalues(double* A, int n, int ld, double* d, const double* V, int& nneg,
                                 bool repair_zero = false);

// Small kernels of the same operations (the routines above carry them inline).
// Writes rows 1..n of A to `unit` with the format text `fmt`, then an empty line.
void print_matrix_rows_fmt(const double* A, int ld, int n, int unit, std::string_view fmt);
// A(i,j) = A(j,i) for i < j.
void copy_lower_to_upper(double* A, int n, int ld);
// Unit eigenvector of the larger eigenvalue of the 2 x 2 symmetric A2 in column 1 of Q2.
void eigen_rotation_2x2(const double* A2, double* Q2);
// S <- P' S P: S of order n, P of n x m, both with leading dimension 20.
void congruence_transform(double* S, const double* P, int n, int m);
// Rotation of the joint angle rule for k 2 x 2 blocks held as a 5 x 2 x 2 array.
void joint_rotation_2x2(const double* blocks, double* Q2, const double* w, int k);
// Modified Gram-Schmidt A = QR (A overwritten; the strict lower triangle of R not written).
void gram_schmidt_qr(double* A, double* Q, double* R, int n, int ld);

}  // namespace orvex::model
