// Multiple minimum degree ordering in a quotient graph kept in place of the
// adjacency lists, written with 1-based indexing over the caller's arrays.
#include "supernodal/ordering_mmd.h"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "runtime/cpu_dispatch.h"

namespace orvex::supernodal {

using std::size_t;

namespace {

// The lists of the elements (eliminated nodes), each in one stretch of a
// pool outside the quotient graph's storage, in the order the graph would
// hold them: the element's walks then read one run of entries instead of
// following links through the storage of the elements it absorbed. A list
// keeps the entries of nodes merged since (the walks skip them); the pool
// drops the lists of absorbed elements when they take half of it.
struct ElementStore {
  std::vector<int32_t> pool;
  std::vector<int64_t> first, last;  // by element: its stretch of the pool
  std::vector<int32_t> order;        // the elements in the pool, oldest first
  std::vector<uint8_t> absorbed;     // by element: absorbed into a newer one
  int64_t dead = 0;                  // words of absorbed elements' lists

  explicit ElementStore(int32_t n)
      : first(static_cast<size_t>(n) + 1, 0),
        last(static_cast<size_t>(n) + 1, 0),
        absorbed(static_cast<size_t>(n) + 1, 0) {}

  const int32_t* begin(int32_t e) const { return pool.data() + first[static_cast<size_t>(e)]; }
  const int32_t* end(int32_t e) const { return pool.data() + last[static_cast<size_t>(e)]; }
  int64_t size(int32_t e) const { return last[static_cast<size_t>(e)] - first[static_cast<size_t>(e)]; }

  // Room for `more` entries: the absorbed elements' lists go first when
  // they take half of the pool.
  void make_room(int64_t more) {
    const size_t need = pool.size() + static_cast<size_t>(more);
    if (need <= pool.capacity()) return;
    if (2 * dead >= static_cast<int64_t>(pool.size())) {
      size_t to = 0, kept = 0;
      for (int32_t e : order) {
        if (absorbed[static_cast<size_t>(e)]) continue;
        const size_t from = static_cast<size_t>(first[static_cast<size_t>(e)]);
        const size_t len = static_cast<size_t>(last[static_cast<size_t>(e)]) - from;
        std::copy(pool.begin() + static_cast<std::ptrdiff_t>(from),
                  pool.begin() + static_cast<std::ptrdiff_t>(from + len),
                  pool.begin() + static_cast<std::ptrdiff_t>(to));
        first[static_cast<size_t>(e)] = static_cast<int64_t>(to);
        last[static_cast<size_t>(e)] = static_cast<int64_t>(to + len);
        to += len;
        order[kept++] = e;
      }
      pool.resize(to);
      order.resize(kept);
      dead = 0;
      if (pool.size() + static_cast<size_t>(more) <= pool.capacity()) return;
    }
    pool.reserve(std::max(pool.size() + static_cast<size_t>(more), 2 * pool.capacity()));
  }

  void absorb(int32_t e) {
    absorbed[static_cast<size_t>(e)] = 1;
    dead += size(e);
  }
};

// Calls visit for every entry of element e's list.
template <class F>
void visit_element(int32_t e, const ElementStore& elements, F&& visit) {
  for (const int32_t* it = elements.begin(e); it != elements.end(e); ++it) visit(*it);
}

// Exact degrees of heavily connected nodes, kept up to date as the graph
// changes instead of being found again by walking their elements. A node
// adjacent to many elements (a sire with thousands of mates) would have every
// one of their lists walked at each degree update. Once such a walk costs
// much more than the degree it yields, the node is kept: it holds the set of
// its neighbours in the elimination graph (a hash table that may also hold
// nodes gone since; a bit map over all nodes once that takes at most twice
// the table's memory) and the weight of the live ones. The set changes only
// when an element holding the node forms: the element's pivot and the nodes
// eliminated with it leave, the element's other members join. A node merged
// into an indistinguishable one moves its weight within every set that holds
// both, so only the set of the node that took it loses weight. The degree is
// that weight, exactly what the walk gives, and the orders stay those of the
// plain walk.
struct ReachCache {
  std::vector<uint8_t> kept;
  std::vector<uint8_t> gone;                // eliminated, or merged into another node
  std::vector<std::vector<int32_t>> table;  // by kept node: open addressing, 0 for a free slot
  std::vector<std::vector<uint64_t>> bits;  // by kept node with a large set: bit u set for node u
  size_t map_words;                         // words of a bit map
  std::vector<int32_t> filled;              // entries of the table, gone ones included
  std::vector<int64_t> weight;              // kept node: weight of its live neighbours
  std::vector<int32_t> pivot_weight;        // pivot: its own weight before the nodes eliminated with it
  std::vector<int32_t> mass_first;          // pivot: start of its nodes in `massed`
  std::vector<int32_t> in_largest;          // node: the last pivot whose largest adjacent element held it
  int64_t kept_count = 0;
  int64_t keep_margin = 1024;                       // a walk this many words longer than its reach keeps the node
  std::vector<std::pair<int32_t, int32_t>> massed;  // (node, weight) eliminated with a pivot of this pass
  std::vector<int32_t> members;                     // scratch: live nodes of one element, or of a pass's elements
  std::vector<std::pair<size_t, size_t>> spans;     // scratch: an element's stretch of `members`
  std::vector<int32_t> span_pivot;                  // scratch: the element of each stretch
  std::vector<int32_t> walked;                      // scratch: nodes a walk counted

  explicit ReachCache(int32_t n)
      : kept(static_cast<size_t>(n) + 1, 0),
        gone(static_cast<size_t>(n) + 1, 0),
        table(static_cast<size_t>(n) + 1),
        bits(static_cast<size_t>(n) + 1),
        map_words(static_cast<size_t>(n) / 64 + 1),
        filled(static_cast<size_t>(n) + 1, 0),
        weight(static_cast<size_t>(n) + 1, 0),
        pivot_weight(static_cast<size_t>(n) + 1, 0),
        mass_first(static_cast<size_t>(n) + 1, 0),
        in_largest(static_cast<size_t>(n) + 1, 0) {}

  static size_t slot(int32_t u, size_t mask) {
    uint32_t h = static_cast<uint32_t>(u) * 0x9E3779B1u;
    h ^= h >> 15;
    return h & mask;
  }

  bool contains(int32_t v, int32_t u) const {
    const std::vector<uint64_t>& b = bits[static_cast<size_t>(v)];
    if (!b.empty()) return (b[static_cast<size_t>(u) >> 6] >> (u & 63) & 1) != 0;
    const std::vector<int32_t>& t = table[static_cast<size_t>(v)];
    const size_t mask = t.size() - 1;
    for (size_t k = slot(u, mask);; k = (k + 1) & mask) {
      if (t[k] == u) return true;
      if (t[k] == 0) return false;
    }
  }

  // Rebuilds the table of v without the nodes gone, with room for `extra` more.
  void rebuild(int32_t v, size_t extra) {
    std::vector<int32_t>& t = table[static_cast<size_t>(v)];
    std::vector<int32_t> live;
    live.reserve(static_cast<size_t>(filled[static_cast<size_t>(v)]));
    for (int32_t u : t) {
      if (u != 0 && !gone[static_cast<size_t>(u)]) live.push_back(u);
    }
    size_t cap = 16;
    while (cap < 2 * (live.size() + extra) + 2) cap *= 2;
    filled[static_cast<size_t>(v)] = static_cast<int32_t>(live.size());
    if (cap >= map_words) {
      // From here on a bit map takes at most twice the table's memory, and
      // a look-up reads one word.
      std::vector<int32_t>().swap(t);
      std::vector<uint64_t>& b = bits[static_cast<size_t>(v)];
      b.assign(map_words, 0);
      for (int32_t u : live) b[static_cast<size_t>(u) >> 6] |= uint64_t{1} << (u & 63);
      return;
    }
    t.assign(cap, 0);
    const size_t mask = cap - 1;
    for (int32_t u : live) {
      size_t k = slot(u, mask);
      while (t[k] != 0) k = (k + 1) & mask;
      t[k] = u;
    }
    filled[static_cast<size_t>(v)] = static_cast<int32_t>(live.size());
  }

  // Adds u to the set of v; false when it was there.
  bool insert(int32_t v, int32_t u) {
    std::vector<int32_t>* t = &table[static_cast<size_t>(v)];
    if (bits[static_cast<size_t>(v)].empty() &&
        2 * (static_cast<size_t>(filled[static_cast<size_t>(v)]) + 1) > t->size()) {
      rebuild(v, static_cast<size_t>(filled[static_cast<size_t>(v)]) / 2 + 1);
      t = &table[static_cast<size_t>(v)];
    }
    if (std::vector<uint64_t>& b = bits[static_cast<size_t>(v)]; !b.empty()) {
      uint64_t& word = b[static_cast<size_t>(u) >> 6];
      const uint64_t bit = uint64_t{1} << (u & 63);
      if ((word & bit) != 0) return false;
      word |= bit;
      return true;
    }
    const size_t mask = t->size() - 1;
    size_t k = slot(u, mask);
    for (; (*t)[k] != 0; k = (k + 1) & mask) {
      if ((*t)[k] == u) return false;
    }
    (*t)[k] = u;
    ++filled[static_cast<size_t>(v)];
    return true;
  }

  // Starts keeping v, whose neighbours are `nodes` (v itself and nodes of
  // weight zero are skipped) of total weight w.
  void keep(int32_t v, const std::vector<int32_t>& nodes, const int32_t* qsize, int64_t w) {
    kept[static_cast<size_t>(v)] = 1;
    ++kept_count;
    filled[static_cast<size_t>(v)] = 0;
    table[static_cast<size_t>(v)].assign(16, 0);
    rebuild(v, nodes.size());
    for (int32_t u : nodes) {
      if (u != v && qsize[u] > 0 && !gone[static_cast<size_t>(u)]) insert(v, u);
    }
    weight[static_cast<size_t>(v)] = w;
  }

  // Node v leaves the graph (eliminated, or merged into another).
  void leave(int32_t v) {
    gone[static_cast<size_t>(v)] = 1;
    if (!kept[static_cast<size_t>(v)]) return;
    kept[static_cast<size_t>(v)] = 0;
    --kept_count;
    std::vector<int32_t>().swap(table[static_cast<size_t>(v)]);
    std::vector<uint64_t>().swap(bits[static_cast<size_t>(v)]);
  }

  // Node u, of weight w, merges into the indistinguishable node v.
  void merge(int32_t u, int32_t v, int32_t w) {
    if (kept[static_cast<size_t>(v)] && contains(v, u)) weight[static_cast<size_t>(v)] -= w;
    leave(u);
  }

  // A new pass of eliminations starts.
  void start_pass() { massed.clear(); }

  // Pivot p of weight w is about to be eliminated.
  void pivot(int32_t p, int32_t w) {
    pivot_weight[static_cast<size_t>(p)] = w;
    mass_first[static_cast<size_t>(p)] = static_cast<int32_t>(massed.size());
    leave(p);
  }

  // Before pivot p is eliminated: marks the live members of the largest
  // element adjacent to it. A kept node among them already holds the others,
  // so only the rest of the new element can be new to it.
  void mark_largest(int32_t p, const int32_t* xadj, const int32_t* adjncy, const ElementStore& elements,
                    const int32_t* dforw, const int32_t* qsize) {
    if (kept_count == 0) return;
    int32_t largest = 0;
    int64_t largest_len = 0;
    const int32_t istop = xadj[p + 1] - 1;
    for (int32_t i = xadj[p]; i <= istop; ++i) {
      const int32_t e = adjncy[i];
      if (e == 0) break;
      if (dforw[e] >= 0) continue;
      const int64_t len = elements.size(e);
      if (len > largest_len) {
        largest_len = len;
        largest = e;
      }
    }
    if (largest == 0) return;
    visit_element(largest, elements, [&](int32_t node) {
      if (qsize[node] > 0 && !gone[static_cast<size_t>(node)]) in_largest[static_cast<size_t>(node)] = p;
    });
  }

  // Node u of weight w is eliminated with the current pivot.
  void mass(int32_t u, int32_t w) {
    massed.emplace_back(u, w);
    leave(u);
  }
};

// Long neighbour lists of uneliminated nodes (a sire with thousands of
// mates, a mean equation joined to every animal), held outside the quotient
// graph's storage. Each elimination that reaches such a node would sweep its
// whole list to drop the few entries the new element covers; here the list
// keeps its entries in order with a table from entry to position, and the
// clean-up removes the covered entries one by one: the pivot, the elements
// it absorbs and its reachable set, which are exactly the entries that the
// sweep finds marked. (A node merged into another has no direct neighbour
// left, so no list holds it.) The list goes back to its storage, in the same
// order, before anything reads it there: when its node is eliminated, or
// once it is short again.
struct LongLists {
  struct Slot {
    int32_t key;  // entry, 0 for a free slot
    int32_t at;   // its position in `entries`, -1 once removed
  };
  struct List {
    std::vector<int32_t> entries;  // in list order; 0 where an entry was removed
    std::vector<Slot> table;       // open addressing over the entries ever added
    int32_t live = 0;
    int32_t keys = 0;  // slots in use, removed entries included
  };
  int32_t threshold;          // lists longer than this are held here
  std::vector<int32_t> held;  // by node: its list's number plus 1, 0 when in storage
  std::vector<List> lists;
  std::vector<int32_t> spare;    // numbers of lists given back
  std::vector<int32_t> covered;  // scratch: entries one elimination covers

  LongLists(int32_t n, const int32_t* xadj, int32_t threshold_) : threshold(threshold_) {
    for (int32_t v = 1; v <= n; ++v) {
      if (xadj[v + 1] - xadj[v] > threshold) {
        held.assign(static_cast<size_t>(n) + 1, 0);
        break;
      }
    }
  }

  bool any() const { return !held.empty(); }
  List* of(int32_t v) {
    if (held.empty() || held[static_cast<size_t>(v)] == 0) return nullptr;
    return &lists[static_cast<size_t>(held[static_cast<size_t>(v)] - 1)];
  }
  const List* of(int32_t v) const { return const_cast<LongLists*>(this)->of(v); }

  static size_t hash(int32_t u, size_t mask) {
    uint32_t h = static_cast<uint32_t>(u) * 0x9E3779B1u;
    h ^= h >> 15;
    return h & mask;
  }

  static Slot* find(List& l, int32_t u) {
    const size_t mask = l.table.size() - 1;
    for (size_t k = hash(u, mask);; k = (k + 1) & mask) {
      if (l.table[k].key == u) return &l.table[k];
      if (l.table[k].key == 0) return nullptr;
    }
  }

  // Packs the entries and builds the table again over the live ones.
  static void rebuild(List& l) {
    size_t m = 0;
    for (int32_t u : l.entries)
      if (u != 0) l.entries[m++] = u;
    l.entries.resize(m);
    size_t cap = 16;
    while (cap < 2 * m + 2) cap *= 2;
    l.table.assign(cap, Slot{0, -1});
    const size_t mask = cap - 1;
    for (size_t i = 0; i < m; ++i) {
      size_t k = hash(l.entries[i], mask);
      while (l.table[k].key != 0) k = (k + 1) & mask;
      l.table[k] = Slot{l.entries[i], static_cast<int32_t>(i)};
    }
    l.live = static_cast<int32_t>(m);
    l.keys = static_cast<int32_t>(m);
  }

  // Takes v's list (to its first 0 or the end of its storage) out of storage.
  void adopt(int32_t v, const int32_t* xadj, const int32_t* adjncy) {
    int32_t number;
    if (!spare.empty()) {
      number = spare.back();
      spare.pop_back();
    } else {
      number = static_cast<int32_t>(lists.size());
      lists.emplace_back();
    }
    List& l = lists[static_cast<size_t>(number)];
    l.entries.clear();
    for (int32_t i = xadj[v]; i < xadj[v + 1] && adjncy[i] != 0; ++i) l.entries.push_back(adjncy[i]);
    rebuild(l);
    held[static_cast<size_t>(v)] = number + 1;
  }

  // Writes v's list back into its storage, with a 0 behind it when there is
  // room, and forgets it.
  void restore(int32_t v, const int32_t* xadj, int32_t* adjncy) {
    List& l = *of(v);
    int32_t at = xadj[v];
    for (int32_t u : l.entries)
      if (u != 0) adjncy[at++] = u;
    if (at < xadj[v + 1]) adjncy[at] = 0;
    drop(v);
  }

  // Forgets v's list (v merged into another node: nothing reads it again).
  void drop(int32_t v) {
    List& l = *of(v);
    std::vector<int32_t>().swap(l.entries);
    std::vector<Slot>().swap(l.table);
    spare.push_back(held[static_cast<size_t>(v)] - 1);
    held[static_cast<size_t>(v)] = 0;
  }

  void remove(List& l, int32_t u) {
    Slot* s = find(l, u);
    if (s == nullptr || s->at < 0) return;
    l.entries[static_cast<size_t>(s->at)] = 0;
    s->at = -1;
    --l.live;
  }

  void append(List& l, int32_t u) {
    if (2 * (static_cast<size_t>(l.keys) + 1) > l.table.size() ||
        l.entries.size() > 2 * static_cast<size_t>(l.live) + 32)
      rebuild(l);
    l.entries.push_back(u);
    const int32_t at = static_cast<int32_t>(l.entries.size()) - 1;
    if (Slot* s = find(l, u); s != nullptr) {
      s->at = at;
    } else {
      const size_t mask = l.table.size() - 1;
      size_t k = hash(u, mask);
      while (l.table[k].key != 0) k = (k + 1) & mask;
      l.table[k] = Slot{u, at};
      ++l.keys;
    }
    ++l.live;
  }

  // The clean-up of a held list after an elimination: drops the entries
  // marked with tag (those in `covered`, gathered by the caller), returns
  // how many are left.
  int32_t purge(List& l, const int32_t* marker, int32_t tag) {
    if (covered.size() < static_cast<size_t>(l.live)) {
      for (int32_t u : covered) remove(l, u);
    } else {
      for (int32_t& u : l.entries)
        if (u != 0 && marker[u] >= tag) u = 0;
      rebuild(l);
    }
    return l.live;
  }

  // Calls visit for each entry of the held list, in order.
  template <class F>
  static void visit(const List& l, F&& f) {
    for (int32_t u : l.entries)
      if (u != 0) f(u);
  }
};

// The degree walk over element e's list: adds the weight of the nodes not
// yet marked with tag and marks them; counts the words read and the nodes
// found. Without a branch on the mark: elements overlap, so marked and new
// entries mix.
inline void count_element(int32_t e, const ElementStore& elements, int32_t* marker, const int32_t* qsize,
                          int32_t tag, int32_t& deg_out, int64_t& found_out, int64_t& words_out) {
  int32_t deg = 0;
  int32_t found = 0;
  words_out += elements.size(e);
  for (const int32_t *it = elements.begin(e), *stop = elements.end(e); it != stop; ++it) {
    const int32_t node = *it;
    const int32_t mark = marker[node];
    const int32_t weight = qsize[node];
    // 1 when mark < tag (both lie in 0 .. maxint, so the difference does not overflow).
    const int32_t fresh = static_cast<int32_t>(static_cast<uint32_t>(mark - tag) >> 31);
    marker[node] = std::max(mark, tag);
    deg += weight & -fresh;
    found += fresh;
  }
  deg_out += deg;
  found_out += found;
}

// Restarts the tags: every mark below maxint is cleared.
void restart_tags(int32_t n, int32_t* marker, int32_t maxint) {
  for (int32_t i = 1; i <= n; ++i)
    if (marker[i] < maxint) marker[i] = 0;
}

// Keeps, in order and in place, the entries of list(jstrt..jstop) before the
// first 0 whose mark is below tag; returns the position after the last one
// kept. Positions past it may be overwritten by entries not kept (no reader
// looks past a list's end). Without a branch on each mark: long lists of
// heavily used sires mix both.
int32_t compact_list_plain(int32_t* list, int32_t jstrt, int32_t jstop, const int32_t* marker, int32_t tag) {
  int32_t xqnbr = jstrt;
  for (int32_t j = jstrt; j <= jstop; ++j) {
    const int32_t nabor = list[j];
    if (nabor == 0) break;
    list[xqnbr] = nabor;
    xqnbr += marker[nabor] < tag ? 1 : 0;
  }
  return xqnbr;
}

#if defined(__x86_64__)
// Sixteen entries at a time: their marks gathered, the kept ones stored
// packed (the stores stay behind the reads).
[[gnu::target("avx512f")]] int32_t compact_list_avx512(int32_t* list, int32_t jstrt, int32_t jstop,
                                                       const int32_t* marker, int32_t tag) {
  const __m512i vtag = _mm512_set1_epi32(tag);
  int32_t j = jstrt, xqnbr = jstrt;
  for (; j + 15 <= jstop; j += 16) {
    const __m512i v = _mm512_loadu_si512(list + j);
    const __mmask16 nonzero = _mm512_test_epi32_mask(v, v);
    const __mmask16 valid =
        nonzero == 0xFFFF ? nonzero : static_cast<__mmask16>((1u << __builtin_ctz(~nonzero & 0xFFFFu)) - 1);
    const __m512i marks = _mm512_mask_i32gather_epi32(_mm512_setzero_si512(), valid, v, marker, 4);
    const __mmask16 keep = _mm512_mask_cmplt_epi32_mask(valid, marks, vtag);
    _mm512_mask_compressstoreu_epi32(list + xqnbr, keep, v);
    xqnbr += __builtin_popcount(keep);
    if (valid != 0xFFFF) return xqnbr;
  }
  for (; j <= jstop; ++j) {
    const int32_t nabor = list[j];
    if (nabor == 0) break;
    list[xqnbr] = nabor;
    xqnbr += marker[nabor] < tag ? 1 : 0;
  }
  return xqnbr;
}
#endif

int32_t compact_list(int32_t* list, int32_t jstrt, int32_t jstop, const int32_t* marker, int32_t tag) {
#if defined(__x86_64__)
  static const runtime::CpuBuilds family = runtime::cpu_builds(runtime::kCpuAvx512f, runtime::kCpuNever);
  if (family.usable(-1) == 2 && jstop - jstrt >= 31) return compact_list_avx512(list, jstrt, jstop, marker, tag);
#endif
  return compact_list_plain(list, jstrt, jstop, marker, tag);
}

// Eliminates mdnode: its reachable set becomes the boundary of the new element,
// the reachable nodes leave the degree lists and are merged or flagged.
void mmd_eliminate(int32_t mdnode, const int32_t* xadj, int32_t* adjncy, ElementStore& elements, int32_t* dhead,
                   int32_t* dforw, int32_t* dbakw, int32_t* qsize, int32_t* llist, int32_t* marker, int32_t maxint,
                   int32_t tag, ReachCache& cache, LongLists& held) {
  marker[mdnode] = tag;
  int32_t istrt = xadj[mdnode];
  int32_t istop = xadj[mdnode + 1] - 1;
  int32_t elmnt = 0;
  // The list of mdnode: its uneliminated neighbours come first in the new
  // element, in order; its elements are absorbed.
  int32_t rloc = istrt;
  int64_t room = 0;
  for (int32_t i = istrt; i <= istop; ++i) {
    int32_t nabor = adjncy[i];
    if (nabor == 0) break;
    if (marker[nabor] >= tag) continue;
    marker[nabor] = tag;
    if (dforw[nabor] < 0) {
      llist[nabor] = elmnt;
      elmnt = nabor;
      room += elements.size(nabor);
    } else {
      adjncy[rloc] = nabor;
      ++rloc;
    }
  }
  const int32_t absorbed = elmnt;  // the elements absorbed, linked through llist
  elements.make_room(room + (rloc - istrt));
  std::vector<int32_t>& pool = elements.pool;
  const int64_t new_first = static_cast<int64_t>(pool.size());
  pool.insert(pool.end(), adjncy + istrt, adjncy + rloc);
  // Then the members of each absorbed element not met before.
  for (; elmnt > 0; elmnt = llist[elmnt]) {
    const int64_t from = elements.first[static_cast<size_t>(elmnt)];
    const int64_t to = elements.last[static_cast<size_t>(elmnt)];
    for (int64_t j = from; j < to; ++j) {
      const int32_t node = pool[static_cast<size_t>(j)];
      if (marker[node] >= tag || dforw[node] < 0) continue;
      marker[node] = tag;
      pool.push_back(node);
    }
  }
  for (int32_t e = absorbed; e > 0; e = llist[e]) elements.absorb(e);
  elements.first[static_cast<size_t>(mdnode)] = new_first;
  elements.last[static_cast<size_t>(mdnode)] = static_cast<int64_t>(pool.size());
  elements.order.push_back(mdnode);

  // The entries marked above, for the clean-up of held lists.
  bool covered_known = false;
  auto gather_covered = [&] {
    std::vector<int32_t>& covered = held.covered;
    covered.clear();
    covered.push_back(mdnode);
    for (int32_t e = absorbed; e > 0; e = llist[e]) covered.push_back(e);
    visit_element(mdnode, elements, [&](int32_t node) { covered.push_back(node); });
    covered_known = true;
  };

  {
    const int64_t new_last = static_cast<int64_t>(pool.size());
    for (int64_t i = new_first; i < new_last; ++i) {
      const int32_t rnode = pool[static_cast<size_t>(i)];
      int32_t pvnode = dbakw[rnode];
      if (pvnode != 0 && pvnode != -maxint) {
        int32_t nxnode = dforw[rnode];
        if (nxnode > 0) dbakw[nxnode] = pvnode;
        if (pvnode > 0) dforw[pvnode] = nxnode;
        if (pvnode < 0) dhead[-pvnode] = nxnode;
      }
      // A node with no neighbour left outside the new element is
      // indistinguishable from mdnode and merges into it.
      auto merge = [&] {
        cache.mass(rnode, qsize[rnode]);
        qsize[mdnode] += qsize[rnode];
        qsize[rnode] = 0;
        marker[rnode] = maxint;
        dforw[rnode] = -mdnode;
        dbakw[rnode] = -maxint;
      };
      if (LongLists::List* l = held.of(rnode)) {
        if (!covered_known) gather_covered();
        const int32_t nqnbrs = held.purge(*l, marker, tag);
        if (nqnbrs <= 0) {
          held.drop(rnode);
          merge();
        } else {
          dforw[rnode] = nqnbrs + 1;
          dbakw[rnode] = 0;
          held.append(*l, mdnode);
          if (l->live <= std::max(2, held.threshold / 2)) held.restore(rnode, xadj, adjncy);
        }
        continue;
      }
      int32_t jstrt = xadj[rnode];
      int32_t jstop = xadj[rnode + 1] - 1;
      // The neighbours the new element covers leave the list.
      int32_t xqnbr = compact_list(adjncy, jstrt, jstop, marker, tag);
      int32_t nqnbrs = xqnbr - jstrt;
      if (nqnbrs <= 0) {
        merge();
      } else {
        dforw[rnode] = nqnbrs + 1;
        dbakw[rnode] = 0;
        adjncy[xqnbr] = mdnode;
        ++xqnbr;
        if (xqnbr <= jstop) adjncy[xqnbr] = 0;
      }
    }
  }
}

// Degree update of the nodes touched by the elements of one pass.
void mmd_update(int32_t ehead, int32_t n, const int32_t* xadj, const int32_t* adjncy, const ElementStore& elements,
                int32_t delta, int32_t& mdeg, int32_t* dhead, int32_t* dforw, int32_t* dbakw, int32_t* qsize,
                int32_t* llist, int32_t* marker, int32_t maxint, int32_t& tag, ReachCache& cache,
                const LongLists& held) {
  const int32_t mdeg0 = mdeg + delta;
  // The kept sets follow this pass's new elements first: each element's
  // pivot and the nodes eliminated with it leave, then its live members
  // join (a table grown by a join drops gone nodes, so every leave comes
  // first). The pivots are listed last first: the nodes eliminated with e
  // end where those of the pivot after it begin.
  std::vector<int32_t>& members = cache.members;
  members.clear();
  cache.spans.clear();
  cache.span_pivot.clear();
  size_t mass_end = cache.massed.size();
  // Without kept nodes (meshes, most of the time) there is nothing to follow.
  for (int32_t e = cache.kept_count > 0 ? ehead : 0; e > 0; e = llist[e]) {
    const size_t m0 = static_cast<size_t>(cache.mass_first[static_cast<size_t>(e)]);
    const size_t m1 = mass_end;
    mass_end = m0;
    const size_t first = members.size();
    bool any_kept = false;
    visit_element(e, elements, [&](int32_t node) {
      if (qsize[node] <= 0 || cache.gone[static_cast<size_t>(node)]) return;
      members.push_back(node);
      any_kept = any_kept || cache.kept[static_cast<size_t>(node)];
    });
    if (!any_kept) {
      members.resize(first);
      continue;
    }
    cache.spans.emplace_back(first, members.size());
    cache.span_pivot.push_back(e);
    for (size_t k = first; k < members.size(); ++k) {
      const int32_t v = members[k];
      if (!cache.kept[static_cast<size_t>(v)]) continue;
      int64_t& w = cache.weight[static_cast<size_t>(v)];
      if (cache.contains(v, e)) w -= cache.pivot_weight[static_cast<size_t>(e)];
      for (size_t m = m0; m < m1; ++m) {
        if (cache.contains(v, cache.massed[m].first)) w -= cache.massed[m].second;
      }
    }
  }
  for (size_t s = 0; s < cache.spans.size(); ++s) {
    const auto [first, last] = cache.spans[s];
    const int32_t e = cache.span_pivot[s];
    std::vector<int32_t>& rest = cache.walked;
    rest.clear();
    for (size_t m = first; m < last; ++m) {
      if (cache.in_largest[static_cast<size_t>(members[m])] != e) rest.push_back(members[m]);
    }
    for (size_t k = first; k < last; ++k) {
      const int32_t v = members[k];
      if (!cache.kept[static_cast<size_t>(v)]) continue;
      int64_t& w = cache.weight[static_cast<size_t>(v)];
      if (cache.in_largest[static_cast<size_t>(v)] == e) {
        for (const int32_t u : rest) {
          if (u != v && cache.insert(v, u)) w += qsize[u];
        }
      } else {
        for (size_t m = first; m < last; ++m) {
          const int32_t u = members[m];
          if (u != v && cache.insert(v, u)) w += qsize[u];
        }
      }
    }
  }
  int32_t elmnt = ehead;
  while (elmnt > 0) {
    int64_t mtag64 = static_cast<int64_t>(tag) + mdeg0;
    if (mtag64 >= maxint) {
      tag = 1;
      restart_tags(n, marker, maxint);
      mtag64 = static_cast<int64_t>(tag) + mdeg0;
    }
    const int32_t mtag = static_cast<int32_t>(mtag64);
    int32_t q2head = 0;
    int32_t qxhead = 0;
    int32_t deg0 = 0;
    int64_t member_count = 0;  // live members of the element, for the keep rule
    for (const int32_t* it = elements.begin(elmnt); it != elements.end(elmnt); ++it) {
      const int32_t enode = *it;
      int32_t iq2 = qsize[enode];
      if (iq2 <= 0) continue;
      deg0 += iq2;
      marker[enode] = mtag;
      ++member_count;
      if (dbakw[enode] != 0) continue;
      if (dforw[enode] == 2) {
        llist[enode] = q2head;
        q2head = enode;
      } else {
        llist[enode] = qxhead;
        qxhead = enode;
      }
    }

    auto insert = [&](int32_t enode, int32_t deg) {
      deg = deg - qsize[enode] + 1;
      int32_t fnode = dhead[deg];
      dforw[enode] = fnode;
      dbakw[enode] = -deg;
      if (fnode > 0) dbakw[fnode] = enode;
      dhead[deg] = enode;
      if (deg < mdeg) mdeg = deg;
    };

    // Nodes with one neighbour besides the new element.
    for (int32_t enode = q2head; enode > 0; enode = llist[enode]) {
      if (dbakw[enode] != 0) continue;
      ++tag;
      int32_t deg = deg0;
      int32_t istrt = xadj[enode];
      int32_t nabor = adjncy[istrt];
      if (nabor == elmnt) nabor = adjncy[istrt + 1];
      if (dforw[nabor] >= 0) {
        deg += qsize[nabor];
      } else {
        for (const int32_t* it = elements.begin(nabor); it != elements.end(nabor); ++it) {
          const int32_t node = *it;
          if (node == enode) continue;
          if (qsize[node] == 0) continue;
          if (marker[node] < tag) {
            marker[node] = tag;
            deg += qsize[node];
            continue;
          }
          if (dbakw[node] != 0) continue;
          if (dforw[node] == 2) {
            cache.merge(node, enode, qsize[node]);
            qsize[enode] += qsize[node];
            qsize[node] = 0;
            marker[node] = maxint;
            dforw[node] = -enode;
            dbakw[node] = -maxint;
          } else {
            dbakw[node] = -maxint;
          }
        }
      }
      insert(enode, deg);
    }

    // The other flagged nodes.
    for (int32_t enode = qxhead; enode > 0; enode = llist[enode]) {
      if (dbakw[enode] != 0) continue;
      ++tag;
      if (cache.kept[static_cast<size_t>(enode)]) {
        // The weight of its other live neighbours, as the walk would find.
        insert(enode, static_cast<int32_t>(cache.weight[static_cast<size_t>(enode)] + qsize[enode]));
        continue;
      }
      int32_t deg = deg0;
      int64_t words = 0, found = member_count;
      // The entries of enode's own list, held aside or in storage.
      const LongLists::List* own = held.of(enode);
      auto each_entry = [&](auto&& visit) {
        if (own != nullptr) {
          LongLists::visit(*own, visit);
          return;
        }
        for (int32_t i = xadj[enode]; i < xadj[enode + 1]; ++i) {
          if (adjncy[i] == 0) break;
          visit(adjncy[i]);
        }
      };
      each_entry([&](int32_t nabor) {
        if (marker[nabor] >= tag) return;
        marker[nabor] = tag;
        if (dforw[nabor] >= 0) {
          deg += qsize[nabor];
          ++found;
          return;
        }
        count_element(nabor, elements, marker, qsize, tag, deg, found, words);
      });
      // A walk that read many more words than the reach it found: keep the
      // node from now on. Its set is what the walk marked with this tag (read
      // again: rare) and the element's members (keep skips those merged since).
      if (words > found + cache.keep_margin) {
        std::vector<int32_t>& walked = cache.walked;
        walked.clear();
        each_entry([&](int32_t nabor) {
          if (dforw[nabor] >= 0) {
            if (marker[nabor] == tag) walked.push_back(nabor);
            return;
          }
          visit_element(nabor, elements, [&](int32_t node) {
            if (marker[node] == tag) walked.push_back(node);
          });
        });
        visit_element(elmnt, elements, [&](int32_t node) { walked.push_back(node); });
        cache.keep(enode, walked, qsize, static_cast<int64_t>(deg) - qsize[enode]);
      }
      insert(enode, deg);
    }
    tag = mtag;
    elmnt = llist[elmnt];
  }
}

// Clears the work vectors (1-based) and puts every node at the head of the
// degree list of its degree, so each list runs from the highest node down.
void mmd_initialize(int32_t n, const int32_t* xadj, int32_t* dhead, int32_t* dforw, int32_t* dbakw, int32_t* qsize,
                    int32_t* llist, int32_t* marker) {
  for (int32_t node = 1; node <= n; ++node) {
    dhead[node] = 0;
    qsize[node] = 1;
    marker[node] = 0;
    llist[node] = 0;
  }
  for (int32_t node = 1; node <= n; ++node) {
    int32_t ndeg = xadj[node + 1] - xadj[node] + 1;
    int32_t fnode = dhead[ndeg];
    dforw[node] = fnode;
    dhead[ndeg] = node;
    if (fnode > 0) dbakw[fnode] = node;
    dbakw[node] = -ndeg;
  }
}

// Final numbering: merged nodes follow their principal node.
void mmd_number(int32_t n, int32_t* perm, int32_t* invp, const int32_t* qsize) {
  for (int32_t node = 1; node <= n; ++node) perm[node] = qsize[node] <= 0 ? invp[node] : -invp[node];
  for (int32_t node = 1; node <= n; ++node) {
    if (perm[node] > 0) continue;
    int32_t father = node;
    while (perm[father] <= 0) father = -perm[father];
    const int32_t root = father;
    const int32_t num = perm[root] + 1;
    invp[node] = -num;
    perm[root] = num;
    father = node;
    for (;;) {
      int32_t nextf = -perm[father];
      if (nextf <= 0) break;
      perm[father] = -root;
      father = nextf;
    }
  }
  for (int32_t node = 1; node <= n; ++node) {
    int32_t num = -invp[node];
    invp[node] = num;
    perm[num] = node;
  }
}

}  // namespace

void genmmd_order(int32_t n, const int32_t* xadj, int32_t* adjncy, int32_t* invp, int32_t* perm, int32_t delta,
                  int32_t* dhead, int32_t* qsize, int32_t* llist, int32_t* marker, int32_t maxint,
                  int32_t& nofsub) {
  genmmd_order_tuned(n, xadj, adjncy, invp, perm, delta, dhead, qsize, llist, marker, maxint, nofsub, MmdTuning{});
}

void genmmd_order_tuned(int32_t n, const int32_t* xadj0, int32_t* adjncy0, int32_t* invp0, int32_t* perm0,
                        int32_t delta, int32_t* dhead0, int32_t* qsize0, int32_t* llist0, int32_t* marker0,
                        int32_t maxint, int32_t& nofsub, const MmdTuning& tuning) {
  if (n <= 0) return;
  // 1-based views of the caller's arrays.
  const int32_t* xadj = xadj0 - 1;
  int32_t* adjncy = adjncy0 - 1;
  int32_t* invp = invp0 - 1;
  int32_t* perm = perm0 - 1;
  int32_t* dhead = dhead0 - 1;
  int32_t* qsize = qsize0 - 1;
  int32_t* llist = llist0 - 1;
  int32_t* marker = marker0 - 1;
  int32_t* dforw = invp;
  int32_t* dbakw = perm;

  nofsub = 0;
  mmd_initialize(n, xadj, dhead, dforw, dbakw, qsize, llist, marker);

  ReachCache cache(n);
  ElementStore elements(n);
  cache.keep_margin = tuning.keep_margin;
  LongLists held(n, xadj, tuning.long_list);
  if (held.any()) {
    for (int32_t node = 1; node <= n; ++node)
      if (xadj[node + 1] - xadj[node] > held.threshold) held.adopt(node, xadj, adjncy);
  }
  int32_t num = 1;
  for (int32_t mdnode = dhead[1]; mdnode > 0;) {
    int32_t next = invp[mdnode];
    marker[mdnode] = maxint;
    invp[mdnode] = -num;
    ++num;
    mdnode = next;
  }
  if (num <= n) {
    int32_t tag = 1;
    dhead[1] = 0;
    int32_t mdeg = 2;
    bool finished = false;
    while (!finished) {
      while (dhead[mdeg] <= 0) ++mdeg;
      const int32_t mdlmt = mdeg + delta;
      int32_t ehead = 0;
      cache.start_pass();
      for (;;) {
        int32_t mdnode = dhead[mdeg];
        while (mdnode <= 0) {
          ++mdeg;
          // No degree exceeds n: a batch limit past it ends the batch
          // instead of reading beyond the degree lists.
          if (mdeg > mdlmt || mdeg > n) break;
          mdnode = dhead[mdeg];
        }
        if (mdnode <= 0) break;
        int32_t nextmd = invp[mdnode];
        dhead[mdeg] = nextmd;
        if (nextmd > 0) perm[nextmd] = -mdeg;
        invp[mdnode] = -num;
        nofsub += mdeg + qsize[mdnode] - 2;
        if (num + qsize[mdnode] > n) {
          finished = true;
          break;
        }
        ++tag;
        if (tag >= maxint) {
          tag = 1;
          restart_tags(n, marker, maxint);
        }
        if (held.of(mdnode) != nullptr) held.restore(mdnode, xadj, adjncy);
        cache.mark_largest(mdnode, xadj, adjncy, elements, dforw, qsize);
        cache.pivot(mdnode, qsize[mdnode]);
        mmd_eliminate(mdnode, xadj, adjncy, elements, dhead, dforw, dbakw, qsize, llist, marker, maxint, tag, cache,
                      held);
        num += qsize[mdnode];
        llist[mdnode] = ehead;
        ehead = mdnode;
        if (delta < 0) break;
      }
      if (finished) break;
      if (num > n) break;
      mmd_update(ehead, n, xadj, adjncy, elements, delta, mdeg, dhead, dforw, dbakw, qsize, llist, marker, maxint,
                 tag, cache, held);
    }
  }
  mmd_number(n, perm, invp, qsize);
}

}  // namespace orvex::supernodal
