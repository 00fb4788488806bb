# Reference APY inverses computed with numpy. G is rebuilt exactly in the test:
# G = (Z Z' + 64 I) / 256 with Z (600 x 256) in {-1, 0, 1} drawn by splitmix64
# from seed 88, so every element is a dyadic number both sides hold exactly.
# 150 core animals are the first 150 of a Fisher-Yates shuffle by the same
# generator. Run with /usr/bin/python3 in this folder; writes reference.txt:
# a header line "n ncore", then sampled elements (the rule of each section,
# in the order the loops below give) as "name count" and one value a line.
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


n, nsnp, ncore = 600, 256, 150
rng = SplitMix(88)
Z = np.zeros((n, nsnp))
for i in range(n):
    for k in range(nsnp):
        Z[i, k] = float((rng.next() >> 33) % 3) - 1.0
G = (Z @ Z.T + 64.0 * np.eye(n)) / 256.0
order = list(range(n))
for i in range(n - 1, 0, -1):
    j = rng.next() % (i + 1)
    order[i], order[j] = order[j], order[i]
is_core = np.zeros(n, dtype=bool)
is_core[order[:ncore]] = True
core = [i for i in range(n) if is_core[i]]
young = [i for i in range(n) if not is_core[i]]

gpp0 = G[np.ix_(core, core)]
gpy0 = G[np.ix_(core, young)]
gyy0 = np.diag(G)[young]
igpp = np.linalg.inv(gpp0)
P = igpp @ gpy0
m = gyy0 - np.sum(gpy0 * P, axis=0)
gpp = igpp + (P / m) @ P.T
gpy = -P / m
gyy = 1.0 / m

# The dense APY inverse: G with its non-core block replaced by Gyp inv(Gpp) Gpy + M.
gapy = G.copy()
gapy[np.ix_(young, young)] = gpy0.T @ igpp @ gpy0 + np.diag(m)
gi = np.linalg.inv(gapy)

sections = []
sections.append(("gpp_lower", [gpp[i, j] for j in range(ncore) for i in range(j, ncore) if (i * 151 + j * 37) % 17 == 0]))
sections.append(("gpp_upper", [igpp[i, j] for j in range(ncore) for i in range(0, j) if (i + j) % 29 == 0]))
sections.append(("gpy", [gpy[i, j] for j in range(n - ncore) for i in range(ncore) if (i * 151 + j * 37) % 83 == 0]))
sections.append(("gyy", list(gyy)))
sections.append(("gi", [gi[i, j] for j in range(n) for i in range(n) if (i * 151 + j * 37) % 211 == 0]))
with open("reference.txt", "w") as f:
    f.write("%d %d\n" % (n, ncore))
    for name, vals in sections:
        f.write("%s %d\n" % (name, len(vals)))
        for v in vals:
            f.write(repr(float(v)) + "\n")
