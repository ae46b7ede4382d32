#include "index/corpus_index.h"

#include <limits>
#include <stdexcept>

namespace vantrel {

CorpusIndex CorpusIndex::from_corpus(const TokenBatch& corpus) {
  if (corpus.size() > std::numeric_limits<std::uint32_t>::max())
    throw std::length_error("a corpus holds at most 4294967295 documents");
  CorpusIndex out;
  out.doc_n = static_cast<std::uint32_t>(corpus.size());
  out.dl.reserve(corpus.size());
  out.freq.reserve(corpus.size(), corpus.token_count());

  // Per term: the last document it was seen in (+1) and its pair there.
  std::vector<std::uint32_t> seen_in;
  std::vector<std::size_t> pair_of;
  std::vector<std::uint32_t> doc_count;
  std::uint64_t total_length = 0;  // 64 bits: corpora may exceed 2^32 tokens
  std::size_t pairs = 0;
  for (std::size_t d = 0; d < corpus.size(); ++d) {
    const auto mark = static_cast<std::uint32_t>(d + 1);
    corpus.for_each_token(d, [&](std::string_view token) {
      const TermId t = out.vocab.intern(token);
      if (t == seen_in.size()) {
        seen_in.push_back(0);
        pair_of.push_back(0);
        doc_count.push_back(0);
      }
      if (seen_in[t] == mark) {
        ++out.freq.count_at(pair_of[t]);
        return;
      }
      seen_in[t] = mark;
      pair_of[t] = pairs++;
      ++doc_count[t];
      out.freq.add(t, 1);
    });
    out.freq.end_document();
    const std::size_t length = corpus.token_count(d);
    if (length > std::numeric_limits<std::uint32_t>::max())
      throw std::length_error("a document holds at most 4294967295 tokens");
    out.dl.push_back(static_cast<std::uint32_t>(length));
    total_length += length;
  }
  out.freq.shrink_to_fit();
  out.avgdl = static_cast<double>(total_length) / static_cast<double>(out.doc_n);
  out.df.reserve(doc_count.size());
  for (TermId t = 0; t < doc_count.size(); ++t) out.df.insert_or_assign(t, static_cast<double>(doc_count[t]));
  return out;
}

TermTable<Column> CorpusIndex::columns_of(Vocabulary& vocab, const KeyedValues<std::vector<double>>& entries) {
  TermTable<Column> out;
  out.reserve(entries.size());
  for (const auto& [token, values] : entries) {
    if (values.size() > std::numeric_limits<std::uint32_t>::max())
      throw std::length_error("a tf vector holds at most 4294967295 entries");
    out.insert_or_assign(vocab.intern(token), GivenColumn::from_dense(values));
  }
  return out;
}

FreqRuns CorpusIndex::freq_of(Vocabulary& vocab, const std::vector<KeyedValues<std::uint32_t>>& docs) {
  FreqRuns out;
  std::size_t pairs = 0;
  for (const auto& doc : docs) pairs += doc.size();
  out.reserve(docs.size(), pairs);
  for (const auto& doc : docs) {
    for (const auto& [token, count] : doc) out.add(vocab.intern(token), count);
    out.end_document();
  }
  return out;
}

}  // namespace vantrel
