#pragma once
// A query term walked document at a time over its column's entries, with
// bounds on what it can add to a document's score.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <span>

#include "index/weight_columns.h"

namespace vantrel {

class TermCursor {
 public:
  // Only for terms whose every document lacking them shares one finite
  // contribution and whose idf is finite; otherwise no bound is safe enough
  // to be worth having and the caller scores exhaustively.
  static std::optional<TermCursor> open(const Column& column, double idf, std::uint32_t doc_n);

  bool done() const { return pos_ >= docs_.size(); }
  std::uint32_t doc() const { return docs_[pos_]; }
  // Starts loading the weight of an entry a few ahead: candidates come from
  // sparse documents, and their weights would otherwise each miss the cache.
  void next() {
    ++pos_;
    if (pos_ + kPrefetch < docs_.size()) weights_.prefetch(pos_ + kPrefetch, docs_[pos_ + kPrefetch]);
  }

  // What the term adds to the score of `doc`, which the cursor must not have
  // passed; the cursor moves to the first entry at or after it.
  double contribution(std::uint32_t doc) {
    seek(doc);
    return !done() && docs_[pos_] == doc ? present_contribution() : absent_;
  }
  // The contribution of the current entry.
  double present_contribution() const { return weights_.at(pos_, docs_[pos_]) * idf_; }
  double absent_contribution() const { return absent_; }
  // At least the contribution to `doc`, which the cursor must not have
  // passed: exactly what an entry for `doc` would add where weights are read
  // by document, else the bound of the block that would hold it. A NaN
  // contribution gives a NaN score, which never beats the numeric threshold
  // that pruning needs, so max may drop it.
  double upper_for(std::uint32_t doc) {
    if (!weight_by_document_) return block_upper(doc);
    return std::max(absent_, weights_.at(0, doc) * idf_);
  }
  // At least the contribution to any document.
  double upper() const { return upper_; }
  // At least the contribution to `doc`, from the block of entries that would
  // hold it; moves the cursor across whole blocks only.
  double block_upper(std::uint32_t doc) {
    std::size_t block = pos_ / BlockBounds::kBlock;
    while (block < blocks_ && bounds_->blocks[block].last_doc < doc) ++block;
    if (block == blocks_) {
      pos_ = docs_.size();
      return absent_;
    }
    pos_ = std::max(pos_, block * BlockBounds::kBlock);
    const BlockBounds::Block& b = bounds_->blocks[block];
    return std::max(absent_, present_upper(b.max, b.min));
  }

 private:
  TermCursor(std::span<const std::uint32_t> docs, const PresentWeights& weights, bool weight_by_document,
             const BlockBounds& bounds, double idf, double absent)
      : docs_(docs),
        weights_(weights),
        weight_by_document_(weight_by_document),
        bounds_(&bounds),
        // The last block may reach past doc_n; its bounds still hold.
        blocks_((docs.size() + BlockBounds::kBlock - 1) / BlockBounds::kBlock),
        idf_(idf),
        absent_(absent) {
    upper_ = docs_.empty() ? absent_ : std::max(absent_, present_upper(bounds.max_all, bounds.min_all));
  }

  // Rounding is monotone, so the product with the extreme weight bounds every
  // product; a NaN (0 * inf) bounds nothing and becomes +inf.
  double present_upper(double weight_max, double weight_min) const {
    const double bound = idf_ >= 0.0 ? weight_max * idf_ : weight_min * idf_;
    return std::isnan(bound) ? std::numeric_limits<double>::infinity() : bound;
  }
  // Gallops from the current entry: candidates come in ascending order, so
  // the entry sought is usually a few entries ahead.
  void seek(std::uint32_t doc) {
    if (done() || docs_[pos_] >= doc) return;
    std::size_t below = pos_;  // docs_[below] < doc
    std::size_t step = 1;
    while (below + step < docs_.size() && docs_[below + step] < doc) {
      below += step;
      step *= 2;
    }
    const auto from = docs_.begin() + static_cast<std::ptrdiff_t>(below + 1);
    const auto to = docs_.begin() + static_cast<std::ptrdiff_t>(std::min(docs_.size(), below + step));
    pos_ = static_cast<std::size_t>(std::lower_bound(from, to, doc) - docs_.begin());
  }

  static constexpr std::size_t kPrefetch = 8;

  std::span<const std::uint32_t> docs_;
  PresentWeights weights_;
  bool weight_by_document_;  // else by entry, unknown for a document that is not one
  const BlockBounds* bounds_;
  std::size_t blocks_;
  double idf_;
  double absent_;
  double upper_;
  std::size_t pos_ = 0;
};

inline std::optional<TermCursor> TermCursor::open(const Column& column, double idf, std::uint32_t doc_n) {
  if (!std::isfinite(idf)) return std::nullopt;
  if (const auto* given = std::get_if<GivenColumn>(&column))
    return TermCursor(docs_below(given->index, doc_n), {.by_entry = given->value.data()}, false, given->bounds, idf,
                      0.0 * idf);
  const auto& rule_column = std::get<RuleColumn>(column);
  const std::optional<double> absent_weight = rule_column.rule->shared_absent(rule_column.term_param);
  if (!absent_weight) return std::nullopt;
  const double absent = *absent_weight * idf;
  if (!std::isfinite(absent)) return std::nullopt;
  return TermCursor(docs_below(rule_column.docs, doc_n), rule_column.rule->present_weights(rule_column.term_param),
                    true, rule_column.bounds, idf, absent);
}

}  // namespace vantrel
