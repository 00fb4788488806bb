// A frozen copy of the minimum-degree kernel family (approximate minimum
// degree, approximate minimum fill, quasi-dense) as it stood before its
// inner loops were tuned for speed. Tests run the library's kernels and this
// copy side by side: every exit array must agree exactly, so a faster kernel
// can never change an order. Do not edit it to follow the library.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <new>
#include <vector>

#include "runtime/format.h"
#include "runtime/stop.h"
#include "runtime/units.h"
#include "supernodal/ordering_graph.h"

namespace orvex::supernodal::frozen {

// 1-based view of an array stored from element 0.
template <typename I>
struct At {
  I* p;
  I& operator[](I i) const { return p[i - 1]; }
};

// The priority of the pivot choice: approximate degree (degree lists),
// (score buckets).
// approximate fill (score buckets), or approximate degree with dense and
// quasi-dense vertices set aside in a list of their own.
enum class Priority { degree, fill, quasi_dense };

// Nearest integer of the kernel's width for a fill score R (halves away from
// zero), scaled down by n or capped when it reaches the width's limit.
template <typename I>
inline int64_t fill_score_of(double r, I n) {
  const double limit = sizeof(I) == 4 ? 2147483646.0 : 9223372036854775808.0;
  const int64_t cap = sizeof(I) == 4 ? int64_t{2147483646} : int64_t{9223372036854775806};
  int64_t s;
  if (r < limit) {
    s = static_cast<int64_t>(std::round(r));
  } else if (r / static_cast<double>(n) < limit) {
    s = static_cast<int64_t>(std::round(r / static_cast<double>(n)));
  } else {
    s = cap;
  }
  return s < 1 ? 1 : s;
}

// The minimum-degree family on one quotient graph. With Priority::fill,
// head_ has bucket_count + 2 entries (index 0 first) and fs_ holds the fill
// scores; the scores and element terms are 64-bit in both widths so that
// they cannot wrap.
template <typename I, Priority P>
void amd_kernel(I n, I iwlen, I* pe_, I& pfree, I* len_, I* iw_, I* nv_, I* elen_, I* last_, I& ncmpa, I* degree_,
                I* head_, I* next_, I* w_, int64_t* fs_ = nullptr, I bucket_count = 0, I* dense_count_ = nullptr,
                I dense_variant = 2, I threshold_in = 1, I total_count = 0) {
  constexpr bool amf = P == Priority::fill;
  constexpr bool qd = P == Priority::quasi_dense;
  const At<I> dc{dense_count_};
  const At<I> pe{pe_}, len{len_}, iw{iw_}, nv{nv_}, elen{elen_}, last{last_}, degree{degree_},
      head{amf ? head_ + 1 : head_}, next{next_}, w{w_};
  int64_t* const fs = amf ? fs_ - 1 : nullptr;
  ncmpa = 0;
  if (n < 1) {
    pfree = pfree - 1;
    return;
  }
  // The total size of the vertices: n unless the quasi-dense kernel is given
  // vertex sizes (compressed mode, sv_size(1) >= 0 on entry), when the
  // positions, degrees and the dense list run up to it.
  const I tc = qd && total_count > 0 ? total_count : n;
  const bool given_sizes = qd && nv_[0] >= 0;
  const I wbig = std::numeric_limits<I>::max() - n;
  I wflg = 2;
  I mindeg = amf ? 0 : 1;
  I nel = 0;
  I lemax = 0;
  const int64_t hmod = std::max<int64_t>(1, static_cast<int64_t>(amf ? bucket_count : n) - 1);
  const I bucket_step = std::max<I>(n / 8, 1);
  // The list a variable sits in: its degree, or the bucket of its score.
  auto list_of = [&](I i) -> I {
    if constexpr (amf) {
      const int64_t sc = fs[i];
      if (sc <= n) return static_cast<I>(sc);
      return static_cast<I>(std::min<int64_t>(n + (sc - n) / bucket_step, bucket_count));
    } else {
      return degree[i];
    }
  };
  const I top_list = amf ? bucket_count : tc;
  I mem = pfree - 1;
  I maxmem = mem;
  const I big = std::numeric_limits<I>::max();

  // Quasi-dense vertices: a vertex whose size plus degree reaches the
  // threshold waits in the dense list head(n) (quasi-dense ones at its front,
  // fully dense ones at its end) with a degree above n.
  I dense_threshold = tc;
  I dense_total = 0;
  I full_dense_total = 0;
  I dense_tail = 0;
  if constexpr (qd) {
    if (threshold_in >= 1) {
      I m = std::min(threshold_in, n);
      for (I i = 1; i <= n; ++i) m = std::max(m, len[i]);
      const I r = static_cast<I>(static_cast<double>(pfree - 1) / static_cast<double>(n));
      dense_threshold = (m - r) / 10 + 10 * r + 1;
      if (dense_threshold >= 0 && (dense_threshold > tc || dense_threshold < 2)) dense_threshold = tc;
    }
  }
  auto dense_append = [&](I i) {
    next[i] = 0;
    last[i] = dense_tail;
    if (dense_tail != 0) {
      next[dense_tail] = i;
    } else {
      head[tc] = i;
    }
    dense_tail = i;
  };
  auto dense_push = [&](I i) {
    const I inext = head[tc];
    next[i] = inext;
    if (inext != 0) last[inext] = i;
    last[i] = 0;
    head[tc] = i;
    if (dense_tail == 0) dense_tail = i;
  };

  auto clear_marks = [&]() {
    if (wflg > wbig) {
      for (I x = 1; x <= n; ++x) {
        if (w[x] != 0) w[x] = 1;
      }
      wflg = 2;
    }
  };
  auto unlink_degree = [&](I i) {
    const I ilast = last[i];
    const I inext = next[i];
    if (inext != 0) last[inext] = ilast;
    if (ilast != 0) {
      next[ilast] = inext;
    } else {
      head[list_of(i)] = inext;
    }
  };

  if constexpr (amf) {
    for (I b = 0; b <= bucket_count + 1; ++b) head_[b] = 0;
  }
  for (I i = 1; i <= tc; ++i) {
    last[i] = 0;
    head[i] = 0;
  }
  for (I i = 1; i <= n; ++i) {
    if (!given_sizes) nv[i] = 1;
    w[i] = 1;
    elen[i] = 0;
    if constexpr (qd) dc[i] = 0;
  }
  for (I i = 1; i <= n; ++i) {
    // A list with repeated neighbours may be longer than n-1 (or weigh more
    // than the other vertices); the degree lists stay within 1..tc-1.
    if (given_sizes) {
      int64_t sum = 0;
      for (I p = pe[i]; p < pe[i] + len[i]; ++p) sum += nv[iw[p]];
      degree[i] = static_cast<I>(std::min<int64_t>(sum, tc - 1));
    } else {
      degree[i] = std::min<I>(len[i], n - 1);
    }
  }
  for (I i = 1; i <= n; ++i) {
    const I deg = degree[i];
    if (deg <= 0) {
      nel += nv[i];
      elen[i] = -nel;
      pe[i] = 0;
      w[i] = 0;
    } else if (qd && !(nv[i] + deg < dense_threshold || dense_threshold < 0)) {
      ++dense_total;
      if (nv[i] + deg == tc - nel) {
        ++full_dense_total;
        degree[i] = tc + 1;
        dense_append(i);
      } else {
        degree[i] = tc + 1 + deg;
        dense_push(i);
      }
    } else {
      if constexpr (amf) fs[i] = deg;
      const I l = list_of(i);
      const I inext = head[l];
      if (inext != 0) last[inext] = i;
      next[i] = inext;
      head[l] = i;
    }
  }

  if (qd && dense_total == 0) dense_threshold = tc;

  while (nel < tc) {
    // Pivot: the first member of the lowest non-empty degree list.
    I deg = mindeg;
    I me = 0;
    for (; deg <= top_list; ++deg) {
      me = head[deg];
      if (me > 0) break;
    }
    if (me <= 0) runtime::fatal_stop("AMF internal error");
    mindeg = deg;
    if (qd && deg == tc) {
      if (degree[me] > tc + 1) {
        // Only dense vertices are left: the quasi-dense ones get their exact
        // degrees back and return to the degree lists.
        if (wflg > big - dense_total - 1) {
          for (I x = 1; x <= n; ++x) {
            if (w[x] != 0) w[x] = 1;
          }
          wflg = 2;
        }
        I t = wflg;
        I smallest = dense_total;
        I largest = 0;
        for (I i = head[tc]; i != 0 && degree[i] > tc + 1; i = head[tc]) {
          const I inext = next[i];
          head[tc] = inext;
          if (inext != 0) {
            last[inext] = 0;
          } else {
            dense_tail = 0;
          }
          ++t;
          w[i] = t;
          dc[i] = 0;
          const I p1 = pe[i];
          I pel = p1;  // end of the element part
          I pn = p1;   // end of the rebuilt list
          for (I p = p1; p < p1 + len[i]; ++p) {
            I x = iw[p];
            bool drop = false;
            while (pe[x] < 0) x = -pe[x];
            if (w[x] == t || pe[x] == 0) drop = true;
            if (drop) continue;
            if (elen[x] < 0) {
              w[x] = t;
              iw[pn] = iw[pel];
              iw[pel] = x;
              ++pel;
              ++pn;
              dc[x] -= nv[i];
              for (I q = pe[x]; q < pe[x] + len[x]; ++q) {
                const I v = iw[q];
                if (elen[v] >= 0 && w[v] != t && w[v] != 0) {
                  w[v] = t;
                  dc[i] += nv[v];
                }
              }
            } else {
              w[x] = t;
              iw[pn] = x;
              ++pn;
              dc[i] += nv[x];
            }
          }
          len[i] = pn - p1;
          elen[i] = pel - p1;
          smallest = std::min(smallest, nv[i] + dc[i]);
          largest = std::max(largest, nv[i] + dc[i]);
          if (dc[i] == 0) dc[i] = 1;
          I d = dc[i];
          if (dense_variant == 1) {
            d = degree[i] - tc - 1;
            if (d < 2) d = 1;
          }
          degree[i] = d;
          const I hn = head[d];
          if (hn != 0) last[hn] = i;
          next[i] = hn;
          last[i] = 0;
          head[d] = i;
          mindeg = std::min(mindeg, d);
        }
        wflg = t + 1;
        if (dense_variant == 1) {
          dense_threshold = tc;
        } else {
          const I mid = smallest + (largest - smallest) / 2;
          const I tt = std::max<I>(2 * dense_threshold, mid);
          dense_threshold = tt >= dense_total ? tc : tt;
        }
        dense_total = full_dense_total;
        continue;
      }
      // Only fully dense vertices are left: one last block, me its principal vertex.
      if (dense_total != full_dense_total) runtime::fatal_stop(" Internal ERROR quasi dense rows remains");
      const I k0 = nel;
      for (I i = 1; i <= n; ++i) {
        if (pe[i] >= 1 && elen[i] < 0) {
          pe[i] = -me;
        } else if (degree[i] == tc + 1) {
          nel += nv[i];
          elen[i] = 0;
          nv[i] = 0;
          pe[i] = -me;
        }
      }
      elen[me] = -(k0 + 1);
      pe[me] = 0;
      nv[me] = dense_total;
      if (nel != tc) {
        runtime::write_line(6, "Internal ERROR 2 detected in QAMD");
        runtime::fatal_stop(runtime::list_fmt(" NEL not equal to N: N, NEL =", n, nel));
      }
      break;
    }
    if (amf && deg > n) {
      // A coarse bucket: the smallest score, the one nearest the front of equal ones.
      for (I j = next[me]; j != 0; j = next[j]) {
        if (fs[j] < fs[me]) me = j;
      }
      unlink_degree(me);
    } else {
      const I inext = next[me];
      if (inext != 0) last[inext] = 0;
      head[deg] = inext;
    }
    const I elenme = elen[me];
    elen[me] = -(nel + 1);
    I nvpiv = nv[me];
    nel += nvpiv;
    nv[me] = -nvpiv;
    I degme = 0;
    if constexpr (qd) dc[me] = 0;
    I pme1;
    I pme2;
    I newmem = 0;

    if (elenme == 0) {
      // The new element overwrites me's own list.
      pme1 = pe[me];
      pme2 = pme1 - 1;
      const I pend = pme1 + len[me] - 1;
      for (I p = pme1; p <= pend; ++p) {
        const I i = iw[p];
        const I nvi = nv[i];
        if (nvi > 0) {
          degme += nvi;
          nv[i] = -nvi;
          ++pme2;
          iw[pme2] = i;
          if (qd && degree[i] > tc) {
            dc[me] += nvi;
          } else {
            unlink_degree(i);
          }
        }
      }
    } else {
      // The new element goes to the end of the workspace.
      I p = pe[me];
      pme1 = pfree;
      const I slenme = len[me] - elenme;
      for (I knt1 = 1; knt1 <= elenme + 1; ++knt1) {
        I e;
        I pj;
        I ln;
        if (knt1 > elenme) {
          e = me;
          pj = p;
          ln = slenme;
        } else {
          e = iw[p];
          ++p;
          pj = pe[e];
          ln = len[e];
        }
        for (I knt2 = 1; knt2 <= ln; ++knt2) {
          const I i = iw[pj];
          ++pj;
          const I nvi = nv[i];
          if (nvi <= 0) continue;
          if (pfree > iwlen) {
            // Compress the workspace: cut the lists being read to their
            // unread parts, then move every live list down in order.
            pe[me] = p;
            len[me] -= knt1;
            if (len[me] == 0) pe[me] = 0;
            pe[e] = pj;
            len[e] = ln - knt2;
            if (len[e] == 0) pe[e] = 0;
            ++ncmpa;
            for (I j = 1; j <= n; ++j) {
              const I pn = pe[j];
              if (pn > 0) {
                pe[j] = iw[pn];
                iw[pn] = -j;
              }
            }
            I psrc = 1;
            I pdst = 1;
            const I pend = pme1 - 1;
            while (psrc <= pend) {
              const I j = -iw[psrc];
              ++psrc;
              if (j > 0) {
                iw[pdst] = pe[j];
                pe[j] = pdst;
                ++pdst;
                const I lenj = len[j];
                for (I knt3 = 0; knt3 <= lenj - 2; ++knt3) iw[pdst + knt3] = iw[psrc + knt3];
                pdst += lenj - 1;
                psrc += lenj - 1;
              }
            }
            const I p1 = pdst;
            for (I ps = pme1; ps <= pfree - 1; ++ps) {
              iw[pdst] = iw[ps];
              ++pdst;
            }
            pme1 = p1;
            pfree = pdst;
            pj = pe[e];
            p = pe[me];
          }
          degme += nvi;
          nv[i] = -nvi;
          iw[pfree] = i;
          ++pfree;
          if (qd && degree[i] > tc) {
            dc[me] += nvi;
          } else {
            unlink_degree(i);
          }
        }
        if (e != me) {
          pe[e] = -me;
          w[e] = 0;
        }
      }
      pme2 = pfree - 1;
      newmem = pfree - pme1;
      mem += newmem;
      maxmem = std::max(maxmem, mem);
    }
    degree[me] = degme;
    pe[me] = pme1;
    len[me] = pme2 - pme1 + 1;

    clear_marks();

    // Scan 1: |Le \ Lme| for every element e adjacent to the new one.
    for (I pme = pme1; pme <= pme2; ++pme) {
      const I i = iw[pme];
      const I eln = elen[i];
      if (eln <= 0 || (qd && degree[i] > tc)) continue;
      const I nvi = -nv[i];
      const I wnvi = wflg - nvi;
      for (I p = pe[i]; p <= pe[i] + eln - 1; ++p) {
        const I e = iw[p];
        I we = w[e];
        if (we >= wflg) {
          we -= nvi;
        } else if (we != 0) {
          we = degree[e] + wnvi;
          if constexpr (qd) we -= dc[e];
          if constexpr (amf) fs[e] = 0;
        }
        w[e] = we;
      }
    }

    // Scan 2: degree bounds, absorption, mass elimination and hashing.
    const bool holds_all_dense = !qd || dc[me] == dense_total;
    for (I pme = pme1; pme <= pme2; ++pme) {
      const I i = iw[pme];
      if (qd && degree[i] > tc) continue;
      const I p1 = pe[i];
      const I p2 = p1 + elen[i] - 1;
      I pn = p1;
      int64_t hash = 0;
      I deg2 = 0;
      int64_t f_sum = 0;
      int64_t v_sum = 0;
      for (I p = p1; p <= p2; ++p) {
        const I e = iw[p];
        const I dext = w[e] - wflg;
        if (dext > 0) {
          if constexpr (amf) {
            if (fs[e] == 0) fs[e] = int64_t{dext} * (2 * int64_t{degree[e]} - dext - 1);
            f_sum += fs[e];
          }
          deg2 += dext;
          iw[pn] = e;
          ++pn;
          hash += e;
        } else if (dext == 0 && holds_all_dense) {
          pe[e] = -me;
          w[e] = 0;
        } else if (dext == 0) {
          iw[pn] = e;
          ++pn;
          hash += e;
        }
      }
      const I kept_elements = pn - p1;
      const I p3 = pn;
      const I p4 = p1 + len[i];
      for (I p = p2 + 1; p <= p4 - 1; ++p) {
        const I j = iw[p];
        const I nvj = nv[j];
        if (nvj > 0) {
          v_sum += nvj;
          if (!qd || degree[j] <= tc) deg2 += nvj;
          iw[pn] = j;
          ++pn;
          hash += j;
        }
      }
      if (deg2 == 0 && holds_all_dense) {
        pe[i] = -me;
        const I nvi = -nv[i];
        degme -= nvi;
        nvpiv += nvi;
        nel += nvi;
        nv[i] = 0;
        elen[i] = 0;
      } else {
        if constexpr (qd) deg2 += dense_total - dc[me];
        if constexpr (amf) {
          if (degree[i] < deg2) {
            f_sum = 0;
            v_sum = 0;
          }
          fs[i] = f_sum + 2 * int64_t{-nv[i]} * v_sum;
        }
        degree[i] = std::min(degree[i], deg2);
        iw[pn] = iw[p3];
        iw[p3] = iw[p1];
        iw[p1] = me;
        elen[i] = kept_elements + 1;
        len[i] = pn - p1 + 1;
        const I h = static_cast<I>(hash % hmod) + 1;
        const I j = head[h];
        if (j <= 0) {
          next[i] = -j;
          head[h] = -i;
        } else {
          next[i] = last[j];
          last[j] = i;
        }
        last[i] = h;
      }
    }
    degree[me] = degme;
    lemax = std::max(lemax, degme);
    wflg += lemax;
    clear_marks();

    // Supervariable detection within each hash bucket.
    for (I pme = pme1; pme <= pme2; ++pme) {
      I i = iw[pme];
      if (nv[i] >= 0 || (qd && degree[i] > tc)) continue;
      const I h = last[i];
      const I j0 = head[h];
      if (j0 == 0) continue;
      if (j0 < 0) {
        i = -j0;
        head[h] = 0;
      } else {
        i = last[j0];
        last[j0] = 0;
      }
      if (i == 0) continue;
      while (i != 0 && next[i] != 0) {
        const I ln = len[i];
        const I eln = elen[i];
        for (I p = pe[i] + 1; p <= pe[i] + ln - 1; ++p) w[iw[p]] = wflg;
        I jlast = i;
        I j = next[i];
        while (j != 0) {
          bool ok = len[j] == ln && elen[j] == eln;
          for (I p = pe[j] + 1; ok && p <= pe[j] + ln - 1; ++p) {
            if (w[iw[p]] != wflg) ok = false;
          }
          if (ok) {
            pe[j] = -i;
            nv[i] += nv[j];
            if constexpr (amf) fs[i] = std::max(fs[i], fs[j]);
            nv[j] = 0;
            elen[j] = 0;
            j = next[j];
            next[jlast] = j;
          } else {
            jlast = j;
            j = next[j];
          }
        }
        ++wflg;
        i = next[i];
      }
    }

    // Finalise the degrees and keep only the principal variables in Lme.
    I p = pme1;
    const I nleft = tc - nel;
    for (I pme = pme1; pme <= pme2; ++pme) {
      const I i = iw[pme];
      const I nvi = -nv[i];
      if (nvi <= 0) continue;
      nv[i] = nvi;
      if (qd && degree[i] > tc) {
        iw[p] = i;
        ++p;
        continue;
      }
      const I d = std::min(degree[i] + degme - nvi, nleft - nvi);
      if constexpr (qd) {
        bool dense = false;
        bool full = false;
        if (!(dense_variant == 1 || dense_threshold < 0 || nvi + d < dense_threshold)) {
          full = elen[i] <= 2 && nvi + d == nleft;
          dense = dense_threshold != tc || full;
        }
        if (dense) {
          degree[i] = full ? tc + 1 : tc + 1 + d;
          for (I q = pe[i]; q < pe[i] + elen[i]; ++q) dc[iw[q]] += nvi;
          dense_total += nvi;
          if (full) {
            full_dense_total += nvi;
            dense_append(i);
          } else {
            dense_push(i);
          }
          iw[p] = i;
          ++p;
          continue;
        }
      }
      if constexpr (amf) {
        const double dd = static_cast<double>(degree[i]);
        const double ee = static_cast<double>(degme);
        const double fi = static_cast<double>(fs[i]);
        double r = dd * (dd + 2.0 * ee - 1.0) - fi;
        if (int64_t{degree[i]} + degme > nleft) {
          const double a = static_cast<double>(nleft - nvi);
          const double b = static_cast<double>(degme - nvi);
          r = std::min(a * (a - 1.0) - b * (b - 1.0), r);
        }
        r = r / static_cast<double>(nvi + 1);
        fs[i] = fill_score_of<I>(r, n);
      }
      degree[i] = d;
      const I l = list_of(i);
      const I inext = head[l];
      if (inext != 0) last[inext] = i;
      next[i] = inext;
      last[i] = 0;
      head[l] = i;
      mindeg = std::min(mindeg, l);
      iw[p] = i;
      ++p;
    }
    nv[me] = nvpiv + degme;
    len[me] = p - pme1;
    if (len[me] == 0) {
      pe[me] = 0;
      w[me] = 0;
    }
    if (elenme != 0) {
      pfree = p;
      mem = mem + len[me] - newmem;
    }
  }

  // Number the absorbed vertices just before the element that took them.
  for (I i = 1; i <= n; ++i) {
    if (elen[i] != 0) continue;
    I j = -pe[i];
    while (elen[j] >= 0) j = -pe[j];
    const I e = j;
    I k = -elen[e];
    j = i;
    while (elen[j] >= 0) {
      const I jnext = -pe[j];
      pe[j] = -e;
      if (elen[j] == 0) {
        elen[j] = k;
        ++k;
      }
      j = jnext;
    }
    elen[e] = -k;
  }
  if (given_sizes) {
    // Positions run to tc with gaps: number the vertices 1, 2, ... in
    // position order.
    for (I k = 1; k <= tc; ++k) head[k] = 0;
    for (I i = 1; i <= n; ++i) head[elen[i] < 0 ? -elen[i] : elen[i]] = i;
    I j = 0;
    for (I k = 1; k <= tc; ++k) {
      const I i = head[k];
      if (i == 0) continue;
      ++j;
      last[j] = i;
      elen[i] = j;
    }
  } else {
    for (I i = 1; i <= n; ++i) {
      const I k = elen[i] < 0 ? -elen[i] : elen[i];
      last[k] = i;
      elen[i] = k;
    }
  }
  pfree = maxmem;
}

template <typename I, Priority P, typename XA>
bool order_min_degree(int32_t n, XA* xadj, const int32_t* adjncy, int32_t* perm, int32_t* iperm) {
  if (n < 1) return true;
  constexpr bool amf = P == Priority::fill;
  const I pfree0 = static_cast<I>(xadj[n]);
  const I iwlen =
      std::max(static_cast<I>(1.25 * static_cast<double>(pfree0)), static_cast<I>(pfree0 + 2 * static_cast<I>(n)));
  const size_t nn = static_cast<size_t>(n);
  std::vector<I> len, degree, nv, next, head, w, work, elen, last, pe;
  std::vector<int64_t> fs;
  std::vector<I> dense_count;
  try {
    len.resize(nn);
    degree.resize(nn);
    nv.resize(nn);
    next.resize(nn);
    head.resize(amf ? 2 * nn + 2 : nn);
    w.resize(nn);
    elen.resize(nn);
    last.resize(nn);
    pe.resize(nn);
    if (amf) fs.resize(nn);
    if (P == Priority::quasi_dense) dense_count.resize(nn);
    work.resize(static_cast<size_t>(iwlen));
  } catch (const std::bad_alloc&) {
    return false;
  }
  for (int32_t i = 0; i < n; ++i) {
    len[i] = static_cast<I>(xadj[i + 1] - xadj[i]);
    pe[i] = static_cast<I>(xadj[i]);
  }
  for (I p = 0; p < pfree0 - 1; ++p) work[p] = adjncy[p];
  I pfree = pfree0;
  I ncmpa = 0;
  nv[0] = -1;  // the plain mode: every vertex of size 1
  amd_kernel<I, P>(static_cast<I>(n), iwlen, pe.data(), pfree, len.data(), work.data(), nv.data(), elen.data(),
                   last.data(), ncmpa, degree.data(), head.data(), next.data(), w.data(), fs.data(),
                   static_cast<I>(2 * static_cast<I>(n)), dense_count.data(), 2, 1);
  for (int32_t i = 0; i < n; ++i) {
    xadj[i] = static_cast<XA>(pe[i]);
    perm[i] = static_cast<int32_t>(last[i]);
  }
  invert_permutation(n, perm, iperm);
  return true;
}

}  // namespace orvex::supernodal::frozen
