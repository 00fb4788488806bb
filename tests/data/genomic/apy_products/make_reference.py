# Reference products of the APY block matrix, computed with numpy from the
# dense matrix the blocks define. Run with /usr/bin/python3 (numpy) in this
# folder; writes reference.txt: for each array its name, rows, columns, then
# the values row by row.
import numpy as np

rng = np.random.default_rng(20261216)
is_proven = np.array([0, 1, 0, 1, 0, 0, 1])
n_gen = len(is_proven)
n_core = int(is_proven.sum())
n_young = n_gen - n_core
core = [i for i in range(n_gen) if is_proven[i]]
young = [i for i in range(n_gen) if not is_proven[i]]
iperm = np.array(core + young)          # core-first position -> genotype index (0-based)
perm = np.empty(n_gen, dtype=int)
perm[iperm] = np.arange(n_gen)

gpp_lower = np.tril(rng.uniform(-1, 1, (n_core, n_core)))
gpp_sym = gpp_lower + np.tril(gpp_lower, -1).T
gpy = rng.uniform(-1, 1, (n_core, n_young))
gyy = rng.uniform(0.5, 2, n_young)
b = np.zeros((n_gen, n_gen))            # core-first
b[:n_core, :n_core] = gpp_sym
b[:n_core, n_core:] = gpy
b[n_core:, :n_core] = gpy.T
b[n_core:, n_core:] = np.diag(gyy)
bg = b[np.ix_(perm, perm)]              # genotype order: bg[i, j] = b[perm[i], perm[j]]

x = rng.uniform(-2, 2, (n_gen, 2))
y0 = rng.uniform(-2, 2, (n_gen, 2))
alpha, beta = 0.75, -1.25

out = {
    "flags": is_proven.reshape(1, -1).astype(float),
    "gpp_lower": gpp_lower,
    "gpy": gpy,
    "gyy": gyy.reshape(1, -1),
    "x": x,
    "y0": y0,
    "bg": bg,
    "genotype_beta": alpha * bg @ x + beta * y0,
    "genotype_beta0": alpha * bg @ x,
    "corefirst_beta": alpha * b @ x + beta * y0,
    "corefirst_beta0": alpha * b @ x,
}
with open("reference.txt", "w") as f:
    f.write("alpha %r beta %r\n" % (alpha, beta))
    for name, a in out.items():
        a = np.atleast_2d(a)
        f.write("%s %d %d\n" % (name, a.shape[0], a.shape[1]))
        for row in a:
            f.write(" ".join(repr(float(v)) for v in row) + "\n")
