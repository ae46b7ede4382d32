/*
 * Splits texts into words and stores each word as an id. split_range fills a private vocabulary
 * and token list for one contiguous range, touching shared state only through the stop flag.
 * even_ranges picks the bounds of such ranges, and merge_ranges renumbers their local ids into one
 * vocabulary, so it needs the ranges in text order.
 */
#include "text/word_stream.h"

#include <string_view>

namespace vantrel {

namespace {

// Words are interned a batch at a time: each word's slot is prefetched as
// the word is read, so the cache misses of a batch overlap.
constexpr std::size_t kInternBatch = 256;

struct PendingWord {
  Vocabulary::Key key;
  std::size_t offset;  // in the scratch buffer's words()
  std::size_t length;
};

void intern_pending(const WordBuffer& scratch, std::vector<PendingWord>& pending, WordStream& s) {
  for (const PendingWord& w : pending)
    s.tokens.push_back(s.words.intern(std::string_view(scratch.words() + w.offset, w.length), w.key));
  pending.clear();
}

}  // namespace

RangeWords split_range(std::span<const TextRef> texts, std::size_t begin, std::size_t end, WordRule rule,
                       const std::atomic<bool>& stop) {
  RangeWords out;
  WordStream& s = out.stream;
  WordBuffer scratch;
  std::vector<PendingWord> pending;
  const auto word = [&](std::string_view w) {
    const Vocabulary::Key key = Vocabulary::key_of_padded(w);
    s.words.prefetch(key);
    pending.push_back({key, static_cast<std::size_t>(w.data() - scratch.words()), w.size()});
  };
  const auto rest = [&] {
    if (pending.size() < kInternBatch) return;
    // Interning reads the word bytes through offsets into scratch, so it must come before
    // drop_taken.
    intern_pending(scratch, pending, s);
    scratch.drop_taken();
  };
  // The flag is read only between texts. A stopped range has fewer texts than asked for and no
  // invalid_text.
  for (std::size_t d = begin; d < end && !stop.load(std::memory_order_relaxed); ++d) {
    if (!split_words(texts[d], rule, scratch, word, rest)) {
      out.invalid_text = d;
      break;
    }
    intern_pending(scratch, pending, s);
    scratch.drop_taken();
    s.text_end.push_back(s.tokens.size());
  }
  return out;
}

std::vector<std::size_t> even_ranges(std::span<const TextRef> texts, std::size_t parts) {
  std::uint64_t total = 0;
  // The extra 1 gives empty texts weight. Lengths 9, 0, 4 in two parts weigh 10, 1, 5: the first
  // text reaches half of 16, giving bounds 0, 1, 3.
  for (const TextRef& t : texts) total += t.length + 1;
  std::vector<std::size_t> bounds{0};
  std::uint64_t taken = 0;
  for (std::size_t d = 0; d < texts.size(); ++d) {
    taken += texts[d].length + 1;
    // a range closes once it holds its share of the whole
    if (bounds.size() < parts && taken * parts >= total * bounds.size()) bounds.push_back(d + 1);
  }
  // With no texts the bounds become 0, 0: one empty range.
  if (bounds.size() == 1 || bounds.back() != texts.size()) bounds.push_back(texts.size());
  return bounds;
}

WordStream merge_ranges(std::vector<RangeWords>&& ranges) {
  if (ranges.size() == 1) return std::move(ranges.front().stream);
  WordStream out;
  std::size_t tokens = 0;
  std::size_t texts = 0;
  for (const RangeWords& r : ranges) tokens += r.stream.tokens.size(), texts += r.stream.texts();
  out.tokens.reserve(tokens);
  out.text_end.reserve(texts + 1);
  std::vector<TermId> global;
  for (RangeWords& r : ranges) {
    const WordStream& s = r.stream;
    global.resize(s.words.size());
    // Ascending local ids are in first-seen order, so new words keep that order globally.
    for (TermId w = 0; w < s.words.size(); ++w) global[w] = out.words.intern(s.words.term(w));
    const std::uint64_t base = out.tokens.size();
    for (const TermId w : s.tokens) out.tokens.push_back(global[w]);
    // Starts at 1 because out.text_end already holds the leading 0.
    for (std::size_t d = 1; d < s.text_end.size(); ++d) out.text_end.push_back(base + s.text_end[d]);
    r.stream = WordStream{};  // frees each range's memory as soon as it is merged
  }
  return out;
}

}  // namespace vantrel
