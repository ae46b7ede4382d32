#pragma once
// Scores added term at a time: each term's entries, in query order, added to
// the scores of a window of documents. The exhaustive algorithms are made of
// these steps.

#include <algorithm>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "index/corpus_index.h"
#include "index/interruption.h"
#include "scoring/query_plan.h"

namespace vantrel {

// A term whose documents lacking it get an exact zero: its entries and
// their weights are all it adds.
struct EntryWeights {
  std::span<const std::uint32_t> docs;
  PresentWeights weights;
};

std::optional<EntryWeights> entries_only(const Column& column, double idf);

// Calls add(doc, weight * idf) for the entries [from, to), in order.
template <class Add>
void for_each_contribution(const EntryWeights& entries, double idf, std::size_t from, std::size_t to, Add add) {
  const std::uint32_t* docs = entries.docs.data();
  entries.weights.with_reader([&](auto weight) {
    for (std::size_t j = from; j < to; ++j) add(docs[j], weight(j, docs[j]) * idf);
  });
}

// Whether the plan has nothing but entries, at most one per `docs_per_entry`
// documents: few enough that keeping a list of the documents touched beats
// walking every document.
bool touches_few(const CorpusIndex& index, const QueryPlan& plan, std::uint32_t docs_per_entry);

// The documents [begin, begin + scores.size()) with their scores so far;
// each term walks its entries from the first one not yet added.
struct ScoreWindow {
  std::uint32_t begin;
  std::span<double> scores;

  std::uint64_t end() const { return begin + scores.size(); }
};

// Adds what the term gives each document of the window, from its entry
// `next` on, and moves `next` past the window.
void add_to_window(const Column& column, double idf, std::size_t& next, ScoreWindow window);

// Documents whose scores one pass computes together.
constexpr std::uint64_t kScanWindow = 4096;

// Scores every document, term at a time over one window of documents after
// another, so that the window's scores stay in the nearest cache while the
// terms add to them; visit(window) follows each window. Windows are slices
// of `scores` at their documents' places, or, where it holds one window
// only, all of it, reused. `next_entry` is scratch.
template <class Visit>
void score_window_by_window(const CorpusIndex& index, const QueryPlan& plan, std::span<double> scores,
                            std::vector<std::size_t>& next_entry, Visit visit) {
  const bool every_document = scores.size() >= index.doc_n;
  next_entry.assign(plan.size(), 0);
  for (std::uint64_t begin = 0; begin < index.doc_n; begin += kScanWindow) {
    const std::size_t size = std::min<std::uint64_t>(kScanWindow, index.doc_n - begin);
    const ScoreWindow window{static_cast<std::uint32_t>(begin), scores.subspan(every_document ? begin : 0, size)};
    std::fill(window.scores.begin(), window.scores.end(), 0.0);
    for (std::size_t t = 0; t < plan.size(); ++t) {
      poll_interruption();
      add_to_window(*plan[t].column, plan[t].idf, next_entry[t], window);
    }
    visit(window);
  }
}

}  // namespace vantrel
