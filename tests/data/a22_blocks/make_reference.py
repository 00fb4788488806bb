# Reference values of the A22 column tests: a pedigree with inbreeding and
# unknown parent groups, and the relationships among its genotyped animals by
# the tabular method in numpy. Run with /usr/bin/python3 (numpy 1.24).
import numpy as np

rng = np.random.default_rng(20261216)
n = 5000
ped = np.zeros((n, 2), dtype=np.int64)
for i in range(1, n + 1):
    if i <= 200:
        continue
    lo = max(1, i - 600)
    for k in range(2):
        u = rng.random()
        if u < 0.08:
            ped[i - 1, k] = 0
        elif u < 0.11:
            ped[i - 1, k] = n + 1 + rng.integers(0, 3)  # an unknown parent group
        else:
            ped[i - 1, k] = rng.integers(lo, i)

A = np.zeros((n, n))
for i in range(n):
    s, d = ped[i]
    ks = s if 1 <= s <= n else 0
    kd = d if 1 <= d <= n else 0
    row = np.zeros(i)
    if ks:
        row += 0.5 * A[ks - 1, :i]
    if kd:
        row += 0.5 * A[kd - 1, :i]
    A[i, :i] = row
    A[:i, i] = row
    A[i, i] = 1.0 + (0.5 * A[ks - 1, kd - 1] if ks and kd else 0.0)
F = np.diag(A) - 1.0

gen = rng.permutation(np.arange(1, n + 1))[:500]
A22 = A[np.ix_(gen - 1, gen - 1)]
ng = len(gen)
with open("pedigree_5000.txt", "w") as f:
    for i in range(n):
        f.write("%d %d %d %.17g\n" % (i + 1, ped[i, 0], ped[i, 1], F[i]))
with open("a22_reference.txt", "w") as f:
    f.write("genotyped %d\n" % ng)
    f.write(" ".join(str(x) for x in gen) + "\n")
    f.write("diagonal\n" + " ".join("%.17g" % x for x in np.diag(A22)) + "\n")
    f.write("colsums\n" + " ".join("%.17g" % x for x in A22.sum(axis=0)) + "\n")
    cols = [0, 1, 7, 99, 250, 499]
    f.write("columns " + " ".join(str(c + 1) for c in cols) + "\n")
    for c in cols:
        f.write(" ".join("%.17g" % x for x in A22[:, c]) + "\n")
    f.write("mean_diag %.17g\n" % np.mean(np.diag(A22)))
    f.write("mean_offdiag %.17g\n" % ((A22.sum() - np.trace(A22)) / (ng * (ng - 1))))

# Metafounders 13 and 14 related by gamma; every parent known.
pm = [(13, 14), (13, 13), (14, 14), (1, 2), (1, 3), (2, 3), (4, 5), (4, 14), (6, 7), (8, 9), (13, 10), (11, 7)]
G = np.array([[0.6, 0.25], [0.25, 0.4]])
nm = len(pm)
B = np.zeros((nm + 2, nm + 2))
B[nm:, nm:] = G
for i in range(nm):
    s, d = pm[i]
    for j in range(i):
        B[i, j] = B[j, i] = 0.5 * (B[s - 1, j] + B[d - 1, j])
    B[i, nm:] = B[nm:, i] = 0.5 * (B[s - 1, nm:] + B[d - 1, nm:])
    B[i, i] = 1.0 + 0.5 * B[s - 1, d - 1]
genm = [12, 3, 9, 5, 11]
print("mf F:", ", ".join("%.17g" % (B[i, i] - 1.0) for i in range(nm)))
print("mf A22:")
for r in B[np.ix_(np.array(genm) - 1, np.array(genm) - 1)]:
    print(", ".join("%.17g" % x for x in r))
