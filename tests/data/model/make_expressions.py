#!/usr/bin/env python3
"""Reference values for the expression tests: random formulas over four
variables, evaluated with Python's math module (run once, output committed).

Each output line: the formula, a tab, the four variable values, a tab, the
value. The formulas use only forms whose meaning Python shares: left-associative
+ - * /, one power per factor, a sign only right after "(", and function calls
with parenthesised arguments. Degree functions take x*pi/180.
"""
import math
import random

NAMES = ["x1", "y", "z2", "w"]
NUMBERS = ["2", "0.5", "3.25", "1.5e-1", "2.5e+1", "7", ".75", "1.125", "4e0", "0.3"]


def nint(x):
    return float(int(x + 0.5) if x >= 0 else int(x - 0.5))


FUNCS = {
    "sin": "math.sin", "cos": "math.cos", "tan": "math.tan",
    "asin": "math.asin", "acos": "math.acos", "atan": "math.atan",
    "sinh": "math.sinh", "cosh": "math.cosh", "tanh": "math.tanh",
    "sind": "SIND", "cosd": "COSD", "tand": "TAND",
    "log": "math.log", "log10": "math.log10", "nint": "NINT", "aint": "AINT",
    "exp": "math.exp", "sqrt": "math.sqrt", "abs": "math.fabs", "floor": "FLOOR",
}
ENV = {
    "math": math,
    "SIND": lambda x: math.sin((x * math.pi) / 180.0),
    "COSD": lambda x: math.cos((x * math.pi) / 180.0),
    "TAND": lambda x: math.tan((x * math.pi) / 180.0),
    "NINT": nint,
    "AINT": lambda x: float(math.trunc(x)),
    "FLOOR": lambda x: float(math.floor(x)),
    "P": math.pow,
}


def operand(rng):
    if rng.random() < 0.6:
        v = rng.choice(NAMES)
        return v, v
    n = rng.choice(NUMBERS)
    return n, "float('%s')" % n


def factor(rng, depth):
    r = rng.random() if depth > 0 else rng.random() * 0.3
    if r < 0.3:
        return operand(rng)
    if r < 0.45:
        a, pa = expr(rng, depth - 1)
        return "(" + a + ")", "(" + pa + ")"
    if r < 0.55:
        a, pa = expr(rng, depth - 1)
        return "(-" + a + ")", "(-" + pa + ")"
    if r < 0.65:
        a, pa = operand(rng)
        b, pb = operand(rng)
        return a + "^" + b, "P(%s,%s)" % (pa, pb)
    if r < 0.72:
        a, pa = expr(rng, depth - 1)
        b, pb = expr(rng, depth - 1)
        return "(" + a + ")^(" + b + ")", "P((%s),(%s))" % (pa, pb)
    f = rng.choice(sorted(FUNCS))
    a, pa = expr(rng, depth - 1)
    return f + "(" + a + ")", "%s(%s)" % (FUNCS[f], pa)


def term(rng, depth):
    t, p = factor(rng, depth)
    for _ in range(rng.randrange(3)):
        op = rng.choice("*/")
        f, pf = factor(rng, depth)
        t, p = t + op + f, p + op + pf
    return t, p


def expr(rng, depth):
    t, p = term(rng, depth)
    for _ in range(rng.randrange(3)):
        op = rng.choice("+-")
        f, pf = term(rng, depth)
        t, p = t + op + f, p + op + pf
    return t, p


def main():
    rng = random.Random(20261214)
    out = []
    while len(out) < 1000:
        text, py = expr(rng, rng.randrange(1, 4))
        if len(text) > 300:
            continue
        values = [round(rng.uniform(-3, 3), 3) for _ in NAMES]
        env = dict(ENV)
        env.update(zip(NAMES, values))
        try:
            v = eval(py, env)
        except (ValueError, ZeroDivisionError, OverflowError):
            continue
        if not isinstance(v, float) or not math.isfinite(v) or abs(v) > 1e100:
            continue
        out.append("%s\t%s\t%s" % (text, " ".join(repr(x) for x in values), repr(v)))
    with open("expressions.txt", "w") as f:
        f.write("\n".join(out) + "\n")


if __name__ == "__main__":
    main()
