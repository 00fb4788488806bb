// The effects of the genomic OPTION keywords of the APY approximation of the
// G-inverse: its type and core condition, block size, negative diagonals of
// the non-core block, tau factors, the block files to save or read and the
// storage of Gpy. They write the APY record, the ApyGi record and the APY
// switches of the option state; the combinations are judged by the final
// rules once every keyword is read.
#include <string>

#include "genomic/apy_partition.h"
#include "genomic/apy_structure.h"
#include "genomic/genomic_option_keywords.h"
#include "genomic/matrix_info.h"
#include "runtime/format.h"
#include "runtime/stop.h"
#include "runtime/text.h"
#include "runtime/units.h"

namespace orvex::genomic {

namespace rt = orvex::runtime;

namespace {

// A reference into the shared matrix records, so an assignment through it changes the state that
// the Read, Save and Create keywords work on.
matrix_info& apy_gi() { return genomic_matrices_state().ApyGi; }
apy_structure& apy() { return genomic_apy_state(); }

// The other keywords that need the APY approximation test use_apy, which is set here, so this
// effect has to run before ReadApyGInverse and snpapy.
void apy_option(const OptionLookup& r) {
  if (!r.present()) return;
  // Three values are the minimum; further ones are ignored.
  if (r.n < 3) rt::stop_with_lines({"ERROR: OPTION Apy has 3 arguments: type, pos, and \"condition\"."});
  apy_structure& a = apy();
  a.method = read_i10(r, 0);
  a.position = read_i10(r, 1);
  if (a.position <= 0) rt::stop_with_lines({"ERROR: Invalid apy position"});
  // The third value is taken as text, because the parser splits it into a subject, a relation and
  // a value.
  parse_apy_condition(r.text(2), a.cond_subject, a.cond_relation, a.cond_value);
  opt().use_apy = true;
  apy_gi().make = true;
  echo("* apy method (default=0):", a.method);
}

void apy_blksize(const OptionLookup& r) { set_i10(r, apy().blksize, "* apy block size (default=4096):"); }

void apy_negative_diag(const OptionLookup& r) {
  if (!r.present()) return;
  GenomicOptions& o = opt();
  // The method and the replacement value are taken independently: one value sets the method and
  // keeps the current replacement, two values set both.
  if (r.with_value()) o.apy_negative_diag = read_i10(r, 0);
  if (r.n >= 2) o.apy_negative_diag_value = widened(r.values[1]);
  echo("* Method of negative diagonals in APY (default=0)", o.apy_negative_diag);
  // The number is stored and echoed before it is judged; any method other than 0 or 1 ends in the
  // stop.
  switch (o.apy_negative_diag) {
    case 0:
      echo("  Will stop if there is a negative diagonal in Gyy.");
      break;
    case 1:
      echo("  Will replace negative diagonals in Gyy with ", static_cast<float>(o.apy_negative_diag_value));
      break;
    default:
      rt::stop_with_lines({"unknown apy_negative_diag method"});
  }
}

void save_apy_g_inverse(const OptionLookup& r) {
  // The keyword counts only without values; with one it is ignored and nothing is echoed.
  if (!r.alone()) return;
  apy_gi().save = true;
  echo("* Save Apy G-inverse blocks (default=.false.)");
}

void save_apy_g(const OptionLookup& r) {
  if (!r.alone()) return;
  opt().save_apy_g = true;
  echo("* Save Apy G blocks (default=.false.)");
}

// The blocks are read for the partition OPTION apy makes, so that option must
// stand too. A name beginning "path:" names the folder of the block files,
// which must end with a slash since the file names are appended to it.
void read_apy_g_inverse(const OptionLookup& r) {
  if (!r.present()) return;
  if (!opt().use_apy) {
    rt::stop_with_lines({" ERROR: Trying to read Apy G-inverse blocks from a file ",
                         "        but the fundamental option \"OPTION apy 2 ...\" is missing.",
                         "        It is still needed to read the block ApyGInverse."});
  }
  echo("* Read Apy G-inverse blocks (default=.false.)");
  matrix_info& x = apy_gi();
  x.read = true;
  // Without a value the record keeps the name it already has, and no file line is echoed.
  if (!r.with_value()) return;
  x.name = option_file_name(r.text(0));
  // The prefix stays in the stored name and is cut only for the echo. "path:blocks/" is echoed as
  // "blocks/" and accepted, while "path:blocks" or a bare "path:" stops for want of the slash. A
  // mixed spelling such as "Path:" is taken as a file name.
  const std::string_view prefix = std::string_view(x.name).substr(0, 5);
  if (prefix == "path:" || prefix == "PATH:") {
    echo(" * Apy G-inverse path (default \"./\"): " + std::string(rt::trim(std::string_view(x.name).substr(5))));
    if (x.name.empty() || x.name.back() != '/')
      rt::stop_with_lines({"The path for readApyGInverse should end with a slash (/)"});
  } else {
    echo(" * Apy G-inverse file (default \"ApyGi\"): " + x.name);
  }
}

void apy_diag_gpp(const OptionLookup& r) {
  if (!r.present()) return;
  apy().diag_Gpp = true;
  echo("* Apy Gpp to be diagonalized (default=.false.)");
}

void apy_chol(const OptionLookup& r) {
  if (!r.present()) return;
  opt().apy_chol = true;
  echo("* Cholesky factor of G_apy (default=.false.)");
}

void apy_microtau(const OptionLookup& r) {
  if (!r.with_value()) return;
  // Fewer or more than three values stop the run, so the three factors are replaced together or
  // not at all.
  if (r.n != 3) rt::stop_with_lines({"OPTION apy_microTau: Three paremeters are need (Tau for Gpp,Gpy,Gyy)"});
  apy_structure& a = apy();
  a.TauGpp = widened(r.values[0]);
  a.TauGpy = widened(r.values[1]);
  a.TauGyy = widened(r.values[2]);
  // The echo prints the numbers as they were read in single precision, not the stored doubles.
  rt::write_fmt(rt::kStdoutUnit, "(A,G0,2(1X,G0))", " * TauGpp,TauGpy,TauGyy defaults all 1.0) :", r.values[0],
                r.values[1], r.values[2]);
}

void new_blending(const OptionLookup& r) {
  if (!r.alone()) return;
  opt().new_blending = true;
  echo("* Block-blending for APY (sub:createA22Colleau2_block_APY)");
}

void tuning_coef_apy(const OptionLookup& r) {
  if (!r.alone()) return;
  opt().tuning_coef_apy = true;
  echo("* Fast calculation of A22 statistics for APY when AlphaBeta 1.0 0.0");
}

void snpapy(const OptionLookup& r) {
  if (!r.present()) return;
  GenomicOptions& o = opt();
  echo("* Calculate SNP effects and IP based on snp-apy");
  // This test depends on the Apy keyword having run already, as it is the one that sets use_apy
  // here.
  if (!o.use_apy)
    rt::stop_with_lines({" ERROR: OPTION snpapy requires the fundamental option \"OPTION apy 2 ...\""});
  o.snpapy = true;
  if (r.n > 1) rt::stop_with_lines({" ERROR: too many arguments for OPTION snpapy"});
  // Without an argument, SNP effects by snp-apy are switched on and neither saving nor reading is
  // requested.
  if (r.n != 1) return;
  const std::string_view word = r.text(0);
  if (word == "save" || word == "Save") {
    o.snpapy_save = true;
    echo("* Save Gpp and Gppi for snp-apy");
  } else if (word == "read" || word == "Read") {
    o.snpapy_read = true;
    // Reading replaces making: the make switch that OPTION Apy turned on is taken back, and the
    // read switch is set. The Gpy keyword looks at that read switch when its word is "disk".
    apy_gi().make = false;
    apy_gi().read = true;
    echo("* Read Gpp and Gppi for snp-apy");
  } else {
    echo("ERROR: invalid argument for OPTION snpapy");
  }
}

void save_pmatrix(const OptionLookup& r) {
  if (!r.alone()) return;
  opt().save_pmatrix = true;
  echo("* Save P=inv(Gcc)*Gcn");
}

void gpy(const OptionLookup& r) {
  if (!r.with_value()) return;
  GenomicOptions& o = opt();
  const std::string_view word = r.text(0);
  if (word == "memory") {
    o.gpy_in_memory = true;
    echo("* Gpy in memory (default)");
  } else if (word == "disk") {
    // The word "disk" has two meanings. When the blocks are read, Gpy stays on disk; when they are
    // made, Gpy is built in memory and also saved for mapping. The read switch must therefore be
    // final before this keyword runs.
    if (apy_gi().read) {
      o.gpy_in_memory = false;
      echo("* Read Gpy from disk");
    } else {
      o.gpy_save_for_mapping = true;
      echo("* Gpy will be created in memory and saved for memory mapping");
    }
  } else if (word == "all_in_disk") {
    // Here Gpy is never held whole in memory, whether or not the blocks are read, so both switches
    // are set without looking at the record.
    o.gpy_in_memory = false;
    o.gpy_all_in_disk = true;
    echo("* Gpy will be created in disk for memory mapping");
  } else {
    rt::stop_with_lines({"Wrong argument Gpy"});
  }
}

// clang-format off
constexpr NamedOptionEffect kApyEffects[] = {
    {"Apy", apy_option}, {"Apy_blksize", apy_blksize}, {"Apy_negative_diag", apy_negative_diag},
    {"SaveApyGInverse", save_apy_g_inverse}, {"SaveApyG", save_apy_g}, {"ReadApyGInverse", read_apy_g_inverse},
    {"apy_diag_gpp", apy_diag_gpp}, {"apy_chol", apy_chol}, {"apy_microtau", apy_microtau},
    {"new_blending", new_blending}, {"tuning_coef_apy", tuning_coef_apy}, {"snpapy", snpapy},
    {"savePmatrix", save_pmatrix}, {"Gpy", gpy},
};
// clang-format on

}  // namespace

// The result tests false when the name is not in the table, so a caller can go on to another
// table.
OptionEffect apy_keyword_effect(std::string_view name1) { return find_option_effect(kApyEffects, name1); }

}  // namespace orvex::genomic
