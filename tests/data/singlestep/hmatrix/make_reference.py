# Reference factors, products and solves of the H-matrix routines, computed
# with numpy. G is rebuilt exactly in the test: G = (Z Z' + 16 I) / 64 with
# Z (40 x 64) in {-1, 0, 1} drawn by splitmix64 from seed 122, so every element
# is a dyadic number both sides hold exactly; the 10 core animals are the
# first 10 of a Fisher-Yates shuffle by the same generator, and the right-hand
# sides X (40 x 3) are ((r >> 33) % 17 - 8) / 4 from it, column by column.
# Run with /usr/bin/python3 in this folder; writes reference.txt: sections of
# "name count" and one value a line (matrices column by column; "lower"
# sections hold the diagonal and lower triangle, column by column).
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


n, nsnp, ncore, ncol = 40, 64, 10, 3
rng = SplitMix(122)
Z = np.zeros((n, nsnp))
for i in range(n):
    for k in range(nsnp):
        Z[i, k] = float((rng.next() >> 33) % 3) - 1.0
G = (Z @ Z.T + 16.0 * np.eye(n)) / 64.0
order = list(range(n))
for i in range(n - 1, 0, -1):
    j = rng.next() % (i + 1)
    order[i], order[j] = order[j], order[i]
is_core = np.zeros(n, dtype=bool)
is_core[order[:ncore]] = True
X = np.zeros((n, ncol))
for c in range(ncol):
    for i in range(n):
        X[i, c] = (float((rng.next() >> 33) % 17) - 8.0) / 4.0

core = [i for i in range(n) if is_core[i]]
young = [i for i in range(n) if not is_core[i]]
apy = core + young          # APY position -> input position
ncf = young + core          # non-core-first position -> input position

gpp = G[np.ix_(core, core)]
gpy = G[np.ix_(core, young)]
P = np.linalg.solve(gpp, gpy)
m = np.diag(G)[young] - np.sum(gpy * P, axis=0)
Gapy = np.block([[gpp, gpy], [gpy.T, gpy.T @ P + np.diag(m)]])   # APY order
L = np.linalg.cholesky(Gapy)
Gapy_ncf = Gapy[np.ix_(list(range(ncore, n)) + list(range(ncore)), list(range(ncore, n)) + list(range(ncore)))]
Gi_ncf = np.linalg.inv(Gapy_ncf)
R = np.linalg.cholesky(Gi_ncf)

Xapy = X[apy, :]
Xncf = X[ncf, :]
out = {}


def lower(a):
    return [a[i, j] for j in range(a.shape[1]) for i in range(j, a.shape[0])]


def cols(a):
    return [a[i, j] for j in range(a.shape[1]) for i in range(a.shape[0])]


out["core_positions"] = [float(i + 1) for i in core]
out["Gapy_lower"] = lower(Gapy)
out["Gi_ncf_lower"] = lower(Gi_ncf)
out["L_X"] = cols(L @ Xapy)
out["Lt_X"] = cols(L.T @ Xapy)
out["Gapy_X"] = cols(Gapy @ Xapy)
out["Rinv_X"] = cols(np.linalg.solve(R, Xncf))
out["Rtinv_X"] = cols(np.linalg.solve(R.T, Xncf))
out["Gapy_ncf_X"] = cols(Gapy_ncf @ Xncf)
# Input-order forms: the APY product and the transposed solve taken back to input rows.
LX_in = np.zeros_like(X)
LX_in[apy, :] = L @ Xapy
out["L_X_input"] = cols(LX_in)
RtX_in = np.zeros_like(X)
RtX_in[ncf, :] = np.linalg.solve(R.T, Xncf)
out["Rtinv_X_input"] = cols(RtX_in)
Ld = np.linalg.cholesky(G)
out["dense_L_lower"] = lower(Ld)
out["dense_L_X"] = cols(Ld @ X)
out["dense_Ltinv_X"] = cols(np.linalg.solve(Ld.T, X))

with open("reference.txt", "w") as f:
    for name, vals in out.items():
        f.write(f"{name} {len(vals)}\n")
        for v in vals:
            f.write(repr(float(v)) + "\n")
