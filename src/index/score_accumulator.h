#pragma once
// Scores of one query, kept across the queries of a batch. Documents never
// touched keep +0.0, so top-n selection only has to look at touched ones.

#include <bit>
#include <cstdint>
#include <utility>
#include <vector>

namespace vantrel {

class ScoreAccumulator {
 public:
  explicit ScoreAccumulator(std::uint32_t docs) : scores_(docs, 0.0) {}

  // Adds to one document, remembering it when it leaves +0.0.
  void add(std::uint32_t doc, double value) {
    double& s = scores_[doc];
    if (std::bit_cast<std::uint64_t>(s) == 0) touched_.push_back(doc);
    s += value;
  }
  // For passes over every document: no bookkeeping, the whole vector counts.
  double* dense() {
    all_touched_ = true;
    return scores_.data();
  }

  std::uint32_t size() const { return static_cast<std::uint32_t>(scores_.size()); }
  const std::vector<double>& scores() const { return scores_; }
  bool all_touched() const { return all_touched_; }
  const std::vector<std::uint32_t>& touched() const { return touched_; }

  // Back to all +0.0 for the next query.
  void reset();

  // The n best documents, best first (descending score, equal scores by
  // ascending document, NaN after every number), with their scores; then
  // resets for the next query.
  std::vector<std::pair<double, std::uint32_t>> take_top(std::uint32_t n);

 private:
  std::vector<double> scores_;
  std::vector<std::uint32_t> touched_;
  bool all_touched_ = false;
};

}  // namespace vantrel
