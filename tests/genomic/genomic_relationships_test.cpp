// Inbreeding, ancestor extraction and relationship products of the genomic
// pedigree, on a generated 3,000-animal pedigree (ten overlapping generations,
// full-sib and repeated matings, unknown parents and groups) against numpy's
// dense tabular A (tools/make_genomic_pedigree_reference.py), and on small
// pedigrees worked by hand.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "../common/in_temp_folder.h"
#include "../common/stop_capture.h"
#include "../common/test_files.h"
#include "genomic/genomic_inbreeding.h"
#include "genomic/genomic_options.h"
#include "genomic/genomic_pedigree.h"
#include "genomic/genotype_store.h"
#include "genomic/get_ped.h"
#include "genomic/matrix_info.h"
#include "genomic/nrm_products.h"
#include "genomic/recursive_relationships.h"
#include "genomic/reduced_pedigree.h"
#include "runtime/units.h"

namespace orvex::genomic {
namespace {

const std::string kData = std::string(ORVEX_TEST_DATA) + "/genomic/pedigree/";
// Number of animals in ped3000.txt and in both reference files; the vectors below are sized from
// it, so it has to change together with that data.
constexpr int32_t kN = 3000;

// x_c(k) of the reference products.
double x_value(int c, int32_t k) { return static_cast<double>((k * (7 + 4 * c)) % 97) / 97.0 - 0.5; }

// Element k belongs to animal k, as in the pedigree's own f. Element 0, the unknown parent, stays
// 0.0 because the vector starts at zero, and the tests compare it too.
std::vector<double> reference_inbreeding() {
  std::ifstream in(kData + "ped3000_inbreeding.txt");
  std::vector<double> f(kN + 1, 0.0);
  int32_t k = 0;
  double v = 0.0;
  while (in >> k >> v) f[static_cast<size_t>(k)] = v;
  return f;
}

// ax[c][k-1] = (A x_c)(k).
std::vector<std::vector<double>> reference_products() {
  // The file holds one row per animal with three values, one per reference vector; the loops turn
  // this into one vector per c, so element k here is animal k + 1.
  std::ifstream in(kData + "ped3000_ax.txt");
  std::vector<std::vector<double>> ax(3, std::vector<double>(kN));
  for (int32_t k = 0; k < kN; ++k)
    for (int c = 0; c < 3; ++c) in >> ax[static_cast<size_t>(c)][static_cast<size_t>(k)];
  return ax;
}

// The tolerance is absolute while |want| is at most 1 and relative above that: with tol 1e-12,
// want 0.25 allows 1e-12 and want 50 allows 5e-11. A NaN in got fails, since the comparison is
// then false.
void expect_close(double got, double want, double tol, const std::string& what) {
  EXPECT_LE(std::fabs(got - want), tol * std::max(1.0, std::fabs(want))) << what << ": " << got << " vs " << want;
}

// The routines under test work on process-wide state. These four resets belong together: a
// pedigree, option, matrix setting or genotype list left by one test would change what the next
// one computes.
void reset_relationship_states() {
  reset_genomic_pedigree();
  reset_genomic_options_state();
  reset_genomic_matrices_state();
  reset_genomic_genotype_store();
}

// The helpers depend on order: a pedigree comes first, by read_big or set_pedigree, then genotype
// marks animals in it, and after that an ancestor extraction can build a reduced pedigree.
class GenomicRelationships : public test::InTempFolderResetting<reset_relationship_states> {
 protected:
  static void read_big() {
    test::capture_stdout([] { GET_PED(kData + "ped3000.txt", 32); });
    runtime::close_unit(32);
  }
  // A pedigree set directly: parents of animals 1..n.
  static void set_pedigree(const std::vector<std::pair<int32_t, int32_t>>& parents) {
    GenomicPedigree& gp = genomic_pedigree();
    const int32_t n = static_cast<int32_t>(parents.size());
    // Row k - 1 holds animal k: its code, sire, dam, and a genotype mark that starts at 0. Parent
    // 0 means unknown.
    gp.ped = runtime::Matrix<int32_t>(n, 4, 0);
    for (int32_t k = 1; k <= n; ++k) {
      gp.ped(k - 1, 0) = k;
      gp.ped(k - 1, 1) = parents[static_cast<size_t>(k - 1)].first;
      gp.ped(k - 1, 2) = parents[static_cast<size_t>(k - 1)].second;
    }
    // One entry more than there are animals, because f is indexed by code and f[0] serves the
    // unknown parent.
    gp.f.assign(static_cast<size_t>(n) + 1, 0.0);
  }
  // Makes the given codes the genotyped animals, in that order. The codes index rows of the
  // current pedigree, so it must already be set and contain them.
  static void genotype(const std::vector<int32_t>& codes) {
    GenotypeStore& gs = genomic_genotype_store();
    gs.n_genotyped = static_cast<int32_t>(codes.size());
    gs.GenId = codes;
    GenomicPedigree& gp = genomic_pedigree();
    // Marks from an earlier call are cleared first, as some tests choose a second set of animals
    // on the same pedigree.
    for (int64_t k = 0; k < gp.ped.rows(); ++k) gp.ped(k, 3) = 0;
    // The mark is the 1-based position in GenId, so 0 can mean not genotyped. With codes {4, 2},
    // animal 4 gets 1 and animal 2 gets 2.
    for (size_t i = 0; i < codes.size(); ++i) gp.ped(codes[i] - 1, 3) = static_cast<int32_t>(i + 1);
  }
};

TEST_F(GenomicRelationships, InbreedingEqualsDiagonalOfA) {
  read_big();
  const std::vector<double> want = reference_inbreeding();
  GenomicPedigree& gp = genomic_pedigree();
  const runtime::Matrix<int32_t> before = gp.ped;
  inbreeding_meuwissen_luo(sire_column(gp.ped), dam_column(gp.ped));
  // The table keeps sire and dam apart.
  EXPECT_TRUE(gp.ped == before);
  for (int32_t k = 0; k <= kN; ++k) expect_close(gp.f[k], want[k], 1e-13, "M&L f(" + std::to_string(k) + ")");

  // The recursive rules give the same coefficients.
  test::capture_stdout([] { inbreeding_recursive(); });
  for (int32_t k = 0; k <= kN; ++k) expect_close(gp.f[k], want[k], 1e-13, "recursive f(" + std::to_string(k) + ")");
  // The diagonal of A is 1 + F, so subtracting 1 must give back the stored coefficient, here
  // without tolerance.
  EXPECT_EQ(CFFA(2999, 2999) - 1.0, gp.f[2999]);
}

TEST_F(GenomicRelationships, ReducedPedigreeInbreedingFromEveryReader) {
  read_big();
  const std::vector<double> want = reference_inbreeding();
  std::vector<int32_t> codes;
  // Takes 3000, 2987, ... down to 2012, 77 codes in descending order, so the genotyped order
  // differs from the pedigree order.
  for (int32_t k = kN; k > 2000; k -= 13) codes.push_back(k);
  genotype(codes);
  reduced_pedigree r;
  test::capture_stdout([&] { get_ancestors_genotyped(r); });
  // Strictly greater: the record must hold ancestors besides the genotyped animals themselves. It
  // is an ASSERT because the checks below rely on a filled record.
  ASSERT_GT(r.n, static_cast<int32_t>(codes.size()));
  // genid gives the 1-based reduced number of the i-th genotyped animal, and oldid leads from
  // there back to its pedigree code. The round trip must return the code in the order of GenId.
  for (size_t i = 0; i < codes.size(); ++i) EXPECT_EQ(r.oldid[static_cast<size_t>(r.genid[i] - 1)], codes[i]);
  const runtime::Matrix<int32_t> before = r.ped;
  inbreeding_ml_function(r);
  EXPECT_TRUE(r.ped == before);
  // An animal's coefficient depends on its ancestors alone, and these are all in the reduced
  // pedigree, so it must equal the value from the whole pedigree. r.f is indexed from 1, oldid
  // from 0.
  for (int32_t k = 1; k <= r.n; ++k) expect_close(r.f[k], want[r.oldid[k - 1]], 1e-13, "reduced M&L");

  // "quenty.inb": identifier, coefficient, code; the plain file: code, coefficient.
  // Records of animals outside the reduced pedigree are skipped.
  {
    std::ofstream q("quenty.inb"), p("inb.txt");
    // Seventeen significant digits bring a double back unchanged from text, which is what lets the
    // values read below be compared with EXPECT_EQ.
    q.precision(17);
    p.precision(17);
    for (int32_t k = 1; k <= kN; ++k) {
      q << "ID" << k << " " << want[k] << " " << k << "\n";
      p << k << "," << want[k] << "\n";
    }
  }
  // The count is right-aligned in eight columns; a three-digit r.n is preceded by five blanks.
  const std::string count = "    inbreeding coefficients read for" +
                            std::string(8 - std::to_string(r.n).size(), ' ') + std::to_string(r.n) + " animals\n";
  for (const char* name : {"quenty.inb", "inb.txt"}) {
    SCOPED_TRACE(name);
    // No coefficient can be -9, so an entry the reader fails to set shows up, and the second file
    // cannot pass on values left by the first.
    std::fill(r.f.begin(), r.f.end(), -9.0);
    EXPECT_EQ(test::capture_stdout([&] { read_inbreeding_file(r, name); }), count);
    EXPECT_EQ(r.f[0], 0.0);
    for (int32_t k = 1; k <= r.n; ++k) EXPECT_EQ(r.f[k], want[r.oldid[k - 1]]);
  }
  EXPECT_EQ(test::expect_stop([&] { read_inbreeding_file(r, "absent.inb"); }),
            " ERROR: inbreeding file not found.\n");
}

TEST_F(GenomicRelationships, ProductsEqualDenseA) {
  read_big();
  GenomicPedigree& gp = genomic_pedigree();
  inbreeding_meuwissen_luo(sire_column(gp.ped), dam_column(gp.ped));
  const auto ax = reference_products();
  const size_t n = kN;

  // One vector per animal, two blocks at offsets 10 and 10 + n of one long
  // vector; the first ten positions keep their values.
  std::vector<double> x(10 + 2 * n, 0.0), y(x.size(), 7.0);
  // k counts from 1, so 9 + k starts at offset 10. With n = 3000 the blocks fill positions 10 to
  // 3009 and 3010 to 6009.
  for (size_t k = 1; k <= n; ++k) {
    x[9 + k] = x_value(0, static_cast<int32_t>(k));
    x[9 + n + k] = x_value(1, static_cast<int32_t>(k));
  }
  // The call starts at the second address and takes two, so the 99 must be passed over. Addresses
  // are 0-based offsets into x and y, while the starting entry is counted from 1.
  const std::vector<int32_t> addresses = {99, 10, static_cast<int32_t>(10 + n)};
  NRM_times_w8(y, x, 2, addresses, 2, 1);
  for (size_t k = 0; k < 10; ++k) EXPECT_EQ(y[k], 7.0);
  for (size_t k = 1; k <= n; ++k) {
    expect_close(y[9 + k], ax[0][k - 1], 1e-12, "v=1 block 1");
    expect_close(y[9 + n + k], ax[1][k - 1], 1e-12, "v=1 block 2");
  }

  // Three interleaved vectors, on 1 and 4 threads: the same bits.
  std::vector<double> x3(3 * n), y1(3 * n), y4(3 * n);
  // All three values of one animal lie side by side: animal k has positions 3(k - 1) to 3(k - 1) +
  // 2.
  for (size_t k = 1; k <= n; ++k)
    for (int c = 0; c < 3; ++c) x3[3 * (k - 1) + c] = x_value(c, static_cast<int32_t>(k));
  const std::vector<int32_t> zero = {0};
  NRM_times_w8(y1, x3, 1, zero, 1, 3, std::nullopt, nullptr, 1);
  NRM_times_w8(y4, x3, 1, zero, 1, 3, std::nullopt, nullptr, 4);
  // A byte comparison is stricter than ==, as it also tells 0.0 from -0.0. Summation order must
  // therefore not depend on the number of threads.
  EXPECT_EQ(std::memcmp(y1.data(), y4.data(), y1.size() * sizeof(double)), 0);
  for (size_t k = 1; k <= n; ++k)
    for (int c = 0; c < 3; ++c) expect_close(y1[3 * (k - 1) + c], ax[c][k - 1], 1e-12, "v=3");

  // count = 0 leaves y alone.
  std::vector<double> untouched(3 * n, 5.0);
  NRM_times_w8(untouched, x3, 1, zero, 0, 3);
  EXPECT_EQ(untouched, std::vector<double>(3 * n, 5.0));
}

TEST_F(GenomicRelationships, ReducedRecordProductsAgreeWithTheWholePedigree) {
  read_big();
  GenomicPedigree& gp = genomic_pedigree();
  inbreeding_meuwissen_luo(sire_column(gp.ped), dam_column(gp.ped));
  std::vector<int32_t> codes;
  for (int32_t k = 2500; k <= kN; k += 7) codes.push_back(k);
  genotype(codes);
  reduced_pedigree r;
  test::capture_stdout([&] { get_ancestors_with_loop_check(r); });
  // The product below uses the record's own coefficients, so they have to be computed before it.
  inbreeding_ml_function(r);
  // x on the reduced animals only: A x restricted to them is the reduced product.
  std::vector<double> xr(static_cast<size_t>(r.n)), yr(xr.size()), x(kN, 0.0), y(kN);
  // The same value goes to the animal's reduced position and to its position in the whole
  // pedigree; all other elements of x stay zero and add nothing to y.
  for (int32_t k = 1; k <= r.n; ++k) xr[k - 1] = x[r.oldid[k - 1] - 1] = x_value(2, k);
  const std::vector<int32_t> zero = {0};
  NRM_times_w8(yr, xr, 1, zero, 1, 1, std::nullopt, &r);
  NRM_times_w8(y, x, 1, zero, 1, 1);
  for (int32_t k = 1; k <= r.n; ++k) expect_close(yr[k - 1], y[r.oldid[k - 1] - 1], 1e-12, "reduced");

  // A22 by the recursive rules equals the products' columns (taken first:
  // the recursive builder leaves f with its markers).
  std::vector<int32_t> few(codes.begin(), codes.begin() + 12);
  std::vector<std::vector<double>> cols;
  for (const int32_t a : few) {
    std::vector<double> e(kN, 0.0), col(kN);
    // A times a unit vector is one column of A, so col holds the relationships of animal a with
    // the whole pedigree.
    e[a - 1] = 1.0;
    NRM_times_w8(col, e, 1, zero, 1, 1);
    cols.push_back(col);
  }
  // create_a22_cffa takes its animals from the genotyped list, which must now be these twelve, in
  // the order of cols.
  genotype(few);
  sparse::densem a22;
  test::capture_stdout([&] { create_a22_cffa(a22); });
  for (size_t j = 0; j < few.size(); ++j)
    for (size_t i = 0; i < few.size(); ++i)
      expect_close(a22.at(static_cast<int32_t>(i + 1), static_cast<int32_t>(j + 1)), cols[j][few[i] - 1], 1e-13,
                   "A22");
}

TEST_F(GenomicRelationships, ProductsOnSmallPedigrees) {
  struct Case {
    const char* name;
    std::vector<std::pair<int32_t, int32_t>> parents;
    std::vector<double> f;
    std::vector<double> x, y;
  };
  // In the inbred case, 5 comes from the full sibs 3 and 4, so F(5) = 0.25. The column of 6 is
  // half that of its sire 5: 1.25 / 2 = 0.625 for 5, 0.75 / 2 = 0.375 for 3 and 4, 0.5 / 2 = 0.25
  // for the founders.
  const Case cases[] = {
      {"full sibs' progeny", {{0, 0}, {0, 0}, {1, 2}}, {0, 0, 0, 0}, {0, 0, 1}, {0.5, 0.5, 1.0}},
      {"founder column", {{0, 0}, {0, 0}, {1, 2}}, {0, 0, 0, 0}, {1, 0, 0}, {1.0, 0.0, 0.5}},
      {"inbred sire",
       {{0, 0}, {0, 0}, {1, 2}, {1, 2}, {3, 4}, {5, 0}},
       {0, 0, 0, 0, 0, 0.25, 0},
       {0, 0, 0, 0, 0, 1},
       {0.25, 0.25, 0.375, 0.375, 0.625, 1.0}},
      {"one known parent", {{0, 0}, {1, 0}}, {0, 0, 0}, {0, 1}, {0.5, 1.0}},
  };
  const std::vector<int32_t> zero = {0};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    set_pedigree(c.parents);
    genomic_pedigree().f = c.f;
    // Starting from 9 shows that the product overwrites y and does not add to it.
    std::vector<double> y(c.x.size(), 9.0);
    NRM_times_w8(y, c.x, 1, zero, 1, 1);
    // Exact comparison works because these values are sums of small powers of two, which a double
    // holds without rounding.
    EXPECT_EQ(y, c.y);
  }
  // The last case has two animals and needs three coefficients, 0 to 2; with one removed the
  // product must stop before using f.
  genomic_pedigree().f.pop_back();
  std::vector<double> y(2), x(2);
  EXPECT_EQ(test::expect_stop([&] { NRM_times_w8(y, x, 1, zero, 1, 1); }),
            " NRM_times_w8: size of F not match pedigree           2           2\n");
}

TEST_F(GenomicRelationships, ExtractionEdgeCases) {
  // 1, 2 founders; 3 = 1 x 2; 4 = 3 x 0; 5 = 1 x 0; genotyped 4 and 2.
  set_pedigree({{0, 0}, {0, 0}, {1, 2}, {3, 0}, {1, 0}});
  // Animal 4 brings in 3, and 3 brings in 1 and 2. Animal 5 is nobody's ancestor here, so four of
  // the five remain.
  genotype({4, 2});
  reduced_pedigree r;
  const std::string out = test::capture_stdout([&] { get_ancestors_genotyped(r); });
  EXPECT_EQ(out.substr(0, 55), "    Extracting subset of: 4 pedigrees from: 5 ...elapse");
  EXPECT_EQ(r.n, 4);
  EXPECT_EQ(r.oldid, (std::vector<int32_t>{1, 2, 3, 4}));
  EXPECT_EQ(r.genid, (std::vector<int32_t>{4, 2}));
  EXPECT_EQ(r.f, std::vector<double>(5, 0.0));

  // 3 has the sire 5, coded above it.
  set_pedigree({{0, 0}, {0, 0}, {5, 0}, {0, 0}, {1, 2}});
  genotype({3});
  reduced_pedigree a, b;
  // This extraction needs parents coded below their progeny and stops otherwise; the loop-checking
  // one below orders the animals itself.
  EXPECT_EQ(test::expect_stop([&] { get_ancestors_genotyped(a); }), " error parent not renumber\n");
  genomic_options_state().msg = 1;
  const std::string checked = test::capture_stdout([&] { get_ancestors_with_loop_check(b); });
  EXPECT_EQ(checked.substr(0, 30), "    Renumber parents first !!\n");
  // Parents now come first: old 5 becomes 3 and old 3 becomes 4. The sires and dams checked next
  // are in these new numbers, so sire(4) = 3 means old animal 5.
  EXPECT_EQ(b.oldid, (std::vector<int32_t>{1, 2, 5, 3}));
  EXPECT_EQ(b.sire(3), 1);
  EXPECT_EQ(b.dam(3), 2);
  EXPECT_EQ(b.sire(4), 3);
  EXPECT_EQ(b.genid, (std::vector<int32_t>{4}));

  // No genotyped animals: an empty record.
  genotype({});
  reduced_pedigree e;
  test::capture_stdout([&] { get_ancestors_with_loop_check(e); });
  EXPECT_EQ(e.n, 0);
}

TEST_F(GenomicRelationships, LoopReportAndForceMode) {
  // Animal 7's sire is 8 and 8's sire is 7; 7 is genotyped. The reader sees
  // the broken order and selects the loop-tolerant extraction.
  test::write_file("loop.txt", "1 0 0\n2 0 0\n3 1 2\n4 0 0\n5 0 0\n6 0 0\n7 8 3\n8 7 0\n");
  test::capture_stdout([] { GET_PED("loop.txt", 33); });
  runtime::close_unit(33);
  EXPECT_EQ(genomic_matrices_state().A22.which, 4);
  genotype({7});
  reduced_pedigree r;
  EXPECT_EQ(test::expect_stop([&] { get_ancestors_force(r); }),
            " Ancestors of genotyped can not be extracted: failed / all genotypes =            1 /           1\n"
            " There may be loops in the pedigree.\n"
            " Check YOB between progeny and parents.\n"
            " And check *all* the sire_id and dam_id appear in the 1st column\n"
            " in the pedigree file.\n"
            " If you want to know what animals are failed, please use \"OPTION msg 200\".\n");

  // Message level 200 names the failing animal before the report.
  genomic_options_state().msg = 200;
  reduced_pedigree named;
  const std::string detailed = test::expect_stop([&] { get_ancestors_force(named); });
  // The first number is the position in the genotyped list, the second the pedigree code.
  EXPECT_NE(detailed.find(" Getting ancestors for GenId(i)           1           7\n"
                          " Loop in family of GenId(i)           1           7\n"),
            std::string::npos)
      << detailed;
  // Back to 0, since the forced run is compared from its first character and detail lines would
  // come before the expected text.
  genomic_options_state().msg = 0;

  genomic_options_state().force_extract_pedigree = true;
  reduced_pedigree forced;
  const std::string out = test::capture_stdout([&] { get_ancestors_force(forced); });
  // The text ends just before the elapsed time, which varies between runs.
  const std::string head =
      " Force-extraction mode: Remove the parents if a genotyped animal has looped pedigree.\n"
      " Loop in family of GenId(i)           1           7 ; Its parents will be \"0\".\n"
      " *** WARINING ***\n"
      " Ancestors of genotyped can not be extracted: failed / all genotypes =            1 /           1\n"
      " There are loops in the pedigree.\n"
      " The animals in the loops will have unknown parents. It will result in incorrect A22.\n"
      "    Extracting subset of: 1 pedigrees from: 8 elapsed time: ";
  EXPECT_EQ(out.substr(0, head.size()), head);
  // With its parents cut, animal 7 stands alone: its dam 3 and her parents 1 and 2 are not
  // extracted either.
  EXPECT_EQ(forced.n, 1);
  EXPECT_EQ(forced.sire(1), 0);
  EXPECT_EQ(forced.dam(1), 0);
  // The genomic pedigree keeps its parents.
  EXPECT_EQ(genomic_pedigree().sire(7), 8);
  EXPECT_EQ(genomic_pedigree().dam(7), 3);
}

TEST_F(GenomicRelationships, LongChainsUseNoCallStack) {
  // 200,000 generations, coded youngest first: animal k's sire is k + 1.
  constexpr int32_t n = 200000;
  std::vector<std::pair<int32_t, int32_t>> parents(n, {0, 0});
  for (int32_t k = 1; k < n; ++k) parents[static_cast<size_t>(k - 1)] = {k + 1, 0};
  set_pedigree(parents);
  // Genotyping the youngest animal makes the whole chain its ancestry, so a walk with one nested
  // call per generation would go 200,000 deep.
  genotype({1});
  reduced_pedigree r;
  test::capture_stdout([&] { get_ancestors_force(r); });
  ASSERT_EQ(r.n, n);
  // The order is reversed: the founder n becomes 1 and animal 1 becomes n, so each sire is the
  // number just before its progeny.
  EXPECT_EQ(r.oldid.front(), n);
  EXPECT_EQ(r.oldid.back(), 1);
  EXPECT_EQ(r.genid, (std::vector<int32_t>{n}));
  // ASSERT ends the test at the first wrong sire and avoids up to 199,999 failure messages.
  for (int32_t k = 2; k <= n; ++k) ASSERT_EQ(r.sire(k), k - 1);
  inbreeding_ml_function(r);
  // With all dams unknown no animal can be inbred, so the zeros are exact.
  EXPECT_EQ(r.f, std::vector<double>(n + 1, 0.0));
}

TEST_F(GenomicRelationships, StrayCodesStop) {
  // Sire 5 lies outside a pedigree of two animals; the message must name animal 2 with both its
  // parents.
  set_pedigree({{0, 0}, {5, 0}});
  genotype({2});
  reduced_pedigree r;
  EXPECT_EQ(test::expect_stop([&] { get_ancestors_with_loop_check(r); }),
            " get_ancestors_with_loop_check: parent code outside 0 .. n; animal, sire, dam:           2           5"
            "           0\n");
  // Animal 2 is its own sire: the code is within range, but a parent has to come before its
  // progeny.
  set_pedigree({{0, 0}, {2, 0}});
  EXPECT_EQ(test::expect_stop([] {
              GenomicPedigree& gp = genomic_pedigree();
              inbreeding_meuwissen_luo(sire_column(gp.ped), dam_column(gp.ped));
            }),
            " inbreeding_meuwissen_luo: parent not before its progeny; animal, sire, dam:           2           2"
            "           0\n");
  // The product reads the parents in place and still names the animal.
  genomic_pedigree().f.assign(3, 0.0);
  // f has n + 1 = 3 entries here, so the size check passes and the stop comes from the order of
  // the parents.
  EXPECT_EQ(test::expect_stop([] {
              std::vector<double> x(2, 1.0), y(2);
              const std::vector<int32_t> start = {0};
              NRM_times_w8(y, x, 1, start, 1, 1);
            }),
            " NRM_times_w8: parent not before its progeny; animal, sire, dam:           2           2"
            "           0\n");
}

}  // namespace
}  // namespace orvex::genomic
