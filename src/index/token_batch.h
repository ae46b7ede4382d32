#pragma once
// A corpus or query batch: every token's bytes in one buffer, so converting a
// large corpus costs one copy of its text and no allocation per token.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vantrel {

class TokenBatch {
 public:
  TokenBatch() = default;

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
  std::size_t token_count() const { return lengths_.size(); }
  std::size_t token_count(std::size_t doc) const {
    return static_cast<std::size_t>(token_begin_[doc + 1] - token_begin_[doc]);
  }

  // Calls visit(token) for every token of document `doc`, in order.
  template <class Visit>
  void for_each_token(std::size_t doc, Visit&& visit) const {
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
};

}  // namespace vantrel
