// Forest statistics and integer sorts.
#include "sparse/sparse_tools_tree.h"

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "runtime/format.h"
#include "runtime/units.h"
#include "sparse/sparse_tools_common.h"

namespace orvex::sparse {
namespace {

// Turns a parent vector into child lists, walks them from each root to assign depths, and prints
// the result; separately, sorts integer arrays in place. The steps of the tree part have a fixed
// order: child counts become pointers, the pointers let the lists be filled, and the search needs
// both plus a level array preset to -1, which doubles as its visited mark. Node numbers and
// positions start at 1, so a parent of 0 or less marks a root. The quicksorts keep pending ranges
// on heap-allocated stacks instead of recursing.
struct Frame {
  int32_t node, level;
  int64_t next;  // next position in the child list
};

// Visits children in list order. Started at level 0, the chain 3 -> 2 -> 1 gets levels 0, 1, 2
// when silent but 0, 0, 0 when verbose, because there an only child keeps its parent's level.
void search(One<const int32_t> childptr, One<const int32_t> children, int32_t node, One<int32_t> level,
            int32_t current, int32_t& deepest, bool verbose) {
  std::vector<Frame> stack;
  auto enter = [&](int32_t v, int32_t l) {
    // A level of 0 or more means the node was already reached, so repeated children are entered
    // once. The caller must preset level to a negative value.
    if (v <= 0 || level(v) >= 0) return;
    level(v) = l;
    deepest = std::max(deepest, l);
    stack.push_back({v, l, childptr(v)});
  };
  enter(node, current);
  while (!stack.empty()) {
    Frame& f = stack.back();
    const int32_t v = f.node;
    if (f.next > childptr(v + 1) - 1) {
      stack.pop_back();
      continue;
    }
    // The position moves on before the child is pushed, so this frame resumes at the next sibling
    // once the child's subtree is done.
    const int32_t c = children(f.next++);
    const int32_t count = childptr(v + 1) - childptr(v);
    int32_t next_level = f.level + 1;
    if (verbose) {
      if (count == 1) runtime::write_fmt(runtime::kStdoutUnit, "(A,2I8)", "one child:", v, c);
      runtime::write_fmt(runtime::kStdoutUnit, "(2I6,I8,3I6)", v, c, count, childptr(v + 1), childptr(v));
      if (count == 1) next_level = f.level;
    }
    enter(c, next_level);  // may move the stack: f is not used after this
  }
}

}  // namespace

// Needs childptr already built from the child counts, and parents no larger than n. With parents
// 3, 3, 0 the pointers are 1, 1, 1, 3, and nodes 1 and 2 land in children(1) and children(2) as
// the list of node 3.
void build_child_lists(int32_t n, runtime::VectorRef<const int32_t> parent_ref,
                       runtime::VectorRef<const int32_t> childptr_ref, runtime::VectorRef<int32_t> children_ref) {
  const auto parent = one_based(parent_ref);
  const auto childptr = one_based(childptr_ref);
  const auto children = one_based(children_ref);
  std::vector<int32_t> count(static_cast<size_t>(std::max(n, 0)) + 1, 0);
  for (int32_t i = 1; i <= n; ++i) {
    int32_t p = parent(i);
    if (p > 0) children(childptr(p) + count[p]++) = i;
  }
}

void tree_levels_dfs(int32_t, runtime::VectorRef<const int32_t> childptr,
                     runtime::VectorRef<const int32_t> children, int32_t node, runtime::VectorRef<int32_t> level,
                     int32_t current, int32_t& deepest) {
  search(one_based(childptr), one_based(children), node, one_based(level), current, deepest, false);
}

void tree_levels_dfs_verbose(int32_t, runtime::VectorRef<const int32_t> childptr,
                             runtime::VectorRef<const int32_t> children, int32_t node,
                             runtime::VectorRef<int32_t> level, int32_t current, int32_t& deepest) {
  search(one_based(childptr), one_based(children), node, one_based(level), current, deepest, true);
}

// childptr needs n + 1 entries, the other arrays n. Nodes on a cycle of parents have no root above
// them and keep level -1.
void tree_levels(int32_t n, runtime::VectorRef<const int32_t> parent_ref, runtime::VectorRef<int32_t> nchild_ref,
                 runtime::VectorRef<int32_t> childptr_ref, runtime::VectorRef<int32_t> children_ref,
                 runtime::VectorRef<int32_t> level_ref, int32_t& groups, int32_t& deepest, int32_t verbose) {
  const auto parent = one_based(parent_ref);
  const auto nchild = one_based(nchild_ref);
  const auto childptr = one_based(childptr_ref);
  const auto children = one_based(children_ref);
  const auto level = one_based(level_ref);
  for (int32_t i = 1; i <= n; ++i) {
    nchild(i) = 0;
    children(i) = 0;
    level(i) = -1;
  }
  for (int32_t i = 1; i <= std::max(n, 0) + 1; ++i) childptr(i) = 0;
  groups = 0;
  deepest = 0;
  childptr(1) = 1;
  if (n < 1) return;
  for (int32_t i = 1; i <= n; ++i) {
    if (parent(i) > 0) ++nchild(parent(i));
  }
  for (int32_t i = 1; i <= n; ++i) childptr(i + 1) = childptr(i) + nchild(i);
  build_child_lists(n, parent_ref, childptr_ref, children_ref);
  for (int32_t i = 1; i <= n; ++i) {
    if (parent(i) > 0) continue;
    ++groups;
    if (verbose == 1) {
      runtime::write_line(runtime::kStdoutUnit, "dfs group");
      tree_levels_dfs_verbose(n, childptr_ref, children_ref, i, level_ref, 0, deepest);
    } else {
      tree_levels_dfs(n, childptr_ref, children_ref, i, level_ref, 0, deepest);
    }
  }
}

void tree_statistics(int32_t n, runtime::VectorRef<const int32_t> parent_ref) {
  const auto parent = one_based(parent_ref);
  const size_t m = static_cast<size_t>(std::max(n, 0));
  std::vector<int32_t> nchild(m), childptr(m + 1), level(m), children(m);
  int32_t groups = 0, deepest = 0;
  tree_levels(n, parent_ref, nchild, childptr, children, level, groups, deepest, 0);
  runtime::write_line(runtime::kStdoutUnit, "Tree Statistics:");
  runtime::write_line(runtime::kStdoutUnit, " Levels:");
  std::vector<int32_t> per_level(static_cast<size_t>(deepest) + 1, 0);
  for (int32_t l : level) {
    // Unreached nodes carry -1 and are left out, so the printed sum can be below n.
    if (l >= 0) ++per_level[l];
  }
  int32_t sum = 0;
  for (int32_t k = 0; k <= deepest; ++k) {
    runtime::write_fmt(runtime::kStdoutUnit, "(A,I5,A,I10)", "  level ", k, " :", per_level[k]);
    sum += per_level[k];
  }
  runtime::write_fmt(runtime::kStdoutUnit, "(A,2I10)", "  Total:", n, sum);
  if (n <= 0) return;
  auto deep = std::find(level.begin(), level.end(), deepest);
  // There is no match when the forest has no root: deepest stays 0 while every level is -1.
  if (deep != level.end()) {
    int32_t j = static_cast<int32_t>(deep - level.begin()) + 1;
    runtime::write_fmt(runtime::kStdoutUnit, "(A,I10)", " Example node=", j);
    std::string path;
    for (int32_t v = j, steps = 0; v > 0 && steps < n; v = parent(v), ++steps) path += runtime::fmt("(I6)", v);
    runtime::write_line(runtime::kStdoutUnit, path);
  }
  for (int32_t c : nchild) runtime::write_list(120, c);
}

namespace {

// The whole-vector quicksort: median-of-three pivot, two inward scans, the
// shorter part next, straight insertion for 21 elements or fewer. `swap`
// exchanges two positions (of the keys and of anything moved with them).
template <class Key, class Swap>
void quicksort_whole(int64_t n, Key key, Swap swap) {
  if (n < 2) return;
  std::vector<std::pair<int64_t, int64_t>> stack = {{1, n}};
  while (!stack.empty()) {
    auto [lo, hi] = stack.back();
    stack.pop_back();
    if (hi - lo > 20) {
      const int64_t mid = (lo + hi) / 2;
      const auto x = key(lo), y = key(mid), z = key(hi);
      // Median of the three: for 7, 2, 5 it is max(2, min(7, 5)) = 5. Being the value of a key in
      // the range, it stops both first scans inside the range; being no larger than the greater of
      // key(lo) and key(mid), it keeps the upper part from coming out empty.
      const auto pivot = std::max(std::min(x, y), std::min(std::max(x, y), z));
      int64_t i = lo - 1, j = hi + 1;
      for (;;) {
        do --j;
        while (key(j) > pivot);
        do ++i;
        while (key(i) < pivot);
        if (i >= j) break;
        swap(i, j);
      }
      // Pushing the longer part first means the shorter one is popped next, which keeps the stack
      // at logarithmic depth.
      if (j - lo >= hi - j) {
        stack.push_back({lo, j});
        stack.push_back({j + 1, hi});
      } else {
        stack.push_back({j + 1, hi});
        stack.push_back({lo, j});
      }
    } else if (hi - lo >= 1) {
      for (int64_t k = lo + 1; k <= hi; ++k) {
        for (int64_t m = k; m > lo && key(m) < key(m - 1); --m) swap(m, m - 1);
      }
    }
  }
}

}  // namespace

void quicksort_int4(int32_t n, runtime::VectorRef<int32_t> a_ref) {
  const auto a = one_based(a_ref);
  quicksort_whole(
      n, [&](int64_t i) { return a(i); }, [&](int64_t p, int64_t q) { std::swap(a(p), a(q)); });
}

// Both arrays go through the same exchanges, so each comp value stays with its key. Equal keys may
// lose their input order.
void quicksort_int8_with_companion(int32_t n, runtime::VectorRef<int64_t> key_ref,
                                   runtime::VectorRef<int64_t> comp_ref) {
  const auto key = one_based(key_ref);
  const auto comp = one_based(comp_ref);
  quicksort_whole(
      n, [&](int64_t i) { return key(i); },
      [&](int64_t p, int64_t q) {
        std::swap(key(p), key(q));
        std::swap(comp(p), comp(q));
      });
}

void insertion_sort_int_range(int32_t first, int32_t last, runtime::VectorRef<int32_t> a_ref) {
  const auto a = one_based(a_ref);
  for (int32_t k = first + 1; k <= last; ++k) {
    int32_t v = a(k), m = k;
    while (m > first && a(m - 1) > v) {
      a(m) = a(m - 1);
      --m;
    }
    a(m) = v;
  }
}

// Partitioning leaves ranges of 11 elements or fewer unsorted; the single insertion pass at the
// end finishes them, moving values only short distances.
void quicksort_int_range(int32_t first, int32_t last, runtime::VectorRef<int32_t> a_ref) {
  const auto a = one_based(a_ref);
  std::vector<std::pair<int32_t, int32_t>> stack;
  int32_t lo = first, hi = last;
  for (;;) {
    while (hi - lo > 10) {
      // The 64-bit sum keeps lo + hi from overflowing.
      int32_t pivot = a(static_cast<int32_t>((static_cast<int64_t>(lo) + hi) / 2));
      int32_t i = lo, j = hi;
      for (;;) {
        while (a(i) < pivot) ++i;
        while (a(j) > pivot) --j;
        if (i < j) {
          std::swap(a(i), a(j));
          ++i;
          --j;
        } else {
          break;
        }
      }
      // The scans end with i = j, on an element equal to the pivot and already in place, or with i
      // = j + 1. The loop goes on with the shorter part and stacks the longer one.
      if (i - lo > hi - j) {
        if (i - lo > 10) stack.push_back({lo, i - 1});
        lo = j + 1;
      } else {
        if (hi - j > 10) stack.push_back({j + 1, hi});
        hi = i - 1;
      }
    }
    if (stack.empty()) break;
    std::tie(lo, hi) = stack.back();
    stack.pop_back();
  }
  insertion_sort_int_range(first, last, a_ref);
}

}  // namespace orvex::sparse
