#include "scoring/term_at_a_time.h"

#include <cmath>

namespace vantrel {

namespace {

// Adds each entry's weight times idf to its document, for the entries from
// `next` on whose documents are in the window. A sum that starts at +0.0 is
// never -0.0, so the entries left out, exact zeros, would leave it unchanged.
void add_entries(const EntryWeights& entries, std::size_t& next, double idf, ScoreWindow window) {
  // Entries ascend: the window's are the next ones, found by walking them
  // eight at a time, as the probes of a search in a long list miss the cache.
  const std::uint32_t* docs = entries.docs.data();
  const std::size_t size = entries.docs.size();
  const std::uint64_t end = window.end();
  std::size_t stop = next;
  while (stop + 8 <= size && docs[stop + 7] < end) stop += 8;
  while (stop < size && docs[stop] < end) ++stop;
  for_each_contribution(
      entries, idf, next, stop,
      [scores = window.scores.data(), begin = window.begin](std::uint32_t doc, double c) { scores[doc - begin] += c; });
  next = stop;
}

// Every document of the window gets the term: its absent entries do not vanish.
void add_given_to_every_document(const GivenColumn& column, std::size_t& next, double idf, ScoreWindow window) {
  for (std::size_t offset = 0; offset < window.scores.size(); ++offset) {
    double v = 0.0;
    if (next < column.index.size() && column.index[next] == window.begin + offset) v = column.value[next++];
    window.scores[offset] += v * idf;
  }
}

}  // namespace

std::optional<EntryWeights> entries_only(const Column& column, double idf) {
  // An absent entry contributes 0 * idf, an exact zero only when idf is finite.
  if (!std::isfinite(idf)) return std::nullopt;
  if (const auto* given = std::get_if<GivenColumn>(&column))
    return EntryWeights{given->index, PresentWeights::by_entry(given->value.data())};
  const auto& rule_column = std::get<RuleColumn>(column);
  if (!rule_column.rule->absent_is_zero(rule_column.term_param)) return std::nullopt;
  return EntryWeights{rule_column.docs, rule_column.rule->present_weights(rule_column.term_param)};
}

bool touches_few(const CorpusIndex& index, const QueryPlan& plan, std::uint32_t docs_per_entry) {
  std::size_t postings = 0;
  for (const PlannedTerm& term : plan) {
    if (!entries_only(*term.column, term.idf)) return false;
    postings += stored_entries(*term.column);
  }
  return postings <= index.doc_n / docs_per_entry;
}

void add_to_window(const Column& column, double idf, std::size_t& next, ScoreWindow window) {
  if (const auto entries = entries_only(column, idf)) return add_entries(*entries, next, idf, window);
  if (const auto* given = std::get_if<GivenColumn>(&column))
    return add_given_to_every_document(*given, next, idf, window);
  const auto& rule_column = std::get<RuleColumn>(column);
  rule_column.rule->add_all(rule_column.docs, next, rule_column.term_param, idf, window.begin, window.scores);
}

}  // namespace vantrel
