#!/usr/bin/python3
"""Writes the reference pedigrees of the A22-inverse component tests with their
log-determinants computed by numpy (dense relationship matrix, slogdet).
Run with a python that has numpy: /usr/bin/python3 tools/make_a22i_reference.py"""
import numpy as np

def simulate(rng, n, g, mf):
    ped = []
    for i in range(1, n + 1):
        row = []
        for _ in range(2):
            kind = rng.integers(0, 8)
            if i > 3 and kind >= 3:
                p = int(rng.integers(max(1, i - 25), i))
            elif g > 0 and (mf or kind < 2):
                p = n + 1 + int(rng.integers(0, g))
            else:
                p = 0
            row.append(p)
        ped.append(row)
    return ped

def tabular(ped, n, g, gamma):
    N = n + g
    A = np.zeros((N, N))
    if g and gamma is not None:
        A[n:, n:] = gamma
    def rel(p, j):
        return 0.0 if p == 0 else A[p - 1, j]
    for i in range(1, n + 1):
        s, d = ped[i - 1]
        # groups without Gamma count as unknown parents
        if gamma is None:
            s = 0 if s > n else s
            d = 0 if d > n else d
        for j in range(i - 1):
            A[i - 1, j] = A[j, i - 1] = 0.5 * (rel(s, j) + rel(d, j))
        for j in range(n, N):
            A[i - 1, j] = A[j, i - 1] = 0.5 * (rel(s, j) + rel(d, j))
        A[i - 1, i - 1] = 1.0 + (0.5 * A[s - 1, d - 1] if s and d else 0.0)
    return A

def ancestors(ped, n, lst):
    seen = set()
    stack = list(lst)
    while stack:
        a = stack.pop()
        if a < 1 or a > n or a in seen:
            continue
        seen.add(a)
        stack.extend(ped[a - 1])
    return sorted(seen)

def write(name, n, g, mf, seed, frac):
    rng = np.random.default_rng(seed)
    ped = simulate(rng, n, g, mf)
    gamma = None
    if mf:
        M = rng.uniform(-0.3, 0.6, (g, g))
        gamma = M @ M.T / g + 0.3 * np.eye(g) / g + 0.2 * np.eye(g)
    lst = [int(x) for x in rng.choice(np.arange(1, n + 1), int(frac * n), replace=False)]
    if mf:
        # the last metafounder must be a parent inside the sub-pedigree
        for i in range(1, n + 1):
            if n + g in ped[i - 1]:
                if i not in lst:
                    lst.append(i)
                break
    A = tabular(ped, n, g, gamma)
    sub = ancestors(ped, n, lst)
    idx = [a - 1 for a in sub] + ([n + k for k in range(g)] if mf else [])
    logdet_ainv = -np.linalg.slogdet(A[np.ix_(idx, idx)])[1]
    gi = [a - 1 for a in lst]
    logdet_a22 = np.linalg.slogdet(A[np.ix_(gi, gi)])[1]
    with open(name, "w") as f:
        f.write(f"{n} {g} {int(mf)} {len(lst)}\n")
        for s, d in ped:
            f.write(f"{s} {d}\n")
        f.write(" ".join(str(x) for x in lst) + "\n")
        if mf:
            for r in gamma:
                f.write(" ".join(repr(float(v)) for v in r) + "\n")
        f.write(f"{logdet_ainv!r} {logdet_a22!r}\n")

write("tests/data/genomic/a22i_groups_removed.txt", 150, 4, False, 11, 0.3)
write("tests/data/genomic/a22i_metafounders.txt", 220, 3, True, 12, 0.2)
