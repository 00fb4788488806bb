// Counting kernels on one-byte and double-precision genotype matrices; both
// layouts are walked column by column in storage order.
#include "genotypes/genotype_matrix.h"

#include <cmath>

namespace orvex::genotypes {
namespace {

// 0 = 'N' (animals in rows), 1 = 'T' (markers in rows), -1 = bad letter.
bool flag(VectorRef<const int32_t> m, int64_t i) { return (m[i] & 1) != 0; }

// The layout code must already have passed the check for -1: every nonzero code is read here as
// markers in rows, so a bad letter would silently yield swapped dimensions.
template <class T>
int64_t n_markers(const MatrixRef<T>& g, int lay) {
  return lay == 0 ? g.cols : g.rows;
}
template <class T>
int64_t n_animals(const MatrixRef<T>& g, int lay) {
  return lay == 0 ? g.rows : g.cols;
}
// Genotype of animal a at marker m.
template <class T>
T& at(const MatrixRef<T>& g, int lay, int64_t a, int64_t m) {
  return lay == 0 ? g(a, m) : g(m, a);
}

// One overload for each genotype type lets the shared template sum bytes in 32 bits, where an
// 8-bit total would run out after 63 genotypes of 2, and doubles without rounding to integers.
constexpr int32_t add_sum(int32_t s, int8_t v) { return s + v; }
constexpr double add_sum(double s, double v) { return s + v; }

// A null mask pointer selects everything, so the masked and unmasked entry points share this code.
// The lengths are checked before anything is written, so an error status leaves both outputs
// untouched.
template <class T, class S>
int allele_sums_t(MatrixRef<const T> g, char layout, const VectorRef<const int32_t>* mmask,
                  const VectorRef<const int32_t>* amask, VectorRef<int32_t> calls, VectorRef<S> sums) {
  const int lay = matrix_layout_of(layout);
  if (lay < 0) return kMatBadLayout;
  const int64_t M = n_markers(g, lay), A = n_animals(g, lay);
  if (calls.size < M || sums.size < M) return kMatShortOutput;
  if (mmask && mmask->size < M) return kMatShortOutput;
  if (amask && amask->size < A) return kMatShortOutput;
  // Clearing first serves both branches: a marker the mask skips keeps 0 and 0, and the
  // animal-by-animal branch adds straight into these arrays.
  for (int64_t m = 0; m < M; ++m) {
    calls[m] = 0;
    sums[m] = S{};
  }
  // With animals in rows a column holds one marker, so its count and sum build up in locals and
  // are stored once.
  if (lay == 0) {
    for (int64_t m = 0; m < M; ++m) {
      if (mmask && !flag(*mmask, m)) continue;
      int32_t c = 0;
      S s{};
      for (int64_t a = 0; a < A; ++a) {
        const T v = g(a, m);
        if (genotype_called(v) && (!amask || flag(*amask, a))) {
          ++c;
          s = add_sum(s, v);
        }
      }
      calls[m] = c;
      sums[m] = s;
    }
  } else {
    // With markers in rows a column holds one animal, so every marker's totals grow a little with
    // each column. The animal mask can then skip a whole column, while the marker mask is tested
    // for each element.
    for (int64_t a = 0; a < A; ++a) {
      if (amask && !flag(*amask, a)) continue;
      for (int64_t m = 0; m < M; ++m) {
        const T v = g(m, a);
        if (genotype_called(v) && (!mmask || flag(*mmask, m))) {
          calls[m] += 1;
          sums[m] = add_sum(sums[m], v);
        }
      }
    }
  }
  return 0;
}

// The comparison with 1 is exact, so a real-valued dosage such as 0.9 is called but not
// heterozygous. Missing values need no test of their own, because none of them equals 1.
template <class T>
int heterozygotes_t(MatrixRef<const T> g, char layout, VectorRef<int32_t> het) {
  const int lay = matrix_layout_of(layout);
  if (lay < 0) return kMatBadLayout;
  const int64_t M = n_markers(g, lay), A = n_animals(g, lay);
  if (het.size < M) return kMatShortOutput;
  for (int64_t m = 0; m < M; ++m) het[m] = 0;
  // The loops follow the matrix's columns in either layout; only the choice of j or i as the
  // marker index depends on the layout.
  for (int64_t j = 0; j < g.cols; ++j)
    for (int64_t i = 0; i < g.rows; ++i)
      if (g(i, j) == T(1)) het[lay == 0 ? j : i] += 1;
  (void)A;
  return 0;
}

// Same walk as the heterozygote count, but the totals belong to animals, so the index choice is
// reversed: the row i for layout N, the column j for layout T.
template <class T>
int calls_t(MatrixRef<const T> g, char layout, VectorRef<int32_t> calls) {
  const int lay = matrix_layout_of(layout);
  if (lay < 0) return kMatBadLayout;
  const int64_t A = n_animals(g, lay);
  if (calls.size < A) return kMatShortOutput;
  for (int64_t a = 0; a < A; ++a) calls[a] = 0;
  for (int64_t j = 0; j < g.cols; ++j)
    for (int64_t i = 0; i < g.rows; ++i)
      if (genotype_called(g(i, j))) calls[lay == 0 ? i : j] += 1;
  return 0;
}

// A set flag here selects the marker for erasing, the opposite of the allele sums and the conflict
// counts, where a set flag keeps the marker in. The overwrite is in place, so the old genotypes
// are lost.
template <class T>
int mask_t(MatrixRef<T> g, char layout, VectorRef<const int32_t> mask, T missing) {
  const int lay = matrix_layout_of(layout);
  if (lay < 0) return kMatBadLayout;
  const int64_t M = n_markers(g, lay), A = n_animals(g, lay);
  if (mask.size < M) return kMatShortOutput;
  for (int64_t m = 0; m < M; ++m)
    if (flag(mask, m))
      for (int64_t a = 0; a < A; ++a) at(g, lay, a, m) = missing;
  return 0;
}

// Only exact 0 against exact 2 conflicts, in either order. A missing value matches neither, so it
// gives 0 without a separate test, and so does a dosage such as 1.9 against 0.
template <class T>
int32_t opposing(T a, T b) {
  return (a == T(0) && b == T(2)) || (a == T(2) && b == T(0)) ? 1 : 0;
}
// Each code lies in 0..5, so the index runs from 0 to 5 + 30 + 180 = 215. For sire 2, dam 1 and
// progeny 0 it is 2 + 6 + 0 = 8, a conflict. Doubles are truncated first, so a progeny dosage of
// 0.4 counts as 0 here, although the opposing test would not treat it as homozygous.
template <class T>
int32_t trio(T s, T d, T p) {
  return mendel_trio_table[static_cast<size_t>(mendel_code(s) + 6 * mendel_code(d) + 36 * mendel_code(p))];
}

// Mode T judges progeny with both parents present as a trio; mode D tests each parent separately.
// The modes can differ: sire 0, dam 0 and progeny 1 is a conflict in T but not in D, while progeny
// 2 adds 1 to the marker in T and 2 in D. With a single parent both modes use the pair test.
template <class T>
int mendel_t(MatrixRef<const T> g, char layout, char mode, VectorRef<const int32_t> ped,
             VectorRef<const int32_t> mmask, VectorRef<int32_t> per_animal, VectorRef<int32_t> per_marker,
             int32_t& evaluations) {
  const int lay = matrix_layout_of(layout);
  if (lay < 0) return kMatBadLayout;
  bool trio_mode;
  if (mode == 'T' || mode == 't') trio_mode = true;
  else if (mode == 'D' || mode == 'd') trio_mode = false;
  else return kMatBadMode;
  const int64_t M = n_markers(g, lay), A = n_animals(g, lay);
  if (per_marker.size < M || mmask.size < M || ped.size < 2 * A || per_animal.size < 2 * A) return kMatShortOutput;
  for (int64_t m = 0; m < M; ++m) per_marker[m] = 0;
  evaluations = 0;
  auto geno = [&](int64_t a, int64_t m) { return at(g, lay, a, m); };
  // Turns the 1-based pedigree entry into a 0-based index, with -1 for no usable parent. With 10
  // animals, entry 10 gives 9, while 0, negative entries and 11 give -1, so no genotype outside
  // the matrix is read.
  auto parent = [&](int64_t a, int k) -> int64_t {
    const int32_t p = ped[2 * a + k];
    return (p >= 1 && p <= A) ? p - 1 : -1;
  };
  auto pair_test = [&](int64_t a, int64_t par) {
    int32_t total = 0;
    for (int64_t m = 0; m < M; ++m) {
      const int32_t r = flag(mmask, m) ? opposing(geno(par, m), geno(a, m)) : 0;
      if (genotype_called(geno(par, m)) && genotype_called(geno(a, m))) {
        per_marker[m] += r;
        total += r;
      }
    }
    // Counts comparisons of animals, not markers, so it rises by one even if the mask excludes
    // every marker.
    ++evaluations;
    return total;
  };
  for (int64_t a = 0; a < A; ++a) {
    const int64_t s = parent(a, 0), d = parent(a, 1);
    // Nothing is written for an animal without parents, and a single missing parent leaves that
    // parent's slot alone. per_animal is not cleared here, so those slots keep what the caller put
    // in them.
    if (s < 0 && d < 0) continue;
    if (s < 0) {
      per_animal[2 * a + 1] = pair_test(a, d);
    } else if (d < 0) {
      per_animal[2 * a] = pair_test(a, s);
    } else if (trio_mode) {
      int32_t total = 0;
      for (int64_t m = 0; m < M; ++m) {
        const int32_t r = flag(mmask, m) ? trio(geno(s, m), geno(d, m), geno(a, m)) : 0;
        per_marker[m] += r;
        total += r;
      }
      ++evaluations;
      // The trio conflict cannot be pinned on one parent, so the sire's and the dam's slots both
      // receive the same total; adding the two would count it twice.
      per_animal[2 * a] = total;
      per_animal[2 * a + 1] = total;
    } else {
      per_animal[2 * a] = pair_test(a, s);
      per_animal[2 * a + 1] = pair_test(a, d);
    }
  }
  return 0;
}

// Equality is only examined where both values are called, so equal never exceeds called and two
// matching missing codes do not count as agreement. The loop ends at the shorter vector.
template <class T>
void concordance(VectorRef<const T> a, VectorRef<const T> b, int32_t& equal, int32_t& called) {
  equal = 0;
  called = 0;
  for (int64_t i = 0; i < a.size; ++i) {
    if (i >= b.size) break;
    const T x = a[i], y = b[i];
    if (genotype_called(x) && genotype_called(y)) {
      ++called;
      if (x == y) ++equal;
    }
  }
}

// Each called genotype adds its marker's weight rather than 1, so the result is the total weight
// behind each animal, and an animal with no calls gets 0.
template <class T>
int weighted_calls_t(MatrixRef<const T> g, char layout, VectorRef<const double> w, VectorRef<double> calls) {
  const int lay = matrix_layout_of(layout);
  if (lay < 0) return kMatBadLayout;
  const int64_t M = n_markers(g, lay), A = n_animals(g, lay);
  if (w.size < M || calls.size < A) return kMatShortOutput;
  for (int64_t a = 0; a < A; ++a) calls[a] = 0.0;
  for (int64_t j = 0; j < g.cols; ++j)
    for (int64_t i = 0; i < g.rows; ++i)
      if (genotype_called(g(i, j))) {
        if (lay == 0) calls[i] += w[j];
        else calls[j] += w[i];
      }
  return 0;
}

// A missing genotype becomes 0, the same value as one equal to its expectation 2p, so it adds
// nothing to later products. With genotype 2, p 0.25 and v 0.5 the result is (2 - 0.5) * 0.5 =
// 0.75. z may be larger than g; the excess is not touched.
template <class T, class Z>
int center_t(MatrixRef<const T> g, char layout, VectorRef<const double> p, VectorRef<const double> v,
             MatrixRef<Z> z) {
  const int lay = matrix_layout_of(layout);
  if (lay < 0) return kMatBadLayout;
  const int64_t M = n_markers(g, lay), A = n_animals(g, lay);
  if (p.size < M || v.size < A || z.rows < g.rows || z.cols < g.cols) return kMatShortOutput;
  for (int64_t j = 0; j < g.cols; ++j)
    for (int64_t i = 0; i < g.rows; ++i) {
      const T x = g(i, j);
      const int64_t a = lay == 0 ? i : j, m = lay == 0 ? j : i;
      if (!genotype_called(x)) {
        z(i, j) = 0.0;
      } else {
        // The difference is rounded to single precision before scaling, so the stored double
        // carries only float accuracy; dropping the cast would change results slightly.
        const float c = static_cast<float>(static_cast<double>(x) - 2.0 * p[m]);
        z(i, j) = static_cast<double>(c) * v[a];
      }
    }
  return 0;
}

}  // namespace

// A homozygous progeny can conflict through one parent alone, so progeny 0 with dam 2 is a
// conflict even when the sire is missing. Progeny 1 needs both parents homozygous for the same
// allele. Progeny codes 3 to 5 never conflict.
const std::array<int32_t, 216> mendel_trio_table = [] {
  std::array<int32_t, 216> t{};
  for (int s = 0; s < 6; ++s)
    for (int d = 0; d < 6; ++d)
      for (int p = 0; p < 6; ++p) {
        bool c = false;
        if (p == 0) c = s == 2 || d == 2;
        else if (p == 1) c = (s == 0 && d == 0) || (s == 2 && d == 2);
        else if (p == 2) c = s == 0 || d == 0;
        t[static_cast<size_t>(s + 6 * d + 36 * p)] = c ? 1 : 0;
      }
  return t;
}();

int allele_sums_i1(MatrixRef<const int8_t> g, char layout, VectorRef<int32_t> calls, VectorRef<int32_t> sums) {
  return allele_sums_t<int8_t, int32_t>(g, layout, nullptr, nullptr, calls, sums);
}
int allele_sums_r8(MatrixRef<const double> g, char layout, VectorRef<int32_t> calls, VectorRef<double> sums) {
  return allele_sums_t<double, double>(g, layout, nullptr, nullptr, calls, sums);
}
int allele_sums_masked_i1(MatrixRef<const int8_t> g, char layout, VectorRef<const int32_t> marker_mask,
                          VectorRef<const int32_t> animal_mask, VectorRef<int32_t> calls, VectorRef<int32_t> sums) {
  return allele_sums_t<int8_t, int32_t>(g, layout, &marker_mask, &animal_mask, calls, sums);
}
int allele_sums_masked_r8(MatrixRef<const double> g, char layout, VectorRef<const int32_t> marker_mask,
                          VectorRef<const int32_t> animal_mask, VectorRef<int32_t> calls, VectorRef<double> sums) {
  return allele_sums_t<double, double>(g, layout, &marker_mask, &animal_mask, calls, sums);
}
int count_heterozygotes_i1(MatrixRef<const int8_t> g, char layout, VectorRef<int32_t> het) {
  return heterozygotes_t(g, layout, het);
}
int count_heterozygotes_r8(MatrixRef<const double> g, char layout, VectorRef<int32_t> het) {
  return heterozygotes_t(g, layout, het);
}
int count_calls_i1(MatrixRef<const int8_t> g, char layout, VectorRef<int32_t> calls) {
  return calls_t(g, layout, calls);
}
int count_calls_r8(MatrixRef<const double> g, char layout, VectorRef<int32_t> calls) {
  return calls_t(g, layout, calls);
}
// The value 5 fails the called test, so the counting kernels skip these markers afterwards.
int mask_genotypes_missing_i1(MatrixRef<int8_t> g, char layout, VectorRef<const int32_t> marker_mask) {
  return mask_t<int8_t>(g, layout, marker_mask, 5);
}
int mask_genotypes_missing_r8(MatrixRef<double> g, char layout, VectorRef<const int32_t> marker_mask) {
  return mask_t<double>(g, layout, marker_mask, 5.0);
}

int32_t opposing_homozygotes_i1(int8_t a, int8_t b) { return opposing(a, b); }
int32_t opposing_homozygotes_r8(double a, double b) { return opposing(a, b); }
// A false flag gives 0 whatever the genotypes, just as an unselected marker does in the matrix
// kernels.
int32_t opposing_homozygotes_masked_i1(int8_t a, int8_t b, bool f) { return f ? opposing(a, b) : 0; }
int32_t opposing_homozygotes_masked_r8(double a, double b, bool f) { return f ? opposing(a, b) : 0; }
int32_t mendel_trio_lookup_i1(int8_t s, int8_t d, int8_t p) { return trio(s, d, p); }
int32_t mendel_trio_lookup_r8(double s, double d, double p) { return trio(s, d, p); }
int32_t mendel_trio_lookup_masked_i1(int8_t s, int8_t d, int8_t p, bool f) { return f ? trio(s, d, p) : 0; }
int32_t mendel_trio_lookup_masked_r8(double s, double d, double p, bool f) { return f ? trio(s, d, p) : 0; }

int32_t count_opposing_homozygotes_i1(VectorRef<const int8_t> a, VectorRef<const int8_t> b) {
  int32_t n = 0;
  for (int64_t i = 0; i < a.size && i < b.size; ++i) n += opposing(a[i], b[i]);
  return n;
}
// Stops at the shortest of the three vectors, so surplus markers in the others are ignored.
int32_t count_trio_conflicts_i1(VectorRef<const int8_t> s, VectorRef<const int8_t> d, VectorRef<const int8_t> p) {
  int32_t n = 0;
  for (int64_t i = 0; i < s.size && i < d.size && i < p.size; ++i) n += trio(s[i], d[i], p[i]);
  return n;
}

int mendel_conflicts_i1(MatrixRef<const int8_t> g, char layout, char mode, VectorRef<const int32_t> pedigree,
                        VectorRef<const int32_t> marker_mask, VectorRef<int32_t> per_animal,
                        VectorRef<int32_t> per_marker, int32_t& evaluations) {
  return mendel_t(g, layout, mode, pedigree, marker_mask, per_animal, per_marker, evaluations);
}
int mendel_conflicts_r8(MatrixRef<const double> g, char layout, char mode, VectorRef<const int32_t> pedigree,
                        VectorRef<const int32_t> marker_mask, VectorRef<int32_t> per_animal,
                        VectorRef<int32_t> per_marker, int32_t& evaluations) {
  return mendel_t(g, layout, mode, pedigree, marker_mask, per_animal, per_marker, evaluations);
}

int32_t both_called_i1(int8_t a, int8_t b) { return genotype_called(a) && genotype_called(b) ? 1 : 0; }
int32_t both_called_r8(double a, double b) { return genotype_called(a) && genotype_called(b) ? 1 : 0; }
// The called test comes first because two missing codes, such as 5 and 5, compare equal but must
// give 0.
int32_t equal_called_i1(int8_t a, int8_t b) { return both_called_i1(a, b) && a == b ? 1 : 0; }
int32_t equal_called_r8(double a, double b) { return both_called_r8(a, b) && a == b ? 1 : 0; }
int32_t count_both_called_i1(VectorRef<const int8_t> a, VectorRef<const int8_t> b) {
  int32_t e, c;
  concordance(a, b, e, c);
  return c;
}
int32_t count_equal_called_i1(VectorRef<const int8_t> a, VectorRef<const int8_t> b) {
  int32_t e, c;
  concordance(a, b, e, c);
  return e;
}
void count_equal_genotypes_i1(VectorRef<const int8_t> a, VectorRef<const int8_t> b, int32_t& equal,
                              int32_t& called) {
  concordance(a, b, equal, called);
}
void count_equal_genotypes_r8(VectorRef<const double> a, VectorRef<const double> b, int32_t& equal,
                              int32_t& called) {
  concordance(a, b, equal, called);
}

int weighted_calls_i1(MatrixRef<const int8_t> g, char layout, VectorRef<const double> w, VectorRef<double> calls) {
  return weighted_calls_t(g, layout, w, calls);
}
int weighted_calls_r8(MatrixRef<const double> g, char layout, VectorRef<const double> w, VectorRef<double> calls) {
  return weighted_calls_t(g, layout, w, calls);
}
int center_genotypes_i1(MatrixRef<const int8_t> g, char layout, VectorRef<const double> p,
                        VectorRef<const double> v, MatrixRef<double> z) {
  return center_t(g, layout, p, v, z);
}
int center_genotypes_r8(MatrixRef<double> g, char layout, VectorRef<const double> p, VectorRef<const double> v) {
  // Each element is read before it is overwritten, so the walk works in place.
  return center_t(MatrixRef<const double>(g), layout, p, v, g);
}

// Missing genotypes are dropped pair by pair, so different elements of r may rest on different
// markers. No division by the number of markers or their weights happens here; scaling comes only
// from w and s.
int compute_raw_gmatrix_i1(MatrixRef<const int8_t> g, char layout, VectorRef<const double> p,
                           VectorRef<const double> w, VectorRef<const double> s, MatrixRef<double> r) {
  const int lay = matrix_layout_of(layout);
  if (lay < 0) return kMatBadLayout;
  const int64_t M = n_markers(g, lay), A = n_animals(g, lay);
  if (p.size < M || w.size < M || s.size < A || r.rows < A || r.cols < A) return kMatShortOutput;
  // Only pairs with a <= b are computed and then mirrored, which halves the work and makes r
  // exactly symmetric.
  for (int64_t b = 0; b < A; ++b)
    for (int64_t a = 0; a <= b; ++a) {
      double sum = 0.0;
      for (int64_t m = 0; m < M; ++m) {
        const int8_t ga = at(g, lay, a, m), gb = at(g, lay, b, m);
        if (!genotype_called(ga) || !genotype_called(gb)) continue;
        const double c = 2.0 * p[m];
        // With p 0.5 and weight 1, genotypes 2 and 0 add (0 - 1) * (2 - 1) = -1, while 2 and 2 add
        // 1.
        sum += (static_cast<double>(gb) - c) * w[m] * (static_cast<double>(ga) - c);
      }
      const double v = sum * s[b] * s[a];
      r(a, b) = v;
      r(b, a) = v;
    }
  return 0;
}

}  // namespace orvex::genotypes
