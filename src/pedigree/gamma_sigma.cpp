// Gamma and Sigma set-up. Both set-ups share one sequence (pedigree scan,
// parents table, matrix, repair, inverse, inbreeding); the metafounder one adds
// the k scale, the Mendelian terms and the optional save. The record's arrays
// are sized on every set-up, so later set-ups and fresh records work alike.
#include "pedigree/gamma_sigma.h"

#include <algorithm>
#include <chrono>
#include <ctime>
#include <limits>

#include "dense/cholesky.h"
#include "dense/pd_repair.h"
#include "pedigree/inbreeding_driver.h"
#include "runtime/big_alloc.h"
#include "runtime/format.h"
#include "runtime/stop.h"
#include "runtime/text.h"
#include "runtime/units.h"
#include "runtime/whole_file.h"

namespace orvex::pedigree {

namespace {

// Process-wide state shared by both set-ups: an option given in one call stays in force for later
// calls until it is given again or reset_gamma_sigma_state runs.
GammaSigmaSwitches g_switches;

// An empty string counts as blank too, since find_first_not_of then finds nothing.
bool blank(std::string_view s) { return s.find_first_not_of(" \t\r") == std::string_view::npos; }

// Next non-blank record of three integers: kIostatOk, kIostatEnd or kIostatError.
int read_triple(int unit, int32_t& a, int32_t& s, int32_t& d) {
  std::string line;
  while (true) {
    const int io = runtime::read_line(unit, line);
    if (io == runtime::kIostatEnd) return io;
    if (io != runtime::kIostatOk) return runtime::kIostatError;
    if (blank(line)) continue;
    // A record with fewer than three readable integers becomes kIostatError, never kIostatEnd, so
    // callers can tell damaged input from a normal end of file.
    return runtime::list_read_str(line, a, s, d) == runtime::kIostatOk ? runtime::kIostatOk : runtime::kIostatError;
  }
}

// Undoes a set-up that failed after sizing the arrays. A Gamma the caller had placed in the record
// goes with the rest, so it must be put back before another set-up that does not read one.
void release(group_setup& rec) {
  rec.gamma.clear();
  rec.gamma_inverse.clear();
  rec.inbreeding.clear();
  rec.mendelian_terms.clear();
  rec.ngroups = 0;
}

// Prints the leading shown x shown block of an m x m column-major matrix, so shown must not exceed
// m. Element (k, j) sits at j*m + k, and each printed row is gathered across the columns.
void print_rows(std::span<const double> a, int32_t m, int32_t shown) {
  std::vector<double> row(static_cast<size_t>(shown));
  for (int32_t k = 0; k < shown; ++k) {
    for (int32_t j = 0; j < shown; ++j) row[j] = a[static_cast<size_t>(j) * m + k];
    runtime::write_fmt(runtime::kStdoutUnit, "(TR3,100G12.4)", row);
  }
}

// Writes the saved inbreeding file through a temporary name, so that a failed
// run never leaves a partial file under the final name.
bool save_inbreeding(const std::string& name, int32_t n, int32_t m, std::span<const double> F) {
  runtime::WholeFile out;
  if (out.open(name, {}, -1, 10, 9999) != 0) return false;
  // F is indexed by code, so F[0] for the unknown parent is left out. The last column tells
  // animals (0) from groups (1): with n = 3 and m = 2, codes 4 and 5 get a 1. The loop ends at the
  // first write error and commit then decides the result.
  for (int32_t c = 1; c <= n + m && out.error() == 0; ++c)
    out.note(runtime::write_fmt(out.unit(), "(I0,1X,G16.8,1X,I0)", c, F[c], c > n ? 1 : 0));
  return out.commit() == 0;
}

// What the two public set-ups pass to the common sequence; `sigma` picks the branch wherever they
// differ. newid_out is a view of the caller's array, which must outlive the run.
struct SetupArgs {
  bool sigma;
  std::string layout;
  int verbosity;
  std::span<int32_t> newid_out;
  std::string save;                      // metafounders: output file, blank = none
  std::optional<std::string> inb_input;  // sigma: inbreeding file
};

// Runs the whole set-up. Before each stage `status` is given the code of that stage's failure, so
// a plain return reports it; kSetupOk is assigned only at the very end. A new stage must keep this
// habit or its failure goes out under the previous code.
void group_setup_run(std::string_view pedigree_file, std::string_view matrix_file, group_setup& rec, int& status,
                     const SetupArgs& args) {
  const int v = args.verbosity;
  const bool sigma = args.sigma;
  // When the pedigree is not open yet, pu below can receive this same number, as nothing has
  // claimed it. That works because close_pedigree frees pu before the matrix file is opened on u1;
  // opening the matrix earlier would clash.
  const int u1 = first_free_unit();
  const std::string pedname(runtime::trim(pedigree_file));
  int pu = runtime::unit_of_file(pedname);
  const bool was_open = pu >= 0;
  if (!was_open) {
    pu = first_free_unit();
    const runtime::OpenOptions o = runtime::OpenOptions::old_for_reading(pedname);
    const int io = pu > 0 ? runtime::open_unit(pu, o) : runtime::kIostatBadUnit;
    if (io != 0) {
      runtime::stop_with_list("cant open pedfile", pedname, "iostat= ", io);
    }
  }
  // A unit the caller had already opened is left open and rewound; one opened here is closed. Each
  // return between here and the matrix stage has to call this first.
  auto close_pedigree = [&] {
    runtime::rewind_unit(pu);
    if (!was_open) runtime::close_unit(pu);
  };
  status = kSetupPedigreeBad;
  int32_t n = 0, N = 0;
  // n becomes the largest code in the animal column and N the largest code in any column. Records
  // "1 0 0", "2 1 4" and "3 1 5" give n = 3 and N = 5, hence two groups coded 4 and 5.
  if (scan_pedigree_codes(pu, n, N) != 0) {
    runtime::write_list(runtime::kStdoutUnit, "ERROR: unreadable record in pedigree file ", pedname);
    close_pedigree();
    return;
  }
  status = kSetupNoGroups;
  const int32_t m = N - n;
  if (m <= 0) {
    close_pedigree();
    return;
  }
  // The groups are sized from the largest code alone: one stray code ("1 2
  // 60000") asks for an m x m Gamma of many gigabytes, which under overcommit
  // is granted and then kills the process. Weigh the need first.
  if (!group_setup_fits(n, N)) {
    runtime::write_list(runtime::kStdoutUnit, "ERROR: not enough memory for the groups of pedigree file ", pedname);
    runtime::write_list(runtime::kStdoutUnit, "number of animals", n, "number of groups", m);
    status = kSetupTooLarge;
    close_pedigree();
    return;
  }
  // Must be set before read_gamma is called, because that routine takes the order of the matrix
  // from rec.ngroups.
  rec.ngroups = m;
  const size_t mm = static_cast<size_t>(m) * static_cast<size_t>(m);
  // A reference, so that clearing it on the last line changes the shared switch of the right kind;
  // a failed set-up leaves the switch as it was.
  bool& first = sigma ? g_switches.first_sigma_setup : g_switches.first_gamma_setup;
  // A record without arrays (a second effect, a fresh record) is sized too.
  if (rec.gamma.size() != mm) rec.gamma.assign(mm, 0.0);
  // These three are cleared on every set-up, whereas a Gamma that already has m x m values is
  // kept: without a file to read, it is the caller's input.
  rec.gamma_inverse.assign(mm, 0.0);
  rec.inbreeding.assign(static_cast<size_t>(N) + 1, 0.0);
  rec.mendelian_terms.assign(static_cast<size_t>(n), 0.0);
  // Two codes per animal, initially 0 for unknown.
  std::vector<int32_t> parents(2 * static_cast<size_t>(n), 0);
  if (v > 0) {
    runtime::write_fmt(runtime::kStdoutUnit, "(A,I10)", " * the number of real animals ", n);
    runtime::write_fmt(runtime::kStdoutUnit, "(A,I10)", " * the number of IDs          ", N);
    runtime::write_fmt(runtime::kStdoutUnit, "(A,I10)",
                       sigma ? " * the number of UPGs         " : " * the number of metafounders ", m);
  }
  runtime::rewind_unit(pu);
  for (int32_t r = 0; r < n; ++r) {
    int32_t a = 0, s = 0, d = 0;
    if (read_triple(pu, a, s, d) != runtime::kIostatOk) break;
    // Records of codes outside 1..n have no column; codes without a line keep unknown parents.
    if (a < 1 || a > n) continue;
    // Animal a takes places 2(a-1) and 2(a-1)+1: the record "3 1 5" puts sire 1 at [4] and dam 5
    // at [5].
    parents[2 * static_cast<size_t>(a - 1)] = s;
    parents[2 * static_cast<size_t>(a - 1) + 1] = d;
  }
  if (v > 1 && n < 20)
    for (int32_t j = 1; j <= n; ++j)
      runtime::write_fmt(runtime::kStdoutUnit, "(3I4)", j, parents[2 * (j - 1)], parents[2 * (j - 1) + 1]);
  close_pedigree();

  const bool read_switch = sigma ? g_switches.read_sigma_switch : g_switches.read_gamma_switch;
  if (read_switch) {
    status = kSetupMatrixMissing;
    const runtime::OpenOptions o = runtime::OpenOptions::old_for_reading(runtime::trim(matrix_file));
    if (u1 <= 0 || runtime::open_unit(u1, o) != 0) return;
    status = kSetupMatrixBad;
    int info = 0;
    // rec and rec.gamma are passed together although the second is part of the first. read_gamma
    // takes only ngroups from rec, so resizing and filling the matrix does not disturb what it
    // reads there.
    read_gamma(u1, args.layout, n, rec, rec.gamma, info);
    runtime::close_unit(u1);
    if (sigma) {
      runtime::write_list(runtime::kStdoutUnit, info, "info from reading sigma");
    } else {
      runtime::write_list(runtime::kStdoutUnit, "   status info from reading gamma", info);
    }
    // Any nonzero info ends the set-up, including contradictory elements, after which read_gamma
    // itself had read on.
    if (info != 0) {
      release(rec);
      return;
    }
    if (!sigma && v >= 0) {
      runtime::write_fmt(runtime::kStdoutUnit, "(A)", " * Gamma [max 20 lines and rows]=");
      print_rows(rec.gamma, m, std::min(m, 20));
    }
  } else if (sigma) {
    runtime::write_list(runtime::kStdoutUnit, "not reading sigma - identity matrix");
    // Whatever the record held is overwritten, so each group later gets F = 1 - 1 = 0 unless an
    // inbreeding file gives another value.
    std::fill(rec.gamma.begin(), rec.gamma.end(), 0.0);
    for (int32_t k = 0; k < m; ++k) rec.gamma[static_cast<size_t>(k) * m + k] = 1.0;
  } else {
    runtime::write_list(runtime::kStdoutUnit, "not reading gamma");
    // Without a file the caller must have put Gamma into the record: a record
    // whose Gamma was never set would give every metafounder F = -1.
    bool set = false;
    // All zeros is the sign of an unset matrix, since the sizing step above fills a new one with
    // zeros; one nonzero element is enough to accept it.
    for (const double x : rec.gamma) set = set || x != 0.0;
    if (!set) {
      runtime::write_list(runtime::kStdoutUnit,
                          "ERROR: Gamma is neither read nor set in the record for metafounders:", m);
      status = kSetupMatrixBad;
      release(rec);
      return;
    }
  }
  if (sigma && v >= 0) {
    runtime::write_fmt(runtime::kStdoutUnit, "(A)", " * Sigma =");
    print_rows(rec.gamma, m, m);
  }
  // A writable view of the record's own storage, not a copy: the inverse, the groups' inbreeding
  // and the k scale further down are all taken from rec.gamma as it stands after the repair.
  dense::MatrixRef<double> g(rec.gamma.data(), m, m);
  if (sigma) {
    dense::fix_positive_definite(g, "  --> Warning !!! Sigma not positive definite: fixed <-- ", 1e-50, nullptr,
                                 true);
  } else {
    dense::fix_positive_definite(g, "  --> Warning !!! Gamma not positive definite: fixed <-- ", 0.0, nullptr,
                                 true);
  }
  rec.gamma_inverse = dense::cholesky_ginv_r8(dense::MatrixRef<const double>(rec.gamma.data(), m, m)).values();
  if (v > 1) {
    runtime::write_fmt(runtime::kStdoutUnit, "(A)",
                       sigma ? " * Sigma inverse =" : " * Gamma inverse [max 20 lines and rows]=");
    print_rows(rec.gamma_inverse, m, sigma ? m : std::min(m, 20));
  }

  status = kSetupInbreedingBad;
  int dstatus = 0;
  // A view of N + 1 values indexed by code, animals first and then groups. rec.inbreeding must not
  // be resized while F is in use; release is therefore followed at once by a return.
  std::span<double> F(rec.inbreeding);
  if (sigma) {
    // A given file replaces the computation altogether, and newid_out is then not passed on to
    // anything.
    if (args.inb_input) {
      read_upg_inbreeding_file(*args.inb_input, n, N, rec.gamma, F, dstatus);
    } else {
      if (v > 1) runtime::write_fmt(runtime::kStdoutUnit, "(A)", " * computing inbreeding coefficients");
      InbreedingOptions o;
      o.newid_out = args.newid_out;
      subpedigree_inbreeding_driver(parents, F, dstatus, o);
      // The driver is given no Sigma here, so the group entries are set after it from the
      // diagonal, F = Sigma(k,k) - 1. The index (k-1)(m+1) steps along the diagonal: for m = 3 and
      // k = 2 it is 4, row 2 of column 2.
      for (int32_t k = 1; k <= m; ++k)
        F[static_cast<size_t>(n) + k] = rec.gamma[static_cast<size_t>(k - 1) * (m + 1)] - 1.0;
    }
  } else {
    if (v > 0) runtime::write_fmt(runtime::kStdoutUnit, "(A)", " * computing inbreeding coefficients");
    runtime::write_line(runtime::kStdoutUnit, "actual inbreeding computation, start" + mf_wall_time_text());
    InbreedingOptions o;
    o.verbosity = v;
    o.gamma = rec.gamma;
    o.nmf = m;
    if (g_switches.read_inbreeding_from_file) {
      // Renumbering cannot be combined with coefficients read from a file, so a caller asking for
      // both is stopped instead of being left with an unfilled newid_out.
      if (!args.newid_out.empty()) {
        runtime::write_fmt(runtime::kStdoutUnit, "(A)", "invperm and read f with MF from file not implemented");
        runtime::fatal_stop();
      }
      o.method = kInbreedingFromFile;
    } else {
      o.method = kInbreedingHybrid;
      o.newid_out = args.newid_out;
    }
    subpedigree_inbreeding_driver(parents, F, dstatus, o);
    runtime::write_line(runtime::kStdoutUnit, "actual inbreeding computation,  end" + mf_wall_time_text());
  }
  if (dstatus != 0) {
    if (v > 0)
      runtime::write_fmt(
          6, "(A,I0)",
          sigma ? " > Error in inbreeding computations/reading = " : " > Error in inbreeding computations = ",
          dstatus);
    release(rec);
    return;
  }
  // Code 0 is the unknown parent, and the Mendelian terms below look up F[0] for it, so it has to
  // be 0 whatever the driver or file reader left there.
  F[0] = 0.0;
  if (v > 1) {
    runtime::write_fmt(runtime::kStdoutUnit, "(A)", " * inbreeding coefficients =");
    for (int32_t c = 1; c <= N; ++c) runtime::write_fmt(runtime::kStdoutUnit, "(TR3,G16.8)", F[c]);
  }
  if (!sigma) {
    if (!blank(args.save)) {
      const std::string name(runtime::trim(args.save));
      runtime::write_fmt(runtime::kStdoutUnit, "(3A)", " * saving inbreeding coefficients to ", "\"", name + "\"");
      // A failed save is only reported; the set-up carries on, as the coefficients are still in
      // the record.
      if (!save_inbreeding(name, n, m, F)) runtime::write_fmt(runtime::kStdoutUnit, "(A)", "   failed - skip.");
    }
    // Without compute_k the caller's scale_k is kept, and the next line prints that value. The
    // scale comes from the repaired Gamma.
    if (rec.compute_k) rec.scale_k = group_scale_k(rec.gamma, m);
    if (v >= 0) runtime::write_fmt(runtime::kStdoutUnit, "(A,G12.4)", " * Scale_k =", rec.scale_k);
    // Needs the final F of animals and metafounders, so it comes after the driver and after F[0]
    // is set.
    group_mendelian_terms(n, parents, F, rec.mendelian_terms);
    if (v > 1) {
      runtime::write_fmt(runtime::kStdoutUnit, "(A)", " * D =");
      for (const double d : rec.mendelian_terms) runtime::write_fmt(runtime::kStdoutUnit, "(TR3,G16.8)", d);
    }
  }
  // Written only on success: after a failure nanimals still holds its earlier value, even though
  // the arrays may have been released.
  rec.nanimals = n;
  status = kSetupOk;
  first = false;
}

// Gives a fixed width of ten characters, cut or blank-padded. read_gamma compares the first six
// with "matrix" and treats every other word as the list layout, which is also the default.
std::string layout_word(const std::optional<std::string>& w) {
  std::string s = w ? w->substr(0, 10) : std::string("list");
  s.resize(10, ' ');
  return s;
}

}  // namespace

// Estimates the peak need in bytes. The sum is done in double because m * m * 48 can exceed 64
// bits. For n = 1 and N = 60000, m is 59999 and the result is about 173 GB, nearly all of it from
// the matrices.
int64_t group_setup_bytes(int32_t n, int32_t N) {
  const double m = static_cast<double>(N) - static_cast<double>(n);
  // Gamma, its inverse and the repair's and the inverse's copies (m x m
  // each); F, D, the parents table and the inbreeding driver's arrays.
  const double bytes = 8.0 * (6.0 * m * m + static_cast<double>(N) + 1.0 + 12.0 * static_cast<double>(n));
  // Converting a double beyond the int64_t range is undefined, so large sums are capped first;
  // 9.0e18 lies just below the limit of about 9.22e18.
  return bytes >= 9.0e18 ? std::numeric_limits<int64_t>::max() : static_cast<int64_t>(bytes);
}

// A negative figure for available memory counts as not known, and the set-up is then allowed to
// proceed.
bool group_setup_fits(int32_t n, int32_t N) {
  const int64_t available = runtime::memory_available_bytes();
  return available < 0 || group_setup_bytes(n, N) <= available;
}

// Hands out the live switches, not a copy: what a caller changes through the reference holds for
// every later set-up.
GammaSigmaSwitches& gamma_sigma_state() { return g_switches; }
void reset_gamma_sigma_state() { g_switches = GammaSigmaSwitches{}; }

// Returns text padded to 26 characters. A status without a case here, such as kReadGammaNothing,
// gives 26 blanks.
std::string read_gamma_status_text(int status) {
  std::string t;
  switch (status) {
    case kReadGammaOk:
      t = "success";
      break;
    case kReadGammaSubscript:
      t = "out of range in subscripts";
      break;
    case kReadGammaRedundant:
      t = "redundant element";
      break;
    case kReadGammaIncomplete:
      t = "incomplete matrix";
      break;
    case kReadGammaUnreadable:
      t = "unreadable record";
      break;
    default:
      break;
  }
  t.resize(26, ' ');
  return t;
}

// Options left empty do not fall back to defaults: the read switch keeps its value from earlier
// calls and compute_k the value in the record. The switches must be set before group_setup_run,
// which reads them itself.
void prepare_metafounder_gamma(std::string_view pedigree_file, std::string_view gamma_file, group_setup& rec,
                               int& status, const GammaSetupOptions& opt) {
  if (opt.read_gamma) g_switches.read_gamma_switch = *opt.read_gamma;
  if (opt.compute_k) rec.compute_k = *opt.compute_k;
  // A non-blank marker can only turn this on. A later call with a blank marker still reads from
  // the file until the state is reset.
  if (!blank(opt.inbreeding_input_marker)) g_switches.read_inbreeding_from_file = true;
  group_setup_run(
      pedigree_file, gamma_file, rec, status,
      {false, layout_word(opt.layout), opt.verbosity, opt.newid_out, opt.inbreeding_output, std::nullopt});
}

void prepare_upg_sigma(std::string_view pedigree_file, std::string_view sigma_file, group_setup& rec, int& status,
                       const SigmaSetupOptions& opt) {
  if (opt.read_sigma) g_switches.read_sigma_switch = *opt.read_sigma;
  // Unlike the metafounder form, a missing compute_k means false here and replaces the record's
  // value. The sigma branch computes no scale in any case.
  rec.compute_k = opt.compute_k.value_or(false);
  rec.spare = 0;
  group_setup_run(
      pedigree_file, sigma_file, rec, status,
      {true, layout_word(opt.layout), opt.verbosity, opt.newid_out, std::string(), opt.inbreeding_input});
}

// Fills `matrix` with m x m values, column-major, from an open unit, which it rewinds first and
// leaves open for the caller to close. With no groups the matrix is emptied and the status is
// kReadGammaNothing.
void read_gamma(int unit, std::string_view layout, int32_t, const group_setup& rec, std::vector<double>& matrix,
                int& status) {
  const int32_t m = rec.ngroups;
  // The zeros also serve the list layout below, where 0 marks an element not yet given.
  matrix.assign(m > 0 ? static_cast<size_t>(m) * static_cast<size_t>(m) : 0, 0.0);
  status = kReadGammaNothing;
  runtime::rewind_unit(unit);
  if (m < 1) return;
  status = kReadGammaOk;
  auto at = [&](int32_t k, int32_t l) -> double& {
    return matrix[static_cast<size_t>(l - 1) * static_cast<size_t>(m) + static_cast<size_t>(k - 1)];
  };
  // In this layout each of the m rows is read in full and stored as it stands, with no comparison
  // of (k,l) and (l,k). A row that cannot be filled gives kReadGammaIncomplete, and the rows
  // before it stay in the matrix.
  if (layout.substr(0, 6) == "matrix") {
    std::vector<double> row(static_cast<size_t>(m));
    for (int32_t k = 1; k <= m; ++k) {
      // A row may continue over several lines.
      if (runtime::read_list(unit, row) != runtime::kIostatOk) {
        status = kReadGammaIncomplete;
        break;
      }
      for (int32_t l = 1; l <= m; ++l) at(k, l) = row[l - 1];
    }
  } else {
    std::string line;
    while (true) {
      const int io = runtime::read_line(unit, line);
      if (io == runtime::kIostatEnd) break;
      int32_t k = 0, l = 0;
      double v = 0.0;
      if (io != runtime::kIostatOk) {
        status = kReadGammaUnreadable;
        break;
      }
      if (blank(line)) continue;
      if (runtime::list_read_str(line, k, l, v) != runtime::kIostatOk) {
        // A bad record must not pass for the end of the file.
        status = kReadGammaUnreadable;
        break;
      }
      // Tested before the element is touched, as at() does no checking of its own. This exit also
      // skips the info line printed at the end.
      if (k < 1 || k > m || l < 1 || l > m) {
        status = kReadGammaSubscript;
        return;
      }
      // Only a notice: the value is stored all the same and the status does not change.
      if (v > 2.0 || v < -2.0) runtime::write_fmt(runtime::kStdoutUnit, "(A,2I0,G12.5)", "gamma >2 ", k, l, v);
      // Since each record fills both triangles, "1 2 0.5" followed by "2 1 0.5" is accepted, but
      // "2 1 0.6" is a conflict. Reading goes on after one so that further conflicts are printed
      // too; the last value stays in the matrix.
      if (at(k, l) != 0.0 && at(k, l) != v) {
        runtime::write_fmt(runtime::kStdoutUnit, "(A,2I0,2G12.5)", "different values for  off-diagonals ", k, l,
                           at(k, l), v);
        status = kReadGammaRedundant;
      }
      at(k, l) = v;
      at(l, k) = v;
    }
  }
  runtime::write_fmt(runtime::kStdoutUnit, "(A,A)", " * info in read_gamma: ", read_gamma_status_text(status));
}

// Fills F for codes 0..nm from "code value" records. Status is 0 on success, -1 if the file cannot
// be opened, -2 for a code out of range, -3 for an unreadable record and 3 for a value outside
// 0..1. Animals the file does not name keep F = 0.
void read_upg_inbreeding_file(std::string_view file, int32_t n, int32_t nm, std::span<const double> sigma,
                              std::span<double> F, int& status) {
  status = -1;
  const int32_t m = nm - n;
  // One past the last code that may be written: nm + 1, or less when F is shorter, so every access
  // below stays inside F.
  const size_t top = std::min(F.size(), static_cast<size_t>(std::max(nm, 0)) + 1);
  std::fill(F.begin(), F.begin() + top, 0.0);
  // -2 marks a group the file has not named. Accepted values lie in 0..1, so the mark cannot be
  // mistaken for one of them.
  for (int32_t k = 1; k <= m && static_cast<size_t>(n) + k < top; ++k) F[static_cast<size_t>(n) + k] = -2.0;
  const int unit = first_free_unit();
  const runtime::OpenOptions o = runtime::OpenOptions::old_for_reading(runtime::trim(file));
  if (unit <= 0 || runtime::open_unit(unit, o) != 0) return;
  status = 0;
  std::string line;
  while (true) {
    const int io = runtime::read_line(unit, line);
    if (io == runtime::kIostatEnd) break;
    int32_t c = 0;
    double x = 0.0;
    if (io != runtime::kIostatOk) {
      status = -3;
      break;
    }
    if (blank(line)) continue;
    if (runtime::list_read_str(line, c, x) != runtime::kIostatOk) {
      status = -3;
      break;
    }
    if (c < 1 || c > nm || static_cast<size_t>(c) >= top) {
      status = -2;
      break;
    }
    // Written as a negated range test so that NaN, for which both comparisons are false, is
    // rejected as well.
    if (!(x >= 0.0 && x <= 1.0)) {
      status = 3;
      break;
    }
    F[c] = x;
  }
  runtime::close_unit(unit);
  if (status != 0) return;
  // Groups still carrying the mark take Sigma(k,k) - 1, so a diagonal of 1 gives 0. This runs only
  // after a clean read; on an error the marks remain in F.
  for (int32_t k = 1; k <= m && static_cast<size_t>(n) + k < top; ++k)
    if (F[static_cast<size_t>(n) + k] < -1.0)
      F[static_cast<size_t>(n) + k] = sigma[static_cast<size_t>(k - 1) * (m + 1)] - 1.0;
}

// Returns 0, or -1 at an unreadable record, with the maxima of the records before it left in the
// outputs. An empty file gives 0 and 0, which the set-up reports as having no groups.
int scan_pedigree_codes(int unit, int32_t& largest_animal, int32_t& largest) {
  largest_animal = largest = 0;
  runtime::rewind_unit(unit);
  int result = 0;
  while (true) {
    int32_t a = 0, s = 0, d = 0;
    const int io = read_triple(unit, a, s, d);
    if (io == runtime::kIostatEnd) break;
    if (io != runtime::kIostatOk) {
      result = -1;
      break;
    }
    // Only the first column counts towards the animals. A parent code above every animal code
    // therefore raises `largest` alone, and that is what makes it a group.
    largest_animal = std::max(largest_animal, a);
    largest = std::max({largest, a, s, d});
  }
  runtime::rewind_unit(unit);
  return result;
}

// Fills a table whose length fixes n as half its size. It does not clear the table first, so
// animals without a record keep what the caller put there; of several records for one animal the
// last one stands. After -1 the records read so far remain stored.
int read_parents_table(int unit, std::span<int32_t> parents) {
  const int64_t n = static_cast<int64_t>(parents.size() / 2);
  runtime::rewind_unit(unit);
  int result = 0;
  while (true) {
    int32_t a = 0, s = 0, d = 0;
    const int io = read_triple(unit, a, s, d);
    if (io == runtime::kIostatEnd) break;
    if (io != runtime::kIostatOk) {
      result = -1;
      break;
    }
    if (a >= 1 && a <= n) {
      parents[2 * static_cast<size_t>(a - 1)] = s;
      parents[2 * static_cast<size_t>(a - 1) + 1] = d;
    }
  }
  runtime::rewind_unit(unit);
  return result;
}

// Computes 1 + (mean of the diagonal)/2 - (mean of all elements). For m = 2 with diagonal 1 and
// off-diagonal 0.5, the trace is 2 and the sum 3, giving 0.5 + 1 - 0.75 = 0.75. No groups gives
// the neutral scale 1.
double group_scale_k(std::span<const double> gamma, int32_t m) {
  if (m < 1) return 1.0;
  double trace = 0.0, sum = 0.0;
  for (int32_t j = 0; j < m; ++j) {
    trace += gamma[static_cast<size_t>(j) * m + j];
    for (int32_t i = 0; i < m; ++i) sum += gamma[static_cast<size_t>(j) * m + i];
  }
  // The cast makes m * m a double product, which cannot overflow as an int32_t product would from
  // m = 46341 on.
  return (trace / m) * 0.5 + 1.0 - sum / (static_cast<double>(m) * m);
}

// Sets D(i) = 0.5 - (F(sire) + F(dam))/4. Two parents with F = 0 give 0.5. Two metafounders with a
// Gamma diagonal of 0.6 have F = -0.4 each and give 0.5 + 0.2 = 0.7. D needs n values and parents
// 2n.
void group_mendelian_terms(int32_t n, std::span<const int32_t> parents, std::span<const double> F,
                           std::span<double> D) {
  const int64_t fsize = static_cast<int64_t>(F.size());
  // A parent code without an F entry (negative) counts as unknown, F = 0.
  auto f = [&](int32_t c) { return c >= 0 && c < fsize ? F[c] : 0.0; };
  for (int32_t i = 1; i <= n; ++i)
    D[i - 1] =
        0.5 - (f(parents[2 * static_cast<size_t>(i - 1)]) + f(parents[2 * static_cast<size_t>(i - 1) + 1])) * 0.25;
}

// Turns a negative answer into 0, so callers test for a unit above 0.
int first_free_unit() {
  const int u = runtime::first_free_unit(10, 9999);
  return u < 0 ? 0 : u;
}

std::string mf_wall_time_text() {
  const auto now = std::chrono::system_clock::now();
  const std::time_t tt = std::chrono::system_clock::to_time_t(now);
  std::tm tm{};
  localtime_r(&tt, &tm);
  // Taken from the same instant as the calendar fields, so seconds and milliseconds belong
  // together; a second clock reading could fall in the next second.
  const int ms = static_cast<int>(
      std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000);
  // tm_year counts from 1900 and tm_mon from 0, hence the additions. The fixed-width formats keep
  // leading zeros, so 7 milliseconds appear as 007.
  const std::string year = runtime::fmt("(I4.4)", tm.tm_year + 1900), month = runtime::fmt("(I2.2)", tm.tm_mon + 1),
                    day = runtime::fmt("(I2.2)", tm.tm_mday), hh = runtime::fmt("(I2.2)", tm.tm_hour),
                    mi = runtime::fmt("(I2.2)", tm.tm_min), ss = runtime::fmt("(I2.2)", tm.tm_sec),
                    mss = runtime::fmt("(I3.3)", ms);
  return runtime::list_fmt("   Wall time: ", month, "-", day, "-", year, "  ", hh, "h ", mi, "m ", ss, "s ", mss);
}

void mf_wall_time() { runtime::write_line(runtime::kStdoutUnit, mf_wall_time_text()); }

}  // namespace orvex::pedigree
