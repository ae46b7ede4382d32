/*
 * Turns a tokenised corpus, or plain values keyed by token, into tables keyed by term id. The
 * corpus path goes through the documents once: tokens become ids, repeated ids within a document
 * collapse into one pair with a count, and per-term tallies kept across documents become df at the
 * end. The other two functions intern into a vocabulary the caller passes, so their results make
 * sense only beside that vocabulary.
 */
#include "index/corpus_index.h"

#include <limits>
#include <span>
#include <stdexcept>

#include "index/interruption.h"

namespace vantrel {

namespace {

// Document `doc`'s tokens as ids into vocab: an interned batch's own ids
// (vocab then being a copy of its vocabulary), or its tokens interned into
// `ids`.
std::span<const TermId> ids_of(const TokenBatch& corpus, std::size_t doc, Vocabulary& vocab,
                               std::vector<std::string_view>& tokens, std::vector<Vocabulary::Key>& keys,
                               std::vector<TermId>& ids) {
  // The span points into the batch here and into `ids` below, where the next document overwrites
  // it, so it must be used up before the next call.
  if (corpus.interned_vocab()) return corpus.interned_ids(doc);
  tokens.clear();
  corpus.for_each_token(doc, [&](std::string_view token) { tokens.push_back(token); });
  vocab.intern_all(tokens, keys, ids);
  return ids;
}

}  // namespace

CorpusIndex CorpusIndex::from_corpus(const TokenBatch& corpus) {
  if (corpus.size() > std::numeric_limits<std::uint32_t>::max())
    throw std::length_error("a corpus holds at most 4294967295 documents");
  CorpusIndex out;
  out.doc_n = static_cast<std::uint32_t>(corpus.size());
  out.dl.reserve(corpus.size());
  out.freq.reserve(corpus.size(), corpus.token_count());
  if (const Vocabulary* vocab = corpus.interned_vocab()) out.vocab = *vocab;

  // Per term while counting: the last document it was seen in (+1), its pair
  // there, and how many documents hold it.
  struct Scratch {
    // Holding d + 1 rather than d lets 0 mean never seen, so document 0 needs no special case and
    // nothing is reset between documents.
    std::uint32_t seen_in = 0;
    std::uint32_t documents = 0;
    std::size_t pair = 0;
  };
  std::vector<Scratch> scratch;
  std::vector<std::string_view> tokens;
  std::vector<Vocabulary::Key> keys;
  std::vector<TermId> interned;
  std::uint64_t total_length = 0;  // 64 bits: corpora may exceed 2^32 tokens
  for (std::size_t d = 0; d < corpus.size(); ++d) {
    poll_interruption();
    const std::size_t length = corpus.token_count(d);
    if (length > std::numeric_limits<std::uint32_t>::max())
      throw std::length_error("a document holds at most 4294967295 tokens");
    const std::span<const TermId> ids = ids_of(corpus, d, out.vocab, tokens, keys, interned);
    // Interning may have added terms with this document; growing here, before any reference into
    // scratch is taken, gives each new id a zeroed slot.
    if (scratch.size() < out.vocab.size()) scratch.resize(out.vocab.size());
    for (const TermId t : ids) __builtin_prefetch(&scratch[t]);
    const auto mark = static_cast<std::uint32_t>(d + 1);
    for (const TermId t : ids) {
      Scratch& term = scratch[t];
      if (term.seen_in == mark) {
        out.freq.count_again(term.pair);
        continue;
      }
      term.seen_in = mark;
      // Read before add, pairs() is the index the new pair is about to get. Ids 5, 7, 5 in
      // document 0 make pairs 0 and 1; the second 5 finds seen_in == 1 and raises pair 0 to a
      // count of 2.
      term.pair = out.freq.pairs();
      ++term.documents;
      out.freq.add(t, 1);
    }
    out.freq.end_document();
    out.dl.push_back(static_cast<std::uint32_t>(length));
    total_length += length;
  }
  out.freq.shrink_to_fit();
  out.avgdl = static_cast<double>(total_length) / static_cast<double>(out.doc_n);
  out.df.reserve(scratch.size());
  for (TermId t = 0; t < scratch.size(); ++t) out.df.insert_or_assign(t, static_cast<double>(scratch[t].documents));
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
    // Entries are appended as given: a token listed twice in one document makes two pairs, as
    // nothing is merged here.
    for (const auto& [token, count] : doc) out.add(vocab.intern(token), count);
    out.end_document();
  }
  return out;
}

}  // namespace vantrel
