#pragma once
// A score that at least n documents reach, from a sample of 4n documents
// holding the query's strongest terms, scored exactly before the pruned
// search starts: a candidate bounded below it cannot enter, whichever
// document comes first.

#include <cstdint>
#include <span>
#include <vector>

#include "scoring/nth_highest.h"
#include "scoring/term_cursor.h"

namespace vantrel {

// Merges the first entries of `list`, ascending, into the ascending `sample`
// until it holds `wanted` (equal ones counted twice); `merged` is scratch.
// Merging beats sorting them all, and buffers kept from query to query
// allocate nothing.
void merge_leading(std::span<const std::uint32_t> list, std::size_t wanted, std::vector<std::uint32_t>& sample,
                   std::vector<std::uint32_t>& merged);

class SampleBar {
 public:
  // For `cursors` in query order, by_upper listing them by ascending upper
  // bound; -inf where fewer than n of the sample score a number.
  double operator()(std::span<const TermCursor> cursors, std::span<const std::size_t> by_upper, std::uint32_t n);

 private:
  // Documents of the strongest terms, ascending, up to about `wanted`.
  void take_sample(std::span<const TermCursor> cursors, std::span<const std::size_t> by_upper, std::size_t wanted);

  std::vector<std::uint32_t> sample_;
  std::vector<std::uint32_t> merged_;
  std::vector<double> scores_;
  NthHighest nth_highest_;
};

}  // namespace vantrel
