// The ApyGi file: the APY blocks (the lower triangle of Gpp, Gpy by columns,
// the diagonal Gyy), their counts, the tau applied to them and the six scale
// statistics of the APY record. Version 1 is a sequential file of records
// (binary) or lines (text), version 2 a binary byte stream; version 3 (a
// memory-mapped layout) is refused on this platform. Files are written whole
// or not at all on the matrix-file unit.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "genomic/apy_structure.h"

namespace orvex::genomic {

// Writes `apy`'s blocks: version 2 as a stream, 3 refused, any other as
// version 1 (binary records or text lines whose numbers take value_format).
void save_apy_gi(const apy_structure& apy, std::string_view file_name, bool binary, std::string_view value_format,
                 double tau, std::optional<int32_t> version = {}, std::optional<bool> all_in_disk = {});
void save_apy_gi_v1(const apy_structure& apy, std::string_view file_name, bool binary,
                    std::string_view value_format, double tau);
// Text is refused with " ApyGi v2 should be in binary; no text.".
void save_apy_gi_v2(const apy_structure& apy, std::string_view file_name, bool binary,
                    std::string_view value_format, double tau);
[[noreturn]] void save_apy_gi_v3();

// 3, 2 or 1 for a file that begins as version 3, 2 or 1 (binary, or a text
// file whose first word is "APYGI"); 0 for anything else or no file.
int32_t detect_apygi_version(std::string_view file_name);
// Reads the blocks into `apy` (its partition and blocks in place); a version
// absent or not positive is probed. load_gpy false skips Gpy.
void readApyGBlocks(apy_structure& apy, std::string_view file_name, bool binary, double tau,
                    std::optional<int32_t> version = {}, std::optional<bool> load_gpy = {});
void readApyGblocks_v1(apy_structure& apy, std::string_view file_name, bool binary, double tau,
                       std::optional<bool> load_gpy = {});
// Text is refused with " ApyGi v2 should be in binary; no text." and a stop.
void readApyGblocks_v2(apy_structure& apy, std::string_view file_name, bool binary, double tau,
                       std::optional<bool> load_gpy = {});
[[noreturn]] void readApyGblocks_v3();

// The note that the file's tau was applied before it was saved, with the
// product when the current run's tau is not 1.0.
void print_apygi_tau_note(double tau_file, double tau_current);

// Bytes of a version-2 file (the stream's exact length with the scale item).
int64_t apygi_v2_bytes(int64_t nCore, int64_t nYoung);

namespace apygi_msg {
inline constexpr std::string_view kSavedV1Binary = " Saved as binary unformatted (v1)";
inline constexpr std::string_view kSavedV1Text = " Saved as text format (v1)";
inline constexpr std::string_view kSavedV2 = " Saved as binary stream (v2)";
inline constexpr std::string_view kV2NoText = " ApyGi v2 should be in binary; no text.";
inline constexpr std::string_view kInvalidFormat = "ERROR: readApyGBlocks() invalid file format.";
inline constexpr std::string_view kVersion = " ApyGi file version = ";
inline constexpr std::string_view kGpyNotLoaded = " Gpy will not be loaded in memory.";
inline constexpr std::string_view kNotFoundV1 = "ERROR: readApyGblocks_v1() file not found.";
inline constexpr std::string_view kNotFoundV2 = "ERROR: readApyGblocks_v2() fild not found.";
inline constexpr std::string_view kInvalidContent = "() invalid file content";
inline constexpr std::string_view kIncompatible = "() file content incompatible with XrefID";
inline constexpr std::string_view kNotAllocated = "() Gpp,Gpy,Gyy not allocated";
inline constexpr std::string_view kExtents =
    "() Gpp,Gpy,Gyy do not have the extents of the partition; nCore, nYoung:";
inline constexpr std::string_view kNote1 =
    " * NOTE: Tau was already applied to the Apy G-inverse on saving this file: (tau=";
inline constexpr std::string_view kNote2 =
    " *       but tau is also specified in the current parameter file: (tau=";
inline constexpr std::string_view kNote3 = " *       so the final tau should be ";
inline constexpr std::string_view kCannotWrite = "Error in writing the ApyGi file: ";
}  // namespace apygi_msg

// The APY blocks as the file routines need them: Gpp at least nCore x nCore,
// Gpy (when `need_gpy`) at least nCore x nYoung, Gyy at least nYoung; stops
// with "ERROR: ", `who` and the message when they are absent or smaller.
void check_apy_block_extents(const apy_structure& apy, std::string_view who, bool need_gpy);

}  // namespace orvex::genomic
