// Chi-square distribution driver: any one of P, Q, x and the degrees of freedom
// from the others, with the library's status and bound convention.
#pragma once

namespace orvex::stats {

// Status values shared by the distribution drivers.
inline constexpr int kCdfOk = 0;
inline constexpr int kCdfBelowRange = 1;          // answer below the search range; bound = lower end
inline constexpr int kCdfAboveRange = 2;          // answer above the search range; bound = upper end
inline constexpr int kCdfPQNotOne = 3;            // P + Q differs from 1 by more than 3 epsilons
inline constexpr int kCdfPairNotOne = 4;          // a complementary pair (x, y or pr, ompr) does not sum to 1
inline constexpr int kCdfComputationFailed = 10;  // cumulative computation or search failed

// Searches shared by the drivers: start 5, steps 0.5/0.5, multiplier 5, tolerances 1e-50/1e-8.
inline constexpr double kSearchStart = 5.0;
inline constexpr double kSearchAbsStep = 0.5;
inline constexpr double kSearchRelStep = 0.5;
inline constexpr double kSearchStepMul = 5.0;
inline constexpr double kSearchAbsTol = 1e-50;
inline constexpr double kSearchRelTol = 1e-8;

// which = 1: p, q from x and df; 2: x from p, q, df; 3: df from p, q, x.
// status 0 on success; -1 bad which (bound 1 or 3); -2 p outside [0, 1]; -3 q outside (0, 1];
// -4 x < 0; -5 df <= 0; 1 / 2 answer below / above the search range (bound the end);
// 3 p + q not 1; 10 the computation failed. bound is set only when status is not 0.
void cdf_chi_square(int which, double& p, double& q, double& x, double& df, int& status, double& bound);

// Tolerance of the P + Q = 1 tests: three machine epsilons.
double cdf_sum_tolerance();

}  // namespace orvex::stats
