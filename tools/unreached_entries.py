#!/usr/bin/env python3
"""Lists routines declared in src/ headers that nothing outside their own definition names:
no call in src/, app/, tools/, bench/, fuzz/ or tests/. A name counts as reached when it
appears as an identifier followed by '(' or as a bare identifier (a routine passed as an
argument) anywhere but its declaration and definition lines."""
import re, sys, os, subprocess
root = sys.argv[1] if len(sys.argv) > 1 else '.'
files = subprocess.run(['git', '-C', root, 'ls-files', 'src', 'app', 'tools', 'bench', 'fuzz', 'tests'],
                       capture_output=True, text=True).stdout.split()
srcs = [f for f in files if f.endswith(('.h', '.cpp', '.c'))]
text = {}
for f in srcs:
    with open(os.path.join(root, f), errors='replace') as fh:
        s = fh.read()
    s = re.sub(r'//[^\n]*', '', s)
    s = re.sub(r'/\*.*?\*/', '', s, flags=re.S)
    s = re.sub(r'"(?:\\.|[^"\\\n])*"', '""', s)
    text[f] = s
decl = re.compile(r'^[ \t]*(?:template\s*<[^;{]*>\s*)?(?:inline\s+|static\s+|extern\s+|constexpr\s+|\[\[[^\]]*\]\]\s*)*'
                  r'[A-Za-z_][\w:<>,\s\*&]*?[\s\*&]([a-z_][A-Za-z0-9_]*)\s*\(', re.M)
tokens = {}
for f, s in text.items():
    for m in re.finditer(r'[A-Za-z_]\w*', s):
        tokens.setdefault(m.group(0), []).append(f)
out = []
for f in sorted(srcs):
    if not (f.startswith('src/') and f.endswith('.h')):
        continue
    names = set()
    for m in decl.finditer(text[f]):
        n = m.group(1)
        if n in ('if', 'for', 'while', 'switch', 'return', 'sizeof', 'operator'):
            continue
        names.add(n)
    for n in sorted(names):
        uses = tokens.get(n, [])
        base = f[:-2]
        # Uses outside the routine's own header and source file.
        others = [u for u in uses if u not in (f, base + '.cpp', base + '.c')]
        # Uses inside its own source other than the definition itself.
        own = [u for u in uses if u in (base + '.cpp', base + '.c')]
        if not others and len(own) <= 1:
            out.append(f'{f}\t{n}')
print('\n'.join(out))
print(f'{len(out)} routines reached by nothing', file=sys.stderr)
