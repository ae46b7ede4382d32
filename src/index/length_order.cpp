#include "index/length_order.h"

#include <algorithm>
#include <cmath>
#include <numeric>
#include <utility>

#include "index/interruption.h"

namespace vantrel {

std::shared_ptr<const LengthOrder> LengthOrder::of(std::shared_ptr<const WeightRule> rule,
                                                   std::shared_ptr<const Postings> postings) {
  const double* present = rule->present_weights(0.0).by_document();
  const std::uint32_t docs = rule->documents();
  if (present == nullptr || docs > kMostDocuments) return nullptr;
  if (!std::all_of(present, present + docs, [](double w) { return std::isfinite(w) && w >= 0.0; })) return nullptr;
  auto order = std::make_shared<LengthOrder>();
  order->doc_at_.resize(docs);
  std::iota(order->doc_at_.begin(), order->doc_at_.end(), std::uint32_t{0});
  std::stable_sort(order->doc_at_.begin(), order->doc_at_.end(),
                   [present](std::uint32_t a, std::uint32_t b) { return present[a] > present[b]; });
  std::vector<std::uint32_t> rank_of(docs);
  order->weight_at_.resize(docs);
  for (std::uint32_t rank = 0; rank < docs; ++rank) {
    rank_of[order->doc_at_[rank]] = rank;
    order->weight_at_[rank] = present[order->doc_at_[rank]];
  }
  const std::span<const std::uint32_t> entries = postings->entries();
  order->entries_ = entries.data();
  order->ranks_.resize(entries.size());
  for (std::size_t term = 0; term < postings->terms(); ++term) {
    poll_interruption();
    const std::span<const std::uint32_t> list = postings->of(static_cast<TermId>(term));
    const auto first = order->ranks_.begin() + (list.data() - entries.data());
    // A list may name documents past the rule's: no rank, no order.
    if (!list.empty() && list.back() >= docs) return nullptr;
    std::transform(list.begin(), list.end(), first, [&](std::uint32_t doc) { return rank_of[doc]; });
    std::sort(first, first + static_cast<std::ptrdiff_t>(list.size()));
  }
  order->rule_ = std::move(rule);
  order->postings_ = std::move(postings);
  return order;
}

std::shared_ptr<const LengthOrder> LengthOrder::of_columns(std::span<const Column> columns) {
  for (const Column& column : columns)
    if (const auto* rule_column = std::get_if<RuleColumn>(&column)) return of(rule_column->rule, rule_column->postings);
  return nullptr;
}

}  // namespace vantrel
