#!/usr/bin/python3
# References for the genomic products of iterating solvers, computed with
# numpy from the Kronecker form y0 + w·(C ⊗ M)·x at the group's equations.
# Writes iod_products.txt: blocks "name rows cols" followed by the values,
# column after column, one per line.
import numpy as np

rng = np.random.default_rng(114)
out = []


def put(name, a):
    a = np.atleast_2d(np.asarray(a, dtype=float))
    if a.shape[0] == 1 and a.ndim == 2 and name.startswith("v_"):
        a = a.T
    out.append(f"{name} {a.shape[0]} {a.shape[1]}")
    out.extend(repr(float(v)) for v in a.flatten(order="F"))


def spd(n, shift):
    m = rng.standard_normal((n, n))
    return m @ m.T / n + shift * np.eye(n)


ntr, ne, ieff, w = 2, 2, 2, 0.7
off = [0, 3, 25]  # effect e at off[e-1]
neq = ntr * (3 + 22 + 22)
ids = [7, 2, 9, 4, 1, 5]
N = 10
ngen = len(ids)


def eq(code, e, t, ntr=ntr):
    return ntr * (off[ieff + e - 1] + code - 1) + t  # from 1


C = spd(ne * ntr, 1.0)
B = spd(ngen, 2.0)
x = rng.standard_normal(neq)
y0 = rng.standard_normal(neq)
put("C", C)
put("B", B)
put("v_x", x)
put("v_y0", y0)


def group_product(M, xv, ycodes, xcodes):
    y = y0.copy()
    for ey in range(ne):
        for ty in range(1, ntr + 1):
            for ex in range(ne):
                for tx in range(1, ntr + 1):
                    c = C[ex * ntr + tx - 1, ey * ntr + ty - 1]
                    xb = np.array([xv[eq(k, ex, tx) - 1] for k in xcodes])
                    p = w * c * (M @ xb)
                    for k, code in enumerate(ycodes):
                        y[eq(code, ey, ty) - 1] += p[k]
    return y


put("v_multiply", group_product(B, x, ids, ids))
put("v_solve", group_product(np.linalg.inv(B), x, ids, ids))
xz = x.copy()
for k in ids:
    xz[eq(k, 1, 2) - 1] = 0.0
put("v_xz", xz)
put("v_solve_zero_block", group_product(np.linalg.inv(B), xz, ids, ids))


def side(letter):
    if letter == "0":
        return ids
    base = N if letter == "A" else N + ngen
    return [base + k + 1 for k in range(ngen)]


for sel in ["AA", "GG", "0A", "A0", "0G", "G0", "00"]:
    put("v_selector_" + sel, group_product(B, x, side(sel[0]), side(sel[1])))

# Extra equations: K = [0, -T; -T', S] over the genotyped animals and q extra levels.
q, l0 = 3, 19
T = rng.standard_normal((ngen, q))
S = spd(q, 1.0)
K = np.block([[np.zeros((ngen, ngen)), -T], [-T.T, S]])
put("T", T)
put("S", S)
put("v_extra", group_product(K, x, ids + [l0 + i for i in range(1, q + 1)], ids + [l0 + i for i in range(1, q + 1)]))

# Right-hand-side updates: ngen 10, damping wld 0.6.
ids10 = [3, 8, 1, 10, 5, 2, 7, 4, 9, 6]
G10 = spd(10, 0.5)
A10 = spd(10, 1.0)
put("G10", G10)
put("A10", A10)
wld = 0.6
rhs0 = rng.standard_normal(neq)
put("v_rhs0", rhs0)
# One trait, one effect: the first stored file of a run.
x1 = rng.standard_normal(neq)
put("v_x1", x1)
pos = [eq(c, 0, 1, ntr=1) - 1 for c in ids10]
xg = x1[pos]
rec1 = wld * np.linalg.solve(A10, xg)
rec2 = wld * np.linalg.solve(G10, xg)
put("v_rec1", rec1)
put("v_rec2", rec2)
rhs = rhs0.copy()
rhs[pos] += (rec1 - rec2) * C[0, 0]
put("v_rhs1", rhs)
# Two traits, three rounds, the products damped per combination.
aold = np.zeros(20)
gold = np.zeros(20)
for r in range(3):
    xr = rng.standard_normal(neq)
    put(f"v_round{r}", xr)
    rhs = rhs0.copy()
    for t in (1, 2):
        p = [eq(c, 0, t) - 1 for c in ids10]
        xg = xr[p]
        blk = slice((t - 1) * 10, t * 10)
        gnew = wld * np.linalg.solve(G10, xg) + (1 - wld) * gold[blk]
        anew = wld * np.linalg.solve(A10, xg) + (1 - wld) * aold[blk]
        aold[blk] = anew
        gold[blk] = gnew
        rhs[p] += (anew - gnew) * C[t - 1, t - 1]
    put(f"v_rhs_round{r}", rhs)
put("v_aold3", aold)
put("v_gold3", gold)

with open("iod_products.txt", "w") as f:
    f.write("\n".join(out) + "\n")

# The A22-inverse of a tabular pedigree relationship matrix: 300 animals,
# parents before progeny, 60 genotyped animals in a shuffled order.
out = []
n = 300
ped = np.zeros((n, 2), dtype=int)
for a in range(1, n + 1):
    if a > 30:
        s = int(rng.integers(0, a))  # 0: unknown
        d = int(rng.integers(0, a))
        if rng.random() < 0.1:
            s = 0
        ped[a - 1] = (s, d if d != s else 0)
A = np.zeros((n + 1, n + 1))  # code 0: unknown parent, zero row
for a in range(1, n + 1):
    s, d = ped[a - 1]
    for b in range(1, a):
        A[a, b] = A[b, a] = 0.5 * (A[b, s] + A[b, d])
    A[a, a] = 1.0 + 0.5 * A[s, d]
gen = rng.choice(np.arange(1, n + 1), 60, replace=False)
put("pedigree", ped)
put("v_F", np.concatenate(([0.0], np.diag(A)[1:] - 1.0)))
put("v_gen60", gen.astype(float))
put("A22i60", np.linalg.inv(A[np.ix_(gen, gen)]))

with open("a22i_pedigree.txt", "w") as f:
    f.write("\n".join(out) + "\n")
