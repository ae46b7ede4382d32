#include "scoring/sampled_bar_query.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>

#include "scoring/term_at_a_time.h"

namespace vantrel {

void SampledBarQuery::operator()(const CorpusIndex& index, const QueryPlan& plan, std::uint32_t n, TopQueue& queue) {
  scores_.resize(index.doc_n);
  score_window_by_window(index, plan, scores_, next_entry_, [](const ScoreWindow&) {});
  queue.offer_in_order_reaching(scores_, 0, sampled_score(n));
  if (!std::isnan(queue.threshold())) return;
  // Fewer than n numbers reach the bar: the others are offered too.
  queue.reset(n);
  queue.offer_in_order(scores_, 0);
}

double SampledBarQuery::sampled_score(std::uint32_t n) {
  // From an evenly spaced sample of the scores.
  constexpr std::size_t kSample = 2048;
  sample_.clear();
  const std::size_t stride = std::max<std::size_t>(1, scores_.size() / kSample);
  for (std::size_t doc = stride / 2; doc < scores_.size(); doc += stride)
    if (!std::isnan(scores_[doc])) sample_.push_back(scores_[doc]);
  const std::size_t rank =
      (sample_.size() * 3 * static_cast<std::size_t>(n) + 2 * scores_.size() - 1) / (2 * scores_.size());
  if (rank == 0 || rank > sample_.size()) return -std::numeric_limits<double>::infinity();
  const auto at = sample_.begin() + static_cast<std::ptrdiff_t>(rank - 1);
  std::nth_element(sample_.begin(), at, sample_.end(), std::greater<>{});
  return *at;
}

}  // namespace vantrel
