#pragma once
// Scores of one query, kept across the queries of a batch. Documents never
// touched keep +0.0, so top-n selection only has to look at touched ones.

#include <cstdint>
#include <utility>
#include <vector>

namespace vantrel {

class ScoreAccumulator {
 public:
  explicit ScoreAccumulator(std::uint32_t docs) : scores_(docs, 0.0), touched_mark_(docs, 0) {}

  void add(std::uint32_t doc, double value) {
    if (!all_touched_ && !touched_mark_[doc]) {
      touched_mark_[doc] = 1;
      touched_.push_back(doc);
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
  const std::vector<double>& scores() const { return scores_; }

  // Back to all +0.0 for the next query.
  void reset();

  // The n best documents, best first (descending score, equal scores by
  // ascending document, NaN after every number), with their scores; then
  // resets for the next query.
  std::vector<std::pair<double, std::uint32_t>> take_top(std::uint32_t n);

 private:
  std::vector<double> scores_;
  std::vector<std::uint8_t> touched_mark_;
  std::vector<std::uint32_t> touched_;
  bool all_touched_ = false;
};

}  // namespace vantrel
