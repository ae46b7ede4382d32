#pragma once
// The n best of the documents offered: descending score, equal scores by
// ascending document, NaN after every number.

#include <cstdint>
#include <limits>
#include <span>
#include <utility>
#include <vector>

#include "scoring/nth_highest.h"

namespace vantrel {

struct Scored {
  double score;
  std::uint32_t doc;
};

// The scores and the documents of a ranking apart, as get_topk returns them.
std::pair<std::vector<double>, std::vector<std::uint32_t>> scores_and_docs(std::span<const Scored> ranked);

// A sort key with the position of what it sorts.
struct KeyedEntry {
  std::uint64_t key;
  std::uint32_t at;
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

  // A document offered after all the earlier ones and scoring at most this
  // cannot be among the n best: at least n earlier documents score as much
  // or more. NaN, rejecting nothing, until n documents are kept.
  double threshold() const { return threshold_; }

  // The n best documents, best first; empties the queue.
  std::vector<Scored> take_sorted();

 private:
  void keep(Scored s) {
    if (n_ == 0) return;
    if (n_ <= kKeptInOrderUpTo) return keep_in_order(s);
    kept_.push_back(s);
    if (kept_.size() >= trim_at_) trim();
  }
  // Up to this n the kept documents stay in order, best first, each one put
  // in its place: the threshold is then always the n-th best so far, which
  // rejects more than one raised by trims every n documents kept.
  static constexpr std::uint32_t kKeptInOrderUpTo = 32;
  void keep_in_order(Scored s);
  // Drops kept documents that cannot be among the n best and raises the
  // threshold: to the n-th best score, or, for a large n, to a score that
  // at least n kept ones reach.
  void trim();
  // Keeps exactly the n best.
  void trim_exactly();
  // Keeps exactly the n best, best first.
  void keep_best_sorted();
  // keep_best_sorted() by a radix sort: for many kept.
  void keep_best_by_rank_keys();
  // trim_exactly() where every kept score is a number, at least n of them.
  void keep_best_numbers();
  // The cheaper trim for a large n: a score estimated from a sample of the
  // kept ones. False, having changed nothing, where the estimate would keep
  // too few or drop too few.
  bool drop_below_sampled_score();

  std::uint32_t n_ = 0;
  // Candidates, unordered: not many more than n after a trim, trimmed again
  // at twice n, so that a trim's cost spreads over the offers before it.
  // For a small n, exactly the n best so far, in order.
  std::vector<Scored> kept_;
  std::size_t trim_at_ = 0;
  // Reused by trim(): the kept scores, and the documents tied at the n-th.
  std::vector<double> scores_;
  std::vector<std::uint32_t> tied_docs_;
  NthHighest nth_highest_;
  // Reused by keep_best_by_rank_keys().
  std::vector<KeyedEntry> keyed_;
  std::vector<KeyedEntry> keyed_buffer_;
  std::vector<Scored> sorted_;
  double threshold_ = std::numeric_limits<double>::quiet_NaN();
};

}  // namespace vantrel
