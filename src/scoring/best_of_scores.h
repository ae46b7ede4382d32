#pragma once
// The n best of a score for every document, all of them at hand: a bar from
// a sample of the scores leaves few more than n documents, which are then
// put in buckets by score and sorted within each bucket. No comparison sort
// or selection runs over many of them: among close scores, such comparisons
// mispredict at every other step.

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "scoring/top_queue.h"

namespace vantrel {

class BestOfScores {
 public:
  // The n best of documents 0, 1, ... scoring `scores` (0 < n <=
  // scores.size()), best first, as TopQueue ranks them. Empty where the
  // sampled bar leaves fewer than n documents or scores past any finite range.
  std::vector<Scored> operator()(std::span<const double> scores, std::uint32_t n);

 private:
  // A score that a few more than n documents probably reach, taken from an
  // evenly spaced sample; none where the sample holds too few numbers or no
  // finite range of them.
  std::optional<double> sampled_bar(std::span<const double> scores, std::uint32_t n);
  // The documents above `bar` into above_, in order, and the first n at it
  // into tied_; the highest of them into highest_above_.
  void gather(std::span<const double> scores, double bar, std::uint32_t n);
  // The `wanted` best of above_, best first, into `ranked`; false where their
  // scores and `bar` span no finite range.
  bool sort_best_above(double bar, std::size_t wanted, std::vector<Scored>& ranked);

  std::vector<double> sample_;
  std::vector<std::uint32_t> bucket_ends_;
  std::vector<double> bucket_lows_;
  std::vector<std::uint32_t> bucket_of_;  // per document of above_
  std::vector<Scored> above_;
  std::vector<Scored> by_bucket_;
  std::vector<std::uint32_t> tied_;
  double highest_above_ = 0.0;
};

}  // namespace vantrel
