// Core and non-core animals of the APY record: the condition parser, the
// classification from a cross-reference column, the core-first permutation and
// the set-up that runs them and allocates the blocks.
#include "genomic/apy_partition.h"

#include <array>
#include <limits>
#include <memory>
#include <utility>

#include "runtime/big_alloc.h"
#include "runtime/format.h"
#include "runtime/line_reader.h"
#include "runtime/text.h"
#include "runtime/units.h"

namespace orvex::genomic {
namespace {

namespace rt = orvex::runtime;

[[noreturn]] void invalid_condition() {
  // The text is listed element by element, so a line added to kApyConditionHelp is printed only
  // once it is added here too.
  rt::stop_with_lines({kApyConditionHelp[0], kApyConditionHelp[1], kApyConditionHelp[2], kApyConditionHelp[3],
                       kApyConditionHelp[4]});
}

// Prefix, subject, in the order they are tried: longer words before the
// letters they begin with.
constexpr std::array<std::pair<std::string_view, std::string_view>, 10> kSubjects{{{"proven", "p "},
                                                                                   {"young", "y "},
                                                                                   {"p", "p "},
                                                                                   {"y", "y "},
                                                                                   {"core", "p "},
                                                                                   {"nocore", "y "},
                                                                                   {"noncore", "y "},
                                                                                   {"non-core", "y "},
                                                                                   {"c", "p "},
                                                                                   {"n", "y "}}};

// Each entry is exactly four characters, dots included, because parse_apy_condition compares them
// with a four-character slice of the condition.
constexpr std::array<std::string_view, 6> kRelations{".ge.", ".gt.", ".eq.", ".ne.", ".lt.", ".le."};

// The records of a line reader, for list-directed reads that may pass over
// blank lines as a read of the unit would.
class LineRecords : public rt::RecordSource {
 public:
  // The reader is borrowed and must outlive this object.
  explicit LineRecords(rt::LineReader& reader) : reader_(reader) {}
  int next(std::string& line) override {
    std::string_view v;
    if (!reader_.next(v)) return reader_.failed() ? rt::kIostatError : rt::kIostatEnd;
    // The cut is the same as the one made in classify_apy_from_xrefid, so the count and the
    // classification look at the same part of a long line.
    line.assign(v.substr(0, kApyXrefLineLength));
    return rt::kIostatOk;
  }

 private:
  rt::LineReader& reader_;
};

// The file open on `unit` read from its start (nothing open when the unit is not).
void open_lines_of_unit(int unit, rt::LineReader& reader) {
  // The count and the classification each call this with a fresh reader, so both begin at the
  // file's first line and their line numbers agree.
  rt::rewind_unit(unit);
  if (rt::unit_is_open(unit)) reader.open(rt::plain_file_bytes(rt::unit_file_name(unit)));
}

[[noreturn]] void line_stop(std::string_view first, int64_t line_number) {
  rt::write_line(rt::kStdoutUnit, first);
  rt::write_line(rt::kStdoutUnit, rt::fmt("(A,I10)", "       At line", line_number));
  rt::fatal_stop();
}

// Stops when a zero block of rows x cols reals would not fit in memory (under
// overcommit it would fail only when touched).
void require_block_memory(std::string_view block, int64_t rows, int64_t cols) {
  // The product is formed in double because two 32-bit counts near their limit give about 2^65
  // bytes, more than int64_t holds. For 50000 x 50000 reals it is 2e10 bytes.
  const double bytes = static_cast<double>(rows) * static_cast<double>(cols) * sizeof(double);
  const int64_t available = rt::memory_available_bytes();
  // A negative figure is taken as no figure at hand, and the check then passes.
  if (available >= 0 && bytes > static_cast<double>(available))
    rt::stop_with_list(rt::fmt("(A,A,A,I0,A,I0,A,I0,A)", "ERROR: not enough memory for the APY block ", block, " (",
                               rows, " x ", cols, " reals; ", available, " bytes available)"));
}

}  // namespace

void parse_apy_condition(std::string_view condition, std::string& subject, std::string& relation, int32_t& value) {
  // The outputs hold the default rule before anything is read, so the return for "def" leaves it
  // complete: an animal whose column is 0 is non-core and one with another value is core.
  value = 0;
  subject = "y ";
  relation = "eq";
  const std::string_view copy = rt::trim_right(condition);
  if (copy.starts_with("def")) return;
  std::string_view rest;
  bool matched = false;
  // The first matching prefix wins and the rest of the text must start with the relation. Were "n"
  // tried before "noncore", "noncore.eq.1" would leave "oncore.eq.1" and be refused.
  for (const auto& [prefix, who] : kSubjects) {
    if (copy.starts_with(prefix)) {
      subject = who;
      rest = rt::trim(copy.substr(prefix.size()));
      matched = true;
      break;
    }
  }
  // Five characters are the least that can follow the subject: four for the relation and one for
  // the number. "core.eq.1" leaves ".eq.1", which just fits, and the slices below rely on this
  // length.
  if (!matched || rest.size() < 5) invalid_condition();
  const std::string_view op = rest.substr(0, 4);
  bool known = false;
  for (std::string_view r : kRelations) known = known || op == r;
  if (!known) invalid_condition();
  // The dots are dropped here, ".ge." becoming "ge", the form that apy_condition_holds compares
  // with.
  relation = std::string(op.substr(1, 2));
  int32_t v = value;
  if (rt::list_read_str(rest.substr(4), v) != rt::kIostatOk) invalid_condition();
  value = v;
}

bool apy_condition_holds(int32_t v, std::string_view subject, std::string_view relation, int32_t value) {
  // Relation and subject are both brought to two characters before they are compared, so the
  // one-letter subjects are matched with their trailing blank.
  const std::string rel = rt::fixed_length(relation, 2);
  bool holds = false;
  if (rel == "ge") {
    holds = v >= value;
  } else if (rel == "gt") {
    holds = v > value;
  } else if (rel == "eq") {
    holds = v == value;
  } else if (rel == "ne") {
    holds = v != value;
  } else if (rel == "lt") {
    holds = v < value;
  } else if (rel == "le") {
    holds = v <= value;
  } else {
    rt::stop_with_lines({"ERROR: invalid operator in the condition"});
  }
  // The condition describes the named group, while the result is about being core, so a non-core
  // subject inverts it. Under "young.ge.20" a value of 25 meets the condition and gives false, and
  // 19 gives true.
  return rt::fixed_length(subject, 2) == "p " ? holds : !holds;
}

void apy_split_words(std::string_view line, int32_t& count, std::vector<std::string>& words, int32_t max_words) {
  count = 0;
  words.clear();
  for (std::string_view w : rt::split_words(line, false, false)) {
    // The limit is tested before a word is stored, so count equals words.size() and does not
    // exceed max_words when that is zero or more.
    if (count >= max_words) break;
    words.emplace_back(w.substr(0, kApyXrefWordLength));
    ++count;
  }
}

void classify_apy_from_xrefid(int unit, apy_structure& apy, std::optional<int32_t> print_level) {
  if (apy.nGen < 1 || !apy.is_proven)
    rt::stop_with_list("ERROR: apy%nGen is 0 or apy%is_proven is not associated.");
  if (apy.is_proven->size() != static_cast<size_t>(apy.nGen))
    rt::stop_with_list(
        rt::fmt("(A,I0,A)", "ERROR: apy%is_proven does not hold apy%nGen = ", apy.nGen, " elements."));
  // Positions count from 1, since the word is looked up at position - 1. One above
  // kApyXrefMaxWords passes this test but stops at the first line, as no line yields that many
  // words.
  if (apy.position < 1) rt::stop_with_lines({"ERROR: Invalid apy position"});
  const bool show = print_level.value_or(0) > 0;
  std::vector<uint8_t>& is_proven = *apy.is_proven;

  rt::LineReader reader;
  open_lines_of_unit(unit, reader);
  int64_t line_number = 0;
  int32_t n_core = 0, n_young = 0, count = 0;
  int32_t v = 0;
  std::vector<std::string> words;
  std::string_view line;
  while (reader.next(line)) {
    ++line_number;
    // This comes before the checks below because count guards the lookup in words, just as the
    // line number guards the write to is_proven.
    apy_split_words(line.substr(0, kApyXrefLineLength), count, words, kApyXrefMaxWords);
    // A line beyond nGen is one the count did not take (it had no leading
    // integer): it has no animal to classify.
    if (count < apy.position || line_number > apy.nGen)
      line_stop("ERROR: The XrefID has no enough columns.", line_number);
    if (rt::list_read_str(words[static_cast<size_t>(apy.position - 1)], v) != rt::kIostatOk)
      line_stop(rt::fmt("(A,I3,A)", "ERROR: The column ", apy.position, " is not an integer value."), line_number);
    const bool core = apy_condition_holds(v, apy.cond_subject, apy.cond_relation, apy.cond_value);
    is_proven[static_cast<size_t>(line_number - 1)] = core ? 1 : 0;
    // The running counts also serve the listing, where each animal is shown with its rank inside
    // its own group.
    core ? ++n_core : ++n_young;
    if (show) {
      const std::string_view first = count >= 1 ? rt::trim_right(words[0]) : std::string_view();
      const std::string_view second = count >= 2 ? rt::trim_right(words[1]) : std::string_view();
      rt::write_fmt(rt::kStdoutUnit, "(I6,':',A10,A16,A,I6)", line_number, first, second,
                    core ? "; proven" : "; young ", core ? n_core : n_young);
    }
  }
  // The counts are stored only once the whole file has been read, and build_apy_perm later checks
  // nCore against the flags.
  apy.nCore = n_core;
  apy.nYoung = n_young;
}

void build_apy_perm(apy_structure& apy, std::optional<int32_t> print_level) {
  if (!apy.is_proven || !apy.perm || !apy.iperm)
    rt::stop_with_list("ERROR: apy%is_proven, apy%perm, apy%iperm are not associated.");
  // A negative nGen is treated as zero, as the plain cast would turn it into a huge size.
  const size_t n = apy.nGen > 0 ? static_cast<size_t>(apy.nGen) : 0;
  std::vector<uint8_t>& is_proven = *apy.is_proven;
  std::vector<int32_t>& perm = *apy.perm;
  std::vector<int32_t>& iperm = *apy.iperm;
  if (is_proven.size() != n || perm.size() != n || iperm.size() != n)
    rt::stop_with_list(rt::fmt(
        "(A,I0,A)", "ERROR: apy%is_proven, apy%perm, apy%iperm do not hold apy%nGen = ", apy.nGen, " elements."));
  // The numbering below starts the non-core animals at nCore + 1. With nCore too small the two
  // groups would share positions, and with it too large the last ones would fall past the end of
  // iperm.
  int32_t flagged = 0;
  for (uint8_t p : is_proven) flagged += p ? 1 : 0;
  if (flagged != apy.nCore)
    rt::stop_with_list(rt::fmt("(A,I0,A,I0,A)", "ERROR: apy%nCore = ", apy.nCore, " but ", flagged,
                               " animals are flagged core in apy%is_proven."));

  std::fill(perm.begin(), perm.end(), 0);
  int32_t c = 0, y = 0;
  for (size_t i = 0; i < n; ++i) {
    // Positions and animal numbers count from 1, the vectors from 0. Flags 0, 1, 1 with nCore = 2
    // give perm = 3, 1, 2 and iperm = 2, 3, 1: perm takes an animal to its new position and iperm
    // takes a position back to its animal.
    const int32_t k = is_proven[i] ? ++c : apy.nCore + ++y;
    perm[i] = k;
    iperm[static_cast<size_t>(k - 1)] = static_cast<int32_t>(i + 1);
  }
  if (print_level.value_or(0) <= 0) return;
  rt::write_fmt(rt::kStdoutUnit, "(4A6)", "orig", "status", "perm", "iperm");
  for (size_t i = 0; i < n; ++i)
    rt::write_fmt(rt::kStdoutUnit, "(I6,A7,2I6)", static_cast<int32_t>(i + 1), is_proven[i] ? " proven" : " young ",
                  perm[i], iperm[i]);
  rt::write_fmt(rt::kStdoutUnit, "('perm: ',100I4:/(6X,100I4))", perm);
  rt::write_fmt(rt::kStdoutUnit, "('iperm:',100I4:/(6X,100I4))", iperm);
}

void setup_apy_from_condition(std::string_view xref_file, int32_t position, std::string_view condition, bool blocks,
                              bool load_gpy, apy_structure& apy, std::optional<int32_t> print_level) {
  // Left out, the level is 1 here but 0 in the two functions called below. They are handed this
  // level, so a plain call prints the list of animals and the permutations.
  const int32_t level = print_level.value_or(1);
  // The reset has to come first, as the fields set from here on belong to the same record.
  init_apy_structure(apy, load_gpy);
  apy.position = position;
  apy.method = blocks ? 2 : 1;
  parse_apy_condition(condition, apy.cond_subject, apy.cond_relation, apy.cond_value);

  const std::string name(rt::trim_right(xref_file));
  if (name.empty() || !rt::file_exists(name)) rt::stop_with_list("ERROR: XrefID file not found.");
  int unit = rt::unit_of_file(name);
  // Remembers who opened the file, so that a unit the caller already had open is not closed at the
  // end.
  const bool opened_here = unit < 0;
  if (opened_here) {
    std::string reason;
    if (rt::open_first_free_unit(rt::OpenOptions::old_for_reading(name), unit, 10, 10000, &reason) != 0)
      rt::stop_with_list("ERROR: cannot open the XrefID file " + rt::quoted(name) + ": " + reason);
  }

  // One animal per read of a leading integer, as a list-directed read of the
  // unit takes them: blank lines are passed over, the first line that does
  // not begin with an integer ends the count.
  {
    // This reader lives only for the count; the classification opens its own.
    rt::LineReader reader;
    open_lines_of_unit(unit, reader);
    LineRecords records(reader);
    int64_t n = 0;
    int32_t code = 0;
    // The integer itself is not used; only the success of the read counts. A file that begins with
    // text gives nGen = 0, which classify_apy_from_xrefid then refuses.
    while (rt::list_read_records(records, {rt::in_ref(code)}) == rt::kIostatOk) {
      // The count is kept in 64 bits so that the limit can be tested before it is narrowed to
      // nGen.
      if (++n > std::numeric_limits<int32_t>::max())
        rt::stop_with_list("ERROR: the XrefID file has more lines than a 32-bit count holds.");
    }
    apy.nGen = static_cast<int32_t>(n);
  }
  rt::rewind_unit(unit);

  const size_t n = static_cast<size_t>(apy.nGen);
  // The three arrays must exist with nGen elements before the calls below, which check their sizes
  // and do not allocate.
  apy.is_proven = std::vector<uint8_t>(n, 1);
  apy.perm = std::vector<int32_t>(n, 0);
  apy.iperm = std::vector<int32_t>(n, 0);
  classify_apy_from_xrefid(unit, apy, level);
  rt::rewind_unit(unit);
  if (opened_here) rt::close_unit(unit);

  if (level >= 1) {
    rt::write_fmt(rt::kStdoutUnit, "(4A,I0,A,I0)",
                  " Algorithm P&Y (APY) condition = ", apy.cond_subject == "p " ? "core." : "non-core.",
                  apy.cond_relation, ".", apy.cond_value, "; position=", apy.position);
    rt::write_fmt(rt::kStdoutUnit, "(A,I10)", "   core/proven animals    =", apy.nCore);
    rt::write_fmt(rt::kStdoutUnit, "(A,I10)", "   non-core/young animals =", apy.nYoung);
  }
  // The test follows the printed counts, so the user sees which group is empty before the stop.
  if (apy.nCore < 1 || apy.nYoung < 1) rt::stop_with_list("ERROR: No core (or noncore) animals found.");
  build_apy_perm(apy, level);
  if (!blocks) return;

  apy.Gpp.reset();
  apy.Gpy.clear();
  apy.Gyy.reset();
  if (load_gpy) {
    apy.Gpy.allocate(apy.nCore, apy.nYoung);
  } else if (level > 0) {
    rt::write_line(rt::kStdoutUnit, " NOTE: Gpy will not be loaded in memory.");
  }
  // Gpp grows with the square of the core count: 10000 core animals need 800 MB. The check must
  // precede the allocation to be of use.
  require_block_memory("Gpp", apy.nCore, apy.nCore);
  apy.Gpp.emplace(apy.nCore, apy.nCore);
  // Gyy holds one value per non-core animal, not a square block, so its size grows only linearly
  // with nYoung.
  apy.Gyy = std::vector<double>(static_cast<size_t>(apy.nYoung), 0.0);
}

}  // namespace orvex::genomic
