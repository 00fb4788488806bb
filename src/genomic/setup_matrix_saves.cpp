// Saves of dense matrices by the set-up's file options.
#include "genomic/setup_matrix_saves.h"

#include <string>

#include "genomic/genomic_options.h"
#include "genomic/grm_files.h"
#include "runtime/text.h"
#include "runtime/units.h"

namespace orvex::genomic {

namespace rt = orvex::runtime;

// Turns the genomic options into write settings for a dense matrix and passes both to a writer:
// `lnewfmt` picks printGmA22_densem, otherwise print_densem_with_ids. Neither save calls the
// announcement or box helpers, so a caller that wants those lines calls them itself.
void setup_announce(std::string_view lead, std::string_view file) {
  std::string line(lead);
  line += '"';
  line += rt::trim(file);
  line += '"';
  rt::write_line(rt::kStdoutUnit, line);
}

void setup_report_box(std::string_view dashes, std::string_view title) {
  rt::write_line(rt::kStdoutUnit, "");
  rt::write_line(rt::kStdoutUnit, dashes);
  rt::write_line(rt::kStdoutUnit, title);
  rt::write_line(rt::kStdoutUnit, dashes);
}

void setup_standard_save(const sparse::densem& m, std::string_view file, std::optional<std::string_view> tag,
                         bool internal, std::span<const double> extra_r_info) {
  const GenomicOptions& o = genomic_options_state();
  GrmWriteOptions w;
  w.binary = o.lbin;
  if (o.lnewfmt) {
    // Both arms are views, so the conditional itself copies no characters.
    w.mode = internal ? std::string_view("internal") : std::string_view(o.matrix_save_mode);
    w.tag = tag;
    w.extra_r_info = extra_r_info;
    printGmA22_densem(m, file, w);
  } else {
    // `internal`, `tag` and `extra_r_info` have no effect on this branch; `lbin` still applies.
    w.mode = "internal";
    print_densem_with_ids(m, file, w);
  }
}

void setup_origid_save(const sparse::densem& m, std::string_view file) {
  GrmWriteOptions w;
  w.mode = "internal";
  // Fixed here, not taken from `lbin`, so this save asks for text even when the standard one is
  // binary.
  w.binary = false;
  w.origID = true;
  if (genomic_options_state().lnewfmt) {
    printGmA22_densem(m, file, w);
  } else {
    print_densem_with_ids(m, file, w);
  }
}

}  // namespace orvex::genomic
