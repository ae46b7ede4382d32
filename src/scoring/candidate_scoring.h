#pragma once
// What the pruned search knows of a query's terms while it runs: their order
// by upper bound, which of them are essential (a document holding none of
// them cannot enter the n best), the least score that can still enter, and
// the scoring of a candidate from its bound down to its exact score.
//
// Terms are numbered in query order. by_upper()[0, weak()) are the weak
// (non-essential) terms; the others are essential. A window's candidates
// are the documents holding an essential term; the terms marked in the
// window (at least the essential ones) each have a slot, and a candidate's
// presence mask tells which marked terms it holds. A candidate's bound puts
// each unmarked term's bound for that document in place of its contribution
// and adds in query order like the score itself; rounding is monotone, so
// the bound is at least the rounded score.

#include <cstdint>
#include <limits>
#include <span>
#include <vector>

#include "scoring/presence_bound_table.h"
#include "scoring/term_cursor.h"
#include "scoring/top_queue.h"

namespace vantrel {

class CandidateScoring {
 public:
  static constexpr std::uint32_t kUnmarked = PresenceBoundTable::kUnmarked;

  // Readies the search of `cursors`, one per query term, in query order:
  // orders them by upper bound, every term essential and none marked.
  void order_terms(std::span<TermCursor> cursors);
  std::span<const std::size_t> by_upper() const { return by_upper_; }

  // Starts with a score that at least n documents reach, `bar`, and the
  // empty `queue`, and makes weak the terms it allows.
  void start(double bar, TopQueue& queue);
  std::size_t weak() const { return weak_; }
  // Whether more than a quarter of the postings are essential: pruning
  // would then visit about as much as one pass.
  bool mostly_essential() const;

  bool marked(std::size_t term) const { return slot_of_[term] != kUnmarked; }
  std::span<const std::uint32_t> slot_of() const { return slot_of_; }
  void mark(std::size_t term, std::uint32_t slot) { slot_of_[term] = slot; }
  // Every term unmarked, the marked ones' cursors moved to `end`.
  void pass_window(std::uint32_t end);

  // A bound below the floor is below the bar or at most the threshold (the
  // floor being the least double above it): one comparison tests both.
  bool cannot_enter(double bound) const { return bound < entry_floor_; }
  // Whether a candidate may be sifted out: once no document without terms
  // can enter, none needs moving on.
  bool may_sift() const { return !without_terms_may_enter_; }
  // Documents before `doc` that are no candidates hold no essential term;
  // while every term is essential they hold none at all and share one score.
  // The candidate `doc` moves them on, whether it enters or not.
  void pass_documents_without_terms(std::uint32_t doc) {
    if (without_terms_may_enter_) offer_documents_without_terms(doc);
  }

  // Moves on the documents without terms, then scores `doc`: marked terms
  // give their contribution, known from its presence mask, the others their bound.
  void visit(std::uint32_t doc, std::span<const std::uint64_t> mask);
  // Per term, in query order: what score() starts from.
  std::span<double> contributions() { return contributions_; }
  // Scores a candidate whose contributions() hold each marked term's
  // contribution and each other term's bound, `bound` being their sum, and
  // offers it where it may enter.
  void score(std::uint32_t doc, double bound);

 private:
  void offer_documents_without_terms(std::uint32_t doc);
  // Raises the floor to the threshold, once the queue has one.
  void raise_floor();
  // Makes weak the strongest terms so weak that a document lacking every
  // essential term cannot enter.
  void revise_split();

  std::span<TermCursor> cursors_;
  std::vector<std::size_t> by_upper_;
  std::size_t weak_ = 0;
  std::vector<std::uint32_t> slot_of_;  // per term: its bit in the masks
  // Per term in query order: its upper bound while weak, else its absent
  // contribution; their sum bounds a document holding no essential term.
  std::vector<double> start_;
  std::vector<double> contributions_;
  // Every document holding none of the query's terms scores this.
  double no_term_score_ = 0.0;
  TopQueue* queue_ = nullptr;
  double bar_ = -std::numeric_limits<double>::infinity();
  double entry_floor_ = -std::numeric_limits<double>::infinity();
  std::uint64_t split_threshold_ = 0;  // the threshold's bits when the split was revised
  std::uint32_t next_unseen_ = 0;
  // Once a document without terms cannot enter, no later one can: the bar
  // stays and the threshold only rises.
  bool without_terms_may_enter_ = true;
};

}  // namespace vantrel
