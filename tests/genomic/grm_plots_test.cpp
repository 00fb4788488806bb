// Principal components and histograms: the PCA of a G of order 10 against
// numpy (eigenvalues, their shares of the trace, PC1 and PC2 up to sign), the
// plain and grouped data files and scripts byte for byte, labels that try to
// close their title, a short or unsafe extra-information file, the histogram
// of (1, 2, 3, 4) worked by hand, and the argument vector that gnuplot gets
// (a recording double named in the state).
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "../common/in_temp_folder.h"
#include "../common/stop_capture.h"
#include "../common/test_files.h"
#include "genomic/genomic_options.h"
#include "genomic/genotype_store.h"
#include "genomic/grm_plots.h"

namespace orvex::genomic {
namespace {

// The plot code reads its options, animals and plotter program from shared state, so all three are
// reset together for the fixture below.
void reset_plot_states() {
  reset_genomic_options_state();
  reset_genomic_genotype_store();
  reset_grm_plot_state();
}

using GrmPlots = test::InTempFolderResetting<reset_plot_states>;

// The matrix is symmetric and its diagonal sums to 12.228165, the trace by which the explained
// shares are divided.
sparse::densem g_of_order_ten() {
  sparse::densem g;
  g.n = 10;
  g.a = runtime::Matrix<double>::from_rows({
      {1.4082, -0.053476, -0.431373, -0.445633, -0.417112, 0.374332, -0.010695, -0.032086, -0.067736, -0.324421},
      {-0.053476, 0.83779, 0.032086, -0.124777, -0.096257, -0.017825, -0.188948, -0.210339, 0.324421, -0.502674},
      {-0.431373, 0.032086, 1.650624, 0.566845, -0.188948, -0.253119, -0.709447, 0.124777, -0.695187, -0.096257},
      {-0.445633, -0.124777, 0.566845, 0.980392, -0.060606, -0.124777, -0.367201, -0.032086, -0.352941, -0.039216},
      {-0.417112, -0.096257, -0.188948, -0.060606, 0.966132, -0.238859, 0.160428, -0.360071, 0.103387, 0.131907},
      {0.374332, -0.017825, -0.253119, -0.124777, -0.238859, 1.4082, -0.402852, -0.210339, -0.174688, -0.360071},
      {-0.010695, -0.188948, -0.709447, -0.367201, 0.160428, -0.402852, 1.208556, -0.238859, 0.367201, 0.181818},
      {-0.032086, -0.210339, 0.124777, -0.032086, -0.360071, -0.210339, -0.238859, 1.165775, -0.367201, 0.160428},
      {-0.067736, 0.324421, -0.695187, -0.352941, 0.103387, -0.174688, 0.367201, -0.367201, 1.308378, -0.445633},
      {-0.324421, -0.502674, -0.096257, -0.039216, 0.131907, -0.360071, 0.181818, 0.160428, -0.445633, 1.294118},
  });
  return g;
}

// The eigenvalues of a diagonal matrix are its diagonal elements and its eigenvectors are unit
// vectors, so the expected output can be read off the list d.
sparse::densem diagonal_g(std::vector<double> d) {
  sparse::densem g;
  g.n = static_cast<int32_t>(d.size());
  g.a = runtime::Matrix<double>(g.n, g.n);
  for (int32_t i = 0; i < g.n; ++i) g.a(i, i) = d[static_cast<size_t>(i)];
  return g;
}

// Gives the text from marker up to, but not including, until. A marker that is not found gives an
// empty string; an until that is not found makes the length huge, and substr then runs to the end
// of the text.
std::string lines_from(const std::string& out, const std::string& marker, const std::string& until) {
  const size_t at = out.find(marker);
  if (at == std::string::npos) return {};
  return out.substr(at, out.find(until, at) - at);
}

TEST_F(GrmPlots, OrderTenAgainstNumpy) {
  const sparse::densem g = g_of_order_ten();
  const std::string out = test::capture_stdout([&] { pca_g(g, false); });
  // numpy eigvalsh: 3.15103465, 2.43439944, 1.94900573, 1.34844643,
  // 0.9507962, 0.75108527 ... of the trace 12.228165.
  EXPECT_EQ(out.substr(0, 19), "\n Calculating PCA \n");
  // The cut falls before the elapsed time, which differs from run to run. That line starts with
  // three blanks and the end marker takes only two, so the expected text ends in one blank. Order
  // 10 still gives only six components. As an example of a share, 3.15103 / 12.228165 is 25.77 %.
  EXPECT_EQ(lines_from(out, " First 6 PC", "  PCA elapsed"),
            " First 6 PC\n"
            "          Eigenvalue  % Explained\n"
            "   PC:     1  3.151      25.77    \n"
            "   PC:     2  2.434      19.91    \n"
            "   PC:     3  1.949      15.94    \n"
            "   PC:     4  1.348      11.03    \n"
            "   PC:     5 0.9508      7.775    \n"
            "   PC:     6 0.7511      6.142    \n ");
  const std::vector<double> pc1 = {-0.24685221, -0.0791639,  0.62376881, 0.356634, -0.08076564,
                                   -0.07534761, -0.37664302, 0.20732116, -0.45203, 0.12307815};
  const std::vector<double> pc2 = {0.45961778, 0.17811564,  0.07368714,  -0.03979268, -0.32398399,
                                   0.5431796,  -0.36935817, -0.00139236, -0.06212438, -0.45794817};
  std::istringstream data(test::read_file("pc1vspc2"));
  std::vector<double> x(10), y(10);
  for (int i = 0; i < 10; ++i) ASSERT_TRUE(data >> x[static_cast<size_t>(i)] >> y[static_cast<size_t>(i)]);
  std::string rest;
  // Nothing may follow the tenth pair, so the file holds one pair for each animal.
  EXPECT_FALSE(data >> rest);
  // An eigenvector is only defined up to its sign. Elements 2 of PC1 and 0 of PC2 are positive in
  // the reference and far from zero, so their signs in the file tell whether to flip the whole
  // vector.
  const double sx = x[2] > 0 ? 1.0 : -1.0, sy = y[0] > 0 ? 1.0 : -1.0;
  for (size_t i = 0; i < 10; ++i) {
    EXPECT_NEAR(sx * x[i], pc1[i], 1e-7);
    EXPECT_NEAR(sy * y[i], pc2[i], 1e-7);
  }
  // The pause of 600 is what the script gets when graphics_time keeps its default; the histogram
  // test sets its own value.
  EXPECT_EQ(test::read_file("f2"),
            "set title '  PC1 vs PC2'\n"
            " set nokey\n"
            "         plot 'pc1vspc2' using 1:2 w points pt 6 ps .5 t '\n"
            "pause 600\n"
            " exit\n");
}

TEST_F(GrmPlots, FewerAnimalsThanComponents) {
  // The larger eigenvalue stands second on the diagonal, so the components must be sorted: 3 of
  // the trace 4 is 75 %, and 1 of 4 is 25 %. Order 2 gives two lines and not six.
  const std::string out = test::capture_stdout([&] { pca_g(diagonal_g({1.0, 3.0}), false); });
  EXPECT_EQ(lines_from(out, "   PC:", "  PCA elapsed"),
            "   PC:     1  3.000      75.00    \n"
            "   PC:     2  1.000      25.00    \n ");
}

// Line k of the file belongs to animal k, and the label is the second blank-separated field. A
// second call in the same test replaces the file.
void write_extra(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& l : lines) text += l + "\n";
  test::write_file("extra", text);
  GenomicOptions& o = genomic_options_state();
  o.extra_info_pca = true;
  o.extra_info_pca_file = "extra";
  o.extra_info_pca_column = 2;
}

void set_animals(std::vector<int32_t> flags) {
  GenotypeStore& s = genomic_genotype_store();
  // The count must be taken before the vector is moved away in the next statement.
  s.n_genotyped = static_cast<int32_t>(flags.size());
  s.GenFlag = std::move(flags);
}

TEST_F(GrmPlots, TwoLabelsAndRemovedAnimals) {
  // The blanks at the end of the second line are there to be dropped: the rows expected below end
  // right after "y".
  write_extra({"101 A x", "102 B y  ", "103 A z", "104 B w"});
  // Flag 4 marks the third animal as removed. It is missing from pc1vspc2t but stays in
  // pc1vspc2t_all, which plotpca_all asks for.
  set_animals({0, 0, 4, 0});
  genomic_options_state().plotpca_all = true;
  test::capture_stdout([&] { pca_g(diagonal_g({4.0, 3.0, 2.0, 1.0}), false); });
  // PC1 is animal 1's unit vector, PC2 animal 2's (signs as LAPACK gives them).
  const std::string kept = test::read_file("pc1vspc2t");
  const std::string all = test::read_file("pc1vspc2t_all");
  // Either label may be group 1. The row of animal 101 shows which one it is, and the other rows,
  // the plot entries and their titles must then agree with it.
  const bool a_first = kept.find("1 0 101 A x") != std::string::npos;
  const std::string a = a_first ? "1" : "2", b = a_first ? "2" : "1";
  // A row holds the two components, the group number, the animal's flag and its line from the
  // extra file.
  const auto row = [](std::string_view pcs, const std::string& group, int flag, std::string_view line) {
    return std::string(pcs) + group + " " + std::to_string(flag) + " " + std::string(line) + "\n";
  };
  // PC1 is (+-1, 0, 0, 0) and PC2 (0, +-1, 0, 0).
  const std::string p1 = kept.substr(0, 24), p2 = kept.substr(36, 24);
  EXPECT_EQ(std::abs(std::stod(p1.substr(0, 11))), 1.0);
  EXPECT_EQ(std::abs(std::stod(p2.substr(12, 11))), 1.0);
  // Animals 3 and 4 have no part in the two largest components, so both their columns are zero.
  const std::string zeros = "  0.000       0.000     ";
  EXPECT_EQ(kept, row(p1, a, 0, "101 A x") + row(p2, b, 0, "102 B y") + row(zeros, b, 0, "104 B w"));
  EXPECT_EQ(all, row(p1, a, 0, "101 A x") + row(p2, b, 0, "102 B y") + row(zeros, a, 4, "103 A z") +
                     row(zeros, b, 0, "104 B w"));
  // There is one plot entry for each label, in group order. Column 3 is the group, and 1/0 is
  // undefined in gnuplot, so points of the other group are skipped.
  const auto script = [&](std::string_view title, std::string_view data) {
    const std::string entry = " '" + std::string(data) + "' u 1:(($3==";
    const std::string first = a_first ? "A" : "B", second = a_first ? "B" : "A";
    return "set title '  PC1 vs PC2" + std::string(title) + "'\n" + std::string(19, ' ') + "plot " + entry +
           "1 ) ? $2 : 1/0) w points pt 6 ps 1 t '" + first + "' , " + entry +
           "2 ) ? $2 : 1/0) w points pt 6 ps 1 t '" + second + "' \npause 600\n exit\n";
  };
  EXPECT_EQ(test::read_file("f3"), script("", "pc1vspc2t"));
  EXPECT_EQ(test::read_file("f4"), script(" (included removed individuals)", "pc1vspc2t_all"));
}

TEST_F(GrmPlots, QuotedLabelStaysOneTitle) {
  write_extra({"1 a';system'id';'", "2 a';system'id';'"});
  set_animals({0, 0});
  test::capture_stdout([&] { pca_g(diagonal_g({2.0, 1.0}), false); });
  // Inside single quotes gnuplot reads two quotes as one literal quote. Each of the four quotes in
  // the label must therefore be doubled, or the first would end the title and the rest would be
  // read as commands. Both animals share the label, so there is one entry.
  EXPECT_EQ(test::read_file("f3"), "set title '  PC1 vs PC2'\n" + std::string(19, ' ') +
                                       "plot  'pc1vspc2t' u 1:(($3==1 ) ? $2 : 1/0) w points pt 6 ps 1 t "
                                       "'a'';system''id'';''' \npause 600\n exit\n");
}

TEST_F(GrmPlots, BadExtraInformationStops) {
  write_extra({"1 A", "2 B"});
  // Three animals against two lines in the file. The flags stay set for the second half, where the
  // number of lines matches and only the label is bad.
  set_animals({0, 0, 0});
  EXPECT_NE(test::expect_stop([&] {
              pca_g(diagonal_g({3.0, 2.0, 1.0}), false);
            })
                .find("Error number of rows from extra information file for PCA does not match number of "
                      "Genotyped Animals\n"),
            std::string::npos);
  // The second label holds an escape character, and the message must name its line, 2.
  write_extra({"1 A", "2 B\x1b]0;x", "3 C"});
  const std::string out = test::expect_stop([&] { pca_g(diagonal_g({3.0, 2.0, 1.0}), false); });
  EXPECT_NE(out.find("a label holds a control character in line           2\n"), std::string::npos) << out;
}

TEST_F(GrmPlots, HistogramOfFourValuesWithTheRecordedPlot) {
  const std::string record = (std::filesystem::current_path() / "argv").string();
  // The double writes its own name and its arguments, one per line, to a side file and then
  // renames it. The wait loop below looks only for the final name, so it never finds a
  // half-written record.
  test::write_file("plotter", "#!/bin/sh\nfor a in \"$0\" \"$@\"; do echo \"$a\"; done > " + record + ".part\nmv " +
                                  record + ".part " + record + "\n");
  std::filesystem::permissions("plotter", std::filesystem::perms::owner_all);
  grm_plot_state().program = (std::filesystem::current_path() / "plotter").string();
  genomic_options_state().graphics_time = 5;
  const std::vector<double> x = {1.0, 2.0, 3.0, 4.0};
  const std::string out = test::capture_stdout([&] { histogram(x, "Diagonal of G", true, 4); });
  // The class width is (4 - 1) / 4 = 0.75, and the table lists one more class start than the four
  // classes asked for. The value 2 falls in class 2, as (2 - 1) / 0.75 = 1.33. The maximum 4 lies
  // exactly on the fifth start but is counted in class 4, so the last row stays 0.
  const std::string table =
      "  #Class       Class   Count\n"
      "       1   1.000           1\n"
      "       2   1.750           1\n"
      "       3   2.500           1\n"
      "       4   3.250           1\n"
      "       5   4.000           0\n";
  EXPECT_EQ(out,
            "\n Frequency - Diagonal of G\n"
            "    N:           4\n"
            "    Mean:        2.500\n"
            "    Min:         1.000\n"
            "    Max:         4.000\n"
            "    Range:       0.750\n"
            "    Class:      4\n\n" +
                table + "\n");
  // The data file is the printed table without its heading line.
  EXPECT_EQ(test::read_file("histout"), table.substr(table.find('\n') + 1));
  EXPECT_EQ(test::read_file("f1"),
            "set title 'Diagonal of G - Histogram '\n"
            " set nokey\n"
            "          plot 'histout' using 2:3 w boxes\n"
            "pause 5\n"
            " exit\n");
  // The plotter may still be running when histogram returns, so the test waits for the record, at
  // most 500 times 10 ms.
  for (int i = 0; i < 500 && !std::filesystem::exists(record); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  // The program gets the script name as its only argument.
  EXPECT_EQ(test::read_file(record), grm_plot_state().program + "\nf1\n");
  // The count is kept for the next call, and a value below a given lower
  // bound counts once, in class 1.
  const std::string kept = test::capture_stdout([&] { histogram(x, "t", false, std::nullopt, 2, 6, 1); });
  EXPECT_NE(kept.find("    Class:      4\n"), std::string::npos);
  // With bounds 2 and 6 the four kept classes are 1 wide. The value 1 joins the 2 in class 1, and
  // 3 and 4 take one class each, so the counts still add up to the four values.
  EXPECT_NE(kept.find("       1   2.000           2\n       2   3.000           1\n       3   4.000           1\n"
                      "       4   5.000           0\n       5   6.000           0\n"),
            std::string::npos)
      << kept;
  EXPECT_EQ(kept.substr(0, 20), " max given          ");
}

}  // namespace
}  // namespace orvex::genomic
