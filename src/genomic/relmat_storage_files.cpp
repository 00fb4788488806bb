// Packed-triangle and hash relationship-matrix files. The writers stream the
// stored elements straight from the matrix; only the whole-row form of the
// hash matrix builds a full temporary. The readers check each record against
// the genotyped animals' codes before storing it.
#include "genomic/relmat_storage_files.h"

#include <algorithm>
#include <array>
#include <span>
#include <string>
#include <vector>

#include "dense/matrix_print.h"
#include "genomic/genomic_pedigree.h"
#include "genomic/genotype_store.h"
#include "genomic/grm_checks.h"
#include "genomic/grm_files.h"
#include "genomic/grm_text_fields.h"
#include "runtime/big_alloc.h"
#include "runtime/format.h"
#include "runtime/line_reader.h"
#include "runtime/text.h"
#include "runtime/units.h"
#include "sparse/hash_matrix.h"

namespace orvex::genomic {

namespace rt = orvex::runtime;

namespace {

constexpr std::string_view kPackedRowFormat = "(10000(f12.4,x))";
constexpr std::string_view kIjliljFormat = "(4i10,f20.12)";

enum class RelmatMode { rows, triplets, nothing };

// The checks common to both writers, all before any file exists.
RelmatMode relmat_mode(std::string_view file, std::optional<std::string_view> mode, bool binary) {
  if (rt::trim_right(file).empty()) rt::stop_with_list(grm_msg::kNoFileName);
  if (!mode) {
    if (binary) rt::stop_with_list(grm_msg::kOldNoMode);
    return RelmatMode::rows;
  }
  return mode->substr(0, 3) == "int" ? RelmatMode::triplets : RelmatMode::nothing;
}

// A mode that writes nothing leaves an existing file as it is and creates
// an absent one empty.
void touch(const std::string& name) {
  if (rt::file_exists(name)) return;
  GrmFileOut out(name, GrmFileKind::text);
  out.finish();
}

// The genotyped position of pedigree code c (0 for none).
int32_t position_of_code(const GenomicPedigree& gp, int32_t c) {
  return c >= 1 && c <= gp.n() ? gp.genotype_position(c) : 0;
}

// Positions of the row and column codes of every filled slot, slot after
// slot; a code without a genotyped position (or, with `order`, one whose
// position lies outside the order) stops the run with `what`.
std::vector<int32_t> slot_positions(const sparse::sparse_hashm& h, std::string_view what,
                                    std::optional<int32_t> order) {
  const GenomicPedigree& gp = genomic_pedigree();
  std::vector<int32_t> pos;
  pos.reserve(static_cast<size_t>(2 * h.nel));
  for (int64_t s = 1; s <= h.size && 3 * s <= static_cast<int64_t>(h.x.size()); ++s) {
    if (h.row(s) == 0.0) continue;
    for (const double code : {h.row(s), h.col(s)}) {
      const int32_t c = sparse::slot_index(code);
      const int32_t p = position_of_code(gp, c);
      if (p == 0) rt::stop_with_list(what, c);
      if (order && p > *order) rt::stop_with_list(relmat_msg::kPositionOutside, *order, relmat_msg::kCode, c, p);
      pos.push_back(p);
    }
  }
  return pos;
}

void write_ijlilj(GrmFileOut& out, const rt::Format& f, bool binary, int32_t i, int32_t j, int32_t li, int32_t lj,
                  double v) {
  if (binary) out.record({{&i, 4}, {&j, 4}, {&li, 4}, {&lj, 4}, {&v, 8}});
  else
    out.line(f, std::array{rt::out_item(i), rt::out_item(j), rt::out_item(li), rt::out_item(lj), rt::out_item(v)});
}

// One record of the older layout.
struct IjliljRecord {
  int32_t i = 0, j = 0, li = 0, lj = 0;
  double v = 0.0;
};

// Reads every record of an older-layout file, checks it and hands it to
// `store`; prints the count line. A record that cannot be read stops the
// run; the end of the file ends the reading.
template <class Store>
void read_ijlilj(std::string_view file, bool binary, bool close_first, Store store) {
  const std::string name(rt::trim_right(file));
  check_file_or_stop(name);
  const GenotypeStore& gs = genomic_genotype_store();
  const int32_t n = std::max(gs.n_genotyped, 0);
  const int32_t placed = std::min<int32_t>(n, static_cast<int32_t>(gs.GenId.size()));
  rt::LineReader lines;
  if (binary) {
    if (rt::open_unit(kGrmUnit, rt::OpenOptions::old_for_reading(name, rt::OpenForm::unformatted)) != 0)
      rt::stop_with_lines({std::string(grm_msg::kCannotOpen) + name});
  } else if (lines.open(name) != 0) {
    rt::stop_with_lines({std::string(grm_msg::kCannotOpen) + name});
  }
  auto wrong = [&](int64_t k) {
    rt::close_unit(kGrmUnit);
    rt::write_list(rt::kStdoutUnit, grm_msg::kWrongFileFormat);
    rt::write_fmt(rt::kStdoutUnit, "(3a,i0,2a)", " in ", binary ? "record" : "line", " ", k, " of file: ", name);
    rt::fatal_stop();
  };
  int64_t count = 0;
  int64_t k = 0;
  IjliljRecord r;
  // One list of the record's fields for the whole file, not one per record.
  const std::vector<rt::MutableByteRange> fields{{&r.i, 4}, {&r.j, 4}, {&r.li, 4}, {&r.lj, 4}, {&r.v, 8}};
  std::array<std::string_view, 5> w;
  while (true) {
    ++k;
    if (binary) {
      int64_t bytes = 0;
      const int st = rt::read_record_parts(kGrmUnit, fields, &bytes);
      if (st == rt::kIostatEnd) break;
      if (st != 0 || bytes != 24) wrong(k);
    } else {
      std::string_view line;
      if (!lines.next(line)) {
        if (lines.failed()) wrong(k);
        break;
      }
      const size_t words = words_of(line, w, true);
      // A blank line holds no value: the read goes on with the next one.
      if (words == 0) continue;
      if (words < 5 || !parse_value(w[0], r.i) || !parse_value(w[1], r.j) || !parse_value(w[2], r.li) ||
          !parse_value(w[3], r.lj) || !parse_value(w[4], r.v))
        wrong(k);
    }
    if (r.i < 1 || r.i > placed || r.j < 1 || r.j > placed) {
      rt::close_unit(kGrmUnit);
      rt::write_list(rt::kStdoutUnit, grm_msg::kIndexOutside, n, ":", r.i, r.j);
      rt::stop_with_list("file:", name);
    }
    const int32_t gi = gs.GenId[static_cast<size_t>(r.i - 1)];
    const int32_t gj = gs.GenId[static_cast<size_t>(r.j - 1)];
    if (gi != r.li || gj != r.lj) {
      rt::close_unit(kGrmUnit);
      rt::write_fmt(rt::kStdoutUnit, "(2a,4(i0,1x))", grm_msg::kGenIdMismatch, name, r.i, gi, r.j, gj);
      rt::fatal_stop();
    }
    ++count;
    store(r);
  }
  if (close_first) rt::close_unit(kGrmUnit);
  rt::write_list(rt::kStdoutUnit, count, grm_msg::kElementsRead, name);
  rt::close_unit(kGrmUnit);
}

}  // namespace

void print_relmat_dense_symm(const sparse::dense_symm& m, std::string_view file,
                             std::optional<std::string_view> mode, bool binary) {
  const RelmatMode what = relmat_mode(file, mode, binary);
  const std::string name(rt::trim_right(file));
  const int32_t n = std::max(m.n, 0);
  const int64_t length = sparse::dense_symm_length(n);
  if (static_cast<int64_t>(m.a.size()) < length)
    rt::stop_with_list(relmat_msg::kShortTriangle, n, static_cast<int64_t>(m.a.size()));
  if (what == RelmatMode::nothing) return touch(name);
  const std::vector<int32_t>& codes = genomic_genotype_store().GenId;
  if (what == RelmatMode::triplets && static_cast<int64_t>(codes.size()) < n)
    rt::stop_with_list(relmat_msg::kFewCodes, static_cast<int32_t>(codes.size()), n);

  GrmFileOut out(name, binary ? GrmFileKind::sequential : GrmFileKind::text);
  if (what == RelmatMode::rows) {
    out.note(dense::print_packed_r8(std::span<const double>(m.a.data(), static_cast<size_t>(length)), std::nullopt,
                                    kPackedRowFormat, kGrmUnit));
  } else {
    const rt::Format& f = rt::cached_format(kIjliljFormat);
    // Packed by rows: row i's elements (i, i..n) follow each other.
    size_t p = 0;
    for (int32_t i = 1; i <= n && out.ok(); ++i) {
      const int32_t li = codes[static_cast<size_t>(i - 1)];
      for (int32_t j = i; j <= n; ++j, ++p)
        write_ijlilj(out, f, binary, i, j, li, codes[static_cast<size_t>(j - 1)], m.a[p]);
    }
  }
  out.finish();
}

void print_relmat_sparse_hashm(const sparse::sparse_hashm& m, std::string_view file,
                               std::optional<std::string_view> mode, bool binary) {
  const RelmatMode what = relmat_mode(file, mode, binary);
  const std::string name(rt::trim_right(file));
  if (what == RelmatMode::nothing) return touch(name);
  if (what == RelmatMode::rows) {
    // The rows come from a full temporary of the order.
    const int64_t available = rt::memory_available_bytes();
    const double need = static_cast<double>(std::max(m.n, 0)) * std::max(m.n, 0) * sizeof(double);
    if (available >= 0 && need > static_cast<double>(available))
      rt::stop_with_list(relmat_msg::kRowsTooLarge, m.n, relmat_msg::kBytesAvailable, available);
    sparse::densem d;
    hashm_to_densem_by_position(m, d);
    GrmFileOut out(name, GrmFileKind::text);
    const std::string fmt = rt::fmt("(a,i0,a)", "(", d.n, "(f12.4,x))");
    out.note(dense::print_matrix_r8(d.a.ref(), std::nullopt, fmt, kGrmUnit));
    out.finish();
    return;
  }
  const std::vector<int32_t> pos = slot_positions(m, relmat_msg::kNoPosition, std::nullopt);
  GrmFileOut out(name, binary ? GrmFileKind::sequential : GrmFileKind::text);
  const rt::Format& f = rt::cached_format(kIjliljFormat);
  size_t k = 0;
  for (int64_t s = 1; s <= m.size && k < pos.size() && out.ok(); ++s) {
    if (m.row(s) == 0.0) continue;
    write_ijlilj(out, f, binary, pos[k], pos[k + 1], sparse::slot_index(m.row(s)), sparse::slot_index(m.col(s)),
                 m.val(s));
    k += 2;
  }
  out.finish();
}

void hashm_to_densem_by_position(const sparse::sparse_hashm& hash, sparse::densem& dense) {
  const int32_t n = std::max(hash.n, 0);
  const std::vector<int32_t> pos = slot_positions(hash, relmat_msg::kNoPositionConvert, n);
  sparse::init_densem(dense, n);
  size_t k = 0;
  for (int64_t s = 1; s <= hash.size && k < pos.size(); ++s) {
    if (hash.row(s) == 0.0) continue;
    const int32_t pr = pos[k], pc = pos[k + 1];
    k += 2;
    sparse::add_densem(hash.val(s), pr, pc, dense);
    if (pr != pc && hash.storage != 'f' && hash.row(s) != hash.col(s))
      sparse::add_densem(hash.val(s), pc, pr, dense);
  }
}

void read_gma22_dense_symm(sparse::dense_symm& m, std::string_view file, bool binary) {
  sparse::init_dense_symm(m, std::max(genomic_genotype_store().n_genotyped, 0));
  read_ijlilj(file, binary, false, [&m](const IjliljRecord& r) {
    if (r.j >= r.i) sparse::add_dense_symm(r.v, r.i, r.j, m);
  });
}

void read_gma22_sparse_hashm(sparse::sparse_hashm& m, std::string_view file, bool binary) {
  sparse::init_hashm(m, std::max(genomic_genotype_store().n_genotyped, 0));
  read_ijlilj(file, binary, true, [&m](const IjliljRecord& r) {
    if (r.li <= r.lj) sparse::hashm_add(r.v, r.li, r.lj, m);
    else sparse::hashm_add(r.v, r.lj, r.li, m);
  });
}

}  // namespace orvex::genomic
