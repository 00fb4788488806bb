// The "Current OPTIONS" report. The set-up keeps A22, the inverses and their
// differences as dense matrices only, so a record that names another storage
// would be misread later: the report stops the run on it instead.
#include "genomic/genomic_options_report.h"

#include <algorithm>
#include <string>
#include <string_view>

#include "genomic/genomic_options.h"
#include "runtime/format.h"
#include "runtime/stop.h"
#include "runtime/text.h"
#include "runtime/units.h"

namespace orvex::genomic {

namespace rt = orvex::runtime;

namespace {

// Prints the option state and the matrix records as they stand at the call and changes neither, so
// it shows the reader's result only when called after it. One helper writes a block per record.
// The report runs it over the records first, checking storage as it goes, and then prints the
// scalar options.
constexpr std::string_view kDenseStorage = "densem";
constexpr size_t kFileNameLength = 100;

void list_line() { rt::write_list(rt::kStdoutUnit); }

}  // namespace

// The read switch wins: a record with both read and make set is shown as "Read".
void print_matrix_record(const matrix_info& x) {
  const std::string_view status = x.read ? "Read" : (x.make ? "Make" : "None");
  std::string method = " ";
  if (status != "None") method = rt::fmt("(I1)", x.which);
  list_line();
  rt::write_list(rt::kStdoutUnit, rt::trim_right(x.title));
  rt::write_list(rt::kStdoutUnit, "  Make/Read   Which  Save Test File       StorageType");
  rt::write_list(rt::kStdoutUnit, "     ", status, "        ", method, "    ", x.save, "   ", x.test, "  ",
                 rt::trim_right(x.name), "  ", rt::trim_right(x.storage));
}

void print_genomic_options() {
  const GenomicOptions& o = genomic_options_state();
  const GenomicMatrices& m = genomic_matrices_state();
  list_line();
  rt::write_list(rt::kStdoutUnit, "Current OPTIONS ");
  // G is printed outside the loop, so its storage is not checked and may differ from dense.
  print_matrix_record(m.G);
  for (const matrix_info* x : {&m.A22, &m.Gi, &m.A22i, &m.GmA22, &m.GimA22i}) {
    print_matrix_record(*x);
    // The check comes after the print, so the offending record's full block is already in the
    // output when the run stops. Trailing blanks do not matter, but case does.
    if (rt::trim_right(x->storage) != kDenseStorage) {
      rt::stop_with_list("Wrong Type: ", rt::trim_right(x->title), " ", rt::trim_right(x->name), " ",
                         rt::trim_right(x->storage));
    }
  }
  list_line();
  // Cut first, then padded, so the field is exactly 100 wide: "freqdata" gets 92 trailing blanks.
  std::string freq_file = o.freq_file.substr(0, std::min(o.freq_file.size(), kFileNameLength));
  freq_file.resize(kFileNameLength, ' ');
  const int u = rt::kStdoutUnit;
  rt::write_fmt(u, "(A)", " Other options");
  rt::write_fmt(u, "(A,A)", "    Allele Frequency file:    ", freq_file);
  rt::write_fmt(u, "(A,I0)", "    Center Allele Frequency:  ", o.whichfreq);
  rt::write_fmt(u, "(A,I0)", "    Scale  Allele Frequency:  ", o.whichfreqScale);
  rt::write_fmt(u, "(A,I0)", "    Scale  Method:            ", o.whichScale);
  rt::write_fmt(u, "(A,L7)", "    Regression G on A:        ", o.reg_g_on_a);
  rt::write_fmt(u, "(A,I0)", "    Tuned G Method:          ", o.tunedG);
  rt::write_fmt(u, "(A)", " ");
  rt::write_fmt(u, "(A)", "    Creation of GimA22i ");
  rt::write_fmt(u, "(A)", "       tau inv(alpha G + beta A22 + gamma I + delta) - omega inv(A22)");
  // Three decimals hide the single-precision widening: the default alpha, 0.949999988, prints as
  // 0.950.
  rt::write_fmt(u, "(A,2F8.3)", "             alpha,beta     ", o.alpha, o.beta);
  rt::write_fmt(u, "(A,2F8.3)", "             gamma,delta    ", o.gamma, o.delta);
  rt::write_fmt(u, "(A,2F8.3)", "             tau,omega      ", o.tau, o.omega);
  list_line();
}

}  // namespace orvex::genomic
