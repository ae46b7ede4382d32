/*
 * Scores every document into one array, then picks the n best from it; an empty pick falls back to
 * offering the same scores to the queue, without scoring again.
 */
#include "scoring/sampled_bar_query.h"

#include "scoring/term_at_a_time.h"

namespace vantrel {

std::vector<Scored> SampledBarQuery::operator()(const CorpusIndex& index, const QueryPlan& plan, std::uint32_t n,
                                                TopQueue& queue) {
  scores_.resize(index.doc_n);
  score_window_by_window(index, plan, scores_, next_entry_, [](const ScoreWindow&) {});
  std::vector<Scored> ranked = best_(scores_, n);
  if (!ranked.empty()) return ranked;
  queue.reset(n);
  queue.offer_in_order(scores_, 0);
  return queue.take_sorted();
}

}  // namespace vantrel
