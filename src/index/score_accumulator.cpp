#include "index/score_accumulator.h"

#include <algorithm>
#include <bit>
#include <cmath>

namespace vantrel {

namespace {

using Scored = std::pair<double, std::uint32_t>;

bool ranks_before(const Scored& x, const Scored& y) {
  const bool x_nan = std::isnan(x.first), y_nan = std::isnan(y.first);
  if (x_nan != y_nan) return y_nan;
  if (!x_nan && x.first != y.first) return x.first > y.first;
  return x.second < y.second;
}

bool is_positive_zero(double score) { return std::bit_cast<std::uint64_t>(score) == 0; }

// The n best of the offered documents: a heap whose top is the worst kept.
class BestN {
 public:
  explicit BestN(std::uint32_t n) : n_(n) { heap_.reserve(n); }

  // Most offers lose to the worst kept document: that test stays inline.
  void offer(double score, std::uint32_t doc) {
    if (heap_.size() < n_) return push(score, doc);
    if (n_ != 0 && ranks_before(Scored{score, doc}, heap_.front())) replace_worst(score, doc);
  }
  [[gnu::noinline]] void push(double score, std::uint32_t doc) {
    heap_.push_back({score, doc});
    std::push_heap(heap_.begin(), heap_.end(), ranks_before);
  }
  [[gnu::noinline]] void replace_worst(double score, std::uint32_t doc) {
    std::pop_heap(heap_.begin(), heap_.end(), ranks_before);
    heap_.back() = {score, doc};
    std::push_heap(heap_.begin(), heap_.end(), ranks_before);
  }

  std::vector<Scored> sorted() && {
    std::sort_heap(heap_.begin(), heap_.end(), ranks_before);
    return std::move(heap_);
  }

 private:
  std::uint32_t n_;
  std::vector<Scored> heap_;
};

}  // namespace

void ScoreAccumulator::reset() {
  if (all_touched_) {
    std::fill(scores_.begin(), scores_.end(), 0.0);
    std::fill(touched_mark_.begin(), touched_mark_.end(), 0);
  } else {
    for (std::uint32_t doc : touched_) {
      scores_[doc] = 0.0;
      touched_mark_[doc] = 0;
    }
  }
  touched_.clear();
  all_touched_ = false;
}

std::vector<Scored> ScoreAccumulator::take_top(std::uint32_t n) {
  BestN best(n);
  if (all_touched_) {
    for (std::uint32_t doc = 0; doc < size(); ++doc) best.offer(scores_[doc], doc);
    reset();
    return std::move(best).sorted();
  }
  // Touched documents that did not end at +0.0; every other document scores
  // +0.0 and is merged in by ascending index.
  for (std::uint32_t doc : touched_)
    if (!is_positive_zero(scores_[doc])) best.offer(scores_[doc], doc);
  const std::vector<Scored> top = std::move(best).sorted();

  std::vector<Scored> out;
  out.reserve(std::min(n, size()));
  std::uint32_t zero = 0;
  auto next_zero = [&] {
    while (zero < size() && !is_positive_zero(scores_[zero])) ++zero;
    return zero < size();
  };
  std::size_t t = 0;
  while (out.size() < n) {
    if (t < top.size() && (top[t].first > 0.0 || !next_zero() || ranks_before(top[t], Scored{0.0, zero}))) {
      out.push_back(top[t++]);
    } else if (next_zero()) {
      out.push_back({0.0, zero++});
    } else {
      break;
    }
  }
  reset();
  return out;
}

}  // namespace vantrel
