# Expected console output of the APY inverse kernels with their matrix dumps,
# for a problem of 2 core and 3 non-core animals whose numbers are all dyadic
# (every result exact). Timing lines are masked the way the test masks them:
# a wrapper line keeps its text up to "#threads=" and then "<timing>", an
# elapsed-time line loses its last 8 characters to "<t>". Run with
# /usr/bin/python3 in this folder; writes dense_gi.txt and blocked.txt.
import numpy as np

# Genotype order: animals 2 and 4 are core, 1, 3 and 5 non-core.
is_proven = [0, 1, 0, 1, 0]
n = len(is_proven)
core = [i for i in range(n) if is_proven[i]]
young = [i for i in range(n) if not is_proven[i]]
nc, ny = len(core), len(young)
iperm = core + young
perm = [0] * n
for k, g in enumerate(iperm):
    perm[g] = k
gpp0 = np.array([[4.0, 2.0], [2.0, 2.0]])
gpy0 = np.array([[3.0, 2.0, 0.0], [1.0, 0.0, 2.0]])
gyy0 = np.array([3.5, 3.0, 8.0])
G = np.full((n, n), 100.0)  # the strict upper triangle must not be read
for a in range(nc):
    for b in range(nc):
        G[core[a], core[b]] = gpp0[a, b]
    for c in range(ny):
        G[core[a], young[c]] = G[young[c], core[a]] = gpy0[a, c]
for c in range(ny):
    for d in range(ny):
        G[young[c], young[d]] = gyy0[c] if c == d else 9.0
for i in range(n):
    for j in range(i + 1, n):
        G[i, j] = 100.0 + i + j

out = []


def es(v):
    return "%12.4E" % v


def matrix(a, title):
    out.append(title)
    a = np.atleast_2d(a)
    for row in a:
        vals = [es(v) for v in row]
        for s in range(0, max(len(vals), 1), 100):
            out.append("".join(vals[s:s + 100]))


def record(v, title):
    matrix(np.array(v).reshape(1, -1), title)


def timing(label):
    out.append(label + "<timing>")


def elapsed(text):
    out.append(text + "<t>")


def fmt_i(w, v):
    return ("%" + str(w) + "d") % v


igpp = np.linalg.inv(gpp0)
P = igpp @ gpy0
m = gyy0 - np.sum(gpy0 * P, axis=0)
r = 1.0 / m
ps = P * np.sqrt(r)
gpp_final = np.tril(igpp + ps @ ps.T) + np.triu(igpp, 1)
gpy_final = -P * r


def whole(gpp, gpy, gyy):
    w = np.zeros((nc + ny, nc + ny))
    w[:nc, :nc] = gpp
    w[:nc, nc:] = gpy
    w[nc:, :nc] = gpy.T
    w[nc:, nc:] = np.diag(gyy)
    matrix(w, " - Whole Gi_apy")


# compute_apy_gi_from_g with print level 1: the extraction, the plain kernel,
# the scatter.
out.append(" np" + "%12d" % nc)
out.append(" ny" + "%12d" % ny)
for i in range(n):
    for j in range(i, n):
        cj, ci = is_proven[j], is_proven[i]
        if cj and ci:
            to, row, col = " -> Gpp", max(perm[j], perm[i]) + 1, min(perm[j], perm[i]) + 1
        elif cj:
            to, row, col = " -> Gpy", perm[j] + 1, perm[i] - nc + 1
        elif ci:
            to, row, col = " -> Gpy", perm[i] + 1, perm[j] - nc + 1
        elif i == j:
            to, row, col = " -> gyy", perm[j] - nc + 1, perm[j] - nc + 1
        else:
            continue
        out.append("  G" + fmt_i(6, j + 1) + fmt_i(6, i + 1) + to + fmt_i(6, row) + fmt_i(6, col) + es(G[j, i]))
matrix(np.tril(gpp0), " - the original Gpp")
matrix(gpy0, " - the original Gpy")
record(gyy0, " - the original gyy")
timing("    Inverse LAPACK MKL dpotrf/i  #threads=")
elapsed(" ... Inversion of Gpp elapsed time")
matrix(igpp, " - inv(Gpp)")
timing(" Multiplication DSYMM LAPACK MKL #threads=")
elapsed(" ... DSYMM elapsed time")
matrix(P, " - P = inv(Gpp)*Gpy")
elapsed(" ... M/P/Gpy Update elapsed time")
record(r, " - Mendelian sampling variances M")
matrix(gpy_final, " - Updated Gpy = -M*P")
matrix(ps, " - Updated P = sqrt(M)*P = sqrt(M)*inv(Gpp)*Gpy")
timing(" Rank-k Update DSYRK LAPACK MKL #threads=")
elapsed(" ... DSYRK elapsed time")
matrix(gpp_final, " - Updated Gpp = Gpp + P*P'")
whole(gpp_final, gpy_final, r)
gi = np.zeros((n, n))
lines = []
for j in range(nc):
    for i in range(j, nc):
        gi[iperm[i], iperm[j]] = gi[iperm[j], iperm[i]] = gpp_final[i, j]
        lines.append("  Gpp" + fmt_i(6, i + 1) + fmt_i(6, j + 1) + " -> Gi" + fmt_i(6, max(iperm[i], iperm[j]) + 1)
                     + fmt_i(6, min(iperm[i], iperm[j]) + 1) + es(gpp_final[i, j]))
for k in range(ny):
    for i in range(nc):
        a, b = iperm[i], iperm[nc + k]
        lines.append("  Gpy" + fmt_i(6, i + 1) + fmt_i(6, k + 1) + " -> Gi" + fmt_i(6, max(a, b) + 1)
                     + fmt_i(6, min(a, b) + 1) + es(gpy_final[i, k]))
for k in range(ny):
    g = iperm[nc + k] + 1
    lines.append("  gyy" + fmt_i(6, k + 1) + fmt_i(6, k + 1) + " -> Gi" + fmt_i(6, g) + fmt_i(6, g) + es(r[k]))
out.extend(lines)
with open("dense_gi.txt", "w") as f:
    f.write("\n".join(out) + "\n")

# The blocked kernel with verbosity 1 and block size 2 on the same blocks.
out = []
out.append(" Kernel of APY-inverse [v1] block size = 2")
timing("    Inverse LAPACK MKL dpotrf/i  #threads=")
elapsed(" ... Inversion of Gpp elapsed time")
out.append(" ... Updated Gpp <= inv(Gpp)")
matrix(igpp, " - inv(Gpp)")
gyy = gyy0.copy()
gpy = gpy0.copy()
for b, (pos, width) in enumerate([(0, 2), (2, 1)]):
    out.append(" * block=%d; width=%d; abspos=%d---------------" % (b + 1, width, pos + 1))
    matrix(P[:, pos:pos + width], " - P = inv(Gpp)*Gpy")
    for k in range(pos, pos + width):
        gyy[k] = r[k]
        gpy[:, k] = ps[:, k]
    record(gyy, " - Mendelian sampling variances inv(M)")
    matrix(gpy, " - Updated Gpy = sqrt(M)*P = sqrt(M)*inv(Gpp)*Gpy")
elapsed(" ... Updated Gpy, Gyy elapsed time")
out.append(" ... Updated Gpy <= P = inv(Gpp)*Gpy")
out.append(" ... Updated Gyy <= inv(M) = inv(diag(Gyy) - diag(Gyp*inv(Gpp)*Gpy))")
elapsed(" ... DSYRK updating Gpp, elapsed time")
out.append(" ... Updated Gpp +=  P*inv(M)*P'")
matrix(gpp_final, " - Updated Gpp = Gpp + P*P'")
elapsed(" ... Updated Gpy elapsed time")
out.append(" ... Updated Gpy <= -P*inv(M)")
matrix(gpy_final, " - Updated Gpy")
out.append(" Components of blended matrix G_APY have been overwritten with the sparse components of its inverse")
whole(gpp_final, gpy_final, r)
with open("blocked.txt", "w") as f:
    f.write("\n".join(out) + "\n")
