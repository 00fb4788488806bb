#!/usr/bin/env python3
"""Lists routines declared in src/ headers that nothing outside their own definition names:
no call in src/, app/, tools/, bench/, fuzz/ or tests/. A name counts as reached when it
appears as an identifier anywhere but its declaration and definition lines (a call, or a
routine passed as an argument). Declarations of foreign routines (extern "C" blocks: BLAS,
LAPACK, OpenBLAS) are not ours and are left out.

Usage: tools/unreached_entries.py [worktree]   (one "header<TAB>name" line per routine)
Crude by design: single-line declarations, name tokens (overloads share one name)."""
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
# Foreign declarations: from 'extern "C" {' to the next closing brace at column 0.
def without_foreign(s):
    return re.sub(r'extern\s+""\s*\{.*?^\}', '', s, flags=re.S | re.M)
tokens = {}
for f, s in text.items():
    for m in re.finditer(r'[A-Za-z_]\w*', s):
        tokens.setdefault(m.group(0), []).append(f)
out = []
for f in sorted(srcs):
    if not (f.startswith('src/') and f.endswith('.h')):
        continue
    names = set()
    decl_count = {}
    # Routines whose body stands on their declaration line (inline members and
    # one-line helpers): their definition is in the header, so every use in
    # their own source file is a call.
    defined_here = set()
    own = without_foreign(text[f])
    for m in decl.finditer(own):
        n = m.group(1)
        if n in ('if', 'for', 'while', 'switch', 'return', 'sizeof', 'operator'):
            continue
        names.add(n)
        decl_count[n] = decl_count.get(n, 0) + 1
        line_end = own.find('\n', m.end())
        if '{' in own[m.end():line_end if line_end >= 0 else len(own)]:
            defined_here.add(n)
    for n in sorted(names):
        uses = tokens.get(n, [])
        base = f[:-2]
        # Uses outside the routine's own header and source file.
        others = [u for u in uses if u not in (f, base + '.cpp', base + '.c')]
        # Uses inside its own header and source beyond its declarations and one
        # definition (a helper used by a template or inline routine of the header).
        own_src = [u for u in uses if u in (base + '.cpp', base + '.c')]
        own_hdr = [u for u in uses if u == f]
        extra_hdr = len(own_hdr) - decl_count.get(n, 0)
        own_definitions = 0 if n in defined_here else 1
        if not others and len(own_src) <= own_definitions and extra_hdr <= 0:
            out.append(f'{f}\t{n}')
print('\n'.join(out))
print(f'{len(out)} routines reached by nothing', file=sys.stderr)
