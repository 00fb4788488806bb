// Reverse-communication root bracketing and zero finding. Both keep one
// process-wide state, so one search runs at a time and must run to its end.
#include "stats/root_search.h"

#include <algorithm>
#include <cmath>

#include "runtime/stop.h"

namespace orvex::stats {
namespace {

// b is the current estimate and c the other end of the bracket; a is the previous b and d the
// previous a. resume tells which point the incoming fx belongs to, and ext counts steps in a row
// that left c in place without being a bisection.
struct ZeroFinderState {
  double xxlo = 0.0, xxhi = 0.0, abstol = 0.0, reltol = 0.0;
  double a = 0.0, b = 0.0, c = 0.0, d = 0.0;
  double fa = 0.0, fb = 0.0, fc = 0.0, fd = 0.0;
  double mb = 0.0, w = 0.0, tol = 0.0, p = 0.0, q = 0.0;
  double xlo = 0.0, xhi = 0.0;
  bool first = false;
  int ext = 0;
  int resume = 0;
};

// resume 1 and 2 await F at small and big, 3 at the start value, 4 and 5 while stepping up or
// down, and 6 inside the zero finder. The z fields hold the finder's results between calls.
struct InvrState {
  double small = 0.0, big = 0.0, absstp = 0.0, relstp = 0.0, stpmul = 0.0;
  double abstol = 0.0, reltol = 0.0;
  double xsave = 0.0, fsmall = 0.0, fbig = 0.0, step = 0.0, xlb = 0.0, xub = 0.0;
  bool increasing = false;
  double zlo = 0.0, zhi = 0.0;
  bool zqleft = false, zqhi = false;
  int zstatus = 0;
  int resume = 0;
};

ZeroFinderState zf;
InvrState iv;

// Hands the zero finder the caller's protocol values and maps its end onto INVR's.
void invr_run_zero_finder(int& status, double& x, double fx, bool& qleft, bool& qhi) {
  zero_finder(iv.zstatus, x, fx, iv.zlo, iv.zhi, iv.zqleft, iv.zqhi);
  if (iv.zstatus == 1) {
    // 6 has no case of its own in INVR, so the next call reaches the default branch and comes back
    // here.
    iv.resume = 6;
    status = 1;
    return;
  }
  x = iv.zlo;
  // A zero finder that ends without a sign change has no answer to offer; saying
  // so keeps a driver from reporting its best point as a success.
  status = iv.zstatus == 0 ? 0 : kSearchFailed;
  qleft = iv.zqleft;
  qhi = iv.zqhi;
}

}  // namespace

// The stored ranges and tolerances go too, so both setups must run again before a new search.
void reset_search_state() {
  zf = ZeroFinderState{};
  iv = InvrState{};
}

void invr_setup(double small, double big, double absstp, double relstp, double stpmul, double abstol,
                double reltol) {
  iv.small = small;
  iv.big = big;
  iv.absstp = absstp;
  iv.relstp = relstp;
  iv.stpmul = stpmul;
  iv.abstol = abstol;
  iv.reltol = reltol;
}

void INVR(int& status, double& x, double fx, bool& qleft, bool& qhi) {
  if (status <= 0) {
    // Written as a negation so that a NaN start value stops as well.
    if (!(iv.small <= x && x <= iv.big)) {
      runtime::fatal_stop(" SMALL, X, BIG not monotone in INVR");
    }
    // x is about to carry the two range ends to the caller, so the start value is kept for case 2
    // to restore.
    iv.xsave = x;
    x = iv.small;
    iv.resume = 1;
    status = 1;
    return;
  }
  switch (iv.resume) {
    case 1:
      iv.fsmall = fx;
      x = iv.big;
      iv.resume = 2;
      status = 1;
      return;
    case 2:
      iv.fbig = fx;
      // Equal end values count as decreasing; unless both are zero, one of the two sign tests
      // below then ends the search.
      iv.increasing = iv.fbig > iv.fsmall;
      if (iv.increasing) {
        if (iv.fsmall > 0.0) {
          status = kSearchNoBracket;
          qleft = true;
          qhi = true;
          return;
        }
        if (iv.fbig < 0.0) {
          status = kSearchNoBracket;
          qleft = false;
          qhi = false;
          return;
        }
      } else {
        if (iv.fsmall < 0.0) {
          status = kSearchNoBracket;
          qleft = true;
          qhi = false;
          return;
        }
        if (iv.fbig > 0.0) {
          status = kSearchNoBracket;
          qleft = false;
          qhi = true;
          return;
        }
      }
      x = iv.xsave;
      // With absstp 0.5 and relstp 0.5, a start of 10 steps by 5, and a start of 0 still steps by
      // 0.5.
      iv.step = std::max(iv.absstp, iv.relstp * std::fabs(x));
      iv.resume = 3;
      status = 1;
      return;
    case 3: {
      if (fx == 0.0) {
        status = 0;
        return;
      }
      // F below zero while increasing, or above zero while decreasing, puts the zero above the
      // start value.
      const bool up = (iv.increasing && fx < 0.0) || (!iv.increasing && fx > 0.0);
      if (up) {
        iv.xlb = iv.xsave;
        iv.xub = std::min(iv.xlb + iv.step, iv.big);
        x = iv.xub;
        iv.resume = 4;
      } else {
        iv.xub = iv.xsave;
        iv.xlb = std::max(iv.xub - iv.step, iv.small);
        x = iv.xlb;
        iv.resume = 5;
      }
      status = 1;
      return;
    }
    case 4: {
      const bool bracketed = (iv.increasing && fx >= 0.0) || (!iv.increasing && fx <= 0.0);
      const bool at_limit = iv.xub >= iv.big;
      if (!bracketed && !at_limit) {
        // From 10 with step 5 and stpmul 5, the tries are 15 and then 40. The lower end follows to
        // 15, so the bracket is just the last stride.
        iv.step *= iv.stpmul;
        iv.xlb = iv.xub;
        iv.xub = std::min(iv.xlb + iv.step, iv.big);
        x = iv.xub;
        status = 1;
        return;
      }
      // F at big passed the sign test in case 2, so an F that repeats its numbers is bracketed by
      // the time it gets here.
      if (at_limit && !bracketed) {
        status = kSearchNoBracket;
        qleft = false;
        qhi = !iv.increasing;
        x = iv.big;
        return;
      }
      break;
    }
    case 5: {
      // Mirror of case 4: the sign must flip on the way down, and the upper end follows.
      const bool bracketed = (iv.increasing && fx <= 0.0) || (!iv.increasing && fx >= 0.0);
      const bool at_limit = iv.xlb <= iv.small;
      if (!bracketed && !at_limit) {
        iv.step *= iv.stpmul;
        iv.xub = iv.xlb;
        iv.xlb = std::max(iv.xub - iv.step, iv.small);
        x = iv.xlb;
        status = 1;
        return;
      }
      if (at_limit && !bracketed) {
        status = kSearchNoBracket;
        qleft = true;
        qhi = iv.increasing;
        x = iv.small;
        return;
      }
      break;
    }
    default:
      invr_run_zero_finder(status, x, fx, qleft, qhi);
      return;
  }
  // Bracketed: narrow [xlb, xub] with the zero finder.
  zero_finder_setup(iv.xlb, iv.xub, iv.abstol, iv.reltol);
  // A status of 0 makes the finder start afresh: it ignores this fx and asks for F at both bracket
  // ends again.
  iv.zstatus = 0;
  invr_run_zero_finder(status, x, fx, qleft, qhi);
}

void zero_finder_setup(double xlo, double xhi, double abstol, double reltol) {
  zf.xxlo = xlo;
  zf.xxhi = xhi;
  zf.abstol = abstol;
  zf.reltol = reltol;
}

void zero_finder(int& status, double& x, double fx, double& xlo, double& xhi, bool& qleft, bool& qhi) {
  auto& s = zf;
  auto hand_back = [&]() {
    xlo = s.xlo;
    xhi = s.xhi;
  };
  if (status <= 0) {
    s.xlo = s.xxlo;
    s.xhi = s.xxhi;
    s.b = s.xlo;
    x = s.xlo;
    s.resume = 1;
    status = 1;
    hand_back();
    return;
  }
  bool restart = false;
  switch (s.resume) {
    case 1:
      s.fb = fx;
      // xlo becomes the upper end only while F is evaluated there; b still holds the lower end.
      s.xlo = s.xhi;
      s.a = s.xlo;
      x = s.xlo;
      s.resume = 2;
      status = 1;
      hand_back();
      return;
    case 2:
      // The tests are strict, so a zero exactly at an end counts as bracketed. Values -4 then -1
      // rise towards zero, so qleft is false: the zero lies above.
      if (s.fb < 0.0 && fx < 0.0) {
        status = kSearchNoBracket;
        qleft = fx < s.fb;
        qhi = false;
        hand_back();
        return;
      }
      if (s.fb > 0.0 && fx > 0.0) {
        status = kSearchNoBracket;
        qleft = fx > s.fb;
        qhi = true;
        hand_back();
        return;
      }
      s.fa = fx;
      s.first = true;
      restart = true;
      break;
    default:
      s.fb = fx;
      // The new b has the sign of c, so the zero now lies between b and the previous point a,
      // which becomes c.
      if (s.fc * s.fb >= 0.0) {
        restart = true;
      } else if (s.w == s.mb) {
        s.ext = 0;
      } else {
        ++s.ext;
      }
      break;
  }
  if (restart) {
    s.c = s.a;
    s.fc = s.fa;
    s.ext = 0;
  }
  // Main step: b always holds the point with the smaller |F|.
  if (std::fabs(s.fc) < std::fabs(s.fb)) {
    // When c differs from a, the old a is saved as the third interpolation point before the swap
    // overwrites it.
    if (s.c != s.a) {
      s.d = s.a;
      s.fd = s.fa;
    }
    s.a = s.b;
    s.fa = s.fb;
    s.xlo = s.c;
    s.b = s.c;
    s.fb = s.fc;
    s.c = s.a;
    s.fc = s.fa;
  }
  // With abstol 0.01, reltol 0.001 and xlo 50, tol is 0.025, so the search ends once the bracket
  // is at most 0.05 wide.
  s.tol = 0.5 * std::max(s.abstol, s.reltol * std::fabs(s.xlo));
  s.mb = (s.c + s.b) / 2.0 - s.b;
  if (std::fabs(s.mb) <= s.tol) {
    // c can lie on either side of b, so xhi may be smaller than xlo.
    s.xhi = s.c;
    const bool sign_change = (s.fc >= 0.0 && s.fb <= 0.0) || (s.fc < 0.0 && s.fb >= 0.0);
    status = sign_change ? 0 : kSearchFailed;
    hand_back();
    return;
  }
  // More than three such steps without moving c force a bisection, so a slow interpolation cannot
  // go on shrinking one side only.
  if (s.ext > 3) {
    s.w = s.mb;
  } else {
    s.tol = std::copysign(s.tol, s.mb);
    s.p = (s.b - s.a) * s.fb;
    // Without a third point this is the secant step p / q: b = 1, fb = -1, a = 3 and fa = 3 give 2
    // / 4, so b moves to 1.5.
    if (s.first) {
      s.q = s.fa - s.fb;
      s.first = false;
    } else {
      // Slopes from d to b and to a bend the step; equal slopes scale p and q alike and give the
      // secant step again.
      const double fdb = (s.fd - s.fb) / (s.d - s.b);
      const double fda = (s.fd - s.fa) / (s.d - s.a);
      s.p = fda * s.p;
      s.q = fdb * s.fa - fda * s.fb;
    }
    if (s.p < 0.0) {
      s.p = -s.p;
      s.q = -s.q;
    }
    if (s.ext == 3) s.p *= 2.0;
    // A step shorter than tol is raised to tol, towards c. One that passes the midpoint or points
    // away from c becomes a bisection, as does q = 0, so p / q never divides by zero.
    if (s.p == 0.0 || s.p <= s.q * s.tol) {
      s.w = s.tol;
    } else if (s.p < s.mb * s.q) {
      s.w = s.p / s.q;
    } else {
      s.w = s.mb;
    }
  }
  // The history shifts before b moves, since fb still belongs to the old b until the next call
  // delivers F.
  s.d = s.a;
  s.fd = s.fa;
  s.a = s.b;
  s.fa = s.fb;
  s.b = s.b + s.w;
  s.xlo = s.b;
  x = s.b;
  s.resume = 3;
  status = 1;
  hand_back();
}

}  // namespace orvex::stats
