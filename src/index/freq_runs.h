#pragma once
// Per-document term counts as compact (term id, count) runs, one run per
// document in document order. A count takes one byte: almost every count is
// small, and the few that are not are kept aside.

#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "index/vocabulary.h"

namespace vantrel {

class FreqRuns {
 public:
  std::size_t documents() const { return begin_.size() - 1; }
  std::span<const TermId> terms(std::size_t doc) const {
    return std::span<const TermId>(terms_).subspan(begin_[doc], begin_[doc + 1] - begin_[doc]);
  }
  // The count of a pair: document d's pairs are [begin(d), begin(d + 1)).
  std::uint32_t count(std::size_t pair) const {
    const std::uint8_t small = small_counts_[pair];
    return small != kLarge ? small : large_count(pair);
  }
  std::size_t pairs() const { return terms_.size(); }
  // Every document's pairs back to back; document d's are [begin(d), begin(d + 1)).
  std::size_t begin(std::size_t doc) const { return begin_[doc]; }
  std::span<const TermId> all_terms() const { return terms_; }

  // Runs as stored: `begin` holds documents + 1 ascending offsets starting
  // at 0 and ending at terms.size() == counts.size().
  static FreqRuns from_arrays(std::vector<std::size_t> begin, std::vector<TermId> terms,
                              std::span<const std::uint32_t> counts);

  // Building: add the pairs of one document, then close it.
  void add(TermId term, std::uint32_t count);
  // One more of the term of `pair`, a pair of the document being added.
  void count_again(std::size_t pair);
  void end_document() { begin_.push_back(terms_.size()); }
  void shrink_to_fit() {
    terms_.shrink_to_fit();
    small_counts_.shrink_to_fit();
    large_counts_.shrink_to_fit();
  }
  void reserve(std::size_t docs, std::size_t pairs) {
    begin_.reserve(docs + 1);
    terms_.reserve(pairs);
    small_counts_.reserve(pairs);
  }

 private:
  // A count of at least this is kept in large_counts_, this in its place.
  static constexpr std::uint8_t kLarge = 255;
  struct LargeCount {
    std::size_t pair;
    std::uint32_t count;
  };
  std::uint32_t large_count(std::size_t pair) const;
  // Appends the count of the next pair.
  void push_count(std::uint32_t count);

  std::vector<std::size_t> begin_{0};
  std::vector<TermId> terms_;
  std::vector<std::uint8_t> small_counts_;
  std::vector<LargeCount> large_counts_;  // by ascending pair
};

}  // namespace vantrel
