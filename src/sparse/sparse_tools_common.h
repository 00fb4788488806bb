// What the sparse-matrix tools share: 1-based access over the run-time views
// (the tools' index arithmetic is written from 1, as their arrays are
// described) and the parsed print format of their debug prints.
#pragma once

#include <optional>
#include <string>

#include "runtime/matrix_ref.h"

namespace orvex::runtime {
class Format;
}

namespace orvex::sparse {

template <class T>
using One = runtime::OneBasedVector<T>;
template <class T>
using OneM = runtime::OneBasedMatrix<T>;

// An optional view as an optional 1-based accessor.
template <class T>
std::optional<One<T>> one_based_or_none(const std::optional<runtime::VectorRef<T>>& v) {
  if (!v) return std::nullopt;
  return runtime::one_based(*v);
}

// The parsed print format of `text`; one that does not parse prints
// "ERROR: invalid print format: " with the text and stops the program.
const runtime::Format& tools_format(const std::string& text);

}  // namespace orvex::sparse
