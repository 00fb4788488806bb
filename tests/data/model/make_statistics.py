#!/usr/bin/python3
"""Reference values for the statistics tests (run once, output committed).

The data come from SplitMix64, which the tests rebuild: value = (z >> 11) * 2**-53
scaled to [-5, 5) (exact in binary). Vector statistics from Python's statistics
module; running statistics from two-pass numpy and scipy's skew and kurtosis
(bias=True, excess kurtosis).
"""
import statistics

import numpy as np
from scipy import stats as sstats

MASK = (1 << 64) - 1


class SplitMix:
    def __init__(self, seed):
        self.s = seed

    def next(self):
        self.s = (self.s + 0x9E3779B97F4A7C15) & MASK
        z = self.s
        z = ((z ^ (z >> 30)) * 0xBF58476D1CE4E5B9) & MASK
        z = ((z ^ (z >> 27)) * 0x94D049BB133111EB) & MASK
        return z ^ (z >> 31)

    def value(self):
        return (self.next() >> 11) * 2.0 ** -53 * 10.0 - 5.0


def vectors(out):
    rng = SplitMix(42)
    for n in (2, 7, 50, 101, 1000):
        x = [rng.value() for _ in range(n)]
        y = [rng.value() for _ in range(n)]
        desc = sorted(x, reverse=True)
        row = [n, statistics.mean(x), statistics.variance(x), statistics.covariance(x, y),
               statistics.correlation(x, y), statistics.median(x), min(x), max(x)]
        p05 = desc[int(n * 0.05) - 1] if n >= 100 else 0.0
        row.append(p05)
        out.write(" ".join(repr(v) for v in row) + "\n")


def running(out):
    rng = SplitMix(7)
    data = np.array([[rng.value() for _ in range(5)] for _ in range(10000)])
    data[:, 2] = data[:, 2] ** 3  # a skewed variable
    rows = [data.mean(axis=0), data.var(axis=0, ddof=1), sstats.skew(data, bias=True),
            sstats.kurtosis(data, bias=True), data.min(axis=0), data.max(axis=0)]
    for r in rows:
        out.write(" ".join(repr(float(v)) for v in r) + "\n")
    cov = np.cov(data, rowvar=False, ddof=1)
    out.write(" ".join(repr(float(v)) for v in cov.flatten(order="F")) + "\n")


with open("statistics_vectors.txt", "w") as f:
    vectors(f)
with open("running_stats.txt", "w") as f:
    running(f)
