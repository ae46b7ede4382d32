/*
 * Selects the n-th highest score through integer keys: longer inputs are converted once, then
 * narrowed in place, round by round, until few keys or only equal ones remain, and the key found
 * is turned back into its score. From round to round, n is the rank wanted among the keys still
 * kept.
 */
#include "scoring/nth_highest.h"

#include <algorithm>
#include <array>
#include <bit>
#include <functional>

namespace vantrel {

namespace {

constexpr std::uint64_t kSign = std::uint64_t{1} << 63;

double score_of(std::uint64_t key) {
  const std::uint64_t ascending = ~key;
  return std::bit_cast<double>((ascending & kSign) != 0 ? ascending & ~kSign : ~ascending);
}

}  // namespace

std::uint64_t descending_key(double score) {
  // +0.0 for -0.0; every other score stays as it is.
  const auto bits = std::bit_cast<std::uint64_t>(score + 0.0);
  // Negative scores have all bits flipped, as a larger magnitude means a lower score; the others
  // gain the top bit to sort above them: 1.0 goes from 0x3FF0... to 0xBFF0..., -1.0 from 0xBFF0...
  // to 0x400F....
  const std::uint64_t ascending = (bits & kSign) != 0 ? ~bits : bits | kSign;
  return ~ascending;
}

double NthHighest::operator()(std::span<double> scores, std::size_t n) {
  constexpr std::size_t kFewest = 64;
  if (scores.size() <= kFewest) {
    std::nth_element(scores.begin(), scores.begin() + static_cast<std::ptrdiff_t>(n - 1), scores.end(),
                     std::greater<>{});
    return scores[n - 1] + 0.0;
  }
  std::size_t size = scores.size();
  keys_.resize(size);
  std::uint64_t lowest = ~std::uint64_t{0};
  std::uint64_t highest = 0;
  for (std::size_t i = 0; i < size; ++i) {
    const std::uint64_t key = descending_key(scores[i]);
    keys_[i] = key;
    lowest = std::min(lowest, key);
    highest = std::max(highest, key);
  }
  // Each round counts the keys left by the 11 highest bits in which they
  // differ, and keeps those of the digit holding the n-th.
  constexpr int kDigitBits = 11;
  constexpr std::uint64_t kDigitMask = (std::uint64_t{1} << kDigitBits) - 1;
  std::array<std::uint32_t, std::size_t{1} << kDigitBits> counts{};
  for (std::uint64_t differing = lowest ^ highest; differing != 0;) {
    // With bit 51 the highest that differs, shift is 41 and the digit is bits 41 to 51; the bits
    // above are equal in all kept keys.
    const int shift = std::max(0, 63 - std::countl_zero(differing) - (kDigitBits - 1));
    counts.fill(0);
    for (std::size_t i = 0; i < size; ++i) ++counts[(keys_[i] >> shift) & kDigitMask];
    std::size_t digit = 0;
    // n becomes the rank within the digit: counts 3, 0, 5 and n = 6 stop at digit 2 with n = 3.
    for (; counts[digit] < n; ++digit) n -= counts[digit];
    std::size_t kept = 0;
    lowest = ~std::uint64_t{0};
    highest = 0;
    for (std::size_t i = 0; i < size; ++i) {
      const std::uint64_t key = keys_[i];
      const bool keeps = ((key >> shift) & kDigitMask) == digit;
      // Written even when dropped, which spares a branch; kept never exceeds i, so no unread key
      // is lost.
      keys_[kept] = key;
      kept += static_cast<std::size_t>(keeps);
      lowest = std::min(lowest, keeps ? key : ~std::uint64_t{0});
      highest = std::max(highest, keeps ? key : 0);
    }
    size = kept;
    if (size <= kFewest) {
      std::nth_element(keys_.begin(), keys_.begin() + static_cast<std::ptrdiff_t>(n - 1),
                       keys_.begin() + static_cast<std::ptrdiff_t>(size));
      return score_of(keys_[n - 1]);
    }
    differing = lowest ^ highest;
  }
  // No bit differs any more, so every key left is the n-th.
  return score_of(keys_[0]);
}

}  // namespace vantrel
