#include "index/score_accumulator.h"

#include <algorithm>
#include <bit>
#include <cmath>

namespace vantrel {

void ScoreAccumulator::reset() {
  if (all_touched_) {
    std::fill(scores_.begin(), scores_.end(), 0.0);
  } else {
    for (std::uint32_t doc : touched_) scores_[doc] = 0.0;
  }
  touched_.clear();
  all_touched_ = false;
}

}  // namespace vantrel

namespace vantrel {

namespace {

using Scored = std::pair<double, std::uint32_t>;

bool ranks_before(const Scored& x, const Scored& y) {
  const bool x_nan = std::isnan(x.first), y_nan = std::isnan(y.first);
  if (x_nan != y_nan) return y_nan;
  if (!x_nan && x.first != y.first) return x.first > y.first;
  return x.second < y.second;
}

std::vector<Scored> best_of(std::vector<Scored> candidates, std::uint32_t n) {
  const std::size_t keep = std::min<std::size_t>(n, candidates.size());
  std::partial_sort(candidates.begin(), candidates.begin() + static_cast<std::ptrdiff_t>(keep), candidates.end(),
                    ranks_before);
  candidates.resize(keep);
  return candidates;
}

}  // namespace

std::vector<Scored> ScoreAccumulator::take_top(std::uint32_t n) {
  if (all_touched_) {
    std::vector<Scored> all(scores_.size());
    for (std::uint32_t i = 0; i < scores_.size(); ++i) all[i] = {scores_[i], i};
    reset();
    return best_of(std::move(all), n);
  }
  // Touched documents that left +0.0; a document listed twice (it came back
  // to +0.0 and left again) is taken once because taking it clears it.
  std::vector<Scored> candidates;
  candidates.reserve(touched_.size());
  for (std::uint32_t doc : touched_) {
    if (std::bit_cast<std::uint64_t>(scores_[doc]) == 0) continue;
    candidates.push_back({scores_[doc], doc});
    scores_[doc] = 0.0;
  }
  touched_.clear();
  std::vector<Scored> top = best_of(candidates, n);

  // Every other document scores +0.0; merge them in by ascending index.
  std::vector<std::uint32_t> scored_docs;
  bool scored_sorted = false;
  std::uint32_t next_zero = 0;
  auto next_unscored = [&]() -> bool {
    if (!scored_sorted) {
      scored_docs.reserve(candidates.size());
      for (const Scored& c : candidates) scored_docs.push_back(c.second);
      std::sort(scored_docs.begin(), scored_docs.end());
      scored_sorted = true;
    }
    while (next_zero < scores_.size() && std::binary_search(scored_docs.begin(), scored_docs.end(), next_zero))
      ++next_zero;
    return next_zero < scores_.size();
  };
  std::vector<Scored> out;
  out.reserve(std::min<std::size_t>(n, scores_.size()));
  std::size_t t = 0;
  while (out.size() < n) {
    if (t < top.size() && top[t].first > 0.0) {  // ahead of every +0.0 document
      out.push_back(top[t++]);
      continue;
    }
    const bool have_zero = next_unscored();
    if (t < top.size() && (!have_zero || ranks_before(top[t], Scored{0.0, next_zero}))) {
      out.push_back(top[t++]);
    } else if (have_zero) {
      out.push_back({0.0, next_zero++});
    } else {
      break;
    }
  }
  return out;
}

}  // namespace vantrel
