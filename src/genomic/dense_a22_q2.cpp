// Dense A22 from Colleau products and the dense group-share matrices Q and Q2.
// A22's columns are independent: each thread computes whole columns (blocks of
// eight with metafounders) from unit vectors, so the matrix is the same for any
// thread count. Q rows are formed once per ancestor in a parents-first order found
// with an explicit stack, which also catches pedigree loops.
#include "genomic/dense_a22_q2.h"

#include <algorithm>
#include <string>
#include <vector>

#include "pedigree/colleau_products.h"
#include "runtime/clock.h"
#include "runtime/format.h"
#include "runtime/stop.h"
#include "runtime/threads.h"
#include "runtime/units.h"

namespace orvex::genomic {

namespace {

runtime::Stopwatch g_timer;

[[noreturn]] void refuse(std::string_view routine, std::string_view what) {
  runtime::stop_with_list("ERROR: " + std::string(routine) + ": " + std::string(what));
}

template <class... A>
[[noreturn]] void refuse_values(std::string_view routine, std::string_view what, const A&... values) {
  runtime::stop_with_list("ERROR: " + std::string(routine) + ": " + std::string(what), values...);
}

int32_t animals_of(PedigreeTable ped) { return static_cast<int32_t>(ped.size() / 2); }
int32_t sire_of(PedigreeTable ped, int32_t k) { return ped[2 * static_cast<size_t>(k - 1)]; }
int32_t dam_of(PedigreeTable ped, int32_t k) { return ped[2 * static_cast<size_t>(k - 1) + 1]; }

void check_output(std::string_view routine, const dense::MatrixRef<double>& out, int64_t rows, int64_t cols) {
  if (out.rows < rows || out.cols < cols || (rows > 0 && cols > 0 && out.data == nullptr))
    refuse_values(routine, "output matrix too small: rows, columns needed", static_cast<int32_t>(rows),
                  static_cast<int32_t>(cols));
}

void zero(dense::MatrixRef<double> m, int64_t rows, int64_t cols) {
  for (int64_t j = 0; j < cols; ++j)
    for (int64_t i = 0; i < rows; ++i) m(i, j) = 0.0;
}

void check_colleau(std::string_view routine, int status) {
  if (status == pedigree::kColleauOk) return;
  if (status == pedigree::kColleauBadParent)
    refuse(routine, "parent code outside the pedigree or not before its progeny");
  refuse(routine, "arrays shorter than the pedigree needs");
}

// Codes 1..n in an order where every known parent (1..n) comes before its
// progeny: the ancestors of `roots` only, or all animals when roots is empty.
// Depth-first with an explicit stack; a code met again while still open is a loop.
std::vector<int32_t> parents_first(std::string_view routine, PedigreeTable ped, int32_t n,
                                   std::span<const int32_t> roots, bool all) {
  std::vector<uint8_t> state(static_cast<size_t>(n) + 1, 0);  // 0 new, 1 open, 2 done
  std::vector<int32_t> order;
  std::vector<std::pair<int32_t, int>> stack;  // code, parents looked at
  auto visit = [&](int32_t root) {
    if (root < 1 || root > n || state[static_cast<size_t>(root)] == 2) return;
    stack.push_back({root, 0});
    state[static_cast<size_t>(root)] = 1;
    while (!stack.empty()) {
      auto& [code, seen] = stack.back();
      if (seen < 2) {
        const int32_t p = seen == 0 ? sire_of(ped, code) : dam_of(ped, code);
        ++seen;
        if (p < 1 || p > n) continue;
        const uint8_t s = state[static_cast<size_t>(p)];
        if (s == 1) refuse_values(routine, "pedigree loop through animal", p);
        if (s == 0) {
          state[static_cast<size_t>(p)] = 1;
          stack.push_back({p, 0});
        }
        continue;
      }
      state[static_cast<size_t>(code)] = 2;
      order.push_back(code);
      stack.pop_back();
    }
  };
  if (all) {
    for (int32_t k = 1; k <= n; ++k) visit(k);
  } else {
    for (const int32_t k : roots) visit(k);
  }
  return order;
}

// Row of code i from its parents' rows: sire first, then dam; a parent that is
// a group passes 0.5 to its column. row(p) gives the finished row of animal p.
template <class RowOf>
void forward_row(std::string_view routine, PedigreeTable ped, int32_t n, int64_t ng, int32_t i, double* out,
                 int64_t stride, RowOf row_of) {
  for (const int32_t p : {sire_of(ped, i), dam_of(ped, i)}) {
    if (p > n) {
      if (static_cast<int64_t>(p) - n > ng) refuse_values(routine, "group code outside the columns of Q", p);
      out[(p - n - 1) * stride] += 0.5;
    } else if (p > 0) {
      const double* src = row_of(p);
      const int64_t sstride = stride;
      for (int64_t g = 0; g < ng; ++g) out[g * stride] += 0.5 * src[g * sstride];
    }
  }
}

void q_full_pass(std::string_view routine, PedigreeTable ped, int32_t n, dense::MatrixRef<double> Q, int64_t ng,
                 std::span<const int32_t> order) {
  for (const int32_t i : order) {
    double* row = &Q(i - 1, 0);
    forward_row(routine, ped, n, ng, i, row, Q.col_stride, [&](int32_t p) { return &Q(p - 1, 0); });
  }
}

// Columns list(1..n22) of A by the shared list-of-columns kernel; A22(j, i)
// gathers column i at list(j). Codes n+1..n+g of the table are related by gamma.
void dense_columns(std::string_view who, int32_t n22, std::span<const int32_t> list, PedigreeTable table,
                   std::span<const double> D, std::span<const double> gamma, int32_t g,
                   dense::MatrixRef<double> A22, int threads) {
  const std::span<const int32_t> codes = list.first(static_cast<size_t>(n22));
  check_colleau(who, pedigree::colleau_a_list_columns(animals_of(table), table, D, codes, codes, gamma, g, A22,
                                                      threads, "dense A22"));
}

}  // namespace

void COMPUTE_DENSE_A22_STANDARD(int32_t n22, std::span<const int32_t> list, PedigreeTable ped,
                                std::span<const double> F, dense::MatrixRef<double> A22, int threads) {
  constexpr std::string_view who = "COMPUTE_DENSE_A22_STANDARD";
  const int32_t n = animals_of(ped);
  if (n22 <= 0) return;
  if (list.size() < static_cast<size_t>(n22)) refuse_values(who, "list shorter than n22", n22);
  for (int32_t k = 0; k < n22; ++k)
    if (list[static_cast<size_t>(k)] < 0 || list[static_cast<size_t>(k)] > n)
      refuse_values(who, "list code outside the pedigree", list[static_cast<size_t>(k)]);
  check_output(who, A22, n22, n22);
  std::vector<double> D(static_cast<size_t>(n));
  check_colleau(who, pedigree::colleau_mendelian_variances(n, ped, F, D, false));
  // Unknown parents and groups become one extra code whose relationship is 0:
  // the blocked kernel then passes eight columns at a time, with the values of
  // the column-by-column product.
  std::vector<int32_t> table(ped.begin(), ped.begin() + 2 * static_cast<std::ptrdiff_t>(n));
  for (int32_t& p : table)
    if (p < 1 || p > n) p = n + 1;
  const std::vector<double> no_relationship = {0.0};
  dense_columns(who, n22, list, table, D, no_relationship, 1, A22, threads);
}

void COMPUTE_DENSE_A22_MF(int32_t n22, std::span<const int32_t> list, PedigreeTable ped, std::span<const double> F,
                          dense::MatrixRef<const double> Gamma, dense::MatrixRef<double> A22, int threads) {
  constexpr std::string_view who = "COMPUTE_DENSE_A22_MF";
  const int32_t n = animals_of(ped);
  const int32_t ng = static_cast<int32_t>(Gamma.rows);
  if (static_cast<int64_t>(F.size()) <= static_cast<int64_t>(n) + ng || Gamma.cols != Gamma.rows) {
    runtime::stop_with_lines({"vectors size mismatch"});
  }
  if (n22 <= 0) return;
  const int64_t N = static_cast<int64_t>(n) + ng;
  if (list.size() < static_cast<size_t>(n22)) refuse_values(who, "list shorter than n22", n22);
  for (int32_t k = 0; k < n22; ++k)
    if (list[static_cast<size_t>(k)] < 0 || list[static_cast<size_t>(k)] > N)
      refuse_values(who, "list code outside the pedigree", list[static_cast<size_t>(k)]);
  check_output(who, A22, n22, n22);
  std::vector<double> gamma(static_cast<size_t>(ng) * static_cast<size_t>(ng));
  for (int32_t j = 0; j < ng; ++j)
    for (int32_t i = 0; i < ng; ++i) gamma[static_cast<size_t>(i) + static_cast<size_t>(j) * ng] = Gamma(i, j);
  std::vector<double> D(static_cast<size_t>(n));
  check_colleau(who, pedigree::colleau_mendelian_variances(n, ped, F, D, true));
  dense_columns(who, n22, list, ped, D, gamma, ng, A22, threads);
}

void accumulate_q2_column(int32_t code, PedigreeTable ped, int32_t n, double w, std::span<double> q) {
  constexpr std::string_view who = "accumulate_q2_column";
  const int64_t ng = static_cast<int64_t>(q.size());
  // Every ancestral path separately, sire line before dam line, as a recursive
  // walk would; a path longer than the pedigree has animals runs through a loop.
  struct Step {
    int32_t code;
    double w;
    int32_t depth;
  };
  std::vector<Step> stack{{code, w, 0}};
  while (!stack.empty()) {
    const Step s = stack.back();
    stack.pop_back();
    if (s.code > n) {
      if (static_cast<int64_t>(s.code) - n > ng) refuse_values(who, "group code outside the columns of Q", s.code);
      q[static_cast<size_t>(s.code - n - 1)] += s.w;
    } else if (s.code > 0) {
      if (s.depth > n) refuse_values(who, "pedigree loop through animal", s.code);
      if (2 * static_cast<size_t>(s.code) > ped.size()) refuse_values(who, "code outside the pedigree", s.code);
      stack.push_back({dam_of(ped, s.code), s.w / 2.0, s.depth + 1});
      stack.push_back({sire_of(ped, s.code), s.w / 2.0, s.depth + 1});
    }
  }
}

void COMPUTE_DENSE_Q2_FULL(PedigreeTable ped, std::span<const int32_t> list, dense::MatrixRef<double> Q2,
                           int threads, int verbosity) {
  dense_q2_rows("COMPUTE_DENSE_Q2_FULL", ped, list, Q2, threads, verbosity);
}

void dense_q2_rows(std::string_view who, PedigreeTable ped, std::span<const int32_t> list,
                   dense::MatrixRef<double> Q2, int threads, int verbosity) {
  const int32_t n = animals_of(ped);
  const int64_t ng = Q2.cols;
  if (ng < 1) return;
  const int64_t m = static_cast<int64_t>(list.size());
  if (verbosity > 0) {
    runtime::write_fmt(runtime::kStdoutUnit, "(/,A)", "* Computing dense Q2 matrix");
    runtime::write_fmt(runtime::kStdoutUnit, "(A,I0)", "   number of real animals      = ", n);
    runtime::write_fmt(runtime::kStdoutUnit, "(A,I0)",
                       "   number of UPGs/MFs          = ", static_cast<int32_t>(ng));
  }
  section_timer("start");
  check_output(who, Q2, m, ng);
  zero(Q2, Q2.rows, ng);
  // Rows of the listed animals' ancestors, each formed once from its parents' rows
  // (the same shares as walking every path, without the paths' exponential count).
  const std::vector<int32_t> order = parents_first(who, ped, n, list, false);
  std::vector<int32_t> slot(static_cast<size_t>(n) + 1, -1);
  for (size_t k = 0; k < order.size(); ++k) slot[static_cast<size_t>(order[k])] = static_cast<int32_t>(k);
  std::vector<double> rows(order.size() * static_cast<size_t>(ng), 0.0);
  for (size_t k = 0; k < order.size(); ++k) {
    forward_row(who, ped, n, ng, order[k], &rows[k * static_cast<size_t>(ng)], 1, [&](int32_t p) {
      return &rows[static_cast<size_t>(slot[static_cast<size_t>(p)]) * static_cast<size_t>(ng)];
    });
  }
  for (int64_t k = 0; k < m; ++k) {
    const int32_t a = list[static_cast<size_t>(k)];
    if (a > n && static_cast<int64_t>(a) - n > ng) refuse_values(who, "group code outside the columns of Q", a);
  }
#pragma omp parallel num_threads(runtime::team_size(threads))
  {
    runtime::note_team("dense Q2");
#pragma omp for schedule(static)
    for (int64_t k = 0; k < m; ++k) {
      const int32_t a = list[static_cast<size_t>(k)];
      if (a > n) {
        Q2(k, a - n - 1) += 1.0;
      } else if (a > 0) {
        const double* r = &rows[static_cast<size_t>(slot[static_cast<size_t>(a)]) * static_cast<size_t>(ng)];
        for (int64_t g = 0; g < ng; ++g) Q2(k, g) = r[g];
      }
    }
  }
  double seconds = 0.0;
  section_timer("stop", &seconds);
  if (verbosity > 0)
    runtime::write_fmt(runtime::kStdoutUnit, "(A,F0.1,A)", "   elapsed time                = ", seconds, "sec.");
}

void compute_dense_q_all(PedigreeTable ped, dense::MatrixRef<double> Q) {
  constexpr std::string_view who = "compute_dense_q_all";
  const int32_t n = animals_of(ped);
  const int64_t ng = Q.cols;
  check_output(who, Q, n, ng);
  zero(Q, Q.rows, ng);
  if (ng < 1) return;
  q_full_pass(who, ped, n, Q, ng, parents_first(who, ped, n, {}, true));
}

void compute_dense_q2_subped(const pedigree::SUBPEDIGREE& subp, dense::MatrixRef<double> Q2, int verbosity) {
  constexpr std::string_view who = "compute_dense_q2_subped";
  // The renumbered table holds nsub animals, and group g has the code nsub + g.
  const int32_t a = subp.nsub;
  const int64_t ng = subp.ngroups;
  if (ng < 1) return;
  if (verbosity > 0) {
    runtime::write_fmt(runtime::kStdoutUnit, "(/,A)", "* Computing dense Q2 matrix with sub-pedigree");
    runtime::write_fmt(runtime::kStdoutUnit, "(A,I0)", "   number of real animals      = ", a);
    runtime::write_fmt(runtime::kStdoutUnit, "(A,I0)",
                       "   number of UPGs/MFs          = ", static_cast<int32_t>(ng));
    runtime::write_list(runtime::kStdoutUnit, "size of Q2", static_cast<int32_t>(Q2.rows),
                        static_cast<int32_t>(Q2.cols));
  }
  section_timer("start");
  check_output(who, Q2, a, ng);
  if (subp.rped.size() < 2 * static_cast<size_t>(a)) refuse(who, "sub-pedigree table shorter than its animals");
  zero(Q2, Q2.rows, ng);
  const PedigreeTable rped(subp.rped.data(), 2 * static_cast<size_t>(a));
  q_full_pass(who, rped, a, Q2, ng, parents_first(who, rped, a, {}, true));
  double seconds = 0.0;
  section_timer("stop", &seconds);
  if (verbosity > 0)
    runtime::write_fmt(runtime::kStdoutUnit, "(A,F0.1,A)", "   elapsed time                = ", seconds, " sec.");
}

namespace {

// Rows 1..nrows of A as dense records in `format`, columns 1..ncols; with
// `symmetric` an element (i, j) below the diagonal is read at (j, i). Rows
// past A's order print as zeros.
void print_ija_rows(const sparse::ija& A, int32_t nrows, int32_t ncols, bool symmetric, std::string_view format) {
  std::vector<double> row(static_cast<size_t>(std::max(ncols, 0)));
  for (int32_t i = 1; i <= nrows; ++i) {
    for (int32_t j = 1; j <= ncols; ++j) {
      const int32_t r = symmetric ? std::min(i, j) : i, c = symmetric ? std::max(i, j) : j;
      row[static_cast<size_t>(j - 1)] = r <= A.n ? sparse::get_ija(r, c, A) : 0.0;
    }
    runtime::write_formatted_text(runtime::kStdoutUnit, format, runtime::out_items(row));
  }
}

}  // namespace

void print_ija_dense(const sparse::ija& A, std::optional<std::string_view> title) {
  if (title) {
    std::string_view t = *title;
    while (!t.empty() && t.back() == ' ') t.remove_suffix(1);
    runtime::write_fmt(runtime::kStdoutUnit, "(A)", t);
  }
  const bool symmetric = A.m < 1;
  print_ija_rows(A, A.n, symmetric ? A.n : A.m, symmetric, "(100G12.4)");
}

void print_ija_as_dense(const sparse::ija& A, int32_t nrows, int32_t ncols) {
  print_ija_rows(A, nrows, ncols, false, "(100F12.5)");
}

void section_timer(std::string_view action, double* elapsed) { g_timer.act(action, elapsed); }

void reset_section_timer_state() { g_timer = runtime::Stopwatch{}; }

}  // namespace orvex::genomic
