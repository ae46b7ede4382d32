#pragma once
// The n best of the documents offered: descending score, equal scores by
// ascending document, NaN after every number.

#include <cstdint>
#include <limits>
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
    kept_.clear();
    threshold_ = std::numeric_limits<double>::quiet_NaN();
  }

  void offer(double score, std::uint32_t doc) {
    // Once full, one comparison with the worst kept score rejects most
    // offers; while not full the threshold is NaN and nothing is rejected here.
    if (score < threshold_) return;
    offer_ranked({score, doc});
  }

  // True when a document offered after all the kept ones, scoring at most
  // `bound`, cannot enter: it would at best tie the worst kept and lose on
  // its larger index. Never true while the worst kept score is NaN.
  bool rejects_later(double bound) const { return bound <= threshold_; }

  std::uint32_t capacity() const { return n_; }
  bool full() const { return kept_.size() >= n_; }

  // The kept documents, best first; empties the queue.
  std::vector<Scored> take_sorted();

 private:
  void offer_ranked(Scored s);

  std::uint32_t n_ = 0;
  std::vector<Scored> kept_;  // a heap whose front is the worst kept
  double threshold_ = std::numeric_limits<double>::quiet_NaN();
};

}  // namespace vantrel
