// Sub-pedigree extraction and its side routines. Ancestors are numbered with an
// explicit stack in the post-order of a depth-first walk (sire line, dam line,
// animal), so deep pedigrees cannot exhaust the call stack and loops are
// detected instead of walked for ever.
#include "pedigree/subpedigree.h"

#include <algorithm>
#include <string>
#include <utility>

#include "runtime/clock.h"
#include "runtime/format.h"
#include "runtime/stop.h"
#include "runtime/units.h"

namespace orvex::pedigree {

namespace {

// Marks an animal whose ancestors are being numbered.
constexpr int32_t kInProgress = -1;

// The test on start == 0 lets an empty vector through once, so its label still appears on a line
// of its own before the break. With 45 codes the lines hold 20, 20 and 5.
void print_codes(std::string_view label, std::span<const int32_t> v) {
  // Up to 20 codes a line, each line starting with the label.
  for (size_t start = 0; start < v.size() || start == 0; start += 20) {
    const size_t end = std::min(v.size(), start + 20);
    std::vector<runtime::OutItem> items{runtime::out_item(label)};
    for (size_t i = start; i < end; ++i) items.push_back(runtime::out_item(v[i]));
    runtime::write_formatted(runtime::kStdoutUnit, runtime::cached_format("(A7,20I13)"), items);
    if (v.empty()) break;
  }
}

void print_listing(std::span<const int32_t> list, const SUBPEDIGREE& s) {
  print_codes("genid  ", list);
  print_codes("iperm  ", s.iperm);
  print_codes("rgenid ", s.rgenid);
  print_codes("ped2gen", s.ped2gen);
  runtime::write_line(runtime::kStdoutUnit, "rped");
  for (int32_t k = 1; k <= s.nsub; ++k) runtime::write_fmt(runtime::kStdoutUnit, "(2I14)", s.sire(k), s.dam(k));
  runtime::write_line(runtime::kStdoutUnit, "rf");
  // Starts at index 0, the slot for an unknown parent, so this part has one more line than there
  // are animals and groups.
  for (size_t k = 0; k < s.rf.size(); ++k)
    runtime::write_fmt(runtime::kStdoutUnit, "(I13,F8.4)", static_cast<int32_t>(k), s.rf[k]);
}

int32_t largest_code(PedigreeTable ped) {
  int32_t m = 0;
  for (const int32_t c : ped) m = std::max(m, c);
  return m;
}

// Shared body of both extraction entry points. The order matters: marking gives the codes, their
// count sizes the other arrays, and only then can parents and inbreeding be translated. An empty F
// leaves rf at 0.
int extract(std::span<const int32_t> list, PedigreeTable ped, std::span<const double> F, SUBPEDIGREE& subp,
            bool groups_unknown, bool include_all, int verbosity) {
  const int32_t nped = pedigree_size(ped);
  // Groups are the codes above nped: with 10 animals and a largest code of 12 there are 2. The
  // inner max gives 0 rather than a negative count when no code exceeds nped.
  const int32_t ngroups = groups_unknown ? 0 : std::max(nped, largest_code(ped)) - nped;
  subpedigree_reset(subp);
  subp.ped = ped;
  subp.genid = list;
  subp.iperm.assign(static_cast<size_t>(nped), 0);
  // numbering is false here because list-position codes would break the parents-first order that
  // rped relies on.
  if (subpedigree_mark_ancestors(list, ped, subp.iperm, false, include_all) != kSubpedOk) {
    subpedigree_reset(subp);
    return kSubpedLoop;
  }
  // The walk hands out consecutive codes from 1, so the number of positive entries is also the
  // highest code.
  const int32_t nsub =
      static_cast<int32_t>(std::count_if(subp.iperm.begin(), subp.iperm.end(), [](int32_t c) { return c > 0; }));
  subp.rped.assign(2 * static_cast<size_t>(nsub), 0);
  subp.rgenid.assign(list.size(), 0);
  subp.ped2gen.assign(static_cast<size_t>(nsub) + ngroups, 0);
  subp.rf.assign(static_cast<size_t>(nsub) + ngroups + 1, 0.0);
  subpedigree_renumber(list, ped, subp.iperm, subp.rgenid, subp.rped, subp.ped2gen);
  // The renumbering has moved group codes to just above nsub, so everything larger than nsub is a
  // group and becomes an unknown parent.
  if (groups_unknown) {
    for (int32_t& c : subp.rped)
      if (c > nsub) c = 0;
  }
  if (!F.empty()) {
    for (int32_t k = 1; k <= nped; ++k) {
      const int32_t s = subp.iperm[k - 1];
      // Animals outside the sub-pedigree have code 0 and are skipped; where F is too short, rf
      // keeps its 0.
      if (s > 0 && static_cast<size_t>(k) < F.size()) subp.rf[s] = F[k];
    }
    for (int32_t g = 1; g <= ngroups; ++g) {
      if (static_cast<size_t>(nped) + g < F.size())
        subp.rf[static_cast<size_t>(nsub) + g] = F[static_cast<size_t>(nped) + g];
    }
  }
  subp.nped = nped;
  subp.ngroups = ngroups;
  subp.nlist = static_cast<int32_t>(list.size());
  subp.nsub = nsub;
  if (verbosity >= 3) print_listing(list, subp);
  return kSubpedOk;
}

}  // namespace

namespace {

// The family numbering. With `checked` every code outside 1..n counts as an
// unknown parent; without it only 0 does, and any other code outside 1..n is
// an error in the caller's table that stops the run.
bool number_family(int32_t code, PedigreeTable ped, int32_t n, std::span<int32_t> iperm, int32_t& counter,
                   bool checked) {
  auto unknown = [&](int32_t a) {
    if (a >= 1 && a <= n) return false;
    if (checked || a == 0) return true;
    runtime::stop_with_list("number_ancestors_unchecked: parent code", a, "outside 1 ..", n);
  };
  // An animal that already has a code is finished together with all its ancestors, so repeated
  // calls with the same iperm and counter only add what is new.
  if (unknown(code) || iperm[code - 1] >= 1) return true;
  // Each frame: the animal and how many of its parents have been visited.
  std::vector<std::pair<int32_t, int>> stack;
  stack.emplace_back(code, 0);
  iperm[code - 1] = kInProgress;
  while (!stack.empty()) {
    auto& [animal, visited] = stack.back();
    if (visited < 2) {
      const int32_t p = visited == 0 ? sire_of(ped, animal) : dam_of(ped, animal);
      // Must be counted before a parent is pushed: emplace_back may move the stack's storage,
      // after which animal and visited no longer refer to a valid frame.
      ++visited;
      if (unknown(p) || iperm[p - 1] >= 1) continue;
      // Only animals still on the stack carry this mark, so meeting it means the path has closed
      // on itself. Ancestors completed earlier in the walk keep their codes, and counter is not
      // set back.
      if (iperm[p - 1] == kInProgress) {
        // The animal is its own ancestor: undo the marks of this walk.
        for (const auto& frame : stack) iperm[frame.first - 1] = 0;
        return false;
      }
      iperm[p - 1] = kInProgress;
      stack.emplace_back(p, 0);
      continue;
    }
    // Both parents are done, so the animal takes the next code. If animal 1 has founders 3 as sire
    // and 2 as dam, the codes are 3 -> 1, 2 -> 2, 1 -> 3.
    iperm[animal - 1] = ++counter;
    stack.pop_back();
  }
  return true;
}

}  // namespace

bool number_ancestors(int32_t code, PedigreeTable ped, int32_t n, std::span<int32_t> iperm, int32_t& counter) {
  return number_family(code, ped, n, iperm, counter, true);
}

bool number_ancestors_unchecked(int32_t code, PedigreeTable ped, std::span<int32_t> iperm, int32_t& counter) {
  // Takes the smaller of the two sizes so that neither the table nor iperm is indexed past its
  // end.
  const int32_t n = std::min(pedigree_size(ped), static_cast<int32_t>(iperm.size()));
  return number_family(code, ped, n, iperm, counter, false);
}

int subpedigree_mark_ancestors(std::span<const int32_t> list, PedigreeTable ped, std::span<int32_t> iperm,
                               bool numbering, bool include_all) {
  const int32_t n = pedigree_size(ped);
  std::fill(iperm.begin(), iperm.end(), 0);
  int32_t counter = 0;
  for (const int32_t v : list) {
    // Skips entries outside the table, repeats, and animals already numbered as ancestors of an
    // earlier entry.
    if (v >= 1 && v <= n && iperm[v - 1] < 1) {
      if (!number_ancestors(v, ped, n, iperm, counter)) return kSubpedLoop;
    }
  }
  if (include_all) {
    for (int32_t j = 1; j <= n; ++j) {
      if (iperm[j - 1] == 0 && !number_ancestors(j, ped, n, iperm, counter)) return kSubpedLoop;
    }
  }
  if (numbering) {
    // Replaces the walk's codes, which from here on only tell who belongs. For the list {5, 2}
    // with one further ancestor 1, the codes become 5 -> 1, 2 -> 2, 1 -> 3, so parents need no
    // longer come first. A repeated animal gets its last position.
    std::vector<int32_t> fresh(static_cast<size_t>(n), 0);
    for (size_t k = 0; k < list.size(); ++k) {
      const int32_t v = list[k];
      if (v >= 1 && v <= n) fresh[v - 1] = static_cast<int32_t>(k + 1);
    }
    int32_t c = static_cast<int32_t>(list.size());
    for (int32_t j = 1; j <= n; ++j) {
      if (iperm[j - 1] > 0 && fresh[j - 1] == 0) fresh[j - 1] = ++c;
    }
    std::copy(fresh.begin(), fresh.end(), iperm.begin());
  }
  return kSubpedOk;
}

void subpedigree_renumber(std::span<const int32_t> list, PedigreeTable ped, std::span<const int32_t> iperm,
                          std::span<int32_t> rgenid, std::span<int32_t> rped, std::span<int32_t> ped2gen) {
  const int32_t nped = pedigree_size(ped);
  const int32_t nsub = static_cast<int32_t>(rped.size() / 2);
  // Inverse of the list: position by pedigree code, 0 when not listed. For a repeated animal the
  // last position stands, and rgenid stays 0 at the earlier ones.
  std::vector<int32_t> pos(static_cast<size_t>(nped), 0);
  for (size_t k = 0; k < list.size(); ++k) {
    const int32_t v = list[k];
    if (v >= 1 && v <= nped) pos[v - 1] = static_cast<int32_t>(k + 1);
  }
  std::fill(rgenid.begin(), rgenid.end(), 0);
  std::fill(rped.begin(), rped.end(), 0);
  std::fill(ped2gen.begin(), ped2gen.end(), 0);
  auto sub_parent = [&](int32_t p) -> int32_t {
    if (p < 1) return 0;
    // Keeps the group number while moving its base from nped to nsub: with nped 10 and nsub 4,
    // group 2 goes from code 12 to 6.
    if (p > nped) return p + (nsub - nped);
    return iperm[p - 1];
  };
  for (int32_t i = 1; i <= nped; ++i) {
    const int32_t s = iperm[i - 1];
    // Leaves out animals without a code and keeps the writes below inside rped, whose length
    // defines nsub.
    if (s <= 0 || s > nsub) continue;
    rped[2 * static_cast<size_t>(s - 1)] = sub_parent(sire_of(ped, i));
    rped[2 * static_cast<size_t>(s - 1) + 1] = sub_parent(dam_of(ped, i));
    if (pos[i - 1] > 0) {
      rgenid[pos[i - 1] - 1] = s;
      ped2gen[s - 1] = pos[i - 1];
    }
  }
  // Unlisted ancestors, then groups, get numbers following the list. With 2 listed animals among 4
  // and one group, the three free entries receive 3, 4 and 5.
  int32_t c = static_cast<int32_t>(list.size());
  for (int32_t& e : ped2gen)
    if (e == 0) e = ++c;
}

// Drops the views of the caller's table and list and empties the owned arrays. Extraction calls it
// first and again on a loop, so no partial result is left behind.
void subpedigree_reset(SUBPEDIGREE& subp) {
  subp.ped = {};
  subp.genid = {};
  subp.nlist = subp.nped = subp.ngroups = subp.nsub = 0;
  subp.iperm = {};
  subp.rgenid = {};
  subp.rped = {};
  subp.ped2gen = {};
  subp.rf = {};
}

int subpedigree_extract(std::span<const int32_t> list, PedigreeTable ped, SUBPEDIGREE& subp, bool groups_unknown,
                        int verbosity) {
  return extract(list, ped, {}, subp, groups_unknown, false, verbosity);
}

int subpedigree_extract_with_inbreeding(std::span<const int32_t> list, PedigreeTable ped, std::span<const double> F,
                                        SUBPEDIGREE& subp, bool groups_unknown, bool include_all, int verbosity) {
  return extract(list, ped, F, subp, groups_unknown, include_all, verbosity);
}

void read_inbreeding_vector(int unit, std::span<double> F, int& status, std::span<const int32_t> map) {
  status = 0;
  runtime::rewind_unit(unit);
  // Signed and 64-bit, so an empty F gives -1 and every code is then refused with status 1.
  const int64_t last = static_cast<int64_t>(F.size()) - 1;
  while (true) {
    int32_t id = 0;
    double value = 0.0;
    // Any result other than kIostatOk ends the reading with status still 0. Pairs stored before a
    // refused record stay in F.
    if (runtime::read_list(unit, id, value) != runtime::kIostatOk) break;
    int64_t code = id;
    if (!map.empty()) {
      if (id < 1 || static_cast<size_t>(id) > map.size()) {
        status = 3;
        break;
      }
      code = map[id - 1];
    }
    if (code < 0 || code > last) {
      status = 1;
      break;
    }
    if (value < -1.0 || value > 1.0) {
      status = 2;
      break;
    }
    F[code] = value;
  }
  runtime::rewind_unit(unit);
}

// Run an extraction first, since it sizes rf and fills iperm. Identifiers are then pedigree codes
// 1..nped, so a group code gives status 3.
void read_subpedigree_inbreeding_file(int unit, SUBPEDIGREE& subp, int& status) {
  read_inbreeding_vector(unit, subp.rf, status, subp.iperm);
}

int subped_free_unit(int first, int last, bool downward) { return runtime::first_free_unit(first, last, downward); }

// Constructed on first use and shared by the start and elapsed calls, so a restart anywhere
// affects every later reading.
SubpedClockState& subped_clock_state() {
  static SubpedClockState state;
  return state;
}

void reset_subped_clock_state() { subped_clock_state() = SubpedClockState{}; }

void subped_clock_start(std::string_view name) { subped_clock_state().clock.act(name); }

void subped_clock_elapsed(std::string_view name, double* seconds) { subped_clock_state().clock.act(name, seconds); }

void mark_ancestor_depth(int32_t code, PedigreeTable ped, int32_t depth, int32_t maximum, std::span<int32_t> gen) {
  const int32_t n = static_cast<int32_t>(gen.size());
  // Same visiting order as a recursive walk: the whole sire line before the dam.
  std::vector<std::pair<int32_t, int32_t>> stack{{code, depth}};
  while (!stack.empty()) {
    // Copied, not referenced, because the entry is removed on the next line.
    const auto [a, d] = stack.back();
    stack.pop_back();
    if (d > maximum || a <= 0 || a > n) continue;
    // Goes on only if the animal is new (negative) or now reached by a shorter path, in which case
    // its ancestors are walked again with smaller distances. This also ends loops: with a start
    // depth of 0 or more, coming round again gives a larger d.
    if (gen[a - 1] >= 0 && d >= gen[a - 1]) continue;
    gen[a - 1] = d;
    // gen may be longer than the table; an animal without a column gets its distance but no
    // parents are looked up.
    if (2 * static_cast<size_t>(a) <= ped.size()) {
      // The dam is pushed first so that the sire is popped first.
      stack.emplace_back(dam_of(ped, a), d + 1);
      stack.emplace_back(sire_of(ped, a), d + 1);
    }
  }
}

}  // namespace orvex::pedigree
