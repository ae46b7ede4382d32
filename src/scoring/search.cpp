#include "scoring/search.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <numeric>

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

// Adds each listed entry's weight times idf to its document. A sum that
// starts at +0.0 is never -0.0, so the entries left out, exact zeros, would
// leave it unchanged.
void add_entries(std::span<const std::uint32_t> docs, const PresentWeights& weights, double idf,
                 ScoreAccumulator& acc) {
  weights.with_reader([&](auto weight) {
    if (!acc.all_touched()) {
      for (std::size_t j = 0; j < docs.size(); ++j) acc.add(docs[j], weight(j, docs[j]) * idf);
      return;
    }
    double* scores = acc.dense();
    for (std::size_t j = 0; j < docs.size(); ++j) scores[docs[j]] += weight(j, docs[j]) * idf;
  });
}

// Adds column[i] * idf to every document i < acc.size().
void add_scaled(const Column& column, double idf, ScoreAccumulator& acc) {
  // An absent entry contributes 0 * idf, an exact zero only when idf is finite.
  const bool finite_idf = std::isfinite(idf);
  if (const auto* given = std::get_if<GivenColumn>(&column)) {
    if (!finite_idf) return add_given_to_every_document(*given, idf, acc);
    return add_entries(docs_below(given->index, acc.size()), {.by_entry = given->value.data()}, idf, acc);
  }
  const auto& rule_column = std::get<RuleColumn>(column);
  const WeightRule& rule = *rule_column.rule;
  if (!finite_idf || !rule.absent_is_zero(rule_column.term_param))
    return rule.add_all(rule_column.docs, rule_column.term_param, idf, acc);
  add_entries(docs_below(rule_column.docs, acc.size()), rule.present_weights(rule_column.term_param), idf, acc);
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

// Exact top n document at a time, skipping documents whose score cannot
// beat the n-th best so far (MaxScore). Terms split into essential ones,
// whose entries are the candidates, and non-essential ones, so weak together
// that a document holding none of the essential terms cannot enter. A
// candidate's bound puts each non-essential term's bound for that document
// in place of its contribution and adds in query order like the score
// itself; rounding is monotone, so the bound is at least the rounded score.
// Returns false, having done nothing, when some term has no usable bound.
bool pruned_top_n(const CorpusIndex& index, const QueryPlan& plan, Workspace& ws) {
  auto& cursors = ws.cursors;
  cursors.clear();
  for (const PlannedTerm& term : plan) {
    auto cursor = TermCursor::open(*term.column, term.idf, index.doc_n);
    if (!cursor) return false;
    cursors.push_back(*cursor);
  }
  const std::size_t terms = cursors.size();
  auto& by_upper = ws.by_upper;
  by_upper.resize(terms);
  std::iota(by_upper.begin(), by_upper.end(), std::size_t{0});
  std::stable_sort(by_upper.begin(), by_upper.end(),
                   [&](std::size_t a, std::size_t b) { return cursors[a].upper() < cursors[b].upper(); });
  std::size_t weak = 0;  // non-essential terms: by_upper[0, weak)
  auto& essential = ws.essential;
  essential.assign(terms, 1);
  // Per term in query order: its upper bound while non-essential, else its
  // absent contribution; their sum bounds a document holding no essential term.
  auto& start = ws.start;
  start.resize(terms);
  for (std::size_t i = 0; i < terms; ++i) start[i] = cursors[i].absent_contribution();
  auto& contributions = ws.contributions;
  contributions.resize(terms);
  auto in_query_order = [&](auto&& term_value) {
    double sum = 0.0;
    for (std::size_t i = 0; i < terms; ++i) sum += term_value(i);
    return sum;
  };
  // Every document holding none of the query's terms scores this.
  const double no_term_score = in_query_order([&](std::size_t i) { return start[i]; });
  auto bound_with_one_more_weak = [&] {
    return in_query_order([&](std::size_t i) { return i == by_upper[weak] ? cursors[i].upper() : start[i]; });
  };

  TopQueue& queue = ws.queue;
  std::uint32_t next_unseen = 0;
  while (true) {
    std::uint32_t doc = index.doc_n;
    for (std::size_t j = weak; j < terms; ++j) {
      const TermCursor& cursor = cursors[by_upper[j]];
      if (!cursor.done()) doc = std::min(doc, cursor.doc());
    }
    // Documents before `doc` hold no essential term; while every term is
    // essential they hold none at all and share one score.
    for (; next_unseen < doc && !queue.rejects_later(no_term_score); ++next_unseen)
      queue.offer(no_term_score, next_unseen);
    if (doc == index.doc_n) break;
    next_unseen = doc + 1;

    // Essential terms give their contribution, the others their bound.
    for (std::size_t i = 0; i < terms; ++i) {
      TermCursor& cursor = cursors[i];
      if (!essential[i]) {
        contributions[i] = cursor.upper_for(doc);
      } else if (cursor.done() || cursor.doc() != doc) {
        contributions[i] = cursor.absent_contribution();
      } else {
        contributions[i] = cursor.present_contribution();
        cursor.next();
      }
    }
    const double bound = in_query_order([&](std::size_t i) { return contributions[i]; });
    if (queue.rejects_later(bound)) continue;
    // Non-essential terms trade their bound for their contribution.
    const double score = weak == 0 ? bound : in_query_order([&](std::size_t i) {
      return essential[i] ? contributions[i] : cursors[i].contribution(doc);
    });
    queue.offer(score, doc);
    while (weak < terms && queue.rejects_later(bound_with_one_more_weak())) {
      start[by_upper[weak]] = cursors[by_upper[weak]].upper();
      essential[by_upper[weak]] = 0;
      ++weak;
    }
  }
  return true;
}

// Measured on real and generated text: pruning wins where the exhaustive pass
// would walk every document (a term whose absent documents weigh something),
// and on large corpora with a small n; on mid-sized corpora with documents of
// very different lengths the term bounds are too loose to beat one pass.
// Tiny corpora cost nothing either way.
bool worth_pruning(const CorpusIndex& index, const QueryPlan& plan, std::uint32_t n) {
  constexpr std::uint32_t kTiny = 1024;
  constexpr std::uint32_t kLarge = 100'000;
  constexpr std::uint32_t kDocsPerSlot = 1'000;
  if (index.doc_n < kTiny) return true;
  if (index.doc_n >= kLarge && n <= index.doc_n / kDocsPerSlot) return true;
  return std::any_of(plan.begin(), plan.end(), [](const PlannedTerm& term) {
    const auto* rule_column = std::get_if<RuleColumn>(term.column);
    return rule_column && !rule_column->rule->absent_is_zero(rule_column->term_param);
  });
}

}  // namespace

std::span<const double> all_scores(const CorpusIndex& index, const QueryPlan& plan, Workspace& ws) {
  accumulate(index, plan, ws.acc);
  return ws.acc.scores();
}

std::vector<Scored> top_n(const CorpusIndex& index, const QueryPlan& plan, std::uint32_t n, Workspace& ws) {
  TopQueue& queue = ws.queue;
  queue.reset(n);
  if (n == 0) return {};
  if (worth_pruning(index, plan, n) && pruned_top_n(index, plan, ws)) return queue.take_sorted();
  accumulate(index, plan, ws.acc);
  const std::span<const double> scores = ws.acc.scores();
  if (ws.acc.all_touched()) {
    queue.offer_in_order(scores);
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
