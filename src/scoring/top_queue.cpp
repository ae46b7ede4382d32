#include "scoring/top_queue.h"

#include <algorithm>
#include <cmath>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace vantrel {

namespace {

// A function object, not a function pointer, so that the heap and sort
// algorithms inline it.
struct RanksBefore {
  bool operator()(const Scored& a, const Scored& b) const {
    if (a.score > b.score) return true;
    if (a.score < b.score) return false;
    // Equal, or at least one NaN: a number ranks before NaN, else the smaller index.
    const bool a_nan = std::isnan(a.score);
    const bool b_nan = std::isnan(b.score);
    if (a_nan != b_nan) return b_nan;
    return a.doc < b.doc;
  }
};
constexpr RanksBefore ranks_before;

// Whether some of the `count` scores is not <= threshold (NaN counts). The
// compilers keep such a loop scalar, as vector comparisons could raise
// floating-point flags in another order; raised flags mean nothing here.
template <std::size_t count>
bool any_above(const double* scores, double threshold) {
#if defined(__SSE2__)
  static_assert(count % 2 == 0);
  const __m128d bar = _mm_set1_pd(threshold);
  __m128d above = _mm_setzero_pd();
  for (std::size_t i = 0; i < count; i += 2) above = _mm_or_pd(above, _mm_cmpnle_pd(_mm_loadu_pd(scores + i), bar));
  return _mm_movemask_pd(above) != 0;
#else
  bool above = false;
  for (std::size_t i = 0; i < count; ++i) above |= !(scores[i] <= threshold);
  return above;
#endif
}

}  // namespace

void TopQueue::trim() {
  const auto nth = kept_.begin() + static_cast<std::ptrdiff_t>(n_ - 1);
  std::nth_element(kept_.begin(), nth, kept_.end(), ranks_before);
  kept_.resize(n_);
  threshold_ = kept_.back().score;
  trim_at_ = 2 * static_cast<std::size_t>(n_);
}

void TopQueue::offer_in_order(std::span<const double> scores, std::uint32_t first_doc) {
  // Most chunks hold no document that beats the worst kept one: a pass of
  // comparisons against a threshold held in a register clears them. Later
  // documents lose ties, so equal to the threshold is out.
  constexpr std::size_t kChunk = 16;
  auto offer_chunk = [&](std::size_t chunk, std::size_t end) {
    for (std::size_t doc = chunk; doc < end; ++doc)
      if (!(scores[doc] <= threshold_)) keep({scores[doc], first_doc + static_cast<std::uint32_t>(doc)});
  };
  const std::size_t whole = scores.size() - scores.size() % kChunk;
  for (std::size_t chunk = 0; chunk < whole; chunk += kChunk) {
    if (any_above<kChunk>(scores.data() + chunk, threshold_)) offer_chunk(chunk, chunk + kChunk);
  }
  offer_chunk(whole, scores.size());
}

std::vector<Scored> TopQueue::take_sorted() {
  if (kept_.size() > n_) trim();
  std::sort(kept_.begin(), kept_.end(), ranks_before);
  std::vector<Scored> out = std::move(kept_);
  reset(n_);
  return out;
}

}  // namespace vantrel
