#include "text/word_stream.h"

#include <string>

namespace vantrel {

RangeWords split_range(std::span<const TextRef> texts, std::size_t begin, std::size_t end, WordRule rule,
                       const std::atomic<bool>& stop) {
  RangeWords out;
  WordStream& s = out.stream;
  WordBuffer scratch;
  // A text's words are gathered first and then interned together (see
  // Vocabulary::intern_all).
  std::string bytes;
  std::vector<std::size_t> ends;
  std::vector<std::string_view> words;
  std::vector<std::uint64_t> hashes;
  std::vector<TermId> ids;
  for (std::size_t d = begin; d < end && !stop.load(std::memory_order_relaxed); ++d) {
    bytes.clear();
    ends.clear();
    const bool valid = split_words(texts[d], rule, scratch, [&](std::string_view word) {
      bytes.append(word);
      ends.push_back(bytes.size());
    });
    if (!valid) {
      out.invalid_text = d;
      break;
    }
    words.clear();
    for (std::size_t i = 0, start = 0; i < ends.size(); start = ends[i++])
      words.emplace_back(bytes.data() + start, ends[i] - start);
    s.words.intern_all(words, hashes, ids);
    s.tokens.insert(s.tokens.end(), ids.begin(), ids.end());
    s.text_end.push_back(s.tokens.size());
  }
  return out;
}

std::vector<std::size_t> even_ranges(std::span<const TextRef> texts, std::size_t parts) {
  std::uint64_t total = 0;
  for (const TextRef& t : texts) total += t.length + 1;
  std::vector<std::size_t> bounds{0};
  std::uint64_t taken = 0;
  for (std::size_t d = 0; d < texts.size(); ++d) {
    taken += texts[d].length + 1;
    // a range closes once it holds its share of the whole
    if (bounds.size() < parts && taken * parts >= total * bounds.size()) bounds.push_back(d + 1);
  }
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
    for (TermId w = 0; w < s.words.size(); ++w) global[w] = out.words.intern(s.words.term(w));
    const std::uint64_t base = out.tokens.size();
    for (const TermId w : s.tokens) out.tokens.push_back(global[w]);
    for (std::size_t d = 1; d < s.text_end.size(); ++d) out.text_end.push_back(base + s.text_end[d]);
    r.stream = WordStream{};  // frees each range's memory as soon as it is merged
  }
  return out;
}

}  // namespace vantrel
