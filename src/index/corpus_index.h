#pragma once
// Everything a model knows about its corpus, keyed by one vocabulary. Built
// whole and then swapped in, so a failed rebuild leaves the old one intact.

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "index/freq_runs.h"
#include "index/term_table.h"
#include "index/token_batch.h"
#include "index/vocabulary.h"
#include "index/weight_columns.h"

namespace vantrel {

class LengthOrder;

template <class Value>
using KeyedValues = std::vector<std::pair<std::string, Value>>;

struct CorpusIndex {
  Vocabulary vocab;
  std::uint32_t doc_n = 0;
  double avgdl = 0.0;
  std::vector<std::uint32_t> dl;
  FreqRuns freq;
  TermTable<double> df;
  TermTable<double> idf;
  TermTable<Column> tf;
  // Derived from the rule columns of the last set_tf, where they have one;
  // nothing else reads or writes it.
  std::shared_ptr<const LengthOrder> length_order;

  // doc_n, avgdl, dl, freq and df of a tokenised corpus; idf and tf empty.
  static CorpusIndex from_corpus(const TokenBatch& corpus);

  // Tables from plain values (property writes, model files), interned into vocab.
  template <class Value>
  static TermTable<Value> table_of(Vocabulary& vocab, KeyedValues<Value> entries) {
    TermTable<Value> out;
    out.reserve(entries.size());
    for (auto& [token, value] : entries) out.insert_or_assign(vocab.intern(token), std::move(value));
    return out;
  }
  static TermTable<Column> columns_of(Vocabulary& vocab, const KeyedValues<std::vector<double>>& entries);
  static FreqRuns freq_of(Vocabulary& vocab, const std::vector<KeyedValues<std::uint32_t>>& docs);
};

}  // namespace vantrel
