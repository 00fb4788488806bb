// Loading and checking a generated pedigree as the quality-control run does:
// the identifier pre-scan, the load into the identifier hash table, the
// row index and sire/dam table, and the missing-parent, sire-dam and loop
// checks. The pedigree has overlapping generations, unknown parents, parents
// without lines of their own and a line of single descent as deep as asked.
// Usage: bench_qc_pedigree [--animals N] [--chain N] [--folder DIR]
//   (default 500000 animals and a 100000-deep line; --animals 5000000 for full size)
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "bench_util.h"
#include "hashing/hash_table.h"
#include "qc/qc_pedigree_checks.h"
#include "qc/qc_pedigree_load.h"
#include "qc/qc_pedigree_rules.h"
#include "runtime/format.h"
#include "runtime/units.h"

namespace rt = orvex::runtime;
namespace hs = orvex::hashing;
namespace qc = orvex::qc;

namespace {

using orvex::bench::seconds_since;

void report(std::string_view what, double secs, int64_t items) {
  rt::write_fmt(rt::kStdoutUnit, "(A,T30,F9.3,A,F12.0,A)", std::string(what), secs, " s",
                static_cast<double>(items) / secs, " animals/s");
}

// "DEU" and the number in 12 digits with leading zeros.
void append_id(std::string& out, int64_t number) {
  char digits[12];
  for (int k = 11; k >= 0; --k) {
    digits[k] = static_cast<char>('0' + number % 10);
    number /= 10;
  }
  out += "DEU";
  out.append(digits, 12);
}

// Writes n lines in 40 yearly cohorts; animal i (0-based) is even for males,
// odd for females. Parents come from the cohorts 2 to 8 years older; 3 % of
// sires and 8 % of dams are unknown; 1 % of dams have no line of their own.
// One paternal line runs through every cohort, and `chain` further animals
// form one line of single descent (each the sire of the next), the deep
// lines that a recursive walk would not survive.
bool write_pedigree(const std::string& file, int64_t n, int64_t chain) {
  rt::OpenOptions o;
  o.file = file;
  o.status = rt::OpenStatus::replace;
  o.form = rt::OpenForm::unformatted;
  o.access = rt::OpenAccess::stream;
  o.action = rt::OpenAction::write;
  const int unit = rt::first_free_unit();
  if (unit < 0 || rt::open_unit(unit, o) != 0) return false;
  std::mt19937_64 rng(42);
  std::uniform_real_distribution<double> u(0.0, 1.0);
  const int64_t years = 40;
  const int64_t cohort = std::max<int64_t>(2, (n + years - 1) / years);
  int64_t line_head = -1;
  std::string buf;
  buf.reserve(1 << 22);
  auto flush = [&] {
    const bool ok = rt::stream_write(unit, buf.data(), buf.size()) == 0;
    buf.clear();
    return ok;
  };
  for (int64_t i = 0; i < n; ++i) {
    const int64_t year = i / cohort;
    append_id(buf, i + 1);
    buf += ' ';
    if (year < 2) {
      buf += "0 0\n";
    } else {
      const int64_t lo = std::max<int64_t>(0, (year - 8) * cohort);
      const int64_t hi = (year - 1) * cohort;  // exclusive
      const auto pick = [&](int64_t parity) {
        int64_t c = lo + static_cast<int64_t>(u(rng) * static_cast<double>(hi - lo));
        if ((c & 1) != parity) c = c + 1 < hi ? c + 1 : c - 1;
        return c;
      };
      int64_t sire = pick(0);
      if (i % cohort == 0) {
        if (line_head >= 0) sire = line_head;
        line_head = i;
      }
      if (u(rng) < 0.03) {
        buf += '0';
      } else {
        append_id(buf, sire + 1);
      }
      buf += ' ';
      const double r = u(rng);
      if (r < 0.08) {
        buf += '0';
      } else if (r < 0.09) {
        append_id(buf, n + chain + 1 + i);  // a dam without a line of its own
      } else {
        append_id(buf, pick(1) + 1);
      }
      buf += '\n';
    }
    if (buf.size() > (1 << 22) - 64 && !flush()) return false;
  }
  for (int64_t k = 0; k < chain; ++k) {
    append_id(buf, n + 1 + k);
    buf += ' ';
    if (k == 0) {
      buf += '0';
    } else {
      append_id(buf, n + k);
    }
    buf += " 0\n";
    if (buf.size() > (1 << 22) - 64 && !flush()) return false;
  }
  const bool ok = flush();
  return rt::close_unit(unit) == 0 && ok;
}

}  // namespace

int main(int argc, char** argv) {
  int64_t n = 500000;
  int64_t chain = 100000;
  std::string folder = std::filesystem::temp_directory_path().string();
  for (int k = 1; k < argc; ++k) {
    const std::string_view a = argv[k];
    if (a == "--animals" && k + 1 < argc) {
      n = std::atoll(argv[++k]);
    } else if (a == "--chain" && k + 1 < argc) {
      chain = std::atoll(argv[++k]);
    } else if (a == "--folder" && k + 1 < argc) {
      folder = argv[++k];
    } else {
      rt::write_line(rt::kStdoutUnit, "usage: bench_qc_pedigree [--animals N] [--chain N] [--folder DIR]");
      return 1;
    }
  }
  if (n < 1 || n > 400000000 || chain < 0 || chain > 400000000) {
    rt::write_line(rt::kStdoutUnit, "the numbers of animals must lie in 1..400000000 (chain 0..)");
    return 1;
  }
  std::string templ = (std::filesystem::path(folder) / "bench_qc_pedigree_XXXXXX").string();
  std::vector<char> name(templ.begin(), templ.end());
  name.push_back('\0');
  if (::mkdtemp(name.data()) == nullptr) {
    rt::write_line(rt::kStdoutUnit, "cannot create a folder in " + folder);
    return 1;
  }
  const std::string dir = name.data();
  const std::string file = dir + "/bench.ped";

  auto t0 = std::chrono::steady_clock::now();
  if (!write_pedigree(file, n, chain)) {
    rt::write_line(rt::kStdoutUnit, "cannot write " + file);
    return 1;
  }
  rt::write_fmt(rt::kStdoutUnit, "(A,I0,A,I0,A,I0,A)", "animals: ", n, "  single-descent line: ", chain,
                "  file bytes: ", rt::file_size(file), "");
  report("generate", seconds_since(t0), n + chain);

  const qc::PedigreePositions positions{1, 2, 3};
  int32_t widest = 0, lines = 0, status = 0;
  t0 = std::chrono::steady_clock::now();
  qc::qc_pedigree_parse_text_quick(file, positions, widest, lines, 0, status);
  report("pre-scan", seconds_since(t0), n + chain);

  // Sized as the quick checks size the run's table.
  hs::hash_table table;
  const int32_t keylen = (std::max(widest, 1) + 3) / 4;
  const int64_t slots = static_cast<int64_t>(static_cast<double>(lines) / static_cast<double>(0.7f));
  hs::hash_table_init(table, keylen, std::max<int64_t>(slots, 16), 4, "mem", false);
  t0 = std::chrono::steady_clock::now();
  qc::qc_pedigree_load(file, table, positions, 4 * keylen, 0, status, "mem", -1, &qc::is_upg_zero_or_negative);
  report("load into hash table", seconds_since(t0), n + chain);
  if (status != 0) {
    rt::write_fmt(rt::kStdoutUnit, "(A,I0)", "load status ", status);
    return 1;
  }

  const int64_t entries = table.nfilled;
  std::vector<int64_t> rows(static_cast<size_t>(entries) + 1, 0);
  std::vector<int32_t> ped(2 * static_cast<size_t>(entries), 0);
  t0 = std::chrono::steady_clock::now();
  qc::qc_zero_vector(table, rows);
  qc::qc_init_pedigree_table(table, ped);
  report("row index, sire/dam table", seconds_since(t0), entries);

  int32_t missing = 0, siredam = 0, loops = 0;
  t0 = std::chrono::steady_clock::now();
  qc::qc_pedigree_check_missing(table, rows, 0, missing);
  report("missing parents", seconds_since(t0), entries);
  t0 = std::chrono::steady_clock::now();
  qc::qc_pedigree_check_siredam(table, ped, rows, 0, siredam);
  report("sire-dam check", seconds_since(t0), entries);
  t0 = std::chrono::steady_clock::now();
  qc::qc_pedigree_check_loops(table, ped, rows, 0, loops);
  report("loop check", seconds_since(t0), entries);
  rt::write_fmt(rt::kStdoutUnit, "(A,I0,A,I0,A,I0,A,I0)", "entries: ", entries, "  missing: ", missing,
                "  sire-dam: ", siredam, "  loops: ", loops);

  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
  return 0;
}
