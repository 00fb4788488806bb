#!/usr/bin/python3
"""References of the APY-road tests (tests/genomic/grm_apy_test.cpp), computed
with numpy: the genotypes are drawn again with the SplitMix64 generator of
draw_genotypes in tests/genomic/apy_g_blocks_test.cpp, with one marker made
monomorphic (all 0), one fixed (all 2) and one animal without calls; and a
small set of APY blocks with P = inv(Gpp) Gpy.

Run from this folder with /usr/bin/python3 (numpy 1.24)."""
import numpy as np

M = (1 << 64) - 1
GAMMA = 0x9E3779B97F4A7C15
SEED, NANIM, NMARK, MISSING = 2026, 40, 150, 1311


def words(seed, first, count):
    k = np.arange(first, first + count, dtype=np.uint64)
    with np.errstate(over="ignore"):
        z = np.uint64(seed) + k * np.uint64(GAMMA)
        z = (z ^ (z >> np.uint64(30))) * np.uint64(0xBF58476D1CE4E5B9)
        z = (z ^ (z >> np.uint64(27))) * np.uint64(0x94D049BB133111EB)
        z = z ^ (z >> np.uint64(31))
    return z


def draw_genotypes(seed, nanim, nmark, missing):
    t = words(seed, 1, nmark) >> np.uint64(40)
    x = words(seed, nmark + 1, nanim * nmark).reshape(nanim, nmark)
    a1 = ((x >> np.uint64(16)) & np.uint64(0xFFFFFF)) < t
    a2 = ((x >> np.uint64(40)) & np.uint64(0xFFFFFF)) < t
    g = a1.astype(np.int64) + a2.astype(np.int64)
    g[(x & np.uint64(0xFFFF)) < np.uint64(missing)] = -1
    return g


def edited_genotypes():
    g = draw_genotypes(SEED, NANIM, NMARK, MISSING)
    g[:, 4] = np.where(g[:, 4] >= 0, 0, -1)
    g[:, 9] = np.where(g[:, 9] >= 0, 2, -1)
    g[7, :] = -1
    return g


def main():
    g = edited_genotypes()
    called = g >= 0
    s = np.where(called, g, 0).sum(axis=0).astype(np.float64)
    c = called.sum(axis=0)
    q = np.where(c > 0, s * 0.5 / np.maximum(c, 1), 0.0)
    with open("freqdata.count_apy", "w") as f:
        for i, v in enumerate(q):
            f.write("%10d%10.6f\n" % (i + 1, v))
    m = int((~called).sum())
    pct = np.float32(m) * np.float32(100.0) / np.float32(NANIM) / np.float32(NMARK)
    with open("missing_percent.txt", "w") as f:
        f.write("%7.3f\n" % float(pct))

    rng = np.random.default_rng(11)
    nc, ny = 3, 4
    a = rng.uniform(-1, 1, (nc, nc))
    gpp = a @ a.T + 3.0 * np.eye(nc)
    gpy = rng.uniform(-1, 1, (nc, ny))
    p = np.linalg.solve(gpp, gpy)
    gyy = np.einsum("ij,ij->j", gpy, p) + 0.5 + rng.uniform(0, 1, ny)
    with open("pmatrix_blocks.txt", "w") as f:
        for v in list(gpp.ravel(order="F")) + list(gpy.ravel(order="F")) + list(gyy):
            f.write(repr(float(v)) + "\n")
    gen_id = [101 + k for k in range(nc + ny)]
    iperm = [5, 2, 7, 1, 3, 4, 6]
    with open("Pmatrix", "w") as f:
        f.write("ii    jj  ID_ii   ID_jj   val\n")
        for i in range(nc):
            for j in range(ny):
                f.write("%12d%12d%12d%12d%20.8f\n" % (i + 1, j + 1, gen_id[iperm[i] - 1], gen_id[iperm[nc + j] - 1],
                                                     p[i, j]))


main()
