// The unit writers compute their columns in batches on the team and write
// each batch's records from the calling thread in column order: the unit
// files are the same bytes on any team, and a unit only ever receives whole
// records.
#include "singlestep/a22_block_units.h"

#include <omp.h>

#include <algorithm>
#include <vector>

#include "runtime/threads.h"
#include "runtime/units.h"
#include "singlestep/a22_block_files.h"

namespace orvex::singlestep {

namespace {

namespace rt = orvex::runtime;

// Compares each unordered pair once, so three units take three comparisons. A shared unit would
// mix the records of two outputs in one file.
bool units_distinct(std::initializer_list<int32_t> units) {
  for (auto a = units.begin(); a != units.end(); ++a)
    for (auto b = a + 1; b != units.end(); ++b)
      if (*a == *b) return false;
  return true;
}

// The inputs both writers share: the plan in APY order, or status 1.
bool accept_inputs(int32_t n_gen, int32_t n_core, std::span<const int32_t> apy_order,
                   std::span<const int32_t> genotyped_codes, PedigreeTable ped, std::span<const double> inbreeding,
                   int32_t n_mf, runtime::MatrixRef<const double> gamma, A22ColumnPlan& plan, int32_t& status) {
  // The order matters: plan_apy_order permutes the codes and rows that plan_a22_columns has just
  // filled, so it cannot run first. The || also skips it when the first step has refused.
  if (plan_a22_columns(n_gen, genotyped_codes, ped, inbreeding, n_mf, gamma, plan) != 0 ||
      plan_apy_order(n_gen, n_core, apy_order, plan) != 0) {
    // status is written here on refusal but left alone on success, so each caller sets its own
    // next value straight after this returns true.
    status = 1;
    return false;
  }
  return true;
}

void write_yy(const A22ColumnPlan& plan, int32_t n_core, std::span<const double> inbreeding, int32_t yy_unit) {
  for (size_t k = static_cast<size_t>(n_core); k < plan.codes.size(); ++k) {
    const double v = 1.0 + inbreeding[static_cast<size_t>(plan.codes[k])];
    write_block_record(yy_unit, {{&v, 8}});
  }
}

void configuration_with_files(const A22ColumnPlan& plan) {
  rt::write_fmt(rt::kStdoutUnit, "(2a)", plan.metafounders ? kA22ConfigMetafounders : kA22ConfigStandard,
                kA22WithFiles);
}

}  // namespace

bool block_unit_writable(int32_t unit) {
  // form has a meaning once unit_form has succeeded, so that call must stay first in the && chain.
  rt::OpenForm form{};
  return rt::unit_form(unit, form) && form == rt::OpenForm::unformatted && rt::unit_can_write(unit);
}

void COMPUTE_APYBLOCK_A22_ONEPYFILE_EX(int32_t n_gen, int32_t n_core, std::span<const int32_t> apy_order,
                                       std::span<const int32_t> genotyped_codes, PedigreeTable ped,
                                       std::span<const double> inbreeding, int32_t n_mf,
                                       runtime::MatrixRef<const double> gamma, int32_t pp_unit, int32_t py_unit,
                                       int32_t yy_unit, int32_t& status, double* mean_diag, double* mean_offdiag,
                                       int32_t num_threads, int32_t verbosity) {
  const int team = rt::team_size(num_threads);
  A22ColumnPlan plan;
  if (!accept_inputs(n_gen, n_core, apy_order, genotyped_codes, ped, inbreeding, n_mf, gamma, plan, status)) return;
  // From here on an early return means the units were refused; the value is replaced by 0 after
  // the last unit is ended.
  status = 2;
  if (!units_distinct({pp_unit, py_unit, yy_unit})) return;
  // All three units are checked before the next loop rewinds the first, so a refusal leaves the
  // position of each unit as it was.
  for (const int32_t u : {pp_unit, py_unit, yy_unit})
    if (!block_unit_writable(u)) return;
  for (const int32_t u : {pp_unit, py_unit, yy_unit}) rt::rewind_unit(u);
  const bool stats = mean_diag || mean_offdiag;
  if (verbosity > 0) configuration_with_files(plan);
  write_yy(plan, n_core, inbreeding, yy_unit);
  ColumnProgress progress = start_column_progress(verbosity);
  if (verbosity > 0) {
    rt::write_fmt(rt::kStdoutUnit, "(a,i0)", kA22Threads, team);
    rt::write_fmt(rt::kStdoutUnit, "(a)", kA22BuildingPpPy);
  }
  // Without statistics the sums are empty, so each call to add and set_means has to stay behind
  // the stats test.
  ColumnSums sums(stats ? n_gen : 0);
  const int64_t batch = a22_batch_columns(n_gen, team);
  const int32_t n_nc = n_gen - n_core;
  // Just the core columns are computed for the files. Each has n_gen rows in APY order, so one
  // column supplies both the App record and the Apy record of the same core animal.
  a22_column_batches(
      plan, 0, n_core, team, batch, progress, [&](int64_t c0, int64_t bw, rt::MatrixRef<const double> c) {
        // This loop stays serial because the records must reach both units in column order.
        for (int64_t q = 0; q < bw; ++q) {
          // c0 and q are 0-based while the record holds a 1-based column: c0 = 16 and q = 3 give l
          // = 20.
          const int32_t l = static_cast<int32_t>(c0 + q + 1);
          const int32_t pos = apy_order[static_cast<size_t>(l - 1)];
          const double* col = &c(0, q);
          write_block_record(pp_unit, {{&l, 4}, {&pos, 4}, {col, static_cast<size_t>(n_core) * 8}});
          // A is symmetric, so rows n_core and below of core column l are row l of Apy. With n_gen
          // = 5 and n_core = 2, the pp record carries 2 values and this one 3, each after two
          // 4-byte integers.
          write_block_record(py_unit, {{&l, 4}, {&pos, 4}, {col + n_core, static_cast<size_t>(n_nc) * 8}});
          if (stats) sums.add(c0 + q, col, n_gen);
        }
      });
  if (stats) {
    if (verbosity > 0) rt::write_fmt(rt::kStdoutUnit, "(a)", kA22Statistics);
    // The non-core columns go to no file; they are computed to complete the sums over all n_gen
    // columns. With no records to order, the summing can be shared out, as each column fills its
    // own slots.
    a22_column_batches(plan, n_core, n_nc, team, batch, progress,
                       [&](int64_t c0, int64_t bw, rt::MatrixRef<const double> c) {
#pragma omp parallel for schedule(static) num_threads(team)
                         for (int64_t q = 0; q < bw; ++q) sums.add(c0 + q, &c(0, q), n_gen);
                       });
    sums.set_means(n_gen, mean_diag, mean_offdiag);
  }
  for (const int32_t u : {pp_unit, py_unit, yy_unit}) end_block_records(u);
  status = 0;
}

void COMPUTE_APYBLOCK_A22_MULTIPYFILE_EX(int32_t n_gen, int32_t n_core, std::span<const int32_t> apy_order,
                                         std::span<const int32_t> genotyped_codes, PedigreeTable ped,
                                         std::span<const double> inbreeding, int32_t n_mf,
                                         runtime::MatrixRef<const double> gamma, int32_t pp_unit,
                                         std::span<const int32_t> py_units, int32_t yy_unit, int32_t& status,
                                         double* mean_diag, double* mean_offdiag, int32_t num_threads,
                                         int32_t verbosity) {
  const int team = rt::team_size(num_threads);
  A22ColumnPlan plan;
  if (!accept_inputs(n_gen, n_core, apy_order, genotyped_codes, ped, inbreeding, n_mf, gamma, plan, status)) return;
  status = 2;
  // The block split divides by the number of units, and two blocks on one
  // unit would follow each other in no defined order: both are refused.
  if (py_units.empty()) return;
  for (size_t a = 0; a < py_units.size(); ++a)
    for (size_t b = a + 1; b < py_units.size(); ++b)
      if (py_units[a] == py_units[b]) return;
  if (!block_unit_writable(pp_unit)) return;
  // Unlike the one-file routine, checking and rewinding alternate here, so a later refusal can
  // leave earlier units rewound, though none has been written.
  rt::rewind_unit(pp_unit);
  if (!block_unit_writable(yy_unit)) return;
  rt::rewind_unit(yy_unit);
  for (const int32_t u : py_units) {
    if (!block_unit_writable(u) || pp_unit == yy_unit || u == pp_unit || u == yy_unit) return;
    rt::rewind_unit(u);
  }
  const int32_t n_nc = n_gen - n_core;
  const int32_t m = static_cast<int32_t>(py_units.size());
  const auto ranges = block_column_ranges(n_nc, m);
  // With more units than non-core columns, one block is written: m = 4 and n_nc = 3 give blocks =
  // 1. The remaining units get no record, but they have been rewound and are still ended below.
  const int32_t blocks = m > n_nc ? 1 : m;
  // L is the widest block in columns, the ranges being 1-based and inclusive. It serves the
  // printed buffer size; the buffer itself is sized block by block.
  int32_t L = 0;
  for (int32_t b = 0; b < blocks; ++b)
    L = std::max(L, ranges[static_cast<size_t>(b)].second - ranges[static_cast<size_t>(b)].first + 1);
  if (verbosity > 0) configuration_with_files(plan);
  write_yy(plan, n_core, inbreeding, yy_unit);
  ColumnProgress progress = start_column_progress(verbosity);
  if (verbosity > 0) {
    rt::write_fmt(rt::kStdoutUnit, "(a,i0)", kA22Threads, team);
    rt::write_fmt(rt::kStdoutUnit, "(a)", kA22BuildingPp);
  }
  // Sums are gathered whether or not means were asked for: the blocks need the non-core columns
  // anyway, so no extra kernel pass is involved. set_means skips a null pointer.
  ColumnSums sums(n_gen);
  const int64_t batch = a22_batch_columns(n_gen, team);
  a22_column_batches(
      plan, 0, n_core, team, batch, progress, [&](int64_t c0, int64_t bw, rt::MatrixRef<const double> c) {
        for (int64_t q = 0; q < bw; ++q) {
          const int32_t l = static_cast<int32_t>(c0 + q + 1);
          const int32_t pos = apy_order[static_cast<size_t>(l - 1)];
          write_block_record(pp_unit, {{&l, 4}, {&pos, 4}, {&c(0, q), static_cast<size_t>(n_core) * 8}});
          sums.add(c0 + q, &c(0, q), n_gen);
        }
      });
  if (verbosity > 0)
    rt::write_fmt(rt::kStdoutUnit, "(a,i0,a,i0,a,i0)", kA22BuildingPyWith, blocks, " blocks; buffer size ", n_core,
                  " x ", L);
  // One block is held at a time, n_core x len doubles, and the vector is reused by the next block.
  std::vector<double> block;
  for (int32_t b = 0; b < blocks; ++b) {
    // Plain names, not a structured binding: the lambda below captures them.
    const auto& range = ranges[static_cast<size_t>(b)];
    const auto first = std::get<0>(range), last = std::get<1>(range);
    // An empty range gives length 0 instead of a negative size, and its record then carries no
    // data.
    const int64_t len = std::max(last - first + 1, 0);
    block.assign(static_cast<size_t>(n_core) * static_cast<size_t>(len), 0.0);
    // The plan's positions are 0-based with the core first, so non-core column first sits at
    // n_core + first - 1: n_core = 100 and first = 41 give 140.
    a22_column_batches(plan, n_core + first - 1, len, team, batch, progress,
                       [&](int64_t c0, int64_t bw, rt::MatrixRef<const double> c) {
#pragma omp parallel for schedule(static) num_threads(team)
                         for (int64_t q = 0; q < bw; ++q) {
                           // p is the column within the block, with the block's start taken off
                           // again: for a start of 140, c0 = 156 and q = 2 give p = 18. Each p has
                           // its own n_core elements, so the threads write apart.
                           const int64_t p = c0 - (n_core + first - 1) + q;
                           // The top n_core rows of a non-core column are that column of Apy. The
                           // rows below belong to Ayy and are used in the sum alone.
                           std::copy(&c(0, q), &c(0, q) + n_core, block.begin() + p * n_core);
                           sums.add(c0 + q, &c(0, q), n_gen);
                         }
                       });
    // The block goes out as a single record, so it is written after all its batches have been
    // copied in.
    write_block_record(py_units[static_cast<size_t>(b)], {{block.data(), block.size() * 8}});
  }
  sums.set_means(n_gen, mean_diag, mean_offdiag);
  for (const int32_t u : {pp_unit, yy_unit}) end_block_records(u);
  for (const int32_t u : py_units) end_block_records(u);
  status = 0;
}

}  // namespace orvex::singlestep
