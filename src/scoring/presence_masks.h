#pragma once
// Which of a query's terms each document of a window of documents holds, as
// far as the terms marked in the window tell: one bit per marked term.

#include <algorithm>
#include <cstdint>
#include <span>
#include <utility>
#include <vector>

namespace vantrel {

class PresenceMasks {
 public:
  // Readies `documents` masks of `terms` bits, all clear. A search clears
  // each mask it visits, so masks are clear between searches, unless one
  // stopped half-way.
  void start(std::size_t terms, std::size_t documents) {
    words_ = (terms + 63) / 64;
    if (!clean_) std::fill(bits_.begin(), bits_.end(), 0);
    if (bits_.size() < documents * words_) bits_.resize(documents * words_);
    clean_ = false;
  }
  // Every mask visited and cleared.
  void finish() { clean_ = true; }

  void mark(std::uint32_t offset, std::size_t term) {
    bits_[offset * words_ + term / 64] |= std::uint64_t{1} << (term % 64);
  }
  std::size_t words() const { return words_; }
  // Appends the mask at `offset` to `out` and clears it.
  void take(std::uint32_t offset, std::vector<std::uint64_t>& out) {
    for (std::size_t word = offset * words_; word < (offset + 1) * words_; ++word)
      out.push_back(std::exchange(bits_[word], 0));
  }
  // The mask at `offset`, cleared, where no bit past its first word is set.
  std::uint64_t take_single(std::uint32_t offset) { return std::exchange(bits_[offset * words_], 0); }
  static bool holds(std::span<const std::uint64_t> mask, std::size_t term) {
    return ((mask[term / 64] >> (term % 64)) & 1) != 0;
  }

 private:
  std::size_t words_ = 1;
  std::vector<std::uint64_t> bits_;
  bool clean_ = true;
};

}  // namespace vantrel
