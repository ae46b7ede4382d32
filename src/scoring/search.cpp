#include "scoring/search.h"

#include <algorithm>

#include "scoring/term_at_a_time.h"

namespace vantrel {

namespace {

// For the score of every document, which is returned whole anyway.
constexpr std::uint32_t kDocsPerEntryToScoreTouched = 4;
// For the n best, each touched document is also offered and cleared, all at
// scattered places, which miss the cache once the scores outgrow it.
// Measured on 10^5 and 10^6 generated documents against one pass over every
// document: 5 % and 18 % faster at top 100 and top 1000 from 1/32 on, flat
// to 1/256; no change on real text.
constexpr std::uint32_t kDocsPerEntryToSelectTouched = 64;

// Measured on both real tasks (6 * 10^4 short and 10^4 long documents) and
// on 10^5 generated ones, against offering every document a window at a
// time: from top 50 on, 14 to 45 % faster on real text (the long documents'
// top 100 and top 1000 1.43 and 1.45 times), 8 % at top 1000 of 10^5, where
// the scores fit in the second-level cache; at top 20 as fast, below it
// slower, as the queue then keeps the n best in order at little cost.
bool worth_a_sampled_bar(const CorpusIndex& index, std::uint32_t n) {
  constexpr std::uint32_t kFewestPlaces = 32;
  constexpr std::uint32_t kDocsPerPlace = 8;
  constexpr std::uint32_t kMostDocuments = 1u << 17;  // 1 MiB of scores
  return n >= kFewestPlaces && n <= index.doc_n / kDocsPerPlace && index.doc_n <= kMostDocuments;
}

enum class Pruning { no, yes, if_selective };

// Measured with queries of 8 to 512 distinct terms, 10^5 generated
// documents at top 20 and 10^6 at top 10 and 1000, against one pass:
// pruning is 2 to 5 times faster with 8 and 16 terms (as fast at top 1000
// of 10^6 with 16), 2 to 7 times slower with 32 to 64, 14 to 60 times from
// 128 on.
constexpr std::size_t kMostPrunedTerms = 24;

// Measured on real and generated text: pruning wins on large corpora with a
// small n (up to about 100 of 10^5 documents, 1000 of 10^6); on mid-sized
// corpora, and for larger n, one pass over the postings is cheaper than the
// candidates' bookkeeping, unless n is small (up to 10 of 6 * 10^4
// documents) and the query's strong terms are rare enough to leave most
// postings aside. A term whose absent documents weigh something makes that
// pass walk every document, which moves the break-even up (100 of 6 * 10^4
// documents prune, 1000 of 10^5 do not). Tiny corpora cost nothing either way.
//
// Each candidate is bounded over every term of the query, so the pruned
// search costs the query's terms times its candidates: quadratic in a long
// query's terms, whose postings are most of the candidates. One pass costs
// the terms plus the postings: past kMostPrunedTerms, there is no pruning.
Pruning worth_pruning(const CorpusIndex& index, const QueryPlan& plan, std::uint32_t n) {
  if (plan.size() > kMostPrunedTerms) return Pruning::no;
  constexpr std::uint32_t kTiny = 1024;
  constexpr std::uint32_t kLarge = 100'000;
  constexpr std::uint32_t kDocsPerSlot = 1'000;
  constexpr std::uint32_t kDocsPerSlotIfSelective = 6'000;
  constexpr std::uint32_t kDocsPerSlotWalkingEveryDocument = 500;
  if (index.doc_n < kTiny) return Pruning::yes;
  const bool walks_every_document = std::any_of(plan.begin(), plan.end(), [](const PlannedTerm& term) {
    const auto* rule_column = std::get_if<RuleColumn>(term.column);
    return rule_column && !rule_column->rule->absent_is_zero(rule_column->term_param);
  });
  if (walks_every_document) return n <= index.doc_n / kDocsPerSlotWalkingEveryDocument ? Pruning::yes : Pruning::no;
  if (index.doc_n >= kLarge && n <= index.doc_n / kDocsPerSlot) return Pruning::yes;
  return n <= index.doc_n / kDocsPerSlotIfSelective ? Pruning::if_selective : Pruning::no;
}

// Measured against the choice below, one thread, CPU time: at top 10, 1.5
// to 2 times as fast on the Debian descriptions, the long-document task and
// 10^5 generated documents; at top 32 2.1, 1.25 and 1.4 times; at top 64
// the long documents lose (0.87 times against the n best of every score),
// where the n-th best stays low and the walk visits most postings.
constexpr std::uint32_t kMostLengthOrdered = 32;

}  // namespace

std::span<const double> all_scores(const CorpusIndex& index, const QueryPlan& plan, Workspace& ws) {
  if (touches_few(index, plan, kDocsPerEntryToScoreTouched)) return ws.exhaustive.touched_scores(index, plan);
  return ws.exhaustive.every_score(index, plan);
}

// The choice of algorithm: for a small n, the search in length order where
// the plan has one; else the pruned search where it wins (worth_pruning)
// and its cursors serve the query; else one exhaustive pass, over the
// touched documents only where they are few, above a sampled bar where many
// places are wanted among few documents, else offering every document.
std::vector<Scored> top_n(const CorpusIndex& index, const QueryPlan& plan, std::uint32_t n, Workspace& ws) {
  TopQueue& queue = ws.queue;
  queue.reset(n);
  if (n == 0) return {};
  if (n <= kMostLengthOrdered && plan.size() <= kMostPrunedTerms && ws.length_order(index, plan, n, queue))
    return queue.take_sorted();
  queue.reset(n);
  const Pruning pruning = worth_pruning(index, plan, n);
  if (pruning != Pruning::no && ws.pruned(index, plan, n, pruning == Pruning::if_selective, queue))
    return queue.take_sorted();
  if (touches_few(index, plan, kDocsPerEntryToSelectTouched))
    ws.exhaustive.offer_touched_documents(index, plan, n, queue);
  else if (worth_a_sampled_bar(index, n))
    return ws.sampled_bar(index, plan, n, queue);
  else
    ws.exhaustive.offer_every_document(index, plan, queue);
  return queue.take_sorted();
}

}  // namespace vantrel
