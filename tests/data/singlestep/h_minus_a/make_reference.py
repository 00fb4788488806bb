# Reference products of H - A, H conditioned on G - A22, computed with numpy
# from the dense matrices: H - A = [A12 A22^-1 ; I] D [A22^-1 A21 , I] with
# D = G - A22, rows and columns by animal code. The test rebuilds every input
# with the same splitmix64 generator (seed 117), in this order:
# - pedigree of 400 animals, parents before progeny: animals 1..30 are
#   founders; animal k > 30 draws s = 1 + r % (k-1), d = 1 + r % (k-1) and
#   c = r % 10 (three draws); c = 0 drops the sire, c = 1 the dam, and a dam
#   equal to the sire is dropped;
# - the genotyped animals: the first 80 codes of a Fisher-Yates shuffle of
#   1..400 (i from 399 down to 1, j = r % (i+1)), in that order;
# - D = (W W' + 8 I) / 64, W (80 x 50) in {-1, 0, 1} as (r >> 33) % 3 - 1,
#   row by row, so that G = A22 + D is positive definite;
# - then vectors of ((r >> 33) % 17 - 8) / 4, in the order of the sections.
# Run with /usr/bin/python3 in this folder; writes reference.txt: sections of
# "name count" and one value a line.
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

    def value(self):
        return (float((self.next() >> 33) % 17) - 8.0) / 4.0

    def vector(self, n):
        return np.array([self.value() for _ in range(n)])


nanim, ng, nsnp = 400, 80, 50
rng = SplitMix(117)
sire = [0] * (nanim + 1)
dam = [0] * (nanim + 1)
for k in range(31, nanim + 1):
    s = 1 + rng.next() % (k - 1)
    d = 1 + rng.next() % (k - 1)
    c = rng.next() % 10
    if c == 0:
        s = 0
    if c == 1:
        d = 0
    if d == s:
        d = 0
    sire[k], dam[k] = s, d
order = list(range(1, nanim + 1))
for i in range(nanim - 1, 0, -1):
    j = rng.next() % (i + 1)
    order[i], order[j] = order[j], order[i]
gen = order[:ng]
ungen = sorted(order[ng:])
W = np.zeros((ng, nsnp))
for i in range(ng):
    for k in range(nsnp):
        W[i, k] = float((rng.next() >> 33) % 3) - 1.0
D = (W @ W.T + 8.0 * np.eye(ng)) / 64.0

# Tabular A, by animal code (index 0 unused).
A = np.zeros((nanim + 1, nanim + 1))
for k in range(1, nanim + 1):
    s, d = sire[k], dam[k]
    for j in range(1, k):
        A[k, j] = A[j, k] = 0.5 * (A[j, s] + A[j, d])
    A[k, k] = 1.0 + 0.5 * A[s, d]
    A[0, :] = 0.0
    A[:, 0] = 0.0
A = A[1:, 1:]

g = [c - 1 for c in gen]
u = [c - 1 for c in ungen]
A22 = A[np.ix_(g, g)]
A12 = A[np.ix_(u, g)]
K = np.zeros((nanim, ng))  # [A12 A22^-1 ; I] by code
K[u, :] = A12 @ np.linalg.inv(A22)
K[g, :] = np.eye(ng)
Delta = K @ D @ K.T

out = []
# One effect, one trait: (H - A) x and H x.
x1 = rng.vector(nanim)
out.append(("hma_x1", Delta @ x1))
out.append(("h_x1", (A + Delta) @ x1))
# Effects 2 and 3 of (3, 400, 400) levels, two traits, y accumulated.
start = [0, 3, 403]
n3 = 2 * 803
x3 = rng.vector(n3)
y3 = rng.vector(n3)
for t in (1, 2):
    for m in (1, 2):
        eq = [2 * (start[t] + a - 1) + m - 1 for a in range(1, nanim + 1)]
        y3[eq] += Delta @ x3[eq]
out.append(("y3", y3))
# Dense blocks of effects 2 and 3 of (3, 400, 400) levels, one trait, replaced.
x4 = rng.vector(803)
y4 = rng.vector(803)
y4[3:403] = Delta @ x4[3:403]
y4[403:803] = Delta @ x4[403:803]
out.append(("y4", y4))

with open("reference.txt", "w") as f:
    for name, v in out:
        f.write(f"{name} {len(v)}\n")
        for e in v:
            f.write(f"{e!r}\n")
