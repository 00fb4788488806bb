// The APY A22 blocks written to units and the scratch-unit tools: unit files
// read back as raw bytes (independently of the unit layer), the same bytes on
// any team, the tools' round trips to App and Apy, the APY-layout file record
// by record, and the refusals and input faults that must touch nothing.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "../common/in_temp_folder.h"
#include "../common/stop_capture.h"
#include "a22_blocks_test_util.h"
#include "runtime/units.h"
#include "singlestep/a22_block_files.h"
#include "singlestep/a22_block_units.h"
#include "singlestep/a22_colleau_blocks.h"
#include "singlestep/singlestep_states.h"

namespace orvex::singlestep {
namespace {

namespace rt = orvex::runtime;
using runtime::Matrix;
using test_a22::file_bytes;
using test_a22::no_gamma;
using test_a22::TwoSibs;
using test_a22::value_at;

using BlockFiles = test::InTempFolderResetting<reset_singlestep_states>;

std::string name_of(int32_t unit) { return block_unit_file_name(unit); }

// A column record as the writers lay it out.
std::string column_record(int32_t col, int32_t second, const std::vector<double>& v) {
  // Two 4-byte integers take the first 8 bytes and the values follow at once, with no length
  // markers, so a column of one value is 16 bytes. The fields are copied as they lie in memory,
  // and a comparison with a file is therefore exact to the bit.
  std::string s(8 + 8 * v.size(), '\0');
  std::memcpy(s.data(), &col, 4);
  std::memcpy(s.data() + 4, &second, 4);
  std::memcpy(s.data() + 8, v.data(), 8 * v.size());
  return s;
}

std::string doubles(const std::vector<double>& v) {
  std::string s(8 * v.size(), '\0');
  std::memcpy(s.data(), v.data(), s.size());
  return s;
}

// Writes from the start of the unit and flushes, because the tests read the file by its name, past
// the unit layer, and would miss bytes still held in the unit's buffer. A failed ASSERT here ends
// only this helper; the calling test goes on.
void put_bytes(int32_t unit, const std::string& bytes) {
  rt::rewind_unit(unit);
  ASSERT_EQ(rt::stream_write(unit, bytes.data(), bytes.size()), 0);
  rt::flush_unit(unit);
}

// Sequential records of a file: lengths and payloads, from the raw bytes.
std::vector<std::string> records_of(const std::string& bytes) {
  // Each record is a 4-byte length, the payload and the same length again, so the walk moves on by
  // 8 plus the payload size. This holds for records that fit in one subrecord, whose leading
  // marker is positive; fewer than 4 bytes left over end the walk without a failure.
  std::vector<std::string> r;
  for (size_t at = 0; at + 4 <= bytes.size();) {
    const int32_t len = value_at<int32_t>(bytes, at);
    r.push_back(bytes.substr(at + 4, static_cast<size_t>(len)));
    EXPECT_EQ(value_at<int32_t>(bytes, at + 4 + static_cast<size_t>(len)), len);
    at += 8 + static_cast<size_t>(len);
  }
  return r;
}

TEST_F(BlockFiles, TwoSibsRecords) {
  const TwoSibs t;
  int32_t pp = 0, yy = 0;
  std::vector<int32_t> py(1);
  open_block_units(pp, yy, py);
  // The tests expect only statuses 0, 1 and 2, so starting from 7 shows that the routine set the
  // status itself.
  int32_t status = 7;
  EXPECT_EQ(test::capture_stdout([&] {
              COMPUTE_APYBLOCK_A22_ONEPYFILE_EX(2, 1, t.apy_order, t.gen, t.ped, t.F, 0, no_gamma(), pp, py[0], yy,
                                                status);
            }),
            " configuration = standard with files\n Number of threads = 1\n Building A22pp and A22py\n");
  EXPECT_EQ(status, 0);
  // The first integer is the place in the APY order, counted from 1, and the second is the entry
  // of the order at that place: place 1 holds animal 2. The one-file Apy record on the next line
  // carries the same two integers, with the value for the non-core animal behind them.
  EXPECT_EQ(file_bytes(name_of(pp)), column_record(1, 2, {1.0}));
  EXPECT_EQ(file_bytes(name_of(py[0])), column_record(1, 2, {0.5}));
  EXPECT_EQ(file_bytes(name_of(yy)), doubles({1.0}));
  double md = 0.0;
  EXPECT_EQ(test::capture_stdout([&] {
              COMPUTE_APYBLOCK_A22_MULTIPYFILE_EX(2, 1, t.apy_order, t.gen, t.ped, t.F, 0, no_gamma(), pp, py, yy,
                                                  status, &md);
            }),
            " configuration = standard with files\n Number of threads = 1\n Building A22pp\n"
            " Building A22py with 1 blocks; buffer size 1 x 1\n");
  EXPECT_EQ(status, 0);
  EXPECT_EQ(md, 1.0);
  // The block units hold bare values without the two integers, 8 bytes here against 16 in the
  // one-file layout. The same unit took the longer record just before, so this also requires that
  // nothing of it is left behind the new value.
  EXPECT_EQ(file_bytes(name_of(py[0])), doubles({0.5}));
  EXPECT_EQ(file_bytes(name_of(pp)), column_record(1, 2, {1.0}));
  close_block_units(pp, yy, py, true);
  for (const int32_t u : {pp, yy, py[0]}) EXPECT_FALSE(std::filesystem::exists(name_of(u)));
}

TEST_F(BlockFiles, PedigreeOf5000ToolsAndTeams) {
  const auto p = test_a22::load_pedigree_5000();
  const auto r = test_a22::load_a22_reference();
  const int32_t ng = static_cast<int32_t>(r.gen.size()), nc = 150, nn = ng - nc;
  std::vector<int32_t> order(static_cast<size_t>(ng));
  std::iota(order.begin(), order.end(), 1);
  std::shuffle(order.begin(), order.end(), std::mt19937(5));
  Matrix<double> app(nc, nc), apy(nc, nn);
  std::vector<double> ayy(static_cast<size_t>(nn));
  int32_t status = 7;
  double md = 0.0, mo = 0.0;
  // The in-memory routine gives the reference values: the unit files written below must hold these
  // numbers exactly, not merely close to them, whatever the team.
  COMPUTE_APYBLOCK_A22_EX(ng, nc, order, r.gen, p.ped, p.F, 0, no_gamma(), app.ref(), ayy, apy.ref(), status, &md,
                          &mo, 2, 0);
  ASSERT_EQ(status, 0);

  std::string one_pp, one_py, one_yy, multi[3];
  for (const int32_t team : {1, 2, 4}) {
    int32_t pp = 0, yy = 0;
    std::vector<int32_t> py(4);
    // The first true hands out new unit numbers and the second empties the files, so no team can
    // pass on bytes left by the one before. The first three units of py take the blocks and the
    // fourth takes the one-file Apy.
    open_block_units(pp, yy, py, true, true);
    double md1 = 0.0, mo1 = 0.0, md2 = 0.0, mo2 = 0.0;
    COMPUTE_APYBLOCK_A22_ONEPYFILE_EX(ng, nc, order, r.gen, p.ped, p.F, 0, no_gamma(), pp, py[3], yy, status, &md1,
                                      &mo1, team, 0);
    ASSERT_EQ(status, 0);
    EXPECT_EQ(md1, md);
    EXPECT_EQ(mo1, mo);
    const std::string b_pp = file_bytes(name_of(pp)), b_py = file_bytes(name_of(py[3])),
                      b_yy = file_bytes(name_of(yy));
    // App from the raw records, placed by their first integer.
    ASSERT_EQ(b_pp.size(), static_cast<size_t>(nc) * (8 + 8 * nc));
    // Records are placed by the number they carry, not by their position k, so the check does not
    // depend on the order in which they were written. Each is 8 + 8 * 150 = 1208 bytes, and the
    // size test above must hold before these offsets are read.
    for (int32_t k = 0; k < nc; ++k) {
      const size_t at = static_cast<size_t>(k) * (8 + 8 * nc);
      const int32_t l = value_at<int32_t>(b_pp, at);
      ASSERT_EQ(value_at<int32_t>(b_pp, at + 4), order[static_cast<size_t>(l - 1)]);
      for (int32_t i = 0; i < nc; ++i) ASSERT_EQ(value_at<double>(b_pp, at + 8 + 8 * i), app(i, l - 1));
    }
    EXPECT_EQ(b_yy, doubles(ayy));
    // This call writes to the same App and Ayy units as the one-file call. Equal bytes afterwards
    // show that both routines agree and that the second starts at the beginning of each unit
    // instead of appending.
    COMPUTE_APYBLOCK_A22_MULTIPYFILE_EX(ng, nc, order, r.gen, p.ped, p.F, 0, no_gamma(), pp, {py.data(), 3}, yy,
                                        status, &md2, &mo2, team, 0);
    ASSERT_EQ(status, 0);
    EXPECT_EQ(md2, md);
    EXPECT_EQ(mo2, mo);
    EXPECT_EQ(file_bytes(name_of(pp)), b_pp);
    EXPECT_EQ(file_bytes(name_of(yy)), b_yy);
    // The one-thread bytes are kept as the yardstick for teams of 2 and 4. They also feed the
    // tools at the end of the test, after the unit files themselves have been deleted.
    if (team == 1) {
      one_pp = b_pp;
      one_py = b_py;
      one_yy = b_yy;
      for (int b = 0; b < 3; ++b) multi[b] = file_bytes(name_of(py[static_cast<size_t>(b)]));
    } else {
      EXPECT_EQ(b_pp, one_pp) << team;
      EXPECT_EQ(b_py, one_py) << team;
      for (int b = 0; b < 3; ++b) EXPECT_EQ(file_bytes(name_of(py[static_cast<size_t>(b)])), multi[b]) << team;
    }
    close_block_units(pp, yy, py, true);
  }
  // Blocks of 116, 116 and 118 non-core columns, each the non-core animals'
  // own columns at the core animals: the dense routine's columns to the bit.
  Matrix<double> a22(ng, ng);
  COMPUTE_DENSE_A22_EX(ng, r.gen, p.ped, p.F, 0, no_gamma(), a22.ref(), status, nullptr, nullptr, 3, 0);
  ASSERT_EQ(status, 0);
  // Turns a place in the APY order, counted from 0, into an index into the dense matrix. Places 0
  // to 149 are core animals, and the non-core ones start at nc.
  auto pos = [&](int32_t k) { return order[static_cast<size_t>(k)] - 1; };
  const int widths[3] = {116, 116, 118};
  // In the loop step c0 must grow before b does, so that it adds the width of the block just
  // checked. It then takes the values 0, 116 and 232, the first non-core column of each block.
  for (int b = 0, c0 = 0; b < 3; c0 += widths[b], ++b) {
    ASSERT_EQ(multi[b].size(), static_cast<size_t>(8 * nc * widths[b]));
    for (int q = 0; q < widths[b]; ++q)
      for (int i = 0; i < nc; ++i)
        ASSERT_EQ(value_at<double>(multi[b], static_cast<size_t>(8 * (q * nc + i))), a22(pos(i), pos(nc + c0 + q)));
  }

  // The one-file Apy (rows from the core columns) cut by make_block_file and
  // joined again gives Apy; convert gives App.
  int32_t pp = 0, yy = 0;
  std::vector<int32_t> units(5);
  open_block_units(pp, yy, units, true, true);
  // The units were emptied at opening, so the saved one-thread bytes are put back as input for the
  // tools.
  put_bytes(units[3], one_py);
  put_bytes(pp, one_pp);
  const std::string lines = test::capture_stdout([&] { make_block_file(nc, nn, units[3], {units.data(), 3}); });
  EXPECT_EQ(lines,
            "Making a block file: round 1 range=1:116\nMaking a block file: round 2 range=117:232\n"
            "Making a block file: round 3 range=233:350\n");
  concatenate_block_files(nc, {units.data(), 3}, units[4]);
  for (int b = 0; b < 3; ++b) EXPECT_FALSE(std::filesystem::exists(name_of(units[static_cast<size_t>(b)])));
  EXPECT_EQ(file_bytes(name_of(units[4])), doubles(std::vector<double>(apy.data(), apy.data() + nc * nn)));
  // units[3] still holds the one-file Apy, 150 * 2808 = 421200 bytes, while the converted App
  // needs only 150 * 150 * 8 = 180000. The comparison of the whole file therefore fails if any of
  // the longer contents remain.
  convert_block_file(nc, pp, units[3]);
  EXPECT_FALSE(std::filesystem::exists(name_of(pp)));
  EXPECT_EQ(file_bytes(name_of(units[3])), doubles(std::vector<double>(app.data(), app.data() + nc * nc)));
}

// On a shallow pedigree every relationship is a short binary fraction, so A's
// columns are exactly symmetric and the cut one-file Apy equals the multi-file
// blocks byte for byte.
TEST_F(BlockFiles, CutOneFileEqualsMultiFile) {
  const auto p = test_a22::load_pedigree_5000();
  const int32_t n = 800, ng = 600, nc = 100, nn = ng - nc;
  std::vector<int32_t> ped(p.ped.begin(), p.ped.begin() + 2 * n);
  // Codes above 5000 move down by 5000 - 800 = 4200, so 5001 becomes 801, the first number after
  // the 800 animals kept.
  for (int32_t& c : ped)
    if (c > 5000) c -= 5000 - n;  // the groups follow the shorter pedigree
  std::vector<double> F(p.F.begin(), p.F.begin() + n + 1);
  F.resize(static_cast<size_t>(n) + 4, 0.0);
  std::vector<int32_t> gen(static_cast<size_t>(ng)), order(static_cast<size_t>(ng));
  // The genotyped animals are 201 to 800, the last 600 of the shortened pedigree, so no number
  // goes beyond it. Both shuffles use fixed seeds and give the same data on each run.
  std::iota(gen.begin(), gen.end(), 201);
  std::iota(order.begin(), order.end(), 1);
  std::shuffle(gen.begin(), gen.end(), std::mt19937(3));
  std::shuffle(order.begin(), order.end(), std::mt19937(4));
  Matrix<double> a22(ng, ng);
  int32_t status = 7;
  COMPUTE_DENSE_A22_EX(ng, gen, ped, F, 0, no_gamma(), a22.ref(), status, nullptr, nullptr, 2, 0);
  ASSERT_EQ(status, 0);
  // The one-file Apy takes its values from the core animals' columns and the multi-file blocks
  // take theirs from the non-core animals' columns. The two files can match byte for byte only if
  // both triangles are equal to the last bit, so that is settled first.
  for (int32_t l = 0; l < ng; ++l)
    for (int32_t k = 0; k < l; ++k) ASSERT_EQ(a22(k, l), a22(l, k));
  int32_t pp = 0, yy = 0;
  // Units 0 to 2 take the multi-file blocks, 3 to 5 the blocks cut from the one-file Apy, and 6
  // that one-file Apy itself.
  std::vector<int32_t> py(7);
  open_block_units(pp, yy, py);
  COMPUTE_APYBLOCK_A22_ONEPYFILE_EX(ng, nc, order, gen, ped, F, 0, no_gamma(), pp, py[6], yy, status, nullptr,
                                    nullptr, 2, 0);
  ASSERT_EQ(status, 0);
  COMPUTE_APYBLOCK_A22_MULTIPYFILE_EX(ng, nc, order, gen, ped, F, 0, no_gamma(), pp, {py.data(), 3}, yy, status,
                                      nullptr, nullptr, 2, 0);
  ASSERT_EQ(status, 0);
  test::capture_stdout([&] { make_block_file(nc, nn, py[6], {py.data() + 3, 3}); });
  for (int b = 0; b < 3; ++b) {
    const std::string multi = file_bytes(name_of(py[static_cast<size_t>(b)]));
    // 500 non-core columns on three units give 500 / 3 = 166 for the first two and the remaining
    // 168 for the last, which is 132800 or 134400 bytes at 100 rows.
    EXPECT_EQ(multi.size(), 8u * nc * (b < 2 ? 166 : 168)) << b;
    EXPECT_EQ(file_bytes(name_of(py[static_cast<size_t>(b + 3)])), multi) << b;
  }
}

TEST_F(BlockFiles, BlockMessageAndRanges) {
  const auto p = test_a22::load_pedigree_5000();
  const auto r = test_a22::load_a22_reference();
  std::vector<int32_t> order(15);
  std::iota(order.begin(), order.end(), 1);
  int32_t pp = 0, yy = 0, status = 7;
  std::vector<int32_t> py(3);
  open_block_units(pp, yy, py);
  const std::string out = test::capture_stdout([&] {
    COMPUTE_APYBLOCK_A22_MULTIPYFILE_EX(15, 5, order, r.gen, p.ped, p.F, 0, no_gamma(), pp, py, yy, status);
  });
  // Ten non-core columns on three units are split 3, 3 and 4. The buffer is reported at the width
  // of the widest block, the last one, whose file is 8 * 5 * 4 = 160 bytes.
  EXPECT_NE(out.find(" Building A22py with 3 blocks; buffer size 5 x 4\n"), std::string::npos) << out;
  EXPECT_EQ(file_bytes(name_of(py[2])).size(), 8u * 5 * 4);
  // Two non-core columns on three units: one block on the first unit.
  COMPUTE_APYBLOCK_A22_MULTIPYFILE_EX(15, 13, order, r.gen, p.ped, p.F, 0, no_gamma(), pp, py, yy, status, nullptr,
                                      nullptr, 1, 0);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(file_bytes(name_of(py[0])).size(), 8u * 13 * 2);
  struct Case {
    int32_t n_cols, m;
    std::vector<std::pair<int32_t, int32_t>> ranges;
  };
  // Each block gets n_cols / m columns, rounded down, and the last also takes the rest: 10 columns
  // in 4 blocks are 2, 2, 2 and 4. With fewer columns than blocks the first takes them all and the
  // others get the empty range that starts one past the end, such as 3 to 2. No blocks give an
  // empty list.
  const Case cases[] = {{10, 3, {{1, 3}, {4, 6}, {7, 10}}},
                        {10, 4, {{1, 2}, {3, 4}, {5, 6}, {7, 10}}},
                        {9, 3, {{1, 3}, {4, 6}, {7, 9}}},
                        {2, 3, {{1, 2}, {3, 2}, {3, 2}}},
                        {5, 0, {}}};
  for (const Case& c : cases) EXPECT_EQ(block_column_ranges(c.n_cols, c.m), c.ranges) << c.n_cols << " " << c.m;
}

TEST_F(BlockFiles, UnitRefusalsTouchNothing) {
  const TwoSibs t;
  int32_t pp = 0, yy = 0;
  std::vector<int32_t> py(2);
  open_block_units(pp, yy, py);
  const std::string mark = "old contents";
  for (const int32_t u : {pp, yy, py[0], py[1]}) put_bytes(u, mark);
  rt::OpenOptions text;
  text.file = "formatted.txt";
  ASSERT_EQ(rt::open_unit(90, text), 0);
  { std::ofstream("readonly.bin") << "x"; }
  ASSERT_EQ(rt::open_unit(91, rt::OpenOptions::old_for_reading("readonly.bin", rt::OpenForm::unformatted,
                                                               rt::OpenAccess::stream)),
            0);
  // py1 is the Apy unit for the one-file routine and pys the list for the multi-file one, so that
  // one table row can put the same wrong unit to both.
  struct Case {
    const char* name;
    int32_t pp, py1, yy;
    std::vector<int32_t> pys;
  };
  const Case cases[] = {
      {"pp equals yy", pp, py[0], pp, {py[0]}},
      {"py equals pp", pp, pp, yy, {pp}},
      {"unit not open", pp, 77, yy, {77}},
      {"formatted unit", pp, 90, yy, {90}},
      {"read-only unit", pp, 91, yy, {91}},
      {"no block units", pp, py[0], yy, {}},
      {"two equal block units", pp, py[0], yy, {py[0], py[0]}},
  };
  for (const Case& c : cases) {
    int32_t status = 7;
    double md = 5.0;
    std::string out = test::capture_stdout([&] {
      COMPUTE_APYBLOCK_A22_MULTIPYFILE_EX(2, 1, t.apy_order, t.gen, t.ped, t.F, 0, no_gamma(), c.pp, c.pys, c.yy,
                                          status, &md);
    });
    EXPECT_EQ(status, 2) << c.name;
    // These two cases are wrong only as lists of block units. Their py1 is a proper unit, so the
    // one-file routine would accept it and overwrite the marks checked below.
    if (c.name != std::string("no block units") && c.name != std::string("two equal block units")) {
      int32_t one = 7;
      out += test::capture_stdout([&] {
        COMPUTE_APYBLOCK_A22_ONEPYFILE_EX(2, 1, t.apy_order, t.gen, t.ped, t.F, 0, no_gamma(), c.pp, c.py1, c.yy,
                                          one, &md);
      });
      EXPECT_EQ(one, 2) << c.name;
    }
    EXPECT_EQ(out, "") << c.name;
    // The optional result keeps the 5.0 it was given, since a refusal comes before any result is
    // stored.
    EXPECT_EQ(md, 5.0) << c.name;
    for (const int32_t u : {pp, yy, py[0], py[1]}) EXPECT_EQ(file_bytes(name_of(u)), mark) << c.name;
  }
  // Refused inputs come before the unit test: status 1, no unit rewound.
  const int64_t at = rt::unit_position(pp);
  int32_t status = 7;
  const std::vector<double> short_f(4, 0.0);
  COMPUTE_APYBLOCK_A22_ONEPYFILE_EX(2, 1, t.apy_order, t.gen, t.ped, short_f, 0, no_gamma(), pp, py[0], yy, status);
  EXPECT_EQ(status, 1);
  // The order names animal 2 twice and animal 1 not at all, so it is not a permutation of the two.
  COMPUTE_APYBLOCK_A22_MULTIPYFILE_EX(2, 1, {std::vector<int32_t>{2, 2}}, t.gen, t.ped, t.F, 0, no_gamma(), pp, py,
                                      yy, status);
  EXPECT_EQ(status, 1);
  EXPECT_EQ(rt::unit_position(pp), at);
}

TEST_F(BlockFiles, SequentialUnitsTakeFramedRecords) {
  const TwoSibs t;
  rt::OpenOptions o;
  o.form = rt::OpenForm::unformatted;
  for (const int u : {20, 21, 22}) {
    o.file = "seq" + std::to_string(u);
    ASSERT_EQ(rt::open_unit(u, o), 0);
  }
  int32_t status = 7;
  COMPUTE_APYBLOCK_A22_ONEPYFILE_EX(2, 1, t.apy_order, t.gen, t.ped, t.F, 0, no_gamma(), 20, 21, 22, status,
                                    nullptr, nullptr, 1, 0);
  EXPECT_EQ(status, 0);
  // On a sequential unit the column record goes out as one framed record. With the two length
  // markers taken off, its payload is the same 16 bytes that a stream unit receives.
  const auto recs = records_of(file_bytes("seq20"));
  ASSERT_EQ(recs.size(), 1u);
  EXPECT_EQ(recs[0], column_record(1, 2, {1.0}));
}

TEST_F(BlockFiles, ApyLayoutFile) {
  int32_t pp = 0, py = 0;
  std::vector<int32_t> yy(1);
  open_block_units(pp, py, yy);
  // The sources hold whole columns: app is 2 by 2, apy has 2 core rows for each of 3 non-core
  // columns, and ayy has one value for each non-core animal.
  const std::vector<double> app{1.0, 0.5, 0.5, 2.0}, apy{0.1, 0.2, 0.3, 0.4, 0.5, 0.6}, ayy{1.5, 2.5, 3.5};
  put_bytes(pp, doubles(app));
  put_bytes(py, doubles(apy));
  put_bytes(yy[0], doubles(ayy));
  // An older, longer file of the same name ends at the last record written.
  { std::ofstream("apy.bin") << std::string(5000, 'z'); }
  apy_blocks_header h{"APYA22", 2, 3, 2.0, "App", "Ayy", "Apy"};
  int32_t status = 7;
  write_apy_blocks_file(h, pp, py, yy[0], "apy.bin", status);
  ASSERT_EQ(status, 0);
  const std::string bytes = file_bytes("apy.bin");
  const auto recs = records_of(bytes);
  // The records are the title, the sizes with the factor (4 + 4 + 8 bytes), then Apy with three
  // columns of 2 values, App with columns of 2 and 1 values, and Ayy with 3 values in one record.
  // Names are padded to 6 characters. App is stored from the diagonal down, which is why its
  // second column has only 8 bytes.
  const size_t lengths[] = {6, 16, 6, 16, 16, 16, 6, 16, 8, 6, 24};
  ASSERT_EQ(recs.size(), std::size(lengths));
  size_t total = 0;
  for (size_t i = 0; i < recs.size(); ++i) {
    EXPECT_EQ(recs[i].size(), lengths[i]) << i;
    total += 8 + lengths[i];
  }
  // 136 payload bytes and 11 pairs of markers make 224 bytes, so nothing of the older 5000-byte
  // file may follow them.
  EXPECT_EQ(bytes.size(), total);
  EXPECT_EQ(recs[0], "APYA22");
  EXPECT_EQ(value_at<int32_t>(recs[1], 0), 2);
  EXPECT_EQ(value_at<int32_t>(recs[1], 4), 3);
  EXPECT_EQ(value_at<double>(recs[1], 8), 2.0);
  EXPECT_EQ(recs[2], "Apy   ");
  // Values are written multiplied by the factor 2.0 from the header: the first Apy column, 0.1 and
  // 0.2, becomes 0.2 and 0.4.
  EXPECT_EQ(recs[3], doubles({0.2, 0.4}));
  EXPECT_EQ(recs[5], doubles({1.0, 1.2}));
  EXPECT_EQ(recs[6], "App   ");
  EXPECT_EQ(recs[7], doubles({2.0, 1.0}));
  EXPECT_EQ(recs[8], doubles({4.0}));
  EXPECT_EQ(recs[9], "Ayy   ");
  EXPECT_EQ(recs[10], doubles({3.0, 5.0, 7.0}));

  // No non-core animals: status 1 and no file; the file open on a unit: 2; a
  // short source: 1, the file kept as far as written.
  h.n_noncore = 0;
  write_apy_blocks_file(h, pp, py, yy[0], "none.bin", status);
  EXPECT_EQ(status, 1);
  EXPECT_FALSE(std::filesystem::exists("none.bin"));
  h.n_noncore = 3;
  ASSERT_EQ(rt::open_unit(95, rt::OpenOptions::old_for_reading("apy.bin", rt::OpenForm::unformatted)), 0);
  write_apy_blocks_file(h, pp, py, yy[0], "apy.bin", status);
  EXPECT_EQ(status, 2);
  EXPECT_EQ(file_bytes("apy.bin"), bytes);
  h.n_noncore = 4;
  write_apy_blocks_file(h, pp, py, yy[0], "short.bin", status, true);
  EXPECT_EQ(status, 1);
  // The source has only three columns of the four now asked for. The six records are the title,
  // the sizes, the Apy name and those three columns; the fourth column is where reading fails.
  EXPECT_EQ(records_of(file_bytes("short.bin")).size(), 6u);
  EXPECT_TRUE(rt::unit_is_open(pp));
}

TEST_F(BlockFiles, MakeConvertConcatenateEdges) {
  int32_t in = 0, out = 0;
  std::vector<int32_t> b(4);
  open_block_units(in, out, b);
  // Records arrive in the order 3, 1, 2: the block holds rows 1, 2, 3.
  put_bytes(in, column_record(3, 0, {31, 32}) + column_record(1, 0, {11, 12}) + column_record(2, 0, {21, 22}));
  test::capture_stdout([&] { make_block_file(3, 2, in, {b.data(), 1}); });
  EXPECT_EQ(file_bytes(name_of(b[0])), doubles({11, 21, 31, 12, 22, 32}));
  // Two columns on three units: nothing for units 2 and 3.
  EXPECT_EQ(test::capture_stdout([&] {
              make_block_file(3, 2, in, {b.data(), 3});
            }),
            "Making a block file: round 1 range=1:2\nMaking a block file: round 2 range=3:2\n"
            "Making a block file: round 3 range=3:2\n");
  EXPECT_EQ(file_bytes(name_of(b[1])), "");
  // A row named twice leaves another unnamed: zero there, not left-over values.
  put_bytes(b[0], doubles({9, 9, 9, 9, 9, 9}));
  put_bytes(in, column_record(3, 0, {31, 32}) + column_record(3, 0, {11, 12}) + column_record(2, 0, {21, 22}));
  test::capture_stdout([&] { make_block_file(3, 2, in, {b.data(), 1}); });
  // Row 3 first receives 31 and 32 and then 11 and 12 from the second record, which stay. Row 1 is
  // never named and is 0 in both columns, although the unit held nines before.
  EXPECT_EQ(file_bytes(name_of(b[0])), doubles({0, 21, 11, 0, 22, 12}));
  // A record number outside 1..n_rows, or a short input, stops.
  put_bytes(in, column_record(4, 0, {1, 2}) + column_record(1, 0, {1, 2}) + column_record(2, 0, {1, 2}));
  EXPECT_NE(test::expect_stop([&] {
              make_block_file(3, 2, in, {b.data(), 1});
            }).find("column number outside"),
            std::string::npos);
  // The previous input was three records of 24 bytes. The file is deleted and opened anew so that
  // the next one really ends after its single record; old bytes behind it could pass for the
  // missing rows.
  rt::close_unit(in, true);
  rt::open_unit(in, rt::OpenOptions::byte_stream(name_of(in)));
  put_bytes(in, column_record(1, 0, {1, 2}));
  EXPECT_NE(test::expect_stop([&] {
              make_block_file(3, 2, in, {b.data(), 1});
            }).find("cannot read"),
            std::string::npos);

  // Convert: columns 3 and 1 of three, then nothing; a number outside 1..n is
  // skipped with the warning.
  for (const int32_t bad : {0, 2}) {
    // convert_block_file deletes its input, so the unit has to be opened again for the second
    // round.
    rt::open_unit(in, rt::OpenOptions::byte_stream(name_of(in)));
    put_bytes(in, column_record(3, 0, {7, 8, 9}) + column_record(bad == 0 ? 5 : 1, 0, {1, 2, 3}));
    const std::string warn = test::capture_stdout([&] { convert_block_file(3, in, out); });
    // One warning comes from the third record, which is not there. With bad at 0 the second record
    // names column 5 of 3 and adds another. Columns that no record filled are zeros in the output:
    // column 2 in both rounds, and column 1 as well when bad is 0.
    EXPECT_EQ(warn, bad == 0 ? "WARNING: conversion might be failed.\nWARNING: conversion might be failed.\n"
                             : "WARNING: conversion might be failed.\n");
    EXPECT_FALSE(std::filesystem::exists(name_of(in)));
    EXPECT_EQ(file_bytes(name_of(out)),
              doubles({bad == 0 ? 0.0 : 1.0, bad == 0 ? 0.0 : 2.0, bad == 0 ? 0.0 : 3.0, 0, 0, 0, 7, 8, 9}));
  }

  // Concatenate: 3, 3 and 4 columns of two rows; n_rows 0 copies nothing.
  for (int k = 0; k < 3; ++k) {
    std::vector<double> v(static_cast<size_t>(k == 2 ? 8 : 6));
    std::iota(v.begin(), v.end(), 10.0 * k);
    put_bytes(b[static_cast<size_t>(k)], doubles(v));
  }
  // The output still holds the nine values converted above, so the empty file shows that it is
  // cleared even when nothing is copied. The false keeps the block files for the next call, which
  // deletes them.
  concatenate_block_files(0, {b.data(), 3}, out, false);
  EXPECT_EQ(file_bytes(name_of(out)), "");
  concatenate_block_files(2, {b.data(), 3}, out);
  EXPECT_EQ(file_bytes(name_of(out)),
            doubles({0, 1, 2, 3, 4, 5, 10, 11, 12, 13, 14, 15, 20, 21, 22, 23, 24, 25, 26, 27}));
  for (int k = 0; k < 3; ++k) EXPECT_FALSE(std::filesystem::exists(name_of(b[static_cast<size_t>(k)])));
}

// Many records in shuffled order, one row named twice in one read of the input
// and one in different reads (the later record's values win), so two rows
// never named (zero),
// ranges wider than the columns the cut fills at a time, from a stream and
// from a sequential input: each block is the brute-force cut of the rows.
TEST_F(BlockFiles, CutManyShuffledRecordsAsTheRowsSay) {
  const int32_t n_rows = 150, n_cols = 203;
  std::vector<int32_t> rows(n_rows);
  std::iota(rows.begin(), rows.end(), 1);
  std::shuffle(rows.begin(), rows.end(), std::mt19937(5));
  rows[40] = rows[35];
  rows[130] = rows[20];
  // The column number stays below 1000, so each pair of record and column has its own value, and
  // one taken from the wrong place cannot match by chance.
  auto value = [](int32_t p, int32_t j) { return 1000.0 * (p + 1) + j; };
  std::vector<double> want(static_cast<size_t>(n_rows) * n_cols, 0.0);  // row-major, brute force
  // Filling in record order lets a later record overwrite an earlier one for the same row, the
  // same rule the cut has to follow. Rows that were never named keep the 0.0 they started with.
  for (int32_t p = 0; p < n_rows; ++p)
    for (int32_t j = 1; j <= n_cols; ++j) want[static_cast<size_t>((rows[p] - 1) * n_cols + j - 1)] = value(p, j);
  for (const bool stream : {true, false}) {
    SCOPED_TRACE(stream ? "stream input" : "sequential input");
    int32_t in = 0, spare = 0;
    std::vector<int32_t> b(2);
    open_block_units(in, spare, b, true, true);
    if (!stream) {
      rt::close_unit(in, true);
      rt::OpenOptions o;
      o.file = "sequential.bin";
      o.form = rt::OpenForm::unformatted;
      ASSERT_EQ(rt::open_unit(in, o), 0);
    }
    for (int32_t p = 0; p < n_rows; ++p) {
      std::vector<double> v(static_cast<size_t>(n_cols));
      for (int32_t j = 1; j <= n_cols; ++j) v[static_cast<size_t>(j - 1)] = value(p, j);
      const int32_t second = p;
      write_block_record(in, {{&rows[static_cast<size_t>(p)], 4}, {&second, 4}, {v.data(), v.size() * 8}});
    }
    rt::flush_unit(in);
    // The unit stands behind its last record at this point, so the cut has to go back to the start
    // by itself.
    test::capture_stdout([&] { make_block_file(n_rows, n_cols, in, b); });
    const auto ranges = block_column_ranges(n_cols, 2);
    for (size_t r = 0; r < 2; ++r) {
      std::vector<double> block;
      for (int32_t j = ranges[r].first; j <= ranges[r].second; ++j)
        for (int32_t row = 1; row <= n_rows; ++row)
          block.push_back(want[static_cast<size_t>((row - 1) * n_cols + j - 1)]);
      EXPECT_EQ(file_bytes(name_of(b[r])), doubles(block)) << "block " << r + 1;
    }
    rt::close_unit(in, true);
    // The input unit is closed already, so the first block unit takes the second place in this
    // call and only the other one goes in the list.
    close_block_units(spare, b[0], {b.data() + 1, 1}, true);
  }
}

// Columns of 5.6 MB, larger than a unit's buffer: the bytes past the last
// whole column are not copied, and a sequential target gets one record a column.
TEST_F(BlockFiles, ConcatenateLargeColumnsAcrossReads) {
  const int32_t n_rows = 700001;
  const size_t col = static_cast<size_t>(n_rows);
  // Five whole columns of 5600008 bytes and 3 values more. Those last 24 bytes do not make a
  // column and must be missing from the result, which therefore has six columns in all.
  std::vector<double> a(col * 5 + 3), c(col);
  std::iota(a.begin(), a.end(), 0.5);
  std::iota(c.begin(), c.end(), -3.25);
  int32_t u1 = 0, u2 = 0;
  std::vector<int32_t> b(1);
  open_block_units(u1, u2, b, true, true);
  put_bytes(u1, doubles(a));
  put_bytes(u2, doubles(c));
  const std::string joined = doubles(std::vector<double>(a.begin(), a.end() - 3)) + doubles(c);
  // The inputs are kept because the same two units are joined again below, into a sequential unit.
  concatenate_block_files(n_rows, std::vector<int32_t>{u1, u2}, b[0], false);
  EXPECT_EQ(file_bytes(name_of(b[0])), joined);
  rt::OpenOptions o;
  o.file = "sequential.bin";
  o.form = rt::OpenForm::unformatted;
  ASSERT_EQ(rt::open_unit(77, o), 0);
  concatenate_block_files(n_rows, std::vector<int32_t>{u1, u2}, 77, false);
  rt::close_unit(77);
  const auto recs = records_of(file_bytes("sequential.bin"));
  ASSERT_EQ(recs.size(), 6u);
  std::string all;
  for (const std::string& r : recs) all += r;
  EXPECT_EQ(all, joined);
}

TEST_F(BlockFiles, OpenRewindCloseUnits) {
  int32_t u1 = 0, u2 = 0;
  std::vector<int32_t> bu(3);
  open_block_units(u1, u2, bu);
  // The numbers are handed out in a row from 10, first to the two single units and then to the
  // list.
  EXPECT_EQ(u1, 10);
  EXPECT_EQ(u2, 11);
  EXPECT_EQ(bu, (std::vector<int32_t>{12, 13, 14}));
  put_bytes(u1, "kept");
  close_block_units(u1, u2, bu, false);
  EXPECT_EQ(file_bytes(name_of(10)), "kept");
  // Reconnected as they were: the contents stay; fresh empties them.
  open_block_units(u1, u2, bu, false);
  EXPECT_EQ(rt::unit_file_size(10), 4);
  close_block_units(u1, u2, bu, false);
  open_block_units(u1, u2, bu, false, true);
  EXPECT_EQ(rt::unit_file_size(10), 0);
  close_block_units(u1, u2, bu, true);
  EXPECT_FALSE(std::filesystem::exists(name_of(10)));
}

TEST_F(BlockFiles, ColumnsForMemory) {
  struct Case {
    int32_t mb, rows, cols, blocks, per_block;
  };
  // Columns per block are the megabytes times 1048576, divided by 8 bytes per row and rounded up:
  // 104857600 / 8000000 = 13.1 gives 14, and 100 columns then need 8 blocks. The result is at
  // least 1, even for 0 MB, and is held at 2147483647 where the quotient would overflow. With no
  // rows all columns go into one block.
  const Case cases[] = {
      {1, 1, 1, 1, 131072},
      {1, 3, 1000, 1, 43691},
      {100, 1000000, 100, 8, 14},
      {0, 10, 5, 5, 1},
      {1, 0, 7, 1, 7},
      {2147483647, 1, 5, 1, 2147483647},
      {2147483647, 1, 2147483647, 1, 2147483647},
  };
  for (const Case& c : cases) {
    int32_t blocks = -1, per = -1;
    block_columns_for_memory(c.mb, c.rows, c.cols, blocks, &per);
    EXPECT_EQ(blocks, c.blocks) << c.mb << " " << c.rows << " " << c.cols;
    EXPECT_EQ(per, c.per_block) << c.mb << " " << c.rows << " " << c.cols;
  }
}

TEST_F(BlockFiles, ProgressLine) {
  double reading = 30.0;
  // The clock reads a local variable by reference, so the test sets the time by assigning to it,
  // and the function must not be called once this test has returned.
  a22_blocks_state().clock = [&] { return reading; };
  double last = 0.0, now = -1.0;
  // Exactly 30 seconds since the last report is not enough for a line: the limit has to be
  // exceeded. The current time is stored in any case, but last changes only when a line is
  // printed.
  EXPECT_EQ(test::capture_stdout([&] { report_column_progress(30.0, 0.0, last, now, 1200); }), "");
  EXPECT_EQ(last, 0.0);
  EXPECT_EQ(now, 30.0);
  reading = 31.4;
  EXPECT_EQ(test::capture_stdout([&] { report_column_progress(30.0, 0.0, last, now, 1200); }),
            " Done 1200 columns in     31.4 sec.\n");
  EXPECT_EQ(last, 31.4);
  reading = 1e9;
  // 1000000000.0 needs 12 characters and the field has 8, so asterisks fill it. Without a column
  // count the shorter wording is used.
  EXPECT_EQ(test::capture_stdout([&] { report_column_progress(30.0, 0.0, last, now); }), " Elapsed******** sec.\n");
}

}  // namespace
}  // namespace orvex::singlestep
