#pragma once
// vantrel_ext's tokenizer: texts split in C++ without the interpreter lock,
// then each distinct word checked against the stopwords and stemmed once.

#include <pybind11/pybind11.h>

#include <cstdint>
#include <optional>
#include <vector>

#include "index/token_batch.h"
#include "index/vocabulary.h"
#include "text/word_rule.h"
#include "text/word_stream.h"

namespace vantrel {

// The texts of a call: a tuple the call owns (so no other thread can change
// which texts it reads) and a view of each text's characters.
struct TextArgs {
  pybind11::object owned;
  std::vector<pybind11::object> bytes_copies;  // of bytearray texts
  std::vector<TextRef> texts;
};
// TypeError for anything but a sequence of str and bytes-like texts, naming
// the first text that is neither.
TextArgs text_args(pybind11::handle texts);

class Tokenizer {
 public:
  // stem_words, when given, takes a list of words and returns their stems.
  Tokenizer(WordRule rule, const std::vector<std::string>& stopwords, std::optional<pybind11::object> stem_words);

  // Every text's tokens as a list of str, equal tokens one object.
  pybind11::list lists(pybind11::handle texts, std::int64_t threads) const;
  // Every text's tokens as one batch, as the core reads a corpus.
  TokenBatch batch(pybind11::handle texts, std::int64_t threads) const;

 private:
  // The final token of every distinct word, first-seen order kept.
  struct Terms {
    Vocabulary vocab;
    std::vector<TermId> of_word;  // kDropped for a stopword
  };
  static constexpr TermId kDropped = ~TermId{0};

  WordStream split(const TextArgs& args, std::int64_t threads) const;
  // Without stopwords or a stemmer, every word is its own term.
  bool keeps_words() const { return stopwords_.size() == 0 && !stem_words_; }
  Terms terms_of(const Vocabulary& words) const;

  WordRule rule_;
  Vocabulary stopwords_;
  std::optional<pybind11::object> stem_words_;
};

void register_tokenizer(pybind11::module_& m);

}  // namespace vantrel
