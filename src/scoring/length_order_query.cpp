#include "scoring/length_order_query.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <numeric>
#include <utility>

#include "scoring/sample_bar.h"

namespace vantrel {

namespace {

// Ranks whose candidates are gathered at once: the split is revised at each
// window, as the weight falls; the first windows are smaller, as every term
// is essential until n documents are in.
constexpr std::uint32_t kWindow = 8192;
constexpr std::uint32_t kFirstWindow = 1024;
// Documents sampled per place wanted, for the bar to start from.
constexpr std::size_t kSampledPerPlace = 2;
// Essential terms up to which a candidate's idf is looked up by its mask.
constexpr std::size_t kMostMaskedTerms = 12;

}  // namespace

bool LengthOrderQuery::Term::holds(std::uint32_t rank) {
  if (rank_bits) return ((rank_bits[rank / 64] >> (rank % 64)) & 1) != 0;
  const std::uint32_t* r = ranks.data();
  const std::size_t size = ranks.size();
  if (pos < size && r[pos] < rank) {
    // Gallop from the last rank asked, then halve.
    std::size_t below = pos;
    std::size_t step = 1;
    while (below + step < size && r[below + step] < rank) {
      below += step;
      step *= 2;
    }
    pos = static_cast<std::size_t>(std::lower_bound(r + below + 1, r + std::min(size, below + step), rank) - r);
  }
  return pos < size && r[pos] == rank;
}

bool LengthOrderQuery::operator()(const CorpusIndex& index, const QueryPlan& plan, std::uint32_t n, TopQueue& queue) {
  if (!open_terms(index, plan)) return false;
  start(queue);
  bar_ = sample_bar(n);
  const std::uint32_t docs = order_->documents();
  std::uint32_t size = kFirstWindow;
  // No check for Ctrl-C per window: LengthOrder::kMostDocuments ranks and 32
  // terms bound a walk to milliseconds, and the caller checks per query.
  for (std::uint32_t begin = 0, end = 0; begin < docs; begin = end, size = std::min(2 * size, kWindow)) {
    revise_split(begin);
    if (weak_ == terms_.size()) break;
    end = begin + std::min(size, docs - begin);
    end = std::min(end, next_split(begin));
    mark_window(begin, end);
    visit_window(begin, end);
  }
  window_clear_ = true;
  return queue.threshold() > 0.0;
}

bool LengthOrderQuery::open_terms(const CorpusIndex& index, const QueryPlan& plan) {
  terms_.clear();
  order_ = index.length_order.get();
  // A candidate's terms are bits of a 32-bit mask.
  if (!order_ || order_->documents() != index.doc_n || plan.size() > 32) return false;
  for (const PlannedTerm& term : plan) {
    const auto* column = std::get_if<RuleColumn>(term.column);
    if (!column || !order_->orders(*column) || !(term.idf >= 0.0) || !std::isfinite(term.idf) ||
        !column->rule->absent_is_zero(column->term_param))
      return false;
    terms_.push_back({order_->ranks_of(column->docs), 0, term.idf, order_->rank_bitmap_of(column->docs)});
  }
  return true;
}

void LengthOrderQuery::start(TopQueue& queue) {
  queue_ = &queue;
  bar_ = -std::numeric_limits<double>::infinity();
  const std::size_t terms = terms_.size();
  by_idf_.resize(terms);
  std::iota(by_idf_.begin(), by_idf_.end(), std::size_t{0});
  std::sort(by_idf_.begin(), by_idf_.end(),
            [&](std::size_t a, std::size_t b) { return terms_[a].idf < terms_[b].idf; });
  weak_idf_.assign(terms + 1, 0.0);
  for (std::size_t j = 0; j < terms; ++j) weak_idf_[j + 1] = weak_idf_[j] + terms_[by_idf_[j]].idf;
  // Each product and sum of a score and of a bound rounds once: a relative
  // margin of a few units of rounding per term covers them all.
  margin_ = 1.0 + static_cast<double>(terms + 4) * 0x1p-50;
  weak_ = 0;
  held_by_mask_.clear();
  // Each window's visit clears what its marking set, so the masks are clear
  // between searches, unless one stopped half-way.
  if (!window_clear_) {
    std::fill(masks_.begin(), masks_.end(), 0);
    std::fill(weakest_bits_.begin(), weakest_bits_.end(), 0);
    std::fill(other_bits_.begin(), other_bits_.end(), 0);
  }
  masks_.resize(kWindow);
  weakest_bits_.resize(kWindow / 64);
  other_bits_.resize(kWindow / 64);
  window_clear_ = false;
}

double LengthOrderQuery::sample_bar(std::uint32_t n) {
  const std::size_t wanted = kSampledPerPlace * std::size_t{n};
  sample_.clear();
  for (std::size_t j = by_idf_.size(); j-- > 0 && sample_.size() < wanted;)
    merge_leading(terms_[by_idf_[j]].ranks, wanted, sample_, merged_);
  sample_.erase(std::unique(sample_.begin(), sample_.end()), sample_.end());
  if (sample_.size() < n) return -std::numeric_limits<double>::infinity();
  // Term at a time, in query order, as a score adds. Without a branch on
  // whether a document holds a term, the lookups, which mostly miss the
  // cache, overlap: an absent term adds +0.0, which changes no sum of
  // weights and idf that are all at least zero.
  sample_weights_.resize(sample_.size());
  for (std::size_t i = 0; i < sample_.size(); ++i) sample_weights_[i] = order_->weights()[sample_[i]];
  sample_scores_.assign(sample_.size(), 0.0);
  for (const Term& term : terms_) {
    Term walker = term;
    for (std::size_t i = 0; i < sample_.size(); ++i) {
      const std::uint64_t held = -static_cast<std::uint64_t>(walker.holds(sample_[i]));
      sample_scores_[i] += std::bit_cast<double>(std::bit_cast<std::uint64_t>(sample_weights_[i] * term.idf) & held);
    }
  }
  return nth_highest_(sample_scores_, n);
}

std::uint32_t LengthOrderQuery::next_split(std::uint32_t begin) const {
  // The first block past begin's where the weakest essential term turns weak.
  const std::span<const double> blocks = order_->block_weights();
  const double idf = weak_idf_[weak_ + 1];
  const auto first = blocks.begin() + begin / 64 + 1;
  if (first >= blocks.end()) return order_->documents();
  const auto it = std::partition_point(first, blocks.end(), [&](double w) { return !(bound(w, idf) < bar_); });
  return it == blocks.end() ? order_->documents() : static_cast<std::uint32_t>(it - blocks.begin()) * 64;
}

void LengthOrderQuery::revise_split(std::uint32_t rank) {
  const double w = order_->weights()[rank];
  while (weak_ < by_idf_.size() && bound(w, weak_idf_[weak_ + 1]) < bar_) ++weak_;
  // A table made for fewer weak terms serves as they turn weak: a mask of
  // today's essential terms, shifted by as many places, is a mask of its own.
  const std::size_t essential = by_idf_.size() - weak_;
  if (!held_by_mask_.empty() || essential > kMostMaskedTerms) return;
  masked_from_ = weak_;
  held_by_mask_.resize(std::size_t{1} << essential);
  held_by_mask_[0] = {0.0, 0};
  // Doubling: the masks holding term j are those without it, plus it.
  for (std::size_t j = 0; j < essential; ++j) {
    const std::size_t t = by_idf_[weak_ + j];
    const std::size_t without = std::size_t{1} << j;
    for (std::size_t mask = 0; mask < without; ++mask)
      held_by_mask_[without + mask] = {held_by_mask_[mask].idf + terms_[t].idf,
                                       held_by_mask_[mask].terms | std::uint32_t{1} << t};
  }
}

LengthOrderQuery::Held LengthOrderQuery::held_of(std::uint32_t mask) const {
  if (!held_by_mask_.empty()) return held_by_mask_[std::size_t{mask} << (weak_ - masked_from_)];
  Held held{0.0, 0};
  for (; mask != 0; mask &= mask - 1) {
    const std::size_t t = by_idf_[weak_ + static_cast<std::size_t>(std::countr_zero(mask))];
    held = {held.idf + terms_[t].idf, held.terms | std::uint32_t{1} << t};
  }
  return held;
}

void LengthOrderQuery::mark_window(std::uint32_t begin, std::uint32_t end) {
  auto for_each_offset = [&](Term& term, auto&& mark) {
    const std::uint32_t* ranks = term.ranks.data();
    std::size_t pos = term.pos;
    for (; pos < term.ranks.size() && ranks[pos] < end; ++pos) mark(ranks[pos] - begin);
    term.pos = pos;
  };
  // The weakest essential term, whose documents are most candidates, marks
  // its word alone: its bit of a candidate's mask is read there.
  for_each_offset(terms_[by_idf_[weak_]],
                  [&](std::uint32_t offset) { weakest_bits_[offset / 64] |= std::uint64_t{1} << (offset % 64); });
  for (std::size_t j = weak_ + 1; j < by_idf_.size(); ++j) {
    const std::uint32_t bit = std::uint32_t{1} << (j - weak_);
    for_each_offset(terms_[by_idf_[j]], [&](std::uint32_t offset) {
      masks_[offset] |= bit;
      other_bits_[offset / 64] |= std::uint64_t{1} << (offset % 64);
    });
  }
}

void LengthOrderQuery::visit_window(std::uint32_t begin, std::uint32_t end) {
  // Windows start at a block, whose first weight bounds its every candidate:
  // read in order, where the weight of each candidate would miss the cache.
  const double* block_weights = order_->block_weights().data() + begin / 64;
  const double weak_idf = weak_idf_[weak_];
  // A candidate holding the weakest essential term alone and lacking the
  // strongest weak one is turned away as visit() would, 64 at a time.
  const std::uint64_t* strongest_weak = weak_ > 0 ? terms_[by_idf_[weak_ - 1]].rank_bits : nullptr;
  const double weakest_alone = terms_[by_idf_[weak_]].idf + (weak_ > 0 ? weak_idf_[weak_ - 1] : 0.0);
  for (std::uint32_t word = 0; word < (end - begin + 63) / 64; ++word) {
    const std::uint64_t weakest = std::exchange(weakest_bits_[word], 0);
    const std::uint64_t others = std::exchange(other_bits_[word], 0);
    std::uint64_t pending = weakest | others;
    if (pending == 0) continue;
    const double w = block_weights[word];
    if (strongest_weak && bound(w, weakest_alone) < bar_)
      pending &= ~(weakest & ~others & ~strongest_weak[begin / 64 + word]);
    for (; pending != 0; pending &= pending - 1) {
      const int bit = std::countr_zero(pending);
      const std::uint32_t offset = word * 64 + static_cast<std::uint32_t>(bit);
      const std::uint32_t mask = std::exchange(masks_[offset], 0) | static_cast<std::uint32_t>((weakest >> bit) & 1);
      const Held held = held_of(mask);
      if (bound(w, held.idf + weak_idf) < bar_) continue;
      visit(begin + offset, w, held);
    }
  }
}

void LengthOrderQuery::visit(std::uint32_t rank, double w, Held held) {
  for (std::size_t j = weak_; j-- > 0;) {
    Term& term = terms_[by_idf_[j]];
    if (term.holds(rank)) held = {held.idf + term.idf, held.terms | std::uint32_t{1} << by_idf_[j]};
    if (bound(w, held.idf + weak_idf_[j]) < bar_) return;
  }
  // The score as the exhaustive pass adds it: the present terms' weight
  // times idf, in query order; an absent term adds a zero, which changes nothing.
  const double weight = order_->weights()[rank];
  double score = 0.0;
  for (std::uint32_t terms = held.terms; terms != 0; terms &= terms - 1)
    score += weight * terms_[static_cast<std::size_t>(std::countr_zero(terms))].idf;
  queue_->offer(score, order_->doc_at(rank));
  const double threshold = queue_->threshold();
  if (threshold > bar_) bar_ = threshold;
}

}  // namespace vantrel
