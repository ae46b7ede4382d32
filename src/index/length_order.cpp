/*
 * Ranks documents by falling present weight and restates the posting lists in ranks. `of` first
 * turns down input it cannot order, then sorts the documents, converts each list entry to a rank
 * at the same position, and adds bitmaps for the long lists, which are filled from those ranks.
 * Lookups identify a list by its offset from the start of the entries, so a span passed in must
 * point into the postings kept here.
 */
#include "index/length_order.h"

#include <algorithm>
#include <cmath>
#include <numeric>
#include <utility>

#include "index/interruption.h"

namespace vantrel {

namespace {

// The rank of every entry of the postings, each list's ascending: the
// documents' terms (the postings turned around) visited in rank order fill
// every list in order, where sorting each list cost half again the build.
std::vector<std::uint32_t> ranks_by_list(const Postings& postings, std::span<const std::uint32_t> doc_at) {
  const std::span<const std::uint32_t> entries = postings.entries();
  std::vector<std::size_t> terms_begin(doc_at.size() + 1, 0);
  // Counts go one slot up so that the running sum turns them into starts: documents holding 2, 0
  // and 3 terms give 0, 2, 0, 3, then 0, 2, 2, 5.
  for (std::uint32_t doc : entries) ++terms_begin[doc + 1];
  std::partial_sum(terms_begin.begin(), terms_begin.end(), terms_begin.begin());
  std::vector<TermId> terms(entries.size());
  std::vector<std::size_t> next(terms_begin.begin(), terms_begin.end() - 1);
  for (std::size_t term = 0; term < postings.terms(); ++term) {
    poll_interruption();
    for (std::uint32_t doc : postings.of(static_cast<TermId>(term))) terms[next[doc]++] = static_cast<TermId>(term);
  }
  // The same vector now holds one write position per list, starting at the list's offset in the
  // entries, so a list's ranks take the same range as the documents they replace.
  next.resize(postings.terms());
  for (std::size_t term = 0; term < postings.terms(); ++term)
    next[term] = static_cast<std::size_t>(postings.of(static_cast<TermId>(term)).data() - entries.data());
  std::vector<std::uint32_t> ranks(entries.size());
  for (std::uint32_t rank = 0; rank < doc_at.size(); ++rank) {
    poll_interruption();
    const std::uint32_t doc = doc_at[rank];
    for (std::size_t j = terms_begin[doc]; j < terms_begin[doc + 1]; ++j) ranks[next[terms[j]]++] = rank;
  }
  return ranks;
}

}  // namespace

std::shared_ptr<const LengthOrder> LengthOrder::of(std::shared_ptr<const WeightRule> rule,
                                                   std::shared_ptr<const Postings> postings) {
  const double* present = rule->present_weights(0.0).by_document();
  const std::uint32_t docs = rule->documents();
  if (present == nullptr || docs > kMostDocuments) return nullptr;
  // isfinite turns away NaN, which would break the strict ordering the sort below needs.
  if (!std::all_of(present, present + docs, [](double w) { return std::isfinite(w) && w >= 0.0; })) return nullptr;
  auto order = std::make_shared<LengthOrder>();
  order->doc_at_.resize(docs);
  std::iota(order->doc_at_.begin(), order->doc_at_.end(), std::uint32_t{0});
  std::stable_sort(order->doc_at_.begin(), order->doc_at_.end(),
                   [present](std::uint32_t a, std::uint32_t b) { return present[a] > present[b]; });
  order->weight_at_.resize(docs);
  for (std::uint32_t rank = 0; rank < docs; ++rank) order->weight_at_[rank] = present[order->doc_at_[rank]];
  // This has to come before ranks_by_list, which uses each document number as an index.
  const std::span<const std::uint32_t> entries = postings->entries();
  // A list may name documents past the rule's: no rank, no order.
  if (std::any_of(entries.begin(), entries.end(), [docs](std::uint32_t doc) { return doc >= docs; })) return nullptr;
  order->entries_ = entries.data();
  order->ranks_ = ranks_by_list(*postings, order->doc_at_);
  order->postings_ = std::move(postings);
  order->add_rank_bitmaps();
  // Rounded up so that a partial last block counts: 130 documents give 3 blocks, read at ranks 0,
  // 64 and 128.
  order->block_weight_at_.resize((docs + 63) / 64);
  for (std::uint32_t block = 0; block < order->block_weight_at_.size(); ++block)
    order->block_weight_at_[block] = order->weight_at_[std::size_t{block} * 64];
  order->rule_ = std::move(rule);
  return order;
}

void LengthOrder::add_rank_bitmaps() {
  auto is_dense = [&](std::span<const std::uint32_t> list) {
    return !list.empty() && list.size() * kDocsPerEntryForRankBitmap >= doc_at_.size();
  };
  // Rounding down keeps the stride no longer than the shortest dense list: with 1000 documents it
  // is 7, and a list needs 8 entries to be dense. The max avoids dividing by zero under 128
  // documents.
  bitmap_stride_ = std::max<std::size_t>(1, doc_at_.size() / kDocsPerEntryForRankBitmap);
  rank_bitmap_at_.assign(postings_->size() / bitmap_stride_ + 1, 0);
  const std::size_t words = (doc_at_.size() + 63) / 64;
  std::size_t dense = 0;
  for (TermId term = 0; term < postings_->terms(); ++term)
    if (is_dense(postings_->of(term))) ++dense;
  rank_bits_.assign(dense * words, 0);
  rank_bitmaps_.clear();
  rank_bitmaps_.reserve(dense);
  for (TermId term = 0; term < postings_->terms(); ++term) {
    const std::span<const std::uint32_t> list = postings_->of(term);
    if (!is_dense(list)) continue;
    const std::size_t first_word = rank_bitmaps_.size() * words;
    for (std::uint32_t rank : ranks_of(list)) rank_bits_[first_word + rank / 64] |= std::uint64_t{1} << (rank % 64);
    rank_bitmaps_.push_back({static_cast<std::size_t>(list.data() - entries_), first_word});
    rank_bitmap_at_[rank_bitmaps_.back().list_begin / bitmap_stride_] =
        static_cast<std::uint32_t>(rank_bitmaps_.size());
  }
}

const std::uint64_t* LengthOrder::rank_bitmap_of(std::span<const std::uint32_t> list) const {
  if (list.empty()) return nullptr;
  const auto list_begin = static_cast<std::size_t>(list.data() - entries_);
  const std::uint32_t at = rank_bitmap_at_[list_begin / bitmap_stride_];
  // A shorter list may start in the same stretch as a dense one, so a filled slot alone proves
  // nothing; the exact start has to match.
  if (at == 0 || rank_bitmaps_[at - 1].list_begin != list_begin) return nullptr;
  return rank_bits_.data() + rank_bitmaps_[at - 1].first_word;
}

std::shared_ptr<const LengthOrder> LengthOrder::of_columns(std::span<const Column> columns) {
  for (const Column& column : columns)
    if (const auto* rule_column = std::get_if<RuleColumn>(&column)) return of(rule_column->rule, rule_column->postings);
  return nullptr;
}

}  // namespace vantrel
