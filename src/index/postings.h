#pragma once
// The inverted form of FreqRuns: for every term, the ascending list of the
// documents that contain it.

#include <cstdint>
#include <span>
#include <vector>

#include "index/freq_runs.h"

namespace vantrel {

class Postings {
 public:
  // Inverts the runs of documents [0, docs); `terms` bounds every term id.
  static Postings invert(const FreqRuns& freq, std::size_t docs, std::size_t terms);

  std::span<const std::uint32_t> of(TermId term) const {
    if (static_cast<std::size_t>(term) + 1 >= begin_.size()) return {};
    return std::span<const std::uint32_t>(docs_).subspan(begin_[term], begin_[term + 1] - begin_[term]);
  }

 private:
  std::vector<std::size_t> begin_;
  std::vector<std::uint32_t> docs_;
};

}  // namespace vantrel
