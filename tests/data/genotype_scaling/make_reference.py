# Genotype files of the single-step genotype tests: PLINK text files written
# here, turned into .bed by plink1.9 --make-bed, the equivalent text marker
# file (codes = copies of the .bim's second allele, 5 missing), plink's allele
# frequencies and, for the 400 x 3000 set, IBS0 of plink --genome --full at a
# sample of pairs. Run with /usr/bin/python3 (numpy 1.24) where plink1.9 is.
import subprocess
import numpy as np

def write_ped(prefix, G, rng):
    n, m = G.shape
    alleles = [("A", "G"), ("C", "T"), ("G", "T"), ("A", "C")]
    with open(prefix + ".map", "w") as f:
        for j in range(m):
            f.write("1 snp%d 0 %d\n" % (j + 1, 1000 * (j + 1)))
    with open(prefix + ".ped", "w") as f:
        for i in range(n):
            row = ["F%d" % (i + 1), "I%d" % (i + 1), "0", "0", "1", "-9"]
            for j in range(m):
                a, b = alleles[j % 4]
                g = G[i, j]
                row += {0: [a, a], 1: [a, b], 2: [b, b], 5: ["0", "0"]}[g]
            f.write(" ".join(row) + "\n")
    subprocess.run(["plink1.9", "--file", prefix, "--make-bed", "--allow-no-sex", "--out", prefix],
                   check=True, stdout=subprocess.DEVNULL)

def text_codes(prefix, G):
    bim = [l.split() for l in open(prefix + ".bim")]
    alleles = [("A", "G"), ("C", "T"), ("G", "T"), ("A", "C")]
    n, m = G.shape
    T = np.array(G)
    for j in range(m):
        a, b = alleles[j % 4]
        # G counts b; the code counts the .bim's second allele.
        if bim[j][5] == a:
            T[:, j] = np.where(G[:, j] == 5, 5, 2 - G[:, j])
    with open(prefix + ".txt", "w") as f:
        for i in range(n):
            f.write("%-8d %s\n" % (1000 + i, "".join(str(x) for x in T[i])))
    return T

rng = np.random.default_rng(124)
# Small set: 20 animals x 37 markers, some missing.
G = rng.choice([0, 1, 2, 5], size=(20, 37), p=[0.3, 0.4, 0.25, 0.05])
G[:, 5] = 5  # a marker missing everywhere
write_ped("small", G, rng)
T = text_codes("small", G)
subprocess.run(["plink1.9", "--bfile", "small", "--freq", "--nonfounders", "--out", "small"], check=True,
               stdout=subprocess.DEVNULL)
with open("small_short.txt", "w") as f:
    f.write("%-8d %s\n" % (1000, "".join(str(x) for x in T[0][:-1])))

# 400 animals x 3000 markers, 5 % missing.
p = rng.uniform(0.05, 0.95, size=3000)
H = rng.binomial(2, p, size=(400, 3000))
H[rng.random(H.shape) < 0.05] = 5
write_ped("ohm", H, rng)
Tb = text_codes("ohm", H)
subprocess.run(["plink1.9", "--bfile", "ohm", "--genome", "full", "--allow-no-sex", "--out", "ohm"], check=True,
               stdout=subprocess.DEVNULL)
hom0 = (Tb == 0).astype(np.int64)
hom2 = (Tb == 2).astype(np.int64)
C = hom0 @ hom2.T + hom2 @ hom0.T
with open("ohm.genome") as f, open("ohm_ibs0_sample.txt", "w") as out:
    head = f.readline().split()
    i1, i2, k = head.index("IID1"), head.index("IID2"), head.index("IBS0")
    for t, line in enumerate(f):
        w = line.split()
        a, b, ibs0 = int(w[i1][1:]), int(w[i2][1:]), int(w[k])
        assert ibs0 == C[a - 1, b - 1], (a, b, ibs0, C[a - 1, b - 1])
        if t % 97 == 0:
            out.write("%d %d %d\n" % (a, b, ibs0))
import os
for name in ["ohm.genome", "ohm.ped", "ohm.map", "ohm.txt", "ohm.log", "ohm.bim", "ohm.fam", "ohm.nosex",
             "small.ped", "small.map", "small.log", "small.fam", "small.nosex"]:
    if os.path.exists(name):
        os.remove(name)
