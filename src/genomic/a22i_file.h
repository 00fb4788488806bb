// The A22icomponents file: the A22-inverse components (factor of Ai11, Ai21,
// Ai22, iperm, the diagonal A22iD and omega) on unit 456, binary (framed
// records) or text (fixed fields), in version 1 ("A22ISP": every block) or 2
// ("A22IS2": empty matrices left out), and the loaders that read the blocks by
// their tags in any order. Files are written under a temporary name and
// renamed when complete; faults of a file being read stop the run with a
// message naming the file and the block: a count beyond the bytes left
// (checked before anything is sized), row pointers that do not rise from 1
// to the value count, a factor row without its pivot, a column outside the
// block, an iperm that is not an ordering of 1..size.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "genomic/a22i_components.h"
#include "sparse/storage_types.h"

namespace orvex::genomic {

inline constexpr int kA22iUnit = 456;

// Version 1 with iperm and A22iD of genomic_a22i_components.
void save_a22i_components(const sparse::ija& Ai11f, const sparse::ija& Ai21, const sparse::ija& Ai22,
                          std::string_view file, bool binary, double omega);
void a22ic_save_file(const sparse::ija& Ai11f, const sparse::ija& Ai21, const sparse::ija& Ai22,
                     std::span<const double> A22iD, std::span<const int32_t> iperm, std::string_view file,
                     bool binary, double omega);
void a22ic_save_file_v2(const sparse::ija& Ai11f, const sparse::ija& Ai21, const sparse::ija& Ai22,
                        std::span<const double> A22iD, std::span<const int32_t> iperm, std::string_view file,
                        bool binary, double omega);
// Version 2 of a built record; an Ai22 of order 0 stops ("ERROR: a22ic is not allocated").
void a22ic_save_checked(const A22INV_COMPONENTS& a22ic, std::string_view file, bool binary = true);

// Loads by tag into the given components; iperm and A22iD keep their sizes,
// which the file must match. omega becomes the saved value (unchanged for "Sparse").
void a22ic_load_file(sparse::ija& Ai11f, sparse::ija& Ai21, sparse::ija& Ai22, std::span<double> A22iD,
                     std::span<int32_t> iperm, std::string_view file, bool binary, double& omega);
// Loads by tag into a record, sizing its arrays from the file; n22 and n11 are
// the orders of Ai22 and Ai11f read, nupg becomes 0.
void a22ic_load_file_nocheck(A22INV_COMPONENTS& a22ic, std::string_view file, bool binary = true,
                             int verbosity = 0);

// Reads a saved "A22ISP" or "Sparse" file in its fixed block order (tags not
// compared) into the three matrices, the module's iperm and the caller's
// A22iD, printing the notes of a saved omega other than 1 (`omega` is the
// current one, only read). A saved diagonal must have A22iD's size; returns
// false when the file holds none (count 0: A22iD untouched). With `check`, a
// file built on a reduced pedigree gives the module components' n11 its
// count, and sizes that do not fit the genotyped animals (n_genotyped) and
// the non-genotyped count (n11 when set, else the pedigree's) stop the run.
bool read_a22i_components(sparse::ija& Ai11f, sparse::ija& Ai21, sparse::ija& Ai22, std::span<double> A22iD,
                          std::string_view file, bool binary, double omega, bool check = true);

// Messages.
inline constexpr std::string_view kA22iFileInvalid = "ERROR: Invalid A22icomponents file";
inline constexpr std::string_view kA22iFileUnknownHeader = "ERROR: unknown header: ";
inline constexpr std::string_view kA22iFileIpermMismatch = "ERROR: size in iperm mismatch: ";
inline constexpr std::string_view kA22iFileDiagMismatch = "ERROR: size in A22iD mismatch: ";
inline constexpr std::string_view kA22iFileNotAllocated = "ERROR: a22ic is not allocated";
inline constexpr std::string_view kA22iFileCannotWrite = "ERROR: cannot write the A22icomponents file ";
inline constexpr std::string_view kA22iFileCannotOpen = "ERROR: cannot open the A22icomponents file ";
inline constexpr std::string_view kA22iFileBadRecord = "ERROR: A22icomponents file cut or malformed: ";
inline constexpr std::string_view kA22iNoFile = "ERROR: No A22icomponents file... ";
inline constexpr std::string_view kA22iInvalidFile = "ERROR: invalid A22icomponents file.";
inline constexpr std::string_view kA22iOmegaSaved =
    " * NOTE: Omega was already applied to the A22-inverse on saving this file: (omega=";
inline constexpr std::string_view kA22iOmegaCurrent =
    " *       but omega is also specified in the current parameter file: (omega=";
inline constexpr std::string_view kA22iOmegaFinal = " *       so the final omega should be ";
inline constexpr std::string_view kA22iReducedPedigree = "This file seems to be created based on reduced pedigree.";
inline constexpr std::string_view kA22iReducedCount = "The number of non-genotyped animals=";
inline constexpr std::string_view kA22iSizeMismatch = "ERROR: size mismatch between current and saved data.";
inline constexpr std::string_view kA22iGenotypedSizes = " genotyped animals... current vs saved    :";
inline constexpr std::string_view kA22iNonGenotypedSizes = " non-genotyped animals... current vs saved:";

}  // namespace orvex::genomic
