// The later set-up phases called one by one on a module state set by hand:
// the G-inverse (dense, APY from a whole G, APY blocks made, saved and read
// back), tau, GimA22i, the diagonal files, Z, M with the diagonal of G, and
// the memory report. The references are numpy's inverses of the same
// matrices (computed once and written here) and files parsed byte by byte.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "../common/in_temp_folder.h"
#include "../common/stop_capture.h"
#include "../common/test_files.h"
#include "genomic/a22i_builder.h"
#include "genomic/a22i_components.h"
#include "genomic/a22i_file.h"
#include "genomic/apy_structure.h"
#include "genomic/dense_a22.h"
#include "genomic/genomic_memory_report.h"
#include "genomic/genomic_options.h"
#include "genomic/genomic_pedigree.h"
#include "genomic/genomic_setup.h"
#include "genomic/genomic_states.h"
#include "genomic/genotype_store.h"
#include "genomic/grm_files.h"
#include "genomic/matrix_info.h"
#include "model/options.h"
#include "runtime/units.h"

namespace orvex::genomic {
namespace setup_inverses_tests {

using Rows = std::vector<std::vector<double>>;

// The final G and A22 of four genotyped animals (codes 11 to 14).
const Rows kG = {
    {1.10, 0.20, 0.05, 0.30}, {0.20, 0.95, 0.10, 0.15}, {0.05, 0.10, 1.05, 0.25}, {0.30, 0.15, 0.25, 1.20}};
const Rows kA22 = {
    {1.0, 0.25, 0.0, 0.5}, {0.25, 1.0, 0.125, 0.25}, {0.0, 0.125, 1.0, 0.0625}, {0.5, 0.25, 0.0625, 1.125}};
// numpy.linalg.inv of each.
const Rows kGi = {{1.0039758620494637, -0.17701917802021302, 0.024771373793243876, -0.23402727113343175},
                  {-0.177019178020213, 1.1105267027491703, -0.0787254619182545, -0.07815990543895669},
                  {0.024771373793243873, -0.0787254619182545, 1.0078216461086889, -0.20631500364783936},
                  {-0.23402727113343175, -0.07815990543895666, -0.20631500364783936, 0.9445924317231942}};
const Rows kA22i = {{1.323847819362821, -0.20167027528611203, 0.05938756572842561, -0.5468605010825858},
                    {-0.20167027528611195, 1.1036189297865762, -0.1286730590782555, -0.14846891432106402},
                    {0.05938756572842561, -0.1286730590782555, 1.0194865450046395, -0.05443860191772347},
                    {-0.5468605010825858, -0.14846891432106402, -0.05443860191772347, 1.1679554593257035}};
// 2 inv(G) - inv(A22).
const Rows kGimA22iTau2 = {{0.6841039047361064, -0.15236808075431402, -0.009844818141937856, 0.07880595881572228},
                           {-0.15236808075431404, 1.1174344757117645, -0.028777864758253502, -0.007850896556849368},
                           {-0.009844818141937862, -0.028777864758253502, 0.9961567472127382, -0.35819140537795524},
                           {0.07880595881572228, -0.007850896556849313, -0.35819140537795524, 0.7212294041206848}};
// The APY inverse of G with animals 2 and 3 as core, 1 and 4 non-core, in
// genotype order, and its blocks in core-first order (numpy: inv(Gcc) + P
// inv(M) P', -P inv(M), inv(M) with P = inv(Gcc) Gcy, M the diagonal of the
// non-core Mendelian terms).
const Rows kApyGi = {{0.9459944916776433, -0.19638366662675125, -0.02634415040114956, 0.0},
                     {-0.19638366662675125, 1.120083261603836, -0.06888890660213877, -0.11942316358720144},
                     {-0.02634415040114956, -0.06888890660213876, 1.0079440897281153, -0.20054078413699866},
                     {0.0, -0.11942316358720144, -0.20054078413699866, 0.8900405588102749}};
const Rows kApyGpp = {{1.120083261603836, -0.06888890660213877}, {-0.06888890660213876, 1.0079440897281153}};
const Rows kApyGpy = {{-0.19638366662675125, -0.11942316358720144}, {-0.02634415040114956, -0.20054078413699866}};
const std::vector<double> kApyGyy = {0.9459944916776433, 0.8900405588102749};
// inv(A22) (G - A22) inv(A22).
const Rows kM = {{0.4863364187499983, -0.010198646440028625, 0.0015641358557919884, -0.45795396587292975},
                 {-0.01019864644002859, 0.0055592798859655755, -0.06723059417894012, -0.08655803527820558},
                 {0.0015641358557920053, -0.06723059417894015, 0.04417237219521967, 0.17895593969895013},
                 {-0.45795396587292975, -0.08655803527820555, 0.1789559396989501, 0.39203569667849775}};

sparse::densem densem_of(const Rows& r) {
  sparse::densem d;
  d.n = static_cast<int32_t>(r.size());
  d.a = runtime::Matrix<double>(d.n, d.n);
  for (int32_t i = 0; i < d.n; ++i)
    for (int32_t j = 0; j < d.n; ++j) d.a(i, j) = r[static_cast<size_t>(i)][static_cast<size_t>(j)];
  return d;
}

void expect_matrix_near(runtime::MatrixRef<const double> a, const Rows& ref, double scale, double tol,
                        const std::string& what) {
  ASSERT_EQ(a.rows, static_cast<int64_t>(ref.size())) << what;
  for (int64_t i = 0; i < a.rows; ++i)
    for (int64_t j = 0; j < a.cols; ++j)
      EXPECT_NEAR(a(i, j), scale * ref[static_cast<size_t>(i)][static_cast<size_t>(j)], tol)
          << what << " (" << i << "," << j << ")";
}

// The four genotyped animals with codes 11..14 and original identifiers
// "ID11".."ID14" in a pedigree of 14 animals.
void four_genotyped_animals() {
  GenotypeStore& s = genomic_genotype_store();
  s.n_genotyped = 4;
  s.n_non_genotyped = 10;
  s.GenId = {11, 12, 13, 14};
  s.GenFlag = {0, 0, 0, 0};
  GenomicPedigree& gp = genomic_pedigree();
  gp.origid.assign(15, "");
  for (int k = 11; k <= 14; ++k) gp.origid[static_cast<size_t>(k)] = "ID" + std::to_string(k);
}

// Core animals 2 and 3, non-core 1 and 4: perm (genotype index -> core-first
// position) 3 1 2 4, iperm 2 3 1 4.
void apy_partition(int32_t method) {
  apy_structure& a = genomic_apy_state();
  a.method = method;
  a.nGen = 4;
  a.nCore = 2;
  a.nYoung = 2;
  a.is_proven = std::vector<uint8_t>{0, 1, 1, 0};
  a.perm = std::vector<int32_t>{3, 1, 2, 4};
  a.iperm = std::vector<int32_t>{2, 3, 1, 4};
}

// The blocks of G in core-first order, as the tuning leaves them.
void apy_g_blocks() {
  apy_structure& a = genomic_apy_state();
  const int c[] = {1, 2}, y[] = {0, 3};
  a.Gpp.emplace(2, 2);
  a.Gpy.allocate(2, 2);
  a.Gyy = std::vector<double>(2);
  for (int i = 0; i < 2; ++i) {
    for (int j = 0; j < 2; ++j) {
      (*a.Gpp)(i, j) = kG[static_cast<size_t>(c[i])][static_cast<size_t>(c[j])];
      a.Gpy.ref()(i, j) = kG[static_cast<size_t>(c[i])][static_cast<size_t>(y[j])];
    }
    (*a.Gyy)[static_cast<size_t>(i)] = kG[static_cast<size_t>(y[i])][static_cast<size_t>(y[i])];
  }
}

void expect_apy_inverse_blocks(const apy_structure& a, double gpy_scale, double gyy_scale, double tol,
                               const std::string& what) {
  ASSERT_TRUE(a.Gpp && a.Gyy && a.Gpy.present()) << what;
  for (int i = 0; i < 2; ++i) {
    for (int j = 0; j <= i; ++j)  // the lower triangle is the authoritative one
      EXPECT_NEAR((*a.Gpp)(i, j), kApyGpp[static_cast<size_t>(i)][static_cast<size_t>(j)], tol) << what;
    for (int j = 0; j < 2; ++j)
      EXPECT_NEAR(a.Gpy.ref()(i, j), gpy_scale * kApyGpy[static_cast<size_t>(i)][static_cast<size_t>(j)], tol)
          << what;
    EXPECT_NEAR((*a.Gyy)[static_cast<size_t>(i)], gyy_scale * kApyGyy[static_cast<size_t>(i)], tol) << what;
  }
}

// The five reals of the extra information in a dense binary file's header
// record: after the record's length word, the ten-character tag and the order.
std::vector<double> header_extra_reals(const std::string& bytes) {
  std::vector<double> v(5);
  if (bytes.size() < 4 + 10 + 4 + 40) return {};
  std::memcpy(v.data(), bytes.data() + 18, 40);
  return v;
}

class SetupInverses : public test::InTempFolderResetting<&reset_genomic_states> {
 protected:
  std::string read(const std::string& name) { return test::read_file(name); }
};

TEST_F(SetupInverses, DenseGInverseTauSaveAndGimA22i) {
  four_genotyped_animals();
  GenomicOptions& o = genomic_options_state();
  GenomicMatrices& m = genomic_matrices_state();
  o.tau = 2.0;
  o.tuned_g_a = 0.125;
  o.tuned_g_b = 0.875;
  m.Gi.make = true;
  m.Gi.save = true;
  m.GimA22i.make = true;
  m.GimA22i.save = true;
  o.save_gima22i_ren = true;
  dense_a22i_state().dense_A22i = densem_of(kA22i).a;
  SetupRun run;
  run.G = densem_of(kG);
  const std::string out = test::capture_stdout([&] {
    setup_g_inverse(run);
    setup_gima22i(run);
  });
  const GenomicEntryState& e = genomic_entry_state();
  expect_matrix_near(e.dense_Gi.a.ref(), kGi, 2.0, 1e-12, "Gi");
  expect_matrix_near(e.dense_GimA22i.a.ref(), kGimA22iTau2, 1.0, 1e-8, "GimA22i");
  // The A22-inverse lent for the difference is back in its place.
  expect_matrix_near(dense_a22i_state().dense_A22i.ref(), kA22i, 1.0, 0.0, "A22i");

  // The inversion's own line comes between the first two.
  EXPECT_EQ(out.rfind("\n Creating G-inverse \n", 0), 0u) << out;
  EXPECT_NE(out.find("\n\n Adjusting G-inverse : Tau * G-inverse      2.000\n\n"
                     " --------------------------\n  Final Genomic Inv Matrix \n --------------------------\n"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("\n Saving G-inverse in file: \"Gi\"\n"), std::string::npos) << out;
  // msg 0: no line about the extra values, which the header carries anyway.
  EXPECT_EQ(out.find("saving Gi with extra_r"), std::string::npos);
  EXPECT_NE(out.find(" Saving GimA22i in file: \"GimA22i\"\n"), std::string::npos) << out;
  EXPECT_NE(out.find(" Saving GimA22i with renum ID in file: \"GimA22i_ren.txt\"\n"), std::string::npos) << out;
  EXPECT_NE(out.find("\n ------------------------------\n  Final G Inv - A22 Inv Matrix \n"
                     " ------------------------------\n"),
            std::string::npos)
      << out;

  // The file: a header record with the tag, the order and the tuning
  // coefficients, then the matrix column after column in one record.
  const std::string gi = read("Gi");
  ASSERT_EQ(gi.size(), size_t{4 + 74 + 4 + 4 + 128 + 4});
  EXPECT_EQ(gi.substr(4, 10), "GINVERSE  ");
  EXPECT_EQ(header_extra_reals(gi), (std::vector<double>{0.125, 0.875, 1.0, 1.0, 1.0}));
  std::vector<double> values(16);
  std::memcpy(values.data(), gi.data() + 4 + 74 + 4 + 4, 128);
  for (int j = 0; j < 4; ++j)
    for (int i = 0; i < 4; ++i) EXPECT_EQ(values[static_cast<size_t>(i + 4 * j)], e.dense_Gi.a(i, j));
  // The renumbered triplets: pedigree codes, the upper triangle by columns.
  const std::string ren = read("GimA22i_ren.txt");
  const std::vector<std::string> lines = test::split_lines(ren);
  ASSERT_EQ(lines.size(), 10u) << ren;
  EXPECT_EQ(lines[0], "11 11 .684103904736");
  EXPECT_EQ(lines[1], "11 12 -.152368080754");
  EXPECT_EQ(lines[9], "14 14 .721229404121");
}

TEST_F(SetupInverses, TauOneScalesNothingAndAReadGInverseIsScaledNotSaved) {
  four_genotyped_animals();
  GenomicOptions& o = genomic_options_state();
  GenomicMatrices& m = genomic_matrices_state();
  m.Gi.make = true;
  m.Gi.save = true;
  SetupRun run;
  run.G = densem_of(kG);
  std::string out = test::capture_stdout([&] { setup_g_inverse(run); });
  EXPECT_EQ(out.find("Adjusting"), std::string::npos);
  expect_matrix_near(genomic_entry_state().dense_Gi.a.ref(), kGi, 1.0, 1e-12, "Gi");

  // A second run reads that file with tau 3.
  const std::string saved = read("Gi");
  reset_genomic_entry_state();
  m.Gi.make = false;
  m.Gi.read = true;
  o.tau = 3.0;
  out = test::capture_stdout([&] { setup_g_inverse(run); });
  EXPECT_EQ(out.rfind(" Reading G-inverse from file: \"Gi\"\n", 0), 0u) << out;
  EXPECT_NE(out.find("\n Adjusting G-inverse : Tau * G-inverse      3.000\n"), std::string::npos) << out;
  expect_matrix_near(genomic_entry_state().dense_Gi.a.ref(), kGi, 3.0, 1e-12, "Gi read");
  EXPECT_EQ(read("Gi"), saved);
}

TEST_F(SetupInverses, ApyType1ReplacesGInverseByTheDenseApyInverse) {
  four_genotyped_animals();
  apy_partition(1);
  GenomicOptions& o = genomic_options_state();
  GenomicMatrices& m = genomic_matrices_state();
  o.apy_full = true;
  o.matrix_save_mode = "internal";
  m.Gi.make = true;
  m.Gi.save = true;
  SetupRun run;
  run.G = densem_of(kG);
  const std::string out = test::capture_stdout([&] { setup_g_inverse(run); });
  expect_matrix_near(genomic_entry_state().dense_Gi.a.ref(), kApyGi, 1.0, 1e-12, "APY Gi");
  EXPECT_EQ(out.rfind("\n Creating APY G-inverse \n"
                      " The G-inverse will be completely replaced with an \"APY\" G-inverse.\n",
                      0),
            0u)
      << out;
  EXPECT_NE(out.find(" Saving G-inverse in file: \"Gi\"\n Skip nonzero elements for APY-G-inverse \n"),
            std::string::npos)
      << out;
  // Binary triplets without the zero pair (1, 4): 9 of the 10 upper elements.
  EXPECT_EQ(read("Gi").size(), size_t{9 * (4 + 16 + 4)});
}

TEST_F(SetupInverses, ApyBlocksMadeSavedReadBackAndSpeciallyScaled) {
  for (const bool binary : {true, false}) {
    SCOPED_TRACE(binary ? "binary" : "text");
    reset_genomic_states();
    four_genotyped_animals();
    apy_partition(2);
    apy_g_blocks();
    GenomicOptions& o = genomic_options_state();
    GenomicMatrices& m = genomic_matrices_state();
    o.use_apy = true;
    o.apy_blocks = true;
    o.lbin = binary;
    o.save_diag_apygi_ren = true;
    m.ApyGi.make = true;
    m.ApyGi.save = true;
    genomic_apy_state().TauGyy = 2.0;
    SetupRun run;
    std::string out = test::capture_stdout([&] { setup_g_inverse(run); });
    EXPECT_NE(out.find(" Saving block APY G-inverse in file: \"ApyGi\"\n"), std::string::npos) << out;
    // The special scaling comes after the save.
    expect_apy_inverse_blocks(genomic_apy_state(), 1.0, 2.0, 1e-12, "made");
    const apy_structure made = genomic_apy_state();

    // "DiagApyGi_ren.txt": original identifiers in genotype order, the
    // diagonal of the scaled inverse in G0.10.
    const std::string diag = read("DiagApyGi_ren.txt");
    EXPECT_EQ(diag.substr(0, diag.find('\n')), "ID11 1.891988983");
    EXPECT_NE(out.find("Diagonals of ApyGi printed in file \"DiagApyGi_ren.txt\"\n"), std::string::npos);

    // A second run reads the file: the same blocks, scaled again.
    apy_structure& a = genomic_apy_state();
    a.Gpp.reset();
    a.Gpy.clear();
    a.Gyy.reset();
    apy_g_blocks();
    m.ApyGi.make = false;
    m.ApyGi.read = true;
    out = test::capture_stdout([&] { setup_g_inverse(run); });
    EXPECT_EQ(out.rfind(" Reading block ApyGi from file: \"ApyGi\"\n", 0), 0u) << out;
    expect_apy_inverse_blocks(a, 1.0, 2.0, 1e-12, "read");
    if (binary) {
      for (int i = 0; i < 2; ++i)
        for (int j = 0; j <= i; ++j) EXPECT_EQ((*a.Gpp)(i, j), (*made.Gpp)(i, j));
      EXPECT_EQ(*a.Gyy, *made.Gyy);
      for (int i = 0; i < 2; ++i)
        for (int j = 0; j < 2; ++j) EXPECT_EQ(a.Gpy.ref()(i, j), made.Gpy.ref()(i, j));
    }
  }
}

TEST_F(SetupInverses, ApyGInversePathIsAnnouncedWithoutItsPrefix) {
  four_genotyped_animals();
  apy_partition(2);
  apy_g_blocks();
  GenomicMatrices& m = genomic_matrices_state();
  m.ApyGi.read = true;
  m.ApyGi.name = "path:  blocks_dir";
  SetupRun run;
  const std::string out = test::expect_stop([&] { setup_g_inverse(run); });
  EXPECT_EQ(out, " Reading block ApyGi from path: \"blocks_dir\"\nError in open \"blocks_dir\" file not exist\n");
}

// "DiagGimA22i_ren.txt" takes the first source that applies.
TEST_F(SetupInverses, DiagonalOfGimA22iInItsFourCases) {
  struct Case {
    const char* name;
    bool gima22i, apy, gi, a22id, a22i;
    int32_t precise;
    std::string message;  // the line printed
    std::string file;
  };
  // Diagonals: GimA22i 1.5 and 2.25; Gi 3 and 2.5; A22iD 1.25 and 0.5;
  // A22i 2 and 1.75; APY: animal 1 core (Gpp 4), animal 2 non-core (Gyy 5).
  const Case cases[] = {
      {"GimA22i", true, true, true, true, true, 0, "Diagonals of GimA22i printed in file \"DiagGimA22i_ren.txt\"\n",
       "7 1.500000000000\n12 2.250000000000\n"},
      {"APY with A22iD", false, true, true, true, true, 0, "", "7 2.750000000\n12 4.500000000\n"},
      {"APY precise", false, true, true, true, true, 1, "",
       "7 2.750000000 4.000000000 1.250000000\n12 4.500000000 5.000000000 0.5000000000\n"},
      {"APY without A22iD", false, true, true, false, true, 0,
       " ... saveDiagGimA22iRen (with ApyGi): no A22 is allocated - skip.\n", ""},
      {"Gi and A22iD", false, false, true, true, true, 0, "", "7 1.750000000\n12 2.000000000\n"},
      {"Gi and A22i", false, false, true, false, true, 0, "", "7 1.000000000\n12 0.7500000000\n"},
      {"Gi alone", false, false, true, false, false, 0,
       " ... saveDiagGimA22iRen (with dense Gi): no A22 is allocated - skip.\n", ""},
      {"nothing", false, false, false, false, false, 0, " ... saveDiagGimA22iRen: no Gi and A22i - skip.\n", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    reset_genomic_states();
    GenotypeStore& s = genomic_genotype_store();
    s.n_genotyped = 2;
    s.GenId = {7, 12};
    GenomicOptions& o = genomic_options_state();
    o.save_diag_gima22i_ren = true;
    o.precise_output = c.precise;
    o.apy_blocks = c.apy;
    GenomicEntryState& e = genomic_entry_state();
    if (c.gima22i) e.dense_GimA22i = densem_of({{1.5, 0.0}, {0.0, 2.25}});
    if (c.gi) e.dense_Gi = densem_of({{3.0, 0.0}, {0.0, 2.5}});
    if (c.a22id) genomic_a22i_components().A22iD = {1.25, 0.5};
    if (c.a22i) dense_a22i_state().dense_A22i = densem_of({{2.0, 0.0}, {0.0, 1.75}}).a;
    apy_structure& a = genomic_apy_state();
    a.nCore = 1;
    a.nYoung = 1;
    a.perm = std::vector<int32_t>{1, 2};
    a.Gpp.emplace(1, 1, 4.0);
    a.Gyy = std::vector<double>{5.0};
    SetupRun run;
    const std::string out = test::capture_stdout([&] { setup_inverse_diagonal_files(run); });
    EXPECT_EQ(out, c.message);
    EXPECT_EQ(read("DiagGimA22i_ren.txt"), c.file);
  }
}

TEST_F(SetupInverses, DiagonalOfA22Inverse) {
  GenotypeStore& s = genomic_genotype_store();
  s.n_genotyped = 2;
  s.GenId = {7, 12};
  GenomicPedigree& gp = genomic_pedigree();
  gp.origid.assign(13, "");
  gp.origid[7] = "COW7     ";
  gp.origid[12] = "  BULL12";
  genomic_options_state().save_diag_a22i_ren = true;
  SetupRun run;
  const std::string message = "Diagonals of A22i printed in file \"DiagA22i_ren.txt\"\n";
  // Neither the dense inverse nor the components' diagonal.
  EXPECT_EQ(test::capture_stdout([&] { setup_inverse_diagonal_files(run); }),
            message + "... No A22-inverse in this situation.\n");
  genomic_a22i_components().A22iD = {1.25, 0.5};
  EXPECT_EQ(test::capture_stdout([&] { setup_inverse_diagonal_files(run); }), message);
  EXPECT_EQ(read("DiagA22i_ren.txt"), "COW7 1.250000000\nBULL12 0.5000000000\n");
  // The dense inverse comes first.
  dense_a22i_state().dense_A22i = densem_of({{2.0, 0.0}, {0.0, 1.75}}).a;
  test::capture_stdout([&] { setup_inverse_diagonal_files(run); });
  EXPECT_EQ(read("DiagA22i_ren.txt"), "COW7 2.000000000\nBULL12 1.750000000\n");
}

TEST_F(SetupInverses, FinalZWithAndWithoutGenotypes) {
  genomic_options_state().save_final_z = true;
  GenotypeStore& s = genomic_genotype_store();
  s.n_genotyped = 2;
  s.n_snp = 3;
  SetupRun run;
  const std::string head = "\n ----------------\n  Final Z Matrix \n ----------------\n\n";
  // G read from a file: no Z.
  EXPECT_EQ(test::capture_stdout([&] { setup_final_z(run); }),
            head +
                " maximum value: ********\n minimum value: ********\n\n"
                " The final Z-matrix printed in file \"finalZ.txt\"\n"
                " ... but Z-matrix is not allocated - skip.\n");
  // Z one row per animal, column-major.
  s.genotypes.assign({0.5, -1.25, 1.0, 0.0, -0.3125, 10.0625});
  EXPECT_EQ(test::capture_stdout([&] { setup_final_z(run); }),
            head +
                " maximum value:  10.0625\n minimum value:  -1.2500\n\n"
                " The final Z-matrix printed in file \"finalZ.txt\"\n");
  EXPECT_EQ(read("finalZ.txt"), "  0.50  1.00 -0.31\n -1.25  0.00 10.06\n");
  // The same Z with the markers in rows.
  s.genotypes = {};
  s.genotypes_t.assign({0.5, 1.0, -0.3125, -1.25, 0.0, 10.0625});
  std::filesystem::remove("finalZ.txt");
  test::capture_stdout([&] { setup_final_z(run); });
  EXPECT_EQ(read("finalZ.txt"), "  0.50  1.00 -0.31\n -1.25  0.00 10.06\n");
}

// T read from its file and saved again; T made for the blend with the
// identity: (1/gamma) I - T'T is the inverse of alpha Z'Z + gamma I.
TEST_F(SetupInverses, TMatrixReadSavedAndMade) {
  GenotypeStore& s = genomic_genotype_store();
  s.n_genotyped = 3;
  s.n_snp = 2;
  GenomicMatrices& m = genomic_matrices_state();
  m.T.make = true;
  m.T.read = true;
  m.T.save = true;
  m.T.name = "Tfile";
  runtime::Matrix<double> t0(2, 3);
  for (int j = 0; j < 3; ++j)
    for (int i = 0; i < 2; ++i) t0(i, j) = 0.25 * (i + 1) - 0.125 * j;
  GrmWriteOptions w;
  w.mode = "full";
  w.binary = true;
  w.tag = m.T.tag;
  test::capture_stdout([&] { print_relmat_r8(t0.ref(), "Tfile", w); });
  const std::string file = read("Tfile");
  SetupRun run;
  test::capture_stdout([&] { setup_t_matrix(run); });
  EXPECT_EQ(genomic_entry_state().T_matrix, t0);
  EXPECT_EQ(read("Tfile"), file);

  m.T.read = false;
  m.T.save = false;
  GenomicOptions& o = genomic_options_state();
  o.alpha = 0.5;
  o.beta = 0.0;
  o.gamma = 0.25;
  const double z[2][3] = {{1.0, -0.5, 0.25}, {0.0, 1.5, -1.0}};  // markers in rows
  s.genotypes_t.assign({z[0][0], z[1][0], z[0][1], z[1][1], z[0][2], z[1][2]});
  test::capture_stdout([&] { setup_t_matrix(run); });
  const runtime::Matrix<double>& t = genomic_entry_state().T_matrix;
  ASSERT_EQ(t.rows(), 2);
  ASSERT_EQ(t.cols(), 3);
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) {
      double product = 0.0;  // row i of (1/gamma) I - T'T times column j of alpha Z'Z + gamma I
      for (int k = 0; k < 3; ++k) {
        double hinv = (i == k ? 1.0 / o.gamma : 0.0), g = (k == j ? o.gamma : 0.0);
        for (int r = 0; r < 2; ++r) {
          hinv -= t(r, i) * t(r, k);
          g += o.alpha * z[r][k] * z[r][j];
        }
        product += hinv * g;
      }
      EXPECT_NEAR(product, i == j ? 1.0 : 0.0, 1e-12) << i << " " << j;
    }
}

TEST_F(SetupInverses, MMatrixAndDiagonalOfGForTheSecondDiagonalMethod) {
  four_genotyped_animals();
  genomic_options_state().method_diag_h = 2;
  genomic_matrices_state().M_mat.make = true;
  GenomicEntryState& e = genomic_entry_state();
  const sparse::densem g = densem_of(kG);
  const sparse::densem a = densem_of(kA22);
  e.dense_GmA22 = g;
  for (int j = 0; j < 4; ++j)
    for (int i = 0; i < 4; ++i) e.dense_GmA22.a(i, j) -= a.a(i, j);
  dense_a22i_state().dense_A22i = densem_of(kA22i).a;
  SetupRun run;
  run.G = g;
  test::capture_stdout([&] { setup_m_and_h_diagonal(run); });
  expect_matrix_near(e.dense_M.a.ref(), kM, 1.0, 1e-12, "M");
  EXPECT_EQ(e.diag_G, (std::vector<double>{1.10, 0.95, 1.05, 1.20}));
}

// Only A22 of order 1000 kept: one dense line, no APY, all sums 0.
TEST_F(SetupInverses, MemoryReportAfterARunThatKeptOnlyA22) {
  sparse::densem& a22 = genomic_a22_state().A22;
  a22.n = 1000;
  a22.a = runtime::Matrix<double>(1000, 1000);
  const std::string nothing = "not allocated\n";
  const std::string expected =
      std::string("   dense A:       ") + nothing +
      "   dense A22:          0.007 GB      1000000 elements\n"
      "   dense GmA22:   " +
      nothing + "   dense Xeye:    " + nothing + "   dense Gpcg:    " + nothing + "   dense Gi:      " + nothing +
      "   dense A22i:    " + nothing + "   dense GimA22i: " + nothing + "   sparse Ai11f:  " + nothing +
      "   sparse Ai21:   " + nothing + "   sparse Ai22:   " + nothing + "   Apy:           " + nothing +
      "   misc int:           0.000 GB \n"
      "   misc real:          0.000 GB \n"
      "   misc char:          0.000 GB \n"
      "   misc type:          0.000 GB \n"
      "\n * Total usage         0.007 GB\n";
  EXPECT_EQ(test::capture_stdout([] { print_memory_usage(); }), expected);

  // APY method 2 before any block: the six APY lines at 0.
  genomic_apy_state().method = 2;
  const std::string apy = test::capture_stdout([] { print_memory_usage(); });
  EXPECT_NE(apy.find("   sparse Ai22:   not allocated\n"
                     "   Apy Gpp:            0.000 GB \n   Apy Gpy:            0.000 GB \n"
                     "   Apy Gyy:            0.000 GB \n   Apy Mp:             0.000 GB \n"
                     "   Apy misc real:      0.000 GB \n   Apy misc int:       0.000 GB \n   misc int:"),
            std::string::npos)
      << apy;
}

TEST_F(SetupInverses, MemoryCountsPastTwoToThe31) {
  // Order 46341: 2147488281 elements, 16 GB of reals.
  const int64_t n = int64_t{46341} * 46341;
  EXPECT_EQ(memory_count_line("   dense Gi:      ", gib_of(n, 8), n),
            "   dense Gi:          16.000 GB   2147488281 elements");
  EXPECT_EQ(gib_of(-5, 8), 0.0);
  // A sparse block: 8 bytes per value, 4 per row pointer and column index.
  sparse::ija b;
  b.n = 2;
  b.ia = {1, 2, 3};
  b.ja = {1, 2};
  b.a = {1.0, 2.0};
  double total = 0.25;
  const std::string line = test::capture_stdout([&] { report_ija_memory(b, total, "   sparse Ai22:   "); });
  EXPECT_EQ(line, "   sparse Ai22:        0.000 GB            2 elements\n");
  EXPECT_EQ(total, 0.25 + (16.0 + 12.0 + 8.0) / kBytesPerGib);
}

TEST_F(SetupInverses, CleanUpKeepsGForHMethodsFourToSixAndReportsMemory) {
  for (const int32_t h : {3, 5}) {
    reset_genomic_states();
    GenomicOptions& o = genomic_options_state();
    o.whichH = h;
    o.msg = 1;
    GenotypeStore& s = genomic_genotype_store();
    s.genotypes.assign(6, 1.0);
    SetupRun run;
    run.G = densem_of(kG);
    run.work_gen.assign(4, 0.0);
    const std::string out = test::capture_stdout([&] { setup_clean_up(run); });
    EXPECT_EQ(out.rfind("\n ------------------------------\n  Current Memory Usage \n"
                        " ------------------------------\n   dense A:       not allocated\n",
                        0),
              0u)
        << out;
    EXPECT_TRUE(s.genotypes.empty());
    EXPECT_TRUE(run.work_gen.empty());
    EXPECT_EQ(run.G.a.rows(), 0);
    const sparse::densem& kept = genomic_entry_state().dense_G_kept;
    if (h == 5) {
      expect_matrix_near(kept.a.ref(), kG, 1.0, 0.0, "kept G");
      EXPECT_NE(out.find("   dense Gpcg:         0.000 GB           16 elements\n"), std::string::npos);
    } else {
      EXPECT_EQ(kept.a.rows(), 0);
    }
  }
}

// The ten-animal example of the set-up runs: 9, 3 and 7 genotyped, in this
// order; numpy's inverse of their tabular relationships.
const char* const kTenPedigree = "1 0 0\n2 0 0\n3 1 2\n4 0 0\n5 3 4\n6 1 2\n7 3 4\n8 0 0\n9 5 6\n10 7 8\n";
const Rows kTenA22i = {{1.170731707317073, -0.4878048780487803, -0.19512195121951215},
                       {-0.48780487804878037, 1.5365853658536583, -0.5853658536585367},
                       {-0.19512195121951217, -0.5853658536585367, 1.3658536585365855}};

constexpr int kPedigreeUnitForTests = 20;

// A whole set-up in this process with H method 7 and the parameter lines
// `options`; returns what it printed.
std::string components_run(
    const std::string& options, const std::function<void()>& after_reading = [] {}) {
  reset_genomic_states();
  test::write_file("ped.txt", kTenPedigree);
  test::write_file("xref.txt", "9 A9 1\n3 A3 0\n7 A7 1\n");
  test::write_file("snp.txt", "A9   0121012\nA3   1101212\nA7   2100120\n");
  test::write_file("par",
                   "OPTION SNP_file snp.txt xref.txt\nOPTION H_method 7\nOPTION noA22directinv 1\n"
                   "OPTION no_quality_control\n" +
                       options);
  return test::capture_stdout([&after_reading] {
    runtime::close_unit(model::kParameterFileUnit);
    ASSERT_EQ(runtime::open_unit(model::kParameterFileUnit, runtime::OpenOptions::old_for_reading("par")), 0);
    read_genomic_options("tramwixel");
    after_reading();
    runtime::close_unit(model::kParameterFileUnit);
    runtime::close_unit(kPedigreeUnitForTests);
    ASSERT_EQ(runtime::open_unit(kPedigreeUnitForTests, runtime::OpenOptions::old_for_reading("ped.txt")), 0);
    SETUP_GENOMIC(1, kPedigreeUnitForTests);
    runtime::close_unit(kPedigreeUnitForTests);
  });
}

// The dense A22-inverse the library's components give.
runtime::Matrix<double> components_inverse() {
  const GenomicA22iComponents& c = genomic_a22i_components();
  const int64_t n = c.Ai22.n;
  runtime::Matrix<double> eye(n, n), y(n, n);
  for (int64_t i = 0; i < n; ++i) eye(i, i) = 1.0;
  A22I_TIMES_MATRIX(1.0, c.Ai11f, c.Ai21, c.Ai22, c.iperm, eye.ref(), 0.0, y.ref());
  return y;
}

TEST_F(SetupInverses, ComponentsBuiltScaledByOmegaSavedAndReadBack) {
  std::string out = components_run("OPTION SaveA22InverseComponents\n");
  EXPECT_NE(out.find("\n Creating Submatrices Ai22, Ai21, and the factor of Ai11 \n"), std::string::npos) << out;
  EXPECT_NE(out.find("\n Saving components of A22-inverse in file: \"A22icomponents\"\n"), std::string::npos);
  expect_matrix_near(components_inverse().ref(), kTenA22i, 1.0, 1e-12, "A22i");
  const GenomicA22iComponents unscaled = genomic_a22i_components();
  ASSERT_EQ(unscaled.A22iD.size(), 3u);
  for (size_t i = 0; i < 3; ++i) EXPECT_NEAR(unscaled.A22iD[i], kTenA22i[i][i], 1e-12);
  const std::string file = test::read_file("A22icomponents");
  ASSERT_EQ(file.substr(4, 6), "A22ISP");

  // Omega 0.81: A22iD and Ai22 times omega, Ai21 times its root, the factor
  // of Ai11 unchanged.
  out = components_run("OPTION TauOmega 1.0 0.81\n");
  const double omega = genomic_options_state().omega;
  EXPECT_NEAR(omega, 0.81, 1e-7);
  EXPECT_NE(out.find("\n\n Adjusting A22-inverse : Omega * A22-inverse      0.810\n"), std::string::npos) << out;
  const GenomicA22iComponents& c = genomic_a22i_components();
  ASSERT_EQ(c.Ai22.a.size(), unscaled.Ai22.a.size());
  ASSERT_EQ(c.Ai21.a.size(), unscaled.Ai21.a.size());
  for (size_t k = 0; k < c.Ai22.a.size(); ++k) EXPECT_EQ(c.Ai22.a[k], unscaled.Ai22.a[k] * omega);
  for (size_t k = 0; k < c.Ai21.a.size(); ++k) EXPECT_EQ(c.Ai21.a[k], unscaled.Ai21.a[k] * std::sqrt(omega));
  EXPECT_EQ(c.Ai11f.a, unscaled.Ai11f.a);
  for (size_t i = 0; i < 3; ++i) EXPECT_EQ(c.A22iD[i], unscaled.A22iD[i] * omega);
  expect_matrix_near(components_inverse().ref(), kTenA22i, omega, 1e-12, "omega A22i");
  EXPECT_FALSE(test::read_file("A22icomponents").empty());

  // Read with the save switch on as well (the option reader refuses the two
  // options together, a calling program may set both): the same components,
  // the file not written again.
  out = components_run("OPTION ReadA22InverseComponents\n",
                       [] { genomic_options_state().save_a22i_components = true; });
  EXPECT_NE(out.find("\n Reading components of A22-inverse from file: \"A22icomponents\"\n"), std::string::npos)
      << out;
  EXPECT_EQ(out.find("Saving components"), std::string::npos) << out;
  EXPECT_EQ(c.Ai22.a, unscaled.Ai22.a);
  EXPECT_EQ(c.Ai21.a, unscaled.Ai21.a);
  EXPECT_EQ(c.Ai11f.a, unscaled.Ai11f.a);
  EXPECT_EQ(c.A22iD, unscaled.A22iD);
  EXPECT_EQ(test::read_file("A22icomponents"), file);
}

// A components file without the diagonal: the set-up computes it by the
// method of OPTION whichA22iDiag instead of keeping zeros.
TEST_F(SetupInverses, ComponentsReadWithoutDiagonalGetItComputed) {
  components_run("");
  GenomicA22iComponents& c = genomic_a22i_components();
  c.A22iD.clear();
  test::capture_stdout([&] { save_a22i_components(c.Ai11f, c.Ai21, c.Ai22, "nodiag", true, 1.0); });
  const std::string out = components_run("OPTION ReadA22InverseComponents nodiag\n");
  const size_t reading = out.find(" Reading components of A22-inverse from file: \"nodiag\"\n");
  ASSERT_NE(reading, std::string::npos) << out;
  EXPECT_NE(out.find(" The components file holds no diagonal of the A22-inverse: computing it by OPTION "
                     "whichA22iDiag\n    Exact computation using repeated solutions (single-rhs)\n",
                     reading),
            std::string::npos)
      << out;
  ASSERT_EQ(c.A22iD.size(), 3u);
  for (size_t i = 0; i < 3; ++i) EXPECT_NEAR(c.A22iD[i], kTenA22i[i][i], 1e-12) << i;
}

}  // namespace setup_inverses_tests
}  // namespace orvex::genomic
