#pragma once
// The inverted form of FreqRuns: for every term, the ascending list of the
// documents that contain it.

#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "index/freq_runs.h"

namespace vantrel {

class Postings {
 public:
  // Inverts the runs of documents [0, docs); `terms` bounds every term id.
  static Postings invert(const FreqRuns& freq, std::size_t docs, std::size_t terms);

  // Lists as stored: term t's documents are docs[begin[t], begin[t + 1]);
  // `begin` ascends from 0 to docs.size().
  static Postings from_arrays(std::vector<std::size_t> begin, std::vector<std::uint32_t> docs) {
    Postings out;
    out.begin_ = std::move(begin);
    out.docs_ = std::move(docs);
    return out;
  }
  // Terms with a list, listed or empty.
  std::size_t terms() const { return begin_.empty() ? 0 : begin_.size() - 1; }
  std::size_t size() const { return docs_.size(); }

  std::span<const std::uint32_t> of(TermId term) const {
    if (static_cast<std::size_t>(term) + 1 >= begin_.size()) return {};
    return std::span<const std::uint32_t>(docs_).subspan(begin_[term], begin_[term + 1] - begin_[term]);
  }

 private:
  std::vector<std::size_t> begin_;
  std::vector<std::uint32_t> docs_;
};

}  // namespace vantrel
