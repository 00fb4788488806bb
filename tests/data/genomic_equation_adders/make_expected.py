import numpy as np
gen = [4, 2, 5]
ntr = 2
off = {2: 2, 3: 9}
C = np.array([[4.0, 1.0, 0.5, 0.2],[1.0, 3.0, 0.3, 0.4],[0.5, 0.3, 2.0, 0.6],[0.2, 0.4, 0.6, 5.0]])
present = np.array([1, 1, 1, 0], dtype=float)  # (e0,t1),(e0,t2),(e1,t1),(e1,t2)
Cm = C * np.outer(present, present)
B = np.array([[1.5, -0.25, 0.75],[-0.25, 2.0, 0.125],[0.75, 0.125, 1.25]])
w = 0.7
T = np.array([[0.3, -0.2],[0.1, 0.4],[-0.5, 0.6]])
S = np.array([[2.0, 0.5],[0.5, 3.0]])
wx = 1.1
N = 32
def eq(e, level, t):  # e 0/1 in group, t 1/2
    return ntr * (off[2 + e] + level - 1) + t - 1  # 0-based
et = [(0, 1), (0, 2), (1, 1), (1, 2)]
# genomic block: kron(Cm, B), index (et)*3 + C
K = np.kron(Cm, w * B)
idx = [eq(e, gen[c], t) for (e, t) in et for c in range(3)]
G1 = np.zeros((N, N)); np.add.at(G1, (np.array(idx)[:, None], np.array(idx)[None, :]), K)
# extra: animal rows x extra columns, kron(Cm, -wx*T), plus transpose; extras kron(Cm, wx*S)
L0 = 5
aidx = [eq(e, gen[a], t) for (e, t) in et for a in range(3)]
xidx = [eq(e, L0 + v, t) for (e, t) in et for v in range(1, 3)]
G2 = np.zeros((N, N))
KT = np.kron(Cm, -wx * T)
np.add.at(G2, (np.array(aidx)[:, None], np.array(xidx)[None, :]), KT)
np.add.at(G2, (np.array(xidx)[:, None], np.array(aidx)[None, :]), KT.T)
np.add.at(G2, (np.array(xidx)[:, None], np.array(xidx)[None, :]), np.kron(Cm, wx * S))
A = np.zeros((5, 5)); np.add.at(A, (np.array(gen)[:, None] - 1, np.array(gen)[None, :] - 1), w * B)
for name, M in [("gima22i_5.txt", A), ("group_block_32.txt", G1), ("extra_blocks_32.txt", G2)]:
    with open(name, "w") as f:
        for row in M:
            f.write(" ".join(repr(float(v)) for v in row) + "\n")
# correlation and vector times matrix
Acov = np.array([[4.0, 1.2, -0.8],[1.2, 9.0, 2.1],[-0.8, 2.1, 2.5]])
R = Acov / np.sqrt(np.outer(np.diag(Acov), np.diag(Acov)))
x = np.array([0.5, -1.25, 2.0])
Bm = np.array([[1.0, 2.0, -0.5, 0.25],[0.3, -0.7, 1.1, 4.0],[2.5, 0.0, -1.5, 0.75]])
print("R", [repr(float(v)) for v in R.flatten(order="F")])
print("y", [repr(float(v)) for v in x @ Bm])
