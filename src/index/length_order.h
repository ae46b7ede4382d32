#pragma once
// The documents in order of falling present weight, where one set_tf call
// weighs every present term by the document alone (the length, for the
// models that weigh so). In that order every posting list of the call is
// impact-ordered at once: the weight at a rank bounds every document from
// there on, in every list. Derived from the call's rule and postings, built
// with them, never stored; it keeps both, so that a column is known to be
// one of the call's by its rule and postings.

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "index/postings.h"
#include "index/weight_columns.h"

namespace vantrel {

class LengthOrder {
 public:
  // Up to this many documents: the ranks take as many bytes as the postings.
  static constexpr std::uint32_t kMostDocuments = 1u << 18;

  // For a rule whose present weights are read by document, each finite and
  // at least zero, over at most kMostDocuments documents; else null.
  static std::shared_ptr<const LengthOrder> of(std::shared_ptr<const WeightRule> rule,
                                               std::shared_ptr<const Postings> postings);

  // The order of the first rule column's rule and postings, as loaded
  // columns come; the others are ordered where they share them.
  static std::shared_ptr<const LengthOrder> of_columns(std::span<const Column> columns);

  // Whether the column is one of the call's, ordered here.
  bool orders(const RuleColumn& column) const { return column.rule == rule_ && column.postings == postings_; }

  std::uint32_t documents() const { return static_cast<std::uint32_t>(doc_at_.size()); }
  // The document at `rank`: heavier first, equal weights by ascending document.
  std::uint32_t doc_at(std::uint32_t rank) const { return doc_at_[rank]; }
  // Present weights by rank, non-increasing.
  std::span<const double> weights() const { return weight_at_; }
  // The weight at the first rank of each block of 64, the highest of the block.
  std::span<const double> block_weights() const { return block_weight_at_; }
  // A list holding one in this many documents or more also comes as a
  // bitmap by rank: a search asking about a common term at ascending ranks
  // then tests a bit, with no document looked up, where a search in its
  // list misses the cache. Measured against 32 and 64 at top 10: 12 % and
  // 6 % faster on the Debian descriptions, 4 % on the long documents, for
  // 6 % more memory on the first and none on the second; 256 is slower.
  static constexpr std::size_t kDocsPerEntryForRankBitmap = 128;
  // The bitmap by rank of `list`, one of the postings' lists: bit r % 64 of
  // word r / 64 set for each rank r of its documents; null where the list
  // holds fewer than one in kDocsPerEntryForRankBitmap documents.
  const std::uint64_t* rank_bitmap_of(std::span<const std::uint32_t> list) const;
  // The ranks of the documents of `list`, one of the postings' lists, ascending.
  std::span<const std::uint32_t> ranks_of(std::span<const std::uint32_t> list) const {
    return std::span<const std::uint32_t>(ranks_).subspan(static_cast<std::size_t>(list.data() - entries_),
                                                          list.size());
  }

 private:
  std::shared_ptr<const WeightRule> rule_;
  std::shared_ptr<const Postings> postings_;
  std::vector<std::uint32_t> doc_at_;
  std::vector<double> weight_at_;
  std::vector<double> block_weight_at_;
  std::vector<std::uint32_t> ranks_;        // entry by entry of the postings, each list sorted
  const std::uint32_t* entries_ = nullptr;  // the postings' entries
  struct RankBitmap {
    std::size_t list_begin;  // where its list starts in the entries
    std::size_t first_word;  // where it starts in rank_bits_
  };
  std::vector<RankBitmap> rank_bitmaps_;  // by ascending list_begin
  std::vector<std::uint64_t> rank_bits_;
  // A list with a bitmap holds at least bitmap_stride_ entries, so no two of
  // them start in one stretch of that many entries: rank_bitmap_at_[s] is
  // 1 + the index in rank_bitmaps_ of the one starting in stretch s, or 0.
  std::size_t bitmap_stride_ = 1;
  std::vector<std::uint32_t> rank_bitmap_at_;

  void add_rank_bitmaps();
};

}  // namespace vantrel
