#pragma once
// The query algorithms, and the choice among them. They read an index and a
// plan and change neither, so several threads may search one index at once,
// each with its own Workspace.

#include <cstdint>
#include <span>
#include <vector>

#include "index/corpus_index.h"
#include "scoring/exhaustive_query.h"
#include "scoring/length_order_query.h"
#include "scoring/pruned_query.h"
#include "scoring/query_plan.h"
#include "scoring/sampled_bar_query.h"
#include "scoring/top_queue.h"

namespace vantrel {

// One thread's algorithms with their scratch memory, reused from query to query.
struct Workspace {
  TopQueue queue;
  ExhaustiveQuery exhaustive;
  SampledBarQuery sampled_bar;
  PrunedQuery pruned;
  LengthOrderQuery length_order;
};

// The score of every document, valid until `ws` is used again.
std::span<const double> all_scores(const CorpusIndex& index, const QueryPlan& plan, Workspace& ws);

// The n best documents (n <= index.doc_n), best first: descending score,
// equal scores by ascending document, NaN after every number.
std::vector<Scored> top_n(const CorpusIndex& index, const QueryPlan& plan, std::uint32_t n, Workspace& ws);

}  // namespace vantrel
