#pragma once
// Exact top n in order of falling present weight (LengthOrder), where every
// term weighs a present document by one shared weight w and an absent one by
// zero, and no idf is negative: a document at rank r or later holding the
// terms T scores at most w[r] times the sum of T's idf. The weakest terms
// whose idf add up to too little for that to enter the n best are weak
// (non-essential). A window of ranks at a time, the other terms mark their
// documents there, the candidates, with a mask of the terms each holds; a
// candidate's bound, from those terms and the weak ones it may hold, turns
// most of them away before a weak term is looked up. As the rank grows and
// the n-th best rises, terms turn weak, until all of them are and no later
// document can enter.

#include <cstdint>
#include <span>
#include <vector>

#include "index/corpus_index.h"
#include "index/length_order.h"
#include "scoring/nth_highest.h"
#include "scoring/query_plan.h"
#include "scoring/top_queue.h"

namespace vantrel {

class LengthOrderQuery {
 public:
  // Offers `queue`, reset to n > 0, its n best. False, leaving the queue to
  // be reset, where the plan has no shared length order (see above), or
  // where fewer than n documents score above zero: the documents lacking
  // every term then enter, by index, and the length order knows nothing of them.
  bool operator()(const CorpusIndex& index, const QueryPlan& plan, std::uint32_t n, TopQueue& queue);

 private:
  struct Term {
    std::span<const std::uint32_t> ranks;  // ascending
    std::size_t pos;                       // the first rank not passed
    double idf;
    const std::uint64_t* rank_bits;  // where the list has a bitmap by rank

    // Whether the document at `rank` holds the term; ranks asked ascend,
    // and the rank list moves up to the one asked.
    bool holds(std::uint32_t rank);
  };

  // The terms in query order; false where the plan has no shared length order.
  bool open_terms(const CorpusIndex& index, const QueryPlan& plan);
  // Orders the terms by idf, every one essential.
  void start(TopQueue& queue);
  // A score that at least n documents reach, from the heaviest documents of
  // the strongest terms, scored exactly; -inf where they are fewer than n.
  double sample_bar(std::uint32_t n);
  // Makes weak the strongest terms that a document from `rank` on, holding
  // only them and weaker ones, could not enter with; and the table of what
  // each mask of the essential ones holds, once they are few enough.
  void revise_split(std::uint32_t rank);
  // The first rank past `begin`, at a block's start, where the weakest
  // essential term turns weak under the current bar; or the last.
  std::uint32_t next_split(std::uint32_t begin) const;
  // Marks the essential terms' documents of the ranks [begin, end) and
  // moves their lists past them.
  void mark_window(std::uint32_t begin, std::uint32_t end);
  // Scores the window's candidates that may enter, and clears the window.
  void visit_window(std::uint32_t begin, std::uint32_t end);
  // Essential terms a candidate holds: their idf added up, and the terms as
  // bits in query order.
  struct Held {
    double idf;
    std::uint32_t terms;
  };
  // Scores the candidate at `rank`, of weight at most w, holding the
  // essential terms `held`, unless a weak term it lacks turns it away.
  void visit(std::uint32_t rank, double w, Held held);
  // The essential terms of `mask`, a bit per essential term by idf.
  Held held_of(std::uint32_t mask) const;
  // At least the score of a document of weight w holding terms whose idf add up to `idf`.
  double bound(double w, double idf) const { return w * idf * margin_; }

  const LengthOrder* order_ = nullptr;
  TopQueue* queue_ = nullptr;
  std::vector<Term> terms_;
  std::vector<std::size_t> by_idf_;  // ascending idf
  // weak_idf_[j]: the idf of the j weakest terms added up.
  std::vector<double> weak_idf_;
  std::size_t weak_ = 0;
  // The n-th best score so far, or a score that n documents reach, if higher.
  double bar_ = 0.0;
  double margin_ = 1.0;
  // What each mask of the essential terms holds, made when masked_from_
  // terms were weak; empty where the essential terms were many.
  std::vector<Held> held_by_mask_;
  std::size_t masked_from_ = 0;
  // One window of ranks: the essential terms each candidate holds but the
  // weakest, and the candidates, 64 ranks a word, of the weakest and of the others.
  std::vector<std::uint32_t> masks_;
  std::vector<std::uint64_t> weakest_bits_;
  std::vector<std::uint64_t> other_bits_;
  bool window_clear_ = true;           // all three all zero
  std::vector<std::uint32_t> sample_;  // ranks
  std::vector<std::uint32_t> merged_;
  std::vector<double> sample_weights_;
  std::vector<double> sample_scores_;
  NthHighest nth_highest_;
};

}  // namespace vantrel
