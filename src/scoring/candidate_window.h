#pragma once
// One window of documents of the pruned search: a bit per document holding
// an essential term (a candidate), and each candidate's presence mask.

#include <bit>
#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "scoring/presence_masks.h"

namespace vantrel {

struct CandidateWindow {
  std::uint32_t begin;
  std::uint64_t size;  // documents, a multiple of 64; the last window may reach past doc_n
  std::span<std::uint64_t> bits;
  PresenceMasks& masks;

  std::span<std::uint64_t> words() const { return bits.first(size / 64); }
};

// Calls take(offset) with the offset of every set bit of `words`, counted
// from `first` for the first word's lowest bit, ascending, and clears them.
template <class Take>
void take_set_bits(std::span<std::uint64_t> words, std::uint32_t first, Take&& take) {
  for (std::size_t w = 0; w < words.size(); ++w) {
    const auto base = first + static_cast<std::uint32_t>(w * 64);
    for (std::uint64_t pending = std::exchange(words[w], 0); pending != 0; pending &= pending - 1)
      take(base + static_cast<std::uint32_t>(std::countr_zero(pending)));
  }
}

// Makes room for `size` elements, growing `v` only: growing it again after
// shrinking it would set every element anew, query after query.
template <class T>
void make_room(std::vector<T>& v, std::size_t size) {
  if (v.size() < size) v.resize(size);
}

}  // namespace vantrel
