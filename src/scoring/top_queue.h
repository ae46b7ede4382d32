#pragma once
// The n best of the documents offered: descending score, equal scores by
// ascending document, NaN after every number.

#include <cstdint>
#include <limits>
#include <span>
#include <vector>

namespace vantrel {

struct Scored {
  double score;
  std::uint32_t doc;
};

class TopQueue {
 public:
  void reset(std::uint32_t n) {
    n_ = n;
    trim_at_ = n;
    kept_.clear();
    threshold_ = std::numeric_limits<double>::quiet_NaN();
  }

  void offer(double score, std::uint32_t doc) {
    // One comparison with the threshold rejects most offers; while it is NaN
    // nothing is rejected here.
    if (score < threshold_) return;
    keep({score, doc});
  }
  // Offers documents first_doc, first_doc + 1, ... in order, scores[i]
  // being the score of first_doc + i.
  void offer_in_order(std::span<const double> scores, std::uint32_t first_doc);

  // True when a document offered after all the earlier ones, scoring at most
  // `bound`, cannot be among the n best: at least n earlier documents score
  // `bound` or more. Never true while the threshold is NaN.
  bool rejects_later(double bound) const { return bound <= threshold_; }
  // The score rejects_later compares with: NaN until n documents are kept.
  double threshold() const { return threshold_; }

  // The n best documents, best first; empties the queue.
  std::vector<Scored> take_sorted();

 private:
  void keep(Scored s) {
    if (n_ == 0) return;
    kept_.push_back(s);
    if (kept_.size() >= trim_at_) trim();
  }
  // Keeps only the n best and raises the threshold to the n-th best score.
  void trim();

  std::uint32_t n_ = 0;
  // Candidates, unordered: at most n after a trim, trimmed again at twice
  // that, so that a trim's cost spreads over the n offers before it.
  std::vector<Scored> kept_;
  std::size_t trim_at_ = 0;
  double threshold_ = std::numeric_limits<double>::quiet_NaN();
};

}  // namespace vantrel
