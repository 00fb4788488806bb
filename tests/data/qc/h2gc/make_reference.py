#!/usr/bin/python3
"""Reference values of the gene-content test, computed densely with numpy.

The model of every marker is y = 1 mu + Z a + e with a ~ N(0, A sa2) over the
pedigree animals of the records and all their ancestors, e ~ N(0, I se2), and
h2 = sa2 / (sa2 + se2) fixed. A is built by the tabular method; the REML
log-likelihood comes straight from V = Z A Z' sa2 + I se2 with se2 at its
REML estimate for the fixed ratio, so nothing here uses mixed-model equations
or the relationship inverse rules.

Writes, in this folder:
  pedigree.txt   animal sire dam (codes; 0 unknown, codes above the pedigree
                 size are groups, taken as unknown parents)
  animals.txt    per genotyped animal: pedigree code (0 not in the pedigree)
                 and removed flag
  genotypes.txt  one line per genotyped animal, one code per marker (5 missing)
  markers.txt    per marker: removed flag
  cmatrix.txt    for lambda = 0.5: upper triangle of the coefficient matrix as
                 "code_i code_j value" with code 0 for the mean equation
  reference.txt  per h2: "h2 <h2> logdetC <value> q <q> records <n>", then per
                 marker "j mu ve va logL" (zeros for removed markers)
Run: /usr/bin/python3 make_reference.py
"""
import os
import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))
rng = np.random.default_rng(20261214)

# Pedigree: 30 animals; some offspring carry smaller codes than their parents,
# animal 12 comes from selfing, 31 and 32 are group codes (unknown parents).
ped = {
    1: (0, 0), 2: (0, 0), 3: (0, 31), 4: (0, 0), 5: (32, 0),
    6: (1, 2), 7: (1, 2), 8: (3, 4), 9: (5, 4), 10: (6, 8),
    11: (7, 9), 12: (10, 10), 13: (7, 8), 14: (11, 13), 15: (10, 11),
    16: (12, 14), 17: (15, 13), 18: (14, 9), 19: (16, 17), 20: (18, 15),
    21: (19, 20), 22: (19, 17), 23: (21, 22), 24: (3, 0), 25: (0, 0),
    26: (28, 27), 27: (1, 4), 28: (2, 5), 29: (0, 0), 30: (25, 29),
}
NPED = 30
# Genotyped animals: pedigree code, removed flag. Code 0 is an animal missing
# from the pedigree; animal 14 is removed but stays in the sub-pedigree as an
# ancestor; 29 is removed and no ancestor of a record.
animals = [(10, 0), (11, 0), (12, 0), (13, 0), (14, 1), (15, 0), (16, 0),
           (17, 0), (18, 0), (19, 0), (20, 0), (21, 0), (22, 0), (23, 0),
           (26, 0), (0, 0), (6, 0), (8, 0), (29, 1), (24, 0)]
N = len(animals)
M = 9


def parent(code):
    return code if 1 <= code <= NPED else 0


def ancestors_closure(codes):
    seen = set()
    stack = list(codes)
    while stack:
        c = stack.pop()
        if c in seen:
            continue
        seen.add(c)
        for p in ped[c]:
            if parent(p):
                stack.append(parent(p))
    return seen


def parents_first(codes):
    order, done = [], set()
    pending = sorted(codes)
    while pending:
        rest = []
        for c in pending:
            if all(parent(p) == 0 or parent(p) in done for p in ped[c]):
                order.append(c)
                done.add(c)
            else:
                rest.append(c)
        pending = rest
    return order


def tabular_a(order):
    idx = {c: i for i, c in enumerate(order)}
    q = len(order)
    A = np.zeros((q, q))
    for i, c in enumerate(order):
        s, d = parent(ped[c][0]), parent(ped[c][1])
        for j in range(i):
            v = 0.0
            if s:
                v += 0.5 * A[j, idx[s]]
            if d:
                v += 0.5 * A[j, idx[d]]
            A[i, j] = A[j, i] = v
        A[i, i] = 1.0 + (0.5 * A[idx[s], idx[d]] if s and d else 0.0)
    return A


# Genotypes: gene dropping through the whole pedigree (two alleles per
# animal) for the heritable markers, independent draws for the others.
def drop_genes(freq):
    alleles = {}
    for c in parents_first(range(1, NPED + 1)):
        pair = []
        for p in ped[c]:
            p = parent(p)
            pair.append(alleles[p][rng.integers(2)] if p else int(rng.random() < freq))
        alleles[c] = pair
    return alleles


G = np.full((N, M), 5, dtype=int)
for j in range(M):
    if j in (0, 1, 2, 3):  # inherited
        al = drop_genes(0.3 + 0.1 * j)
        for i, (c, _) in enumerate(animals):
            G[i, j] = sum(al[c]) if c else rng.integers(3)
    elif j in (4, 5):  # no inheritance
        G[:, j] = rng.integers(0, 3, N)
    elif j == 6:  # every record missing; the animal outside the pedigree is called
        G[:, j] = 5
        G[15, j] = 2
    elif j == 7:  # no variation among the records
        G[:, j] = 1
    elif j == 8:  # removed marker
        G[:, j] = rng.integers(0, 3, N)
for i, j in [(0, 0), (3, 0), (7, 1), (2, 4), (10, 5), (4, 2)]:
    G[i, j] = 5
marker_removed = [0] * M
marker_removed[8] = 1

records = [i for i, (c, r) in enumerate(animals) if c and not r]
list_codes = [animals[i][0] for i in records]
sub = parents_first(ancestors_closure(list_codes))
A = tabular_a(sub)
q = len(sub)
idx = {c: i for i, c in enumerate(sub)}
Z = np.zeros((len(records), q))
for r, i in enumerate(records):
    Z[r, idx[animals[i][0]]] = 1.0
nr = len(records)
X = np.ones((nr, 1))
logdetA = np.linalg.slogdet(A)[1]


def marker_records(j):
    called = [G[i, j] for i in range(N) if not animals[i][1] and G[i, j] != 5]
    mean = float(np.mean(called)) if called else 0.0
    return np.array([float(G[i, j]) if G[i, j] != 5 else mean for i in records])


def evaluate(h2):
    lam = (1.0 - h2) / h2
    H = Z @ A @ Z.T / lam + np.eye(nr)
    Hi = np.linalg.inv(H)
    XHX = X.T @ Hi @ X
    logdetC = (np.linalg.slogdet(H)[1] + np.linalg.slogdet(XHX)[1] - logdetA + q * np.log(lam))
    P = Hi - Hi @ X @ np.linalg.inv(XHX) @ X.T @ Hi
    rows = []
    for j in range(M):
        if marker_removed[j]:
            rows.append((j + 1, 0.0, 0.0, 0.0, 0.0))
            continue
        y = marker_records(j)
        mu = float(np.linalg.solve(XHX, X.T @ Hi @ y)[0])
        if np.ptp(y) == 0.0:
            rows.append((j + 1, mu, 0.0, 0.0, 0.0))
            continue
        se2 = float(y @ P @ y) / (nr - 1)
        sa2 = se2 / lam
        V = se2 * H
        m2l = (np.linalg.slogdet(V)[1] + np.linalg.slogdet(X.T @ np.linalg.inv(V) @ X)[1]
               + float(y @ P @ y) / se2)
        rows.append((j + 1, mu, se2, sa2, -0.5 * (m2l - logdetA)))
    return logdetC, rows


def coefficient_matrix(lam):
    Ai = np.linalg.inv(A)
    C = np.zeros((q + 1, q + 1))
    C[0, 0] = nr
    for r in range(nr):
        k = idx[animals[records[r]][0]] + 1
        C[0, k] += 1
        C[k, 0] += 1
        C[k, k] += 1
    C[1:, 1:] += lam * Ai
    codes = [0] + sub
    out = []
    for a in range(q + 1):
        for b in range(a, q + 1):
            if abs(C[a, b]) > 1e-12:
                out.append("%d %d %.17g" % (codes[a], codes[b], C[a, b]))
    return out


with open(os.path.join(HERE, "pedigree.txt"), "w") as f:
    for c in range(1, NPED + 1):
        f.write("%d %d %d\n" % (c, ped[c][0], ped[c][1]))
with open(os.path.join(HERE, "animals.txt"), "w") as f:
    for c, r in animals:
        f.write("%d %d\n" % (c, r))
with open(os.path.join(HERE, "genotypes.txt"), "w") as f:
    for i in range(N):
        f.write(" ".join(str(v) for v in G[i]) + "\n")
with open(os.path.join(HERE, "markers.txt"), "w") as f:
    for r in marker_removed:
        f.write("%d\n" % r)
with open(os.path.join(HERE, "cmatrix.txt"), "w") as f:
    f.write("\n".join(coefficient_matrix(0.5)) + "\n")
with open(os.path.join(HERE, "reference.txt"), "w") as f:
    for h2 in (0.98, 0.97, 0.5):
        logdetC, rows = evaluate(h2)
        f.write("h2 %.17g logdetC %.17g q %d records %d\n" % (h2, logdetC, q, nr))
        for row in rows:
            f.write("%d %.17g %.17g %.17g %.17g\n" % row)
