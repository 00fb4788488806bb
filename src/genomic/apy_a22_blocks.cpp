// Every product here is a column of the pedigree relationship matrix from the
// list-of-columns kernel of the pedigree area, taken in chunks of columns whose
// size does not depend on the team. Each column adds only into its own block
// elements and leaves its share of the sums in its own slot; the slots are
// added in column order, so blocks and sums are the same bits on any team.
#include "genomic/apy_a22_blocks.h"

#include <algorithm>
#include <array>
#include <string>
#include <vector>

#include "genomic/dense_a22.h"
#include "genomic/genomic_inbreeding.h"
#include "genomic/genomic_options.h"
#include "genomic/genomic_pedigree.h"
#include "genomic/genotype_store.h"
#include "genomic/matrix_info.h"
#include "pedigree/colleau_products.h"
#include "runtime/big_alloc.h"
#include "runtime/clock.h"
#include "runtime/threads.h"
#include "runtime/units.h"

namespace orvex::genomic {

namespace {

namespace rt = orvex::runtime;

// The relationship matrix as the kernel takes it: every animal with two parent
// codes (unknown parents of a reduced pedigree become one extra code whose
// relationship is 0), the Mendelian sampling variances, and Gamma.
struct ApyColumnSource {
  // Codes 1..n are animals and n + 1..n + g are the groups that follow them.
  int32_t n = 0;
  // Two parent codes per animal, 2 n in all.
  std::vector<int32_t> table;
  std::vector<double> D;
  // g by g, stored column after column.
  std::vector<double> gamma;
  int32_t g = 0;
  // The length of a vector over animals and groups, as times_vector needs it.
  int64_t size() const { return static_cast<int64_t>(n) + g; }
};

ApyColumnSource reduced_source(std::string_view who, const reduced_pedigree& r) {
  ApyColumnSource s;
  s.n = static_cast<int32_t>(r.ped.rows());
  // F is indexed by the code itself, with element 0 for an unknown parent, hence one element more
  // than there are animals.
  if (r.f.size() != static_cast<size_t>(s.n) + 1)
    rt::stop_with_list("NRM_times_w8: size of F not match pedigree", static_cast<int32_t>(r.f.size()), s.n);
  s.table = parent_pairs(who, sire_column(r.ped), dam_column(r.ped), true);
  s.D.assign(static_cast<size_t>(s.n), 0.0);
  // The variances are computed while an unknown parent is still 0. Only afterwards does 0 become n
  // + 1, a code that lies past the end of F. With n = 3, parents (1, 0) end up as (1, 4).
  pedigree::colleau_mendelian_variances(s.n, s.table, r.f, s.D, false);
  for (int32_t& p : s.table)
    if (p == 0) p = s.n + 1;
  s.gamma = {0.0};
  s.g = 1;
  return s;
}

// Builds the same structure from an extracted sub-pedigree, whose table already carries the group
// codes, so no parent code is replaced here.
ApyColumnSource mf_source(std::string_view who, const metafounder_setup& mf, const pedigree::SUBPEDIGREE& subp) {
  ApyColumnSource s;
  s.n = subp.nsub;
  s.g = subp.ngroups;
  // A negative list length counts as 0, because casting it to an unsigned size would give a huge
  // number.
  if (s.n < 0 || s.g < 0 || subp.rped.size() < 2 * static_cast<size_t>(s.n) ||
      subp.rgenid.size() < static_cast<size_t>(std::max(subp.nlist, 0)))
    rt::stop_with_list(std::string("ERROR: ") + std::string(who) + ": sub-pedigree not extracted");
  // rf needs an element for every animal and group plus element 0, so its length must exceed n +
  // g. Gamma must be g by g before it is copied below.
  if (static_cast<int64_t>(subp.rf.size()) <= s.size() || mf.Gamma.rows() != s.g || mf.Gamma.cols() != s.g)
    rt::stop_with_lines({"vectors size mismatch"});
  // rped may be longer than needed; only the first 2 n codes are taken.
  s.table.assign(subp.rped.begin(), subp.rped.begin() + 2 * static_cast<std::ptrdiff_t>(s.n));
  s.D.assign(static_cast<size_t>(s.n), 0.0);
  const int st = pedigree::colleau_mendelian_variances(s.n, s.table, subp.rf, s.D, true);
  if (st != pedigree::kColleauOk)
    rt::stop_with_list(std::string("ERROR: ") + std::string(who) + ": sub-pedigree does not fit the products");
  s.gamma.resize(static_cast<size_t>(s.g) * static_cast<size_t>(s.g));
  // Element (i, j) goes to i + j g: with g = 2, (1, 0) is element 1 and (0, 1) is element 2.
  for (int32_t j = 0; j < s.g; ++j)
    for (int32_t i = 0; i < s.g; ++i)
      s.gamma[static_cast<size_t>(i) + static_cast<size_t>(j) * static_cast<size_t>(s.g)] = mf.Gamma(i, j);
  return s;
}

// use(c0, out): out(k, c) = A(rows[k], cols[c0 + c]) for the columns of one
// chunk. Chunks hold a fixed number of columns, fewer when the rows are many.
template <class Use>
void for_column_chunks(std::string_view who, const ApyColumnSource& s, std::span<const int32_t> cols,
                       std::span<const int32_t> rows, int team, Use&& use) {
  const int64_t nc = static_cast<int64_t>(cols.size()), nr = static_cast<int64_t>(rows.size());
  // With no columns the kernel is not called, so its check of the codes does not run either.
  // Callers that use the codes elsewhere must check them themselves.
  if (nc == 0) return;
  constexpr int64_t kValuesPerChunk = int64_t{1} << 26;
  // The column count is rounded down to a multiple of 8 and held within 8..1024. For 100000 rows,
  // 67108864 / 100000 = 671 becomes 664; for 10000 rows, 6704 is cut to 1024; for ten million
  // rows, 0 is raised to 8. The team size plays no part, so the chunk borders are the same on any
  // team.
  const int64_t chunk = std::clamp<int64_t>(kValuesPerChunk / std::max<int64_t>(nr, 1) / 8 * 8, 8, 1024);
  // The kernel writes every element of a chunk, so the room starts unset: its
  // pages are first touched by the threads that fill them, not by one fill.
  rt::UnsetVector<double> out(static_cast<size_t>(std::max<int64_t>(nr, 1) * std::min(chunk, nc)));
  // The kernel's work room serves every chunk and goes with the call.
  pedigree::ColleauListRoom room;
  // The last chunk may be short: 1500 columns in chunks of 1024 go as 1024 and 476.
  for (int64_t c0 = 0; c0 < nc; c0 += chunk) {
    const int64_t m = std::min(chunk, nc - c0);
    dense::MatrixRef<double> view(out.data(), nr, m);
    const int st = pedigree::colleau_a_list_columns(s.n, s.table, s.D,
                                                    cols.subspan(static_cast<size_t>(c0), static_cast<size_t>(m)),
                                                    rows, s.gamma, s.g, view, team, "APY A22", {}, &room);
    // The status is tested before the values are handed on, so a failed chunk adds nothing to the
    // blocks.
    if (st != pedigree::kColleauOk)
      rt::stop_with_list(std::string(who) + ": pedigree or genotyped codes do not fit the relationship products");
    // Called by one thread for one chunk at a time, in column order. The next chunk overwrites the
    // same room, so the callback must finish with the values before it returns.
    use(c0, dense::MatrixRef<const double>(view));
  }
}

// u = A v for one vector of the source's length.
std::vector<double> times_vector(const ApyColumnSource& s, const std::vector<double>& v) {
  std::vector<double> u(v.size(), 0.0), work(v.size(), 0.0);
  // The matrix product with a single column; v and the result cover the group codes as well as the
  // animals.
  pedigree::colleau_a_times_matrix_mf(s.n, s.table, s.D, 1, u, v, work, s.gamma, s.g);
  return u;
}

// Sum of all elements of A over the codes of `idx` (zeros skipped): v'Av.
double indicator_form(const ApyColumnSource& s, std::span<const int32_t> idx) {
  // Marks each listed code with 1, so a code listed twice counts once. For codes 2 and 5 the
  // result is A(2,2) + A(5,5) + 2 A(2,5): diagonal elements once and each pair from both
  // triangles. It needs a single product with A, however long the list is.
  std::vector<double> v(static_cast<size_t>(s.size()), 0.0);
  for (const int32_t k : idx)
    if (k >= 1) v[static_cast<size_t>(k - 1)] = 1.0;
  const std::vector<double> u = times_vector(s, v);
  double t = 0.0;
  for (size_t k = 0; k < v.size(); ++k) t += v[k] * u[k];
  return t;
}

int apy_a22_team(int threads) {
  // A count below 1 means the choice is left to the caller's team.
  const int team = threads >= 1 ? threads : rt::caller_team();
  rt::note_team("A22 threads");
  return team;
}

int32_t genotyped_count(std::string_view who) {
  const GenotypeStore& gs = genomic_genotype_store();
  // The code list may be longer than the count but not shorter, because later loops index it up to
  // the count.
  if (gs.n_genotyped < 0 || gs.GenId.size() < static_cast<size_t>(gs.n_genotyped))
    rt::stop_with_list(std::string(who) + ": fewer genotyped codes than genotyped animals:",
                       static_cast<int64_t>(gs.GenId.size()), gs.n_genotyped);
  return gs.n_genotyped;
}

// The split and the blocks must fit the genotyped animals before anything is
// indexed through them.
void check_split(std::string_view who, const apy_structure& apy, int32_t ngen, bool blocks) {
  const auto fail = [&](std::string_view what) {
    rt::stop_with_list(
        std::string("ERROR: ") + std::string(who) + ": " + std::string(what) + "; genotyped, core, non-core:", ngen,
        apy.nCore, apy.nYoung);
  };
  // Added in 64 bits, so two large counts cannot overflow into a sum that seems to match.
  if (apy.nCore < 0 || apy.nYoung < 0 || static_cast<int64_t>(apy.nCore) + apy.nYoung != ngen)
    fail("core and non-core counts do not add up to the genotyped animals");
  const size_t n = static_cast<size_t>(ngen);
  if (!apy.iperm || !apy.perm || !apy.is_proven || apy.iperm->size() < n || apy.perm->size() < n ||
      apy.is_proven->size() < n)
    fail("APY permutation not set");
  // perm gives the APY position of a genotyped animal and iperm gives the animal at a position,
  // both one-based. They must be inverse to each other, with the core animals in positions
  // 1..nCore. For 3 animals with only the third in the core, perm = {2, 3, 1} and iperm = {3, 1,
  // 2}.
  for (size_t i = 0; i < n; ++i) {
    const int32_t p = (*apy.perm)[i], q = (*apy.iperm)[i];
    // The range tests come first, so p is known to be valid before it indexes iperm.
    if (p < 1 || p > ngen || q < 1 || q > ngen ||
        (*apy.iperm)[static_cast<size_t>(p - 1)] != static_cast<int32_t>(i + 1) ||
        ((*apy.is_proven)[i] != 0) != (p <= apy.nCore))
      fail("APY permutation does not match the core animals");
  }
  // The statistics alone do not touch the blocks, so they may be run before the blocks are
  // allocated.
  if (!blocks) return;
  const int64_t nc = apy.nCore, ny = apy.nYoung;
  const bool gpp_ok = apy.Gpp && apy.Gpp->rows() == nc && apy.Gpp->cols() == nc;
  // Gpy may have any shape when either group is empty, since it then has no elements to fill.
  const bool gpy_ok = nc == 0 || ny == 0 || (apy.Gpy.rows() == nc && apy.Gpy.cols() == ny);
  // Gyy is a vector: only the diagonal of the non-core part is kept.
  const bool gyy_ok = apy.Gyy && static_cast<int64_t>(apy.Gyy->size()) == ny;
  if (!gpp_ok || !gpy_ok || !gyy_ok) fail("blocks Gpp, Gpy and Gyy not allocated for the split");
}

// Rebuilds `r` for the genotyped animals and fills its inbreeding, with the
// debug table and the timing line. The pedigree is parents first unless
// whichA22 is 4, so every other value extracts as 3 does.
void prepare_reduced(std::string_view who, reduced_pedigree& r, double t0, int team) {
  // Starts from an empty record, so nothing of an earlier pedigree remains in it.
  r = reduced_pedigree{};
  if (genomic_matrices_state().A22.which == 4) get_ancestors_force(r);
  else get_ancestors_genotyped(r);
  const GenotypeStore& gs = genomic_genotype_store();
  // The checks below make sure that the code stored for genotyped animal i leads back, through
  // oldid, to the same animal in the genotype list. Without that, relationships would be added to
  // the wrong rows.
  const int32_t ngen = genotyped_count(who);
  if (r.genid.size() != static_cast<size_t>(ngen))
    rt::stop_with_list(std::string(who) + ": reduced pedigree without every genotyped animal");
  for (int32_t i = 0; i < ngen; ++i) {
    const int32_t k = r.genid[static_cast<size_t>(i)];
    if (k < 1 || k > r.n || r.oldid[static_cast<size_t>(k - 1)] != gs.GenId[static_cast<size_t>(i)])
      rt::stop_with_list(std::string(who) + ": genotype index of the pedigree does not match genotyped animal",
                         i + 1, gs.GenId[static_cast<size_t>(i)]);
  }
  // Needs the extracted pedigree and must come before reduced_source, which computes the variances
  // from these coefficients.
  fill_reduced_inbreeding(r, team);
  rt::write_fmt(rt::kStdoutUnit, "(a,f0.4)", kA22InbreedingTime, rt::wall_time() - t0);
}

// A record handed over filled must hold the current genotyped animals, each
// with a reduced code, and inbreeding for every reduced animal.
bool reduced_is_current(const reduced_pedigree& r, int32_t ngen) {
  // An empty record has n = 0 and fails here, which makes the caller rebuild it.
  if (r.n <= 0 || r.ped.rows() != r.n || r.f.size() != static_cast<size_t>(r.n) + 1 ||
      r.oldid.size() != static_cast<size_t>(r.n) || r.genid.size() != static_cast<size_t>(ngen))
    return false;
  const std::vector<int32_t>& genId = genomic_genotype_store().GenId;
  for (int32_t i = 0; i < ngen; ++i) {
    // A matching count is not enough: the same number of genotyped animals in another order would
    // fail this test.
    const int32_t k = r.genid[static_cast<size_t>(i)];
    if (k < 1 || k > r.n || r.oldid[static_cast<size_t>(k - 1)] != genId[static_cast<size_t>(i)]) return false;
  }
  return true;
}

void timing_lines(double t2, int team, std::string_view label = kA22OpenMpTime) {
  // The time runs from t2, which callers take just before the work they want timed.
  rt::write_fmt(rt::kStdoutUnit, "(a,f0.4)", label, rt::wall_time() - t2);
  rt::write_fmt(rt::kStdoutUnit, "(a,2(i0,1x))", kA22Threads, rt::get_num_threads(), team);
}

// Sum of per-column slots in column order.
template <size_t K>
std::array<double, K> add_slots(const std::vector<std::array<double, K>>& slots) {
  // One thread adds the slots from the first column to the last, so the rounding does not depend
  // on which thread filled which slot.
  std::array<double, K> t{};
  for (const auto& s : slots)
    for (size_t q = 0; q < K; ++q) t[q] += s[q];
  return t;
}

// The three kinds share one loop over the columns. apy fills the blocks but keeps only the total
// diagonal and off-diagonal sums, and skips the blocks when w is 0. apy1 and apy2 also keep the
// sums by group; they differ in where a non-core diagonal is added and in whether zero elements
// are passed over before the core by non-core sum.
enum class Apy1Kind { apy1, apy, apy2 };

// One column per genotyped animal, in genotype order; rows in genotype order.
// Slots: S1 .. S6.
std::array<double, 6> apy1_columns(std::string_view who, const ApyColumnSource& s, std::span<const int32_t> codes,
                                   apy_structure& apy, double w, Apy1Kind kind, int team) {
  const int32_t ngen = static_cast<int32_t>(codes.size());
  // One slot per column, set to zero, because a column fills only the sums that apply to its
  // animal.
  std::vector<std::array<double, 6>> slots(static_cast<size_t>(ngen), std::array<double, 6>{});
  const std::vector<int32_t>& perm = *apy.perm;
  const std::vector<uint8_t>& core = *apy.is_proven;
  const int32_t nCore = apy.nCore;
  const bool visit = kind != Apy1Kind::apy || w != 0.0;
  rt::MatrixRef<double> gpy = apy.Gpy.ref();
  for_column_chunks(who, s, codes, codes, team, [&](int64_t c0, dense::MatrixRef<const double> out) {
#pragma omp parallel for num_threads(team) schedule(static)
    for (int64_t c = 0; c < out.cols; ++c) {
      const int64_t j = c0 + c;  // genotyped animal j + 1
      std::array<double, 6>& S = slots[static_cast<size_t>(j)];
      // Rows and columns follow the same list, so animal j's own relationship is in row j.
      const double d = out(j, c);
      double all = 0.0;
      for (int64_t k = 0; k < ngen; ++k) all += out(k, c);
      S[0] = d;
      // The rest of the column. Over all columns this counts each pair twice, once from each
      // triangle.
      S[1] = all - d;
      if (kind == Apy1Kind::apy) {
        // With zero weight the blocks would not change, and this kind needs no further sums.
        if (!visit) continue;
      }
      // Every animal has its own APY position, so columns handled by different threads write to
      // different columns of the blocks.
      const int32_t pj = perm[static_cast<size_t>(j)];
      // A core animal fills a whole column of Gpp, so both triangles are written over the run. Its
      // relationships with non-core animals are left to the columns of those animals.
      if (core[static_cast<size_t>(j)] != 0) {
        if (kind != Apy1Kind::apy) S[2] = d;
        for (int64_t k = 0; k < ngen; ++k) {
          const double a = out(k, c);
          if (a == 0.0 || core[static_cast<size_t>(k)] == 0) continue;
          // This sum includes the diagonal; the callers subtract S[2] to leave the off-diagonal
          // part.
          if (kind != Apy1Kind::apy) S[4] += a;
          (*apy.Gpp)(perm[static_cast<size_t>(k)] - 1, pj - 1) += w * a;
        }
      } else {
        // Non-core columns are counted from 1 after the core: with nCore = 3, position 5 is column
        // 2 and is stored at index 1.
        const int32_t col = pj - nCore;
        if (kind != Apy1Kind::apy) S[3] = d;
        // Here the diagonal is added at once. The other kinds add it in the loop below, when k
        // reaches j, so each kind adds it exactly once.
        if (kind == Apy1Kind::apy2) (*apy.Gyy)[static_cast<size_t>(col - 1)] += w * d;
        for (int64_t k = 0; k < ngen; ++k) {
          const double a = out(k, c);
          if (core[static_cast<size_t>(k)] != 0) {
            // Doubled because a core by non-core pair is met only from its non-core column, while
            // the statistics count both triangles. Doing this before the zero test gives the same
            // sum as after it, since a zero adds nothing.
            if (kind == Apy1Kind::apy2) S[5] += 2.0 * a;
            if (a == 0.0) continue;
            if (kind == Apy1Kind::apy1) S[5] += 2.0 * a;
            gpy(perm[static_cast<size_t>(k)] - 1, col - 1) += w * a;
          } else if (k == j && a != 0.0 && kind != Apy1Kind::apy2) {
            (*apy.Gyy)[static_cast<size_t>(col - 1)] += w * a;
          }
        }
      }
    }
  });
  return add_slots(slots);
}

// One column per core position; rows are the genotyped animals in APY order
// (idx). Gpp by rows up to the diagonal and Gpy by rows, each target element
// written by one thread. Slots: P1, P2, P3 per core column.
std::array<double, 3> block_columns(std::string_view who, const ApyColumnSource& s, std::span<const int32_t> idx,
                                    apy_structure& apy, double w, bool sums, int team) {
  const int64_t nCore = apy.nCore, ngen = static_cast<int64_t>(idx.size()), nYoung = ngen - nCore;
  // Without sums there are no slots, and the returned values are all zero.
  std::vector<std::array<double, 3>> slots(static_cast<size_t>(sums ? nCore : 0), std::array<double, 3>{});
  rt::MatrixRef<double> gpy = apy.Gpy.ref();
  rt::Matrix<double>& gpp = *apy.Gpp;
  // The columns are the first nCore positions and the rows are all positions, so each column
  // supplies a column's worth of core relationships and the matching row of Gpy. Columns of
  // non-core animals are never computed.
  for_column_chunks(who, s, idx.first(static_cast<size_t>(nCore)), idx, team,
                    [&](int64_t c0, dense::MatrixRef<const double> out) {
                      // One past the last core column of this chunk. Rows from there on have
                      // nothing to give to the triangle yet.
                      const int64_t m = out.cols, jlast = c0 + m;
                      if (sums) {
#pragma omp parallel for num_threads(team) schedule(static)
                        for (int64_t c = 0; c < m; ++c) {
                          const int64_t j = c0 + c;
                          double core_sum = 0.0, young_sum = 0.0;
                          for (int64_t k = 0; k < nCore; ++k) core_sum += out(k, c);
                          for (int64_t k = nCore; k < ngen; ++k) young_sum += out(k, c);
                          // The diagonal, the other core elements and the non-core elements. Row j
                          // belongs to column j because the columns are the head of the row list.
                          slots[static_cast<size_t>(j)] = {out(j, c), core_sum - out(j, c), young_sum};
                        }
                      }
#pragma omp parallel for num_threads(team) schedule(static)
                      // Writes only elements of Gpp whose row is not above the diagonal. With c0 =
                      // 8, m = 8 and i = 10, c starts at 2 and rows 10 to 15 of column 10 are
                      // filled. Threads split the columns i, so no element has two writers. Unlike
                      // apy1_columns, the other triangle is left as it was.
                      for (int64_t i = 0; i < jlast; ++i)
                        for (int64_t c = std::max<int64_t>(0, i - c0); c < m; ++c) gpp(c0 + c, i) += w * out(i, c);
#pragma omp parallel for num_threads(team) schedule(static)
                      // Threads split the non-core animals here, and each one fills its own column
                      // l of Gpy for the core rows of this chunk. The non-core rows of the chunk
                      // start at nCore.
                      for (int64_t l = 0; l < nYoung; ++l)
                        for (int64_t c = 0; c < m; ++c) gpy(c0 + c, l) += w * out(nCore + l, c);
                    });
  return add_slots(slots);
}

// idx(k) = the code of the animal at APY position k.
std::vector<int32_t> apy_order(const apy_structure& apy, std::span<const int32_t> codes) {
  // With iperm = {3, 1, 2} and codes {7, 4, 9} the result is {9, 7, 4}. The core animals come
  // first, which lets callers take them with first(nCore) and the rest with subspan(nCore).
  std::vector<int32_t> idx(codes.size(), 0);
  for (size_t k = 0; k < codes.size(); ++k) idx[k] = codes[static_cast<size_t>((*apy.iperm)[k] - 1)];
  return idx;
}

// Gyy += w (1 + F) of the non-core animals; returns their sum Y1.
double young_diagonal(apy_structure& apy, std::span<const int32_t> idx, std::span<const double> f, double w) {
  // The returned sum is without the weight, as the statistics describe A itself, while Gyy
  // receives the weighted value. A plain loop in position order keeps the sum the same on any
  // team.
  double y1 = 0.0;
  for (int64_t l = 0; l < apy.nYoung; ++l) {
    // f is indexed by the code without subtracting 1, because element 0 is for an unknown parent.
    const double v = 1.0 + f[static_cast<size_t>(idx[static_cast<size_t>(apy.nCore + l)])];
    y1 += v;
    (*apy.Gyy)[static_cast<size_t>(l)] += w * v;
  }
  return y1;
}

// The start of the metafounder builders: the split checked for ngen genotyped
// animals and the columns' source from the sub-pedigree, which must list
// every genotyped animal.
ApyColumnSource mf_start(std::string_view who, const metafounder_setup& mf, const pedigree::SUBPEDIGREE& subp,
                         const apy_structure& apy, int32_t& ngen) {
  ngen = genotyped_count(who);
  check_split(who, apy, ngen, true);
  ApyColumnSource s = mf_source(who, mf, subp);
  // Together with the length check in mf_source, this lets the callers read ngen codes from
  // rgenid.
  if (subp.nlist != ngen)
    rt::stop_with_list(std::string("ERROR: ") + std::string(who) + ": sub-pedigree not extracted");
  return s;
}

// The start of the builders over the reduced pedigree: the split checked for
// the genotyped animals, whose count it returns, and `r` rebuilt with its
// inbreeding, timed from the call.
int32_t reduced_start(std::string_view who, apy_structure& apy, reduced_pedigree& r, int team) {
  // Taken before the checks and the extraction, so the printed time covers them as well as the
  // inbreeding.
  const double t0 = rt::wall_time();
  if (genomic_options_state().msg > 150) rt::write_list(rt::kStdoutUnit, kA22Alternative);
  const int32_t ngen = genotyped_count(who);
  // The split and the block shapes are checked before the pedigree work, so a wrong setup stops
  // the run early.
  check_split(who, apy, ngen, true);
  prepare_reduced(who, r, t0, team);
  return ngen;
}

void block_finish(apy_structure& apy, const std::array<double, 3>& p, double y1, double y2) {
  // y2 covers the full non-core square, so y2 - y1 is its off-diagonal part, and p[2] is doubled
  // for the second triangle. With p = {4, 2, 3}, y1 = 5 and y2 = 9 the diagonal total is 9 and the
  // off-diagonal total 2 + 4 + 6 = 12.
  const std::array<double, 5> sums = {p[0], y1, p[1], y2 - y1, 2.0 * p[2]};
  finish_a22_statistics(apy, sums, p[0] + y1, p[1] + (y2 - y1) + 2.0 * p[2]);
}

void apy1_family(std::string_view who, apy_structure& apy, double w, Apy1Kind kind, int team) {
  reduced_pedigree r;
  const int32_t ngen = reduced_start(who, apy, r, team);
  const ApyColumnSource s = reduced_source(who, r);
  // The clock starts after the source is built, so the time printed covers the columns only.
  const double t2 = rt::wall_time();
  const std::array<double, 6> S = apy1_columns(who, s, r.genid, apy, w, kind, team);
  timing_lines(t2, team);
  rt::write_fmt(rt::kStdoutUnit, "(a)", kind == Apy1Kind::apy ? kA22StoredOnlyBlocks : kA22StoredBlocks);
  // This kind has no sums by group, so it sets the three overall values and leaves sumA22 and
  // avgA22 as they were.
  if (kind == Apy1Kind::apy) {
    const double n = static_cast<double>(ngen);
    apy.sum_all_A22 = S[0] + S[1];
    apy.avg_diag_A22 = S[0] / n;
    // n animals have n * n - n off-diagonal elements, counting both triangles.
    apy.avg_offd_A22 = S[1] / (n * n - n);
    return;
  }
  // What remains of the off-diagonal total after the core pairs and the core by non-core pairs
  // belongs to the non-core pairs. With S[1] = 20, offd_pp = 6 and S[5] = 8 that is 6.
  const double offd_pp = S[4] - S[2];
  finish_a22_statistics(apy, {S[2], S[3], offd_pp, S[1] - offd_pp - S[5], S[5]}, S[0], S[1]);
}

}  // namespace

GenomicRedpedState& genomic_redped_state() {
  // Built on the first call and kept until the program ends, so every caller shares one record.
  static GenomicRedpedState s;
  return s;
}

// Assigns over the record instead of replacing it, so references obtained earlier stay valid but
// now see an empty pedigree.
void reset_genomic_redped_state() { genomic_redped_state() = GenomicRedpedState{}; }

reduced_pedigree& genomic_redped() { return genomic_redped_state().redped; }

// These seven functions apply one rule, that of apy_a22_team, and the builders call them for their
// own team. Each call also makes the thread note, so asking for the number is not free of effect.
int createa22colleau2_apy1_threads(int threads) { return apy_a22_team(threads); }
int createa22colleau2_apy_threads(int threads) { return apy_a22_team(threads); }
int createa22colleau2_apy2_threads(int threads) { return apy_a22_team(threads); }
int createa22colleau2_apy1mf_threads(int threads) { return apy_a22_team(threads); }
int createa22colleau2_block_apy_threads(int threads) { return apy_a22_team(threads); }
int createa22colleau2_block_apy2_threads(int threads) { return apy_a22_team(threads); }
int createa22colleau2_block_apymf_threads(int threads) { return apy_a22_team(threads); }

void finish_a22_statistics(apy_structure& apy, const std::array<double, 5>& sums, double diag, double offd) {
  const double ngen = static_cast<double>(genomic_genotype_store().n_genotyped);
  const double nc = static_cast<double>(apy.nCore), ny = static_cast<double>(apy.nYoung);
  apy.sum_all_A22 = diag + offd;
  apy.avg_diag_A22 = diag / ngen;
  apy.avg_offd_A22 = offd / (ngen * ngen - ngen);
  std::array<double, 5> avg{};
  // Each sum is divided by the number of elements it covers. With 3 core and 2 non-core animals
  // the counts are 3, 2, 6, 2 and 12, which add up to the 25 elements of the whole matrix.
  avg[diag_pp] = sums[diag_pp] / nc;
  avg[diag_yy] = sums[diag_yy] / ny;
  avg[offd_pp] = sums[offd_pp] / (nc * nc - nc);
  avg[offd_yy] = sums[offd_yy] / (ny * ny - ny);
  avg[offd_py] = sums[offd_py] / (2.0 * nc * ny);
  // The message level controls only the printing; the values are stored either way.
  if (genomic_options_state().msg >= 1) {
    rt::write_fmt(rt::kStdoutUnit, "(a)", kA22PreciseStatistics);
    rt::write_fmt(rt::kStdoutUnit, "(a,2es14.6)", kA22StatSum, apy.sum_all_A22);
    rt::write_fmt(rt::kStdoutUnit, "(a,2es14.6)", kA22StatDiagPp, sums[diag_pp], avg[diag_pp]);
    rt::write_fmt(rt::kStdoutUnit, "(a,2es14.6)", kA22StatOffdPp, sums[offd_pp], avg[offd_pp]);
    rt::write_fmt(rt::kStdoutUnit, "(a,2es14.6)", kA22StatOffdPy, sums[offd_py], avg[offd_py]);
    rt::write_fmt(rt::kStdoutUnit, "(a,2es14.6)", kA22StatDiagYy, sums[diag_yy], avg[diag_yy]);
    rt::write_fmt(rt::kStdoutUnit, "(a,2es14.6)", kA22StatOffdYy, sums[offd_yy], avg[offd_yy]);
  }
  apy.sumA22 = sums;
  apy.avgA22 = avg;
}

int obtainvalues_apy_threads(int threads) { return apy_a22_team(threads); }

// Gets the statistics without computing any column of A: the diagonals come from the inbreeding
// and the rest from three products of A with a 0/1 vector. It leaves r filled, so
// CREATEA22COLLEAU2_BLOCK_APY2 can use it without extracting the pedigree again.
void OBTAINVALUES_APY(apy_structure& apy, reduced_pedigree& r, int threads) {
  constexpr std::string_view who = "OBTAINVALUES_APY";
  const int team = obtainvalues_apy_threads(threads);
  const double t0 = rt::wall_time();
  if (genomic_options_state().msg > 150) rt::write_list(rt::kStdoutUnit, kA22StatsAlternative);
  const int32_t ngen = genotyped_count(who);
  check_split(who, apy, ngen, false);
  prepare_reduced(who, r, t0, team);
  const std::vector<int32_t> idx = apy_order(apy, r.genid);
  const double t2 = rt::wall_time();
  const ApyColumnSource s = reduced_source(who, r);
  double dpp = 0.0, dyy = 0.0;
  // idx is in APY order, so the position alone tells whether an animal belongs to the core.
  for (int32_t i = 0; i < ngen; ++i)
    (i < apy.nCore ? dpp : dyy) += 1.0 + r.f[static_cast<size_t>(idx[static_cast<size_t>(i)])];
  const std::span<const int32_t> all(idx);
  // The form includes the diagonal, which is subtracted to leave both off-diagonal triangles.
  const double opp = indicator_form(s, all.first(static_cast<size_t>(apy.nCore))) - dpp;
  const double oyy = indicator_form(s, all.subspan(static_cast<size_t>(apy.nCore))) - dyy;
  const double diag = dpp + dyy, offd = indicator_form(s, all) - diag;
  timing_lines(t2, team, kA22StatsOpenMpTime);
  // The core by non-core sum is what the two groups leave of the off-diagonal total. It already
  // covers both triangles, so it is not doubled.
  finish_a22_statistics(apy, {dpp, dyy, opp, oyy, offd - opp - oyy}, diag, offd);
}

void CREATEA22COLLEAU2_APY1(apy_structure& apy, double w, int threads) {
  apy1_family("CREATEA22COLLEAU2_APY1", apy, w, Apy1Kind::apy1, createa22colleau2_apy1_threads(threads));
}
void CREATEA22COLLEAU2_APY(apy_structure& apy, double w, int threads) {
  apy1_family("CREATEA22COLLEAU2_APY", apy, w, Apy1Kind::apy, createa22colleau2_apy_threads(threads));
}
void CREATEA22COLLEAU2_APY2(apy_structure& apy, double w, int threads) {
  apy1_family("CREATEA22COLLEAU2_APY2", apy, w, Apy1Kind::apy2, createa22colleau2_apy2_threads(threads));
}

void CREATEA22COLLEAU2_BLOCK_APY(apy_structure& apy, double w, int threads) {
  constexpr std::string_view who = "CREATEA22COLLEAU2_BLOCK_APY";
  const int team = createa22colleau2_block_apy_threads(threads);
  reduced_pedigree r;
  reduced_start(who, apy, r, team);
  const std::vector<int32_t> idx = apy_order(apy, r.genid);
  const double t2 = rt::wall_time();
  const ApyColumnSource s = reduced_source(who, r);
  const std::array<double, 3> p = block_columns(who, s, idx, apy, w, true, team);
  // The columns computed above hold no relationships among non-core animals. Their diagonal comes
  // from the inbreeding here, and the sum of their square from one product below.
  const double y1 = young_diagonal(apy, idx, r.f, w);
  const double y2 = indicator_form(s, std::span<const int32_t>(idx).subspan(static_cast<size_t>(apy.nCore)));
  timing_lines(t2, team);
  rt::write_fmt(rt::kStdoutUnit, "(a)", kA22StoredBlocks);
  block_finish(apy, p, y1, y2);
}

void CREATEA22COLLEAU2_BLOCK_APY2(apy_structure& apy, double w, reduced_pedigree& r, int threads) {
  constexpr std::string_view who = "CREATEA22COLLEAU2_BLOCK_APY2";
  const int team = createa22colleau2_block_apy2_threads(threads);
  const int32_t ngen = genotyped_count(who);
  check_split(who, apy, ngen, true);
  // Without the statistics run before, the record is empty: fill it as they would.
  if (!reduced_is_current(r, ngen)) prepare_reduced(who, r, rt::wall_time(), team);
  // By now r matches the genotype list, either as handed over or rebuilt, so its codes can be put
  // in APY order.
  const std::vector<int32_t> idx = apy_order(apy, r.genid);
  const double t2 = rt::wall_time();
  const ApyColumnSource s = reduced_source(who, r);
  // The returned sums are not needed. This builder leaves the statistics in apy untouched, so they
  // are whatever an earlier step such as OBTAINVALUES_APY stored.
  block_columns(who, s, idx, apy, w, false, team);
  young_diagonal(apy, idx, r.f, w);
  timing_lines(t2, team);
}

void CREATEA22COLLEAU2_APY1MF(const metafounder_setup& mf, const pedigree::SUBPEDIGREE& subp, apy_structure& apy,
                              double w, int threads) {
  constexpr std::string_view who = "CREATEA22COLLEAU2_APY1MF";
  const int team = createa22colleau2_apy1mf_threads(threads);
  if (genomic_options_state().msg > 150) rt::write_list(rt::kStdoutUnit, kA22AlternativeMf);
  int32_t ngen = 0;
  // mf_start also sets ngen, so it must run before the span of codes below is formed.
  const ApyColumnSource s = mf_start(who, mf, subp, apy, ngen);
  const std::span<const int32_t> codes(subp.rgenid.data(), static_cast<size_t>(ngen));
  const double t2 = rt::wall_time();
  const std::array<double, 6> S = apy1_columns(who, s, codes, apy, w, Apy1Kind::apy1, team);
  timing_lines(t2, team);
  rt::write_fmt(rt::kStdoutUnit, "(a)", kA22StoredBlocks);
  // The same split of sums as in apy1_family: the core diagonal is taken out of S[4], and the
  // non-core pairs are what is left of S[1].
  const double offd_pp = S[4] - S[2];
  finish_a22_statistics(apy, {S[2], S[3], offd_pp, S[1] - offd_pp - S[5], S[5]}, S[0], S[1]);
}

void CREATEA22COLLEAU2_BLOCK_APYMF(const metafounder_setup& mf, const pedigree::SUBPEDIGREE& subp,
                                   apy_structure& apy, double w, int threads) {
  constexpr std::string_view who = "CREATEA22COLLEAU2_BLOCK_APYMF";
  const int team = createa22colleau2_block_apymf_threads(threads);
  if (genomic_options_state().msg > 150) rt::write_list(rt::kStdoutUnit, kA22Alternative);
  int32_t ngen = 0;
  const ApyColumnSource s = mf_start(who, mf, subp, apy, ngen);
  // The codes index rf in young_diagonal and the 0/1 vector in indicator_form. With an empty core
  // the kernel never sees them, so its own check cannot stand in for this one.
  for (int32_t i = 0; i < ngen; ++i)
    if (subp.rgenid[static_cast<size_t>(i)] < 1 || subp.rgenid[static_cast<size_t>(i)] > subp.nsub)
      rt::stop_with_list(std::string("ERROR: ") + std::string(who) + ": genotyped animal outside the sub-pedigree",
                         i + 1);
  const std::vector<int32_t> idx =
      apy_order(apy, std::span<const int32_t>(subp.rgenid.data(), static_cast<size_t>(ngen)));
  const double t2 = rt::wall_time();
  const std::array<double, 3> p = block_columns(who, s, idx, apy, w, true, team);
  // The diagonal uses the sub-pedigree's coefficients, which are indexed by code in the same way
  // as those of the reduced pedigree.
  const double y1 = young_diagonal(apy, idx, subp.rf, w);
  const double y2 = indicator_form(s, std::span<const int32_t>(idx).subspan(static_cast<size_t>(apy.nCore)));
  timing_lines(t2, team);
  rt::write_fmt(rt::kStdoutUnit, "(a)", kA22StoredBlocks);
  block_finish(apy, p, y1, y2);
}

}  // namespace orvex::genomic
