# Makes the parentage test's genotypes and pedigree and, through plink1.9,
# the reference counts it is checked against: per-SNP Mendelian errors of the
# 300 complete trios (--mendel, .lmendel) and the IBS0 count of every
# recorded parent-progeny pair (--genome full). Run with /usr/bin/python3 in
# a scratch folder: python3 make_reference.py <this folder>
import subprocess
import sys

import numpy as np

out = sys.argv[1]
rng = np.random.default_rng(20261216)
n_sire, n_dam, n_snp = 20, 150, 200
n_prog = 2 * n_dam
n = n_sire + n_dam + n_prog
freq = rng.uniform(0.1, 0.9, n_snp)
g = np.zeros((n + 1, n_snp), dtype=int)  # by pedigree code, row 0 unused
sire = np.zeros(n + 1, dtype=int)
dam = np.zeros(n + 1, dtype=int)
for a in range(1, n_sire + n_dam + 1):
    g[a] = rng.binomial(2, freq)
true_sire = np.zeros(n + 1, dtype=int)
for j in range(n_prog):
    a = n_sire + n_dam + 1 + j
    dam[a] = n_sire + 1 + j // 2
    true_sire[a] = rng.integers(1, n_sire + 1)
    sire[a] = true_sire[a]


def gamete(x):
    return np.where(x == 1, rng.integers(0, 2, x.shape), x // 2)


for a in range(n_sire + n_dam + 1, n + 1):
    g[a] = gamete(g[true_sire[a]]) + gamete(g[dam[a]])
# Ten recorded sires are wrong.
wrong = rng.choice(np.arange(n_sire + n_dam + 1, n + 1), 10, replace=False)
for a in wrong:
    sire[a] = 1 + (true_sire[a] % n_sire)
# Five SNPs with many typing errors in the progeny, a few errors elsewhere.
bad = rng.choice(n_snp, 5, replace=False)
for j in bad:
    hit = rng.random(n + 1) < 0.4
    hit[: n_sire + n_dam + 1] = False
    g[hit, j] = rng.integers(0, 3, hit.sum())
err = rng.random(g.shape) < 0.005
g[err] = rng.integers(0, 3, err.sum())
# Missing genotypes in the progeny only: plink also counts an error of one
# homozygous parent when the other parent is missing, the trio table does not.
miss = rng.random(g.shape) < 0.01
miss[: n_sire + n_dam + 1] = False
g[miss] = 5
# Genotyped positions: the codes in reverse order.
pos = np.zeros(n + 1, dtype=int)
for a in range(1, n + 1):
    pos[a] = n + 1 - a
with open(f"{out}/genotypes.txt", "w") as f:
    for p in range(1, n + 1):
        a = n + 1 - p
        f.write("".join(str(v) for v in g[a]) + "\n")
with open(f"{out}/pedigree.txt", "w") as f:
    for a in range(1, n + 1):
        f.write(f"{a} {sire[a]} {dam[a]} {pos[a]}\n")
allele = {0: "A A", 1: "A C", 2: "C C", 5: "0 0"}
with open("t.ped", "w") as f:
    for a in range(1, n + 1):
        sex = 1 if a <= n_sire else 2
        f.write(f"F1 {a} {sire[a]} {dam[a]} {sex} -9 " + " ".join(allele[v] for v in g[a]) + "\n")
with open("t.map", "w") as f:
    for j in range(n_snp):
        f.write(f"1 s{j + 1} 0 {1000 * (j + 1)}\n")
subprocess.run(["plink1.9", "--file", "t", "--mendel", "--out", "t", "--allow-no-sex"], check=True,
               stdout=subprocess.DEVNULL)
subprocess.run(["plink1.9", "--file", "t", "--genome", "full", "--out", "t", "--allow-no-sex", "--min", "0"],
               check=True, stdout=subprocess.DEVNULL)
with open("t.lmendel") as f, open(f"{out}/plink_lmendel_n.txt", "w") as o:
    next(f)
    for line in f:
        o.write(line.split()[2] + "\n")
ibs0 = {}
with open("t.genome") as f:
    head = f.readline().split()
    i1, i2, c0 = head.index("IID1"), head.index("IID2"), head.index("IBS0")
    for line in f:
        w = line.split()
        ibs0[(int(w[i1]), int(w[i2]))] = int(w[c0])
with open(f"{out}/plink_ibs0_pairs.txt", "w") as o:
    for a in range(1, n + 1):
        for p in (sire[a], dam[a]):
            if p > 0:
                v = ibs0.get((a, p), ibs0.get((p, a)))
                o.write(f"{a} {p} {v}\n")
with open(f"{out}/true_sires.txt", "w") as o:
    for a in sorted(wrong):
        o.write(f"{a} {sire[a]} {true_sire[a]}\n")
