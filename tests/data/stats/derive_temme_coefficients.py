# Derives the coefficients of Temme's uniform expansion of the incomplete gamma ratio
# (series in eta of the functions C_k) in exact rational arithmetic; the table in
# src/stats/incomplete_gamma.cpp holds these values to 15 significant digits.
from fractions import Fraction as F
N=24
def mul(a,b):
    r=[F(0)]*N
    for i,x in enumerate(a):
        if x==0: continue
        for j in range(N-i):
            r[i+j]+=x*b[j]
    return r
def inv(a):
    r=[F(0)]*N; r[0]=1/a[0]
    for n in range(1,N):
        r[n]=-sum(a[k]*r[n-k] for k in range(1,n+1))/a[0]
    return r
def sqrt1(a): # a[0]=1
    r=[F(0)]*N; r[0]=F(1)
    for n in range(1,N):
        s=a[n]-sum(r[k]*r[n-k] for k in range(1,n))
        r[n]=s/2
    return r
# eta = mu*sqrt(2*sum_{j>=2} (-1)^j mu^(j-2)/j)
h=[F(2*(-1)**(j+2),j+2) for j in range(N)]
g=sqrt1(h)  # eta/mu as series in mu
# eta = mu*g(mu): revert to mu = sum m_n eta^n, n>=1. Fixed point: mu = eta / g(mu)
ginv=inv(g)
mu=[F(0)]*N; mu[1]=F(1)
for it in range(N):
    # compose ginv(mu)
    comp=[F(0)]*N; p=[F(0)]*N; p[0]=F(1)
    for k in range(N):
        for i in range(N): comp[i]+=ginv[k]*p[i]
        p=mul(p,mu)
    new=[F(0)]*N
    for i in range(N-1): new[i+1]=comp[i]
    mu=new
# 1/mu = (1/eta) * 1/(mu/eta)
q=inv(mu[1:]+[F(0)])   # laurent: coefficient i -> eta^(i-1)
# Bernoulli
from math import comb
B=[F(1)]
for m in range(1,20):
    B.append(-sum(comb(m+1,k)*B[k] for k in range(m))/F(m+1))
# ln Gamma* ~ sum B2j/(2j(2j-1)) a^-(2j-1); exp series in u=1/a
L=[F(0)]*N
for j in range(1,10):
    if 2*j-1<N: L[2*j-1]=B[2*j]/(2*j*(2*j-1))
E=[F(0)]*N; E[0]=F(1); term=[F(0)]*N; term[0]=F(1)
for k in range(1,N):
    term=mul(term,L); term=[t/k for t in term]
    E=[E[i]+term[i] for i in range(N)]
gk=E
# laurent series as dict exponent->coef, c0 = q - 1/eta
c={}
for i,v in enumerate(q): c[i-1]=v
c[-1]-=1
cs=[c]
for k in range(1,8):
    prev=cs[-1]; new={}
    for e,v in prev.items():
        if e!=0 and v!=0:
            new[e-2]=new.get(e-2,0)+e*v
    s=(-1)**k*gk[k]
    for i,v in enumerate(q): new[i-1]=new.get(i-1,0)+s*v
    assert new.get(-1,0)==0 and new.get(-2,0)==0, (k,new.get(-1),new.get(-2))
    cs.append(new)
sizes=[13,12,10,8,6,4,2]
for k in range(7):
    print("d%d0"%k, float(cs[k][0]))
    print("d%d"%k, ["%.15g"%float(cs[k][n]) for n in range(1,sizes[k]+1)])
print("d70", float(cs[7][0]))
