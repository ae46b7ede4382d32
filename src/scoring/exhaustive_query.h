#pragma once
// The exhaustive algorithm: every posting of every term added term at a time,
// in query order, so every score is exactly its terms' contributions summed
// in that order. What the others must equal.

#include <cstdint>
#include <span>
#include <vector>

#include "index/corpus_index.h"
#include "scoring/query_plan.h"
#include "scoring/score_accumulator.h"
#include "scoring/top_queue.h"

namespace vantrel {

class ExhaustiveQuery {
 public:
  // The score of every document, walking every document; valid until the
  // next call.
  std::span<const double> every_score(const CorpusIndex& index, const QueryPlan& plan);
  // The same for a plan of entries only (see entries_only()), noting the
  // documents touched.
  std::span<const double> touched_scores(const CorpusIndex& index, const QueryPlan& plan);

  // Offers every document to `queue`, a window at a time while its scores
  // are in cache.
  void offer_every_document(const CorpusIndex& index, const QueryPlan& plan, TopQueue& queue);
  // For a plan of entries only: offers the documents touched and enough of
  // the others, which all score +0.0.
  void offer_touched_documents(const CorpusIndex& index, const QueryPlan& plan, std::uint32_t n, TopQueue& queue);

 private:
  ScoreAccumulator acc_;
  std::vector<double> window_scores_;
  std::vector<std::size_t> next_entry_;  // per term
};

}  // namespace vantrel
