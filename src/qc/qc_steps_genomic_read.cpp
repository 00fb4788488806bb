// The genotype reading step: the marker store in the chosen storage, filled
// with every genotype of the marker file, and the code-to-slot index id_row.
#include <algorithm>
#include <new>
#include <string>

#include "genotypes/gzip_layer.h"
#include "genotypes/text_matrix.h"
#include "qc/qc_diagnosis.h"
#include "qc/qc_marker_check.h"
#include "qc/qc_marker_read.h"
#include "qc/qc_marker_text.h"
#include "qc/qc_messages.h"
#include "qc/qc_steps.h"
#include "runtime/big_alloc.h"
#include "runtime/text.h"
#include "runtime/units.h"

namespace orvex::qc {

namespace rt = orvex::runtime;

namespace {
// One MB is 1048576 bytes here, so 1000 animals by 50000 markers at one byte each print as about
// 47.68 MB.
std::string mb_text(double bytes) {
  return std::string(rt::trim_right(qc_real_to_text(bytes / 1048576.0))) + " MB";
}
}  // namespace

// Needs the counts and the layout that qc_genomic_checks leaves in p. One of three stores is
// weighed against memory, allocated and handed to the text reader through a pointer; any storage
// name other than "real64" and "pack32" means 8-bit integers.
void qc_genomic_read(QC_PARAMETERS& p) {
  if (!p.lsnpfile) return;
  const int32_t unit = qc_effective_unit(p.log_unit);
  qc_message("Genotypes reads:", p.screen, unit, 1);
  // Cleared ahead of the dry-run return as well, so counts of an earlier store do not survive this
  // step.
  p.store_counts = {};
  const std::string storage(rt::trim_right(p.marker_storage));
  if (p.dry_run) {
    rt::write_line(rt::kStdoutUnit, "  (Dry run) Read markers from the file.");
    if (p.snpfile_header > 0) {
      rt::write_line(rt::kStdoutUnit, "            Skip the first " + qc_i0(p.snpfile_header) + " header lines.");
    }
    if (p.fastread && storage == "pack32") rt::write_line(rt::kStdoutUnit, "            Fast-read with streaming.");
    return;
  }
  qc_message(" * Genotypes on memory", p.screen, unit, 1);
  // The counts are widened to 64 bits before they are multiplied: 100000 animals by 50000 markers
  // is 5000000000 genotypes, more than 32 bits can hold.
  const int64_t nanimal = std::max(p.nanimal, 0);
  const int64_t nmarker = std::max(p.nmarker, 0);
  const int64_t nword = std::max(p.nword, 0);
  const std::string fast_line =
      p.fastread ? "   faster read with streaming  = yes" : "   faster read with streaming  = no";
  auto order = [&](int64_t a, int64_t b) {
    qc_message("   order                       = " + std::string(rt::trim_right(qc_i8_to_text(a))) + " x " +
                   std::string(rt::trim_right(qc_i8_to_text(b))),
               p.screen, unit);
  };
  int32_t status = 0;
  // Only the pointer of the chosen storage is set below.
  MarkerStores stores;
  // Stays null unless the packed store of the whole-file check, or of the packing below, is taken
  // over.
  const HeldMarkerStore* held = nullptr;
  // Allocations never fail under overcommit: a run that cannot fit would be
  // killed half-way with no word. The store and the per-marker and
  // per-animal arrays of the statistics are weighed before anything is touched.
  const double store_bytes = storage == "real64"   ? static_cast<double>(nanimal) * nmarker * 8
                             : storage == "pack32" ? static_cast<double>(nword) * nanimal * 4
                                                   : static_cast<double>(nanimal) * nmarker;
  // Only the packed storage can take over a held store, so for the others it is dropped before the
  // new store is weighed and allocated.
  if (storage != "pack32") p.held_markers.clear();
  // This exit uses the same status as a failed allocation, but it leaves before id_row is rebuilt.
  if (!qc_store_fits_memory(store_bytes, nmarker, nanimal)) {
    p.held_markers.clear();
    qc_message("   [Error]   no memory available", p.screen, unit);
    qc_diagnosis(p, step_name::genomic_read_text_markers, -255);
    return;
  }
  // Both a refused allocation and a size beyond what a vector can hold end as status -255. The
  // function then skips the reading but still clears the held store and rebuilds id_row.
  try {
    if (storage == "real64") {
      qc_message("   storage format              = double precision (64-bit real)", p.screen, unit);
      qc_message("   transposed                  = no", p.screen, unit);
      order(nanimal, nmarker);
      qc_message("   mamory usage                = " + mb_text(static_cast<double>(nanimal) * nmarker * 8),
                 p.screen, unit);
      qc_message(fast_line, p.screen, unit);
      // Reserved first so that the assign fills this memory instead of allocating its own.
      rt::reserve_huge(p.genotypes_real64, static_cast<size_t>(nanimal * nmarker));
      p.genotypes_real64.assign(static_cast<size_t>(nanimal * nmarker), 0.0);
      stores.real64 = &p.genotypes_real64;
    } else if (storage == "pack32") {
      qc_message("   storage format              = packed 32-bit integer", p.screen, unit);
      qc_message("   transposed                  = yes", p.screen, unit);
      order(nword, nanimal);
      qc_message(fast_line, p.screen, unit);
      qc_message("   mamory usage                = " + mb_text(static_cast<double>(nword) * nanimal * 4), p.screen,
                 unit);
      // The whole-file check may have packed the store already; else it is
      // packed here on the run's threads when the file allows.
      if (!p.real_genotypes &&
          !p.held_markers.matches(std::string(rt::trim_right(p.snpfile)), std::max(p.snpfile_header, 0), p.id_width,
                                  p.leading_columns, p.nmarker, p.nanimal) &&
          !orvex::genotypes::is_gzip_file(p.snpfile) && p.id_width >= 0 && p.leading_columns >= p.id_width) {
        // Reached only if no held store fits this file and layout, and the file is uncompressed,
        // has no real-valued genotypes and has its ID columns within the leading columns.
        MarkerCheckPass pass;
        pass.threads = p.num_threads;
        pass.index = &p.marker_line_index;
        pass.held = &p.held_markers;
        qc_pack_marker_file(p.snpfile, p.snpfile_header, p.id_width, p.leading_columns, p.nmarker, p.nanimal, pass);
      }
      // Tested again because the packing above may have left no matching store. The size must be
      // exact as well: 17 markers take 2 words, so 1000 animals need 2000 words.
      if (p.held_markers.matches(std::string(rt::trim_right(p.snpfile)), std::max(p.snpfile_header, 0), p.id_width,
                                 p.leading_columns, p.nmarker, p.nanimal) &&
          !p.real_genotypes && static_cast<int64_t>(p.held_markers.store.size()) == nword * nanimal) {
        // Moved rather than copied, so the genotypes are not in memory twice. The reader still
        // gets the rest of the held record through the pointer, which must stay valid until it
        // returns.
        p.genotypes_pack32 = std::move(p.held_markers.store);
        held = &p.held_markers;
      } else {
        p.held_markers.clear();
        // Left unset: the read writes every word of it, first touching it there.
        rt::reserve_huge(p.genotypes_pack32, static_cast<size_t>(nword * nanimal));
        p.genotypes_pack32.resize(static_cast<size_t>(nword * nanimal));
      }
      stores.pack32 = &p.genotypes_pack32;
    } else {
      qc_message("   storage format              = 8-bit integer", p.screen, unit);
      qc_message("   transposed                  = yes", p.screen, unit);
      order(nmarker, nanimal);
      qc_message(fast_line, p.screen, unit);
      qc_message("   mamory usage                = " + mb_text(static_cast<double>(nanimal) * nmarker), p.screen,
                 unit);
      rt::reserve_huge(p.genotypes_int8, static_cast<size_t>(nmarker * nanimal));
      p.genotypes_int8.assign(static_cast<size_t>(nmarker * nanimal), 0);
      stores.int8 = &p.genotypes_int8;
    }
  } catch (const std::bad_alloc&) {
    qc_message("   [Error]   no memory available", p.screen, unit);
    status = -255;
  } catch (const std::length_error&) {
    qc_message("   [Error]   no memory available", p.screen, unit);
    status = -255;
  }
  if (status == 0) {
    if (rt::trim_right(p.marker_format) == "text") {
      qc_genomic_read_text_markers(p.snpfile, p.id_table, p.id_width, p.leading_columns, p.nmarker,
                                   p.real_genotypes, p.genotype_width, p.genotype_precision, p.nanimal, p.screen,
                                   status, stores, p.fastread, unit, p.snpfile_header, held);
    } else {
      qc_diagnosis(p, step_name::genomic_read, 1);
    }
    // The matrix is printed only when it is small, with fewer than 20 animals and 10 markers.
    if (storage == "real64" && p.debug > 0 && p.nanimal < 20 && p.nmarker < 10) {
      orvex::genotypes::print_matrix(
          orvex::genotypes::MatrixRef<const double>(p.genotypes_real64.data(), nanimal, nmarker),
          std::string_view("\nDEBUG: Matrix M"));
    }
  }
  // Must come after the reader, since held may point to this record.
  p.held_markers.clear();
  // One entry more than animals, so that a code from 1 to nanimal is used as the index directly.
  // Table slots start at 1, which leaves 0 to mean that no slot was found.
  p.id_row.assign(static_cast<size_t>(nanimal + 1), 0);
  if (p.id_table.allocated()) {
    // Data word 1 of a slot is the animal's code: if slot 7 holds code 3, id_row[3] becomes 7.
    // Codes above nanimal are passed over, and if two slots hold the same code the later one
    // stays.
    for (int64_t s = 1; s <= p.id_table.nentry; ++s) {
      const int32_t c = p.id_table.data(1, s);
      if (c > 0 && c <= nanimal) p.id_row[static_cast<size_t>(c)] = s;
    }
  }
  // Reported last, so the cleanup and the index are done whatever the status is.
  qc_diagnosis(p, step_name::genomic_read_text_markers, status);
}

}  // namespace orvex::qc
