/*
 * Turns leading documents of the strongest terms into a starting score: it gathers them, adds up
 * each one's score over all cursors and selects the n-th highest. Too few documents or usable
 * scores give minus infinity, which no score lies below.
 */
#include "scoring/sample_bar.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace vantrel {

double SampleBar::operator()(std::span<const TermCursor> cursors, std::span<const std::size_t> by_upper,
                             std::uint32_t n) {
  take_sample(cursors, by_upper, 4 * static_cast<std::size_t>(n));
  if (sample_.size() < n) return -std::numeric_limits<double>::infinity();
  // Term at a time, in query order, as a score adds: each term's walk over
  // the sample stays in one kind of cursor and one stretch of memory.
  scores_.assign(sample_.size(), 0.0);
  // Each cursor is a copy, so the caller's stay where they are while these walk the ascending
  // sample.
  for (TermCursor cursor : cursors)
    for (std::size_t i = 0; i < sample_.size(); ++i) scores_[i] += cursor.contribution(sample_[i]);
  // A NaN would break the ordering the selection relies on.
  std::erase_if(scores_, [](double score) { return std::isnan(score); });
  if (scores_.size() < n) return -std::numeric_limits<double>::infinity();
  return nth_highest_(scores_, n);
}

void merge_leading(std::span<const std::uint32_t> list, std::size_t wanted, std::vector<std::uint32_t>& sample,
                   std::vector<std::uint32_t>& merged) {
  if (sample.size() >= wanted) return;
  const auto taken = static_cast<std::ptrdiff_t>(std::min(list.size(), wanted - sample.size()));
  merged.resize(sample.size() + static_cast<std::size_t>(taken));
  std::merge(sample.begin(), sample.end(), list.begin(), list.begin() + taken, merged.begin());
  sample.swap(merged);
}

void SampleBar::take_sample(std::span<const TermCursor> cursors, std::span<const std::size_t> by_upper,
                            std::size_t wanted) {
  sample_.clear();
  for (std::size_t j = by_upper.size(); j-- > 0 && sample_.size() < wanted;)
    merge_leading(cursors[by_upper[j]].documents(), wanted, sample_, merged_);
  // Deduplicated last, so fewer than wanted may remain: n = 10 asks for 40 entries, and two terms
  // listing the same 20 documents leave 20.
  sample_.erase(std::unique(sample_.begin(), sample_.end()), sample_.end());
}

}  // namespace vantrel
