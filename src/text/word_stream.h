#pragma once
// The words of many texts as ids into one vocabulary of distinct words, in
// first-seen order. Texts are split in contiguous ranges, each into its own
// vocabulary, on as many threads as the caller runs; the ranges are then
// merged in text order, which keeps the first-seen order of the whole.

#include <atomic>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "index/vocabulary.h"
#include "text/word_rule.h"

namespace vantrel {

struct WordStream {
  Vocabulary words;
  std::vector<TermId> tokens;
  std::vector<std::uint64_t> text_end{0};  // text d's tokens are [text_end[d], text_end[d + 1])

  std::size_t texts() const { return text_end.size() - 1; }
};

// The words of texts [begin, end) as one stream. Stops where `stop` is set.
// invalid_text is set to the first text that is not valid UTF-8, and the
// stream then ends before it.
struct RangeWords {
  WordStream stream;
  std::optional<std::size_t> invalid_text;
};
RangeWords split_range(std::span<const TextRef> texts, std::size_t begin, std::size_t end, WordRule rule,
                       const std::atomic<bool>& stop);

// Between 1 and `parts` contiguous ranges of about equal size, as their
// bounds (first 0, last texts.size()).
std::vector<std::size_t> even_ranges(std::span<const TextRef> texts, std::size_t parts);

// The ranges' streams, in text order, as one.
WordStream merge_ranges(std::vector<RangeWords>&& ranges);

}  // namespace vantrel
