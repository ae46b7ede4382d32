#pragma once
// The query algorithms. They read an index and a plan and change neither, so
// several threads may search one index at once, each with its own Workspace.

#include <cstdint>
#include <span>
#include <vector>

#include "index/corpus_index.h"
#include "scoring/presence_bound_table.h"
#include "scoring/presence_masks.h"
#include "scoring/query_plan.h"
#include "scoring/score_accumulator.h"
#include "scoring/term_cursor.h"
#include "scoring/top_queue.h"

namespace vantrel {

// A candidate of the pruned search with the marked terms it holds.
struct CandidateMask {
  std::uint32_t doc;
  std::uint64_t mask;
};

// Scratch memory of one thread's searches, reused from query to query.
struct Workspace {
  ScoreAccumulator acc;
  TopQueue queue;
  std::vector<TermCursor> cursors;
  std::vector<std::size_t> by_upper;
  std::vector<std::uint32_t> slot_of;  // per term: its bit in the masks
  std::vector<double> start;
  std::vector<double> contributions;
  std::vector<std::uint64_t> candidate_bits;  // one window of documents
  PresenceMasks masks;                        // one window of documents
  PresenceBoundTable bound_table;
  std::vector<std::uint32_t> batch_docs;
  std::vector<CandidateMask> sifted;
  std::vector<std::uint64_t> batch_masks;
  std::vector<double> batch_bounds;
  std::vector<std::size_t> sifted_candidates;  // positions in the batch
  std::vector<double> term_parts;              // per term, per candidate of the batch
  std::vector<std::uint32_t> sample_docs;
  std::vector<std::uint32_t> merged_docs;
  std::vector<double> sample_scores;
  std::vector<double> window_scores;
  std::vector<std::size_t> next_entry;  // per term
};

// The score of every document, valid until `ws` is used again.
std::span<const double> all_scores(const CorpusIndex& index, const QueryPlan& plan, Workspace& ws);

// The n best documents (n <= index.doc_n), best first: descending score,
// equal scores by ascending document, NaN after every number.
std::vector<Scored> top_n(const CorpusIndex& index, const QueryPlan& plan, std::uint32_t n, Workspace& ws);

}  // namespace vantrel
