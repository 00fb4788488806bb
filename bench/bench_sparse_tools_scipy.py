#!/usr/bin/env python3
"""SciPy's Harwell-Boeing reader and writer on the file bench_sparse_tools
wrote (first argument). SciPy reads only unsymmetric files, so the type "RSA"
of line 3 is read as "RUA" from the same bytes held in memory; then the matrix
is written back with hb_write. Prints the two times in seconds."""
import io
import sys
import time

from scipy.io import hb_read, hb_write

path = sys.argv[1]
out = sys.argv[2]
with open(path) as f:
    text = f.read()
lines = text.split("\n", 3)
lines[2] = "RUA" + lines[2][3:]
text = "\n".join(lines)
t0 = time.perf_counter()
m = hb_read(io.StringIO(text))
t_read = time.perf_counter() - t0
t0 = time.perf_counter()
hb_write(out, m)
t_write = time.perf_counter() - t0
print(f"{t_read:.6f} {t_write:.6f}")
