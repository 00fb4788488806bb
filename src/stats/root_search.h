// Reverse-communication root bracketing (INVR) and zero finding used by the
// distribution drivers to invert a monotone cumulative function.
#pragma once

namespace orvex::stats {

// Search statuses beyond the protocol's 0 (done) and 1 (evaluate F at x).
inline constexpr int kSearchNoBracket = -1;  // no sign change in the range; qleft/qhi tell where
inline constexpr int kSearchFailed = -2;     // the zero finder ended without a sign change in its bracket

// Stores the range [small, big], the step settings and the tolerances of INVR.
void invr_setup(double small, double big, double absstp, double relstp, double stpmul, double abstol,
                double reltol);
// Brackets and finds the zero of F by reverse communication: start with status <= 0 and
// the start value in x; while status is 1 evaluate F at x into fx and call again.
// Ends with 0 (x is the zero), -1 (no zero in range: qleft true when below small,
// qhi true when F is positive at that end) or -2 (the zero finder failed; x is its last point).
// A start value outside [small, big] stops the run.
void INVR(int& status, double& x, double fx, bool& qleft, bool& qhi);

// Stores the interval and tolerances of the zero finder.
void zero_finder_setup(double xlo, double xhi, double abstol, double reltol);
// Safeguarded secant / inverse-quadratic / bisection search on [xlo, xhi] by reverse
// communication. Ends with 0 (xlo best estimate, [xlo, xhi] brackets the zero), -1 (F has
// one sign at both ends; qleft, qhi as for INVR) or -2 (final bracket without a sign change).
void zero_finder(int& status, double& x, double fx, double& xlo, double& xhi, bool& qleft, bool& qhi);

// Clears both process-wide search states (one search runs at a time).
void reset_search_state();

}  // namespace orvex::stats
