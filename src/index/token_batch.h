#pragma once
// A corpus or query batch: every token's bytes in one buffer, so converting a
// large corpus costs one copy of its text and no allocation per token; or,
// from a maker that has interned them already (the companion's tokenizer),
// the tokens as ids into their own vocabulary, so that indexing them hashes
// no token a second time.

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "index/vocabulary.h"

namespace vantrel {

// Tokens as ids into a vocabulary that holds exactly the distinct tokens, in
// first-seen order: the order an index gives them.
struct InternedTokens {
  Vocabulary vocab;
  std::vector<TermId> ids;
};

class TokenBatch {
 public:
  TokenBatch() = default;
  // Document d's tokens are tokens.ids[token_begin[d] .. token_begin[d + 1]).
  TokenBatch(InternedTokens&& tokens, std::vector<std::uint64_t>&& token_begin)
      : token_begin_(std::move(token_begin)), interned_(std::make_shared<const InternedTokens>(std::move(tokens))) {}

  void reserve(std::size_t docs, std::size_t tokens, std::size_t bytes) {
    token_begin_.reserve(docs + 1);
    byte_begin_.reserve(docs + 1);
    lengths_.reserve(tokens);
    bytes_.reserve(bytes);
  }
  void add_token(std::string_view token) {
    lengths_.push_back(static_cast<std::uint32_t>(token.size()));
    bytes_.append(token);
  }
  // Closes the document whose tokens were added since the last call.
  void end_document() {
    token_begin_.push_back(lengths_.size());
    byte_begin_.push_back(bytes_.size());
  }

  std::size_t size() const { return token_begin_.size() - 1; }
  std::size_t token_count() const { return token_begin_.back(); }
  std::size_t token_count(std::size_t doc) const {
    return static_cast<std::size_t>(token_begin_[doc + 1] - token_begin_[doc]);
  }

  // The vocabulary of an interned batch, nullptr for one of token bytes.
  const Vocabulary* interned_vocab() const { return interned_ ? &interned_->vocab : nullptr; }
  // Document `doc`'s ids into interned_vocab().
  std::span<const TermId> interned_ids(std::size_t doc) const {
    return std::span<const TermId>(interned_->ids).subspan(token_begin_[doc], token_count(doc));
  }

  // Calls visit(token) for every token of document `doc`, in order.
  template <class Visit>
  void for_each_token(std::size_t doc, Visit&& visit) const {
    if (interned_) {
      for (const TermId id : interned_ids(doc)) visit(interned_->vocab.term(id));
      return;
    }
    const char* at = bytes_.data() + byte_begin_[doc];
    for (std::uint64_t t = token_begin_[doc]; t < token_begin_[doc + 1]; ++t) {
      visit(std::string_view(at, lengths_[t]));
      at += lengths_[t];
    }
  }

 private:
  std::string bytes_;
  std::vector<std::uint32_t> lengths_;
  std::vector<std::uint64_t> token_begin_{0};
  std::vector<std::uint64_t> byte_begin_{0};
  // Shared, never changed: a copy of the batch (its caster makes one) costs no copy of the tokens.
  std::shared_ptr<const InternedTokens> interned_;
};

}  // namespace vantrel
