#pragma once
// Exhaustive scoring for many places among documents whose scores all fit in
// a near cache: every score first, then only the documents reaching a bar
// sampled from them are offered, so that the selection keeps few more than n
// instead of several times n as the n best so far rise.

#include <cstdint>
#include <vector>

#include "index/corpus_index.h"
#include "scoring/query_plan.h"
#include "scoring/top_queue.h"

namespace vantrel {

class SampledBarQuery {
 public:
  // Offers `queue`, reset to n, enough documents for its n best.
  void operator()(const CorpusIndex& index, const QueryPlan& plan, std::uint32_t n, TopQueue& queue);

 private:
  // A score that probably about 1.5 n documents reach; -inf where the
  // sample holds too few numbers.
  double sampled_score(std::uint32_t n);

  std::vector<double> scores_;  // per document
  std::vector<double> sample_;
  std::vector<std::size_t> next_entry_;  // per term
};

}  // namespace vantrel
