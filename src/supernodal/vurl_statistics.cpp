// The statistics report of the supernodal solver.
#include "supernodal/vurl_statistics.h"

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/format.h"
#include "runtime/units.h"
#include "supernodal/vurl_state.h"

namespace orvex::supernodal {

namespace {

std::string_view ordering_name(int64_t code) {
  switch (code) {
    case 0:
      return "METIS";
    case 1:
      return "AMD";
    case 2:
      return "QAMD";
    case 3:
      return "AMF";
    case 4:
      return "MMD";
    case 5:
      return "AMDPRE";
    case 8:
      return "No ordering";
    case 9:
      return "User";
    case 11:
      return "AMDpre0";
    default:
      return "Unknown";
  }
}

std::string_view factor_type_name(int64_t code) {
  switch (code) {
    case 1:
      return "Cholesky";
    case 2:
      return "LDL";
    default:
      return "Unknown";
  }
}

std::string_view factorization_name(int64_t code) {
  switch (code) {
    case 2:
      return "SN LL";
    case 3:
      return "SN MF";
    case 4:
      return "SN MF w/OpenMP";
    default:
      return "Unknown";
  }
}

std::string_view inversion_name(int64_t code) {
  switch (code) {
    case 2:
      return "SELINV";
    case 3:
      return "INVMF";
    case 4:
      return "INVMF w/OpenMP";
    default:
      return "Unknown";
  }
}

void line(std::string_view text) { runtime::write_line(runtime::kStdoutUnit, text); }
void int_line(std::string_view label, int64_t v) {
  runtime::write_fmt(runtime::kStdoutUnit, "(A,I14)", std::string(label), v);
}
void text_line(std::string_view label, std::string_view v) {
  runtime::write_fmt(runtime::kStdoutUnit, "(A,A14)", std::string(label), std::string(v));
}
void fixed_line(std::string_view label, double v) {
  runtime::write_fmt(runtime::kStdoutUnit, "(A,F14.1)", std::string(label), v);
}

constexpr double kMiB = 1024.0 * 1024.0;

}  // namespace

void snode_width_histogram(int32_t ns, const int32_t* snode, int32_t& mode, int32_t& count, int64_t stride) {
  mode = 0;
  count = 0;
  if (ns <= 0) return;
  std::vector<int32_t> widths(static_cast<size_t>(ns));
  for (int64_t i = 0; i < ns; ++i) widths[static_cast<size_t>(i)] = snode[(i + 1) * stride] - snode[i * stride];
  std::sort(widths.begin(), widths.end());
  size_t i = 0;
  while (i < widths.size()) {
    size_t j = i;
    while (j < widths.size() && widths[j] == widths[i]) ++j;
    if (static_cast<int64_t>(j - i) > count) {
      count = static_cast<int32_t>(j - i);
      mode = widths[i];
    }
    i = j;
  }
}

void vurl_statistics(const int32_t* ia_width) {
  vurl_first_call_reset();
  const VurlModuleState& s = vurl_module_state();
  const IparmBlock& ip = s.IPARM;
  const RparmBlock& rp = s.RPARM;
  line("");
  line(std::string(" VURL: ") + kVurlTitle + "  Version " + std::string(kVurlVersion));
  line(std::string(62, '-'));
  if (ip.status() <= STAT_INIT) {
    line("  No sparse matrix is given.");
    return;
  }
  line(" Original MME:");
  int_line("   No. of Equations                =", ip.order());
  int_line("   No. of Nonzeros                 =", ip.stored_elements());
  if (ia_width) int_line("   IA byte type                    =", *ia_width);
  text_line("   Ordering Method                 =", ordering_name(ip.method_used()));
  text_line("   Factor Type                     =", factor_type_name(ip.factor_type()));
  text_line("   Algorithm for Factorization     =", factorization_name(ip.factorization_algorithm()));
  text_line("   Algorithm for Inversion         =", inversion_name(ip.inversion_algorithm()));
  line(" Supernodes (SNs):");
  const int32_t ns = static_cast<int32_t>(ip.supernodes());
  int_line("   No. of SNs.                     =", ip.supernodes());
  if (!s.snode.empty() && ns >= 1 && static_cast<size_t>(ns) < s.snode.size()) {
    int32_t mode = 0;
    int32_t count = 0;
    snode_width_histogram(ns, s.snode.data(), mode, count);
    const size_t k = static_cast<size_t>(ns);
    int_line("   No. of Cols. in the Last SN.    =", s.snode[k] - s.snode[k - 1]);
    int_line("   Frequent No. of Cols.           =", mode);
    int_line("   Its Count                       =", count);
    runtime::write_fmt(runtime::kStdoutUnit, "(A,F14.5)", std::string("   Its Ratio (%)                   ="),
                       100.0 * static_cast<double>(count) / static_cast<double>(ns));
  }
  int_line("   Threshold of Split              =", ip.split_threshold());
  line(" Factor (L):");
  int_line("   User-defined Constraint         =", ip.user_constraints());
  int_line("   Rank                            =", ip.rank());
  int_line("   No. of Constraints              =", ip.order() - ip.rank());
  int_line("   Panel Size                      =", ip.panel_size());
  runtime::write_fmt(runtime::kStdoutUnit, "(A,2ES14.3)", std::string("   Tolerances for Kachman mod.     ="),
                     rp.kachman_absolute_tolerance(), rp.kachman_relative_tolerance());
  int_line("   Detection of Panel Size (1:YES) =", ip.detect_panel_size());
  line(" Memory:");
  int_line("   No. of Effective Entries in L   =", ip.effective_entries());
  int_line("   No. of Allocated Entries in L   =", ip.factor_entries());
  fixed_line("   Storage for L              (MB) =", static_cast<double>(ip.factor_entries()) * 8.0 / kMiB);
  const double int_words = 3.0 * static_cast<double>(ns) + 3.0 + 3.0 * static_cast<double>(ip.order()) +
                           static_cast<double>(ip.row_indices());
  fixed_line("   Storage for Integer Arrays (MB) =", int_words * 4.0 / kMiB);
  fixed_line("   Temp. Mem. for FACT.       (MB) =", static_cast<double>(ip.factorization_work()) * 8.0 / kMiB);
  fixed_line("   Temp. Mem. for INV.        (MB) =", static_cast<double>(ip.inversion_work()) * 8.0 / kMiB);
  line(" CPU & System Time in the last call:");
  const auto times = [&](std::string_view label, double cpu, double wall) {
    runtime::write_fmt(runtime::kStdoutUnit, "(A,2F14.1)", std::string(label), cpu, wall);
  };
  times("   Ordering                  (sec) =", rp.ordering_cpu_seconds(), rp.ordering_wall_seconds());
  times("   Symbolic Fact.            (sec) =", rp.symbolic_cpu_seconds(), rp.symbolic_wall_seconds());
  times("   Numerical Fact.           (sec) =", rp.numeric_cpu_seconds(), rp.numeric_wall_seconds());
  times("   Sparse Inversion          (sec) =", rp.inversion_cpu_seconds(), rp.inversion_wall_seconds());
  times("   Solution                  (sec) =", rp.solve_cpu_seconds(), rp.solve_wall_seconds());
  line("");
}

}  // namespace orvex::supernodal
