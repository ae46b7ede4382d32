#pragma once
// Which scores of a short run pass a bar, as one bit each: most runs hold
// none, and one test of them all clears such a run.

#include <cstddef>
#include <cstdint>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace vantrel {

// Bit i set where scores[i] is not <= threshold (NaN counts), or, if
// `reaching`, where scores[i] >= threshold (NaN does not). The compilers
// keep such a loop scalar, as vector comparisons could raise floating-point
// flags in another order; raised flags mean nothing here.
template <std::size_t count, bool reaching = false>
std::uint32_t above_mask(const double* scores, double threshold) {
  static_assert(count <= 32);
  std::uint32_t mask = 0;
#if defined(__SSE2__)
  static_assert(count % 2 == 0);
  const __m128d bar = _mm_set1_pd(threshold);
  auto compare = [&](std::size_t i) {
    const __m128d pair = _mm_loadu_pd(scores + i);
    return reaching ? _mm_cmpge_pd(pair, bar) : _mm_cmpnle_pd(pair, bar);
  };
  // Most chunks have no score above: one test of all of them first.
  __m128d any = _mm_setzero_pd();
  for (std::size_t i = 0; i < count; i += 2) any = _mm_or_pd(any, compare(i));
  if (_mm_movemask_pd(any) == 0) return 0;
  for (std::size_t i = 0; i < count; i += 2) mask |= static_cast<std::uint32_t>(_mm_movemask_pd(compare(i))) << i;
#else
  for (std::size_t i = 0; i < count; ++i)
    mask |= static_cast<std::uint32_t>(reaching ? scores[i] >= threshold : !(scores[i] <= threshold)) << i;
#endif
  return mask;
}

}  // namespace vantrel
