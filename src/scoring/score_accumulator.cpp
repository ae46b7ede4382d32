/*
 * Clears one query's scores for the next, visiting just the touched documents where it can.
 */
#include "scoring/score_accumulator.h"

#include <algorithm>

namespace vantrel {

void ScoreAccumulator::reset(std::uint32_t docs) {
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
  // Resized after clearing, as touched_ may list documents beyond a smaller docs.
  scores_.resize(docs, 0.0);
  touched_mark_.resize(docs, 0);
}

}  // namespace vantrel
