#pragma once
// Exhaustive scoring for many places among documents whose scores all fit in
// a near cache: every score first, then the n best picked from them at once
// (BestOfScores), where a queue offered documents in order would keep
// several times n as the n best so far rise.

#include <cstdint>
#include <vector>

#include "index/corpus_index.h"
#include "scoring/best_of_scores.h"
#include "scoring/query_plan.h"
#include "scoring/top_queue.h"

namespace vantrel {

class SampledBarQuery {
 public:
  // The n best documents (0 < n <= index.doc_n), best first; `queue` is
  // scratch for the scores where a sampled bar would leave too few.
  std::vector<Scored> operator()(const CorpusIndex& index, const QueryPlan& plan, std::uint32_t n, TopQueue& queue);

 private:
  std::vector<double> scores_;           // per document
  std::vector<std::size_t> next_entry_;  // per term
  BestOfScores best_;
};

}  // namespace vantrel
