// Animal call rates, their reports, and the removal of flagged animals from
// the genotyped pedigree.
#include "qc/qc_stat_animals.h"

#include <bit>
#include <cmath>
#include <cstdlib>

#include "genotypes/genotype_matrix.h"
#include "genotypes/packed_code.h"
#include "qc/qc_messages.h"
#include "qc/qc_stat_common.h"
#include "qc/qc_stat_labels.h"
#include "qc/qc_stat_markers.h"
#include "runtime/text.h"
#include "runtime/threads.h"
#include "runtime/units.h"

namespace orvex::qc {

namespace gt = orvex::genotypes;
namespace rt = orvex::runtime;

namespace {

constexpr std::string_view kOfAnimals = "animals";

// An index past the end reads as not set, so a vector that is empty or shorter than the animal
// count marks nobody beyond its length.
bool set_at(const std::vector<int32_t>& v, size_t i) { return i < v.size() && v[i] != 0; }

// First words of lines 1..n of the XrefID file (blank where a line has fewer
// than two words or the file ends first), in one pass over the file.
std::vector<std::string> xrefid_first_words(const QC_PARAMETERS& p, int32_t n) {
  // One entry per requested line exists from the start, so a caller may index by animal number
  // minus 1 even when the file cannot be opened or ends early. A negative n is turned into 0
  // before the cast, which would otherwise ask for a huge vector.
  std::vector<std::string> words(static_cast<size_t>(n > 0 ? n : 0));
  if (!p.lxrefid || n <= 0) return words;
  const rt::OpenOptions o = rt::OpenOptions::old_for_reading(rt::trim(p.xrefid));
  int unit = -1;
  if (rt::open_first_free_unit(o, unit, 10, 1000) != 0) return words;
  std::string line;
  for (int32_t k = 0; k < n; ++k) {
    if (rt::read_line(unit, line) != rt::kIostatOk) break;
    // Only the first 64 characters count. A line whose second word starts after them has one word
    // left, and its entry stays blank.
    if (line.size() > 64) line.resize(64);
    const auto parts = rt::split_words(line, false);
    if (parts.size() >= 2) words[static_cast<size_t>(k)] = std::string(parts[0]);
  }
  rt::close_unit(unit);
  return words;
}

}  // namespace

// Fills called with one count per animal, taken over the kept markers only, and returns the number
// of those markers. The two belong together as numerator and denominator of the call rate. With no
// animals or no markers the counts stay 0.
int64_t qc_stat_called_per_animal(const QC_PARAMETERS& p, std::vector<int32_t>& called) {
  const int64_t m = p.nmarker > 0 ? p.nmarker : 0;
  const int64_t n = p.nanimal > 0 ? p.nanimal : 0;
  called.assign(static_cast<size_t>(n), 0);
  const std::vector<uint8_t> keep = qc_stat_kept_markers(p);
  int64_t effective = 0;
  for (const uint8_t k : keep) effective += k;
  if (n == 0 || m == 0) return effective;
  switch (qc_stat_storage(p)) {
    case StatStorage::pack32: {
      // The stored counts stand in for a new pass only if they were made on this very store, with
      // the same set of kept markers and one count per animal. After a further marker is dropped
      // they would no longer match the denominator in effective, so the columns are counted again.
      const auto& kept = p.store_counts;
      if (kept.masked_store != nullptr && kept.masked_store == p.genotypes_pack32.data() &&
          kept.kept_markers == keep && kept.animal_called.size() == static_cast<size_t>(n)) {
        // Counted by the masking pass over the store as it stands.
        called = kept.animal_called;
        break;
      }
      const auto P = qc_stat_pack32(p);
      std::vector<uint32_t> mask(static_cast<size_t>(P.nwords), 0);
      gt::pack_mask32(m, keep, P.nwords, mask);
      const int64_t w = P.nwords;
#pragma omp parallel num_threads(qc_stat_threads(p))
      {
        rt::note_team("animal statistics");
#pragma omp for schedule(static)
        // Each column belongs to one animal and each iteration writes only its own element of
        // called, so the threads need no locking.
        for (int64_t j = 0; j < n; ++j) {
          const uint32_t* col = P.column(j);
          int64_t bits = 0;
          for (int64_t k = 0; k < w; ++k)
            bits += std::popcount(gt::called_mask32(col[k]) & mask[static_cast<size_t>(k)]);
          // A called genotype of a kept marker leaves two set bits after the masking, so 6 bits
          // mean 3 called genotypes.
          called[static_cast<size_t>(j)] = static_cast<int32_t>(bits / 2);
        }
      }
      break;
    }
    case StatStorage::int8: {
      const auto g = qc_stat_int8(p);
#pragma omp parallel num_threads(qc_stat_threads(p))
      {
        rt::note_team("animal statistics");
#pragma omp for schedule(static)
        for (int64_t j = 0; j < n; ++j) {
          int32_t c = 0;
          for (int64_t i = 0; i < m; ++i)
            c += (keep[static_cast<size_t>(i)] != 0 && gt::genotype_called(g(i, j))) ? 1 : 0;
          called[static_cast<size_t>(j)] = c;
        }
      }
      break;
    }
    case StatStorage::real64: {
      const auto g = qc_stat_real64(p);
      // Here the animal is the first index and the marker the second, so the outer loop runs over
      // markers and adds to the counts of all animals in turn. This relies on the zeros assigned
      // at the top, and threads sharing out the markers would collide on the same counters.
      for (int64_t i = 0; i < m; ++i) {
        if (keep[static_cast<size_t>(i)] == 0) continue;
        for (int64_t j = 0; j < n; ++j) called[static_cast<size_t>(j)] += gt::genotype_called(g(j, i)) ? 1 : 0;
      }
      break;
    }
  }
  return effective;
}

// Works in stages: count, flag, mark the pedigree, then write the two optional reports. The
// reports use the rates computed here and do not depend on lcra, while the flags do. A dry run
// only prints what would be done and counts nothing.
void qc_animal_call_rate(QC_PARAMETERS& p) {
  if (!p.lsnpfile) return;
  const int32_t log = qc_stat_log(p);
  const int64_t n = p.nanimal > 0 ? p.nanimal : 0;
  const size_t nz = static_cast<size_t>(n);
  auto say = [&](const std::string& text, int32_t before = 0) { qc_message(text, p.screen, log, before); };
  auto dry = [&](const std::string& text) { qc_message(text, p.screen, -1); };
  // The vectors only grow, so flags and skip marks set by earlier steps survive.
  if (p.animal_flag.size() < nz) p.animal_flag.resize(nz, 0);
  if (p.animal_skip.size() < nz) p.animal_skip.resize(nz, 0);

  std::vector<int32_t> called;
  std::vector<double> rate(nz, 0.0);
  // Without effective markers no call rate exists: nothing is counted,
  // flagged or logged, and the reports say so.
  bool defined = true;

  if (p.dry_run) {
    dry("  (Dry run) Compute call rate for animals.");
    dry(rt::fmt("(A,F7.4)", std::string("            Criterion: call rate < "), p.cra_threshold));
    if (p.lcra) p.animal_flag_checked[1] = true;
  } else {
    if (!qc_stat_store_ok(p)) qc_stat_require_store(p);
    qc_timer("start");
    say("* Call rate for animals:", 1);
    const int64_t effective = qc_stat_called_per_animal(p, called);
    defined = effective > 0;
    for (size_t i = 0; i < nz; ++i) {
      // With 45 called genotypes on 50 effective markers the rate is 0.9.
      rate[i] = defined ? static_cast<double>(called[i]) / static_cast<double>(effective) : 0.0;
    }
    say("   number of effective markers = " + qc_stat_int(effective));
    say("   number of genotyped animals = " + qc_stat_int(n));
    if (!defined) say("   No effective markers: animal call rates are not computed.");
    // The limits are single-precision values widened to double, which decides rates lying exactly
    // on a limit: 0.99f is slightly above 0.99, so 99 of 100 is counted below it, while 0.95f and
    // 0.90f are slightly below their decimals, so 95 of 100 and 90 of 100 are not.
    const double limits[3] = {static_cast<double>(0.99f), static_cast<double>(0.95f), static_cast<double>(0.90f)};
    const char* labels[3] = {"   call rate < 0.99            = ", "   call rate < 0.95            = ",
                             "   call rate < 0.90            = "};
    // The classes are cumulative: a rate of 0.93 is counted under 0.99 and 0.95 but not under
    // 0.90.
    for (int k = 0; k < 3; ++k) {
      int64_t c = 0;
      for (size_t i = 0; i < nz; ++i) c += (defined && rate[i] < limits[k]) ? 1 : 0;
      say(qc_stat_count_line(labels[k], c, n, kOfAnimals));
    }
    say(qc_stat_elapsed_line(qc_timer("end")));
    if (p.lcra) {
      for (size_t i = 0; i < nz; ++i) {
        // An animal that already carries a flag keeps it, so the first reason recorded stands.
        if (defined && rate[i] < p.cra_threshold && p.animal_flag[i] == 0) {
          p.animal_flag[i] = 1;
          p.animal_skip[i] = -1;
        }
      }
      int64_t c = 0;
      // Counts flag value 1 only, so an animal below the threshold that was flagged with another
      // value earlier is not included.
      for (size_t i = 0; i < nz; ++i) c += p.animal_flag[i] == 1 ? 1 : 0;
      say("     QC for animal call rate: < " + qc_stat_real(p.cra_threshold, "(F7.4)"));
      say(qc_stat_count_line("        unqualified            = ", c, n, kOfAnimals));
      p.animal_flag_checked[1] = true;
    }
    if (p.remove_animals) {
      say("   The unqualified animals will be excluded from the subsequent quality control.");
      // Must follow the flagging above, because the marking reads animal_skip.
      if (p.lpedfile) qc_mark_removed_parents(p);
    } else {
      say("   The unqualified animals are NOT REMOVED in this run. Just checking.");
    }
  }

  if (p.outcallrate) {
    const std::string name = rt::quoted(p.callrate_a_file);
    if (p.dry_run) {
      dry("  (Dry run) Save call rate for animals to a file " + name);
    } else {
      say("   Animal call rate file       = " + name);
      ReportFile out(p.callrate_a_file, p);
      for (size_t i = 0; i < nz; ++i) {
        if (defined) {
          out.list(static_cast<int32_t>(i + 1), static_cast<float>(rate[i]));
        } else {
          // "NA" ends where a rate's 15-character field would end, after
          // the blank that separates a text from the number before it.
          out.list(static_cast<int32_t>(i + 1), std::string("            NA"));
        }
      }
      out.close();
    }
  }

  if (!rt::trim(p.gen_call_rate_file).empty()) {
    const std::string name = rt::quoted(p.gen_call_rate_file);
    if (p.dry_run) {
      dry("  (Dry run) Logging removed animals due to low call rate in " + name);
    } else {
      say("   Log for low call-rate       = " + name);
      ReportFile out(p.gen_call_rate_file, p);
      std::vector<std::string> xref_words;
      // Without effective markers the words are not read; the loop below then skips each animal
      // before it would index the empty vector.
      if (p.lxrefid && defined) xref_words = xrefid_first_words(p, static_cast<int32_t>(n));
      for (size_t i = 0; i < nz; ++i) {
        if (!defined || !(rate[i] < p.cra_threshold)) continue;
        const std::string id = qc_stat_trim(qc_animal_id_text(static_cast<int32_t>(i + 1), p));
        if (p.lxrefid) {
          out.fmt("(A,A,1X,A,1X,F5.2)", std::string(" Genotyped Animal with low call rate  "), id, xref_words[i],
                  rate[i]);
        } else {
          // The word REMOVED only for an animal that this run takes out.
          const std::string head = p.animal_skip[i] != 0 ? " Genotyped Animal with low call rate REMOVED"
                                                         : " Genotyped Animal with low call rate";
          out.fmt("(A,1X,A,1X,F5.2)", head, id, rate[i]);
        }
      }
      out.close();
    }
  }
}

// Reads the file from its first line up to line n on each call, so a loop over animals is better
// served by one call of xrefid_first_words. The result is blank when the line gives no word, and
// has exactly the requested length.
std::string qc_xrefid_first_word(const QC_PARAMETERS& p, int32_t n, int32_t length) {
  std::string word;
  if (p.lxrefid && n >= 1) {
    const auto words = xrefid_first_words(p, n);
    word = words[static_cast<size_t>(n - 1)];
  }
  const size_t len = length > 0 ? static_cast<size_t>(length) : 0;
  return rt::fixed_length(word, len);
}

// A negative sign is the removal mark and the magnitude keeps the parent code. If animal 3 is
// removed and has parents 1 and 2, its pair becomes -1, -2, and an animal with sire 3 gets -3
// there. An unknown parent, 0, stays 0.
void qc_mark_removed_parents(QC_PARAMETERS& p) {
  const int64_t n = p.nanimal > 0 ? p.nanimal : 0;
  // Sire and dam of animal i (from 0) sit at 2i and 2i + 1; a table too short for n such pairs is
  // left untouched.
  if (p.genotyped_ped.size() < static_cast<size_t>(2 * n)) return;
  // A parent code above n is not among the genotyped animals, so it never counts as removed.
  auto removed = [&](int32_t a) { return a >= 1 && a <= n && set_at(p.animal_skip, static_cast<size_t>(a - 1)); };
  for (int64_t i = 0; i < n; ++i) {
    int32_t& s = p.genotyped_ped[static_cast<size_t>(2 * i)];
    int32_t& d = p.genotyped_ped[static_cast<size_t>(2 * i + 1)];
    // Entries already negative stay negative, so a second call keeps the marks.
    if (set_at(p.animal_skip, static_cast<size_t>(i))) {
      s = -std::abs(s);
      d = -std::abs(d);
    }
    if (s > 0 && removed(s)) s = -s;
    if (d > 0 && removed(d)) d = -d;
  }
}

}  // namespace orvex::qc
