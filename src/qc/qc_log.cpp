// The log file: opened after the input checks, fed by every progress line of
// the steps through qc_message, closed as the run's last act.
#include "qc/qc_log.h"

#include <filesystem>
#include <system_error>
#include <vector>

#include "qc/qc_check_inputs.h"
#include "qc/qc_cmdline.h"
#include "qc/qc_messages.h"
#include "runtime/format.h"
#include "runtime/text.h"
#include "runtime/units.h"

namespace orvex::qc {

namespace rt = orvex::runtime;

// The parts are joined in a fixed order with a three-letter month; the two forms differ only in
// the blank after the comma.
std::string qc_date_time_text(const rt::DateTime& t, bool start_form) {
  static constexpr std::string_view kMonths = "JanFebMarAprMayJunJulAugSepOctNovDec";
  // A month outside 1..12 counts as 1, which keeps the substring inside the 36-letter table. Month
  // 12 gives offset 33 and so "Dec".
  const int m = (t.month >= 1 && t.month <= 12) ? t.month : 1;
  std::string s(kMonths.substr(static_cast<size_t>(3 * (m - 1)), 3));
  s += ' ';
  s += rt::fmt("(I0)", t.day);
  s += start_form ? ", " : ",";
  s += rt::fmt("(I4.4,1X,I2.2,':',I2.2,':',I2.2)", t.year, t.hour, t.minute, t.second);
  return s;
}

namespace {

// True when `log` names the same file as one of the run's input files: the
// log would otherwise be written over that input.
bool log_is_an_input(const QC_PARAMETERS& p, const std::string& log) {
  // The overloads taking an error code are used so that a file system error comes back as a value
  // and does not throw out of the check.
  std::error_code ec;
  if (!std::filesystem::exists(log, ec)) return false;
  for (const std::string& name : qc_run_input_files(p)) {
    // The files themselves are compared, not their names, so a relative path or a link to an input
    // also matches. An input that cannot be compared sets ec and is passed over.
    if (std::filesystem::equivalent(log, name, ec) && !ec) return true;
  }
  return false;
}

}  // namespace

void qc_log_start(QC_PARAMETERS& p, std::string_view version) {
  if (p.log_unit < 1) return;
  const std::string when = qc_date_time_text(rt::local_date_time(), true);
  const std::string name(rt::trim_right(p.log_file));
  if (name.empty()) qc_error_stop("The name of the log file is empty.");
  // This test has to come before the open below, which replaces an existing file and would destroy
  // the input's contents.
  if (log_is_an_input(p, name)) {
    qc_error_stop("The log file \"" + name + "\" is an input file of this run.");
  }
  rt::OpenOptions o;
  o.file = name;
  o.status = rt::OpenStatus::replace;
  std::string reason;
  if (rt::open_unit(p.log_unit, o, &reason) != 0) {
    qc_error_stop("The log file \"" + name + "\" cannot be opened. " + reason);
  }
  rt::write_line(p.log_unit, "ORVEX version " + std::string(rt::trim_right(version)));
  qc_message("Start saving logs to a file = \"" + name + "\" on " + when, p.screen, p.log_unit, 1);
}

void qc_show_options(QC_PARAMETERS& p) {
  qc_message("Command line option:", 0, p.log_unit, 1);
  qc_message(rt::command_line(), 0, p.log_unit);
  if (p.log_unit < 0) return;
  int32_t count = -1;
  std::vector<std::string> words(2);
  get_cmdarg_values("--script", count, nullptr, &words);
  // Without a script on the command line there is nothing more to echo.
  if (count <= 0) return;
  const std::string name(rt::trim_right(words[0]));
  qc_message("Options in script file: " + name, 0, p.log_unit, 1);
  const int32_t u = qc_free_unit();
  const rt::OpenOptions o = rt::OpenOptions::old_for_reading(name);
  // When no unit is free or the script does not open, only its lines are left out; the heading
  // above and the closing remark are still logged.
  if (u >= 0 && rt::open_unit(u, o) == 0) {
    std::string line;
    while (rt::read_line(u, line) == rt::kIostatOk) {
      qc_message("  " + std::string(rt::trim_right(line)), 0, p.log_unit);
    }
    rt::close_unit(u);
  }
  qc_message("The above options may be overwritten by the command-line options.", 0, p.log_unit);
}

void qc_log_end(QC_PARAMETERS& p) {
  if (p.log_unit < 1) return;
  const std::string when = qc_date_time_text(rt::local_date_time(), false);
  if (!rt::unit_is_open(p.log_unit)) return;
  // The end line is written while the unit is still open; closing first would lose it from the
  // log.
  qc_message("End logs on " + when, p.screen, p.log_unit, 1);
  rt::close_unit(p.log_unit);
}

}  // namespace orvex::qc
