/*
 * Adds each term's contributions in plan order, either into one accumulator for the whole index or
 * into a small buffer window by window, and offers the sums to a queue. Both score functions reset
 * and share acc_, so a call to either ends the span the other returned. The touched path reads the
 * scores and the list of touched documents from the same pass.
 */
#include "scoring/exhaustive_query.h"

#include <bit>

#include "index/interruption.h"
#include "scoring/term_at_a_time.h"

namespace vantrel {

namespace {

// Compares bits because == would also accept -0.0: a touched document ending at -0.0 is offered
// with the non-zero ones and skipped among the zeros, so none is offered twice.
bool is_positive_zero(double score) { return std::bit_cast<std::uint64_t>(score) == 0; }

}  // namespace

std::span<const double> ExhaustiveQuery::every_score(const CorpusIndex& index, const QueryPlan& plan) {
  acc_.reset(index.doc_n);
  const ScoreWindow all{0, {acc_.dense(), index.doc_n}};
  for (const PlannedTerm& term : plan) {
    check_interruption();  // a term may hold most documents
    std::size_t next = 0;
    add_to_window(*term.column, term.idf, next, all);
  }
  return acc_.scores();
}

std::span<const double> ExhaustiveQuery::touched_scores(const CorpusIndex& index, const QueryPlan& plan) {
  acc_.reset(index.doc_n);
  for (const PlannedTerm& term : plan) {
    poll_interruption();
    const EntryWeights entries = *entries_only(*term.column, term.idf);
    // Cuts the entries off at doc_n, the size acc_ was reset to.
    const std::size_t below = docs_below(entries.docs, index.doc_n).size();
    for_each_contribution(entries, term.idf, 0, below, [this](std::uint32_t doc, double c) { acc_.add(doc, c); });
  }
  return acc_.scores();
}

void ExhaustiveQuery::offer_every_document(const CorpusIndex& index, const QueryPlan& plan, TopQueue& queue) {
  window_scores_.resize(kScanWindow);
  score_window_by_window(index, plan, window_scores_, next_entry_,
                         [&](const ScoreWindow& window) { queue.offer_in_order(window.scores, window.begin); });
}

void ExhaustiveQuery::offer_touched_documents(const CorpusIndex& index, const QueryPlan& plan, std::uint32_t n,
                                              TopQueue& queue) {
  const std::span<const double> scores = touched_scores(index, plan);
  // Touched documents that did not end at +0.0, then the first n documents
  // at +0.0 (touched or not): no other one can rank among the n best.
  for (std::uint32_t doc : acc_.touched())
    if (!is_positive_zero(scores[doc])) queue.offer(scores[doc], doc);
  std::uint32_t zeros = 0;
  // With n = 2 and scores 0, 1.5, 0, 0, document 1 is already offered; this adds 0 and 2, then
  // stops before 3, which loses the tie to both.
  for (std::uint32_t doc = 0; doc < scores.size() && zeros < n; ++doc) {
    if (!is_positive_zero(scores[doc])) continue;
    queue.offer(0.0, doc);
    ++zeros;
  }
}

}  // namespace vantrel
