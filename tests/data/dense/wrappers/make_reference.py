#!/usr/bin/python3
# Reference values for the dense wrapper tests, computed with numpy. The
# matrices are rebuilt by the tests from the same SplitMix64 stream, so only the
# results are stored. Run from this folder: /usr/bin/python3 make_reference.py
import numpy as np

MASK = (1 << 64) - 1


class SplitMix:
    def __init__(self, seed):
        self.s = seed & MASK

    def next(self):
        self.s = (self.s + 0x9E3779B97F4A7C15) & MASK
        z = self.s
        z = ((z ^ (z >> 30)) * 0xBF58476D1CE4E5B9) & MASK
        z = ((z ^ (z >> 27)) * 0x94D049BB133111EB) & MASK
        return z ^ (z >> 31)

    def uniform(self):  # in [-1, 1)
        return 2.0 * ((self.next() >> 11) * 2.0 ** -53) - 1.0


def symmetric(n, seed, shift):
    # Column by column over the upper triangle; the diagonal gets `shift` added.
    g = SplitMix(seed)
    a = np.zeros((n, n))
    for j in range(n):
        for i in range(j + 1):
            v = g.uniform()
            if i == j:
                a[i, i] = shift + v
            else:
                a[i, j] = a[j, i] = v
    return a


def general(m, n, seed):
    g = SplitMix(seed)
    a = np.zeros((m, n))
    for j in range(n):
        for i in range(m):
            a[i, j] = g.uniform()
    return a


def write(name, values):
    with open(name, "w") as f:
        for v in values:
            f.write(repr(float(v)) + "\n")


for n in (1, 7, 300):
    spd = symmetric(n, 1000 + n, float(n))
    sign, logdet = np.linalg.slogdet(spd)
    assert sign > 0
    write(f"logdet_spd_{n}.txt", [logdet])
    sym = symmetric(n, 2000 + n, 0.0)
    write(f"eigenvalues_{n}.txt", np.linalg.eigvalsh(sym))
    gen = general(n + 2, n, 3000 + n)
    write(f"singular_values_{n}.txt", np.linalg.svd(gen, compute_uv=False))
