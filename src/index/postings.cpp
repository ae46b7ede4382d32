/*
 * Turns per-document term lists into per-term document lists with a counting sort, then adds a
 * bitmap for each list that is dense enough. All lists lie end to end in docs_, cut by begin_, and
 * the bitmaps share bits_ in the same way. A list needs no id to find its bitmap: its start in
 * docs_ is the search key, so both arrays must be complete before the bitmaps are built.
 */
#include "index/postings.h"

#include <algorithm>
#include <functional>

#include "index/interruption.h"

namespace vantrel {

Postings Postings::invert(const FreqRuns& freq, std::size_t docs, std::size_t terms) {
  Postings out;
  out.begin_.assign(terms + 1, 0);
  for (std::size_t d = 0; d < docs; ++d) {
    poll_interruption();
    for (TermId t : freq.terms(d)) ++out.begin_[t + 1];
  }
  for (std::size_t t = 0; t < terms; ++t) out.begin_[t + 1] += out.begin_[t];
  out.docs_.resize(out.begin_[terms]);
  // Write cursors, one per term: they start as a copy so that begin_ keeps the list bounds while
  // these advance.
  std::vector<std::size_t> next(out.begin_.begin(), out.begin_.end() - 1);
  // Documents are visited in ascending order, so every list comes out sorted.
  for (std::size_t d = 0; d < docs; ++d) {
    poll_interruption();
    for (TermId t : freq.terms(d)) out.docs_[next[t]++] = static_cast<std::uint32_t>(d);
  }
  out.add_bitmaps();
  return out;
}

void Postings::add_bitmaps() {
  auto is_dense = [](std::span<const std::uint32_t> list) {
    // A lone document 31 passes (32 >= 32), a lone document 32 does not (32 >= 33).
    return !list.empty() && list.size() * kDocsPerEntryForBitmap >= std::size_t{list.back()} + 1;
  };
  auto words_of = [](std::span<const std::uint32_t> list) { return std::size_t{list.back()} / 64 + 1; };
  std::size_t words = 0;
  for (TermId t = 0; t < terms(); ++t)
    if (is_dense(of(t))) words += words_of(of(t));
  bits_.assign(words, 0);
  bitmaps_.clear();
  std::size_t first_word = 0;
  for (TermId t = 0; t < terms(); ++t) {
    const auto list = of(t);
    if (!is_dense(list)) continue;
    std::uint64_t* bits = bits_.data() + first_word;
    for (std::uint32_t doc : list) bits[doc / 64] |= std::uint64_t{1} << (doc % 64);
    bitmaps_.push_back({begin_[t], first_word});
    first_word += words_of(list);
  }
}

const std::uint64_t* Postings::bitmap_of(std::span<const std::uint32_t> list) const {
  // A list of docs_ is known by where it starts (never an empty one).
  const std::less<const std::uint32_t*> before;
  // std::less orders even pointers into different arrays, which a plain < does not promise.
  if (list.empty() || before(list.data(), docs_.data()) || !before(list.data(), docs_.data() + docs_.size()))
    return nullptr;
  const auto list_begin = static_cast<std::size_t>(list.data() - docs_.data());
  const auto it = std::lower_bound(bitmaps_.begin(), bitmaps_.end(), list_begin,
                                   [](const Bitmap& b, std::size_t at) { return b.list_begin < at; });
  return it != bitmaps_.end() && it->list_begin == list_begin ? bits_.data() + it->first_word : nullptr;
}

}  // namespace vantrel
