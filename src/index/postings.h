#pragma once
// The inverted form of FreqRuns: for every term, the ascending list of the
// documents that contain it; dense lists also as bitmaps.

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
    out.add_bitmaps();
    return out;
  }
  // Terms with a list, listed or empty.
  std::size_t terms() const { return begin_.empty() ? 0 : begin_.size() - 1; }
  std::size_t size() const { return docs_.size(); }
  // Every list's entries, list after list: of()'s lists are parts of it.
  std::span<const std::uint32_t> entries() const { return docs_; }

  std::span<const std::uint32_t> of(TermId term) const {
    if (static_cast<std::size_t>(term) + 1 >= begin_.size()) return {};
    return std::span<const std::uint32_t>(docs_).subspan(begin_[term], begin_[term + 1] - begin_[term]);
  }

  // A list holding at least one in this many of the documents up to its last
  // also comes as a bitmap: a search asking whether a document holds a
  // common term then tests one bit, where a search in its long list misses
  // the cache. Such a bitmap takes at most as many bytes as the list.
  static constexpr std::size_t kDocsPerEntryForBitmap = 32;
  // The bitmap of `list`, one of of()'s lists, with bit d % 64 of word
  // d / 64 set for each document d of the list, up to its last; null where
  // the list has none.
  const std::uint64_t* bitmap_of(std::span<const std::uint32_t> list) const;

 private:
  void add_bitmaps();

  struct Bitmap {
    std::size_t list_begin;  // where its list starts in docs_
    std::size_t first_word;  // where it starts in bits_
  };
  std::vector<std::size_t> begin_;
  std::vector<std::uint32_t> docs_;
  std::vector<Bitmap> bitmaps_;  // by ascending list_begin
  std::vector<std::uint64_t> bits_;
};

}  // namespace vantrel
