#!/usr/bin/python3
# Writes the reference tables of the distribution-function tests. Run once with
# Debian's python3-mpmath and python3-scipy (/usr/bin/python3 make_reference.py in
# this folder); the tests read only the committed *.txt files.
#
# Values come from mpmath at 40 digits (incomplete gamma and beta ratios, normal,
# log-gamma, digamma, quantiles by root finding) and from scipy.stats (non-central
# chi-square and F, binomial, negative binomial, Poisson). Every number is written
# with 17 significant digits.
import mpmath as mp
from scipy import stats

mp.mp.dps = 40


def f(v):
    return "%.17e" % float(v)


def write(name, header, rows):
    with open(name, "w") as out:
        out.write("# " + header + "\n")
        for r in rows:
            out.write(" ".join(f(v) for v in r) + "\n")


def gamma_pq(a, x):
    # P by its power series when x <= a + 1, else Q by Legendre's continued fraction
    # (modified Lentz), both at 60 digits; the other tail is the complement.
    with mp.workdps(60):
        a = mp.mpf(a)
        x = mp.mpf(x)
        if x == 0:
            return mp.mpf(0), mp.mpf(1)
        lead = mp.exp(a * mp.log(x) - x - mp.loggamma(a))
        tiny = mp.mpf(10) ** -200
        if x <= a + 1:
            term = 1 / a
            total = term
            n = 0
            while True:
                n += 1
                term = term * x / (a + n)
                total += term
                if term < total * mp.mpf(10) ** -55:
                    break
            p = lead * total
            return p, 1 - p
        b = x + 1 - a
        c = 1 / tiny
        d = 1 / b
        h = d
        i = 0
        while True:
            i += 1
            an = -i * (i - a)
            b += 2
            d = an * d + b
            if abs(d) < tiny:
                d = tiny
            c = b + an / c
            if abs(c) < tiny:
                c = tiny
            d = 1 / d
            delta = d * c
            h *= delta
            if abs(delta - 1) < mp.mpf(10) ** -55:
                break
        q = lead * h
        return 1 - q, q


# Incomplete gamma ratio: a x P Q over every method region.
rows = []
shapes = [1e-3, 0.1, 0.5, 0.9, 1.0, 1.5, 2.0, 3.5, 7.0, 12.5, 19.5, 20.0, 25.0, 60.0, 100.0,
          500.0, 1e3, 1e4, 1e5, 1e6]
for a in shapes:
    for ratio in [1e-3, 0.05, 0.3, 0.7, 0.9, 0.99, 0.9999, 1.0, 1.0001, 1.01, 1.1, 1.3, 1.6,
                  2.5, 5.0]:
        x = a * ratio
        p, q = gamma_pq(a, x)
        if min(p, q) < mp.mpf("1e-290"):
            continue
        rows.append((a, x, p, q))
for a, x in [(0.5, 0.1), (0.5, 0.2), (0.5, 3.0), (0.3, 1.05), (0.3, 1.2), (0.7, 40.0),
             (2.0, 3.0), (3.0, 30.0), (1.0, 60.0), (1.0, 200.0), (2.5, 40.0), (5.0, 0.01),
             (15.0, 40.0), (30.0, 2.0), (1e-10, 1e-5), (0.25, 1e-8)]:
    p, q = gamma_pq(a, x)
    rows.append((a, x, p, q))
write("gamma_ratio.txt", "a x P Q", rows)

# Chi-square mode 1: x df P Q (df 1 and 2 are the quality-control road).
rows = []
for df in [1e-3, 0.1, 1.0, 2.0, 3.0, 5.0, 10.0, 50.0, 1e3, 1e5, 1e7]:
    for x in [1e-6, 0.01, 0.5, 1.0, 2.0, 3.841458820694124, 5.991464547107979, 10.0, 30.0,
              100.0, 600.0, 1e4, 1e6, 1e7, 1.1e7]:
        p, q = gamma_pq(mp.mpf(df) / 2, mp.mpf(x) / 2)
        if min(p, q) < mp.mpf("1e-290"):
            continue
        rows.append((x, df, p, q))
write("chi_square.txt", "x df P Q", rows)

# Chi-square quantiles (mode 2): P Q df x, including tails.
rows = []
for df in [0.5, 1.0, 2.0, 7.0, 100.0, 1e4]:
    for q in [1e-100, 1e-20, 1e-8, 0.001, 0.05, 0.5, 0.95, 0.999, 1 - 1e-8]:
        q = mp.mpf(q)
        p = 1 - q
        a = mp.mpf(df) / 2
        g = lambda t: mp.gammainc(a, t, mp.inf, regularized=True) - q
        # bisection on log scale for robustness
        lo, hi = mp.mpf("1e-300"), mp.mpf("1e8")
        for _ in range(400):
            mid = mp.sqrt(lo * hi) if hi / lo > 4 else (lo + hi) / 2
            if g(mid) > 0:
                lo = mid
            else:
                hi = mid
        rows.append((p, q, df, 2 * (lo + hi) / 2))
write("chi_square_quantile.txt", "P Q df x", rows)

def beta_cf(a, b, x):
    # I_x(a, b) by its continued fraction (modified Lentz) at 60 digits; valid for
    # x < (a + 1) / (a + b + 2).
    tiny = mp.mpf(10) ** -200
    lead = mp.exp(a * mp.log(x) + b * mp.log1p(-x) - (mp.loggamma(a) + mp.loggamma(b) - mp.loggamma(a + b))) / a
    c = mp.mpf(1)
    d = 1 - (a + b) * x / (a + 1)
    if abs(d) < tiny:
        d = tiny
    d = 1 / d
    h = d
    m = 0
    while True:
        m += 1
        num = m * (b - m) * x / ((a + 2 * m - 1) * (a + 2 * m))
        d = 1 + num * d
        d = tiny if abs(d) < tiny else d
        c = 1 + num / c
        c = tiny if abs(c) < tiny else c
        d = 1 / d
        h *= d * c
        num = -(a + m) * (a + b + m) * x / ((a + 2 * m) * (a + 2 * m + 1))
        d = 1 + num * d
        d = tiny if abs(d) < tiny else d
        c = 1 + num / c
        c = tiny if abs(c) < tiny else c
        d = 1 / d
        delta = d * c
        h *= delta
        if abs(delta - 1) < mp.mpf(10) ** -55:
            break
    return lead * h


def beta_ij(a, b, x):
    with mp.workdps(60):
        a = mp.mpf(a)
        b = mp.mpf(b)
        x = mp.mpf(x)
        if x < (a + 1) / (a + b + 2):
            i = beta_cf(a, b, x)
            return i, 1 - i
        j = beta_cf(b, a, 1 - x)
        return 1 - j, j


# Incomplete beta ratio: a b x I 1-I over the decision tree's branches.
rows = []
pairs = [(0.5, 0.5), (2.0, 3.0), (1e-20, 1e-20), (1e-17, 0.7), (0.7, 1e-17), (1e-17, 2.5),
         (0.1, 0.9), (0.1, 0.05), (0.9, 0.2), (0.5, 5.0), (0.5, 30.0), (3.0, 0.2), (30.0, 0.5),
         (2.5, 1.5), (10.0, 10.0), (35.0, 7.5), (50.0, 60.0), (500.0, 520.0), (300.0, 700.0),
         (1e4, 1e4), (1e5, 2e5), (15.5, 3.0), (3.0, 17.0), (0.3, 20.0), (1.0, 1.0),
         (45.0, 2.0), (0.01, 1e3)]
for a, b in pairs:
    for x in [1e-6, 0.01, 0.05, 0.2, 0.3, 0.45, 0.5, 0.55, 0.7, 0.9, 0.99, 0.999999]:
        mx = mp.mpf(x)
        i, j = beta_ij(a, b, mx)
        if min(i, j) < mp.mpf("1e-290"):
            continue
        rows.append((a, b, x, 1 - mx, i, j))
    m = a / (a + b)
    for x in [m * (1 - 1e-3), m * (1 + 1e-3)]:
        if not (0 < x < 1):
            continue
        mx = mp.mpf(x)
        i, j = beta_ij(a, b, mx)
        rows.append((a, b, x, 1 - mx, i, j))
write("beta_ratio.txt", "a b x y I 1-I", rows)

# Normal: x Phi 1-Phi.
rows = []
for x in [-37.0, -30.0, -12.0, -5.7, -5.656854248, -3.0, -1.96, -0.66291, -0.5, -1e-20, 0.0,
          1e-20, 0.3, 0.66291, 0.7, 1.0, 1.959963984540054, 2.5, 4.0, 5.656854248, 5.7, 8.0,
          12.0, 30.0, 37.0]:
    mx = mp.mpf(x)
    c = mp.ncdf(mx)
    cc = mp.ncdf(-mx)
    rows.append((x, c, cc))
write("normal.txt", "x Phi 1-Phi", rows)

# Normal quantiles: P Q x.
rows = []
for p in [1e-300, 1e-100, 1e-20, 1e-8, 0.001, 0.025, 0.3, 0.5, 0.7, 0.975, 0.999, 1 - 1e-8]:
    mp_p = mp.mpf(p)
    x = mp.sqrt(2) * mp.erfinv(2 * mp_p - 1) if p > 1e-15 else -mp.findroot(
        lambda t: mp.log(mp.ncdf(-t)) - mp.log(mp_p), mp.sqrt(-2 * mp.log(mp_p)))
    rows.append((p, 1 - mp_p, x))
write("normal_quantile.txt", "P Q x", rows)

# ln Gamma and digamma.
rows = []
for a in [1e-8, 0.1, 0.5, 0.8, 0.80001, 1.0, 1.5, 2.0, 2.25, 2.3, 3.0, 4.5, 7.0, 9.99, 10.0,
          30.0, 171.5, 1e4, 1e10]:
    rows.append((a, mp.loggamma(a)))
write("log_gamma.txt", "a lnGamma(a)", rows)
rows = []
for x in [-2.5, -0.7, -1e-10, 1e-10, 0.25, 0.5, 1.0, 1.4616321449683622, 2.0, 3.0, 3.5, 10.0,
          1e5, 1e10]:
    rows.append((x, mp.digamma(x)))
write("digamma.txt", "x psi(x)", rows)

# Distributions computed by scipy.stats: kind, parameters, P, Q.
rows = []
def add(kind, params, cdf, sf):
    rows.append((kind,) + tuple(params) + (cdf, sf))
for df, nc, xs in [(2.0, 1.0, [0.5, 3.0, 12.0]), (4.0, 10.0, [2.0, 14.0, 40.0]),
                   (1.0, 0.5, [0.1, 1.0, 9.0]), (10.0, 200.0, [150.0, 210.0, 300.0])]:
    for x in xs:
        add(1, (x, df, nc, 0.0), stats.ncx2.cdf(x, df, nc), stats.ncx2.sf(x, df, nc))
for dfn, dfd, nc, fs in [(3.0, 12.0, 2.0, [0.5, 2.0, 6.0]), (5.0, 20.0, 15.0, [1.0, 4.0, 9.0])]:
    for fv in fs:
        add(2, (fv, dfn, dfd, nc), stats.ncf.cdf(fv, dfn, dfd, nc), stats.ncf.sf(fv, dfn, dfd, nc))
for s, n, pr in [(0, 10, 0.3), (3, 10, 0.3), (7, 10, 0.3), (40, 100, 0.45), (1, 3, 0.9)]:
    add(3, (s, n, pr, 0.0), stats.binom.cdf(s, n, pr), stats.binom.sf(s, n, pr))
for s, n, pr in [(0, 3, 0.4), (5, 3, 0.4), (20, 10, 0.6)]:
    add(4, (s, n, pr, 0.0), stats.nbinom.cdf(s, n, pr), stats.nbinom.sf(s, n, pr))
for s, lam in [(0, 2.5), (3, 2.5), (10, 2.5), (120, 100.0)]:
    add(5, (s, lam, 0.0, 0.0), stats.poisson.cdf(s, lam), stats.poisson.sf(s, lam))
for t, df in [(-40.0, 3.0), (-2.0, 1.0), (0.5, 2.5), (2.2, 10.0), (4.0, 1e6), (1e-3, 0.2)]:
    add(6, (t, df, 0.0, 0.0), stats.t.cdf(t, df), stats.t.sf(t, df))
for fv, dfn, dfd in [(0.3, 2.0, 5.0), (1.0, 10.0, 10.0), (4.5, 3.0, 40.0), (50.0, 1.0, 1.0)]:
    add(7, (fv, dfn, dfd, 0.0), stats.f.cdf(fv, dfn, dfd), stats.f.sf(fv, dfn, dfd))
for x, shape, scale in [(0.5, 2.0, 1.0), (3.0, 0.5, 2.0), (40.0, 30.0, 1.5)]:
    add(8, (x, shape, scale, 0.0), stats.gamma.cdf(x * scale, shape), stats.gamma.sf(x * scale, shape))
write("distributions.txt",
      "kind v1 v2 v3 v4 P Q (kind 1 ncx2 x df nc; 2 ncf f dfn dfd nc; 3 binomial s n pr; "
      "4 negative binomial s n pr; 5 Poisson s lambda; 6 t t df; 7 F f dfn dfd; 8 gamma x shape scale)",
      rows)
