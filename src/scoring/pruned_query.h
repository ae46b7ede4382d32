#pragma once
// Exact top n document at a time, skipping documents whose score cannot
// enter the n best. The terms whose bounds add up to less than what can
// enter are weak (non-essential): a document holding none of the others,
// the essential terms, cannot enter, so only the documents of the essential
// terms are candidates. Candidates are gathered a window of documents at a
// time, as bits set by the essential terms' entries along with a mask of the
// terms each holds; their bounds are computed a batch at a time, term by
// term (BatchCandidates), or, where every term weighs a document by one
// shared weight, looked up from the masks (TableCandidates), and those that
// may enter are visited in ascending order (CandidateScoring). The split is
// revised whenever the n-th best score rises; a term that turns weak inside
// a window still brings its candidates there, and their bounds turn them
// away. A bar sampled before the search (SampleBar) rejects candidates from
// the start, when the n best so far are few and weak.

#include <cstdint>
#include <vector>

#include "index/corpus_index.h"
#include "scoring/batch_candidates.h"
#include "scoring/candidate_scoring.h"
#include "scoring/presence_masks.h"
#include "scoring/query_plan.h"
#include "scoring/sample_bar.h"
#include "scoring/table_candidates.h"
#include "scoring/term_cursor.h"
#include "scoring/top_queue.h"

namespace vantrel {

class PrunedQuery {
 public:
  // Offers `queue`, reset to n, its n best. False, leaving the queue to be
  // reset, where some term has no cursor (TermCursor::open), or, if only
  // `if_selective`, where the split leaves most postings essential.
  bool operator()(const CorpusIndex& index, const QueryPlan& plan, std::uint32_t n, bool if_selective, TopQueue& queue);

 private:
  // One cursor per term, in query order; false where a term has none.
  bool open_cursors(const CorpusIndex& index, const QueryPlan& plan);
  // The array of present weights every term reads by document, if there is
  // one: it bounds candidates by table, and is fetched ahead as they are marked.
  const double* shared_weights() const;
  // Visits the window's candidates, then moves every cursor past it.
  void search_window(const CandidateWindow& window, std::uint32_t end, bool table_bounds);
  // Marks the documents of the window's candidates, and the essential terms
  // they hold: the essential cursors stand at their first entry in the
  // window, so marking from them gives exactly the window's candidates.
  void mark_candidates(const CandidateWindow& window, std::uint32_t end, const double* weights);

  std::vector<TermCursor> cursors_;
  CandidateScoring scoring_;
  SampleBar sample_bar_;
  std::vector<std::uint64_t> candidate_bits_;  // one window of documents
  PresenceMasks masks_;                        // one window of documents
  TableCandidates table_;
  BatchCandidates batches_;
};

}  // namespace vantrel
