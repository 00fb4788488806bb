#!/usr/bin/python3
"""Writes the 3,000-animal reference pedigree of the genomic pedigree tests (ten
generations of 300, overlapping, with full-sib and repeated matings, a few
unknown parents and unknown-parent-group codes) in the renumbered layout with
original identifiers in the tenth field, and, from the dense tabular
relationship matrix formed by numpy: the inbreeding diag(A) - 1 and A X for
three vectors x_c(k) = ((k * (7 + 4c)) % 97) / 97 - 0.5, c = 0, 1, 2.
Run with a python that has numpy: /usr/bin/python3 tools/make_genomic_pedigree_reference.py"""
import numpy as np

N_GEN, PER_GEN = 10, 300
n = N_GEN * PER_GEN
rng = np.random.default_rng(81)
ped = []  # (sire, dam) per animal, codes 1..n, groups above n
for g in range(N_GEN):
    first = g * PER_GEN + 1
    matings = []
    for k in range(PER_GEN):
        code = first + k
        if g == 0:
            # Founders; some carry unknown-parent-group codes.
            s = n + 1 + (k % 2) if k < 20 else 0
            d = n + 3 if k < 10 else 0
            ped.append((s, d))
            continue
        lo = max(1, first - 2 * PER_GEN)
        u = rng.random()
        if matings and u < 0.3:
            s, d = matings[int(rng.integers(0, len(matings)))]  # repeated mating: full sibs
        elif u < 0.4 and g >= 2:
            # Full-sib mating: two progeny of one earlier mating.
            fam = {}
            for a in range(lo, first):
                fam.setdefault(ped[a - 1], []).append(a)
            groups = [v for key, v in fam.items() if len(v) >= 2 and key[0] <= n and key[1] <= n and key[0] and key[1]]
            pick = groups[int(rng.integers(0, len(groups)))]
            s, d = pick[0], pick[1]
        else:
            s = int(rng.integers(lo, first))
            d = int(rng.integers(lo, first))
            if u > 0.95:
                s = 0
            elif u > 0.92:
                d = 0
        matings.append((s, d))
        ped.append((s, d))

A = np.zeros((n, n))
def known(p):
    return 1 <= p <= n
for i in range(1, n + 1):
    s, d = ped[i - 1]
    A[i - 1, i - 1] = 1.0 + (0.5 * A[s - 1, d - 1] if known(s) and known(d) else 0.0)
    row = np.zeros(i - 1)
    if known(s):
        row += A[s - 1, : i - 1]
    if known(d):
        row += A[d - 1, : i - 1]
    A[i - 1, : i - 1] = 0.5 * row
    A[: i - 1, i - 1] = 0.5 * row

k = np.arange(1, n + 1)
X = np.stack([((k * (7 + 4 * c)) % 97) / 97.0 - 0.5 for c in range(3)], axis=1)
Y = A @ X
F = np.diag(A) - 1.0

sire_n = np.zeros(n + 1, dtype=int)
dam_n = np.zeros(n + 1, dtype=int)
for s, d in ped:
    if known(s):
        sire_n[s] += 1
    if known(d):
        dam_n[d] += 1
out = "tests/data/genomic/pedigree/"
with open(out + "ped3000.txt", "w") as f:
    for i, (s, d) in enumerate(ped, start=1):
        year = 1990 + (i - 1) // PER_GEN
        f.write(f"{i} {s} {d} 0 {year} 0 0 {sire_n[i]} {dam_n[i]} ID{i:06d}\n")
with open(out + "ped3000_inbreeding.txt", "w") as f:
    for i in range(n):
        f.write(f"{i + 1} {F[i]!r}\n")
with open(out + "ped3000_ax.txt", "w") as f:
    for i in range(n):
        f.write(" ".join(repr(float(v)) for v in Y[i]) + "\n")
print("animals", n, "max F", F.max(), "inbred", int((F > 0).sum()))
