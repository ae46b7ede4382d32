#include "scoring/top_queue.h"

#include <algorithm>
#include <cmath>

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

}  // namespace

void TopQueue::trim() {
  const auto nth = kept_.begin() + static_cast<std::ptrdiff_t>(n_ - 1);
  std::nth_element(kept_.begin(), nth, kept_.end(), ranks_before);
  kept_.resize(n_);
  threshold_ = kept_.back().score;
  trim_at_ = 2 * static_cast<std::size_t>(n_);
}

void TopQueue::offer_in_order(std::span<const double> scores) {
  // Most chunks hold no document that beats the worst kept one: a pass of
  // comparisons against a threshold held in a register clears them. Later
  // documents lose ties, so equal to the threshold is out.
  constexpr std::size_t kChunk = 16;
  for (std::size_t chunk = 0; chunk < scores.size(); chunk += kChunk) {
    const std::size_t end = std::min(scores.size(), chunk + kChunk);
    const double threshold = threshold_;
    bool any_in = false;
    for (std::size_t doc = chunk; doc < end; ++doc) any_in |= !(scores[doc] <= threshold);
    if (!any_in) continue;
    for (std::size_t doc = chunk; doc < end; ++doc)
      if (!(scores[doc] <= threshold_)) keep({scores[doc], static_cast<std::uint32_t>(doc)});
  }
}

std::vector<Scored> TopQueue::take_sorted() {
  if (kept_.size() > n_) trim();
  std::sort(kept_.begin(), kept_.end(), ranks_before);
  std::vector<Scored> out = std::move(kept_);
  reset(n_);
  return out;
}

}  // namespace vantrel
