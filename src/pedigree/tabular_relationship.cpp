// The tabular rules are a binary recursion towards older animals; they are
// evaluated here on an explicit stack so that long ancestral lines cannot
// exhaust the call stack. The order of the additions is that of the recursion
// (sire term first), so results are bit for bit those of the recursive rules.
#include "pedigree/tabular_relationship.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "runtime/units.h"

namespace orvex::pedigree {

namespace {

// What a pair (a, b) turns into: a known value, a self-relationship built from
// the relationship of the animal's parents, or the mean of two relationships.
struct Step {
  enum Kind { value, self, expand } kind;
  double v = 0.0;        // value
  int32_t x = 0, y = 0;  // self: animal x; expand: younger x against y
};

template <class Rules>
double evaluate(int32_t a0, int32_t b0, std::span<const int32_t> ped, const Rules& rules) {
  auto sire = [&](int32_t k) { return ped[2 * static_cast<size_t>(k - 1)]; };
  auto dam = [&](int32_t k) { return ped[2 * static_cast<size_t>(k - 1) + 1]; };
  struct Frame {
    Step step;
    int stage;     // 0: first operand pending, 1: second operand pending
    double first;  // value of the sire term
  };
  thread_local std::vector<Frame> stack;
  const size_t base = stack.size();
  double r = 0.0;
  auto open = [&](int32_t a, int32_t b) -> bool {
    Step s = rules.classify(a, b);
    if (s.kind == Step::value) {
      r = s.v;
      return false;
    }
    stack.push_back({s, 0, 0.0});
    return true;
  };
  auto first_pair = [&](const Step& s, int32_t& a, int32_t& b) {
    if (s.kind == Step::self) {
      a = sire(s.x);
      b = dam(s.x);
    } else {
      a = sire(s.x);
      b = s.y;
    }
  };
  int32_t a = a0, b = b0;
  bool descending = open(a, b);
  while (true) {
    if (descending) {
      Frame& f = stack.back();
      first_pair(f.step, a, b);
      descending = open(a, b);
      continue;
    }
    // r holds the value of the innermost finished pair: hand it to its frame.
    if (stack.size() == base) return r;
    Frame& f = stack.back();
    if (f.step.kind == Step::self) {
      r = rules.self_value(f.step.x, r);
      stack.pop_back();
    } else if (f.stage == 0) {
      f.first = r;
      f.stage = 1;
      const int32_t x = f.step.x, y = f.step.y;
      descending = open(dam(x), y);
    } else {
      r = 0.5 * (f.first + r);
      stack.pop_back();
    }
  }
}

struct PlainRules {
  Step classify(int32_t a, int32_t b) const {
    if (a < 1 || b < 1) return {Step::value, 0.0};
    if (a == b) return {Step::self, 0.0, a, a};
    return a > b ? Step{Step::expand, 0.0, a, b} : Step{Step::expand, 0.0, b, a};
  }
  double self_value(int32_t, double parents) const { return 1.0 + 0.5 * parents; }
};

struct GroupRules {
  int32_t m;
  std::span<const double> M;
  int32_t g;
  Step classify(int32_t a, int32_t b) const {
    if (a < 1 || b < 1) return {Step::value, 0.0};
    if (a > m && b > m) {
      return {Step::value,
              M[static_cast<size_t>(b - m - 1) * static_cast<size_t>(g) + static_cast<size_t>(a - m - 1)]};
    }
    if (a > m) return {Step::expand, 0.0, b, a};
    if (b > m) return {Step::expand, 0.0, a, b};
    if (a == b) return {Step::self, 0.0, a, a};
    return a > b ? Step{Step::expand, 0.0, a, b} : Step{Step::expand, 0.0, b, a};
  }
  double self_value(int32_t, double parents) const { return 1.0 + 0.5 * parents; }
};

struct MemoRules {
  int32_t n;
  std::span<double> F;
  Step classify(int32_t a, int32_t b) const {
    if (a < 1 || b < 1 || a > n || b > n) return {Step::value, 0.0};
    if (a == b) {
      if (F[static_cast<size_t>(a)] != -1.0) return {Step::value, 1.0 + F[static_cast<size_t>(a)]};
      return {Step::self, 0.0, a, a};
    }
    return a > b ? Step{Step::expand, 0.0, a, b} : Step{Step::expand, 0.0, b, a};
  }
  double self_value(int32_t x, double parents) const {
    F[static_cast<size_t>(x)] = 0.5 * parents;
    return 1.0 + F[static_cast<size_t>(x)];
  }
};

float pow_half_f(int32_t t) {
  // 0.5 raised to an integer in single precision (exact for any t in range).
  float v = 1.0f;
  for (int32_t k = 0; k < t; ++k) v *= 0.5f;
  return v;
}

struct SelfRules {
  std::span<const int32_t> t;
  Step classify(int32_t a, int32_t b) const { return PlainRules{}.classify(a, b); }
  double self_value(int32_t x, double parents) const {
    return 2.0 - static_cast<double>(pow_half_f(t[x - 1])) * (1.0 - parents / 2.0);
  }
};

void progress(int32_t i) {
  if (i % 100000 == 0) runtime::write_fmt(runtime::kStdoutUnit, "(I10,A)", i, " animals done.");
}

}  // namespace

double tabular_relationship(int32_t a, int32_t b, std::span<const int32_t> ped) {
  return evaluate(a, b, ped, PlainRules{});
}

double tabular_relationship_memo(int32_t a, int32_t b, std::span<const int32_t> ped, std::span<double> F) {
  return evaluate(a, b, ped, MemoRules{static_cast<int32_t>(ped.size() / 2), F});
}

double tabular_relationship_with_groups(int32_t a, int32_t b, std::span<const int32_t> ped,
                                        std::span<const double> M, int32_t g) {
  return evaluate(a, b, ped, GroupRules{static_cast<int32_t>(ped.size() / 2), M, g});
}

double tabular_relationship_self(int32_t a, int32_t b, std::span<const int32_t> ped, std::span<const int32_t> t) {
  return evaluate(a, b, ped, SelfRules{t});
}

void subped_inbreeding_recursive_tabular(int32_t n, std::span<const int32_t> ped, std::span<double> F,
                                         int& status) {
  status = 0;
  F[0] = 0.0;
  for (int32_t i = 1; i <= n; ++i) {
    const int32_t s = ped[2 * static_cast<size_t>(i - 1)], d = ped[2 * static_cast<size_t>(i - 1) + 1];
    F[i] = (s < 1 || d < 1) ? 0.0 : (1.0 + 0.5 * tabular_relationship(s, d, ped)) - 1.0;
    progress(i);
  }
}

void subped_inbreeding_recursive_self(int32_t n, std::span<const int32_t> ped, std::span<double> F,
                                      std::span<const int32_t> t, std::span<double> parents_relationship,
                                      int& status) {
  status = 0;
  F[0] = 0.0;
  for (int32_t i = 1; i <= n; ++i) {
    const int32_t s = ped[2 * static_cast<size_t>(i - 1)], d = ped[2 * static_cast<size_t>(i - 1) + 1];
    const double p = static_cast<double>(pow_half_f(t[i - 1]));
    if (s < 1 || d < 1) {
      F[i] = 1.0 - p;
      parents_relationship[i - 1] = 0.0;
    } else {
      const double g = tabular_relationship_self(s, d, ped, t);
      parents_relationship[i - 1] = g;
      F[i] = 1.0 - (1.0 - g / 2.0) * p;
    }
    progress(i);
  }
}

void subped_inbreeding_recursive_mf(int32_t n, std::span<const int32_t> ped, std::span<double> F, int& status,
                                    std::span<const double> gamma, int32_t g) {
  // The tabular rules follow parents without bounds; a table they could leave
  // (a parent after its progeny, or a code that is neither an animal nor a
  // metafounder with a row in Gamma) would read past it or walk a loop for ever.
  const size_t nn = static_cast<size_t>(std::max(n, 0));
  const bool with_gamma = !gamma.empty();
  const int64_t groups = with_gamma ? g : 0;
  status = 1;
  if (F.size() < nn + 1 || ped.size() < 2 * nn || groups < 0 ||
      (with_gamma && gamma.size() < static_cast<size_t>(groups) * static_cast<size_t>(groups)))
    return;
  for (int64_t i = 1; i <= n; ++i)
    for (const int32_t p : {ped[2 * static_cast<size_t>(i - 1)], ped[2 * static_cast<size_t>(i - 1) + 1]})
      if (p >= i && (p <= n || p > n + groups)) return;
  const std::span<const int32_t> table = ped.first(2 * nn);
  status = 0;
  F[0] = 0.0;
  for (int32_t i = 1; i <= n; ++i) {
    const int32_t s = table[2 * static_cast<size_t>(i - 1)], d = table[2 * static_cast<size_t>(i - 1) + 1];
    if (s < 1 || d < 1) {
      F[i] = 0.0;
    } else if (with_gamma) {
      F[i] = tabular_relationship_with_groups(i, i, table, gamma, g) - 1.0;
    } else {
      F[i] = tabular_relationship(s, d, table) / 2.0;
    }
    progress(i);
  }
}

namespace {
double inverse_quantity(int32_t i, std::span<const int32_t> ped, std::span<const double> F) {
  const int32_t s = ped[2 * static_cast<size_t>(i - 1)], d = ped[2 * static_cast<size_t>(i - 1) + 1];
  const double ms = s == 0 ? 1.0 : 0.0, fs = s == 0 ? 0.0 : F[s];
  const double md = d == 0 ? 1.0 : 0.0, fd = d == 0 ? 0.0 : F[d];
  return (1.0 + ms) * (1.0 - fs) + (1.0 + md) * (1.0 - fd);
}
}  // namespace

int32_t inverse_coefficient_code(int32_t i, int32_t n, std::span<const int32_t> ped, std::span<const double> F) {
  if (i < 1 || i > n) return 1000;
  return static_cast<int32_t>(std::lround(4000.0 / inverse_quantity(i, ped, F)));
}

double inverse_coefficient(int32_t i, int32_t n, std::span<const int32_t> ped, std::span<const double> F) {
  if (i < 1 || i > n) return 1.0;
  return std::round(4.0 / inverse_quantity(i, ped, F));
}

}  // namespace orvex::pedigree
