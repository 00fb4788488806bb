#!/usr/bin/python3
# References for the tests of the equations premultiplied by H
# (tests/singlestep/premultiplied_equations_test.cpp), computed with numpy from
# the same integer formulas the test uses. Run: /usr/bin/python3 make_reference.py > reference.txt
import numpy as np


def pedigree(n):
    """Sire and dam of animals 1..n; the first n/10 animals are founders."""
    nf = max(1, n // 10)
    sire, dam = [0] * (n + 1), [0] * (n + 1)
    for i in range(nf + 1, n + 1):
        s = 1 + (i * 37 + 11) % (i - 1)
        d = 1 + (i * 53 + 7) % (i - 1)
        sire[i], dam[i] = s, (0 if d == s else d)
    return sire, dam


def relationship(n):
    """A by the tabular rules, parents before progeny."""
    sire, dam = pedigree(n)
    A = np.zeros((n + 1, n + 1))  # row and column 0 stand for an unknown parent
    for i in range(1, n + 1):
        s, d = sire[i], dam[i]
        for j in range(1, i):
            A[i, j] = A[j, i] = 0.5 * (A[j, s] + A[j, d])
        A[i, i] = 1.0 + 0.5 * A[s, d]
    return A[1:, 1:]


def codes(n, step, mult):
    ng = n // step
    gen = [step * (1 + (k * mult) % ng) for k in range(ng)]
    others = [i for i in range(1, n + 1) if i % step != 0]
    return gen, others


def gma22(ng):
    return np.array([[(((i + 1) * (j + 1) * 7 + (i + j) * 3) % 19 - 9) / 64.0 for j in range(ng)] for i in range(ng)])


def a22i(ng):
    return np.array([[(((i + 1) * (j + 1) * 5 + (i + j) * 11) % 23 - 11) / 128.0 + (2.0 if i == j else 0.0)
                      for j in range(ng)] for i in range(ng)])


def lhs(neq):
    return np.array([[(((i + 1) * (j + 1) * 13 + (i + j) * 5) % 29 - 14) / 32.0 + (8.0 if i == j else 0.0)
                      for j in range(neq)] for i in range(neq)])


def rhs(neq):
    return np.array([((i * 7) % 13 - 6) / 8.0 for i in range(neq)])


def probes(n, k):
    return np.array([[(((i + 1) * (c + 3) * 7) % 11 - 5) / 4.0 for c in range(k)] for i in range(n)])


def h_raised(A, gen, D):
    H = A.copy()
    g = np.array(gen) - 1
    H[np.ix_(g, g)] += D
    return H


def h_conditioned(A, gen, others, D, Ai):
    n = A.shape[0]
    g, u = np.array(gen) - 1, np.array(others) - 1
    # H = A + [A12 A22i; I] D [A22i A21, I], rows in (others, genotyped) order, then back to codes.
    W = np.zeros((n, len(gen)))
    W[u, :] = A[np.ix_(u, g)] @ Ai
    W[g, :] = np.eye(len(gen))
    return A + W @ D @ W.T


def premultiply(L, R, H, t, firsts):
    L, R = L.copy(), R.copy()
    K = np.kron(H, np.eye(t))  # a level's traits are adjacent
    for f in firsts:
        b = slice(f - 1, f - 1 + K.shape[0])
        L[b, :] = K @ L[b, :]
        R[b] = K @ R[b]
    return L, R


def section(name, values):
    values = np.asarray(values).flatten(order="F")
    print(name, len(values))
    print("\n".join(repr(float(v)) for v in values))


# Small cases: 8 animals, genotyped 2, 8, 6, 4.
n, step, mult = 8, 2, 3
A = relationship(n)
gen, others = codes(n, step, mult)
D, Ai = gma22(len(gen)), a22i(len(gen))
hs = {"raised": h_raised(A, gen, D), "conditioned": h_conditioned(A, gen, others, D, Ai), "a": A}
# One trait: a fixed effect of 3 levels, then the animal and maternal effects (a group of two).
neq = 3 + 2 * n
for name, H in hs.items():
    L, R = premultiply(lhs(neq), rhs(neq), H, 1, [4, 4 + n])
    section("one_trait_%s_lhs" % name, L)
    section("one_trait_%s_rhs" % name, R)
# Two traits: a fixed effect of 3 levels, then the animal effect alone.
neq = 2 * (3 + n)
for name, H in hs.items():
    L, R = premultiply(lhs(neq), rhs(neq), H, 2, [7])
    section("two_traits_%s_lhs" % name, L)
    section("two_traits_%s_rhs" % name, R)

# 403 animals, 80 genotyped: (H - A) V for the conditioned H.
n, step, mult = 403, 5, 33
A = relationship(n)
gen, others = codes(n, step, mult)
H = h_conditioned(A, gen, others, gma22(len(gen)), a22i(len(gen)))
section("large_delta_probes", (H - A) @ probes(n, 4))
