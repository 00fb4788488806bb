// The numerator relationship matrix of the whole genomic pedigree, every
// animal in code order: by one Colleau column per animal, or by the tabular
// method into a dense matrix or a hash matrix that keeps no zeros.
#pragma once

#include <optional>
#include <string_view>

#include "sparse/storage_types.h"

namespace orvex::genomic {

inline constexpr std::string_view kWholeAByColleau = "   Calculating A Matrix...by Colleau";
inline constexpr std::string_view kWholeAColleauTime = "   Calculating A22 Matrix by Colleau ...elapsed time";
inline constexpr std::string_view kWholeA = "   Calculating A Matrix...";
inline constexpr std::string_view kWholeATime = "   Calculating A Matrix... elapsed time";
inline constexpr std::string_view kWholeAUpper = "NRM_SPARSE_HASHM: not yet implemented upper storage";

// target = A (order n); f of the genomic pedigree keeps the Meuwissen and Luo
// inbreeding. One thread.
void create_a_colleau(sparse::densem& target);
// target = A by the tabular rules, row by row.
void create_a_dense(sparse::densem& target);
// target = A in full storage without zero elements; a storage code "u" stops
// with kWholeAUpper before the table is touched.
void NRM_SPARSE_HASHM(sparse::sparse_hashm& target, std::optional<std::string_view> storage = std::nullopt);

}  // namespace orvex::genomic
