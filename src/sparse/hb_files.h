// Harwell-Boeing matrix files, read and written, and the plain list-directed
// text form of a compressed-row matrix with a right-hand side. Every routine
// opens its own file on a free unit from 10 to 1000, closes it before it
// returns and reports through a status; none prints or stops.
//
// The pointer, index and value blocks are copied to ia, ja and a unchanged, so
// a symmetric matrix stored by columns as its lower triangle arrives as the
// upper triangle by rows. Right-hand sides form one continuous block of
// nrow*nrhs values, as the writer writes them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "runtime/matrix_ref.h"

namespace orvex::sparse {

// The first unit from 10 to 1000 that is not open, or -1.
int hb_find_free_unit();
// From the second start when given, else the first, else 10; -1 when none or past 1000.
int hb_find_free_unit_from(std::optional<int> first = {}, std::optional<int> second = {});

// Sizes of a Harwell-Boeing file. status 0; -1 no free unit; -2 cannot open;
// -3 .. -7 header line 1 .. 5 cannot be read. The name is taken without
// leading and trailing blanks.
void read_hb_header(std::string_view name, int32_t& nrow, int32_t& ncol, int64_t& nnz, int32_t& nrhs,
                    int32_t& status);

// The whole matrix. status 0; -1, -2 as above; -3 any header line; 1 pointer,
// 2 index, 3 value, 4 right-hand-side block. A block fails when it holds fewer
// values than the header asks for, or when the caller's array is smaller than
// the header's count (ia: ncol+1, ja and a: nnzero, rhs: nrow x nrhs).
// The _norhs variants ignore rhs. Title (72) and key (8) are given on success.
void read_hb_matrix_norhs(std::string_view name, runtime::VectorRef<int32_t> ia, runtime::VectorRef<int32_t> ja,
                          runtime::VectorRef<double> a, int32_t& status, runtime::MatrixRef<double> rhs = {},
                          std::string* title = nullptr, std::string* key = nullptr);
void read_hb_matrix_norhs_ia8(std::string_view name, runtime::VectorRef<int64_t> ia, runtime::VectorRef<int32_t> ja,
                              runtime::VectorRef<double> a, int32_t& status, runtime::MatrixRef<double> rhs = {},
                              std::string* title = nullptr, std::string* key = nullptr);
void read_hb_matrix(std::string_view name, runtime::VectorRef<int32_t> ia, runtime::VectorRef<int32_t> ja,
                    runtime::VectorRef<double> a, int32_t& status, runtime::MatrixRef<double> rhs = {},
                    std::string* title = nullptr, std::string* key = nullptr);
void read_hb_matrix_ia8(std::string_view name, runtime::VectorRef<int64_t> ia, runtime::VectorRef<int32_t> ja,
                        runtime::VectorRef<double> a, int32_t& status, runtime::MatrixRef<double> rhs = {},
                        std::string* title = nullptr, std::string* key = nullptr);

// Text form: "n nnz x", n+1 pointers, nnz pairs (column, value), n
// right-hand-side values, one item or pair per line.
// status 0; -1 no unit; -2 cannot open or line 1 unreadable.
void read_ija_text_header(std::string_view name, int32_t& n, int32_t& nnz, int32_t& status);
// status 0; -1; -2; -3 line 1; -4 a later line, or arrays smaller than the file's counts.
void read_ija_text(std::string_view name, runtime::VectorRef<int32_t> ia, runtime::VectorRef<int32_t> ja,
                   runtime::VectorRef<double> a, int32_t* complete, runtime::VectorRef<double> rhs,
                   int32_t& status);

// Writes the upper-stored symmetric matrix (n = ia's length - 1) as an "RSA"
// file, or to standard output when the name starts with "*" or "-".
// status 0; -1 no free unit; -2 cannot open; -3 a header line cannot be
// written, or a value descriptor longer than 17 characters (or one that does
// not parse), refused before anything is written; 1..4 a block (4 also when
// the finished file cannot be put in place). A file that fails leaves nothing
// under its name, and an older file of that name stays as it was.
void write_hb_matrix(std::string_view name, std::string_view title, std::string_view key,
                     runtime::VectorRef<const int32_t> ia, runtime::VectorRef<const int32_t> ja,
                     runtime::VectorRef<const double> a, int32_t& status, int32_t nrhs = 0,
                     std::optional<runtime::VectorRef<const double>> rhs = {},
                     std::optional<std::string_view> descriptor = {});
void write_hb_matrix_ia8(std::string_view name, std::string_view title, std::string_view key,
                         runtime::VectorRef<const int64_t> ia, runtime::VectorRef<const int32_t> ja,
                         runtime::VectorRef<const double> a, int32_t& status, int32_t nrhs = 0,
                         std::optional<runtime::VectorRef<const double>> rhs = {},
                         std::optional<std::string_view> descriptor = {});

}  // namespace orvex::sparse
