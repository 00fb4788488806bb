# Reference group shares Q2 of listed animals, computed with numpy by solving
# (I - P) Q = B for all animals at once, where P holds 0.5 at (animal, known
# parent) and B 0.5 at (animal, group of a group parent): the shares of every
# line of descent summed without tracing any line. Run with /usr/bin/python3
# (numpy) in this folder; writes reference.txt: "n g", one "sire dam" line per
# animal (codes in a random order; n + j is group j, 0 unknown), "list m", the
# m listed codes, then the m rows of Q2.
import numpy as np

rng = np.random.default_rng(20261216)
n, g = 60, 5
code = rng.permutation(n) + 1            # birth index -> pedigree code
ped = np.zeros((n, 2), dtype=int)        # by code - 1: sire, dam
for b in range(n):
    for s in range(2):
        if b < 8 or rng.uniform() < 0.15:
            # Founders and a few later animals: a group, or now and then unknown.
            parent = 0 if rng.uniform() < 0.2 else n + int(rng.integers(1, g + 1))
        else:
            # Parents from the last 15 births: many lines of descent meet.
            parent = int(code[int(rng.integers(max(0, b - 15), b))])
        ped[code[b] - 1, s] = parent

P = np.zeros((n, n))
B = np.zeros((n, g))
for a in range(n):
    for parent in ped[a]:
        if parent > n:
            B[a, parent - n - 1] += 0.5
        elif parent >= 1:
            P[a, parent - 1] += 0.5
Q = np.linalg.solve(np.eye(n) - P, B)

listed = rng.choice(np.arange(1, n + 1), size=25, replace=False)
with open("reference.txt", "w") as f:
    f.write("%d %d\n" % (n, g))
    for a in range(n):
        f.write("%d %d\n" % (ped[a, 0], ped[a, 1]))
    f.write("list %d\n" % len(listed))
    f.write(" ".join(str(int(c)) for c in listed) + "\n")
    for c in listed:
        f.write(" ".join("%.17g" % v for v in Q[c - 1]) + "\n")
