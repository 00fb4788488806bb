// Values handed to the formatted and list-directed writers, and references
// filled by the readers. The kind matters: a single-precision real and a
// double-precision real print differently, as in the Fortran run time.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace orvex::runtime {

// One output value.
struct OutItem {
  enum class Kind { integer, integer8, real4, real8, logical, text };
  Kind kind = Kind::integer;
  int64_t i = 0;       // integer (4-byte), integer8 (8-byte) and logical (0 false, else true)
  double r = 0.0;      // real4 holds the float's exact value
  std::string_view s;  // text (not owned: valid for the duration of the call)
};

inline OutItem out_item(int v) { return {OutItem::Kind::integer, v, 0.0, {}}; }
// 8-byte integers: list-directed output gives them 21-character fields.
inline OutItem out_item(long v) { return {OutItem::Kind::integer8, static_cast<int64_t>(v), 0.0, {}}; }
inline OutItem out_item(long long v) { return {OutItem::Kind::integer8, static_cast<int64_t>(v), 0.0, {}}; }
inline OutItem out_item(unsigned long v) { return {OutItem::Kind::integer8, static_cast<int64_t>(v), 0.0, {}}; }
inline OutItem out_item(unsigned v) { return {OutItem::Kind::integer, static_cast<int64_t>(v), 0.0, {}}; }
inline OutItem out_item(short v) { return {OutItem::Kind::integer, v, 0.0, {}}; }
inline OutItem out_item(signed char v) { return {OutItem::Kind::integer, v, 0.0, {}}; }
inline OutItem out_item(float v) { return {OutItem::Kind::real4, 0, static_cast<double>(v), {}}; }
inline OutItem out_item(double v) { return {OutItem::Kind::real8, 0, v, {}}; }
inline OutItem out_item(bool v) { return {OutItem::Kind::logical, v ? 1 : 0, 0.0, {}}; }
inline OutItem out_item(std::string_view v) { return {OutItem::Kind::text, 0, 0.0, v}; }
inline OutItem out_item(const std::string& v) { return {OutItem::Kind::text, 0, 0.0, std::string_view(v)}; }
inline OutItem out_item(const char* v) { return {OutItem::Kind::text, 0, 0.0, std::string_view(v)}; }
inline OutItem out_item(char v) = delete;  // ambiguous: pass std::string_view(&c, 1) or an int

// Appends one value or, for arrays, every element in order (as a Fortran
// output list expands an array).
inline void append_items(std::vector<OutItem>&) {}
template <class T>
void append_one(std::vector<OutItem>& out, const T& v) {
  if constexpr (std::is_convertible_v<const T&, std::string_view> || std::is_same_v<T, std::string>) {
    out.push_back(out_item(std::string_view(v)));
  } else if constexpr (requires { std::span(v); } && !std::is_arithmetic_v<T>) {
    for (const auto& e : v) append_one(out, e);
  } else {
    out.push_back(out_item(v));
  }
}
template <class T, class... R>
void append_items(std::vector<OutItem>& out, const T& first, const R&... rest) {
  append_one(out, first);
  append_items(out, rest...);
}
template <class... A>
std::vector<OutItem> out_items(const A&... a) {
  std::vector<OutItem> v;
  v.reserve(sizeof...(A));
  append_items(v, a...);
  return v;
}

// One input target.
struct InRef {
  enum class Kind { int32, int64, real4, real8, logical, text };
  Kind kind = Kind::int32;
  void* p = nullptr;
  size_t len = 0;  // text: the declared length of a Fortran character variable; 0 = unlimited
};

inline InRef in_ref(int32_t& v) { return {InRef::Kind::int32, &v}; }
inline InRef in_ref(int64_t& v) { return {InRef::Kind::int64, &v}; }
inline InRef in_ref(float& v) { return {InRef::Kind::real4, &v}; }
inline InRef in_ref(double& v) { return {InRef::Kind::real8, &v}; }
inline InRef in_ref(bool& v) { return {InRef::Kind::logical, &v}; }
inline InRef in_ref(std::string& v) { return {InRef::Kind::text, &v, 0}; }
// A text target of fixed declared length: `A` without a width reads `len`
// characters, a list-directed value is cut or blank-padded to `len`.
inline InRef in_ref_text(std::string& v, size_t len) { return {InRef::Kind::text, &v, len}; }

inline void append_refs(std::vector<InRef>&) {}
template <class T>
void append_ref(std::vector<InRef>& out, T& v) {
  if constexpr (std::is_same_v<T, InRef>) {
    out.push_back(v);
  } else if constexpr (std::is_same_v<T, std::string> || std::is_arithmetic_v<T>) {
    out.push_back(in_ref(v));
  } else {  // std::span<T>, std::vector<T>: every element in order
    for (auto& e : v) append_ref(out, e);
  }
}
template <class T>
void append_ref(std::vector<InRef>& out, std::span<T> v) {
  for (auto& e : v) append_ref(out, e);
}
template <class T, class... R>
void append_refs(std::vector<InRef>& out, T&& first, R&&... rest) {
  append_ref(out, first);
  append_refs(out, std::forward<R>(rest)...);
}
template <class... A>
std::vector<InRef> in_refs(A&&... a) {
  std::vector<InRef> v;
  append_refs(v, std::forward<A>(a)...);
  return v;
}

}  // namespace orvex::runtime
