#include "index/score_accumulator.h"

#include <algorithm>
#include <bit>
#include <cmath>

namespace vantrel {

namespace {

using Scored = std::pair<double, std::uint32_t>;

// A score as an integer that orders like the ranking: smaller is better,
// +0.0 and -0.0 equal, NaN after every number.
std::uint64_t rank_key(double score) {
  if (std::isnan(score)) return ~std::uint64_t{0};
  if (score == 0.0) score = 0.0;
  const auto bits = std::bit_cast<std::uint64_t>(score);
  const std::uint64_t ascending = (bits >> 63) != 0 ? ~bits : bits | (std::uint64_t{1} << 63);
  return ~ascending;
}

// A rank key and a document in one integer: comparing it compares the keys,
// then (equal keys) the documents, without a branch to mispredict.
using Ranked = unsigned __int128;
Ranked ranked(std::uint64_t key, std::uint32_t doc) { return (static_cast<Ranked>(key) << 32) | doc; }
std::uint32_t doc_of(Ranked r) { return static_cast<std::uint32_t>(r); }

bool is_positive_zero(double score) { return std::bit_cast<std::uint64_t>(score) == 0; }

// The n best of the offered documents. While n is small next to what is
// offered, a max-heap whose top is the worst kept rejects most offers in one
// comparison; otherwise everything is kept and partitioned once at the end.
class BestN {
 public:
  BestN(std::uint32_t n, std::size_t offers) : n_(n), heap_(offers > 32 * static_cast<std::size_t>(n)) {
    kept_.reserve(heap_ ? n : offers);
  }

  void offer(double score, std::uint32_t doc) {
    const Ranked r = ranked(rank_key(score), doc);
    if (!heap_ || kept_.size() < n_) return keep(r);
    if (r < kept_.front()) replace_worst(r);
  }

  std::vector<Ranked> sorted() && {
    if (heap_) {
      std::sort_heap(kept_.begin(), kept_.end());
      return std::move(kept_);
    }
    if (kept_.size() > n_) {
      std::nth_element(kept_.begin(), kept_.begin() + n_, kept_.end());
      kept_.resize(n_);
    }
    std::sort(kept_.begin(), kept_.end());
    return std::move(kept_);
  }

 private:
  [[gnu::noinline]] void keep(Ranked r) {
    kept_.push_back(r);
    if (heap_) std::push_heap(kept_.begin(), kept_.end());
  }
  [[gnu::noinline]] void replace_worst(Ranked r) {
    std::pop_heap(kept_.begin(), kept_.end());
    kept_.back() = r;
    std::push_heap(kept_.begin(), kept_.end());
  }

  std::uint32_t n_;
  bool heap_;
  std::vector<Ranked> kept_;
};

}  // namespace

void ScoreAccumulator::reset() {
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
}

std::vector<Scored> ScoreAccumulator::take_top(std::uint32_t n) {
  std::vector<Scored> out;
  out.reserve(std::min(n, size()));
  if (n == 0) {
    reset();
    return out;
  }
  BestN best(n, all_touched_ ? size() : touched_.size());
  if (all_touched_) {
    for (std::uint32_t doc = 0; doc < size(); ++doc) best.offer(scores_[doc], doc);
    for (Ranked r : std::move(best).sorted()) out.push_back({scores_[doc_of(r)], doc_of(r)});
    reset();
    return out;
  }
  // Touched documents that did not end at +0.0; every other document scores
  // +0.0 and is merged in by ascending index.
  for (std::uint32_t doc : touched_)
    if (!is_positive_zero(scores_[doc])) best.offer(scores_[doc], doc);
  const std::vector<Ranked> top = std::move(best).sorted();
  const Ranked zero_key = ranked(rank_key(0.0), 0);
  std::uint32_t zero = 0;
  auto next_zero = [&] {
    while (zero < size() && !is_positive_zero(scores_[zero])) ++zero;
    return zero < size();
  };
  std::size_t t = 0;
  while (out.size() < n) {
    if (t < top.size() && (top[t] < zero_key || !next_zero() || top[t] < (zero_key | zero))) {
      out.push_back({scores_[doc_of(top[t])], doc_of(top[t])});
      ++t;
    } else if (next_zero()) {
      out.push_back({0.0, zero++});
    } else {
      break;
    }
  }
  reset();
  return out;
}

}  // namespace vantrel
