#include "scoring/sample_bar.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>

namespace vantrel {

double SampleBar::operator()(std::span<const TermCursor> cursors, std::span<const std::size_t> by_upper,
                             std::uint32_t n) {
  take_sample(cursors, by_upper, 4 * static_cast<std::size_t>(n));
  if (sample_.size() < n) return -std::numeric_limits<double>::infinity();
  // Term at a time, in query order, as a score adds: each term's walk over
  // the sample stays in one kind of cursor and one stretch of memory.
  scores_.assign(sample_.size(), 0.0);
  for (TermCursor cursor : cursors)
    for (std::size_t i = 0; i < sample_.size(); ++i) scores_[i] += cursor.contribution(sample_[i]);
  std::erase_if(scores_, [](double score) { return std::isnan(score); });
  if (scores_.size() < n) return -std::numeric_limits<double>::infinity();
  const auto nth = scores_.begin() + static_cast<std::ptrdiff_t>(n - 1);
  std::nth_element(scores_.begin(), nth, scores_.end(), std::greater<>{});
  return *nth;
}

void SampleBar::take_sample(std::span<const TermCursor> cursors, std::span<const std::size_t> by_upper,
                            std::size_t wanted) {
  sample_.clear();
  for (std::size_t j = by_upper.size(); j-- > 0 && sample_.size() < wanted;) {
    const std::span<const std::uint32_t> docs = cursors[by_upper[j]].documents();
    const auto taken = static_cast<std::ptrdiff_t>(std::min(docs.size(), wanted - sample_.size()));
    // Each term's documents ascend: merging them in beats sorting them all,
    // and merging into a buffer kept from query to query allocates nothing.
    merged_.resize(sample_.size() + static_cast<std::size_t>(taken));
    std::merge(sample_.begin(), sample_.end(), docs.begin(), docs.begin() + taken, merged_.begin());
    sample_.swap(merged_);
  }
  sample_.erase(std::unique(sample_.begin(), sample_.end()), sample_.end());
}

}  // namespace vantrel
