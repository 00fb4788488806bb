// Inbreeding driver: the one entry through which callers reach every method.
#include "pedigree/inbreeding_driver.h"

#include <algorithm>
#include <string>
#include <vector>

#include "pedigree/generation_order.h"
#include "pedigree/inbreeding_hybrid.h"
#include "pedigree/inbreeding_linked_list.h"
#include "pedigree/inbreeding_ml.h"
#include "pedigree/inbreeding_modified.h"
#include "pedigree/mf_inbreeding.h"
#include "pedigree/renumber.h"
#include "pedigree/tabular_relationship.h"
#include "runtime/stop.h"
#include "runtime/units.h"

namespace orvex::pedigree {

namespace {
void say(int verbosity, const char* text) {
  if (verbosity >= 1) runtime::write_fmt(runtime::kStdoutUnit, "(A)", text);
}

// Method 9: the coefficients of "inb_mf.txt", in the caller's numbering.
void read_inbreeding_file_into(std::span<double> F, int& status) {
  // Method 9 bypasses the renumbering, so F is handed over as the caller passed it and the reader
  // sets status itself. The unit is closed here whatever that status is.
  const int unit = subped_free_unit();
  const runtime::OpenOptions o = runtime::OpenOptions::old_for_reading(kInbMfFileName);
  std::string reason;
  // The negative unit is tested first, so open_unit is never called without a usable unit number.
  if (unit < 0 || runtime::open_unit(unit, o, &reason) != 0) {
    // A missing file is the caller's to handle, not a stop of the run.
    if (unit < 0) reason = "no free unit";
    runtime::write_line(runtime::kStdoutUnit, "ERROR: cannot open inbreeding file " + o.file + ": " + reason);
    status = kInbFileMissing;
    return;
  }
  read_inb_mf_file(unit, F, status);
  runtime::close_unit(unit);
}

// Gamma must cover the metafounders, and every parent code must be unknown, an
// animal or one of the metafounders n+1..n+nmf: the renumbering would turn a
// larger code into an animal's code.
bool metafounder_input_ok(PedigreeTable ped, int32_t n, int32_t nmf, std::span<const double> gamma) {
  // The product is formed in size_t because nmf squared can pass the 32-bit range: 50000
  // metafounders already need 2,500,000,000 values. A longer Gamma is accepted.
  if (gamma.size() < static_cast<size_t>(nmf) * static_cast<size_t>(nmf)) {
    runtime::write_list(
        6, "ERROR: Gamma holds fewer values than metafounders squared:", static_cast<int32_t>(gamma.size()), nmf);
    return false;
  }
  const int64_t last = static_cast<int64_t>(n) + nmf;
  for (int32_t i = 1; i <= n; ++i) {
    for (int c = 0; c < 2; ++c) {
      const int32_t p = ped[2 * static_cast<size_t>(i - 1) + c];
      // Only the upper end is tested, so zero and negative codes pass as unknown parents. With n =
      // 10 and nmf = 2, code 12 is the last metafounder and 13 is refused. The limit is held in 64
      // bits so that n + nmf cannot overflow.
      if (p > last) {
        runtime::write_list(runtime::kStdoutUnit,
                            "ERROR: parent code beyond the last metafounder; animal, parent, last code:", i, p,
                            static_cast<int32_t>(last));
        return false;
      }
    }
  }
  return true;
}
}  // namespace

// Works in a private numbering: generations, then new codes, then the solver on rped, and last the
// results mapped back through newid. Each failure sets status and returns before the mapping, so F
// keeps its old content unless method 9 was chosen. The solvers depend on this order, since lap
// and rped are both built from newid.
void subpedigree_inbreeding_driver(PedigreeTable ped, std::span<double> F, int& status,
                                   const InbreedingOptions& opt) {
  const int verbosity = opt.verbosity;
  const int method = opt.method;
  const int32_t n = pedigree_size(ped);
  // Gamma decides whether there are metafounders: an nmf given without it counts as 0, and parent
  // codes above n then become unknown parents.
  const int32_t nmf = opt.gamma.empty() ? 0 : opt.nmf;
  const size_t nn = static_cast<size_t>(n);

  // Returns before any ordering, so the optional outputs for generations, new codes and renumbered
  // parents stay unwritten with this method.
  if (method == kInbreedingFromFile) {
    if (verbosity >= 1)
      runtime::write_fmt(runtime::kStdoutUnit, "(A,I0,A)", "    method = read from file inb_mf.txt with ", nmf,
                         " metafounders");
    read_inbreeding_file_into(F, status);
    return;
  }
  if (nmf > 0 && !metafounder_input_ok(ped, n, nmf, opt.gamma)) {
    status = kInbreedingMethodFailed;
    return;
  }

  subped_clock_start("start");
  say(verbosity, "  - renumbering animal IDs");
  std::vector<int32_t> generation(nn);
  int32_t loop = 0;
  {
    // Two entries per animal are enough for progeny because each animal has at most two known
    // parent links. The inner block frees both lists before the larger work arrays are allocated.
    // Metafounder codes lie above n, so they count as unknown here and their progeny can start at
    // generation 0.
    std::vector<int32_t> first(nn + 1), progeny(2 * nn);
    count_progeny(n, ped, first, progeny);
    order_by_generation(n, ped, first, progeny, generation, loop);
  }
  if (loop != 0) {
    status = kInbreedingLoop;
    return;
  }
  if (verbosity >= 1) {
    // An empty pedigree is handled apart because max_element would return the end iterator, which
    // must not be dereferenced.
    const int32_t gmax = n > 0 ? *std::max_element(generation.begin(), generation.end()) : 0;
    runtime::write_fmt(runtime::kStdoutUnit, "(A,I0)", "  - maximum generation = ", gmax);
  }
  std::vector<int32_t> newid(nn, 0);
  std::vector<int32_t> rped(2 * (nn + static_cast<size_t>(nmf)), 0);
  // Position 0 stands for the unknown parent, hence one entry more than animals plus metafounders.
  std::vector<double> result(nn + static_cast<size_t>(nmf) + 1, 0.0);
  std::vector<int32_t> lap(nn + static_cast<size_t>(nmf), 0);
  std::vector<int32_t> tself;
  std::vector<double> prel;
  // Both arrays stay empty for the other methods, and the copy-out at the end uses an empty prel
  // as the sign to write zeros.
  if (method == kInbreedingRecursiveSelf) {
    tself.assign(nn, 0);
    prel.assign(nn, 0.0);
  }
  int32_t count = 0;
  if (opt.renumbering == kRenumberWithinFamilyLap) {
    say(verbosity, "    method = renumber within family with lap");
    renumber_within_family_lap(n, ped, generation, newid, count);
  } else if (opt.renumbering == kRenumberWithinFamily) {
    say(verbosity, "    method = renumber renumber within family");
    renumber_within_family(n, ped, newid, count);
  } else {
    say(verbosity, "    method = renumber based on generation");
    renumber_by_generation(n, ped, generation, newid, count);
  }
  // A gap in the numbering would leave some newid at 0, and the subscripts below that use newid -
  // 1 would then fall outside their part of the arrays.
  if (count != n) {
    status = kInbreedingRenumberIncomplete;
    return;
  }
  if (!opt.upg.empty()) {
    runtime::stop_with_list("Unknown group: not implemented yet.");
  }
  // Metafounders take the first nmf slots and keep lap 0; animals follow in their new order. With
  // nmf = 2, the animal with new code 1 gets its generation stored at lap[2].
  for (int32_t i = 1; i <= n; ++i) lap[static_cast<size_t>(nmf) + newid[i - 1] - 1] = generation[i - 1];
  if (nmf < 1) {
    apply_renumbering(n, newid, ped, rped);
  } else {
    apply_renumbering_mf(n, newid, ped, rped, nmf);
  }
  double seconds = 0.0;
  subped_clock_elapsed("stop", &seconds);
  if (verbosity >= 1)
    runtime::write_fmt(runtime::kStdoutUnit, "(A,F6.1,A)", "  - renumbering done; elapsed time=", seconds, " sec.");
  // Copied before the solver runs and before codes above n are set to 0, so the caller gets the
  // table as the renumbering left it, even when the method then fails. A shorter span receives
  // only the leading part.
  if (!opt.rped_out.empty()) {
    std::copy_n(rped.begin(), std::min(rped.size(), opt.rped_out.size()), opt.rped_out.begin());
  }
  if (method == kInbreedingRecursiveSelf) {
    // The solver works on new codes, so the caller's values are permuted here. Animals beyond the
    // end of a short input keep 0.
    for (int32_t i = 1; i <= n && static_cast<size_t>(i) <= opt.self_generations.size(); ++i)
      tself[newid[i - 1] - 1] = opt.self_generations[i - 1];
  }
  subped_clock_start("start");
  say(verbosity, "  - computing inbreeding coefficients");
  int flag = 0;
  // With metafounders only two method codes have a branch of their own; every other code, the
  // default 1 included, ends in the Meuwissen and Luo variant. kInbreedingMl selects Colleau here,
  // whereas without metafounders it falls to the default case of the switch.
  if (nmf >= 1) {
    if (method == kInbreedingHybrid) {
      if (verbosity >= 1)
        runtime::write_fmt(runtime::kStdoutUnit, "(A,I0,A)", "    method = Hybrid parallel computing with ", nmf,
                           " metafounders");
      hybrid_inbreeding_solver_metafounders(n, rped, lap, result, opt.gamma, nmf, flag, verbosity, opt.threads,
                                            opt.lapthr);
    } else if (method == kInbreedingMl) {
      if (verbosity >= 1)
        runtime::write_fmt(runtime::kStdoutUnit, "(A,I0,A)", "    method = F by Colleau ", nmf, " metafounders");
      subped_inbreeding_colleau_mf(n, rped, lap, result, opt.gamma, nmf, flag, verbosity, opt.threads, opt.lapthr);
    } else {
      if (verbosity >= 1)
        runtime::write_fmt(runtime::kStdoutUnit, "(A,I0,A)", "    method = Meuwissen and Luo (1992) with ", nmf,
                           " metafounders");
      subped_inbreeding_ml_mf(n, rped, result, opt.gamma, nmf, flag);
    }
  } else {
    // Without metafounders every code above n is an unknown parent.
    for (int32_t& c : rped)
      if (c > n) c = 0;
    switch (method) {
      case kInbreedingModifiedMl:
        say(verbosity, "    method = Modified Meuwissen & Luo by Sargolzaei & Iwaisaki (2004)");
        subped_inbreeding_modified_ml(n, rped, result, flag);
        break;
      case kInbreedingModifiedColleau:
        say(verbosity, "    method = Modified Colleau by Sargolzaei et al. (2005)");
        subped_inbreeding_modified_colleau(n, rped, result, flag);
        break;
      case kInbreedingRecursiveTabular:
        say(verbosity, "    method = Recursive tabular");
        subped_inbreeding_recursive_tabular(n, rped, result, flag);
        break;
      case kInbreedingLinkedList:
        say(verbosity, "    method = Tier (1990)");
        subped_inbreeding_linked_list(n, rped, result, flag, 1);
        break;
      case kInbreedingHybrid:
        say(verbosity, "    method = Hybrid parallel computing");
        hybrid_inbreeding_solver_standard(n, rped, lap, result, flag, verbosity, opt.threads, opt.lapthr);
        break;
      case kInbreedingRecursiveSelf:
        say(verbosity, "    method = Recursive tabular with self breeding generations");
        subped_inbreeding_recursive_self(n, rped, result, tself, prel, flag);
        break;
      // Takes method 1, kInbreedingMl and any code without a case of its own, so an unfamiliar
      // method number is not an error.
      default:
        say(verbosity, "    method = Meuwissen and Luo (1992)");
        subped_inbreeding_ml(n, rped, result, flag, opt.threads);
        break;
    }
  }
  // The solver's own flag value is not passed on; callers see a single failure status.
  if (flag != 0) {
    status = kInbreedingMethodFailed;
    return;
  }
  subped_clock_elapsed("stop", &seconds);
  if (verbosity >= 1)
    runtime::write_fmt(runtime::kStdoutUnit, "(A,F6.1,A)", "  - computation done; elapsed time=", seconds, " sec.");
  if (nmf >= 1) {
    // Undoes both the shift and the permutation: with nmf = 2 and new code 3, the animal's
    // coefficient is at result[5]. F[0] is left as it was, and a short F is filled as far as it
    // reaches.
    for (int32_t i = 1; i <= n && static_cast<size_t>(i) < F.size(); ++i) F[i] = result[nmf + newid[i - 1]];
    // Metafounder coefficients are written all together or not at all, depending on whether F
    // reaches position n + nmf.
    if (F.size() >= static_cast<size_t>(n) + nmf + 1)
      for (int32_t k = 1; k <= nmf; ++k) F[static_cast<size_t>(n) + k] = result[k];
  } else {
    for (int32_t i = 1; i <= n && static_cast<size_t>(i) < F.size(); ++i) F[i] = result[newid[i - 1]];
  }
  if (!opt.parents_relationship_out.empty()) {
    for (int32_t i = 1; i <= n && static_cast<size_t>(i) <= opt.parents_relationship_out.size(); ++i)
      opt.parents_relationship_out[i - 1] = prel.empty() ? 0.0 : prel[newid[i - 1] - 1];
  }
  if (!opt.generation_out.empty())
    std::copy_n(generation.begin(), std::min(nn, opt.generation_out.size()), opt.generation_out.begin());
  if (!opt.newid_out.empty()) std::copy_n(newid.begin(), std::min(nn, opt.newid_out.size()), opt.newid_out.begin());
  status = kInbreedingOk;
}

void subpedigree_inbreeding(SUBPEDIGREE& subp, int& status, int method, int verbosity, int renumbering,
                            std::span<const double> gamma, int32_t nmf) {
  // An empty rped is accepted when nsub is 0, since no animals means no parent columns; rf must
  // still hold at least one entry.
  if (subp.rf.empty() || (subp.rped.empty() && subp.nsub > 0)) {
    status = kInbreedingNotAllocated;
    if (verbosity >= 1)
      runtime::write_fmt(runtime::kStdoutUnit, "(A)", "ERROR: subp%rped and subp%rf are not allocated.");
    return;
  }
  InbreedingOptions opt;
  opt.method = method;
  opt.verbosity = verbosity;
  opt.renumbering = renumbering;
  opt.gamma = gamma;
  opt.nmf = nmf;
  // Group codes above nsub are unknown parents (or metafounders) to the driver.
  subpedigree_inbreeding_driver(subp.rped, subp.rf, status, opt);
}

// Runs the driver with the default method on the full pedigree and leaves subp in the new
// numbering, with iperm mapping original codes to new ones.
int subpedigree_whole_with_inbreeding(PedigreeTable ped, SUBPEDIGREE& subp, int verbosity) {
  subpedigree_reset(subp);
  subp.ped = ped;
  const int32_t n = pedigree_size(ped);
  subp.nped = subp.nsub = n;
  subp.ngroups = 0;
  subp.rped.assign(2 * static_cast<size_t>(n), 0);
  subp.iperm.assign(static_cast<size_t>(n), 0);
  subp.rf.assign(static_cast<size_t>(n) + 1, 0.0);
  std::vector<double> F(static_cast<size_t>(n) + 1, 0.0);
  int status = 0;
  InbreedingOptions opt;
  opt.verbosity = verbosity;
  // These spans point into subp's own vectors, which therefore must have their final size before
  // this and must not be resized until the driver returns.
  opt.rped_out = subp.rped;
  opt.newid_out = subp.iperm;
  subpedigree_inbreeding_driver(ped, F, status, opt);
  std::fill(subp.rf.begin(), subp.rf.end(), 0.0);
  if (status == kInbreedingOk) {
    // The driver returns F by original code, while rf must match rped, so the values are permuted
    // again: if iperm[0] is 4, F[1] goes to rf[4]. After a failure rf stays all zero.
    for (int32_t k = 1; k <= n; ++k) subp.rf[subp.iperm[k - 1]] = F[k];
  }
  return status;
}

}  // namespace orvex::pedigree
