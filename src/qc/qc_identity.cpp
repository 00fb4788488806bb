// The second marker file, reduced stores, store views, and the identity
// report and subset listing of the genomic identity step.
#include "qc/qc_identity.h"

#include <algorithm>
#include <filesystem>
#include <new>
#include <stdexcept>
#include <vector>

#include "hashing/hash_table.h"
#include "qc/qc_steps.h"
#include "runtime/format.h"
#include "runtime/text.h"
#include "runtime/units.h"
#include "runtime/whole_file.h"

namespace orvex::qc {

namespace rt = orvex::runtime;

namespace {

// Whether a record's store holds nanimal animals of `elements` values each.
template <class T, class A>
bool store_fits(const std::vector<T, A>& v, int64_t animals, int64_t elements) {
  // Zero animals or elements pass even on an empty store, so the view functions test for zero
  // markers themselves.
  return animals >= 0 && elements >= 0 && static_cast<int64_t>(v.size()) >= animals * elements;
}

}  // namespace

void qc_read_secondary_genomic_data(const QC_PARAMETERS& p, QC_PARAMETERS& second, int32_t& status) {
  if (std::string(rt::trim_right(p.snpfile_identity)).empty()) return;
  second.screen = p.screen;
  second.log_unit = p.log_unit;
  second.check_format = p.check_format;
  second.diagnosis = p.diagnosis;
  second.halt_on_warning = p.halt_on_warning;
  // Both files must be held in one storage for the kernels to compare them,
  // and the second file's header lines are skipped like the first file's.
  second.marker_storage = std::string(rt::trim_right(p.marker_storage));
  second.snpfile_header = p.snpfile_header;
  second.lsnpfile = true;
  second.snpfile = std::string(rt::trim_right(p.snpfile_identity));
  qc_quick_checks(second);
  if (second.nmarker != p.nmarker) {
    status = kSecondaryMarkerCount;
    return;
  }
  // The storage was set equal to the run's above, so the two differ here only when qc_quick_checks
  // changed it.
  if (std::string(rt::trim_right(second.marker_storage)) != std::string(rt::trim_right(p.marker_storage))) {
    status = kSecondaryStorage;
    return;
  }
  qc_genomic_checks(second);
  qc_genomic_read(second);
  // The count is compared again because the checks and the read get the record after the first
  // test. Status 0 is set nowhere else in this function.
  status = second.nmarker == p.nmarker ? 0 : kSecondaryMarkerCount;
}

// The mask first becomes a list of source positions, by which each storage is then copied. The
// target's store is resized before the source is read, so the two must be separate records, and a
// return of -1 leaves the target filled with missing codes. The target's nanimal is not set here,
// yet the view functions read it.
int64_t qc_select_marker_subset(const QC_PARAMETERS& source, QC_PARAMETERS& target, std::span<const int32_t> mask) {
  std::vector<int64_t> chosen;
  const int64_t nmarker = std::min<int64_t>(std::max(source.nmarker, 0), static_cast<int64_t>(mask.size()));
  for (int64_t k = 0; k < nmarker; ++k)
    if (mask[static_cast<size_t>(k)] & 1) chosen.push_back(k);
  const int64_t n = static_cast<int64_t>(chosen.size());
  const int64_t nanimal = std::max(source.nanimal, 0);
  const std::string storage(rt::trim_right(source.marker_storage));
  try {
    if (storage == "real64") {
      // Animals in rows: column k of the target is the source column of the k-th chosen marker.
      target.genotypes_real64.assign(static_cast<size_t>(nanimal * n), 5.0);
      if (!store_fits(source.genotypes_real64, nanimal, std::max(source.nmarker, 0))) return -1;
      for (int64_t k = 0; k < n; ++k) {
        // Markers lie one after another, nanimal values each: with 3 animals and markers 1 and 4
        // chosen, k = 1 copies source values 12 to 14 to target places 3 to 5.
        const double* from = source.genotypes_real64.data() + chosen[static_cast<size_t>(k)] * nanimal;
        std::copy(from, from + nanimal, target.genotypes_real64.begin() + k * nanimal);
      }
    } else if (storage == "int8") {
      target.genotypes_int8.assign(static_cast<size_t>(n * nanimal), 5);
      // Each row here is one animal, so the source stride is the full marker count even when a
      // shorter mask limits the choice.
      const int64_t m = std::max(source.nmarker, 0);
      if (!store_fits(source.genotypes_int8, nanimal, m)) return -1;
      for (int64_t a = 0; a < nanimal; ++a) {
        const int8_t* from = source.genotypes_int8.data() + a * m;
        int8_t* to = target.genotypes_int8.data() + a * n;
        for (int64_t k = 0; k < n; ++k) to[k] = from[chosen[static_cast<size_t>(k)]];
      }
    } else {
      // The two-bit codes are moved as they are: unpacking to genotype codes
      // and packing again gives the same bits (missing stays 00).
      const int64_t words = n > 0 ? (n - 1) / 16 + 1 : 0;
      const int64_t source_words = std::max(source.nword, 0);
      // The zero fill is needed because the codes are ORed in below; it also leaves the unused
      // positions of an animal's last word as missing.
      target.genotypes_pack32.assign(static_cast<size_t>(words * nanimal), 0);
      // The second test keeps from[s / 16] inside the animal's own row, which the total size alone
      // does not prove.
      if (!store_fits(source.genotypes_pack32, nanimal, source_words) ||
          (nmarker > 0 && source_words < (nmarker - 1) / 16 + 1)) {
        return -1;
      }
      for (int64_t a = 0; a < nanimal; ++a) {
        const uint32_t* from = reinterpret_cast<const uint32_t*>(source.genotypes_pack32.data()) + a * source_words;
        uint32_t* to = reinterpret_cast<uint32_t*>(target.genotypes_pack32.data()) + a * words;
        for (int64_t k = 0; k < n; ++k) {
          const int64_t s = chosen[static_cast<size_t>(k)];
          // Sixteen codes share a word: source marker s = 37 is read from word 2 at shift 10, and
          // as k = 18 it goes to word 1 at shift 4.
          const uint32_t code = (from[s / 16] >> (2 * (s % 16))) & 3u;
          to[k / 16] |= code << (2 * (k % 16));
        }
      }
    }
  } catch (const std::bad_alloc&) {
    return -255;
  } catch (const std::length_error&) {
    return -255;
  }
  return n;
}

// The stride follows from nmarker, not from nword: 16 markers give 1 word, 17 give 2. The store
// must be packed exactly that tightly, as qc_select_marker_subset leaves it, because wider rows
// would still pass the size test.
IdentityStore<uint32_t> qc_identity_view_pack32(const QC_PARAMETERS& p, int64_t nmarker) {
  const int64_t words = nmarker > 0 ? (nmarker - 1) / 16 + 1 : 0;
  const int64_t nanimal = std::max(p.nanimal, 0);
  if (!store_fits(p.genotypes_pack32, nanimal, words) || words == 0) return {};
  return IdentityStore<uint32_t>(reinterpret_cast<const uint32_t*>(p.genotypes_pack32.data()), words, nanimal);
}

IdentityStore<int8_t> qc_identity_view_int8(const QC_PARAMETERS& p, int64_t nmarker) {
  const int64_t nanimal = std::max(p.nanimal, 0);
  if (!store_fits(p.genotypes_int8, nanimal, nmarker) || nmarker <= 0) return {};
  return IdentityStore<int8_t>(p.genotypes_int8.data(), nmarker, nanimal);
}

// Animals are the rows here and markers the columns, the reverse of the other two views, so the
// kernel needs layout N for this one and T for those.
IdentityStore<double> qc_identity_view_real64(const QC_PARAMETERS& p, int64_t nmarker) {
  const int64_t nanimal = std::max(p.nanimal, 0);
  if (!store_fits(p.genotypes_real64, nanimal, nmarker) || nmarker <= 0) return {};
  return IdentityStore<double>(p.genotypes_real64.data(), nanimal, nmarker);
}

std::string qc_identity_animal_id(const QC_PARAMETERS& p, int64_t k) {
  const orvex::hashing::hash_table& t = p.id_table;
  // Entry 0 of id_row is not read: with 4 entries, k may be 1 to 3. Slots count from 1 as well, so
  // a slot of 0 gives "NA".
  if (k < 1 || k >= static_cast<int64_t>(p.id_row.size()) || !t.allocated()) return "NA";
  const int64_t slot = p.id_row[static_cast<size_t>(k)];
  if (slot < 1 || slot > t.nentry) return "NA";
  const std::span<const int32_t> key(t.column(slot), static_cast<size_t>(t.keylen));
  return std::string(rt::trim_right(orvex::hashing::unpack_string_i4(4 * t.keylen, key)));
}

int32_t qc_write_identity_report(int32_t scratch_unit, const std::string& file, const QC_PARAMETERS& first,
                                 const QC_PARAMETERS& other) {
  rt::WholeFile out;
  if (const int st = out.open(file); st != 0) return st;
  out.note(rt::write_line(out.unit(), "GenID1 GenID2 OrigID1 OrigID2 #match #compared ratio "));
  if (scratch_unit >= 0 && rt::unit_is_open(scratch_unit)) {
    rt::rewind_unit(scratch_unit);
    while (out.error() == 0) {
      int32_t i = 0, j = 0, matched = 0, compared = 0;
      double ratio = 0.0;
      // Any non-zero read status ends the list. The kernels write i and j 1-based, as
      // qc_identity_animal_id expects them.
      if (rt::read_list(scratch_unit, i, j, matched, compared, ratio) != 0) break;
      out.note(rt::write_fmt(out.unit(), "(I0,1X,I0,1X,A,1X,A,1X,I0,1X,I0,F8.5)", i, j,
                             qc_identity_animal_id(first, i), qc_identity_animal_id(other, j), matched, compared,
                             ratio));
    }
  }
  return out.commit();
}

int32_t qc_write_subset_markers(const std::string& file, std::span<const int32_t> mask) {
  rt::WholeFile out;
  if (const int st = out.open(file); st != 0) return st;
  // This runs over the whole mask, not just the marker count as qc_select_marker_subset does, so
  // the two agree only when the mask marks nothing past that count.
  for (size_t k = 0; k < mask.size() && out.error() == 0; ++k)
    if (mask[k] & 1) out.note(rt::write_fmt(out.unit(), "(I0)", static_cast<int32_t>(k + 1)));
  return out.commit();
}

}  // namespace orvex::qc
