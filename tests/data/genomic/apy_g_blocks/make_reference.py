#!/usr/bin/python3
"""References of the APY G block tests, computed with numpy from genotypes that
the tests draw again with the same generator (SplitMix64 words, see
draw_genotypes in tests/genomic/apy_g_blocks_test.cpp).

Run from this folder with /usr/bin/python3 (numpy 1.24)."""
import numpy as np

M = (1 << 64) - 1
GAMMA = 0x9E3779B97F4A7C15


def words(seed, first, count):
    """SplitMix64 outputs number first .. first+count-1 (1-based) of `seed`."""
    k = np.arange(first, first + count, dtype=np.uint64)
    with np.errstate(over="ignore"):
        z = np.uint64(seed) + k * np.uint64(GAMMA)
        z = (z ^ (z >> np.uint64(30))) * np.uint64(0xBF58476D1CE4E5B9)
        z = (z ^ (z >> np.uint64(27))) * np.uint64(0x94D049BB133111EB)
        z = z ^ (z >> np.uint64(31))
    return z


def draw_genotypes(seed, nanim, nmark, missing, het_every):
    """Genotypes (animals x markers), -1 for missing: word j sets marker j's
    threshold t (24 bits); word nmark + i*nmark + j + 1 is genotype (i, j):
    missing when its low 16 bits are below `missing`, else the number of its
    two 24-bit fields (bits 16-39 and 40-63) below t; every het_every-th marker
    (from the first) holds heterozygotes only."""
    t = words(seed, 1, nmark) >> np.uint64(40)
    x = words(seed, nmark + 1, nanim * nmark).reshape(nanim, nmark)
    a1 = ((x >> np.uint64(16)) & np.uint64(0xFFFFFF)) < t
    a2 = ((x >> np.uint64(40)) & np.uint64(0xFFFFFF)) < t
    g = a1.astype(np.int64) + a2.astype(np.int64)
    if het_every > 0:
        g[:, ::het_every] = 1
    g[(x & np.uint64(0xFFFF)) < np.uint64(missing)] = -1
    return g


def frequencies(g):
    called = g >= 0
    s = np.where(called, g, 0).sum(axis=0).astype(np.float64)
    c = called.sum(axis=0)
    return np.where(c > 0, s * 0.5 / np.maximum(c, 1), 0.0)


def put(f, values):
    for v in np.ravel(values):
        f.write(repr(float(v)) + "\n")


# Frequencies and denominators: 6,000 animals by 1,000 markers, 5 % missing.
g = draw_genotypes(87, 6000, 1000, 3277, 0)
p = frequencies(g)
called = g >= 0
w = (2.0 * p) * (1.0 - p)
d = np.maximum((called * w).sum(axis=1), 1e-8)
with open("freq_6000x1000.txt", "w") as f:
    f.write("%d\n" % int((~called).sum()))
    put(f, p)
with open("denom_6000x1000.txt", "w") as f:
    put(f, d)

# Blocks: 12 core and 30 non-core animals, 200 markers, 5 % missing, every
# tenth marker heterozygous only (p = 0.5).
nc, ny, nm = 12, 30, 200
g = draw_genotypes(4242, nc + ny, nm, 3277, 10)
p = frequencies(g)
called = g >= 0
sum2pq = float(((2.0 * p) * (1.0 - p)).sum())
Z = np.where(called, g - 2.0 * p, 0.0).T  # markers x animals
G = Z.T @ Z / sum2pq
with open("blocks_12x30x200.txt", "w") as f:
    put(f, [G[i, j] for j in range(nc) for i in range(j, nc)])
    put(f, [G[i, nc + j] for j in range(ny) for i in range(nc)])
    put(f, [G[nc + k, nc + k] for k in range(ny)])
    put(f, [G.sum()])
    # The unified additive relationship diagonal, denominators the called counts,
    # without and with the marker multipliers s = 1/sqrt(2pq) (1 where 2pq = 0).
    den = called.sum(axis=1).astype(np.float64)
    v = (2.0 * p) * (1.0 - p)
    s = np.where(v > 0, 1.0 / np.sqrt(np.where(v > 0, v, 1.0)), 1.0)
    gg = g.astype(np.float64)
    term = np.where(called, gg * gg - (1.0 + 2.0 * p) * gg + 2.0 * p * p, 0.0)
    put(f, 1.0 + term.sum(axis=1) / den)
    put(f, 1.0 + (term * s * s).sum(axis=1) / den)
