#include "supernodal/ordering_amd.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <new>
#include <vector>

#include "runtime/format.h"
#include "runtime/matrix_ref.h"
#include "runtime/stop.h"
#include "runtime/units.h"
#include "supernodal/ordering_graph.h"

namespace orvex::supernodal {
namespace {

// Shortest element list walked in one pass for scans 1 and 2 together.
constexpr int kFusedWalkMin = 32;

// How far ahead the walks of element and variable lists fetch the marks and
// sizes they will need: on large graphs the lists of heavily used variables
// are long and their entries scattered over arrays larger than the caches.
constexpr int kPrefetchAhead = 16;

// The priority of the pivot choice: approximate degree (degree lists),
// (score buckets).
// approximate fill (score buckets), or approximate degree with dense and
// quasi-dense vertices set aside in a list of their own.
enum class Priority { degree, fill, quasi_dense };

// Nearest integer of the kernel's width for a fill score R (halves away from
// zero), scaled down by n or capped when it reaches the width's limit.
template <typename I>
int64_t fill_score_of(double r, I n) {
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

// Long adjacency lists kept outside the workspace. A few variables of a
// graph can be adjacent to a large share of it (the sires of a pedigree with
// thousands of progeny); at every pivot step that touches one of them, the
// scans would walk its whole list. For such a variable the element part of
// its list lives here instead, as a queue in which absorbed elements are
// left in place and skipped later, with the number, the sum of the degrees
// and the sum of the numbers of its live elements kept up to date. Its
// variable part is a queue too, with the number, sizes and numbers of its
// variables: a variable leaves it when it joins the element being formed
// together with the list's variable, is absorbed, is mass-eliminated or
// becomes the pivot. (A list that holds a neighbour twice keeps a plain copy
// of its variable part, walked as the workspace list would be.)
// The workspace keeps the list's place (start and length as they would be),
// so compressions move the same amounts; the list is written back whenever
// its entries must be read there (the variable becomes the pivot, or shares
// a hash bucket with others). Every element records, one bit per such
// variable, which of their lists hold it, and for every pair of them the
// number of live elements both lists hold is kept, so that a scan can tell
// exactly how much the other long lists of the new element take from the
// elements that no short list touched. The orders, and every exit array,
// are those of the plain walks.
template <typename I, int S>
struct HeavyLists {
  using View = runtime::OneBasedVector<I, 1>;
  using Marks = runtime::OneBasedVector<I, S>;  // w and degree, S apart
  static constexpr int kSlots = 64;
  struct Slot {
    I var = 0;         // the variable, 0 when the slot is free
    std::vector<I> e;  // element queue from e_head on, absorbed ones left in place
    size_t e_head = 0;
    std::vector<I> v;  // variable part from v_head on
    size_t v_head = 0;
    bool v_queue = false;   // the variable part is a queue with running sums
    int64_t v_live = 0;     // its variables
    int64_t v_sizes = 0;    // sum of their sizes
    int64_t v_numbers = 0;  // sum of their numbers
    int64_t e_live = 0;     // live elements
    int64_t e_degrees = 0;  // sum of their degrees
    int64_t e_numbers = 0;  // sum of their numbers
    I scan_size = 0;        // size of the variable when the current step began
    // Of the touched elements it holds that stay: number, sum of external
    // degrees, sum of degrees.
    int64_t kept = 0;
    int64_t kept_dext = 0;
    int64_t kept_degrees = 0;
  };
  std::vector<Slot> slots = std::vector<Slot>(kSlots);
  std::vector<int8_t> slot_of;               // per vertex (1-based), -1 when not held here
  std::vector<uint64_t> bits;                // per element: the slots whose lists hold it
  std::vector<uint64_t> var_bits;            // per variable: the slots whose variable queues hold it
  std::vector<I> touched;                    // elements first touched by a short list in scan 1
  std::vector<I> small;                      // live elements that the long lists alone could absorb
  int64_t shared[kSlots][kSlots] = {};       // live elements held by both lists, for pairs of lists
  int64_t kept_shared[kSlots][kSlots] = {};  // touched elements that stay, for pairs of lists
  uint64_t in_step = 0;                      // slots whose variable is in the element being formed
  uint64_t got_pivot = 0;                    // slots whose list takes the new element in front
  I min_len = 0;

  // The kernel's arrays (1-based), bound by start().
  View pe, len, iw, nv, elen;
  Marks degree, w;

  // True when variable i's list is kept here.
  bool holds(const I i) const { return slot_of[i] >= 0; }

  // Binds the kernel's arrays and takes the lists of at least min_len
  // entries (the kSlots first of them) out of the workspace; false when
  // there is none.
  bool start(const I n, const View pe_in, const View len_in, const View iw_in, const View nv_in, const View elen_in,
             const Marks degree_in, const Marks w_in) {
    pe = pe_in;
    len = len_in;
    iw = iw_in;
    nv = nv_in;
    elen = elen_in;
    degree = degree_in;
    w = w_in;
    std::vector<std::pair<I, I>> longest;
    // Ranked by their short neighbours: each of those, eliminated early,
    // brings the variable into a new element, while neighbours with long
    // lists of their own (a dense block) are eliminated late.
    for (I i = 1; i <= n; ++i) {
      if (len(i) < min_len || degree(i) <= 0) continue;
      I short_neighbours = 0;
      for (I p = pe(i); p < pe(i) + len(i); ++p) short_neighbours += len(iw(p)) < min_len ? 1 : 0;
      longest.emplace_back(-short_neighbours, i);
    }
    const size_t k = std::min<size_t>(longest.size(), kSlots);
    if (k > 0) {
      slot_of.assign(static_cast<size_t>(n) + 1, -1);
      bits.assign(static_cast<size_t>(n) + 1, 0);
      var_bits.assign(static_cast<size_t>(n) + 1, 0);
      touched.assign(static_cast<size_t>(n), 0);
      small.clear();
      for (auto& sl : slots) sl = Slot{};
      for (auto& row : shared) std::fill(std::begin(row), std::end(row), 0);
    }
    std::partial_sort(longest.begin(), longest.begin() + static_cast<std::ptrdiff_t>(k), longest.end());
    for (size_t s = 0; s < k; ++s) {
      const I i = longest[s].second;
      auto& sl = slots[s];
      sl.var = i;
      sl.v.assign(&iw(pe(i)), &iw(pe(i)) + len(i));
      slot_of[i] = static_cast<int8_t>(s);
      // A queue needs every neighbour once (and not the variable itself).
      const uint64_t sb = uint64_t{1} << s;
      bool once = true;
      for (const I j : sl.v) {
        if (j == i || (var_bits[j] & sb) != 0) once = false;
        var_bits[j] |= sb;
      }
      if (!once) {
        for (const I j : sl.v) var_bits[j] &= ~sb;
        continue;
      }
      sl.v_queue = true;
      sl.v_live = static_cast<int64_t>(sl.v.size());
      for (const I j : sl.v) {
        sl.v_sizes += nv(j);
        sl.v_numbers += j;
      }
    }
    return k > 0;
  }

  // An element that long lists hold is absorbed: it leaves their counts.
  void absorbed(const I e) {
    const uint64_t b = bits[e];
    if (b == 0) return;
    bits[e] = 0;
    for (uint64_t x = b; x != 0; x &= x - 1) {
      const int s = std::countr_zero(x);
      auto& sl = slots[s];
      --sl.e_live;
      sl.e_degrees -= degree(e);
      sl.e_numbers -= e;
      for (uint64_t y = x & (x - 1); y != 0; y &= y - 1) {
        const int t = std::countr_zero(y);
        --shared[s][t];
        --shared[t][s];
      }
    }
  }

  // Variable j leaves the variable queues of the slots in b; with `into`,
  // it was absorbed into that variable.
  void var_leaves(const I j, const uint64_t b, const I into) { var_leaves(j, b, into, nv(j)); }
  // The same for a variable whose size was nvj (of either sign).
  void var_leaves(const I j, const uint64_t b, const I into, const I nvj) {
    const int64_t size = nvj < 0 ? -int64_t{nvj} : int64_t{nvj};
    for (uint64_t x = b; x != 0; x &= x - 1) {
      auto& sl = slots[std::countr_zero(x)];
      --sl.v_live;
      sl.v_sizes -= size;
      sl.v_numbers -= j;
    }
    var_bits[j] &= ~b;
    if (into != 0) {
      for (uint64_t x = var_bits[into]; x != 0; x &= x - 1) slots[std::countr_zero(x)].v_sizes += size;
    }
  }

  // The variable of slot s leaves (it is the pivot or was absorbed).
  void release(const int s) {
    auto& sl = slots[s];
    const uint64_t sb = uint64_t{1} << s;
    if (sl.v_queue) {
      for (size_t k = sl.v_head; k < sl.v.size(); ++k) var_bits[sl.v[k]] &= ~sb;
    }
    for (size_t k = sl.e_head; k < sl.e.size(); ++k) {
      const I e = sl.e[k];
      if (w(e) == 0 || (bits[e] & sb) == 0) continue;
      bits[e] &= ~sb;
      for (uint64_t y = bits[e]; y != 0; y &= y - 1) {
        const int t = std::countr_zero(y);
        --shared[s][t];
        --shared[t][s];
      }
    }
    slot_of[sl.var] = -1;
    sl = Slot{};
    in_step &= ~sb;
    got_pivot &= ~sb;
  }

  // Writes the list of slot s's variable into its place in the workspace.
  // Variables that died since its last scan are no longer in the queue: the
  // rest of the list's place is filled with `filler`, a vertex whose size is
  // not positive at the time.
  void write_back(const int s, const I filler) {
    const auto& sl = slots[s];
    I p = pe(sl.var);
    const I end = p + len(sl.var);
    const uint64_t sb = uint64_t{1} << s;
    for (size_t k = sl.e_head; k < sl.e.size(); ++k) {
      const I e = sl.e[k];
      if (w(e) != 0) {
        iw(p) = e;
        ++p;
      }
    }
    for (size_t k = sl.v_head; k < sl.v.size(); ++k) {
      if (sl.v_queue && (var_bits[sl.v[k]] & sb) == 0) continue;
      iw(p) = sl.v[k];
      ++p;
    }
    for (; p < end; ++p) iw(p) = filler;
  }

  // Elements of slot s's list that the long lists alone could absorb (their
  // degree does not exceed the sizes of the long lists that hold them).
  void find_small(const int s) {
    const auto& sl = slots[s];
    for (size_t k = sl.e_head; k < sl.e.size(); ++k) {
      const I e = sl.e[k];
      if (w(e) == 0 || bits[e] == 0) continue;
      int64_t sizes = 0;
      for (uint64_t y = bits[e]; y != 0; y &= y - 1) {
        const I v = slots[std::countr_zero(y)].var;
        sizes += nv(v) < 0 ? -int64_t{nv(v)} : int64_t{nv(v)};
      }
      if (degree(e) <= sizes) small.push_back(e);
    }
  }

  // Scan 2 of a variable whose list is kept outside the workspace: the same
  // bound, absorptions, hash and list as the walk, from the touched
  // elements, the few elements the long lists alone could absorb, and the
  // running counts.
  template <typename Eliminate>
  I scan2(const I i, const I me, const I pme1, const I pme2, const I wflg, const int64_t hmod,
          Eliminate&& mass_eliminate) {
    const int s = slot_of[i];
    auto& sl = slots[s];
    const uint64_t sb = uint64_t{1} << s;
    const uint64_t others = in_step & ~sb;
    const int64_t kept_dext = sl.kept_dext;
    const int64_t kept_degrees = sl.kept_degrees;
    const int64_t kept = sl.kept;
    const int64_t* const kept_pairs = kept_shared[s];
    for (size_t k = 0; k < small.size();) {
      const I e = small[k];
      const uint64_t b = bits[e];
      if (b == 0) {
        small[k] = small.back();
        small.pop_back();
        continue;
      }
      ++k;
      if ((b & sb) == 0 || w(e) >= wflg) continue;
      int64_t taken = 0;
      for (uint64_t y = b & in_step; y != 0; y &= y - 1) taken += slots[std::countr_zero(y)].scan_size;
      if (degree(e) == taken) {
        pe(e) = -me;
        w(e) = 0;
        absorbed(e);
      }
    }
    int64_t deg = kept_dext + (sl.e_degrees - kept_degrees) - int64_t{sl.scan_size} * (sl.e_live - kept);
    for (uint64_t y = others; y != 0; y &= y - 1) {
      const int t = std::countr_zero(y);
      deg -= int64_t{slots[t].scan_size} * (shared[s][t] - kept_pairs[t]);
    }
    int64_t hash = sl.e_numbers;
    if (sl.v_queue) {
      // The variables of the new element leave the queue.
      for (I pme = pme1; pme <= pme2; ++pme) {
        const I j = iw(pme);
        if ((var_bits[j] & sb) != 0) var_leaves(j, sb, 0);
      }
      deg += sl.v_sizes;
      hash += sl.v_numbers;
    } else {
      size_t out = sl.v_head;
      for (size_t k = sl.v_head; k < sl.v.size(); ++k) {
        const I j = sl.v[k];
        const I nvj = nv(j);
        if (nvj > 0) {
          deg += nvj;
          hash += j;
          sl.v[out] = j;
          ++out;
        }
      }
      sl.v.resize(out);
    }
    const I deg2 = static_cast<I>(deg);
    if (deg2 == 0) {
      mass_eliminate(i);
      release(s);
      return 0;
    }
    degree(i) = std::min(degree(i), deg2);
    // me in front, the first kept element to the end of the element part
    // and the first kept variable to the end of the list.
    while (sl.e_head < sl.e.size() && w(sl.e[sl.e_head]) == 0) ++sl.e_head;
    if (sl.e_head < sl.e.size()) {
      const I e1 = sl.e[sl.e_head];
      ++sl.e_head;
      sl.e.push_back(e1);
    }
    const size_t span = sl.e.size() - sl.e_head;
    if (sl.e_head == 0 || span > 2 * static_cast<size_t>(sl.e_live) + 64) {
      // Drop the absorbed elements and leave room in front.
      const size_t room = static_cast<size_t>(sl.e_live) / 2 + 16;
      std::vector<I> fresh(room);
      fresh.reserve(room + static_cast<size_t>(sl.e_live) * 2 + 16);
      for (size_t k = sl.e_head; k < sl.e.size(); ++k) {
        if (w(sl.e[k]) != 0) fresh.push_back(sl.e[k]);
      }
      sl.e.swap(fresh);
      sl.e_head = room;
    }
    --sl.e_head;
    sl.e[sl.e_head] = me;
    if (sl.v_queue) {
      while (sl.v_head < sl.v.size() && (var_bits[sl.v[sl.v_head]] & sb) == 0) ++sl.v_head;
      if (sl.v.size() - sl.v_head > 2 * static_cast<size_t>(sl.v_live) + 64) {
        size_t out = 0;
        for (size_t k = sl.v_head; k < sl.v.size(); ++k) {
          if ((var_bits[sl.v[k]] & sb) != 0) {
            sl.v[out] = sl.v[k];
            ++out;
          }
        }
        sl.v.resize(out);
        sl.v_head = 0;
      }
    }
    if (sl.v_head < sl.v.size()) {
      const I v1 = sl.v[sl.v_head];
      ++sl.v_head;
      sl.v.push_back(v1);
    }
    if (sl.v_head > 64 && sl.v_head > sl.v.size() - sl.v_head) {
      sl.v.erase(sl.v.begin(), sl.v.begin() + static_cast<std::ptrdiff_t>(sl.v_head));
      sl.v_head = 0;
    }
    elen(i) = static_cast<I>(sl.e_live + 1);
    len(i) = elen(i) + static_cast<I>(sl.v_queue ? sl.v_live : static_cast<int64_t>(sl.v.size() - sl.v_head));
    got_pivot |= sb;
    return static_cast<I>(hash % hmod) + 1;
  }

  // The pivot leaves: its own list, written back into the workspace first,
  // and the queues that hold it.
  void pivot_leaves(const I me) {
    if (slot_of[me] >= 0) {
      const int s = slot_of[me];
      write_back(s, me);
      release(s);
    }
    if (var_bits[me] != 0) var_leaves(me, var_bits[me], 0);
  }

  // Variable i joins the pivot (mass elimination): it leaves the queues.
  void variable_leaves(const I i) {
    if (var_bits[i] != 0) var_leaves(i, var_bits[i], 0);
  }

  // The long lists among the variables pme1..pme2 of the new element, with
  // their sizes as the step begins; false when there is none.
  bool begin_step(const I pme1, const I pme2) {
    in_step = 0;
    got_pivot = 0;
    for (I pme = pme1; pme <= pme2; ++pme) {
      const I i = iw(pme);
      const int s = slot_of[i];
      if (s >= 0) {
        in_step |= uint64_t{1} << s;
        slots[s].scan_size = -nv(i);
      }
    }
    return in_step != 0;
  }

  // After scan 1: the long lists' shares of the touched_count elements that
  // short lists touched (the elements that only long lists hold keep their
  // old marks). Such an element left without external degree is absorbed
  // into me at once, as scan 2 would (it drops absorbed elements wherever
  // it meets them); the others are counted for each long list of the new
  // element that holds them.
  void settle_touched(const I touched_count, const I me, const I wflg) {
    for (uint64_t x = in_step; x != 0; x &= x - 1) {
      const int s = std::countr_zero(x);
      auto& sl = slots[s];
      sl.kept_dext = 0;
      sl.kept_degrees = 0;
      sl.kept = 0;
      for (uint64_t y = in_step; y != 0; y &= y - 1) kept_shared[s][std::countr_zero(y)] = 0;
    }
    for (I k = 0; k < touched_count; ++k) {
      const I e = touched[k];
      const uint64_t b = bits[e] & in_step;
      if (b == 0) continue;
      I we = w(e);
      for (uint64_t y = b; y != 0; y &= y - 1) we -= slots[std::countr_zero(y)].scan_size;
      const I dext = we - wflg;
      if (dext == 0) {
        pe(e) = -me;
        w(e) = 0;
        absorbed(e);
        continue;
      }
      w(e) = we;
      for (uint64_t x = b; x != 0; x &= x - 1) {
        const int s = std::countr_zero(x);
        auto& sl = slots[s];
        sl.kept_dext += dext;
        sl.kept_degrees += degree(e);
        ++sl.kept;
        for (uint64_t y = x & (x - 1); y != 0; y &= y - 1) {
          const int t = std::countr_zero(y);
          ++kept_shared[s][t];
          ++kept_shared[t][s];
        }
      }
    }
  }

  // The new element me, of degree degme, joins the long lists that kept it.
  void element_formed(const I me, const I degme) {
    if (got_pivot == 0) return;
    const uint64_t b = got_pivot;
    bits[me] = b;
    int64_t sizes = 0;
    for (uint64_t x = b; x != 0; x &= x - 1) {
      const int s = std::countr_zero(x);
      auto& sl = slots[s];
      ++sl.e_live;
      sl.e_degrees += degme;
      sl.e_numbers += me;
      sizes += -int64_t{nv(sl.var)};
      for (uint64_t y = x & (x - 1); y != 0; y &= y - 1) {
        const int t = std::countr_zero(y);
        ++shared[s][t];
        ++shared[t][s];
      }
    }
    if (degme <= sizes) small.push_back(me);
  }

  // The hash bucket that starts at i (linked by next) is compared in the
  // workspace: the long lists in it are written back there, their places
  // filled up with me.
  void write_back_bucket(const I i, const View next, const I me) {
    for (I x = i; x != 0; x = next(x)) {
      if (slot_of[x] >= 0) write_back(slot_of[x], me);
    }
  }

  // Variable j, of size size_j (either sign), was absorbed into variable i as an equal
  // one: it leaves the queues (its size going to those that hold i) and its
  // own list goes; i's list may now absorb elements on its own.
  void merged(const I j, const I i, const I size_j) {
    if (var_bits[j] != 0) var_leaves(j, var_bits[j], i, size_j);
    if (slot_of[j] >= 0) release(slot_of[j]);
    if (slot_of[i] >= 0) find_small(slot_of[i]);
  }
};

// The minimum-degree family on one quotient graph. With Priority::fill,
// head_ has bucket_count + 2 entries (index 0 first) and fs_ holds the fill
// scores; the scores and element terms are 64-bit in both widths so that
// they cannot wrap. With S = 2, w_ and degree_ are one array of 2n entries
// interleaved (w_ = the array, degree_ = the array + 1), so that the scans
// over element lists find an element's mark and degree in one cache line.
template <typename I, Priority P, int S = 1>
void amd_kernel(I n, I iwlen, I* pe_, I& pfree, I* len_, I* iw_, I* nv_, I* elen_, I* last_, I& ncmpa, I* degree_,
                I* head_, I* next_, I* w_, int64_t* fs_ = nullptr, I bucket_count = 0, I* dense_count_ = nullptr,
                I dense_variant = 2, I threshold_in = 1, I total_count = 0, HeavyLists<I, S>* heavy = nullptr) {
  constexpr bool amf = P == Priority::fill;
  constexpr bool qd = P == Priority::quasi_dense;
  using runtime::one_based;
  using Vec = runtime::VectorRef<I>;
  const auto dc = one_based<1>(Vec(dense_count_, n));
  const auto pe = one_based<1>(Vec(pe_, n)), len = one_based<1>(Vec(len_, n)), iw = one_based<1>(Vec(iw_, iwlen)),
             nv = one_based<1>(Vec(nv_, n)), elen = one_based<1>(Vec(elen_, n)), last = one_based<1>(Vec(last_, n)),
             next = one_based<1>(Vec(next_, n));
  // With minimum fill the score buckets run from 0.
  const auto head = amf ? one_based<1>(Vec(head_ + 1, bucket_count + 1)) : one_based<1>(Vec(head_, n));
  const auto degree = one_based<S>(Vec(degree_, n, S)), w = one_based<S>(Vec(w_, n, S));
  const auto fs = one_based<1>(runtime::VectorRef<int64_t>(fs_, n));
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
      const int64_t sc = fs(i);
      if (sc <= n) return static_cast<I>(sc);
      return static_cast<I>(std::min<int64_t>(n + (sc - n) / bucket_step, bucket_count));
    } else {
      return degree(i);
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
      for (I i = 1; i <= n; ++i) m = std::max(m, len(i));
      const I r = static_cast<I>(static_cast<double>(pfree - 1) / static_cast<double>(n));
      dense_threshold = (m - r) / 10 + 10 * r + 1;
      if (dense_threshold >= 0 && (dense_threshold > tc || dense_threshold < 2)) dense_threshold = tc;
    }
  }
  auto dense_append = [&](I i) {
    next(i) = 0;
    last(i) = dense_tail;
    if (dense_tail != 0) {
      next(dense_tail) = i;
    } else {
      head(tc) = i;
    }
    dense_tail = i;
  };
  auto dense_push = [&](I i) {
    const I inext = head(tc);
    next(i) = inext;
    if (inext != 0) last(inext) = i;
    last(i) = 0;
    head(tc) = i;
    if (dense_tail == 0) dense_tail = i;
  };

  auto clear_marks = [&]() {
    if (wflg > wbig) {
      for (I x = 1; x <= n; ++x) {
        if (w(x) != 0) w(x) = 1;
      }
      wflg = 2;
    }
  };
  auto unlink_degree = [&](I i) {
    const I ilast = last(i);
    const I inext = next(i);
    if (inext != 0) last(inext) = ilast;
    if (ilast != 0) {
      next(ilast) = inext;
    } else {
      head(list_of(i)) = inext;
    }
  };

  // Long lists kept outside the workspace (approximate minimum degree only).
  HeavyLists<I, S>* H = P == Priority::degree ? heavy : nullptr;

  if constexpr (amf) {
    for (I b = 0; b <= bucket_count + 1; ++b) head_[b] = 0;
  }
  for (I i = 1; i <= tc; ++i) {
    last(i) = 0;
    head(i) = 0;
  }
  for (I i = 1; i <= n; ++i) {
    if (!given_sizes) nv(i) = 1;
    w(i) = 1;
    elen(i) = 0;
    if constexpr (qd) dc(i) = 0;
  }
  for (I i = 1; i <= n; ++i) {
    // A list with repeated neighbours may be longer than n-1 (or weigh more
    // than the other vertices); the degree lists stay within 1..tc-1.
    if (given_sizes) {
      int64_t sum = 0;
      for (I p = pe(i); p < pe(i) + len(i); ++p) sum += nv(iw(p));
      degree(i) = static_cast<I>(std::min<int64_t>(sum, tc - 1));
    } else {
      degree(i) = std::min<I>(len(i), n - 1);
    }
  }
  for (I i = 1; i <= n; ++i) {
    const I deg = degree(i);
    if (deg <= 0) {
      nel += nv(i);
      elen(i) = -nel;
      pe(i) = 0;
      w(i) = 0;
    } else if (qd && !(nv(i) + deg < dense_threshold || dense_threshold < 0)) {
      ++dense_total;
      if (nv(i) + deg == tc - nel) {
        ++full_dense_total;
        degree(i) = tc + 1;
        dense_append(i);
      } else {
        degree(i) = tc + 1 + deg;
        dense_push(i);
      }
    } else {
      if constexpr (amf) fs(i) = deg;
      const I l = list_of(i);
      const I inext = head(l);
      if (inext != 0) last(inext) = i;
      next(i) = inext;
      head(l) = i;
    }
  }

  if (qd && dense_total == 0) dense_threshold = tc;
  if (H != nullptr && !H->start(n, pe, len, iw, nv, elen, degree, w)) H = nullptr;  // the plain scans throughout

  while (nel < tc) {
    // Pivot: the first member of the lowest non-empty degree list.
    I deg = mindeg;
    I me = 0;
    for (; deg <= top_list; ++deg) {
      me = head(deg);
      if (me > 0) break;
    }
    if (me <= 0) runtime::fatal_stop("AMF internal error");
    mindeg = deg;
    if (qd && deg == tc) {
      if (degree(me) > tc + 1) {
        // Only dense vertices are left: the quasi-dense ones get their exact
        // degrees back and return to the degree lists.
        if (wflg > big - dense_total - 1) {
          for (I x = 1; x <= n; ++x) {
            if (w(x) != 0) w(x) = 1;
          }
          wflg = 2;
        }
        I t = wflg;
        I smallest = dense_total;
        I largest = 0;
        for (I i = head(tc); i != 0 && degree(i) > tc + 1; i = head(tc)) {
          const I inext = next(i);
          head(tc) = inext;
          if (inext != 0) {
            last(inext) = 0;
          } else {
            dense_tail = 0;
          }
          ++t;
          w(i) = t;
          dc(i) = 0;
          const I p1 = pe(i);
          I pel = p1;  // end of the element part
          I pn = p1;   // end of the rebuilt list
          for (I p = p1; p < p1 + len(i); ++p) {
            I x = iw(p);
            bool drop = false;
            while (pe(x) < 0) x = -pe(x);
            if (w(x) == t || pe(x) == 0) drop = true;
            if (drop) continue;
            if (elen(x) < 0) {
              w(x) = t;
              iw(pn) = iw(pel);
              iw(pel) = x;
              ++pel;
              ++pn;
              dc(x) -= nv(i);
              for (I q = pe(x); q < pe(x) + len(x); ++q) {
                const I v = iw(q);
                if (elen(v) >= 0 && w(v) != t && w(v) != 0) {
                  w(v) = t;
                  dc(i) += nv(v);
                }
              }
            } else {
              w(x) = t;
              iw(pn) = x;
              ++pn;
              dc(i) += nv(x);
            }
          }
          len(i) = pn - p1;
          elen(i) = pel - p1;
          smallest = std::min(smallest, nv(i) + dc(i));
          largest = std::max(largest, nv(i) + dc(i));
          if (dc(i) == 0) dc(i) = 1;
          I d = dc(i);
          if (dense_variant == 1) {
            d = degree(i) - tc - 1;
            if (d < 2) d = 1;
          }
          degree(i) = d;
          const I hn = head(d);
          if (hn != 0) last(hn) = i;
          next(i) = hn;
          last(i) = 0;
          head(d) = i;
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
        if (pe(i) >= 1 && elen(i) < 0) {
          pe(i) = -me;
        } else if (degree(i) == tc + 1) {
          nel += nv(i);
          elen(i) = 0;
          nv(i) = 0;
          pe(i) = -me;
        }
      }
      elen(me) = -(k0 + 1);
      pe(me) = 0;
      nv(me) = dense_total;
      if (nel != tc) {
        runtime::write_line(runtime::kStdoutUnit, "Internal ERROR 2 detected in QAMD");
        runtime::fatal_stop(runtime::list_fmt(" NEL not equal to N: N, NEL =", n, nel));
      }
      break;
    }
    if (amf && deg > n) {
      // A coarse bucket: the smallest score, the one nearest the front of equal ones.
      for (I j = next(me); j != 0; j = next(j)) {
        if (fs(j) < fs(me)) me = j;
      }
      unlink_degree(me);
    } else {
      const I inext = next(me);
      if (inext != 0) last(inext) = 0;
      head(deg) = inext;
    }
    if (H != nullptr) H->pivot_leaves(me);
    const I elenme = elen(me);
    elen(me) = -(nel + 1);
    I nvpiv = nv(me);
    nel += nvpiv;
    nv(me) = -nvpiv;
    I degme = 0;
    if constexpr (qd) dc(me) = 0;
    I pme1;
    I pme2;
    I newmem = 0;

    if (elenme == 0) {
      // The new element overwrites me's own list.
      pme1 = pe(me);
      pme2 = pme1 - 1;
      const I pend = pme1 + len(me) - 1;
      for (I p = pme1; p <= pend; ++p) {
        const I i = iw(p);
        const I nvi = nv(i);
        if (nvi > 0) {
          degme += nvi;
          nv(i) = -nvi;
          ++pme2;
          iw(pme2) = i;
          if (qd && degree(i) > tc) {
            dc(me) += nvi;
          } else {
            unlink_degree(i);
          }
        }
      }
    } else {
      // The new element goes to the end of the workspace.
      I p = pe(me);
      pme1 = pfree;
      const I slenme = len(me) - elenme;
      for (I knt1 = 1; knt1 <= elenme + 1; ++knt1) {
        I e;
        I pj;
        I ln;
        if (knt1 > elenme) {
          e = me;
          pj = p;
          ln = slenme;
        } else {
          e = iw(p);
          ++p;
          pj = pe(e);
          ln = len(e);
        }
        for (I knt2 = 1; knt2 <= ln; ++knt2) {
          const I i = iw(pj);
          ++pj;
          const I nvi = nv(i);
          if (nvi <= 0) continue;
          if (pfree > iwlen) {
            // Compress the workspace: cut the lists being read to their
            // unread parts, then move every live list down in order.
            pe(me) = p;
            len(me) -= knt1;
            if (len(me) == 0) pe(me) = 0;
            pe(e) = pj;
            len(e) = ln - knt2;
            if (len(e) == 0) pe(e) = 0;
            ++ncmpa;
            for (I j = 1; j <= n; ++j) {
              const I pn = pe(j);
              if (pn > 0) {
                pe(j) = iw(pn);
                iw(pn) = -j;
              }
            }
            I psrc = 1;
            I pdst = 1;
            const I pend = pme1 - 1;
            while (psrc <= pend) {
              const I j = -iw(psrc);
              ++psrc;
              if (j > 0) {
                iw(pdst) = pe(j);
                pe(j) = pdst;
                ++pdst;
                const I lenj = len(j);
                for (I knt3 = 0; knt3 <= lenj - 2; ++knt3) iw(pdst + knt3) = iw(psrc + knt3);
                pdst += lenj - 1;
                psrc += lenj - 1;
              }
            }
            const I p1 = pdst;
            for (I ps = pme1; ps <= pfree - 1; ++ps) {
              iw(pdst) = iw(ps);
              ++pdst;
            }
            pme1 = p1;
            pfree = pdst;
            pj = pe(e);
            p = pe(me);
          }
          degme += nvi;
          nv(i) = -nvi;
          iw(pfree) = i;
          ++pfree;
          if (qd && degree(i) > tc) {
            dc(me) += nvi;
          } else {
            unlink_degree(i);
          }
        }
        if (e != me) {
          pe(e) = -me;
          w(e) = 0;
          if (H != nullptr) H->absorbed(e);
        }
      }
      pme2 = pfree - 1;
      newmem = pfree - pme1;
      mem += newmem;
      maxmem = std::max(maxmem, mem);
    }
    degree(me) = degme;
    pe(me) = pme1;
    len(me) = pme2 - pme1 + 1;

    clear_marks();

    // Scan 1: |Le \ Lme| for every element e adjacent to the new one.
    // Afterwards, for every live element e met, w(e) - wflg is degree(e) less
    // the total size of the variables of Lme whose lists hold e; that total
    // never exceeds degree(e), so the order of the contributions does not
    // matter. With approximate minimum degree, the variable of Lme with the
    // longest element list (when long) is left out here and walked once, in
    // scan 1 and scan 2 together, after every other contribution is in: its
    // elements that no other variable touched still hold a mark below wflg,
    // and their external degree is degree(e) less its own size.
    I fused_at = 0;
    I touched_count = 0;
    const bool lazy = H != nullptr && H->begin_step(pme1, pme2);
    I* const touched = lazy ? H->touched.data() : nullptr;
    if (P == Priority::degree && !lazy) {
      I longest = kFusedWalkMin - 1;
      for (I pme = pme1; pme <= pme2; ++pme) {
        const I eln = elen(iw(pme));
        if (eln > longest) {
          longest = eln;
          fused_at = pme;
        }
      }
    }
    // With long lists in the new element, the elements that short lists
    // touch first are gathered (Collect).
    auto scan1 = [&]<bool Collect>() {
      for (I pme = pme1; pme <= pme2; ++pme) {
        const I i = iw(pme);
        const I eln = elen(i);
        if (eln <= 0 || (qd && degree(i) > tc) || pme == fused_at) continue;
        if (Collect && H->holds(i)) continue;
        const I nvi = -nv(i);
        const I wnvi = wflg - nvi;
        const I pstart = pe(i);
        const I pstop = pstart + eln - 1;
        for (I p = pstart; p <= pstop; ++p) {
          if (p + kPrefetchAhead <= pstop) {
            const I ahead = iw(p + kPrefetchAhead);
            __builtin_prefetch(&w(ahead), 1);
            if constexpr (S == 1) __builtin_prefetch(&degree(ahead));
          }
          const I e = iw(p);
          I we = w(e);
          if constexpr (P == Priority::degree) {
            // Without branches: touched and untouched elements mix at random
            // in long lists. The degree sits next to the mark.
            const I fresh = degree(e) + wnvi;
            const I again = we - nvi;
            if constexpr (Collect) {
              touched[touched_count] = e;
              touched_count += (we < wflg) & (we != 0);
            }
            we = we >= wflg ? again : (we != 0 ? fresh : 0);
          } else if (we >= wflg) {
            we -= nvi;
          } else if (we != 0) {
            we = degree(e) + wnvi;
            if constexpr (qd) we -= dc(e);
            if constexpr (amf) fs(e) = 0;
          }
          w(e) = we;
        }
      }
    };
    if (lazy) {
      scan1.template operator()<true>();
    } else {
      scan1.template operator()<false>();
    }
    if (lazy) H->settle_touched(touched_count, me, wflg);

    // Scan 2: degree bounds, absorption, mass elimination and hashing. The
    // walk of one variable's list returns its hash key, or 0 when the
    // variable is mass-eliminated; it goes into its bucket in Lme's order.
    const bool holds_all_dense = !qd || dc(me) == dense_total;
    // Variable i of Lme has nothing outside the new element: it joins the pivot.
    auto mass_eliminate = [&](const I i) {
      if (H != nullptr) H->variable_leaves(i);
      pe(i) = -me;
      const I nvi = -nv(i);
      degme -= nvi;
      nvpiv += nvi;
      nel += nvi;
      nv(i) = 0;
      elen(i) = 0;
    };
    auto scan2_walk = [&]<bool Fused>(const I i) -> I {
      const I p1 = pe(i);
      const I p2 = p1 + elen(i) - 1;
      I pn = p1;
      int64_t hash = 0;
      I deg2 = 0;
      int64_t f_sum = 0;
      int64_t v_sum = 0;
      const I own = -nv(i);
      for (I p = p1; p <= p2; ++p) {
        if (p + kPrefetchAhead <= p2) __builtin_prefetch(&w(iw(p + kPrefetchAhead)), 1);
        const I e = iw(p);
        I dext;
        if constexpr (Fused) {
          const I we = w(e);
          const bool touched = we >= wflg;
          const I again = we - own;
          const I fresh = we != 0 ? degree(e) - own : -1;
          w(e) = touched ? again : we;
          dext = touched ? again - wflg : fresh;
        } else {
          dext = w(e) - wflg;
        }
        if (dext > 0) {
          if constexpr (amf) {
            if (fs(e) == 0) fs(e) = int64_t{dext} * (2 * int64_t{degree(e)} - dext - 1);
            f_sum += fs(e);
          }
          deg2 += dext;
          iw(pn) = e;
          ++pn;
          hash += e;
        } else if (dext == 0 && holds_all_dense) {
          pe(e) = -me;
          w(e) = 0;
          if (H != nullptr) H->absorbed(e);
        } else if (dext == 0) {
          iw(pn) = e;
          ++pn;
          hash += e;
        }
      }
      const I kept_elements = pn - p1;
      const I p3 = pn;
      const I p4 = p1 + len(i);
      for (I p = p2 + 1; p <= p4 - 1; ++p) {
        if (p + kPrefetchAhead < p4) __builtin_prefetch(&nv(iw(p + kPrefetchAhead)));
        const I j = iw(p);
        const I nvj = nv(j);
        if (nvj > 0) {
          v_sum += nvj;
          if (!qd || degree(j) <= tc) deg2 += nvj;
          iw(pn) = j;
          ++pn;
          hash += j;
        }
      }
      if (deg2 == 0 && holds_all_dense) {
        mass_eliminate(i);
        return 0;
      }
      if constexpr (qd) deg2 += dense_total - dc(me);
      if constexpr (amf) {
        if (degree(i) < deg2) {
          f_sum = 0;
          v_sum = 0;
        }
        fs(i) = f_sum + 2 * int64_t{-nv(i)} * v_sum;
      }
      degree(i) = std::min(degree(i), deg2);
      iw(pn) = iw(p3);
      iw(p3) = iw(p1);
      iw(p1) = me;
      elen(i) = kept_elements + 1;
      len(i) = pn - p1 + 1;
      return static_cast<I>(hash % hmod) + 1;
    };
    auto to_bucket = [&](const I i, const I h) {
      const I j = head(h);
      if (j <= 0) {
        next(i) = -j;
        head(h) = -i;
      } else {
        next(i) = last(j);
        last(j) = i;
      }
      last(i) = h;
    };
    I fused_hash = 0;
    if (fused_at != 0) fused_hash = scan2_walk.template operator()<true>(iw(fused_at));
    for (I pme = pme1; pme <= pme2; ++pme) {
      const I i = iw(pme);
      if (qd && degree(i) > tc) continue;
      const I h = pme == fused_at       ? fused_hash
                  : lazy && H->holds(i) ? H->scan2(i, me, pme1, pme2, wflg, hmod, mass_eliminate)
                                        : scan2_walk.template operator()<false>(i);
      if (h != 0) to_bucket(i, h);
    }
    degree(me) = degme;
    if (lazy) H->element_formed(me, degme);
    lemax = std::max(lemax, degme);
    wflg += lemax;
    clear_marks();

    // Supervariable detection within each hash bucket.
    for (I pme = pme1; pme <= pme2; ++pme) {
      I i = iw(pme);
      if (nv(i) >= 0 || (qd && degree(i) > tc)) continue;
      const I h = last(i);
      const I j0 = head(h);
      if (j0 == 0) continue;
      if (j0 < 0) {
        i = -j0;
        head(h) = 0;
      } else {
        i = last(j0);
        last(j0) = 0;
      }
      if (i == 0) continue;
      if (lazy && next(i) != 0) H->write_back_bucket(i, next, me);
      while (i != 0 && next(i) != 0) {
        const I ln = len(i);
        const I eln = elen(i);
        for (I p = pe(i) + 1; p <= pe(i) + ln - 1; ++p) w(iw(p)) = wflg;
        I jlast = i;
        I j = next(i);
        while (j != 0) {
          bool ok = len(j) == ln && elen(j) == eln;
          for (I p = pe(j) + 1; ok && p <= pe(j) + ln - 1; ++p) {
            if (w(iw(p)) != wflg) ok = false;
          }
          if (ok) {
            pe(j) = -i;
            const I nvj = nv(j);
            nv(i) += nvj;
            if constexpr (amf) fs(i) = std::max(fs(i), fs(j));
            nv(j) = 0;
            elen(j) = 0;
            if (H != nullptr) H->merged(j, i, nvj);
            j = next(j);
            next(jlast) = j;
          } else {
            jlast = j;
            j = next(j);
          }
        }
        ++wflg;
        i = next(i);
      }
    }

    // Finalise the degrees and keep only the principal variables in Lme.
    I p = pme1;
    const I nleft = tc - nel;
    for (I pme = pme1; pme <= pme2; ++pme) {
      const I i = iw(pme);
      const I nvi = -nv(i);
      if (nvi <= 0) continue;
      nv(i) = nvi;
      if (qd && degree(i) > tc) {
        iw(p) = i;
        ++p;
        continue;
      }
      const I d = std::min(degree(i) + degme - nvi, nleft - nvi);
      if constexpr (qd) {
        bool dense = false;
        bool full = false;
        if (!(dense_variant == 1 || dense_threshold < 0 || nvi + d < dense_threshold)) {
          full = elen(i) <= 2 && nvi + d == nleft;
          dense = dense_threshold != tc || full;
        }
        if (dense) {
          degree(i) = full ? tc + 1 : tc + 1 + d;
          for (I q = pe(i); q < pe(i) + elen(i); ++q) dc(iw(q)) += nvi;
          dense_total += nvi;
          if (full) {
            full_dense_total += nvi;
            dense_append(i);
          } else {
            dense_push(i);
          }
          iw(p) = i;
          ++p;
          continue;
        }
      }
      if constexpr (amf) {
        const double dd = static_cast<double>(degree(i));
        const double ee = static_cast<double>(degme);
        const double fi = static_cast<double>(fs(i));
        double r = dd * (dd + 2.0 * ee - 1.0) - fi;
        if (int64_t{degree(i)} + degme > nleft) {
          const double a = static_cast<double>(nleft - nvi);
          const double b = static_cast<double>(degme - nvi);
          r = std::min(a * (a - 1.0) - b * (b - 1.0), r);
        }
        r = r / static_cast<double>(nvi + 1);
        fs(i) = fill_score_of<I>(r, n);
      }
      degree(i) = d;
      const I l = list_of(i);
      const I inext = head(l);
      if (inext != 0) last(inext) = i;
      next(i) = inext;
      last(i) = 0;
      head(l) = i;
      mindeg = std::min(mindeg, l);
      iw(p) = i;
      ++p;
    }
    nv(me) = nvpiv + degme;
    len(me) = p - pme1;
    if (len(me) == 0) {
      pe(me) = 0;
      w(me) = 0;
    }
    if (elenme != 0) {
      pfree = p;
      mem = mem + len(me) - newmem;
    }
  }

  // Number the absorbed vertices just before the element that took them.
  for (I i = 1; i <= n; ++i) {
    if (elen(i) != 0) continue;
    I j = -pe(i);
    while (elen(j) >= 0) j = -pe(j);
    const I e = j;
    I k = -elen(e);
    j = i;
    while (elen(j) >= 0) {
      const I jnext = -pe(j);
      pe(j) = -e;
      if (elen(j) == 0) {
        elen(j) = k;
        ++k;
      }
      j = jnext;
    }
    elen(e) = -k;
  }
  if (given_sizes) {
    // Positions run to tc with gaps: number the vertices 1, 2, ... in
    // position order.
    for (I k = 1; k <= tc; ++k) head(k) = 0;
    for (I i = 1; i <= n; ++i) head(elen(i) < 0 ? -elen(i) : elen(i)) = i;
    I j = 0;
    for (I k = 1; k <= tc; ++k) {
      const I i = head(k);
      if (i == 0) continue;
      ++j;
      last(j) = i;
      elen(i) = j;
    }
  } else {
    for (I i = 1; i <= n; ++i) {
      const I k = elen(i) < 0 ? -elen(i) : elen(i);
      last(k) = i;
      elen(i) = k;
    }
  }
  pfree = maxmem;
}

// Shortest list that the drivers keep outside the workspace.
template <typename I>
I long_list_length(I n) {
  return std::min<I>(n, 256);
}

template <typename I, Priority P, typename XA>
bool order_min_degree(int32_t n, XA* xadj, const int32_t* adjncy, int32_t* perm, int32_t* iperm) {
  if (n < 1) return true;
  constexpr bool amf = P == Priority::fill;
  const I pfree0 = static_cast<I>(xadj[n]);
  const I iwlen =
      std::max(static_cast<I>(1.25 * static_cast<double>(pfree0)), static_cast<I>(pfree0 + 2 * static_cast<I>(n)));
  const size_t nn = static_cast<size_t>(n);
  std::vector<I> len, mark_degree, nv, next, head, work, elen, last, pe;
  std::vector<int64_t> fs;
  std::vector<I> dense_count;
  try {
    len.resize(nn);
    mark_degree.resize(2 * nn);
    nv.resize(nn);
    next.resize(nn);
    head.resize(amf ? 2 * nn + 2 : nn);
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
  HeavyLists<I, 2> heavy;
  heavy.min_len = long_list_length<I>(static_cast<I>(n));
  try {
    amd_kernel<I, P, 2>(static_cast<I>(n), iwlen, pe.data(), pfree, len.data(), work.data(), nv.data(), elen.data(),
                        last.data(), ncmpa, mark_degree.data() + 1, head.data(), next.data(), mark_degree.data(),
                        fs.data(), static_cast<I>(2 * static_cast<I>(n)), dense_count.data(), 2, 1, 0,
                        P == Priority::degree ? &heavy : nullptr);
  } catch (const std::bad_alloc&) {
    return false;  // the room for the long lists could not be had
  }
  for (int32_t i = 0; i < n; ++i) {
    xadj[i] = static_cast<XA>(pe[i]);
    perm[i] = static_cast<int32_t>(last[i]);
  }
  invert_permutation(n, perm, iperm);
  return true;
}

}  // namespace

void amd4_kernel(int32_t n, int32_t iwlen, int32_t* list_start, int32_t& pfree, int32_t* list_len, int32_t* work,
                 int32_t* sv_size, int32_t* elem_count, int32_t* prev, int32_t& compress_count, int32_t* degree,
                 int32_t* head, int32_t* next, int32_t* mark) {
  amd_kernel<int32_t, Priority::degree>(n, iwlen, list_start, pfree, list_len, work, sv_size, elem_count, prev,
                                        compress_count, degree, head, next, mark);
}

void amd8_kernel(int64_t n, int64_t iwlen, int64_t* list_start, int64_t& pfree, int64_t* list_len, int64_t* work,
                 int64_t* sv_size, int64_t* elem_count, int64_t* prev, int64_t& compress_count, int64_t* degree,
                 int64_t* head, int64_t* next, int64_t* mark) {
  amd_kernel<int64_t, Priority::degree>(n, iwlen, list_start, pfree, list_len, work, sv_size, elem_count, prev,
                                        compress_count, degree, head, next, mark);
}

namespace {
template <typename I>
void kernel_long_lists(I long_list, I n, I iwlen, I* list_start, I& pfree, I* list_len, I* work, I* sv_size,
                       I* elem_count, I* prev, I& compress_count, I* degree, I* head, I* next, I* mark) {
  HeavyLists<I, 1> heavy;
  heavy.min_len = long_list;
  amd_kernel<I, Priority::degree>(n, iwlen, list_start, pfree, list_len, work, sv_size, elem_count, prev,
                                  compress_count, degree, head, next, mark, nullptr, 0, nullptr, 2, 1, 0, &heavy);
}
}  // namespace

void amd4_kernel_long_lists(int32_t long_list, int32_t n, int32_t iwlen, int32_t* list_start, int32_t& pfree,
                            int32_t* list_len, int32_t* work, int32_t* sv_size, int32_t* elem_count, int32_t* prev,
                            int32_t& compress_count, int32_t* degree, int32_t* head, int32_t* next, int32_t* mark) {
  kernel_long_lists(long_list, n, iwlen, list_start, pfree, list_len, work, sv_size, elem_count, prev,
                    compress_count, degree, head, next, mark);
}

void amd8_kernel_long_lists(int64_t long_list, int64_t n, int64_t iwlen, int64_t* list_start, int64_t& pfree,
                            int64_t* list_len, int64_t* work, int64_t* sv_size, int64_t* elem_count, int64_t* prev,
                            int64_t& compress_count, int64_t* degree, int64_t* head, int64_t* next, int64_t* mark) {
  kernel_long_lists(long_list, n, iwlen, list_start, pfree, list_len, work, sv_size, elem_count, prev,
                    compress_count, degree, head, next, mark);
}

bool order_amd4(int32_t n, int32_t* xadj, const int32_t* adjncy, int32_t* perm, int32_t* iperm) {
  return order_min_degree<int32_t, Priority::degree>(n, xadj, adjncy, perm, iperm);
}

bool order_amd8(int32_t n, int64_t* xadj, const int32_t* adjncy, int32_t* perm, int32_t* iperm) {
  return order_min_degree<int64_t, Priority::degree>(n, xadj, adjncy, perm, iperm);
}

void amf4_kernel(int32_t n, int32_t bucket_count, int32_t iwlen, int32_t* list_start, int32_t& pfree,
                 int32_t* list_len, int32_t* work, int32_t* sv_size, int32_t* elem_count, int32_t* prev,
                 int32_t& compress_count, int32_t* degree, int64_t* fill_score, int32_t* next, int32_t* mark,
                 int32_t* head) {
  amd_kernel<int32_t, Priority::fill>(n, iwlen, list_start, pfree, list_len, work, sv_size, elem_count, prev,
                                      compress_count, degree, head, next, mark, fill_score, bucket_count);
}

void amf8_kernel(int64_t n, int64_t bucket_count, int64_t iwlen, int64_t* list_start, int64_t& pfree,
                 int64_t* list_len, int64_t* work, int64_t* sv_size, int64_t* elem_count, int64_t* prev,
                 int64_t& compress_count, int64_t* degree, int64_t* fill_score, int64_t* next, int64_t* mark,
                 int64_t* head) {
  amd_kernel<int64_t, Priority::fill>(n, iwlen, list_start, pfree, list_len, work, sv_size, elem_count, prev,
                                      compress_count, degree, head, next, mark, fill_score, bucket_count);
}

bool order_amf4(int32_t n, int32_t* xadj, const int32_t* adjncy, int32_t* perm, int32_t* iperm) {
  return order_min_degree<int32_t, Priority::fill>(n, xadj, adjncy, perm, iperm);
}

bool order_amf8(int32_t n, int64_t* xadj, const int32_t* adjncy, int32_t* perm, int32_t* iperm) {
  return order_min_degree<int64_t, Priority::fill>(n, xadj, adjncy, perm, iperm);
}

void qamd4_kernel(int32_t total_count, int32_t dense_variant, int32_t threshold_in, int32_t* dense_count, int32_t n,
                  int32_t iwlen, int32_t* list_start, int32_t& pfree, int32_t* list_len, int32_t* work,
                  int32_t* sv_size, int32_t* elem_count, int32_t* prev, int32_t& compress_count, int32_t* degree,
                  int32_t* head, int32_t* next, int32_t* mark) {
  amd_kernel<int32_t, Priority::quasi_dense>(n, iwlen, list_start, pfree, list_len, work, sv_size, elem_count, prev,
                                             compress_count, degree, head, next, mark, nullptr, 0, dense_count,
                                             dense_variant, threshold_in, total_count);
}

void qamd8_kernel(int64_t total_count, int64_t dense_variant, int64_t threshold_in, int64_t* dense_count, int64_t n,
                  int64_t iwlen, int64_t* list_start, int64_t& pfree, int64_t* list_len, int64_t* work,
                  int64_t* sv_size, int64_t* elem_count, int64_t* prev, int64_t& compress_count, int64_t* degree,
                  int64_t* head, int64_t* next, int64_t* mark) {
  amd_kernel<int64_t, Priority::quasi_dense>(n, iwlen, list_start, pfree, list_len, work, sv_size, elem_count, prev,
                                             compress_count, degree, head, next, mark, nullptr, 0, dense_count,
                                             dense_variant, threshold_in, total_count);
}

bool order_qamd4(int32_t n, int32_t* xadj, const int32_t* adjncy, int32_t* perm, int32_t* iperm) {
  return order_min_degree<int32_t, Priority::quasi_dense>(n, xadj, adjncy, perm, iperm);
}

bool order_qamd8(int32_t n, int64_t* xadj, const int32_t* adjncy, int32_t* perm, int32_t* iperm) {
  return order_min_degree<int64_t, Priority::quasi_dense>(n, xadj, adjncy, perm, iperm);
}

}  // namespace orvex::supernodal
