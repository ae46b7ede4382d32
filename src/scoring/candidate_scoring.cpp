#include "scoring/candidate_scoring.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <numeric>
#include <utility>

#include "scoring/presence_masks.h"

namespace vantrel {

namespace {

// Terms' values added in query order, as a score adds them: so a sum of
// bounds bounds the score, rounding included.
double sum_in_query_order(std::span<const double> values) {
  double sum = 0.0;
  for (double value : values) sum += value;
  return sum;
}

}  // namespace

void CandidateScoring::order_terms(std::span<TermCursor> cursors) {
  cursors_ = cursors;
  const std::size_t terms = cursors.size();
  by_upper_.resize(terms);
  std::iota(by_upper_.begin(), by_upper_.end(), std::size_t{0});
  // Equal bounds in query order, as a stable sort would leave them, without
  // the buffer that std::stable_sort allocates at every query.
  std::sort(by_upper_.begin(), by_upper_.end(), [&](std::size_t a, std::size_t b) {
    return std::pair(cursors[a].upper(), a) < std::pair(cursors[b].upper(), b);
  });
  weak_ = 0;
  slot_of_.assign(terms, kUnmarked);
  start_.resize(terms);
  for (std::size_t i = 0; i < terms; ++i) start_[i] = cursors[i].absent_contribution();
  contributions_.resize(terms);
}

void CandidateScoring::start(double bar, TopQueue& queue) {
  queue_ = &queue;
  no_term_score_ = sum_in_query_order(start_);
  bar_ = bar;
  // The sampled documents come again as candidates; until then, a bound
  // equal to the bar may still win its tie.
  entry_floor_ = bar;
  revise_split();
  next_unseen_ = 0;
  without_terms_may_enter_ = true;
  split_threshold_ = std::bit_cast<std::uint64_t>(queue.threshold());
}

bool CandidateScoring::mostly_essential() const {
  std::size_t postings = 0;
  std::size_t essential = 0;
  for (std::size_t j = 0; j < by_upper_.size(); ++j) {
    const std::size_t entries = cursors_[by_upper_[j]].documents().size();
    postings += entries;
    essential += j >= weak_ ? entries : 0;
  }
  return essential > postings / 4;
}

void CandidateScoring::pass_window(std::uint32_t end) {
  for (std::size_t term = 0; term < cursors_.size(); ++term) {
    if (marked(term)) cursors_[term].pass_documents_before(end);
    slot_of_[term] = kUnmarked;
  }
}

void CandidateScoring::raise_floor() {
  const double threshold = queue_->threshold();
  if (!std::isnan(threshold))
    entry_floor_ = std::max(bar_, std::nextafter(threshold, std::numeric_limits<double>::infinity()));
}

void CandidateScoring::revise_split() {
  while (weak_ < by_upper_.size()) {
    // The bound of a document lacking every essential term, with one more weak.
    const std::size_t term = by_upper_[weak_];
    const double absent = std::exchange(start_[term], cursors_[term].upper());
    if (!cannot_enter(sum_in_query_order(start_))) {
      start_[term] = absent;
      return;
    }
    ++weak_;
  }
}

void CandidateScoring::offer_documents_without_terms(std::uint32_t doc) {
  for (; next_unseen_ < doc; ++next_unseen_) {
    if (cannot_enter(no_term_score_)) {
      without_terms_may_enter_ = false;
      return;
    }
    queue_->offer(no_term_score_, next_unseen_);
    raise_floor();
  }
  next_unseen_ = doc + 1;
}

void CandidateScoring::visit(std::uint32_t doc, std::span<const std::uint64_t> mask) {
  pass_documents_without_terms(doc);
  double bound = 0.0;
  for (std::size_t i = 0; i < cursors_.size(); ++i) {
    contributions_[i] =
        marked(i) ? cursors_[i].contribution(doc, PresenceMasks::holds(mask, slot_of_[i])) : cursors_[i].upper_for(doc);
    bound += contributions_[i];
  }
  score(doc, bound);
}

void CandidateScoring::score(std::uint32_t doc, double bound) {
  if (cannot_enter(bound)) return;
  // Unmarked terms trade their bound for their contribution, the strongest
  // first, until the document is out or fully scored.
  double score = bound;
  for (std::size_t j = weak_; j-- > 0;) {
    const std::size_t i = by_upper_[j];
    if (marked(i)) continue;
    const double contribution = cursors_[i].contribution(doc);
    if (std::bit_cast<std::uint64_t>(contribution) == std::bit_cast<std::uint64_t>(contributions_[i])) continue;
    contributions_[i] = contribution;
    score = sum_in_query_order(contributions_);
    if (cannot_enter(score)) return;
  }
  queue_->offer(score, doc);
  const std::uint64_t threshold = std::bit_cast<std::uint64_t>(queue_->threshold());
  if (threshold == split_threshold_) return;
  split_threshold_ = threshold;
  raise_floor();
  revise_split();
}

}  // namespace vantrel
