// Plot data and scripts are written whole before gnuplot is started on them,
// and gnuplot runs in the background without a shell: a label of the
// extra-information file reaches a script only inside a quoted gnuplot text.
#include "genomic/grm_plots.h"

#include <algorithm>
#include <string>
#include <vector>

#include "dense/eigen_products.h"
#include "genomic/genomic_options.h"
#include "genomic/genotype_store.h"
#include "genomic/grm_checks.h"
#include "hashing/db_hash.h"
#include "model/histogram_classes.h"
#include "model/text_words.h"
#include "runtime/clock.h"
#include "runtime/format.h"
#include "runtime/line_reader.h"
#include "runtime/process.h"
#include "runtime/text.h"
#include "runtime/units.h"
#include "runtime/whole_file.h"

namespace orvex::genomic {

namespace plot_texts {
// Printed lines and pieces of gnuplot commands share this list. Leading blanks, quotes and
// brackets are part of each text, because the code below joins the pieces without adding any.
constexpr std::string_view kCalculatingPca = "Calculating PCA ";
constexpr std::string_view kSumEigenvalues = " Sum Eigenvalues";
constexpr std::string_view kFirstPcs = "First 6 PC";
constexpr std::string_view kPcHead = "         Eigenvalue  % Explained";
constexpr std::string_view kPc = "   PC:";
constexpr std::string_view kPcaElapsed = "  PCA elapsed time:";
constexpr std::string_view kPlainTitle = "set title '  PC1 vs PC2'";
constexpr std::string_view kAllTitle = "set title '  PC1 vs PC2 (included removed individuals)'";
constexpr std::string_view kNoKey = " set nokey";
constexpr std::string_view kPlainPlot = "plot 'pc1vspc2'";
constexpr std::string_view kPlainUsing = " using 1:2 w points pt 6 ps .5 t '";
constexpr std::string_view kExit = " exit";
constexpr std::string_view kRows = "number of rows from extra information file:";
constexpr std::string_view kItems = "   items:";
constexpr std::string_view kRowMismatch =
    "Error number of rows from extra information file for PCA does not match number of Genotyped Animals";
constexpr std::string_view kNotFound = "error not found index";
// An entry of the grouped plot is head, group number, middle, label and a closing quote. The two
// brackets opened here are closed in kEntryMiddle, so the three constants have to change together.
constexpr std::string_view kEntryHead = " 'pc1vspc2t' u 1:(($3==";
constexpr std::string_view kEntryAllHead = " 'pc1vspc2t_all' u 1:(($3==";
// In gnuplot 1/0 is an undefined value and the point is left out. A row whose third column is
// another group therefore draws nothing, which lets one data file serve every label.
constexpr std::string_view kEntryMiddle = " ) ? $2 : 1/0) w points pt 6 ps 1 t '";
constexpr std::string_view kFrequency = " Frequency - ";
constexpr std::string_view kHistogramPlot = "plot 'histout'";
// Columns 2 and 3 are the class bound and the count in the rows histogram() writes to "histout"; a
// new row layout needs new numbers here.
constexpr std::string_view kHistogramUsing = " using 2:3 w boxes";
constexpr std::string_view kBadColumn = "ERROR: extra_info_pca: the label column must lie between 1 and 20; it is";
constexpr std::string_view kControlLabel = "ERROR: extra_info_pca: a label holds a control character in line";
constexpr std::string_view kMissingLabel = "ERROR: extra_info_pca: no word in the label column of line";
constexpr std::string_view kOrderMismatch =
    "ERROR: pca_g: the order of G differs from the number of genotyped animals:";
constexpr std::string_view kUnwritable = "ERROR: cannot write the file ";
}  // namespace plot_texts

namespace {

namespace pt = plot_texts;
using runtime::kStdoutUnit;

// The cut applies both to the label search and to the text copied into the data files, so a label
// that starts past character 1024 counts as missing.
constexpr size_t kExtraLineLength = 1024;
// Sizes the word list and bounds the label column; the text of kBadColumn repeats the number 20.
constexpr int32_t kLabelWords = 20;

// A failed open skips the commit and its own status decides; otherwise the status of the commit
// does. Both failures stop the run, so code after this call, such as the start of gnuplot, can
// rely on a complete file.
void commit_plot_file(runtime::WholeFile& out, int open_status, std::string_view name) {
  const int status = open_status == 0 ? out.commit() : open_status;
  if (status != 0) runtime::stop_with_lines({std::string(pt::kUnwritable) + std::string(name), out.reason()});
}

// Writes a script of `lines` and the closing "pause" and " exit" lines.
void write_script(std::string_view name, int32_t unit, const std::vector<std::string>& lines) {
  runtime::WholeFile out;
  const int status = out.open(name, {}, unit);
  if (status == 0) {
    // Write results are handed to note() instead of being tested one by one; the outcome is looked
    // at once, in commit_plot_file.
    for (const std::string& line : lines) out.note(runtime::write_line(out.unit(), line));
    // The script exits right after this line, so the pause keeps the plot on view: a graphics_time
    // of 30 gives "pause 30", half a minute.
    out.note(runtime::write_fmt(out.unit(), "(A,1X,I0)", "pause", genomic_options_state().graphics_time));
    out.note(runtime::write_line(out.unit(), pt::kExit));
  }
  commit_plot_file(out, status, name);
}

// gnuplot runs in the background and is not awaited; its status is not looked at.
void start_plot(std::string_view script) {
  runtime::start_program({grm_plot_state().program, std::string(script)});
}

bool has_control_character(std::string_view text) {
  return std::any_of(text.begin(), text.end(), [](char c) {
    // Where char is signed, bytes from 0x80 up are negative and would pass for values below 0x20.
    // The cast keeps labels with accented or UTF-8 letters acceptable.
    const auto u = static_cast<unsigned char>(c);
    return u < 0x20 || u == 0x7f;
  });
}

// The label of one extra-information line (cut to its first 1024 characters).
std::string label_of(std::string_view line, int32_t column, int64_t line_number, model::WordList& words) {
  int32_t count = 0;
  model::nums2(line.substr(0, std::min(line.size(), kExtraLineLength)), count, std::nullopt, &words);
  const std::string_view label = words.trimmed(static_cast<size_t>(column - 1));
  // Doubling quotes does not help against a line break or another control character inside a
  // script text, so such a label ends the run with its line number.
  if (has_control_character(label)) runtime::stop_with_list(pt::kControlLabel, static_cast<int32_t>(line_number));
  if (label.empty()) runtime::stop_with_list(pt::kMissingLabel, static_cast<int32_t>(line_number));
  return std::string(label);
}

void open_extra_or_stop(runtime::LineReader& reader, const std::string& file) {
  check_file_or_stop(file);
  if (reader.open(file) != 0) runtime::stop_with_lines({"Error in open \"" + file + "\" file not exist"});
}

// Works in two passes over the extra-information file. The first collects the labels in a hash
// table and counts the lines; the table is then numbered, and the second pass writes each animal's
// PC1 and PC2 with the number of its label. A walk over the table finally gives one plot entry per
// label. The columns of a must already hold the eigenvectors in ascending order of eigenvalue.
void pca_by_labels(const runtime::Matrix<double>& a, bool print) {
  const GenomicOptions& o = genomic_options_state();
  const GenotypeStore& store = genomic_genotype_store();
  const int32_t column = o.extra_info_pca_column;
  if (column < 1 || column > kLabelWords) runtime::stop_with_list(pt::kBadColumn, column);
  const std::string file(runtime::trim_right(o.extra_info_pca_file));
  hashing::db_hash table;
  hashing::init_db(table);
  hashing::add_fields(table, "key", "cha", 20);
  hashing::add_fields(table, "seqno", "int");
  hashing::set_index(table, "key");
  hashing::align_db(table, 100);
  model::WordList words(kLabelWords, 20);
  int32_t lines = 0;
  {
    runtime::LineReader reader;
    open_extra_or_stop(reader, file);
    std::string_view line;
    // No line is skipped: a blank one has no label and stops the run in label_of. Line i of the
    // file thus stays tied to row i of the matrix.
    while (reader.next(line)) {
      ++lines;
      hashing::insert_el_char(table, "key", label_of(line, column, lines, words));
    }
  }
  if (o.msg > 0) runtime::write_list(kStdoutUnit, pt::kRows, lines, pt::kItems, table.nfilled);
  // Lines and animals are matched by order alone, with no identifier compared, so a differing
  // count would give animals the wrong labels.
  if (lines != store.n_genotyped) runtime::stop_with_lines({pt::kRowMismatch});
  const int64_t n = a.rows();
  // The second pass indexes both the matrix and GenFlag by line number, so both have to cover
  // every line.
  if (lines != n || static_cast<int64_t>(store.GenFlag.size()) < lines)
    runtime::stop_with_list(pt::kOrderMismatch, n, store.n_genotyped);
  // The number serves as the third data column and as the value the script compares with it. It is
  // therefore given after the last insert and before either is written.
  hashing::number_db(table, "seqno");
  const bool all = o.plotpca_all;
  runtime::WholeFile kept, every;
  int kept_status = kept.open("pc1vspc2t", {}, kPcaDataUnit);
  // Without plotpca_all the second file is not opened and its status stays 0, leaving the first
  // file alone to decide whether rows are written.
  int every_status = all ? every.open("pc1vspc2t_all", {}, kPcaAllDataUnit) : 0;
  if (kept_status == 0 && every_status == 0) {
    runtime::LineReader reader;
    open_extra_or_stop(reader, file);
    std::string_view line;
    // The bound on i keeps the indices inside the matrix and GenFlag even if the file has grown
    // since the first pass.
    for (int64_t i = 0; i < lines && reader.next(line); ++i) {
      const std::string label = label_of(line, column, i + 1, words);
      // Every label was inserted in the first pass, so a miss here means the file changed between
      // the two passes.
      if (!hashing::find_el_char(table, label)) runtime::stop_with_lines({pt::kNotFound});
      int32_t group = 0;
      hashing::get_el_int(table, "seqno", group);
      const int32_t flag = store.GenFlag[static_cast<size_t>(i)];
      // The last column belongs to the largest eigenvalue and is PC1, the one before it PC2. A
      // single animal has no second column and gets 0.
      const double pc1 = a(i, n - 1), pc2 = n > 1 ? a(i, n - 2) : 0.0;
      const std::string_view text = runtime::trim_right(line.substr(0, std::min(line.size(), kExtraLineLength)));
      // "pc1vspc2t" takes the animals with flag 0, hence its constant fourth column;
      // "pc1vspc2t_all" takes everyone and shows the flag itself.
      if (flag == 0)
        kept.note(runtime::write_fmt(kept.unit(), "(2(G11.4,1X),2(I0,1X),A)", pc1, pc2, group, 0, text));
      if (all)
        every.note(runtime::write_fmt(every.unit(), "(2(G11.4,1X),2(I0,1X),A)", pc1, pc2, group, flag, text));
    }
  }
  commit_plot_file(kept, kept_status, "pc1vspc2t");
  if (all) commit_plot_file(every, every_status, "pc1vspc2t_all");
  // A24 sets the five characters of "plot " to the right of a field of 24, giving 19 leading
  // blanks that gnuplot ignores.
  std::string plot_line = runtime::fmt("(A24)", "plot ");
  std::string plot_all_line = plot_line;
  int32_t walked = 0;
  for (bool more = hashing::move_rec(table, "f"); more; more = hashing::move_rec(table, "n")) {
    // Counting the records tells which entry is last: with three labels the first two end in a
    // comma and the third does not.
    ++walked;
    int32_t group = 0;
    std::string key;
    hashing::get_el_int(table, "seqno", group);
    hashing::get_el_char(table, "key", key);
    const std::string label = gnuplot_quoted(runtime::trim_right(key));
    // Group 2 with label Holstein becomes: 'pc1vspc2t' u 1:(($3==2 ) ? $2 : 1/0) w points pt 6 ps
    // 1 t 'Holstein'.
    const std::string rest = runtime::fmt("(I0)", group) + std::string(pt::kEntryMiddle) + label +
                             (walked == table.nfilled ? "' " : "' , ");
    plot_line += std::string(pt::kEntryHead) + rest;
    plot_all_line += std::string(pt::kEntryAllHead) + rest;
  }
  // The scripts name the data files, so they are written after those have been committed.
  write_script("f3", kPlotScriptUnit, {std::string(pt::kPlainTitle), plot_line});
  if (all) write_script("f4", kPlotAllScriptUnit, {std::string(pt::kAllTitle), plot_all_line});
  if (print) {
    start_plot("f3");
    if (all) start_plot("f4");
  }
}

}  // namespace

GrmPlotState& grm_plot_state() {
  static GrmPlotState state;
  return state;
}
// Puts the class count back to 20 and the program back to "gnuplot", dropping what earlier calls
// left behind.
void reset_grm_plot_state() { grm_plot_state() = GrmPlotState{}; }

// The caller adds the enclosing quotes. Inside single quotes gnuplot takes backslashes literally,
// so the quote is the character that would end the text early: L'Or becomes L''Or.
std::string gnuplot_quoted(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    out += c;
    if (c == '\'') out += '\'';
  }
  return out;
}

void pca_g(const sparse::densem& g, bool print) {
  const int32_t n = g.n;
  // The decomposition works in place and leaves the eigenvectors in the columns of its argument,
  // so it gets a copy and g stays as it was.
  runtime::Matrix<double> a(n, n);
  for (int32_t j = 0; j < n; ++j)
    for (int32_t i = 0; i < n; ++i) a(i, j) = g.a(i, j);
  std::vector<double> w(static_cast<size_t>(n));
  const runtime::SystemClock start = runtime::system_clock();
  runtime::write_line(kStdoutUnit, "");
  runtime::write_list(kStdoutUnit, pt::kCalculatingPca);
  if (n > 0) dense::MYEIGEN(a.ref(), dense::VectorRef<double>(w));
  double sum = 0.0;
  for (double e : w) sum += e;
  if (genomic_options_state().msg >= 1) runtime::write_fmt(kStdoutUnit, "(A,F10.2)", pt::kSumEigenvalues, sum);
  runtime::write_list(kStdoutUnit, pt::kFirstPcs);
  runtime::write_list(kStdoutUnit, pt::kPcHead);
  for (int32_t k = 1; k <= std::min(6, n); ++k) {
    // Eigenvalues come in ascending order and are read from the end: for n = 4 the lines k = 1 to
    // 4 show w[3] down to w[0]. An eigenvalue of 30 in a sum of 120 is printed as 25 percent.
    const double e = w[static_cast<size_t>(n - k)];
    runtime::write_fmt(kStdoutUnit, "(A,I6,2G11.4)", pt::kPc, k, e, 100.0 * e / sum);
  }
  runtime::write_list(kStdoutUnit, pt::kPcaElapsed, runtime::clock_elapsed(start, runtime::system_clock()));
  // The grouped plot replaces the plain one: on this path "pc1vspc2" and "f2" are not written.
  if (genomic_options_state().extra_info_pca) {
    pca_by_labels(a, print);
    return;
  }
  runtime::WholeFile data;
  const int status = data.open("pc1vspc2", {}, kPcaDataUnit);
  if (status == 0) {
    for (int32_t i = 0; i < n; ++i)
      data.note(runtime::write_list(data.unit(), a(i, n - 1), n > 1 ? a(i, n - 2) : 0.0));
  }
  commit_plot_file(data, status, "pc1vspc2");
  write_script("f2", kPlotScriptUnit,
               {std::string(pt::kPlainTitle), std::string(pt::kNoKey),
                runtime::fmt("(A24,A)", pt::kPlainPlot, pt::kPlainUsing)});
  if (print) start_plot("f2");
}

void histogram(std::span<const double> x, std::string_view title, bool plot, std::optional<int32_t> classes,
               std::optional<int32_t> lower, std::optional<int32_t> upper, std::optional<int32_t> width) {
  GrmPlotState& state = grm_plot_state();
  // Stored before use, so a later call without a class count repeats this one. A negative count is
  // stored as given but treated as 0 below.
  if (classes) state.classes = *classes;
  const int32_t k = std::max(state.classes, 0);
  const int32_t n = static_cast<int32_t>(x.size());
  double xmax = 0.0, xmin = 0.0, sum = 0.0;
  if (!x.empty()) {
    xmax = *std::max_element(x.begin(), x.end());
    xmin = *std::min_element(x.begin(), x.end());
  }
  for (double v : x) sum += v;
  double vmax = xmax, vmin = xmin;
  // Given limits replace the extremes of the vector, and the lower one defaults to 0. Both pairs
  // are printed so that values outside the limits can be noticed.
  if (upper) {
    vmax = *upper;
    vmin = lower.value_or(0);
    runtime::write_list(kStdoutUnit, "max given", *upper, "max in vector", xmax);
    runtime::write_list(kStdoutUnit, "min given", lower.value_or(0), "min in vector", xmin);
  }
  // A given width wins over the class count, and the last bound then need not equal vmax.
  // Otherwise limits 0 and 10 with 20 classes give a width of 0.5 and the 21 bounds 0, 0.5 and so
  // on up to 10.
  const double w = width ? static_cast<double>(*width) : (vmax - vmin) / static_cast<double>(k);
  std::vector<double> bounds(static_cast<size_t>(k) + 1);
  for (int32_t j = 0; j <= k; ++j) bounds[static_cast<size_t>(j)] = vmin + static_cast<double>(j) * w;
  runtime::write_line(kStdoutUnit, "");
  runtime::write_line(kStdoutUnit, std::string(pt::kFrequency) + std::string(title));
  runtime::write_fmt(kStdoutUnit, "(A,1X,I6)", "    N:     ", n);
  // The mean covers the whole vector, including values outside given limits, while the Min and Max
  // lines show the limits in use.
  runtime::write_fmt(kStdoutUnit, "(A,1X,F10.3)", "    Mean:  ", n > 0 ? sum / n : 0.0);
  runtime::write_fmt(kStdoutUnit, "(A,1X,F10.3)", "    Min:   ", vmin);
  runtime::write_fmt(kStdoutUnit, "(A,1X,F10.3)", "    Max:   ", vmax);
  // The line named Range carries the width of one class, not the distance between Min and Max.
  runtime::write_fmt(kStdoutUnit, "(A,1X,F10.3)", "    Range: ", w);
  runtime::write_fmt(kStdoutUnit, "(A,I6)", "    Class: ", k);
  // The row loop reads k + 1 counts, one for each bound, so the zero vector used when there are no
  // classes has the size of bounds.
  const std::vector<int32_t> counts =
      k > 0 ? model::histogram_class_counts(dense::VectorRef<const double>(x.data(), n), bounds)
            : std::vector<int32_t>(bounds.size(), 0);
  runtime::WholeFile table;
  // Opened ahead of the rows so that each goes to the screen and the file in one loop. A failed
  // open is reported after the table has been printed in full.
  const int status = plot ? table.open("histout", {}, kHistogramTableUnit) : 0;
  runtime::write_line(kStdoutUnit, "");
  runtime::write_fmt(kStdoutUnit, "(A8,A12,A8)", "#Class", "Class", "Count");
  for (int32_t i = 0; i <= k; ++i) {
    const std::string row =
        runtime::fmt("(I8,G12.4,I8)", i + 1, bounds[static_cast<size_t>(i)], counts[static_cast<size_t>(i)]);
    runtime::write_line(kStdoutUnit, row);
    if (plot && status == 0) table.note(runtime::write_line(table.unit(), row));
  }
  runtime::write_line(kStdoutUnit, "");
  if (!plot) return;
  commit_plot_file(table, status, "histout");
  // The title comes from the caller and sits inside a quoted gnuplot text, hence the doubling of
  // its quotes.
  write_script("f1", kPlotScriptUnit,
               {"set title '" + gnuplot_quoted(title) + " - Histogram '", std::string(pt::kNoKey),
                runtime::fmt("(A24,A)", pt::kHistogramPlot, pt::kHistogramUsing)});
  runtime::start_program({state.program, "f1"});
}

}  // namespace orvex::genomic
