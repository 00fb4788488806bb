#!/usr/bin/python3
# Reference values for the relationship-kernel tests: the UAR diagonal by its
# formula (numpy) and distance matrices (scipy's cdist), on genotypes that the
# tests rebuild from the same SplitMix64 stream (../wrappers/make_reference.py).
# Run from this folder: /usr/bin/python3 make_reference.py
import os

import numpy as np
from scipy.spatial.distance import cdist

here = os.path.dirname(os.path.abspath(__file__))
src = open(os.path.join(here, "..", "wrappers", "make_reference.py")).read().split("for n in (1, 7, 300):")[0]
h = {}
exec(src, h)
SplitMix, write = h["SplitMix"], h["write"]


def genotypes(n, m, seed):
    # p(k): 0.5 at every fourth marker, else in [0.05, 0.95); x in {0, 1, 2};
    # missing with probability 0.1 (centred to 0). Draws per marker: p, then per
    # animal x and the missing draw.
    g = SplitMix(seed)
    unit = lambda: (g.next() >> 11) * 2.0 ** -53
    p = np.zeros(m)
    x = np.zeros((n, m))
    miss = np.zeros((n, m), dtype=bool)
    for k in range(m):
        u = unit()
        p[k] = 0.5 if k % 4 == 0 else 0.05 + 0.9 * u
        for i in range(n):
            x[i, k] = float(int(3.0 * unit()))
            miss[i, k] = unit() < 0.1
    z = np.where(miss, 0.0, x - 2.0 * p)
    return p, x, z, miss


n, m = 9, 13
p, x, z, miss = genotypes(n, m, 8000)
d = 2.0 * p * (1.0 - p)
c = np.full(n, float(m))
term = ((x - (2.0 * p + 1.0)) * x + 2.0 * p * p) / d
with_mask = 1.0 + np.where(miss, 0.0, term).sum(axis=1) / c
without_mask = 1.0 + np.where(z == 0.0, 0.0, term).sum(axis=1) / c
write("uar_masked.txt", with_mask)
write("uar_unmasked.txt", without_mask)

n, m = 11, 17
p, x, z, miss = genotypes(n, m, 9000)
write("sqeuclidean.txt", cdist(z, z, "sqeuclidean").flatten(order="F"))
write("euclidean.txt", cdist(z, z, "euclidean").flatten(order="F"))
