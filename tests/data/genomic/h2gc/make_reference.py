#!/usr/bin/python3
"""Reference values of the genomic gene-content test, computed densely with numpy.

The data come from a splitmix64 generator that the C++ test repeats draw for
draw: a 200-animal pedigree in two forms ("related": 30 founders, parents
drawn from the 60 animals before each one, a tenth of the parents unknown;
"inbred": 4 founders, parents from the 6 animals before, 2 % unknown, where
random genotypes are told from inherited ones), the last 150 animals
genotyped, 300 SNPs dropped through the pedigree with 3 % missing genotypes;
SNP 11 (counted from 1) all missing, SNP 21 monomorphic, SNPs 31 and 32 drawn
at random for each animal (no heritability of gene content). SNPs with one
genotype only (SNP 21 and those fixed by drift) are taken as removed by the
monomorphism filter and get no values: their SSE is rounding noise.

For each heritability h the model is y = 1 mu + u + e, var(u) = A22 su2,
var(e) = I se2, lambda = (1 - h)/h. A comes from the tabular method, A22^-1
from numpy.linalg.inv, the solutions s = C^-1 r from numpy.linalg.solve,
log|C| from slogdet; missing genotypes take
the mean of the others; L = -0.5 (log|C| - 1 - ln se2 + n ln su2 + n) with
se2 = SSE/(n - 1), su2 = se2/lambda. The parabola through the three points (h, L)
comes from numpy.linalg.solve.

Writes reference_related.txt and reference_inbred.txt in this folder:
  "logdet <v> <value>" for v = 1..3
  per SNP in use (not monomorphic): "<snp> mu1 mu2 mu3 sse1 sse2 sse3 L1 L2 L3 LR h2max status"
  "u <snp> <v>" then n solutions u-hat, for SNPs 1 and 6 at v = 1 and 3
Run: /usr/bin/python3 make_reference.py
"""
import os
import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))
MASK = (1 << 64) - 1


class SplitMix:
    def __init__(self, seed):
        self.x = seed & MASK

    def next(self):
        self.x = (self.x + 0x9E3779B97F4A7C15) & MASK
        z = self.x
        z = ((z ^ (z >> 30)) * 0xBF58476D1CE4E5B9) & MASK
        z = ((z ^ (z >> 27)) * 0x94D049BB133111EB) & MASK
        return z ^ (z >> 31)

    def uniform(self):
        return (self.next() >> 11) * 2.0**-53

    def below(self, k):
        return self.next() % k


NA, NG, NS = 200, 150, 300
# name: founders, window of parents before each animal, share of unknown parents
CONFIGS = {"related": (30, 60, 0.1), "inbred": (4, 6, 0.02)}
FIRST = NA - NG + 1
MONO, ALLMISS, RANDOM = 20, 10, (30, 31)


def simulate(nf, window, unknown):
    rng = SplitMix(20261216)
    sire = [0] * (NA + 1)
    dam = [0] * (NA + 1)
    for a in range(nf + 1, NA + 1):
        lo = max(1, a - window)
        sire[a] = lo + rng.below(a - lo)
        dam[a] = lo + rng.below(a - lo)
        if rng.uniform() < unknown:
            sire[a] = 0
        if rng.uniform() < unknown:
            dam[a] = 0
    geno = np.zeros((NG, NS))
    for i in range(NS):
        p = 0.1 + 0.8 * rng.uniform()
        al = [(0, 0)] * (NA + 1)
        for a in range(1, NA + 1):
            g = []
            for par in (sire[a], dam[a]):
                if par == 0:
                    g.append(1 if rng.uniform() < p else 0)
                else:
                    g.append(al[par][rng.below(2)])
            al[a] = (g[0], g[1])
        for k in range(NG):
            geno[k, i] = sum(al[FIRST + k])
        if i in RANDOM:
            for k in range(NG):
                geno[k, i] = (1 if rng.uniform() < 0.5 else 0) + (1 if rng.uniform() < 0.5 else 0)
        for k in range(NG):
            if rng.uniform() < 0.03:
                geno[k, i] = 5
        if i == ALLMISS:
            geno[:, i] = 5
        if i == MONO:
            geno[:, i] = 2
    return sire, dam, geno


def tabular(sire, dam):
    a = np.zeros((NA + 1, NA + 1))
    for i in range(1, NA + 1):
        s, d = sire[i], dam[i]
        for j in range(1, i):
            v = 0.0
            if s:
                v += 0.5 * a[j, s]
            if d:
                v += 0.5 * a[j, d]
            a[i, j] = a[j, i] = v
        a[i, i] = 1.0 + (0.5 * a[s, d] if s and d else 0.0)
    return a[1:, 1:]


def monomorphic(col):
    """Removed by the monomorphism filter before the test: one genotype only."""
    seen = set(col[col != 5])
    return len(seen) == 1


def reference(name):
    sire, dam, geno = simulate(*CONFIGS[name])
    a22 = tabular(sire, dam)[FIRST - 1:, FIRST - 1:]
    a22i = np.linalg.inv(a22)
    hs = [float(np.float32(x)) for x in (0.97, 0.98, 0.99)]
    thr = float(np.float32(0.98))
    crit = float(np.float32(4.867771))
    n = NG
    lines = []
    res = {}
    sol = {}
    for v, h in enumerate(hs):
        lam = (1 - h) / h
        c = np.zeros((n + 1, n + 1))
        c[0, 0] = n
        c[0, 1:] = 1
        c[1:, 0] = 1
        c[1:, 1:] = lam * a22i + np.eye(n)
        sign, logdet = np.linalg.slogdet(c)
        assert sign > 0
        lines.append("logdet %d %.17g" % (v + 1, logdet))
        for i in range(NS):
            if monomorphic(geno[:, i]):
                continue
            y = geno[:, i].copy()
            ok = y != 5
            mean = y[ok].mean() if ok.any() else 0.0
            y[~ok] = mean
            r = np.concatenate(([y.sum()], y))
            s = np.linalg.solve(c, r)
            sse = float(y @ (y - s[0] - s[1:]))
            with np.errstate(divide="ignore", invalid="ignore"):
                ve = sse / (n - 1)
                va = ve / lam
                logl = -0.5 * (logdet - 1 - np.log(ve) + n * np.log(va) + n)
            res.setdefault(i, []).append((s[0], sse, logl))
            if i in (0, 5) and v in (0, 2):
                sol[(i, v)] = s[1:]
    x = np.array([[1, h, h * h] for h in hs])
    for i in sorted(res):
        mu = [t[0] for t in res[i]]
        sse = [t[1] for t in res[i]]
        ll = [t[2] for t in res[i]]
        with np.errstate(invalid="ignore", divide="ignore"):
            if all(np.isfinite(ll)):
                b = np.linalg.solve(x, np.array(ll))  # three points: the fit is exact
                hmax = min(1.0, max(0.0, -b[1] / (2 * b[2])))
            else:
                hmax = float("nan")
            lr = 2 * (ll[0] - ll[1])
        fails = hmax < thr and lr > crit
        lines.append(" ".join([str(i + 1)] + ["%.17g" % z for z in mu + sse + ll + [lr, hmax]] +
                              ["***" if fails else "ok"]))
    for (i, v), s in sorted(sol.items()):
        lines.append("u %d %d " % (i + 1, v + 1) + " ".join("%.17g" % z for z in s))
    with open(os.path.join(HERE, "reference_%s.txt" % name), "w") as f:
        f.write("\n".join(lines) + "\n")


if __name__ == "__main__":
    for config in CONFIGS:
        reference(config)
