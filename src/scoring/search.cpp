#include "scoring/search.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <numeric>
#include <optional>
#include <utility>

namespace vantrel {

namespace {

bool is_positive_zero(double score) { return std::bit_cast<std::uint64_t>(score) == 0; }

// A term whose documents lacking it get an exact zero: its entries and
// their weights are all it adds.
struct EntryWeights {
  std::span<const std::uint32_t> docs;
  PresentWeights weights;
};

std::optional<EntryWeights> entries_only(const Column& column, double idf) {
  // An absent entry contributes 0 * idf, an exact zero only when idf is finite.
  if (!std::isfinite(idf)) return std::nullopt;
  if (const auto* given = std::get_if<GivenColumn>(&column))
    return EntryWeights{given->index, PresentWeights::by_entry(given->value.data())};
  const auto& rule_column = std::get<RuleColumn>(column);
  if (!rule_column.rule->absent_is_zero(rule_column.term_param)) return std::nullopt;
  return EntryWeights{rule_column.docs, rule_column.rule->present_weights(rule_column.term_param)};
}

// Calls add(doc, weight * idf) for the entries [from, to), in order.
template <class Add>
void for_each_contribution(const EntryWeights& entries, double idf, std::size_t from, std::size_t to, Add add) {
  const std::uint32_t* docs = entries.docs.data();
  entries.weights.with_reader([&](auto weight) {
    for (std::size_t j = from; j < to; ++j) add(docs[j], weight(j, docs[j]) * idf);
  });
}

// The documents [begin, begin + scores.size()) with their scores so far;
// each term walks its entries from the first one not yet added.
struct ScoreWindow {
  std::uint32_t begin;
  std::span<double> scores;

  std::uint64_t end() const { return begin + scores.size(); }
};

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

// Adds what the term gives each document of the window.
void add_to_window(const Column& column, double idf, std::size_t& next, ScoreWindow window) {
  if (const auto entries = entries_only(column, idf)) return add_entries(*entries, next, idf, window);
  if (const auto* given = std::get_if<GivenColumn>(&column))
    return add_given_to_every_document(*given, next, idf, window);
  const auto& rule_column = std::get<RuleColumn>(column);
  rule_column.rule->add_all(rule_column.docs, next, rule_column.term_param, idf, window.begin, window.scores);
}

// Whether the plan has nothing but entries, at most one per `docs_per_entry`
// documents: few enough that keeping a list of the documents touched beats
// walking every document.
bool touches_few(const CorpusIndex& index, const QueryPlan& plan, std::uint32_t docs_per_entry) {
  std::size_t postings = 0;
  for (const PlannedTerm& term : plan) {
    if (!entries_only(*term.column, term.idf)) return false;
    postings += stored_entries(*term.column);
  }
  return postings <= index.doc_n / docs_per_entry;
}

// For the score of every document, which is returned whole anyway.
constexpr std::uint32_t kDocsPerEntryToScoreTouched = 4;
// For the n best, each touched document is also offered and cleared, all at
// scattered places, which miss the cache once the scores outgrow it.
// Measured on 10^5 and 10^6 generated documents against one pass over every
// document: 5 % and 18 % faster at top 100 and top 1000 from 1/32 on, flat
// to 1/256; no change on real text.
constexpr std::uint32_t kDocsPerEntryToSelectTouched = 64;

// Term at a time, in query order, noting the documents touched: for a plan
// of entries only.
void accumulate_touched(const CorpusIndex& index, const QueryPlan& plan, ScoreAccumulator& acc) {
  acc.reset(index.doc_n);
  for (const PlannedTerm& term : plan) {
    const EntryWeights entries = *entries_only(*term.column, term.idf);
    const std::size_t below = docs_below(entries.docs, index.doc_n).size();
    for_each_contribution(entries, term.idf, 0, below, [&acc](std::uint32_t doc, double c) { acc.add(doc, c); });
  }
}

// Term at a time: every posting of every term, in query order.
void accumulate(const CorpusIndex& index, const QueryPlan& plan, ScoreAccumulator& acc) {
  if (touches_few(index, plan, kDocsPerEntryToScoreTouched)) return accumulate_touched(index, plan, acc);
  acc.reset(index.doc_n);
  const ScoreWindow all{0, {acc.dense(), index.doc_n}};
  for (const PlannedTerm& term : plan) {
    std::size_t next = 0;
    add_to_window(*term.column, term.idf, next, all);
  }
}

// Documents whose scores one pass computes together.
constexpr std::uint64_t kScanWindow = 4096;

// Scores every document, term at a time over one window of documents after
// another, so that the window's scores stay in the nearest cache while the
// terms add to them; visit(window) follows each window. Windows are slices
// of `scores` at their documents' places, or, where it holds one window
// only, all of it, reused.
template <class Visit>
void score_window_by_window(const CorpusIndex& index, const QueryPlan& plan, std::span<double> scores, Workspace& ws,
                            Visit visit) {
  const bool every_document = scores.size() >= index.doc_n;
  ws.next_entry.assign(plan.size(), 0);
  for (std::uint64_t begin = 0; begin < index.doc_n; begin += kScanWindow) {
    const std::size_t size = std::min<std::uint64_t>(kScanWindow, index.doc_n - begin);
    const ScoreWindow window{static_cast<std::uint32_t>(begin), scores.subspan(every_document ? begin : 0, size)};
    std::fill(window.scores.begin(), window.scores.end(), 0.0);
    for (std::size_t t = 0; t < plan.size(); ++t) add_to_window(*plan[t].column, plan[t].idf, ws.next_entry[t], window);
    visit(window);
  }
}

// Every document offered, a window at a time while its scores are in cache.
void offer_window_by_window(const CorpusIndex& index, const QueryPlan& plan, Workspace& ws) {
  ws.window_scores.resize(kScanWindow);
  score_window_by_window(index, plan, ws.window_scores, ws,
                         [&](const ScoreWindow& window) { ws.queue.offer_in_order(window.scores, window.begin); });
}

// A score that probably about 1.5 n documents reach: from an evenly spaced
// sample of the scores; -inf where the sample holds too few numbers.
double sampled_score(std::span<const double> scores, std::uint32_t n, std::vector<double>& sample) {
  constexpr std::size_t kSample = 2048;
  sample.clear();
  const std::size_t stride = std::max<std::size_t>(1, scores.size() / kSample);
  for (std::size_t doc = stride / 2; doc < scores.size(); doc += stride)
    if (!std::isnan(scores[doc])) sample.push_back(scores[doc]);
  const std::size_t rank =
      (sample.size() * 3 * static_cast<std::size_t>(n) + 2 * scores.size() - 1) / (2 * scores.size());
  if (rank == 0 || rank > sample.size()) return -std::numeric_limits<double>::infinity();
  const auto at = sample.begin() + static_cast<std::ptrdiff_t>(rank - 1);
  std::nth_element(sample.begin(), at, sample.end(), std::greater<>{});
  return *at;
}

// Measured on real and generated text, against offering every document:
// from a few hundred places on, 10 to 20 % faster (top 1000 of 6 * 10^4 and
// 10^5 documents), where the places are a small share of the documents and
// every score fits in the second-level cache; below, no faster.
bool worth_a_sampled_bar(const CorpusIndex& index, std::uint32_t n) {
  constexpr std::uint32_t kFewestPlaces = 256;
  constexpr std::uint32_t kDocsPerPlace = 8;
  constexpr std::uint32_t kMostDocuments = 1u << 17;  // 1 MiB of scores
  return n >= kFewestPlaces && n <= index.doc_n / kDocsPerPlace && index.doc_n <= kMostDocuments;
}

// For many places among documents whose scores all fit in a near cache:
// every score first, then only the documents reaching a bar sampled from
// them are offered, so that the selection keeps few more than n instead of
// several times n as the n best so far rise. Where fewer than n numbers
// reach the bar, the others are offered too.
void offer_above_sampled_bar(const CorpusIndex& index, const QueryPlan& plan, std::uint32_t n, Workspace& ws) {
  ws.window_scores.resize(index.doc_n);
  const std::span<const double> scores(ws.window_scores);
  score_window_by_window(index, plan, ws.window_scores, ws, [](const ScoreWindow&) {});
  const double bar = sampled_score(scores, n, ws.sample_scores);
  ws.queue.offer_in_order_reaching(scores, 0, bar);
  if (!std::isnan(ws.queue.threshold())) return;
  ws.queue.reset(n);
  ws.queue.offer_in_order(scores, 0);
}

// Makes room for `size` elements, growing `v` only: growing it again after
// shrinking it would set every element anew, query after query.
template <class T>
void make_room(std::vector<T>& v, std::size_t size) {
  if (v.size() < size) v.resize(size);
}

// Documents whose candidates the pruned search gathers at once: the first
// windows are smaller, as every term is essential until n documents are in.
constexpr std::uint64_t kWindow = 16384;
constexpr std::uint64_t kFirstWindow = 2048;
// Candidates whose bounds are computed together, term at a time.
constexpr std::size_t kBatch = 256;

// Calls take(offset) with the offset of every set bit of `words`, counted
// from `first` for the first word's lowest bit, ascending, and clears them.
template <class Take>
void take_set_bits(std::span<std::uint64_t> words, std::uint32_t first, Take&& take) {
  for (std::size_t w = 0; w < words.size(); ++w) {
    const auto base = first + static_cast<std::uint32_t>(w * 64);
    for (std::uint64_t pending = std::exchange(words[w], 0); pending != 0; pending &= pending - 1)
      take(base + static_cast<std::uint32_t>(std::countr_zero(pending)));
  }
}

// A score that at least n documents reach, from a sample of 4n documents
// holding the query's strongest terms, scored exactly before the search:
// a candidate bounded below it cannot enter, whichever document comes
// first. -inf where fewer than n of them score a number.
double sampled_bar(const std::vector<TermCursor>& cursors, std::span<const std::size_t> by_upper, std::uint32_t n,
                   Workspace& ws) {
  const std::size_t wanted = 4 * static_cast<std::size_t>(n);
  auto& sample = ws.sample_docs;
  auto& merged = ws.merged_docs;
  sample.clear();
  for (std::size_t j = by_upper.size(); j-- > 0 && sample.size() < wanted;) {
    const std::span<const std::uint32_t> docs = cursors[by_upper[j]].documents();
    const auto taken = static_cast<std::ptrdiff_t>(std::min(docs.size(), wanted - sample.size()));
    // Each term's documents ascend: merging them in beats sorting them all,
    // and merging into a buffer kept from query to query allocates nothing.
    merged.resize(sample.size() + static_cast<std::size_t>(taken));
    std::merge(sample.begin(), sample.end(), docs.begin(), docs.begin() + taken, merged.begin());
    sample.swap(merged);
  }
  sample.erase(std::unique(sample.begin(), sample.end()), sample.end());
  if (sample.size() < n) return -std::numeric_limits<double>::infinity();
  // Term at a time, in query order, as a score adds: each term's walk over
  // the sample stays in one kind of cursor and one stretch of memory.
  auto& scores = ws.sample_scores;
  scores.assign(sample.size(), 0.0);
  for (TermCursor cursor : cursors)
    for (std::size_t i = 0; i < sample.size(); ++i) scores[i] += cursor.contribution(sample[i]);
  std::erase_if(scores, [](double score) { return std::isnan(score); });
  if (scores.size() < n) return -std::numeric_limits<double>::infinity();
  const auto nth = scores.begin() + static_cast<std::ptrdiff_t>(n - 1);
  std::nth_element(scores.begin(), nth, scores.end(), std::greater<>{});
  return *nth;
}

// Exact top n document at a time, skipping documents whose score cannot
// beat the n-th best so far (MaxScore). Terms split into essential ones,
// whose entries are the candidates, and non-essential ones, so weak together
// that a document holding none of the essential terms cannot enter. A
// candidate's bound puts each non-essential term's bound for that document
// in place of its contribution and adds in query order like the score
// itself; rounding is monotone, so the bound is at least the rounded score.
// Candidates are gathered a window of documents at a time, as bits set by
// the essential terms' entries along with a mask of the terms each holds;
// their bounds are computed a batch at a time, term by term (or, where every
// term weighs a document by one shared weight, looked up from the masks),
// and those that may enter are visited in ascending order. The split is
// revised whenever the n-th best score rises; a term that turns non-essential
// inside a window still brings its candidates there, and their bounds turn
// them away. A bar sampled before the search rejects candidates from the
// start, when the n best so far are few and weak.
// Returns false, having done nothing, when some term has no usable bound,
// or, if only `if_selective`, when the split leaves more than a quarter of
// the postings essential: pruning would then visit about as much as one pass.
bool pruned_top_n(const CorpusIndex& index, const QueryPlan& plan, std::uint32_t n, bool if_selective, Workspace& ws) {
  auto& cursors = ws.cursors;
  cursors.clear();
  for (const PlannedTerm& term : plan) {
    auto cursor = TermCursor::open(*term.column, term.idf, index.doc_n);
    if (!cursor) return false;
    cursors.push_back(*cursor);
  }
  const std::size_t terms = cursors.size();
  // Where every term reads its present weights by document from one array,
  // as the models whose weights depend on the document alone do, that array
  // bounds candidates by table, and is fetched ahead as they are marked.
  const double* shared_weights = cursors.empty() ? nullptr : cursors[0].weights_by_document();
  for (const TermCursor& cursor : cursors)
    if (cursor.weights_by_document() != shared_weights) shared_weights = nullptr;
  // Then, unless something is negative, a candidate's bound is one lookup.
  const bool table_bounds = shared_weights && std::all_of(cursors.begin(), cursors.end(),
                                                          [](const TermCursor& c) { return c.non_negative(); });
  auto& by_upper = ws.by_upper;
  by_upper.resize(terms);
  std::iota(by_upper.begin(), by_upper.end(), std::size_t{0});
  // Equal bounds in query order, as a stable sort would leave them, without
  // the buffer that std::stable_sort allocates at every query.
  std::sort(by_upper.begin(), by_upper.end(), [&](std::size_t a, std::size_t b) {
    return std::pair(cursors[a].upper(), a) < std::pair(cursors[b].upper(), b);
  });
  std::size_t weak = 0;  // non-essential terms: by_upper[0, weak)
  // Terms whose entries marked the current window, each with its bit in
  // the masks: at least the essential ones, and the masks tell exactly which
  // of the window's documents hold them.
  auto& slot_of = ws.slot_of;
  slot_of.assign(terms, PresenceBoundTable::kUnmarked);
  auto marked = [&](std::size_t term) { return slot_of[term] != PresenceBoundTable::kUnmarked; };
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
  const double bar = sampled_bar(cursors, by_upper, n, ws);
  // The sampled documents come again as candidates; until then, a bound
  // equal to the bar may still win its tie. A bound below the floor is below
  // the bar or at most the threshold (the floor being the least double above
  // it): one comparison tests both.
  double entry_floor = bar;
  auto raise_floor = [&] {
    const double threshold = queue.threshold();
    if (!std::isnan(threshold))
      entry_floor = std::max(bar, std::nextafter(threshold, std::numeric_limits<double>::infinity()));
  };
  auto cannot_enter = [&](double bound) { return bound < entry_floor; };
  // Non-essential terms so weak that a document lacking every essential term cannot enter.
  auto revise_split = [&] {
    while (weak < terms && cannot_enter(bound_with_one_more_weak())) {
      start[by_upper[weak]] = cursors[by_upper[weak]].upper();
      ++weak;
    }
  };
  revise_split();
  if (if_selective) {
    std::size_t postings = 0;
    std::size_t essential = 0;
    for (std::size_t j = 0; j < terms; ++j) {
      const std::size_t entries = cursors[by_upper[j]].documents().size();
      postings += entries;
      essential += j >= weak ? entries : 0;
    }
    if (essential > postings / 4) return false;
  }
  std::uint32_t next_unseen = 0;
  // Once a document without terms cannot enter, no later one can: the bar
  // stays and the threshold only rises.
  bool without_terms_may_enter = true;
  // Documents before `doc` that are no candidates hold no essential term;
  // while every term is essential they hold none at all and share one score.
  // The candidate `doc` moves them on, whether it enters or not.
  auto pass_documents_without_terms = [&](std::uint32_t doc) {
    if (!without_terms_may_enter) return;
    for (; next_unseen < doc; ++next_unseen) {
      if (cannot_enter(no_term_score)) {
        without_terms_may_enter = false;
        return;
      }
      queue.offer(no_term_score, next_unseen);
      raise_floor();
    }
    next_unseen = doc + 1;
  };
  std::uint64_t split_threshold = std::bit_cast<std::uint64_t>(queue.threshold());
  // Scores a candidate whose contributions[t] hold each marked term's
  // contribution and each other term's bound, `bound` being their sum.
  auto score_candidate = [&](std::uint32_t doc, double bound) {
    if (cannot_enter(bound)) return;
    // Unmarked terms trade their bound for their contribution, the
    // strongest first, until the document is out or fully scored.
    double score = bound;
    for (std::size_t j = weak; j-- > 0;) {
      const std::size_t i = by_upper[j];
      if (marked(i)) continue;
      const double contribution = cursors[i].contribution(doc);
      if (std::bit_cast<std::uint64_t>(contribution) == std::bit_cast<std::uint64_t>(contributions[i])) continue;
      contributions[i] = contribution;
      score = in_query_order([&](std::size_t t) { return contributions[t]; });
      if (cannot_enter(score)) return;
    }
    queue.offer(score, doc);
    const std::uint64_t threshold = std::bit_cast<std::uint64_t>(queue.threshold());
    if (threshold == split_threshold) return;
    split_threshold = threshold;
    raise_floor();
    revise_split();
  };
  auto visit_candidate = [&](std::uint32_t doc, std::span<const std::uint64_t> mask) {
    pass_documents_without_terms(doc);
    // Marked terms give their contribution, the others their bound.
    double bound = 0.0;
    for (std::size_t i = 0; i < terms; ++i) {
      contributions[i] =
          marked(i) ? cursors[i].contribution(doc, PresenceMasks::holds(mask, slot_of[i])) : cursors[i].upper_for(doc);
      bound += contributions[i];
    }
    score_candidate(doc, bound);
  };

  auto& bits = ws.candidate_bits;
  bits.assign(kWindow / 64, 0);
  PresenceMasks& masks = ws.masks;
  masks.start(terms, kWindow);
  // The window's candidates bounded one at a time from the table.
  PresenceBoundTable& table = ws.bound_table;
  // Those that pass are bounded again with the strongest unmarked term, the
  // probe, looked up: most candidates that pass lack it and fall short. Both
  // bounds sift the window's candidates without a branch, as whether one
  // passes is a coin toss for a sizable share of them; those left are
  // bounded once more, as the n best found meanwhile may rule them out, and
  // visited. While documents without terms may still enter, a candidate
  // turned away must move them on in order, so none is sifted out before.
  auto& sifted = ws.sifted;
  auto visit_by_table = [&](std::uint32_t window_begin, std::uint64_t window, std::size_t probe) {
    make_room(sifted, window);
    const std::uint64_t probe_bit = table.probe_bit();
    const bool sift = !without_terms_may_enter;
    std::size_t kept = 0;
    take_set_bits(std::span(bits).first(window / 64), 0, [&](std::uint32_t offset) {
      const std::uint32_t doc = window_begin + offset;
      const std::uint64_t mask = masks.take_single(offset);
      sifted[kept] = {doc, mask};
      kept += static_cast<std::size_t>(!sift || !cannot_enter(table.bound(mask | probe_bit, shared_weights[doc])));
    });
    if (probe != PresenceBoundTable::kNoProbe) {
      // The masks gain the probe's bit where it is held; the probe's own
      // cursor must stay for the visits.
      TermCursor probe_walker = cursors[probe];
      std::size_t left = 0;
      for (std::size_t c = 0; c < kept; ++c) {
        const auto [doc, mask] = sifted[c];
        const std::uint64_t held = probe_walker.holds(doc) ? mask | probe_bit : mask;
        sifted[left] = {doc, held};
        left += static_cast<std::size_t>(!sift || !cannot_enter(table.bound(held, shared_weights[doc])));
      }
      kept = left;
    }
    // A visit reads only the marked terms' bits of a mask.
    for (std::size_t c = 0; c < kept; ++c) {
      const auto [doc, held] = sifted[c];
      if (cannot_enter(table.bound(held, shared_weights[doc])))
        pass_documents_without_terms(doc);
      else
        visit_candidate(doc, std::span<const std::uint64_t>(&held, 1));
    }
  };
  // The window's candidates bounded a batch at a time, term by term.
  auto& batch = ws.batch_docs;
  auto& batch_masks = ws.batch_masks;
  auto& bounds = ws.batch_bounds;
  auto& sifted_candidates = ws.sifted_candidates;
  auto& term_parts = ws.term_parts;
  auto visit_in_batches = [&](std::uint32_t window_begin, std::uint64_t window) {
    for (std::size_t word = 0; word < window / 64;) {
      // A batch of candidates, in ascending order, with their masks.
      batch.clear();
      batch_masks.clear();
      for (; word < window / 64 && batch.size() < kBatch; ++word) {
        take_set_bits(std::span(bits).subspan(word, 1), static_cast<std::uint32_t>(word * 64),
                      [&](std::uint32_t offset) {
                        batch.push_back(window_begin + offset);
                        masks.take(offset, batch_masks);
                      });
      }
      make_room(sifted_candidates, batch.size());
      const std::size_t words = masks.words();
      auto mask_of = [&](std::size_t c) {
        return std::span<const std::uint64_t>(batch_masks).subspan(c * words, words);
      };
      // Most candidates fall short of the bar or the threshold: their bounds,
      // term at a time, reject them without a visit. Each term's part is
      // kept for the candidates that are scored.
      bounds.assign(batch.size(), 0.0);
      make_room(term_parts, terms * batch.size());
      auto parts_of = [&](std::size_t term) {
        return std::span<double>(term_parts).subspan(term * batch.size(), batch.size());
      };
      for (std::size_t term = 0; term < terms; ++term) {
        cursors[term].contributions_or_bounds(
            batch, marked(term), [&](std::size_t c) { return PresenceMasks::holds(mask_of(c), slot_of[term]); },
            parts_of(term));
        for (std::size_t c = 0; c < batch.size(); ++c) bounds[c] += parts_of(term)[c];
      }
      // Those that may enter are sifted out without a branch, as with the
      // table, unless a candidate turned away must move on the documents
      // without terms; a visit may still turn one away.
      const bool sift = !without_terms_may_enter;
      std::size_t kept = 0;
      for (std::size_t c = 0; c < batch.size(); ++c) {
        sifted_candidates[kept] = c;
        kept += static_cast<std::size_t>(!sift || !cannot_enter(bounds[c]));
      }
      for (std::size_t k = 0; k < kept; ++k) {
        const std::size_t c = sifted_candidates[k];
        pass_documents_without_terms(batch[c]);
        if (cannot_enter(bounds[c])) continue;
        for (std::size_t term = 0; term < terms; ++term) contributions[term] = parts_of(term)[c];
        score_candidate(batch[c], bounds[c]);
      }
    }
  };
  std::size_t table_split = terms + 1;  // no split yet
  bool table_ready = false;
  std::uint64_t window = kFirstWindow;
  for (std::uint64_t begin = 0; begin < index.doc_n; begin += window, window = std::min(2 * window, kWindow)) {
    const auto window_begin = static_cast<std::uint32_t>(begin);
    const auto window_end = static_cast<std::uint32_t>(std::min<std::uint64_t>(index.doc_n, begin + window));
    // Essential cursors stand at their first entry in the window, so marking
    // from them gives exactly the window's candidates.
    const std::size_t slots = terms - weak;
    for (std::size_t j = weak; j < terms; ++j) {
      const std::size_t term = by_upper[j];
      const auto slot = static_cast<std::uint32_t>(j - weak);
      slot_of[term] = slot;
      cursors[term].for_each_document_before(window_end, [&](std::uint32_t doc) {
        const std::uint32_t offset = doc - window_begin;
        // Entries before the window were visited already; never write outside.
        if (offset >= window) return;
        // Its weight is read once the whole window is marked, from a large
        // array: loading starts now.
        if (shared_weights) __builtin_prefetch(shared_weights + doc);
        bits[offset / 64] |= std::uint64_t{1} << (offset % 64);
        masks.mark(offset, slot);
      });
    }
    const std::size_t probe = weak > 0 ? by_upper[weak - 1] : PresenceBoundTable::kNoProbe;
    // The table follows from the split alone: built again only once it moved.
    if (table_bounds && weak != table_split) {
      table_ready = table.build(cursors, slot_of, slots, probe);
      table_split = weak;
    }
    if (table_bounds && table_ready)
      visit_by_table(window_begin, window, probe);
    else
      visit_in_batches(window_begin, window);
    for (std::size_t term = 0; term < terms; ++term) {
      if (marked(term)) cursors[term].pass_documents_before(window_end);
      slot_of[term] = PresenceBoundTable::kUnmarked;
    }
  }
  masks.finish();
  pass_documents_without_terms(index.doc_n);
  return true;
}

enum class Pruning { no, yes, if_selective };

// Measured on real and generated text: pruning wins on large corpora with a
// small n (up to about 100 of 10^5 documents, 1000 of 10^6); on mid-sized
// corpora, and for larger n, one pass over the postings is cheaper than the
// candidates' bookkeeping, unless n is small (up to 10 of 6 * 10^4
// documents) and the query's strong terms are rare enough to leave most
// postings aside. A term whose absent documents weigh something makes that
// pass walk every document, which moves the break-even up (100 of 6 * 10^4
// documents prune, 1000 of 10^5 do not). Tiny corpora cost nothing either way.
Pruning worth_pruning(const CorpusIndex& index, const QueryPlan& plan, std::uint32_t n) {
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

}  // namespace

std::span<const double> all_scores(const CorpusIndex& index, const QueryPlan& plan, Workspace& ws) {
  accumulate(index, plan, ws.acc);
  return ws.acc.scores();
}

std::vector<Scored> top_n(const CorpusIndex& index, const QueryPlan& plan, std::uint32_t n, Workspace& ws) {
  TopQueue& queue = ws.queue;
  queue.reset(n);
  if (n == 0) return {};
  const Pruning pruning = worth_pruning(index, plan, n);
  if (pruning != Pruning::no && pruned_top_n(index, plan, n, pruning == Pruning::if_selective, ws))
    return queue.take_sorted();
  if (!touches_few(index, plan, kDocsPerEntryToSelectTouched)) {
    if (worth_a_sampled_bar(index, n))
      offer_above_sampled_bar(index, plan, n, ws);
    else
      offer_window_by_window(index, plan, ws);
    return queue.take_sorted();
  }
  accumulate_touched(index, plan, ws.acc);
  const std::span<const double> scores = ws.acc.scores();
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
