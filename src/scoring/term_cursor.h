#pragma once
// A query term walked document at a time over its column's entries, with
// bounds on what it can add to a document's score.

#include <algorithm>
#include <bit>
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
  // The documents holding the term, ascending.
  std::span<const std::uint32_t> documents() const { return docs_; }

  // Calls mark(d) for the document d of each entry from the current one on
  // that is below `end`; the cursor stays.
  template <class Mark>
  void for_each_document_before(std::uint32_t end, Mark&& mark) const {
    const std::uint32_t* docs = docs_.data();
    const std::size_t size = docs_.size();
    for (std::size_t p = pos_; p < size && docs[p] < end; ++p) mark(docs[p]);
  }
  // Moves to the first entry at or after `doc`, which must not be behind.
  void pass_documents_before(std::uint32_t doc) { seek(doc); }

  // Whether `doc`, which the cursor must not have passed, holds the term;
  // the cursor may move up to the first entry at or after it.
  bool holds(std::uint32_t doc) {
    if (bitmap_) return in_bitmap(doc);
    seek(doc);
    return at(doc);
  }
  // What the term adds to the score of `doc`, which the cursor must not have
  // passed; the cursor may move up to the first entry at or after it.
  double contribution(std::uint32_t doc) {
    if (bitmap_) return in_bitmap(doc) ? document_contribution(doc) : absent_;
    seek(doc);
    return at(doc) ? entry_contribution() : absent_;
  }
  // The same, where whether `doc` holds the term is known: weights read by
  // document need no entry, and a select in place of a branch, as a
  // candidate's holding a term is a coin toss.
  double contribution(std::uint32_t doc, bool holds) {
    if (read_by_entry()) return holds ? contribution(doc) : absent_;
    const double present = document_contribution(doc);
    return holds ? present : absent_;
  }
  double absent_contribution() const { return absent_; }
  // Sets out[c] to what the term adds to the score of docs[c], or at least
  // that, for documents not behind the cursor, ascending: the exact
  // contribution where `known` and holds(c) tells whether docs[c] holds the
  // term, else upper_for(docs[c]). The cursor stays.
  template <class Holds>
  void contributions_or_bounds(std::span<const std::uint32_t> docs, bool known, Holds&& holds,
                               std::span<double> out) const {
    if (read_by_entry()) {
      TermCursor walker = *this;
      for (std::size_t c = 0; c < docs.size(); ++c)
        out[c] = known ? walker.contribution(docs[c], holds(c)) : walker.upper_for(docs[c]);
      return;
    }
    // Without branches: weights read by document need no entry, and whether
    // a candidate holds a term is a coin toss.
    const double idf = idf_;
    const std::uint64_t absent = std::bit_cast<std::uint64_t>(absent_);
    weights_.with_reader([&](auto weight) {
      if (known) {
        for (std::size_t c = 0; c < docs.size(); ++c) {
          const auto present = std::bit_cast<std::uint64_t>(weight(0, docs[c]) * idf);
          const std::uint64_t pick = ~std::uint64_t{0} * static_cast<std::uint64_t>(holds(c));
          out[c] = std::bit_cast<double>((present & pick) | (absent & ~pick));
        }
      } else {
        for (std::size_t c = 0; c < docs.size(); ++c) out[c] = upper_weighted(weight(0, docs[c]));
      }
    });
  }
  // At least the contribution to `doc`, which the cursor must not have
  // passed: exactly what an entry for `doc` would add where weights are read
  // by document, else the bound of the block that would hold it. A NaN
  // contribution gives a NaN score, which never beats the numeric threshold
  // that pruning needs, so max may drop it.
  double upper_for(std::uint32_t doc) {
    if (read_by_entry()) return block_upper(doc);
    return upper_weighted(weights_.at(0, doc));
  }
  // At least the contribution to any document.
  double upper() const { return upper_; }
  double idf() const { return idf_; }
  // Whether every contribution, present or absent, is at least zero (NaN aside).
  bool non_negative() const { return non_negative_; }

  // The array of present weights by document, where the weights are read so.
  const double* weights_by_document() const { return weights_.by_document(); }

 private:
  bool read_by_entry() const { return weights_.read_by_entry(); }
  // For a cursor with a bitmap, whose weights are never read by entry.
  bool in_bitmap(std::uint32_t doc) const { return doc < bitmap_end_ && ((bitmap_[doc / 64] >> (doc % 64)) & 1) != 0; }
  double upper_weighted(double weight) const { return std::max(absent_, weight * idf_); }
  // What the term adds to `doc` holding it, where weights are not read by entry.
  double document_contribution(std::uint32_t doc) const { return weights_.at(0, doc) * idf_; }
  // The contribution of the current entry.
  double entry_contribution() const { return weights_.at(pos_, docs_[pos_]) * idf_; }
  // Whether the current entry is for `doc`, tested without a branch.
  bool at(std::uint32_t doc) const {
    // Documents are below doc_n, which fits in 32 bits: never this one.
    static constexpr std::uint32_t kPastTheEnd = std::numeric_limits<std::uint32_t>::max();
    const std::uint32_t* entry = done() ? &kPastTheEnd : docs_.data() + pos_;
    return *entry == doc;
  }
  // At least the contribution to `doc`, from the block of entries that would
  // hold it; moves the cursor across whole blocks only.
  double block_upper(std::uint32_t doc) {
    std::size_t block = pos_ / BlockBounds::kBlock;
    // The last block may reach past doc_n; its bounds still hold.
    const std::size_t blocks = (docs_.size() + BlockBounds::kBlock - 1) / BlockBounds::kBlock;
    while (block < blocks && blocks_->blocks[block].last_doc < doc) ++block;
    if (block == blocks) {
      pos_ = docs_.size();
      return absent_;
    }
    pos_ = std::max(pos_, block * BlockBounds::kBlock);
    return std::max(absent_, present_upper(blocks_->blocks[block].range));
  }

  TermCursor(std::span<const std::uint32_t> docs, const PresentWeights& weights, const BlockBounds* blocks,
             const WeightRange& range, double idf, double absent)
      : docs_(docs), weights_(weights), blocks_(blocks), idf_(idf), absent_(absent) {
    upper_ = docs_.empty() ? absent_ : std::max(absent_, present_upper(range));
    non_negative_ = absent_ >= 0.0 && idf_ >= 0.0 && range.min >= 0.0;
  }

  // Rounding is monotone, so the product with the extreme weight bounds every
  // product; a NaN (0 * inf) bounds nothing and becomes +inf.
  double present_upper(const WeightRange& range) const {
    const double bound = idf_ >= 0.0 ? range.max * idf_ : range.min * idf_;
    return std::isnan(bound) ? std::numeric_limits<double>::infinity() : bound;
  }
  // Moves to the first entry at or after `doc`: candidates come in
  // ascending order, so it is usually a few entries ahead.
  void seek(std::uint32_t doc) {
    if (done() || docs_[pos_] >= doc) return;
    // Most often within the next few entries: blocks of them counted without
    // branches (the compilers vectorise the count).
    std::size_t from = pos_ + 1;
    for (std::size_t block = 0; block < kScanBlocks && from + kScanBlock <= docs_.size(); ++block) {
      const std::size_t below = entries_below(from, doc);
      if (below < kScanBlock) {
        pos_ = from + below;
        return;
      }
      from += kScanBlock;
    }
    const std::size_t size = docs_.size();
    if (from >= size || docs_[from] >= doc) {
      pos_ = from;
      return;
    }
    if (docs_[size - 1] < doc) {
      pos_ = size;
      return;
    }
    // Far ahead, in a long list: a term's documents spread about evenly, so
    // a guess from its density lands near the entry; gallop from the guess
    // until the entry is bracketed, then halve.
    std::size_t below = from;      // docs_[below] < doc
    std::size_t above = size - 1;  // docs_[above] >= doc
    const std::uint64_t guess_offset =
        std::uint64_t{doc - docs_[below]} * (above - below) / (docs_[above] - docs_[below]);
    const std::size_t guess = std::max(below + 1, below + static_cast<std::size_t>(guess_offset));
    std::size_t step = 1;
    if (docs_[guess] < doc) {
      below = guess;
      while (below + step < above && docs_[below + step] < doc) {
        below += step;
        step *= 2;
      }
      above = std::min(above, below + step);
    } else {
      above = guess;
      while (above > below + step && docs_[above - step] >= doc) {
        above -= step;
        step *= 2;
      }
      if (above > below + step) below = above - step;
    }
    // The entry is one of the entries (below, above]: halving without
    // branches, as each comparison is a coin toss.
    std::size_t first = below + 1;
    std::size_t length = above - below;
    while (length > 1) {
      const std::size_t half = length / 2;
      first = docs_[first + half - 1] < doc ? first + half : first;
      length -= half;
    }
    pos_ = first;
  }

  // How many of the kScanBlock entries from `from` are below `doc`: the
  // list ascends, so they come first.
  std::size_t entries_below(std::size_t from, std::uint32_t doc) const {
    std::size_t below = 0;
    for (std::size_t j = 0; j < kScanBlock; ++j) below += static_cast<std::size_t>(docs_[from + j] < doc);
    return below;
  }

  static constexpr std::size_t kScanBlock = 8;
  static constexpr std::size_t kScanBlocks = 4;

  std::span<const std::uint32_t> docs_;
  PresentWeights weights_;
  // Bounds of runs of entries where weights are read by entry, unknown for a
  // document that is not one; null where they are read by document.
  const BlockBounds* blocks_;
  // The documents' bits, where the list has a bitmap, up to bitmap_end_.
  const std::uint64_t* bitmap_ = nullptr;
  std::uint32_t bitmap_end_ = 0;
  double idf_;
  double absent_;
  double upper_;
  bool non_negative_;
  std::size_t pos_ = 0;
};

inline std::optional<TermCursor> TermCursor::open(const Column& column, double idf, std::uint32_t doc_n) {
  if (!std::isfinite(idf)) return std::nullopt;
  if (const auto* given = std::get_if<GivenColumn>(&column))
    return TermCursor(docs_below(given->index, doc_n), PresentWeights::by_entry(given->value.data()),
                      given->bounds.get(), given->bounds->all, idf, 0.0 * idf);
  const auto& rule_column = std::get<RuleColumn>(column);
  const std::optional<double> absent_weight = rule_column.rule->shared_absent(rule_column.term_param);
  if (!absent_weight) return std::nullopt;
  const double absent = *absent_weight * idf;
  if (!std::isfinite(absent)) return std::nullopt;
  TermCursor cursor(docs_below(rule_column.docs, doc_n), rule_column.rule->present_weights(rule_column.term_param),
                    nullptr, rule_column.weights, idf, absent);
  cursor.bitmap_ = rule_column.postings->bitmap_of(rule_column.docs);
  if (cursor.bitmap_) cursor.bitmap_end_ = rule_column.docs.back() + 1;
  return cursor;
}

}  // namespace vantrel
