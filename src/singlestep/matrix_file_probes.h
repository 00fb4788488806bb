// Probes of matrix files by kind and size, and the dense binary matrix file
// (the sequential form of the relationship-matrix files' dense layout: a
// 74-byte header record with the tag, the order and five real and five
// integer extra values, then the matrix by columns), read and written with
// statuses. A path the caller already holds open is read through the
// caller's connection, rewound and left open. No routine prints or stops.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "runtime/matrix_ref.h"

namespace orvex::singlestep {

// Kind words, 12 characters, blank-padded.
namespace file_kind {
inline constexpr std::string_view kNonexistent = "nonexistent ";
inline constexpr std::string_view kUnknown = "unknown     ";
inline constexpr std::string_view kNewDense = "newdense    ";
inline constexpr std::string_view kDense = "dense       ";
inline constexpr std::string_view kBlockApyGi = "blockapygi  ";
inline constexpr std::string_view kA22InvC = "a22invc     ";
inline constexpr std::string_view kBlockApyGi2 = "blockapygi2 ";
inline constexpr std::string_view kOpened = "opened      ";
inline constexpr std::string_view kTextTriplet = "texttriplet ";
inline constexpr std::string_view kTextFull = "textfull    ";
}  // namespace file_kind

// The kind of a binary matrix file: "newdense" (first record of exactly the
// dense header's 74 bytes), "dense" (binary triplets: a first record of
// exactly 16 bytes), "blockapygi", "a22invc", "blockapygi2", "nonexistent"
// or "unknown" (also for a path open for formatted access, and when no unit
// is free).
std::string matrix_file_kind(std::string_view path);

// The kind's counts: the order of a "newdense" file (with its tag and first
// extra real), the largest row and column of a "dense" file; 0 otherwise.
// `extra` is always 0.
void matrix_file_dimensions(std::string_view path, int32_t& nrow, int32_t& ncol, int32_t& extra,
                            std::string* tag = nullptr, double* extra_real = nullptr);

// Binary triplets into the square matrix `a` (order: its rows), mirrored
// when `symmetric`. Status 0 read to the end, 1 missing or not openable,
// 2 an index outside 1..n (the elements before it stay set).
void read_binary_triplets_dense(std::string_view path, bool symmetric, runtime::MatrixRef<double> a,
                                int32_t& status);

// Status 0, 1 missing or not openable, 2 header unreadable, 3 order differs
// from the matrix, 4 matrix record unreadable. The optional outputs are
// written on success only.
void read_dense_binary_matrix(std::string_view path, runtime::MatrixRef<double> a, int32_t& status,
                              std::string* tag = nullptr, std::array<double, 5>* extra_r_info = nullptr,
                              std::array<int32_t, 5>* extra_i_info = nullptr);

// Header defaults "HEADER    ", five 1.0 and five 0, each replaced by an
// argument present. Status 0, 1 path already open or not openable,
// 3 matrix not square, 2 header not written, 4 matrix record not written;
// the file appears whole or not at all.
void write_dense_binary_matrix(std::string_view path, runtime::MatrixRef<const double> a, int32_t& status,
                               std::optional<std::string_view> tag = std::nullopt,
                               const std::array<double, 5>* extra_r_info = nullptr,
                               const std::array<int32_t, 5>* extra_i_info = nullptr);

// The kind of a text matrix file: "nonexistent", "opened", "unknown",
// "texttriplet" (rows and columns the largest indices) or "textfull" (rows
// counted, columns the words of the first line). `extra` is always -1.
void text_matrix_file_kind(std::string_view path, std::string& kind, int32_t& nrow, int32_t& ncol, int32_t& extra);

// The blank-separated words of `line` (a `delimiter` counts as a blank)
// into the elements of `words` in order, each cut or blank-padded to
// `length` characters; words beyond the elements are dropped.
void split_line_words(std::string_view line, int32_t& count, std::span<std::string> words, size_t length,
                      std::optional<char> delimiter = std::nullopt);

}  // namespace orvex::singlestep
