// M = A22i (G - A22) A22i, the matrix the diagonal of H needs by its second
// method: built from G - A22 and the A22-inverse, saved, or read from its
// file, as the record M_mat asks.
#pragma once

#include <string_view>

#include "sparse/storage_types.h"

namespace orvex::genomic {

// Fills M by the switches of the record M_mat (make, then read; save after
// make). Making needs GmA22 and A22i of the genotyped animals' order; GmA22
// is released afterwards unless H method 2 keeps it for its caller. Missing
// or misshapen inputs, and every file failure, stop the run with a message.
void create_or_read_m_mat(sparse::densem& M, sparse::densem& GmA22, const sparse::densem& A22i);

namespace m_matrix_msg {
inline constexpr std::string_view kName = "M_mat";
inline constexpr std::string_view kCreate = "create";
inline constexpr std::string_view kRead = "read";
inline constexpr std::string_view kMaking = "Create M = A22i * (G-A22) * A22i";
inline constexpr std::string_view kMissing = "GmA22 and/or A22i not allocated. Review your options to make it.";
inline constexpr std::string_view kSaving = " M = A22i * (G-A22) * A22i: ";
inline constexpr std::string_view kReading = " Reading  M = A22i * (G-A22) * A22i from file: ";
inline constexpr std::string_view kDone = "m_mat done.";
inline constexpr std::string_view kOrders =
    "create_or_read_m_mat: GmA22 or A22i is not of the genotyped animals' order; orders, animals:";
}  // namespace m_matrix_msg

}  // namespace orvex::genomic
