// The animal step of the quality-control run: skip and exclude lists of
// animals, animal call rates and the Mendelian conflict check.
#include "qc/qc_mendel_conflicts.h"
#include "qc/qc_messages.h"
#include "qc/qc_stat_animals.h"
#include "qc/qc_stat_common.h"
#include "qc/qc_stat_labels.h"
#include "qc/qc_steps.h"

namespace orvex::qc {

// Each animal carries one code in p.animal_flag, 0 meaning no finding so far. The lists are
// applied first, skip before exclude, and each writes only where the flag is still 0, so the
// earliest finding wins.
void qc_animal_statistics(QC_PARAMETERS& p) {
  if (!p.lsnpfile) return;
  const int32_t log = qc_stat_log(p);
  const int64_t n = p.nanimal > 0 ? p.nanimal : 0;
  const size_t nz = static_cast<size_t>(n);
  auto say = [&](const std::string& text, int32_t before = 0) { qc_message(text, p.screen, log, before); };
  auto dry = [&](const std::string& text) { qc_message(text, p.screen, -1); };
  // The bounds test lets an empty or short list vector count as unmarked, so no list needs to have
  // been read.
  auto marked = [](const std::vector<int32_t>& v, size_t i) { return i < v.size() && v[i] != 0; };
  // Reads nz entries, so it may be called only after p.animal_flag has been assigned below.
  auto count_code = [&](int32_t code) {
    int64_t c = 0;
    for (size_t i = 0; i < nz; ++i) c += p.animal_flag[i] == code ? 1 : 0;
    return c;
  };

  say("Compute statistics for quality-control step2: animals", 1);
  p.animal_flag.assign(nz, 0);
  p.animal_skip.assign(nz, 0);

  if (p.lskip_animal_list) {
    if (p.dry_run) {
      dry("  (Dry run) Put flags to skipped animals due to list.");
      dry("            The animals will be temporarily excluded from the subsequent QC.");
    } else {
      for (size_t i = 0; i < nz; ++i) {
        if (marked(p.skip_animal_ids, i) && p.animal_flag[i] == 0) p.animal_flag[i] = kAnimalSkipCode;
      }
      say("     QC for user-supplied list");
      say(qc_stat_count_line("        skipped                = ", count_code(kAnimalSkipCode), n, "animals"));
    }
  }
  if (p.lexclude_animal_list) {
    if (p.dry_run) {
      dry("  (Dry run) Put flags to animals due to list.");
      dry("            Criterion: user-supplied");
    } else {
      for (size_t i = 0; i < nz; ++i) {
        // An animal already skipped keeps kAnimalSkipCode and is not counted among the excluded.
        if (marked(p.exclude_animal_ids, i) && p.animal_flag[i] == 0) p.animal_flag[i] = 4;
      }
      say("     QC for user-supplied list");
      say(qc_stat_count_line("        excluded               = ", count_code(4), n, "animals"));
    }
    // Set in a dry run too, since it records that the criterion was requested, not that animals
    // were found.
    p.animal_flag_checked[4] = true;
  }

  // Both checks come after the lists, so they receive a record whose list flags are already in
  // place.
  qc_animal_call_rate(p);
  qc_mendelian_conflicts(p);
}

}  // namespace orvex::qc
