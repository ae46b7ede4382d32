#pragma once
// Per-document term counts as compact (term id, count) runs, one run per
// document in document order.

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
  std::span<const std::uint32_t> counts(std::size_t doc) const {
    return std::span<const std::uint32_t>(counts_).subspan(begin_[doc], begin_[doc + 1] - begin_[doc]);
  }
  std::size_t pairs() const { return terms_.size(); }
  // Every document's pairs back to back; document d's are [begin(d), begin(d + 1)).
  std::size_t begin(std::size_t doc) const { return begin_[doc]; }
  std::span<const TermId> all_terms() const { return terms_; }
  std::span<const std::uint32_t> all_counts() const { return counts_; }

  // Runs as stored: `begin` holds documents + 1 ascending offsets starting
  // at 0 and ending at terms.size() == counts.size().
  static FreqRuns from_arrays(std::vector<std::size_t> begin, std::vector<TermId> terms,
                              std::vector<std::uint32_t> counts) {
    FreqRuns out;
    out.begin_ = std::move(begin);
    out.terms_ = std::move(terms);
    out.counts_ = std::move(counts);
    return out;
  }

  // Building: add the pairs of one document, then close it.
  void add(TermId term, std::uint32_t count) {
    terms_.push_back(term);
    counts_.push_back(count);
  }
  std::uint32_t& count_at(std::size_t pair) { return counts_[pair]; }
  void end_document() { begin_.push_back(terms_.size()); }
  void shrink_to_fit() {
    terms_.shrink_to_fit();
    counts_.shrink_to_fit();
  }
  void reserve(std::size_t docs, std::size_t pairs) {
    begin_.reserve(docs + 1);
    terms_.reserve(pairs);
    counts_.reserve(pairs);
  }

 private:
  std::vector<std::size_t> begin_{0};
  std::vector<TermId> terms_;
  std::vector<std::uint32_t> counts_;
};

}  // namespace vantrel
