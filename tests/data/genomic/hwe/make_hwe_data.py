# Writes the genotype tables and the plink1.9 --hardy --nonfounders removal
# lists of the heterozygosity-check test (run with numpy and plink1.9 on PATH).
import numpy as np, subprocess, sys
rng = np.random.default_rng(92)
na, ns = 200, 60
for name, miss in (("complete", 0.0), ("missing10", 0.10)):
    G = np.zeros((na, ns), dtype=int)
    for i in range(ns):
        p = rng.uniform(0.05, 0.95); q = 1 - p
        F = rng.uniform(-0.7, 0.7)
        pr = np.array([q*q + F*p*q, 2*p*q*(1-F), p*p + F*p*q]).clip(0.001)
        pr /= pr.sum()
        G[:, i] = rng.choice(3, size=na, p=pr)
    if miss > 0:
        M = rng.random((na, ns)) < miss
        G[M] = 5
    with open(name + ".txt", "w") as f:
        for k in range(na):
            f.write("".join(str(x) for x in G[k]) + "\n")
    with open(name + ".ped", "w") as f:
        for k in range(na):
            al = []
            for x in G[k]:
                al += {0: ["B", "B"], 1: ["A", "B"], 2: ["A", "A"], 5: ["0", "0"]}[int(x)]
            f.write(f"F{k+1} I{k+1} 0 0 0 -9 " + " ".join(al) + "\n")
    with open(name + ".map", "w") as f:
        for i in range(ns):
            f.write(f"1 s{i+1} 0 {i+1}\n")
    subprocess.run(["plink1.9", "--file", name, "--hardy", "--nonfounders", "--allow-no-sex", "--out", name], check=True, capture_output=True)
    removed = []
    close = []
    for line in open(name + ".hwe").read().splitlines()[1:]:
        w = line.split()
        o, e = float(w[6]), float(w[7])
        i = int(w[1][1:])
        if abs(abs(o - e) - 0.15) < 0.002: close.append(i)
        if abs(o - e) > 0.15: removed.append(i)
    # exact check by hand
    ex = []
    for i in range(ns):
        c = G[:, i][G[:, i] != 5]
        pp = c.sum() / (2 * len(c)); o = (c == 1).sum() / len(c)
        if abs(o - 2 * pp * (1 - pp)) > 0.15: ex.append(i + 1)
    print(name, len(removed), removed, "close", close, "agree", ex == removed)
    open(name + ".removed", "w").write(" ".join(map(str, removed)) + "\n")
