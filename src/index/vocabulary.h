#pragma once
// Token bytes to dense term ids, in first-seen order. Keys live in one arena;
// the open-addressing table keeps the upper hash bits beside each id so most
// probes are settled without touching the key bytes.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vantrel {

using TermId = std::uint32_t;

class Vocabulary {
 public:
  Vocabulary();

  TermId intern(std::string_view token);
  std::optional<TermId> find(std::string_view token) const;
  std::string_view term(TermId id) const {
    return std::string_view(arena_.data() + key_begin_[id],
                            static_cast<std::size_t>(key_begin_[id + 1] - key_begin_[id]));
  }
  std::size_t size() const { return key_begin_.size() - 1; }

 private:
  static constexpr std::uint64_t kEmpty = ~std::uint64_t{0};

  static std::uint64_t hash(std::string_view token);
  static std::uint64_t entry(std::uint64_t h, TermId id) { return (h & ~std::uint64_t{0xffffffff}) | id; }
  std::size_t slot_for(std::string_view token, std::uint64_t h) const;
  void grow();

  std::string arena_;
  std::vector<std::uint64_t> key_begin_{0};
  std::vector<std::uint64_t> slots_;
  std::size_t mask_ = 0;
};

}  // namespace vantrel
