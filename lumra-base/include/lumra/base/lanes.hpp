#pragma once

// Eight float lanes for loops that the compiler may vectorise only once the order of
// their additions is ours to choose, and the attribute that builds such a loop twice:
// for x86-64-v3 (AVX2 and FMA), chosen at run time, and for any x86-64.

#include <cstddef>
#include <cstring>

namespace lumra::base {

inline constexpr std::size_t kLanes = 8;

using Lanes = float __attribute__((vector_size(kLanes * sizeof(float))));

// Unaligned loads; by pointer, since a vector return would change the ABI between
// the clones of a caller.
[[gnu::always_inline]] inline void load(Lanes& v, const float* p) { std::memcpy(&v, p, sizeof v); }

[[gnu::always_inline]] inline float sum(const Lanes& a) {
  return ((a[0] + a[4]) + (a[1] + a[5])) + ((a[2] + a[6]) + (a[3] + a[7]));
}

}  // namespace lumra::base

// The clones' resolver runs while the program is being loaded, before the thread
// sanitizer's runtime is ready, and crashes it; that build keeps the plain code.
#if defined(__SANITIZE_THREAD__)
#define LUMRA_LANE_CLONES
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define LUMRA_LANE_CLONES
#endif
#endif
#ifndef LUMRA_LANE_CLONES
#define LUMRA_LANE_CLONES [[gnu::target_clones("arch=x86-64-v3", "default")]]
#endif
