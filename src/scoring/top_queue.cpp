#include "scoring/top_queue.h"

#include <algorithm>
#include <cmath>

namespace vantrel {

namespace {

bool ranks_before(const Scored& a, const Scored& b) {
  const bool a_nan = std::isnan(a.score);
  const bool b_nan = std::isnan(b.score);
  if (a_nan != b_nan) return b_nan;
  if (!a_nan && a.score != b.score) return a.score > b.score;
  return a.doc < b.doc;
}

}  // namespace

void TopQueue::offer_ranked(Scored s) {
  if (n_ == 0) return;
  if (kept_.size() < n_) {
    kept_.push_back(s);
    std::push_heap(kept_.begin(), kept_.end(), ranks_before);
  } else if (ranks_before(s, kept_.front())) {
    std::pop_heap(kept_.begin(), kept_.end(), ranks_before);
    kept_.back() = s;
    std::push_heap(kept_.begin(), kept_.end(), ranks_before);
  } else {
    return;
  }
  if (full()) threshold_ = kept_.front().score;
}

std::vector<Scored> TopQueue::take_sorted() {
  std::sort_heap(kept_.begin(), kept_.end(), ranks_before);
  std::vector<Scored> out = std::move(kept_);
  reset(n_);
  return out;
}

}  // namespace vantrel
