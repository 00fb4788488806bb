// The one pedigree of the genomic library's pedigree-based computations: the
// table of animal, sire, dam and genotype index per code, and the inbreeding
// coefficients. It lives for the process.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "hashing/db_hash.h"
#include "runtime/matrix_ref.h"

namespace orvex::genomic {

struct GenomicPedigree {
  // n rows by 4 columns, row k-1 for animal code k: animal code as read (0
  // when no record defines it), sire, dam, genotype index (position among the
  // genotyped animals from 1, 0 without genotypes).
  runtime::Matrix<int32_t> ped;
  std::vector<double> f;             // inbreeding of codes 0..n; f[0] = 0 stands for an unknown parent
  int32_t maxcode = 0;               // largest code read, groups included
  std::vector<std::string> origid;   // codes 0..maxcode, with original identifiers only
  std::vector<int32_t> yob;          // |year of birth| of codes 1..n at [k-1], with original identifiers only
  std::vector<int32_t> parent_role;  // codes 1..n at [k-1]: 1 progeny as sire, 2 as dam, 3 both
  hashing::db_hash origid_db;        // "OrigID" -> "ren", with lorigid_db only
  // Set once a pedigree out of parents-first order has been reported; the
  // reader keeps it across its calls, so the report and the switch of the A22
  // method happen once per process.
  bool order_break_reported = false;
  // The reader's records of its first pass, kept between its calls so that a
  // pedigree read again fills memory already in use.
  std::vector<int32_t> reader_records;
  // The identifier arrays and keyed-table storage of an earlier read, kept
  // by a read without identifiers for the next read with them (their values
  // mean nothing).
  struct IdentifierRoom {
    std::vector<std::string> origid;
    std::vector<int32_t> yob, parent_role, table;
  } reader_id_room;

  int32_t n() const { return static_cast<int32_t>(ped.rows()); }
  int32_t sire(int32_t k) const { return ped(k - 1, 1); }
  int32_t dam(int32_t k) const { return ped(k - 1, 2); }
  // Position of animal k among the genotyped animals (from 1), 0 without genotypes.
  int32_t genotype_position(int32_t k) const { return ped(k - 1, 3); }
};
GenomicPedigree& genomic_pedigree();
void reset_genomic_pedigree();

// Sire and dam of the animals 1..n (sire[k-1], dam[k-1]; n the shorter
// length) as the pedigree area's pairs: entries 2(k-1), 2(k-1)+1 for animal k.
// A parent code outside 0..n, or with `parents_first` one not below its
// progeny's code, stops with a message naming `who` and the animal.
std::vector<int32_t> parent_pairs(std::string_view who, std::span<const int32_t> sire, std::span<const int32_t> dam,
                                  bool parents_first);
// Columns 2 and 3 of a table with animals in rows (empty when it has fewer columns).
std::span<const int32_t> sire_column(const runtime::Matrix<int32_t>& ped);
std::span<const int32_t> dam_column(const runtime::Matrix<int32_t>& ped);

}  // namespace orvex::genomic
