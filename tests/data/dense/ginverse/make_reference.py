#!/usr/bin/python3
# Reference values for the generalized-inverse and LU/LDL' tests, computed with
# numpy on matrices that the tests rebuild from the same SplitMix64 stream (see
# ../wrappers/make_reference.py). Run from this folder: /usr/bin/python3 make_reference.py
import importlib.util
import os

import numpy as np

spec = importlib.util.spec_from_file_location(
    "wrappers", os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "wrappers", "make_reference.py"))


def load_helpers():
    # Only the generator and matrix builders of the sibling script are needed;
    # run it in a namespace without its writing loop.
    src = open(spec.origin).read().split("for n in (1, 7, 300):")[0]
    ns = {}
    exec(src, ns)
    return ns


h = load_helpers()
symmetric, general, write = h["symmetric"], h["general"], h["write"]

# Rank of Z Z' for Z of 60 x 40.
z = general(60, 40, 5000)
write("rank_zzt_60_40.txt", [np.linalg.matrix_rank(z @ z.T)])

# Indefinite symmetric matrices: sign and log|det|.
for n in (1, 2, 7, 60):
    a = symmetric(n, 6000 + n, 0.0)
    sign, logdet = np.linalg.slogdet(a)
    write(f"slogdet_sym_{n}.txt", [sign, logdet])

# Solves and inverses of order 7: general (LU) and symmetric indefinite (LDL').
g = general(7, 7, 7007)
s = symmetric(7, 6007, 0.0)
b = np.array([1.0, -2.0, 3.0, 0.5, 0.0, -1.5, 2.0])
write("lu_solve_7.txt", np.linalg.solve(g, b))
write("lu_inverse_7.txt", np.linalg.inv(g).flatten(order="F"))
write("ldlt_solve_7.txt", np.linalg.solve(s, b))
write("ldlt_inverse_7.txt", np.linalg.inv(s).flatten(order="F"))
