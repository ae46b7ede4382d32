#pragma once
// Scores of one query over every document. Documents never touched keep
// +0.0, so a sparse query only has to look at the touched ones.

#include <cstdint>
#include <span>
#include <vector>

namespace vantrel {

class ScoreAccumulator {
 public:
  // All documents at +0.0 again, resized to `docs`.
  void reset(std::uint32_t docs);

  void add(std::uint32_t doc, double value) {
    // Listed before marked: should the list fail to grow, the scores kept
    // for the next query stay consistent.
    if (!all_touched_ && !touched_mark_[doc]) {
      touched_.push_back(doc);
      touched_mark_[doc] = 1;
    }
    scores_[doc] += value;
  }
  // When most documents will be touched anyway: no bookkeeping from here on,
  // the whole vector counts.
  double* dense() {
    all_touched_ = true;
    return scores_.data();
  }

  std::uint32_t size() const { return static_cast<std::uint32_t>(scores_.size()); }
  std::span<const double> scores() const { return scores_; }
  // In order of first touch; meaningful only until dense() is called.
  std::span<const std::uint32_t> touched() const { return touched_; }

 private:
  std::vector<double> scores_;
  std::vector<std::uint8_t> touched_mark_;
  std::vector<std::uint32_t> touched_;
  bool all_touched_ = false;
};

}  // namespace vantrel
