#!/usr/bin/python3
"""References of the G set-up tests (tests/genomic/genomic_setup_g_test.cpp).

Draws the data set of tests/genomic/setup_g_test_util.h from the same integer
generator, builds A22 by the tabular method and G (method 1, frequencies of
the data) with numpy, applies the tuning (method 2), blending, gamma and delta
of each test case, and writes summaries of the results to tests/data/setup_g:
products of the matrices with two fixed vectors, diagonals, and for the APY
cases the sums of the stored upper-triangle elements and the block statistics;
for the inverse runs (inverses.txt) the tuning coefficients, the inverses of
the final G and of A22, and the APY inverse blocks of the tuned, blended G.
Run with the numpy-equipped interpreter:
  /usr/bin/python3 tools/make_setup_g_reference.py [OUTPUT_FOLDER [DATA_FOLDER]]
with a DATA_FOLDER the data files are written there too.
"""
import os
import sys

import numpy as np

MASK = (1 << 64) - 1
N, FOUNDERS, NGEN, M = 2000, 200, 300, 2000


class Draws:
    def __init__(self, seed):
        self.state = seed

    def next(self):
        self.state = (self.state + 0x9E3779B97F4A7C15) & MASK
        z = self.state
        z = ((z ^ (z >> 30)) * 0xBF58476D1CE4E5B9) & MASK
        z = ((z ^ (z >> 27)) * 0x94D049BB133111EB) & MASK
        return z ^ (z >> 31)

    def below(self, n):
        return self.next() % n


def data():
    r = Draws(20261216)
    sire = [0] * (N + 1)
    dam = [0] * (N + 1)
    for k in range(FOUNDERS + 1, N + 1):
        sire[k] = 1 + r.below(k - 1)
        dam[k] = 1 + r.below(k - 1)
        if dam[k] == sire[k]:
            dam[k] = 0
    freq = [100 + r.below(800) for _ in range(M)]
    allele = np.zeros((N + 1, M, 2), dtype=np.int8)
    for k in range(1, N + 1):
        parents = (sire[k], dam[k])
        row = allele[k]
        for j in range(M):
            for h in range(2):
                p = parents[h]
                if p > 0:
                    row[j, h] = allele[p, j, r.below(2)]
                else:
                    row[j, h] = 1 if r.below(1000) < freq[j] else 0
    codes = [N - NGEN + 1 + (i * 7) % NGEN for i in range(NGEN)]
    geno = np.array([allele[k, :, 0] + allele[k, :, 1] for k in codes], dtype=np.float64)
    return sire, dam, codes, geno


def write_data(folder, sire, dam, codes, geno):
    """The files the tests write, for running the driver by hand."""
    with open(os.path.join(folder, "ped.txt"), "w") as f:
        for k in range(1, N + 1):
            f.write("%d %d %d 1 2000 0 0 0 0 ID%d\n" % (k, sire[k], dam[k], k))
    with open(os.path.join(folder, "xref.txt"), "w") as f:
        for i, k in enumerate(codes):
            f.write("%d S%d %d\n" % (k, k, 1 if i % 5 == 0 else 0))
    with open(os.path.join(folder, "snp.txt"), "w") as f:
        for i, k in enumerate(codes):
            f.write("S%d   %s\n" % (k, "".join(str(int(v)) for v in geno[i])))


def tabular_a(sire, dam):
    a = np.zeros((N + 1, N + 1))
    for i in range(1, N + 1):
        s, d = sire[i], dam[i]
        row = 0.5 * (a[:i, s] if s > 0 else 0.0) + 0.5 * (a[:i, d] if d > 0 else 0.0)
        a[i, :i] = row
        a[:i, i] = row
        a[i, i] = 1.0 + (0.5 * a[s, d] if s > 0 and d > 0 else 0.0)
    return a


def means(x):
    n = x.shape[0]
    d = np.trace(x)
    return d / n, (x.sum() - d) / (n * n - n)


def tune2_ab(g, a22):
    da, oa = means(a22)
    dg, og = means(g)
    b = (da - oa) / (dg - og)
    a = da - b * dg
    return a, b


def tune2(g, a22):
    a, b = tune2_ab(g, a22)
    return b * g + a


def apy_inverse_blocks(x, core):
    """Blocks of the APY inverse, core first: inv(Gcc) + P inv(M) P',
    -P inv(M) and the diagonal inv(M), with P = inv(Gcc) Gcy and M the
    non-core diagonal less its prediction from the core."""
    young = ~core
    gcc_i = np.linalg.inv(x[np.ix_(core, core)])
    gcy = x[np.ix_(core, young)]
    p = gcc_i @ gcy
    m = np.diag(x[np.ix_(young, young)]) - np.sum(gcy * p, axis=0)
    return gcc_i + (p / m) @ p.T, -p / m, 1.0 / m


def f32(x):
    return float(np.float32(x))


def vectors():
    i = np.arange(1, NGEN + 1)
    return ((i * 37) % 17) / 16.0 - 0.5, ((i * 11) % 13) / 12.0 - 0.25


def write(path, label_values):
    with open(path, "w") as f:
        for label, values in label_values:
            f.write(label + " " + " ".join("%.17g" % v for v in np.atleast_1d(values)) + "\n")


def apy_summary(g, a22, core):
    """Sums over the stored upper triangle and the block statistics of G."""
    u1, u2 = vectors()
    stored = np.triu(np.ones_like(g, dtype=bool))
    young = ~core
    stored &= ~(np.outer(young, young) & ~np.eye(NGEN, dtype=bool))
    w1 = np.outer(u1, u1)
    w2 = np.outer(u2, u2)
    n = NGEN
    dg = np.trace(g)
    da = np.trace(a22)
    scale = [g.sum(), a22.sum(), da / n, (a22.sum() - da) / (n * n - n), dg / n, (g.sum() - dg) / (n * n - n)]
    return [("count", [stored.sum()]), ("sum", [g[stored].sum()]), ("q1", [(g * w1)[stored].sum()]),
            ("q2", [(g * w2)[stored].sum()]), ("diag", np.diag(g)), ("scale", scale)]


def main():
    out = sys.argv[1] if len(sys.argv) > 1 else "tests/data/setup_g"
    os.makedirs(out, exist_ok=True)
    sire, dam, codes, geno = data()
    if len(sys.argv) > 2:
        write_data(sys.argv[2], sire, dam, codes, geno)
    a = tabular_a(sire, dam)
    idx = np.array(codes)
    a22 = a[np.ix_(idx, idx)]
    p = geno.mean(axis=0) / 2.0
    z = geno - 2.0 * p
    g = z @ z.T / np.sum(2.0 * p * (1.0 - p))
    alpha, beta = f32(0.95), f32(0.05)
    gamma, delta = f32(0.01), f32(0.002)
    u1, u2 = vectors()

    # Dense: tuned first, blended, gamma and delta.
    gt = tune2(g, a22)
    gb = alpha * gt + beta * a22
    gg = gb + gamma * np.eye(NGEN)
    gd = gg + delta
    stages = [("Gini", g), ("G_sugest", gt), ("G_Alpha_Beta", gb), ("G_gamma", gg), ("G_delta", gd)]
    rows = []
    for name, x in stages:
        rows += [(name + "_sum", [x.sum()]), (name + "_trace", [np.trace(x)]), (name + "_q1", [u1 @ x @ u1])]
    rows += [("final_gu1", gd @ u1), ("final_gu2", gd @ u2), ("final_diag", np.diag(gd)),
             ("a22_diag", np.diag(a22)), ("a22_u1", a22 @ u1)]
    off = ~np.eye(NGEN, dtype=bool)
    rows.append(("gma22_stat", [((gd - a22)[off] ** 2).mean()]))
    # Without tuning: blended only.
    rows.append(("notune_gu1", (alpha * g + beta * a22) @ u1))
    write(os.path.join(out, "dense.txt"), rows)

    # APY: core animals every fifth in cross-reference order.
    core = np.array([i % 5 == 0 for i in range(NGEN)])

    # Inverse runs: the dense G-inverse of the final G with the tuning
    # coefficients in its header, A22's inverse, and the APY inverse blocks
    # of G tuned first and blended.
    ta, tb = tune2_ab(g, a22)
    gi = np.linalg.inv(gd)
    a22i = np.linalg.inv(a22)
    pp, py, yy = apy_inverse_blocks(alpha * gt + beta * a22, core)
    rows = [("tuned_ab", [ta, tb]), ("gi_u1", gi @ u1), ("gi_u2", gi @ u2), ("gi_diag", np.diag(gi)),
            ("a22i_u1", a22i @ u1), ("a22i_diag", np.diag(a22i)),
            ("apyi_pp_u1", pp @ u1[core]), ("apyi_pp_diag", np.diag(pp)), ("apyi_py_u1", py @ u1[~core]),
            ("apyi_py_t_u2", py.T @ u2[core]), ("apyi_yy", yy)]
    write(os.path.join(out, "inverses.txt"), rows)
    cases = {
        "apy_tuned_first.txt": alpha * tune2(g, a22) + beta * a22,
        "apy_tuned_last.txt": tune2(alpha * g + beta * a22 + gamma * np.eye(NGEN) + delta, a22),
        "apy_no_tuning.txt": alpha * g + beta * a22,
    }
    for name, x in cases.items():
        rows = apy_summary(x, a22, core)
        # The statistics right after gamma and delta, before the tuning last.
        if name == "apy_tuned_last.txt":
            y = alpha * g + beta * a22 + gamma * np.eye(NGEN) + delta
            yy = y[np.ix_(~core, ~core)]
            rows.append(("before_tuning", [y.sum(), yy.sum() - np.trace(yy)]))
        write(os.path.join(out, name), rows)


if __name__ == "__main__":
    main()
