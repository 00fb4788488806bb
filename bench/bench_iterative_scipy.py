#!/usr/bin/env python3
"""SciPy's conjugate gradients on the systems bench_iterative wrote (its fourth
argument, default /tmp), with the same inverse-diagonal preconditioner and the
same stopping rule (r.r / b.b below 1e-20): seconds per round, for the ratio."""
import sys
import time

import numpy as np
import scipy.sparse as sp
import scipy.sparse.linalg as sla

d = sys.argv[1] if len(sys.argv) > 1 else "/tmp"


def run(name, A, b):
    diag = A.diagonal()
    M = sla.LinearOperator(A.shape, matvec=lambda v: v / diag)
    # The best of five solves, against the noise of a shared machine.
    t = float("inf")
    for _ in range(5):
        rounds = [0]
        t0 = time.perf_counter()
        sla.cg(A, b, tol=1e-10, atol=0, M=M, maxiter=1000, callback=lambda _: rounds.__setitem__(0, rounds[0] + 1))
        t = min(t, time.perf_counter() - t0)
    print(f"SciPy cg {name}: {rounds[0]} rounds, {t / max(rounds[0], 1):.6f} s per round")


b = np.fromfile(f"{d}/bench_pcg_dense_b.bin")
n = b.size
A = np.fromfile(f"{d}/bench_pcg_dense.bin").reshape(n, n, order="F")
run(f"dense order {n}", A, b)
t = np.fromfile(f"{d}/bench_pcg_hash.bin").reshape(-1, 3)
bh = np.fromfile(f"{d}/bench_pcg_hash_b.bin")
i, j, v = t[:, 0].astype(int) - 1, t[:, 1].astype(int) - 1, t[:, 2]
off = i != j
U = sp.coo_matrix((np.concatenate([v, v[off]]), (np.concatenate([i, j[off]]), np.concatenate([j, i[off]]))),
                  shape=(bh.size, bh.size)).tocsr()
run(f"CSR order {bh.size}, {U.nnz} stored", U, bh)
