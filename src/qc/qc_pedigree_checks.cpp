// Missing-parent, sire-dam and loop checks of a loaded pedigree. The loop
// check relies on the generation order of the pedigree area, which works in
// passes over progeny lists (no recursion), so millions of animals and deep
// lines are fine.
#include "qc/qc_pedigree_checks.h"

#include <algorithm>
#include <memory>
#include <span>
#include <string>

#include "pedigree/generation_order.h"
#include "qc/qc_messages.h"
#include "qc/qc_pedigree_common.h"
#include "runtime/format.h"
#include "runtime/text.h"
#include "runtime/units.h"

namespace orvex::qc {

namespace rt = orvex::runtime;
namespace hs = orvex::hashing;
namespace pt = pedigree_text;

namespace {
using orvex::runtime::kStdoutUnit;

// Reports three kinds of trouble in a pedigree already in memory and changes neither the hash
// table nor the parent table. The missing-parent check reads the data words of the hash table
// directly. The sire-dam and loop checks walk ped, which holds two parent codes per animal, and
// need id_table and id_rows only to turn codes into names. Each check writes a header, times
// itself and leaves its result in status.
std::string slot_name(const hs::hash_table& t, int64_t slot) {
  const std::span<const int32_t> key(t.column(slot), static_cast<size_t>(t.keylen));
  return std::string(rt::trim_right(hs::unpack_string_i4(4 * t.keylen, key)));
}
}  // namespace

void qc_pedigree_check_missing(const hs::hash_table& id_table, const std::vector<int64_t>& /*id_rows*/,
                               int32_t screen, int32_t& status, int32_t unit) {
  const int32_t log = pedigree_log_unit(unit);
  qc_message(pt::missing_header, screen, log, 1);
  qc_timer("start");
  int32_t count = 0;
  if (id_table.allocated()) {
    for (int64_t s = 1; s <= id_table.nentry; ++s) {
      // Word 1 holds the animal code, and 0 marks a slot without an animal, so words 2 and 3 mean
      // nothing there.
      if (id_table.data(1, s) == 0) continue;
      if (id_table.data(2, s) != -1 && id_table.data(3, s) != -1) continue;
      const std::string text = std::string(pt::missing_parent) + slot_name(id_table, s);
      // count is tested before it is incremented, so reports 1 to 50 reach the screen and report
      // 51 onwards goes to the log only.
      qc_message(text, count < kPedigreeScreenLimit ? screen : 0, log);
      ++count;
      // Testing for equality prints this notice once, right after report 50, even when no further
      // one follows.
      if (count == kPedigreeScreenLimit) rt::write_list(kStdoutUnit, std::string(pt::missing_more));
    }
  }
  qc_message(pedigree_elapsed_line(qc_timer("end")), screen, log);
  status = count;
}

void qc_pedigree_check_siredam(const hs::hash_table& id_table, const std::vector<int32_t>& ped,
                               const std::vector<int64_t>& id_rows, int32_t screen, int32_t& status, int32_t unit,
                               bool by_identifier) {
  const int32_t log = pedigree_log_unit(unit);
  qc_message(pt::siredam_header, screen, log, 1);
  rt::write_list(kStdoutUnit, std::string(pt::siredam_limit));
  qc_timer("start");
  const int64_t n = static_cast<int64_t>(ped.size() / 2);
  // Use of each code so far: 0 unseen, 1 sire, 2 dam, 3 reported (and code 0).
  std::vector<int32_t> use(static_cast<size_t>(n) + 1, 0);
  // Code 0 stands for an unknown parent. Starting it at 3 keeps animals with unknown parents out
  // of both tests below.
  use[0] = 3;
  int32_t count = 0;
  auto report = [&](int32_t code, std::string_view text) {
    if (by_identifier) {
      const int64_t slot = static_cast<size_t>(code) < id_rows.size() ? id_rows[static_cast<size_t>(code)] : 0;
      // A code without a slot leaves before it is counted or marked 3, so a later conflicting use
      // tries it again.
      if (slot < 1) return;
    }
    const std::string line = std::string(text) + pedigree_code_name(id_table, id_rows, code, by_identifier);
    qc_message(line, count < kPedigreeScreenLimit ? screen : 0, log);
    ++count;
    use[static_cast<size_t>(code)] = 3;
  };
  for (int64_t i = 1; i <= n; ++i) {
    const int32_t s = ped[2 * static_cast<size_t>(i - 1)];
    const int32_t d = ped[2 * static_cast<size_t>(i - 1) + 1];
    if (s >= 0 && s <= n) {
      // If code 7 is the sire of animal 3, its use becomes 1; as dam of animal 9 it is then
      // reported and set to 3, which silences later uses. The sire is handled first, so one code
      // in both places of a line is reported too.
      int32_t& u = use[static_cast<size_t>(s)];
      if (u == 0) u = 1;
      else if (u == 2) report(s, pt::sire_as_dam);
    }
    if (d >= 0 && d <= n) {
      int32_t& u = use[static_cast<size_t>(d)];
      if (u == 0) u = 2;
      else if (u == 1) report(d, pt::dam_as_sire);
    }
  }
  qc_message(pedigree_elapsed_line(qc_timer("end")), screen, log);
  status = count;
}

std::string dot_quoted_name(std::string_view name) {
  std::string out;
  out.reserve(name.size() + 2);
  out += '"';
  for (const char c : name) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  out += '"';
  return out;
}

void qc_pedigree_check_loops(const hs::hash_table& id_table, const std::vector<int32_t>& ped,
                             const std::vector<int64_t>& id_rows, int32_t screen, int32_t& status, int32_t unit,
                             int32_t dot_unit, bool by_identifier) {
  const int32_t log = pedigree_log_unit(unit);
  qc_message(pt::loops_header, screen, log, 1);
  qc_timer("start");
  const int32_t n = static_cast<int32_t>(std::min<size_t>(ped.size() / 2, 2147483647));
  const size_t nn = static_cast<size_t>(n);
  std::vector<int32_t> first(nn + 1, 0);
  std::vector<int32_t> progeny(2 * nn + 1, 0);
  const std::span<const int32_t> table(ped.data(), 2 * nn);
  // The progeny lists have to be built first, because the generation order takes them as input.
  orvex::pedigree::count_progeny(n, table, first, progeny);
  const bool dot = dot_unit >= 0;
  if (dot) rt::write_line(dot_unit, pt::dot_open);
  status = 0;
  std::vector<int32_t> generation(nn, 0);
  // A std::vector<bool> packs its bits and cannot back a span of bool, hence the plain array.
  // make_unique starts it all false, that is, unplaced.
  const auto placed_store = std::make_unique<bool[]>(nn + 1);
  const std::span<bool> placed(placed_store.get(), nn + 1);
  int32_t loop = 0;
  orvex::pedigree::order_by_generation(n, table, first, progeny, generation, loop, placed);
  // Animals in a loop that no founder leads into are never reached and leave
  // the indicator at 0, so every unplaced animal counts, whatever it says.
  bool any_unplaced = loop != 0;
  for (size_t i = 1; i <= nn && !any_unplaced; ++i) any_unplaced = !placed[i];
  if (any_unplaced) {
    status = 1;
    qc_message(pt::loops_found, screen, log);
    auto name = [&](int32_t code) {
      return code > 0 ? pedigree_code_name(id_table, id_rows, code, by_identifier) : std::string("0");
    };
    for (int32_t i = 1; i <= n; ++i) {
      if (placed[static_cast<size_t>(i)]) continue;
      const int32_t s = ped[2 * static_cast<size_t>(i - 1)];
      const int32_t d = ped[2 * static_cast<size_t>(i - 1) + 1];
      const std::string animal = name(i);
      // A parent code outside 1..n is no row of ped, so it is listed as "0" and gets no edge in
      // the graph.
      const std::string sire = (s >= 1 && s <= n) ? name(s) : std::string("0");
      const std::string dam = (d >= 1 && d <= n) ? name(d) : std::string("0");
      qc_message("  " + animal + " " + sire + " " + dam, screen, log);
      if (dot) {
        const std::string target = dot_quoted_name(animal);
        // Edges run from parent to progeny. If animals 1 and 2 are each other's sire, the two
        // lines written are 2 -> 1 and 1 -> 2, a visible cycle.
        if (s >= 1 && s <= n) rt::write_line(dot_unit, "  " + dot_quoted_name(sire) + " -> " + target);
        if (d >= 1 && d <= n) rt::write_line(dot_unit, "  " + dot_quoted_name(dam) + " -> " + target);
      }
    }
    if (dot) rt::write_line(dot_unit, pt::dot_close);
  } else if (dot) {
    rt::write_line(dot_unit, pt::dot_no_loops);
    rt::write_line(dot_unit, pt::dot_close);
  }
  qc_message(pedigree_elapsed_line(qc_timer("end")), screen, log);
}

}  // namespace orvex::qc
