/*
 * Appends term counts pair by pair, each in one byte, with counts of 255 and up kept in a side
 * list searched by pair index. The byte 255 is the sign to look there, so the two must change
 * together.
 */
#include "index/freq_runs.h"

#include <algorithm>

namespace vantrel {

namespace {

template <class LargeCounts>
auto large_at_or_after(LargeCounts& large, std::size_t pair) {
  return std::lower_bound(large.begin(), large.end(), pair, [](const auto& c, std::size_t p) { return c.pair < p; });
}

}  // namespace

FreqRuns FreqRuns::from_arrays(std::vector<std::size_t> begin, std::vector<TermId> terms,
                               std::span<const std::uint32_t> counts) {
  FreqRuns out;
  out.begin_ = std::move(begin);
  out.terms_ = std::move(terms);
  out.small_counts_.reserve(counts.size());
  for (std::uint32_t count : counts) out.push_count(count);
  return out;
}

void FreqRuns::add(TermId term, std::uint32_t count) {
  terms_.push_back(term);
  push_count(count);
}

void FreqRuns::push_count(std::uint32_t count) {
  small_counts_.push_back(count < kLarge ? static_cast<std::uint8_t>(count) : kLarge);
  // The pair's index is size() - 1 because its byte is already in: a count of 300 as pair 4 stores
  // 255 there and {4, 300} aside, while 254 stays in the byte.
  if (count >= kLarge) large_counts_.push_back({small_counts_.size() - 1, count});
}

void FreqRuns::count_again(std::size_t pair) {
  std::uint8_t& small = small_counts_[pair];
  if (small < kLarge - 1) {
    ++small;
    return;
  }
  // Pairs of the document being added may have turned large in any order:
  // the pair goes where it belongs, among the last few.
  const auto at = large_at_or_after(large_counts_, pair);
  if (small == kLarge - 1) {
    small = kLarge;
    // Inserting at the position found keeps the list ascending, which the binary search relies on.
    large_counts_.insert(at, {pair, kLarge});
    return;
  }
  ++at->count;
}

std::uint32_t FreqRuns::large_count(std::size_t pair) const { return large_at_or_after(large_counts_, pair)->count; }

}  // namespace vantrel
