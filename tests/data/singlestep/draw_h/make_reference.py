# Reference draws with covariance H for a small pedigree, computed with numpy.
# Pedigree (animal: sire dam): 1: 0 0, 2: 0 0, 3: 1 2, 4: 1 0, 5: 3 4, 6: 3 2,
# 7: 5 6, 8: 0 4; genotyped list (7, 5, 8). The sub-pedigree numbers the
# pedigree codes 1..8 as newid = (2, 1, 4, 3, 6, 5, 8, 7). The components are
# written out here (not built by the library): Ai22 upper triangle and Ai21 of
# the pedigree inverse in list order by the non-genotyped animals in
# increasing sub-pedigree code, and the factor of Ai11 in the ordering
# iperm = (5, 4, 3, 2, 1) (position in the factor of each non-genotyped
# animal), rows "pivot d_i, then u_ij, j > i" with Ai11 reordered = U' D U.
# The deviates U are ((r >> 33) % 33 - 16) / 8 of splitmix64 from seed 123,
# column by column (8 rows, 2 columns). Run with /usr/bin/python3 here;
# writes reference.txt as sections "name count" and one value a line.
import numpy as np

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


ped = {1: (0, 0), 2: (0, 0), 3: (1, 2), 4: (1, 0), 5: (3, 4), 6: (3, 2), 7: (5, 6), 8: (0, 4)}
n = 8
A = np.zeros((n + 1, n + 1))
for i in range(1, n + 1):
    s, d = ped[i]
    for j in range(1, i):
        A[i, j] = A[j, i] = 0.5 * ((A[j, s] if s else 0.0) + (A[j, d] if d else 0.0))
    A[i, i] = 1.0 + (0.5 * A[s, d] if s and d else 0.0)
A = A[1:, 1:]
F = np.diag(A) - 1.0
newid = [2, 1, 4, 3, 6, 5, 8, 7]             # pedigree code k -> sub code
sub_to_ped = [0] * n
for k in range(n):
    sub_to_ped[newid[k] - 1] = k + 1
lst = [7, 5, 8]                               # pedigree codes, list order
nong_sub = [j for j in range(1, n + 1) if sub_to_ped[j - 1] not in lst]
nong = [sub_to_ped[j - 1] for j in nong_sub]  # pedigree codes, increasing sub code
i2 = [c - 1 for c in lst]
i1 = [c - 1 for c in nong]
Ai = np.linalg.inv(A)
Ai11 = Ai[np.ix_(i1, i1)]
Ai21 = Ai[np.ix_(i2, i1)]
Ai22 = Ai[np.ix_(i2, i2)]
fperm = [5, 4, 3, 2, 1]                       # factor position of non-genotyped position i
m = len(nong)
P = np.zeros((m, m))
for i in range(m):
    P[fperm[i] - 1, i] = 1.0
M = P @ Ai11 @ P.T
C = np.linalg.cholesky(M)
R = C.T                                        # D^1/2 U
dvec = np.diag(R) ** 2
Uf = R / np.diag(R)[:, None]

G = np.array([[1.1, 0.3, 0.2], [0.3, 1.05, 0.1], [0.2, 0.1, 0.95]])
A22 = A[np.ix_(i2, i2)]
A12 = A[np.ix_(i1, i2)]

rng = SplitMix(123)
ns = 2
Z = np.zeros((n, ns))
for c in range(ns):
    for i in range(n):
        Z[i, c] = (float((rng.next() >> 33) % 33) - 16.0) / 8.0
z2 = Z[i2, :]
z1 = Z[i1, :]
e1 = np.zeros_like(z1)
for c in range(ns):
    w = np.zeros(m)
    for i in range(m):
        w[fperm[i] - 1] = z1[i, c]
    w = np.linalg.solve(R, w)
    for i in range(m):
        e1[i, c] = w[fperm[i] - 1]

# APY: list position 2 (pedigree 5) is the one core animal; G_apy in input order.
core = [1]
young = [0, 2]
gpp = G[np.ix_(core, core)]
gpy = G[np.ix_(core, young)]
mm = np.diag(G)[young] - np.sum(gpy * np.linalg.solve(gpp, gpy), axis=0)
Gapy = G.copy()
for a, ya in enumerate(young):
    for b, yb in enumerate(young):
        Gapy[ya, yb] = (gpy[:, a] @ np.linalg.solve(gpp, gpy[:, b])) + (mm[a] if a == b else 0.0)
ncf = young + core
Rg = np.linalg.cholesky(np.linalg.inv(Gapy[np.ix_(ncf, ncf)]))


def result(u2):
    u1 = A12 @ np.linalg.solve(A22, u2) + e1
    out = np.zeros((n, ns))
    out[i2, :] = u2
    out[i1, :] = u1
    return out


res = {}
res["U"] = Z
res["with_chol_G"] = result(np.linalg.cholesky(G) @ z2)
res["with_chol_Gi"] = result(np.linalg.solve(np.linalg.cholesky(np.linalg.inv(G)).T, z2))
u2a = np.zeros_like(z2)
u2a[ncf, :] = np.linalg.solve(Rg.T, z2[ncf, :])
res["with_apy"] = result(u2a)
H = A.copy()
Q = np.linalg.solve(A22, A[i2, :])            # inv(A22) A21 over all animals (columns)
H += Q.T @ (G - A22) @ Q
res["H"] = H


def ija(rows):
    ia, ja, a = [1], [], []
    for r in rows:
        for (c, v) in r:
            ja.append(c)
            a.append(v)
        ia.append(len(ja) + 1)
    return ia, ja, a


out = {}
out["G"] = [G[i, j] for j in range(3) for i in range(3)]
Gi = np.linalg.inv(G)
out["Gi"] = [Gi[i, j] for j in range(3) for i in range(3)]
out["A22"] = [A22[i, j] for j in range(3) for i in range(3)]
out["F"] = list(F)
ai22 = ija([[(j + 1, Ai22[i, j]) for j in range(i, 3) if j == i or abs(Ai22[i, j]) > 1e-12] for i in range(3)])
ai21 = ija([[(j + 1, Ai21[i, j]) for j in range(m) if abs(Ai21[i, j]) > 1e-12] for i in range(3)])
ai11f = ija([[(i + 1, dvec[i])] + [(j + 1, Uf[i, j]) for j in range(i + 1, m) if abs(Uf[i, j]) > 1e-12]
             for i in range(m)])
for name, (ia, ja, a) in (("Ai22", ai22), ("Ai21", ai21), ("Ai11f", ai11f)):
    out[name + "_ia"] = ia
    out[name + "_ja"] = ja
    out[name + "_a"] = a
for k, v in res.items():
    out[k] = [v[i, j] for j in range(v.shape[1]) for i in range(v.shape[0])]
with open("reference.txt", "w") as f:
    for name, vals in out.items():
        f.write(f"{name} {len(vals)}\n")
        for v in vals:
            f.write(repr(float(v)) + "\n")
print("F", F)
print("nong", nong, "dvec", dvec)
