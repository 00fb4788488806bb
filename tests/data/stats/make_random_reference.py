#!/usr/bin/python3
# Writes the reference tables of the random-number tests from the generator's
# published constants alone (moduli 2147483563 and 2147483399, multipliers 40014
# and 40692), with Python's exact integers, and the goodness-of-fit bin edges and
# critical values from scipy. Run once in this folder with Debian's python3-scipy
# (/usr/bin/python3 make_random_reference.py); the tests read only the
# committed random_*.txt files.
import random

from scipy import stats

M1, M2 = 2147483563, 2147483399
A1, A2 = 40014, 40692
DEFAULT = (1234567890, 123456789)


def write(name, header, rows):
    with open(name, "w") as out:
        out.write("# " + header + "\n")
        for r in rows:
            out.write(" ".join(repr(v) if isinstance(v, float) else str(v) for v in r) + "\n")


def integers(s1, s2, n):
    for _ in range(n):
        s1 = A1 * s1 % M1
        s2 = A2 * s2 % M2
        z = s1 - s2
        if z < 1:
            z += M1 - 1
        yield z, s1, s2


# The first 10^6 integers of generator 1 from the default seeds.
n = 10**6
total = 0
first = []
for i, (z, s1, s2) in enumerate(integers(*DEFAULT, n)):
    total += z
    if i < 1000:
        first.append([z])
write("random_integers.txt",
      "count, sum, last integer and seeds after 10^6 draws; then the first 1000 integers",
      [[n, total, z, s1, s2]] + first)

# Exact (a * s) mod m on random triples.
rng = random.Random(20261214)
rows = []
for _ in range(1000):
    m = rng.randrange(2, 2**31)
    a = rng.randrange(1, m)
    s = rng.randrange(1, m)
    rows.append([a, s, m, a * s % m])
for a, s, m in [(2082007225, 1234567890, 2147483563), (32767, 1, 2147483647), (32768, 2147483646, 2147483647),
                (2147483646, 2147483646, 2147483647), (1, 1, 2)]:
    rows.append([a, s, m, a * s % m])
write("random_mltmod.txt", "a s m (a*s mod m)", rows)

# Block and stream multipliers, the block after the default start, and the
# initial seeds of the 32 generators.
rows = [[pow(A1, 2**30, M1), pow(A2, 2**30, M2), pow(A1, 2**50, M1), pow(A2, 2**50, M2)],
        [DEFAULT[0] * pow(A1, 2**30, M1) % M1, DEFAULT[1] * pow(A2, 2**30, M2) % M2]]
for g in range(1, 33):
    rows.append([g, DEFAULT[0] * pow(A1, 2**50 * (g - 1), M1) % M1, DEFAULT[1] * pow(A2, 2**50 * (g - 1), M2) % M2])
write("random_seeds.txt",
      "block1 block2 stream1 stream2 multipliers; generator 1's next block; then g seed1 seed2", rows)

# Goodness of fit: critical values at significance 0.001 and the 99 inner edges
# of 100 equiprobable bins per distribution (the id is the first number).
draws = 10**6
dists = {
    1: stats.uniform(0, 1),
    2: stats.norm(0, 1),
    3: stats.expon(),
    4: stats.gamma(0.3),
    5: stats.gamma(1.0),
    6: stats.gamma(2.5),
    7: stats.gamma(13.5),
    8: stats.chi2(1),
    9: stats.chi2(5),
    10: stats.uniform(2, 1),          # GENUNF(2, 3)
    11: stats.norm(10, 2),            # random_normal_mean_sd(10, 2)
    12: stats.gamma(3, scale=0.5),    # random_gamma(2, 3): rate 2, shape 3
    13: stats.uniform(0, 1),          # random_uniform
    14: stats.uniform(2, 2),          # random_uniform_ab(2, 4)
    15: stats.norm(10, 2),            # random_normal(10, 4)
    16: stats.chi2(5, scale=2),       # random_scaled_chisq(2, 5)
    17: stats.invgamma(2),            # random_scaled_inv_chisq(0.5, 4) = 1 / (chi2(4) / 2)
    18: stats.norm(0, 1),             # random_normal()
}
q = [k / 100 for k in range(1, 100)]
rows = [[0, float(stats.kstwo.ppf(0.999, draws)), float(stats.chi2.ppf(0.999, 99)), float(stats.chi2.ppf(0.999, 10))]]
for k, d in dists.items():
    rows.append([k] + [float(e) for e in d.ppf(q)])
write("random_fit.txt",
      "0 ks-critical(n=10^6) chi2-critical(99 df) chi2-critical(10 df); then id and 99 bin edges", rows)

# Samplers: Kolmogorov-Smirnov critical values at significance 0.001 for 2*10^4
# and 10^5 draws; the variances of W for S = diag(1, 2, 3) and 10 degrees of
# freedom (scipy's wishart); a random covariance matrix of order 5 with its mean
# and its inverse (numpy) for the Mahalanobis distances.
import numpy as np

rows = [[float(stats.kstwo.ppf(0.999, 20000)), float(stats.kstwo.ppf(0.999, 100000))]]
var = stats.wishart(df=10, scale=np.diag([1.0, 2.0, 3.0])).var()
rows += [[float(v) for v in row] for row in var]
gen = np.random.default_rng(51)
m = gen.normal(size=(5, 5))
v = m @ m.T + 0.5 * np.eye(5)
mean = gen.normal(size=5)
rows += [[float(x) for x in mean]]
rows += [[float(x) for x in row] for row in v]
rows += [[float(x) for x in row] for row in np.linalg.inv(v)]
write("random_samplers.txt",
      "ks-critical(2*10^4) ks-critical(10^5); var(W) for diag(1,2,3), df 10 (3 rows); "
      "mean of order 5; V (5 rows); inverse of V (5 rows)", rows)

# Normal distribution functions of the random-number library: the distribution
# function on a grid of [-37, 8] and quantiles on [1e-9, 1 - 1e-9], from
# Python's statistics.NormalDist.
from statistics import NormalDist

nd = NormalDist()
rows = [[-37 + 0.05 * k, nd.cdf(-37 + 0.05 * k)] for k in range(901)]
write("random_normal_cdf.txt", "x Phi(x) (statistics.NormalDist)", rows)
ps = sorted(set([10 ** (-9 + 0.05 * k) for k in range(171)] + [k / 200 for k in range(1, 200)]))
ps = [p for p in ps if 1e-9 <= p <= 0.5] + [1 - p for p in ps if 1e-9 <= p < 0.5]
write("random_normal_quantile.txt", "p quantile (statistics.NormalDist)", [[p, nd.inv_cdf(p)] for p in ps])
