#pragma once

// Arithmetic whose intent is to stop at the type's ends rather than wrap.

#include <concepts>
#include <limits>
#include <type_traits>
#include <utility>

namespace lumra::base {

template <std::integral T>
constexpr T sat_add(T a, T b) {
  T r;
  if (__builtin_add_overflow(a, b, &r))
    return (std::is_signed_v<T> && b < 0) ? std::numeric_limits<T>::min()
                                          : std::numeric_limits<T>::max();
  return r;
}

template <std::integral T>
constexpr T sat_sub(T a, T b) {
  T r;
  if (__builtin_sub_overflow(a, b, &r))
    return (std::is_signed_v<T> && b < 0) ? std::numeric_limits<T>::max()
                                          : std::numeric_limits<T>::min();
  return r;
}

template <std::integral T>
constexpr T sat_mul(T a, T b) {
  T r;
  if (__builtin_mul_overflow(a, b, &r)) {
    if constexpr (std::is_signed_v<T>)
      return ((a < 0) != (b < 0)) ? std::numeric_limits<T>::min() : std::numeric_limits<T>::max();
    return std::numeric_limits<T>::max();
  }
  return r;
}

// Converts with clamping to the target's range; NaN becomes 0 (as a Rust `as` cast).
template <std::integral To, std::floating_point From>
constexpr To sat_cast(From v) {
  if (v != v) return 0;
  if (v <= static_cast<From>(std::numeric_limits<To>::min())) return std::numeric_limits<To>::min();
  if (v >= static_cast<From>(std::numeric_limits<To>::max())) return std::numeric_limits<To>::max();
  return static_cast<To>(v);
}

template <std::integral To, std::integral From>
constexpr To sat_cast(From v) {
  if (std::cmp_less(v, std::numeric_limits<To>::min())) return std::numeric_limits<To>::min();
  if (std::cmp_greater(v, std::numeric_limits<To>::max())) return std::numeric_limits<To>::max();
  return static_cast<To>(v);
}

}  // namespace lumra::base
