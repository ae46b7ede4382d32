#include "scoring/search.h"

#include <bit>
#include <cmath>

namespace vantrel {

namespace {

bool is_positive_zero(double score) { return std::bit_cast<std::uint64_t>(score) == 0; }

// Every document gets its term: needed when absent entries do not vanish.
void add_given_to_every_document(const GivenColumn& column, double idf, ScoreAccumulator& acc) {
  double* scores = acc.dense();
  std::size_t next = 0;
  for (std::uint32_t i = 0; i < acc.size(); ++i) {
    double v = 0.0;
    if (next < column.index.size() && column.index[next] == i) v = column.value[next++];
    scores[i] += v * idf;
  }
}

// Adds column[i] * idf to every document i < acc.size(). Contributions that
// are exact zeros are skipped: a sum that starts at +0.0 is never -0.0, so
// adding a zero leaves it unchanged.
void add_scaled(const Column& column, double idf, ScoreAccumulator& acc) {
  // An absent entry contributes 0 * idf, an exact zero only when idf is finite.
  const bool finite_idf = std::isfinite(idf);
  if (const auto* given = std::get_if<GivenColumn>(&column)) {
    if (!finite_idf) return add_given_to_every_document(*given, idf, acc);
    for (std::size_t j = 0; j < given->index.size(); ++j) {
      if (given->index[j] >= acc.size()) break;
      acc.add(given->index[j], given->value[j] * idf);
    }
    return;
  }
  const auto& rule_column = std::get<RuleColumn>(column);
  if (!finite_idf || !rule_column.rule->absent_is_zero(rule_column.term_param))
    return rule_column.rule->add_all(rule_column.docs, rule_column.term_param, idf, acc);
  rule_column.rule->add_present(rule_column.docs, acc.size(), rule_column.term_param, idf, acc);
}

// Term at a time: every posting of every term, in query order.
void accumulate(const CorpusIndex& index, const QueryPlan& plan, ScoreAccumulator& acc) {
  acc.reset(index.doc_n);
  std::size_t postings = 0;
  for (const PlannedTerm& term : plan) postings += stored_entries(*term.column);
  // Touching a large share of the documents anyway: keep no list of them.
  if (postings > index.doc_n / 4) acc.dense();
  for (const PlannedTerm& term : plan) add_scaled(*term.column, term.idf, acc);
}

}  // namespace

std::span<const double> all_scores(const CorpusIndex& index, const QueryPlan& plan, Workspace& ws) {
  accumulate(index, plan, ws.acc);
  return ws.acc.scores();
}

std::vector<Scored> top_n(const CorpusIndex& index, const QueryPlan& plan, std::uint32_t n, Workspace& ws) {
  accumulate(index, plan, ws.acc);
  const std::span<const double> scores = ws.acc.scores();
  TopQueue& queue = ws.queue;
  queue.reset(n);
  if (ws.acc.all_touched()) {
    for (std::uint32_t doc = 0; doc < scores.size(); ++doc) queue.offer(scores[doc], doc);
    return queue.take_sorted();
  }
  // Touched documents that did not end at +0.0, then the first n documents
  // at +0.0 (touched or not): no other one can rank among the n best.
  for (std::uint32_t doc : ws.acc.touched())
    if (!is_positive_zero(scores[doc])) queue.offer(scores[doc], doc);
  std::uint32_t zeros = 0;
  for (std::uint32_t doc = 0; doc < scores.size() && zeros < n; ++doc) {
    if (!is_positive_zero(scores[doc])) continue;
    queue.offer(0.0, doc);
    ++zeros;
  }
  return queue.take_sorted();
}

}  // namespace vantrel
