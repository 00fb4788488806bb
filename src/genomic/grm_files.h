// Relationship-matrix files of the genomic library: the three writers
// (`printGmA22_densem`, the canonical writer of a dense matrix; the older
// `print_densem_with_ids`; `print_relmat_r8` for the rectangular T factor)
// and the readers behind `read_matrix_densem`, which chooses the layout from
// the file settings and a look at the file. Layouts: dense_full_binary
// (framed records or a byte stream; T variant), dense_text_rows,
// ijval_triplets (i, j, value), ijlilj_triplets (r, c, pedigree codes, value)
// and origid_triplets (original identifiers), binary or text, and the
// renumbered text triplets (pedigree codes). Files are written on unit 456 under a
// temporary name and appear whole or not at all; every refusal happens before
// a file is created. Readers stop the run, with a message, on any file that
// does not hold what its layout promises.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "genomic/matrix_info.h"
#include "runtime/format.h"
#include "runtime/matrix_ref.h"
#include "runtime/units.h"
#include "runtime/whole_file.h"
#include "sparse/storage_types.h"

namespace orvex::genomic {

inline constexpr int kGrmUnit = 456;
// File names are at most this long (the records' width); writers and readers
// use the same name.
inline constexpr size_t kGrmNameLength = 100;

// The text line of an ijval triplet in relationship-matrix files.
inline constexpr std::string_view kIjvalTextFormat = "(2(i0,x),f0.12)";

// Appends the line kIjvalTextFormat writes for i, j and v (without the end
// of line): the same characters, edited without walking the format.
void append_ijval_line(std::string& out, int32_t i, int32_t j, double v);

enum class GrmFileKind { text, sequential, stream };

// One relationship-matrix file being written whole on the matrix-file unit:
// text lines gathered in large blocks, framed records, or raw bytes. A file
// that cannot be opened, written or completed stops the run with
// kWriteFailed, the name and the reason; nothing is left under the name.
class GrmFileOut {
 public:
  GrmFileOut(std::string name, GrmFileKind kind);
  bool ok() const { return out_.error() == 0; }
  void note(int status) { out_.note(status); }
  template <size_t K>
  void line(const runtime::Format& f, const std::array<runtime::OutItem, K>& items) {
    line(f, std::span<const runtime::OutItem>(items));
  }
  void line(const runtime::Format& f, std::span<const runtime::OutItem> items);
  void record(const std::vector<runtime::ByteRange>& parts) { note(runtime::write_record(kGrmUnit, parts)); }
  // One ijval triplet: a record of i, j (4 bytes each) and the value, or a
  // text line in the format f.
  void ijval(int32_t i, int32_t j, double v, bool binary, const runtime::Format& f);
  // The text line of one triplet in kIjvalTextFormat.
  void ijval_line(int32_t i, int32_t j, double v) {
    append_ijval_line(text_, i, j, v);
    text_.push_back('\n');
    if (text_.size() >= kTextBlock) flush_text();
  }
  void finish();

 private:
  static constexpr size_t kTextBlock = size_t{1} << 20;
  void flush_text();
  [[noreturn]] void fail();
  std::string name_;
  runtime::WholeFile out_;
  std::string text_;
};

// Optional arguments of the writers; absent flags are false.
struct GrmWriteOptions {
  std::optional<std::string_view> mode;  // begins with "int" (triplets) or "full" (dense)
  bool binary = false;
  bool origID = false;
  bool renumbered = false;
  bool skip_zero = false;
  std::optional<std::string_view> tag;    // 10 characters; "DUMMY     " when absent
  std::span<const double> extra_r_info;   // at most 5 values over (1, 1, 1, 1, 1)
  std::span<const int32_t> extra_i_info;  // at most 5 values over (0, 0, 0, 0, 0)
};

// The extra real values the G-inverse and "Gppi" files carry: the intercept
// and slope of the last tuning of G to A22 (tuning_a, tuning_b, held as
// tuned_g_a and tuned_g_b), then 1.0 three times.
std::array<double, 5> tuned_g_extra_r_info();

// `file` empty stands for an absent name.
void printGmA22_densem(const sparse::densem& m, std::string_view file, const GrmWriteOptions& o = {});
void print_densem_with_ids(const sparse::densem& m, std::string_view file, const GrmWriteOptions& o = {});
void print_relmat_r8(runtime::MatrixRef<const double> t, std::string_view file, const GrmWriteOptions& o = {});

// Fills `m` from the file of `record` (its origfile with lorigid_db), whose
// order must be `n`.
void read_matrix_densem(sparse::densem& m, const matrix_info& record, int32_t n);
// True when the file does not start with the length word of a sequential
// dense header (74). A file shorter than four bytes stops the run.
bool is_grm_stream(std::string_view file);
void read_dense_full_binary_stream(sparse::densem& m, std::string_view file, int32_t n, std::string_view tag);
void read_dense_full_binary_seq(sparse::densem& m, std::string_view file, int32_t n, std::string_view tag);
// Triplet readers: the matrix gets the order n_genotyped of the genotype store.
void read_ijval_densem(sparse::densem& m, std::string_view file, bool binary);
void READGmA22_DENSEM(sparse::densem& m, std::string_view file, bool binary);
void read_ijval_origid(sparse::densem& m, std::string_view file, bool binary, bool origID);
void read_ijval_origid_text(sparse::densem& m, std::string_view file);
// Returns when the file exists; otherwise prints the open error line and stops.
void open_error_stop(std::string_view file);
// True when open_error_stop(file) would return; prints nothing.
bool open_error_passes(std::string_view file);
// The open error line of `file`.
std::string open_error_line(std::string_view file);
// The name a writer or reader opens: the first kGrmNameLength characters of
// `file` without trailing blanks.
std::string grm_file_name(std::string_view file);

// Messages, as printed.
namespace grm_msg {
inline constexpr std::string_view kNoFileName = "error in printGmA22_densem";
inline constexpr std::string_view kExtraTooBig = "size of extra_information too big";
inline constexpr std::string_view kUndefinedMode = "wrong option lbin and matrix not allowed undefined mode";
inline constexpr std::string_view kInternalStream = "internal format and stream not valid!!";
inline constexpr std::string_view kBinaryOrigId = "Test option lbin and origID";
inline constexpr std::string_view kOldNoMode = "wrong option lbin and matrix not allowed";
inline constexpr std::string_view kOldBinaryOrigId = "wrong option lbin and OrigID not allowed";
inline constexpr std::string_view kTOrigId = "Orig ID in T matrix not implemented yet";
inline constexpr std::string_view kTRenumbered = "Renumbered ID in T matrix not implemented yet";
inline constexpr std::string_view kElapsed = "       elapsed time=";
// Refusals of requests that would leave an empty file.
inline constexpr std::string_view kUnknownMode =
    "matrix file not written: the mode must begin with int or full; mode: ";
inline constexpr std::string_view kOldFullMode =
    "matrix file not written: older triplets need the mode internal; mode: ";
inline constexpr std::string_view kTTextMode = "T matrix file not written: text files of T need the mode internal";
inline constexpr std::string_view kWriteFailed = "Error in writing the matrix file: ";
inline constexpr std::string_view kIdsMissing =
    "matrix file not written: no original identifier or pedigree code for genotyped animal";

inline constexpr std::string_view kOpenError = "Error in open";
inline constexpr std::string_view kNotExist = "file not exist";
inline constexpr std::string_view kCannotOpen = "Error in open; the file cannot be read: ";
inline constexpr std::string_view kRecreate = "Wrong format file, recreate it with current version";
inline constexpr std::string_view kHeaderUnreadable = "Wrong file format; failed to read the header information.";
inline constexpr std::string_view kWrongFileOrFormat = "Wrong file or format";
inline constexpr std::string_view kSizeOfA22 = "size of A22:";
inline constexpr std::string_view kCurrentGenotyped = "; the current genotyped animals";
inline constexpr std::string_view kHeaderInFile = "header in the file:";
inline constexpr std::string_view kExpectedHeader = "; expected header:";
inline constexpr std::string_view kMatrixUnreadable =
    "Wrong file format; failed to read the matrix from the file: ";
inline constexpr std::string_view kWrongFileFormat = "Wrong file format";
inline constexpr std::string_view kMixed = "Mixed upper and lower diagonals or full storage in old format";
inline constexpr std::string_view kGenIdMismatch = " READGmA22_DENSEM: vector genId not match data file: ";
inline constexpr std::string_view kOtherFormat = "or other format";
inline constexpr std::string_view kOrigIdError = "ERROR Orig_id";
inline constexpr std::string_view kNotFound = "not found";
inline constexpr std::string_view kElementsRead = "elements read from: ";
inline constexpr std::string_view kNoElements = " No elements read from matrix !!!!";
inline constexpr std::string_view kHintBinaryIjv = " Check file to be in BINARY format with columns: i j val";
inline constexpr std::string_view kHintTextIjv =
    " Check file to be in ASCII format delimited with blank with columns: i j val";
inline constexpr std::string_view kHintBinaryIjlilj =
    " Check file to be in BINARY format with columns: i j li lj  val";
inline constexpr std::string_view kHintTextIjlilj =
    " Check file to be in ASCII format delimited with blank with columns: i j li lj val";
// Rejections of files whose elements cannot be placed.
inline constexpr std::string_view kIndexOutside = "Wrong file format; element outside the matrix of order";
inline constexpr std::string_view kNoGenotypes = "has no genotypes";
inline constexpr std::string_view kFewWords = "Wrong file format; fewer words than the layout needs in line";
inline constexpr std::string_view kSplitId =
    "Wrong file format; more than three words (an identifier with a blank?) in line";
inline constexpr std::string_view kShortFile = "Wrong file format; file shorter than four bytes: ";
inline constexpr std::string_view kNoOrigIdTable =
    "ERROR Orig_id: the original identifiers of the pedigree are not loaded";
}  // namespace grm_msg

// The "elapsed" line of a file operation timed by the genomic timer.
void print_grm_elapsed();

}  // namespace orvex::genomic
