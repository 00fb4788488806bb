// The driver of the genomic quality control: its order of steps, the choice
// of frequencies, the after-check block, and the pieces its steps share (the
// label tables, the report files, the view of the genotype matrix).
#include <algorithm>
#include <string>

#include "genomic/genomic_clean_files.h"
#include "genomic/genomic_exports.h"
#include "genomic/genomic_map.h"
#include "genomic/genomic_options.h"
#include "genomic/genomic_pedigree.h"
#include "genomic/genomic_qc.h"
#include "genomic/genomic_version.h"
#include "genomic/genotype_store.h"
#include "genomic/h2_gene_content.h"
#include "genomic/marker_redundancy.h"
#include "genomic/parentage_checks.h"
#include "runtime/format.h"
#include "runtime/text.h"
#include "runtime/units.h"

namespace orvex::genomic {

namespace rt = orvex::runtime;

// Runs the marker and animal checks in a fixed order over one QcWork and leaves the centring and
// scaling frequencies in a process-wide state for the building of G. PRECREATEG sizes the arrays,
// obtains and chooses the frequencies, then lets the checks mark markers in snpflag and animals in
// the store's GenFlag, where 0 means still in use. Later steps depend on the flags and frequencies
// earlier ones leave, so the order of calls matters. Reports pass through QcReportFile, which
// gathers text and keeps the file only if close() is reached.
GenomicSetupState& genomic_setup_state() {
  static GenomicSetupState state;
  return state;
}

// Assigns into the same object, so references from genomic_setup_state() stay valid, but spans or
// pointers into its vectors do not.
void reset_genomic_setup_state() { genomic_setup_state() = GenomicSetupState{}; }

// The position in the table is the flag code: the filters store 1, 2 and 3 for call rate, MAF and
// monomorphic, so entries must not be reordered.
const std::array<std::string, 11>& snp_flag_labels() {
  static const std::array<std::string, 11> labels = [] {
    const std::array<std::string_view, 11> t{
        "",    "Call Rate",        "MAF",           "Monomorphic", "Excluded_by_user",    "Mendelian_error",
        "HWE", "High_Correlation", "Same_Position", "LD",          "H2_Gene_Content_Test"};
    std::array<std::string, 11> out;
    for (size_t i = 0; i < t.size(); ++i) out[i] = rt::fixed_length(t[i], kQcLabelWidth);
    return out;
  }();
  return labels;
}

const std::array<std::string, 6>& animal_flag_labels() {
  static const std::array<std::string, 6> labels = [] {
    const std::array<std::string_view, 6> t{
        "", "Call_Rate", "Parent-progeny_conflict", "Diagonal_outlier", "Excluded_by_user", "diag(Gi)<diag(A22i)"};
    std::array<std::string, 6> out;
    // Labels longer than the width are cut: "Parent-progeny_conflict" has 23 characters and
    // becomes "Parent-progeny_confl".
    for (size_t i = 0; i < t.size(); ++i) out[i] = rt::fixed_length(t[i], kQcLabelWidth);
    return out;
  }();
  return labels;
}

namespace {
// Static, because the label functions return it by reference; it has the width of the real labels
// so that report columns stay aligned.
const std::string& blank_label() {
  static const std::string blank(kQcLabelWidth, ' ');
  return blank;
}
}  // namespace

const std::string& snp_flag_label(int32_t code) {
  const auto& t = snp_flag_labels();
  if (code < 0 || code >= static_cast<int32_t>(t.size())) return blank_label();
  return t[static_cast<size_t>(code)];
}

const std::string& animal_flag_label(int32_t code) {
  const auto& t = animal_flag_labels();
  if (code < 0 || code >= static_cast<int32_t>(t.size())) return blank_label();
  return t[static_cast<size_t>(code)];
}

namespace {
// A threshold, not a limit: it is tested after a record has been added, so the gathered text can
// exceed it.
constexpr size_t kReportBlock = size_t{1} << 20;
}  // namespace

QcReportFile::QcReportFile(std::string_view name, int unit) : name_(name) {
  if (out_.open(name_, {}, unit) != 0) fail();
}

// A report destroyed before close() is abandoned, so a half-written file does not take the final
// name. After close() or fail() there is nothing left to give up.
QcReportFile::~QcReportFile() {
  if (!closed_) out_.abandon();
}

void QcReportFile::add(std::string_view format_text, const std::vector<rt::OutItem>& items) {
  rt::format_append(text_, rt::cached_format(format_text), items);
  text_.push_back('\n');
  if (text_.size() >= kReportBlock) flush_text();
}

void QcReportFile::line(const rt::Format& f, std::span<const rt::OutItem> items) {
  rt::format_append(text_, f, items);
  text_.push_back('\n');
  if (text_.size() >= kReportBlock) flush_text();
}

void QcReportFile::add_list(const std::vector<rt::OutItem>& items) {
  rt::list_directed_append(text_, items);
  text_.push_back('\n');
  if (text_.size() >= kReportBlock) flush_text();
}

void QcReportFile::lines(std::string_view text) {
  // A large block of whole lines goes to the unit as it is, without a copy
  // into the gathered text (the same bytes either way).
  if (text_.empty() && text.size() >= kReportBlock && text.back() == '\n') {
    // Taken only with no text waiting, or earlier lines would land after this block. The last
    // newline is dropped because write_line ends the record itself. The write status is just noted
    // here; the stop comes from close().
    out_.note(rt::write_line(out_.unit(), text.substr(0, text.size() - 1)));
    return;
  }
  text_.append(text);
  if (text_.size() >= kReportBlock) flush_text();
}

// With "a\nb\nc" gathered, "a\nb" is written and "c" stays; with `all` set, "c" then goes out as a
// line of its own.
void QcReportFile::flush_text(bool all) {
  if (text_.empty()) return;
  // The whole lines go out, the unit ending the last of them itself. A
  // piece of a line waits for its end, or goes out as the last line when
  // the file closes.
  const size_t last = text_.rfind('\n');
  if (last != std::string::npos) {
    out_.note(rt::write_line(out_.unit(), std::string_view(text_).substr(0, last)));
    text_.erase(0, last + 1);
  }
  if (all && !text_.empty()) {
    out_.note(rt::write_line(out_.unit(), text_));
    text_.clear();
  }
}

// The remaining text must be written before commit(), and `all` lets out a last line that has no
// newline.
void QcReportFile::close() {
  flush_text(true);
  closed_ = true;
  if (out_.commit() != 0) fail();
}

void QcReportFile::fail() {
  // The reason and status are read before abandon(), so the message does not depend on what that
  // call leaves behind.
  std::string reason = out_.reason();
  if (reason.empty()) reason = rt::fmt("(a,i0)", "status ", out_.error());
  out_.abandon();
  closed_ = true;
  rt::stop_with_lines({std::string(qc_msg::kCannotWrite) + name_, reason});
}

GenotypeMatrixView genomic_genotype_view() {
  GenotypeStore& gs = genomic_genotype_store();
  GenotypeMatrixView v;
  v.snp_rows = genomic_options_state().transpose_markers;
  v.m = v.snp_rows ? gs.genotypes_t_ref() : gs.genotypes_ref();
  // Widened before multiplying: 50000 animals by 60000 markers is 3000000000, beyond int32_t.
  const int64_t want = static_cast<int64_t>(gs.n_genotyped) * gs.n_snp;
  const int64_t have = static_cast<int64_t>(v.snp_rows ? gs.genotypes_t.size() : gs.genotypes.size());
  // The matrix size must match exactly, while GenId and GenFlag may be longer than the animal
  // count but not shorter.
  if (gs.n_genotyped < 0 || gs.n_snp < 0 || have != want ||
      gs.GenId.size() < static_cast<size_t>(std::max(gs.n_genotyped, 0)) ||
      gs.GenFlag.size() < static_cast<size_t>(std::max(gs.n_genotyped, 0)))
    rt::stop_with_list(qc_msg::kStoreShape, gs.n_genotyped, gs.n_snp, have, static_cast<int64_t>(gs.GenId.size()),
                       static_cast<int64_t>(gs.GenFlag.size()));
  return v;
}

int32_t qc_pedigree_code(int64_t k) { return genomic_genotype_store().GenId[static_cast<size_t>(k)]; }

// The identifier table is indexed by the code itself, with a slot for code 0, and is empty when
// the pedigree was read without original identifiers, so every call then stops. The message counts
// animals from 1, hence k + 1.
std::string qc_original_id(int64_t k) {
  const int32_t code = qc_pedigree_code(k);
  const auto& ids = genomic_pedigree().origid;
  if (code < 0 || static_cast<size_t>(code) >= ids.size())
    rt::stop_with_list("ERROR: no original identifier for genotyped animal (#gen, renumber Id):", k + 1, code);
  return rt::fixed_length(ids[static_cast<size_t>(code)], 25);
}

// Expects freq_computed to be filled, and freq_file too when either choice is 0. Centring and
// scaling are chosen independently; a value outside its own switch stops the run.
void qc_choose_frequencies(QcWork& w, int32_t whichfreq) {
  const GenomicOptions& o = genomic_options_state();
  GenomicSetupState& s = genomic_setup_state();
  const size_t n = static_cast<size_t>(w.n_snp);
  const double mean_computed = mean_real8(w.freq_computed);
  s.centring_freq.assign(n, 0.0);
  switch (whichfreq) {
    case 0:
      s.centring_freq = w.freq_file;
      break;
    case 1:
      std::fill(s.centring_freq.begin(), s.centring_freq.end(), 0.5);
      break;
    case 2:
      s.centring_freq = w.freq_computed;
      break;
    case 3:
      std::fill(s.centring_freq.begin(), s.centring_freq.end(), mean_computed);
      break;
    case 4:
      std::fill(s.centring_freq.begin(), s.centring_freq.end(), o.custom_freq_center);
      break;
    case 5:
      // Centring frequencies stay at the zeros assigned above. Scaling has no such choice, so 5
      // there stops the run.
      break;
    default:
      rt::stop_with_list(qc_msg::kWrongFreq, whichfreq);
  }
  // The filters test real frequencies, not the centring constants: with whichfreq 1 every centring
  // value is 0.5, yet a marker with computed frequency 0.02 still fails a minfreq of 0.05.
  w.freq_qc = whichfreq == 0 ? w.freq_file : w.freq_computed;
  switch (o.whichfreqScale) {
    case 0:
      s.scaling_freq = w.freq_file;
      break;
    case 1:
      s.scaling_freq.assign(n, 0.5);
      break;
    case 2:
      s.scaling_freq = w.freq_computed;
      break;
    case 3:
      s.scaling_freq.assign(n, mean_computed);
      break;
    case 4:
      s.scaling_freq.assign(n, o.custom_freq_scale);
      break;
    default:
      rt::stop_with_list(qc_msg::kWrongFreq, o.whichfreqScale);
  }
  s.allele_freq = s.centring_freq;
}

// Chromosome or sample exclusion, high correlation, LD and same-position checks do not open the
// block on their own.
bool qc_after_check_requested() {
  const GenomicOptions& o = genomic_options_state();
  // Requested clean files and the gene-content test also open the block:
  // without it they would be dropped without a word.
  return o.simple_imputation || o.hwe || o.monomorphic || o.minfreq != 0.0 || o.use_callrate ||
         o.use_callrate_anim || o.verify_parentage > 0 || o.save_clean_snps || o.h2_gene_content;
}

void qc_after_check_block(QcWork& w) {
  // Must come first: it refills freq_computed over the animals still in use, and the statistics
  // below are taken from those values.
  qc_frequencies_after_checks(w);
  const std::vector<int32_t>& flags = genomic_genotype_store().GenFlag;
  std::vector<double> in_use;
  for (int32_t i = 0; i < w.n_snp; ++i)
    if (w.snpflag[static_cast<size_t>(i)] == 0) in_use.push_back(w.freq_computed[static_cast<size_t>(i)]);
  w.snps_in_use_after_check = static_cast<int32_t>(in_use.size());
  // Counts only the first n_anim flags, since GenFlag may be longer than the number of animals.
  const int32_t animals =
      static_cast<int32_t>(std::count(flags.begin(), flags.begin() + static_cast<std::ptrdiff_t>(w.n_anim), 0));
  rt::write_fmt(rt::kStdoutUnit, "(/,A,I0)", qc_msg::kEffectiveSnps, w.snps_in_use_after_check,
                qc_msg::kEffectiveAnimals, animals);
  qc_frequency_statistics(in_use, true);
  if (genomic_options_state().simple_imputation) qc_simple_imputation(w);
  if (genomic_options_state().h2_gene_content) H2GC(w.snpflag, w.team);
  // Written last, so the clean files follow the genotypes and flags as imputation and the
  // gene-content test leave them. The counts printed above were taken before both.
  if (genomic_options_state().save_clean_snps) qc_write_clean_files(w.snpflag);
}

void PRECREATEG(int32_t& whichG, int32_t& whichfreq, int threads) {
  if (whichG < 1 || whichG > 5) rt::stop_with_list(qc_msg::kGMethod, whichG);
  const GenomicOptions& o = genomic_options_state();
  // Every animal is in use until a check flags it: flags the set-up has not
  // allocated yet start at 0.
  GenotypeStore& gs = genomic_genotype_store();
  // Has to precede genomic_genotype_view(), which stops when GenFlag is shorter than the animal
  // count. Resizing keeps flags already set and adds only zeros.
  if (gs.n_genotyped > 0 && gs.GenFlag.size() < static_cast<size_t>(gs.n_genotyped))
    gs.GenFlag.resize(static_cast<size_t>(gs.n_genotyped), 0);
  QcWork w;
  w.g = genomic_genotype_view();
  w.n_snp = static_cast<int32_t>(w.g.n_snp());
  w.n_anim = static_cast<int32_t>(w.g.n_anim());
  w.whichG = whichG;
  // Zero or a negative `threads` falls back to the caller's team.
  w.team = threads >= 1 ? threads : rt::caller_team();
  if (o.msg >= 1) rt::write_list(rt::kStdoutUnit, qc_msg::kDimension, w.n_anim, w.n_snp);
  const size_t n = static_cast<size_t>(w.n_snp);
  GenomicSetupState& s = genomic_setup_state();
  s.centring_freq.assign(n, 0.0);
  s.snp_weight_file.assign(n, 0.0);
  w.freq_computed.assign(n, 0.0);
  w.freq_file.assign(n, 0.0);
  w.freq_qc.assign(n, 0.0);
  w.snpflag.assign(n, 0);

  qc_frequencies(w);
  if (o.hete) qc_heterozygosity_reports(w);
  qc_frequency_statistics(w.freq_computed, false);
  // Scaling by the file frequencies needs the file as much as centring does.
  if (whichfreq == 0 || o.whichfreqScale == 0) qc_read_frequency_file(w);
  qc_choose_frequencies(w, whichfreq);

  read_genomic_map();
  // This export precedes the filters; the one near the end repeats it with the flags they have
  // set.
  if (o.save_plink) export_plink(o.save_plink_format, w.snpflag, 0);
  // Every marker enters the filters with flag 0, whatever the steps above left there.
  std::fill(w.snpflag.begin(), w.snpflag.end(), 0);
  if (o.include_chr) include_chromosomes();
  // An include list also ends in this call, which receives the matrix and the flags;
  // include_chromosomes() must therefore run before it.
  if (o.include_chr || o.exclude_chr) exclude_chromosomes(w.g, w.snpflag);
  // The first filter to flag a marker decides its code, as the next two change only flags that are
  // 0. With all three removing, a marker that fails call rate and has frequency 0 keeps code 1,
  // though the MAF and monomorphic counts include it as well.
  qc_snp_call_rate(w);
  qc_minor_allele_frequency(w);
  qc_monomorphic(w);
  if (o.hwe) qc_hwe(w.g, w.freq_qc, w.snpflag, w.team);
  if (o.exclude_sample) exclude_samples();
  // Runs after the marker filters because its rate covers only markers in use: with 100 markers,
  // 10 of them flagged, and 81 of the rest called, the rate is 81/90 = 0.9.
  qc_animal_call_rate(w);
  if (o.verify_parentage > 0) check_parent_progeny_conflicts(o.verify_parentage, w.snpflag, w.team);
  if (o.high_correlation) {
    // Animals may have been flagged since freq_qc was chosen, so it is overwritten with
    // frequencies over those still in use. The MAF, monomorphic and HWE steps have already used
    // the earlier values.
    qc_frequencies_of_animals_in_use(w, w.freq_qc);
    qc_high_correlation(w.g, w.freq_qc, w.snpflag);
  }
  if (o.calculate_ld) CALCULATELD(w.g, w.snpflag, w.team);
  if (o.check_same_position) qc_same_position(w.snpflag);
  // Placed after the flagging steps above, so its counts and statistics reflect all of them.
  if (qc_after_check_requested()) qc_after_check_block(w);
  if (o.save_plink) export_plink(o.save_plink_format, w.snpflag);
  if (o.save_cervus) export_cervus(w.snpflag);
  if (o.save_genotype_space) export_snps_space(w.snpflag);
  if (o.save_gensel) export_gensel(w.snpflag);
  if (o.save_hsphase) export_hsphase(w.snpflag);
  // Comes last because it centres and weights the genotype matrix, while the exports above need
  // the genotype codes.
  qc_prepare_for_g(w);
}

}  // namespace orvex::genomic
